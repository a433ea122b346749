// The pseudo-energy table: key text to value text, as read from an .intp file.
#include "scoring_table.hpp"

#include <array>

#include "error.hpp"
#include "file_io.hpp"
#include "text.hpp"

namespace korval {

ScoringTable parse_scoring_table(std::string_view contents) {
    ScoringTable table;
    table.reserve(contents.size() / 32 + 16);
    std::string key;
    std::string value;
    std::size_t pos = 0;
    while (pos < contents.size()) {
        std::size_t eol = contents.find('\n', pos);
        if (eol == std::string_view::npos) eol = contents.size();
        const std::string_view line = contents.substr(pos, eol - pos);
        pos = eol + 1;

        // The first eight fields; a field the line lacks is empty text, and fields after
        // the eighth are never looked at.
        std::array<std::string_view, 8> fields{};
        std::size_t at = 0;
        for (std::string_view& field : fields) {
            field = next_field(line, at);
            if (field.empty()) break;
        }
        key.clear();
        for (std::size_t f = 0; f < 6; ++f) {
            if (f > 0) key += '_';
            key += fields[f];
        }
        value.assign(fields[6]);
        value += ' ';
        value += fields[7];
        table.insert_or_assign(key, value);
    }
    return table;
}

ScoringTable intp_to_hash(const std::string& path) {
    std::string contents;
    if (const int error = read_whole_file(path, contents); error != 0)
        fail("\nError while reading " + path + ":\n\t" + system_error_text(error) + "\n");
    return parse_scoring_table(contents);
}

void check_scoring_table(const ScoringTable& hash_intp) {
    if (!hash_intp.contains(std::string(first_sentinel_key)) ||
        !hash_intp.contains(std::string(last_sentinel_key)))
        fail("\nError: corrupted scoring table for -e argument\n");
}

}  // namespace korval
