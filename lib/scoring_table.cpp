// The pseudo-energy table: key text to value text, as read from an .intp file.
#include "scoring_table.hpp"

#include "error.hpp"
#include "file_io.hpp"

namespace korval {

// Separators are written even for empty fields, so a blank line gives the key "_____" (five
// underscores).
void table_key(const TableLine& fields, std::string& key) {
    key.clear();
    for (std::size_t f = 0; f < 6; ++f) {
        if (f > 0) key += '_';
        key += fields[f];
    }
}

ScoringTable parse_scoring_table(std::string_view contents) {
    ScoringTable table;
    // A size guess of one entry per 32 bytes plus 16, so 3200 bytes reserve room for 116; a low
    // guess costs only rehashing.
    table.reserve(contents.size() / 32 + 16);
    std::string key;
    std::string value;
    for_each_table_line(contents, [&](const TableLine& fields) {
        table_key(fields, key);
        value.assign(fields[6]);
        value += ' ';
        value += fields[7];
        // Both strings go in as lvalues and are copied, which leaves the two buffers free for the
        // next line.
        table.insert_or_assign(key, value);
    });
    return table;
}

std::string read_scoring_table_file(const std::string& path) {
    return read_or_fail(path, Layout::own_lines);
}

ScoringTable intp_to_hash(const std::string& path) { return parse_scoring_table(read_scoring_table_file(path)); }

void check_scoring_table(const ScoringTable& hash_intp) {
    // The map's default hash has no string_view lookup, hence the temporary strings.
    check_sentinel_keys(hash_intp.contains(std::string(first_sentinel_key)) &&
                        hash_intp.contains(std::string(last_sentinel_key)));
}

// Takes only the lookups' outcome, so it does not depend on how a table is stored.
void check_sentinel_keys(bool both_present) {
    if (!both_present) fail("\nError: corrupted scoring table for -e argument\n");
}

}  // namespace korval
