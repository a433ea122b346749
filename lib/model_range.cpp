// The structure file as lines, the model range to read and the chains with C-alpha lines.
#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "error.hpp"
#include "file_io.hpp"
#include "structure_parse.hpp"
#include "text.hpp"

namespace StructureParse {

using korval::is_alnum;
using korval::is_digit;
using korval::is_space;
using korval::is_upper;

Lines split_lines(std::string_view contents) {
    Lines lines;
    // One allocation for the line list: a large file's list never grows past its size.
    lines.reserve(static_cast<std::size_t>(std::count(contents.begin(), contents.end(), '\n')) + 1);
    std::size_t pos = 0;
    while (pos < contents.size()) {
        const std::size_t eol = contents.find('\n', pos);
        if (eol == std::string_view::npos) {
            lines.emplace_back(contents.substr(pos));
            break;
        }
        // A carriage return before the line feed is dropped: Windows files read the same.
        std::size_t text_end = eol;
        if (text_end > pos && contents[text_end - 1] == '\r') --text_end;
        std::string& line = lines.emplace_back();
        line.reserve(text_end - pos + 1);
        line.append(contents.substr(pos, text_end - pos));
        line.push_back('\n');
        pos = eol + 1;
    }
    return lines;
}

Lines read_file(const std::string& path) {
    return split_lines(
        korval::read_or_fail(path, korval::Layout::own_lines, "Error in " + korval::program_path() + " while reading"));
}

namespace {

bool begins_with(std::string_view line, std::string_view prefix) {
    return line.substr(0, prefix.size()) == prefix;
}

std::size_t skip_spaces(std::string_view line, std::size_t i) {
    while (i < line.size() && is_space(line[i])) ++i;
    return i;
}

bool numbered_model_line(std::string_view line) {
    if (!begins_with(line, "MODEL")) return false;
    const std::size_t i = skip_spaces(line, 5);
    return i < line.size() && is_digit(line[i]);
}

// The first six characters (the whole line if shorter) hold "ATOM" or "HETATM".
bool atom_line(std::string_view line) {
    const std::string_view head = line.substr(0, 6);
    return head.find("ATOM") != std::string_view::npos || head.find("HETATM") != std::string_view::npos;
}

// The id of a best-conformer line ("BEST REPRESENTATIVE CONFORMER IN THIS ENSEMBLE : id",
// each word followed by exactly one white-space character), or empty when the line has none.
std::string_view best_conformer_id(std::string_view line) {
    static constexpr std::string_view words[] = {"BEST", "REPRESENTATIVE", "CONFORMER", "IN",
                                                 "THIS", "ENSEMBLE",       ":"};
    for (std::size_t at = line.find("BEST"); at != std::string_view::npos; at = line.find("BEST", at + 1)) {
        std::size_t i = at;
        bool fits = true;
        for (std::string_view word : words) {
            if (line.substr(i, word.size()) != word || i + word.size() >= line.size() ||
                !is_space(line[i + word.size()])) {
                fits = false;
                break;
            }
            i += word.size() + 1;
        }
        if (!fits) continue;
        std::size_t j = i;
        while (j < line.size() && is_alnum(line[j])) ++j;
        if (j > i) return line.substr(i, j - i);
    }
    return {};
}

// The model ids named by best-conformer lines, as a tree of their characters: a MODEL line
// names the model `id` when its text after "MODEL" and white space begins with `id`, so one
// walk along that text finds every id it names.
class IdTree {
public:
    IdTree() : ends_(1, false) {}
    std::size_t size() const { return ends_.size(); }

    // The node of `id`, added when new.
    std::size_t insert(std::string_view id) {
        std::size_t node = 0;
        for (const char c : id) {
            const auto [at, added] = edges_.try_emplace(key(node, c), ends_.size());
            if (added) ends_.push_back(false);
            node = at->second;
        }
        ends_[node] = true;
        return node;
    }

    // Calls `named(node)` for every id that `text` begins with.
    template <class Named>
    void walk(std::string_view text, Named&& named) const {
        std::size_t node = 0;
        for (const char c : text) {
            const auto at = edges_.find(key(node, c));
            if (at == edges_.end()) return;
            node = at->second;
            if (ends_[node]) named(node);
        }
    }

private:
    static std::uint64_t key(std::size_t node, char c) {
        return (static_cast<std::uint64_t>(node) << 8) | static_cast<unsigned char>(c);
    }
    std::unordered_map<std::uint64_t, std::size_t> edges_;
    std::vector<bool> ends_;
};

// Index of the first line at or after `from` that begins with "ENDMDL", or -1.
long long find_endmdl(const Lines& lines, long long from) {
    for (auto i = static_cast<std::size_t>(from); i < lines.size(); ++i)
        if (begins_with(lines[i], "ENDMDL")) return static_cast<long long>(i);
    return -1;
}

}  // namespace

ModelRange find_best_model(const Lines& pdb_file) {
    ModelRange range;
    const bool has_models = std::any_of(pdb_file.begin(), pdb_file.end(),
                                        [](const std::string& line) { return numbered_model_line(line); });
    if (!has_models) {
        // The first atom line must lie among the first 50,001 lines.
        const std::size_t window = std::min<std::size_t>(pdb_file.size(), 50001);
        std::size_t first = window;
        for (std::size_t i = 0; i < window; ++i)
            if (atom_line(pdb_file[i])) {
                first = i;
                break;
            }
        if (first == window) korval::fail("Error: input probably not a proper PDB file\n");
        range.start = static_cast<long long>(first);
        range.end = static_cast<long long>(pdb_file.size()) - 1;
        return range;
    }

    // Every best-conformer line names a model, looked for from that line on; the first line
    // whose model (or its ENDMDL line) is missing stops the run, else the last line decides.
    // One pass backwards finds, for each such line, its MODEL line: the ids named are kept in
    // a tree of their characters, and each MODEL line met marks the ids its text begins with.
    struct Named {
        std::size_t line;
        std::string id;
        std::size_t node;
        std::size_t model = 0;  // its MODEL line, or the file's length when none follows
    };
    std::vector<Named> named;
    IdTree ids;
    for (std::size_t b = 0; b < pdb_file.size(); ++b) {
        const std::string_view id_text = best_conformer_id(pdb_file[b]);
        if (id_text.empty()) continue;
        std::string id = id_text == "NULL" ? std::string("1") : std::string(id_text);
        const std::size_t node = ids.insert(id);
        named.push_back({b, std::move(id), node});
    }
    if (!named.empty()) {
        std::vector<std::size_t> nearest(ids.size(), pdb_file.size());  // by tree node
        std::vector<long long> endmdl_lines;
        std::size_t n = named.size();
        for (std::size_t i = pdb_file.size(); i-- > 0;) {
            const std::string& line = pdb_file[i];
            if (begins_with(line, "ENDMDL")) endmdl_lines.push_back(static_cast<long long>(i));
            if (begins_with(line, "MODEL"))
                ids.walk(std::string_view(line).substr(skip_spaces(line, 5)),
                         [&](std::size_t node) { nearest[node] = i; });
            while (n > 0 && named[n - 1].line == i) {
                --n;
                named[n].model = nearest[named[n].node];
            }
        }
        std::reverse(endmdl_lines.begin(), endmdl_lines.end());
        for (const Named& best : named) {
            if (best.model == pdb_file.size())
                korval::fail("\nError: no MODEL line for model " + best.id +
                             ", named the best representative conformer\n");
            range.start = static_cast<long long>(best.model) + 1;
            const auto endmdl = std::lower_bound(endmdl_lines.begin(), endmdl_lines.end(), range.start);
            if (endmdl == endmdl_lines.end())
                korval::fail("\nError: no ENDMDL line after MODEL line of model " + best.id + "\n");
            range.end = *endmdl - 1;
        }
    }
    if (range.end == 0) {
        // Model 1 exactly: "MODEL", white space or none, "1", then white space.
        std::size_t m = 0;
        for (; m < pdb_file.size(); ++m) {
            const std::string& line = pdb_file[m];
            if (!begins_with(line, "MODEL")) continue;
            const std::size_t i = skip_spaces(line, 5);
            if (i + 1 < line.size() && line[i] == '1' && is_space(line[i + 1])) break;
        }
        if (m == pdb_file.size()) korval::fail("\nError: no MODEL line for model 1\n");
        range.start = static_cast<long long>(m) + 1;
        const long long endmdl = find_endmdl(pdb_file, range.start);
        if (endmdl < 0) korval::fail("\nError: no ENDMDL line after MODEL line of model 1\n");
        range.end = endmdl - 1;
    }
    return range;
}

namespace {

// Matches the C-alpha pattern. The coordinates are three numbers "-?\d+\.\d+" with
// optional white space between them; a fraction may run straight into the next number's
// digits, so each coordinate either ends where its fraction's digits end, or earlier,
// the next number then taking the rest of those digits as its integer part.
class CaMatcher {
public:
    explicit CaMatcher(std::string_view line) : s_(line) {}

    bool digit_at(std::size_t i) const { return i < s_.size() && is_digit(s_[i]); }
    std::size_t digits_end(std::size_t i) const {
        while (i < s_.size() && is_digit(s_[i])) ++i;
        return i;
    }

    // `count` coordinates from `i`, white space first.
    bool coordinates(std::size_t i, int count) const {
        i = skip_spaces(s_, i);
        if (i < s_.size() && s_[i] == '-') ++i;
        if (!digit_at(i)) return false;
        return after_integer(digits_end(i), count);
    }

    // `count` coordinates, the first of whose integer digits end at `i`.
    bool after_integer(std::size_t i, int count) const {
        if (i >= s_.size() || s_[i] != '.' || !digit_at(i + 1)) return false;
        const std::size_t fraction_end = digits_end(i + 1);
        if (count == 1) return true;
        if (coordinates(fraction_end, count - 1)) return true;
        // The fraction keeps at least one digit and hands at least one to the next number.
        return fraction_end - (i + 1) >= 2 && after_integer(fraction_end, count - 1);
    }

    // From just after the chain token: gap, residue number, then x, y and z.
    bool residue_number_and_coordinates(std::size_t i, CaLine& result) const {
        i = skip_spaces(s_, i);
        const std::size_t number_start = i;
        if (i < s_.size() && s_[i] == '-') ++i;
        if (!digit_at(i)) return false;
        const std::size_t run_end = digits_end(i);
        const std::size_t run = run_end - i;
        std::size_t taken = 0;
        if (run <= 4 && coordinates(run_end, 3))
            taken = run;  // the whole run is the residue number
        else if (run >= 2 && after_integer(run_end, 3))
            taken = std::min<std::size_t>(run - 1, 4);  // the rest of the run begins x
        if (taken == 0) return false;
        result.residue_number = s_.substr(number_start, i + taken - number_start);
        return true;
    }

    CaLine match(const std::string_view* chain) const {
        CaLine result;
        const bool found = each_chain_position([&](std::size_t c) {
            if (chain == nullptr) {
                if (c < s_.size() && (is_alnum(s_[c]) || s_[c] == '_') &&
                    residue_number_and_coordinates(c + 1, result)) {
                    result.chain = s_.substr(c, 1);
                    return true;
                }
                if (residue_number_and_coordinates(c, result)) {
                    result.chain = s_.substr(c, 0);
                    return true;
                }
            } else if (s_.substr(c, chain->size()) == *chain &&
                       residue_number_and_coordinates(c + chain->size(), result)) {
                result.chain = s_.substr(c, chain->size());
                return true;
            }
            return false;
        });
        if (!found) return CaLine{};
        result.matched = true;
        return result;
    }

    // Calls `read(chain, residue_number)` for every chain token that match(&chain) accepts,
    // in the order in which match tries them, so that a chain's first call gives what
    // match(&chain) gives. A chain token is one character or empty.
    template <class Read>
    void each_reading(Read&& read) const {
        each_chain_position([&](std::size_t c) {
            CaLine result;
            if (c < s_.size() && residue_number_and_coordinates(c + 1, result))
                read(s_.substr(c, 1), result.residue_number);
            if (residue_number_and_coordinates(c, result)) read(s_.substr(c, 0), result.residue_number);
            return false;
        });
    }

private:
    // The start of an ATOM line up to the residue name: "ATOM", the serial number, "CA", an
    // optional alternate location (one letter or digit, tried first when present) and the
    // three-letter name with its blank. For each way of reading it, in that order, calls
    // `at(c)` with the position of the chain token after the name, until `at` returns true;
    // whether one did.
    template <class At>
    bool each_chain_position(At&& at) const {
        if (s_.substr(0, 4) != "ATOM") return false;
        std::size_t i = skip_spaces(s_, 4);
        if (i < s_.size() && s_[i] == '-') ++i;
        if (!digit_at(i)) return false;
        i = skip_spaces(s_, digits_end(i));
        if (s_.substr(i, 2) != "CA") return false;
        i = skip_spaces(s_, i + 2);
        for (std::size_t alt = 1; alt != static_cast<std::size_t>(-1); --alt) {
            if (alt == 1 && !(i < s_.size() && is_alnum(s_[i]))) continue;
            const std::size_t name = i + alt;
            if (name + 4 > s_.size() || !is_upper(s_[name]) || !is_upper(s_[name + 1]) ||
                !is_upper(s_[name + 2]) || !is_space(s_[name + 3]))
                continue;
            if (at(name + 4)) return true;
        }
        return false;
    }

private:
    std::string_view s_;
};

std::string_view without_terminator(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return line;
}

}  // namespace

CaLine match_ca_line(std::string_view line) { return CaMatcher(without_terminator(line)).match(nullptr); }

CaLine match_ca_line(std::string_view line, std::string_view chain) {
    return CaMatcher(without_terminator(line)).match(&chain);
}

std::vector<std::string> chains_check_pdb(long long start, long long end, const Lines& pdb_file) {
    std::vector<std::string> chains;
    for (long long i = start; i <= end; ++i) {
        const CaLine ca = match_ca_line(pdb_file[static_cast<std::size_t>(i)]);
        if (!ca.matched) continue;
        if (std::find(chains.begin(), chains.end(), ca.chain) == chains.end()) chains.emplace_back(ca.chain);
    }
    return chains;
}

std::string chain_first_residue(long long start, const Lines& pdb_file, const std::string& chain) {
    for (auto i = static_cast<std::size_t>(std::max(start, 0LL)); i < pdb_file.size(); ++i) {
        const CaLine ca = match_ca_line(pdb_file[i], chain);
        if (ca.matched) return std::string(ca.residue_number);
    }
    korval::fail("\nError: no C-alpha line found for chain " + chain + "\n");
}

ChainFirstResidues::ChainFirstResidues(const Lines& pdb_file, long long start)
    : pdb_file_(pdb_file), start_(start), next_(static_cast<std::size_t>(std::max(start, 0LL))) {}

std::string ChainFirstResidues::operator()(const std::string& chain) {
    // A C-alpha line's chain token is one character or none: a longer name is looked for alone.
    if (chain.size() > 1) return chain_first_residue(start_, pdb_file_, chain);
    auto found = found_.find(chain);
    while (found == found_.end() && next_ < pdb_file_.size()) {
        bool added = false;
        CaMatcher(without_terminator(pdb_file_[next_++])).each_reading([&](std::string_view id, std::string_view number) {
            added = found_.try_emplace(std::string(id), number).second || added;
        });
        if (added) found = found_.find(chain);
    }
    if (found == found_.end()) korval::fail("\nError: no C-alpha line found for chain " + chain + "\n");
    return found->second;
}

}  // namespace StructureParse
