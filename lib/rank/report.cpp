// The output of korval-rank: the header and the rows.
#include "rank/report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "text.hpp"

#ifndef KORVAL_VERSION
// Used only when the build does not define the version itself; the text ends up in the "version"
// field that provenance_json writes.
#define KORVAL_VERSION "unknown"
#endif

namespace korval::rank {

// The same names serve the provenance record and the verdict line. SortKey::none leaves the switch
// and shares the final return, which also gives every path a value.
std::string sort_name(SortKey key) {
    switch (key) {
        case SortKey::E: return "E";
        case SortKey::Z: return "Z";
        case SortKey::Zperm: return "Zperm";
        case SortKey::none: break;
    }
    return "none";
}

namespace {

// An empty value becomes the format's own marker, NA in a table and null in JSON. An infinity or
// NaN also becomes null in JSON, because either one bare would make the line invalid; in a table
// it goes on to format_fixed.
std::string fixed_or(const std::optional<double>& value, int places, OutputFormat format) {
    const std::string missing = format == OutputFormat::tsv ? "NA" : "null";
    if (!value) return missing;
    // JSON has no text for infinities.
    if (format == OutputFormat::jsonl && !std::isfinite(*value)) return missing;
    return format_fixed(*value, places);
}

std::string count_or(const std::optional<std::size_t>& value, OutputFormat format) {
    if (!value) return format == OutputFormat::tsv ? "NA" : "null";
    return std::to_string(*value);
}

}  // namespace

// Worked out on demand from E and the permutation statistics rather than stored in the row, so the
// printed column, the ranking and the verdict line share one formula. Empty when either part is
// absent.
std::optional<double> row_zperm(const Row& row) {
    if (!row.E || !row.perm) return std::nullopt;
    return permutation_z(*row.E, *row.perm);
}

// Keeps a field on one line and in one column, whatever bytes a path or message holds. For
// example, the text a"b, a tab, then c comes out as "a""b\tc", with the outer quotes included and
// the tab turned into a backslash and a t.
std::string tsv_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    // A field with a double quote is quoted, its quotes doubled, as the default readers of
    // pandas and R expect (they would take the quotes away otherwise).
    const bool quoted = text.find('"') != std::string_view::npos;
    if (quoted) out += '"';
    // Takes an unsigned char so that the shift gives an index from 0 to 15: byte 0xE9 is written
    // as \xE9 from digits 14 and 9.
    const auto hex_escape = [&out](unsigned char c) {
        static constexpr char hex[] = "0123456789ABCDEF";
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    // The step is taken in the body, because a valid UTF-8 sequence advances by its n bytes and
    // everything else by one.
    for (std::size_t i = 0; i < text.size();) {
        // Where plain char is signed, bytes from 0x80 up would be negative without this cast, miss
        // the UTF-8 branch and pass for control characters.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // A byte that is not part of valid UTF-8 is written \xHH, so that the table stays
            // UTF-8 text that every reader takes whole.
            const std::size_t n = utf8_sequence(text.substr(i));
            if (n == 0) {
                hex_escape(c);
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
            // Doubling the backslash keeps the escapes unambiguous: a name holding a real
            // backslash followed by t gives \\t, while a tab gives \t.
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\"\""; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    hex_escape(c);
                else
                    out += static_cast<char>(c);
        }
        ++i;
    }
    if (quoted) out += '"';
    return out;
}

// Returns the text with its surrounding quotes, ready to place after a key. Unlike tsv_escape it
// loses information on invalid UTF-8: each such byte becomes the replacement character, so two
// names differing only there read the same.
std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t n = utf8_sequence(text.substr(i));
            if (n == 0) {
                out += "\\ufffd";
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
                    out += buffer;
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

// Empty for JSON lines, where each row carries its own keys. For a table, the order of row_columns
// has to match the order in which row_text writes its fields, since nothing here ties the two
// together.
std::string column_header(OutputFormat format) {
    if (format == OutputFormat::jsonl) return {};
    std::string out;
    for (std::size_t i = 0; i < std::size(row_columns); ++i) {
        if (i > 0) out += '\t';
        out += row_columns[i];
    }
    out += '\n';
    return out;
}

// Builds the JSON by hand, so every free text has to pass through json_string. The digits, number
// and probability options are written as strings because they keep the text as typed.
std::string provenance_json(const HeaderInfo& header) {
    std::string out = "{\n  \"program\": \"korval-rank\",\n  \"version\": " + json_string(KORVAL_VERSION) + ",\n";
    out += "  \"date\": " + json_string(header.date) + ",\n";
    out += "  \"arguments\": [";
    for (std::size_t i = 0; i < header.arguments.size(); ++i) out += (i > 0 ? ", " : "") + json_string(header.arguments[i]);
    out += "],\n";
    out += "  \"options\": {\"xml\": " + json_string(header.xml) + ", \"digits\": " + json_string(header.digits) +
           ", \"zscore\": " + (header.zscore ? "true" : "false") + ", \"number\": " + json_string(header.number) +
           ", \"probability\": " + json_string(header.probability) + ", \"sort\": " +
           json_string(sort_name(header.sort)) + ", \"format\": " +
           json_string(header.format == OutputFormat::jsonl ? "jsonl" : "tsv") + "},\n";
    // An empty output name means standard output and is recorded as null, not as an empty string.
    out += "  \"output\": " + (header.output.empty() ? std::string("null") : json_string(header.output)) + ",\n";
    out += "  \"table\": {\"path\": " + json_string(header.table_path) + ", \"sha256\": " +
           json_string(header.table_sha256) + "},\n";
    out += "  \"annotations\": [";
    for (std::size_t i = 0; i < header.annotations.size(); ++i)
        out += std::string(i > 0 ? ",\n    " : "\n    ") + "{\"path\": " + json_string(header.annotations[i].path) +
               ", \"sha256\": " + json_string(header.annotations[i].sha256) + "}";
    out += header.annotations.empty() ? "],\n" : "\n  ],\n";
    out += "  \"seed\": " + seed_json(header.seed) + ",\n";
    out += "  \"models\": " + std::to_string(header.models) + ",\n";
    out += "  \"model_list_sha256\": " + json_string(header.model_list_sha256) + "\n}\n";
    return out;
}

// Readers that hold numbers as doubles are exact only up to 2^53. So 9007199254740992 is written
// as a number, but 9007199254740993, which such a reader would round to its neighbour, goes out in
// quotes.
std::string seed_json(std::uint64_t seed) {
    constexpr std::uint64_t exact_in_every_reader = std::uint64_t{1} << 53;
    std::string digits = std::to_string(seed);
    if (seed <= exact_in_every_reader) return digits;
    digits.insert(digits.begin(), '"');
    digits.push_back('"');
    return digits;
}

// The suffix is appended, not swapped for the extension, so run.tsv and run.jsonl get separate
// records.
std::string provenance_path(const std::string& output) { return output + ".meta.json"; }

// Writes one row with its line feed. The numbers do not depend on the status: a row whose decoys
// failed has status error but still shows the E that score_one stored.
std::string row_text(const Row& row, OutputFormat format, int places) {
    std::optional<double> z, z_se, mean, sd, perm_mean, perm_sd;
    if (row.decoys) {
        z = row.decoys->z;
        z_se = row.decoys->z_se;
        mean = row.decoys->mean;
        sd = row.decoys->sd;
    }
    const std::optional<double> zperm = row_zperm(row);
    if (row.perm) {
        perm_mean = row.perm->mean;
        perm_sd = row.perm->sd;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", row.seconds);
    const std::string status = row.ok ? "ok" : "error";
    if (format == OutputFormat::jsonl) {
        std::string out = "{\"model\":" + json_string(row.model) + ",\"status\":\"" + status + "\"";
        out += ",\"chains\":" + count_or(row.chains, format);
        out += ",\"residues\":" + count_or(row.residues, format);
        out += ",\"E\":" + fixed_or(row.E, places, format);
        out += ",\"Z\":" + fixed_or(z, places, format);
        out += ",\"Z_se\":" + fixed_or(z_se, places, format);
        out += ",\"decoy_mean\":" + fixed_or(mean, places, format);
        out += ",\"decoy_sd\":" + fixed_or(sd, places, format);
        out += ",\"Zperm\":" + fixed_or(zperm, places, format);
        out += ",\"perm_mean\":" + fixed_or(perm_mean, places, format);
        out += ",\"perm_sd\":" + fixed_or(perm_sd, places, format);
        out += ",\"absent_keys\":" + count_or(row.absent, format);
        // Agreement and coverage always take three decimals; the places setting applies to the
        // scores alone.
        out += ",\"seq_agreement\":" + fixed_or(row.agreement, 3, format);
        out += ",\"coverage\":" + fixed_or(row.coverage, 3, format);
        out += ",\"seconds\":" + std::string(seconds);
        // A row without a message gives null here, whereas the table leaves that field empty
        // rather than writing NA.
        out += ",\"message\":" + (row.message.empty() ? std::string("null") : json_string(row.message));
        out += "}\n";
        return out;
    }
    // The list below follows the same order as the JSON keys above; a new column has to be added
    // in both branches and in row_columns.
    std::string out = tsv_escape(row.model);
    for (const std::string& field :
         {status, count_or(row.chains, format), count_or(row.residues, format), fixed_or(row.E, places, format),
          fixed_or(z, places, format), fixed_or(z_se, places, format), fixed_or(mean, places, format),
          fixed_or(sd, places, format), fixed_or(zperm, places, format), fixed_or(perm_mean, places, format),
          fixed_or(perm_sd, places, format), count_or(row.absent, format), fixed_or(row.agreement, 3, format),
          fixed_or(row.coverage, 3, format), std::string(seconds), tsv_escape(row.message)}) {
        out += '\t';
        out += field;
    }
    out += '\n';
    return out;
}

// Rounds through the printed text, so that rows showing equal values rank as equal: with two
// places, -1.234 and -1.233 both become -1.23 and keep their input order. A missing value, or
// SortKey::none, gives NaN.
double sort_value(const Row& row, SortKey key, int places) {
    std::optional<double> v;
    if (key == SortKey::E)
        v = row.E;
    else if (key == SortKey::Z)
        v = row.decoys ? std::optional<double>(row.decoys->z) : std::nullopt;
    else if (key == SortKey::Zperm)
        v = row_zperm(row);
    if (!v) return std::nan("");
    return std::strtod(format_fixed(*v, places).c_str(), nullptr);
}

// Returns row indices, lowest value first. For values 2, NaN, a failed row and 1, the order is 3,
// 0, 1, 2.
std::vector<std::size_t> ranked_order(const std::vector<Row>& rows, SortKey key, int places) {
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (key == SortKey::none) return order;
    // Each row's value once, not at every comparison.
    std::vector<double> values(rows.size());
    // The 0 for a failed row is a placeholder; the comparison below settles on the status before
    // it looks at values.
    for (std::size_t k = 0; k < rows.size(); ++k) values[k] = rows[k].ok ? sort_value(rows[k], key, places) : 0;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (rows[a].ok != rows[b].ok) return rows[a].ok;  // scored rows first
        if (!rows[a].ok) return false;                    // failed rows keep their order
        const double x = values[a];
        const double y = values[b];
        // This test has to come before the one on y: two NaN values must each compare as not less
        // than the other, or the ordering that stable_sort requires is broken.
        if (std::isnan(x)) return false;  // a value that is no number ranks after every number
        return std::isnan(y) || x < y;
    });
    return order;
}

void sort_rows(std::vector<Row>& rows, SortKey key, int places) {
    if (key == SortKey::none) return;
    const std::vector<std::size_t> order = ranked_order(rows, key, places);
    std::vector<Row> ranked;
    ranked.reserve(rows.size());
    // Each index occurs exactly once in the order, so no row is read again after being moved from.
    for (const std::size_t k : order) ranked.push_back(std::move(rows[k]));
    rows = std::move(ranked);
}

}  // namespace korval::rank
