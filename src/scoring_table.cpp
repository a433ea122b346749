// The pseudo-energy table: key text to value text, as read from an .intp file.
#include "scoring_table.hpp"

#include <algorithm>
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
    // One pass over the bytes: each line's first eight fields, then on past its line feed.
    const char* p = contents.data();
    const char* const end = p + contents.size();
    while (p != end) {
        // A field the line lacks is empty text; fields after the eighth are never looked at.
        std::array<std::string_view, 8> fields{};
        for (std::string_view& field : fields) {
            while (p != end && *p != '\n' && is_space(*p)) ++p;
            const char* const begin = p;
            while (p != end && !is_space(*p)) ++p;
            field = std::string_view(begin, static_cast<std::size_t>(p - begin));
            if (field.empty()) break;
        }
        p = std::find(p, end, '\n');
        if (p != end) ++p;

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
