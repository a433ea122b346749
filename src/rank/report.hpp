// The output of korval-rank: a header that says how the rows were made, then one row per
// model, as tab-separated values or JSON Lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rank/rank_options.hpp"
#include "permutation_moments.hpp"
#include "zscore.hpp"

namespace korval::rank {

/// The result of one model.
struct Row {
    std::string model;     // the path as given
    bool ok = false;       // status ok or error
    std::string message;   // one line: why an error, or the warnings of a scored model
    std::optional<std::size_t> chains;
    std::optional<std::size_t> residues;
    std::optional<double> E;
    std::optional<DecoyStatistics> decoys;
    std::optional<PermutationMoments> perm;
    std::optional<std::size_t> absent;
    std::optional<double> agreement;  // share of membrane residues whose letter the annotation's sequence shares
    double seconds = 0;
};

/// What the header states.
struct HeaderInfo {
    std::string xml;
    std::string digits;
    bool zscore = false;
    std::string number;
    std::string probability;
    SortKey sort = SortKey::none;
    std::string table_path;
    std::string table_sha256;
    std::uint64_t seed = 0;
};

/// The column names, in order.
inline constexpr std::string_view row_columns[] = {
    "model",    "status", "chains",    "residues", "E",           "Z",             "Z_se",    "decoy_mean",
    "decoy_sd", "Zperm",  "perm_mean", "perm_sd",  "absent_keys", "seq_agreement", "seconds", "message"};

/// The header: in TSV, "# " lines then the column names; in JSON Lines, one object {"header": ...}.
std::string header_text(const HeaderInfo& header, OutputFormat format);

/// One row with its line feed; E, Z and the decoy statistics with `places` digits after the
/// decimal point, the seconds with 3. A value that was not computed is NA in TSV, null in JSON.
std::string row_text(const Row& row, OutputFormat format, int places);

/// Zperm of a row: (E - perm_mean) / perm_sd, when both are there and the sd is not 0.
std::optional<double> row_zperm(const Row& row);

/// The rows ranked by E, Z or Zperm as printed (with `places` digits after the decimal point), lowest
/// first; ties and the failed rows, which come last, keep their input order. Ranking by the
/// printed values makes the order checkable from the output alone, and the same whether the
/// rows come from one run or from merged shards.
void sort_rows(std::vector<Row>& rows, SortKey key, int places);

/// A field made safe for TSV: backslash, tab, line feed and carriage return as \\, \t, \n, \r.
std::string tsv_escape(std::string_view text);

/// A JSON string literal, quotes included; bytes that are not valid UTF-8 become U+FFFD.
std::string json_string(std::string_view text);

}  // namespace korval::rank
