// The pseudo-energy table: key text to value text, as read from an .intp file.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace korval {

/// Key "d1_d2_mb1_mb2_aa1_aa2" to value "m p", both exactly as written in the file.
using ScoringTable = std::unordered_map<std::string, std::string>;

/// The first and last keys of a complete table; both must be present.
inline constexpr std::string_view first_sentinel_key = "0.05_0.15_I_I_A_A";
inline constexpr std::string_view last_sentinel_key = "14.85_14.95_I_I_Y_Y";

/// Parses table text: every line, blank and short ones included, makes one entry;
/// a later line with the same key replaces the earlier value.
ScoringTable parse_scoring_table(std::string_view contents);

/// Loads the table file at `path`; throws the open-failure message when it cannot be opened.
ScoringTable intp_to_hash(const std::string& path);

/// Throws the corrupted-table message unless both sentinel keys are present.
void check_scoring_table(const ScoringTable& hash_intp);

}  // namespace korval
