// The pseudo-energy table: key text to value text, as read from an .intp file.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "text.hpp"

namespace korval {

/// Key "d1_d2_mb1_mb2_aa1_aa2" to value "m p", both exactly as written in the file.
using ScoringTable = std::unordered_map<std::string, std::string>;

/// The first and last keys of a complete table; both must be present.
inline constexpr std::string_view first_sentinel_key = "0.05_0.15_I_I_A_A";
inline constexpr std::string_view last_sentinel_key = "14.85_14.95_I_I_Y_Y";

/// A line's first eight white-space separated fields; a field the line lacks is empty text,
/// and fields after the eighth are never looked at. The key is the first six joined by "_",
/// the value the seventh and eighth joined by one space.
using TableLine = std::array<std::string_view, 8>;

/// The first white-space byte in [p, end), or end.
inline const char* next_space(const char* p, const char* const end) {
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes at a time: a byte of 0x20 or below (high bit clear, and its low seven
        // bits plus 0x5F no higher than 0x7F) may be white space, and is then tested alone.
        // The sums stay within their bytes, so each flag is the byte's own.
        constexpr std::uint64_t ones = 0x0101010101010101;
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            std::uint64_t low = ~(((word & (0x7F * ones)) + 0x5F * ones) | word) & (0x80 * ones);
            for (; low != 0; low &= low - 1) {
                const char* const at = p + std::countr_zero(low) / 8;
                if (is_space(*at)) return at;
            }
            p += 8;
        }
    }
    while (p != end && !is_space(*p)) ++p;
    return p;
}

/// Calls `take(fields)` for every line of table text, blank and short ones included, in order.
template <class Take>
void for_each_table_line(std::string_view contents, Take&& take) {
    // One pass over the bytes: each line's first eight fields, then on past its line feed.
    const char* p = contents.data();
    const char* const end = p + contents.size();
    while (p != end) {
        TableLine fields{};
        for (std::string_view& field : fields) {
            while (p != end && *p != '\n' && is_space(*p)) ++p;
            const char* const begin = p;
            p = next_space(p, end);
            field = std::string_view(begin, static_cast<std::size_t>(p - begin));
            if (field.empty()) break;
        }
        p = std::find(p, end, '\n');
        if (p != end) ++p;
        take(static_cast<const TableLine&>(fields));
    }
}

/// The key text of a line's fields, written over `key`.
void table_key(const TableLine& fields, std::string& key);

/// Parses table text: every line, blank and short ones included, makes one entry;
/// a later line with the same key replaces the earlier value.
ScoringTable parse_scoring_table(std::string_view contents);

/// The text of the table file at `path`; throws the open-failure message when it cannot be opened.
std::string read_scoring_table_file(const std::string& path);

/// Loads the table file at `path`; throws the open-failure message when it cannot be opened.
ScoringTable intp_to_hash(const std::string& path);

/// Throws the corrupted-table message unless both sentinel keys are present.
void check_scoring_table(const ScoringTable& hash_intp);

/// Throws the corrupted-table message unless `both_present`.
void check_sentinel_keys(bool both_present);

}  // namespace korval
