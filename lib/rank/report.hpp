// The output of korval-rank: one row per model, as tab-separated values (under one line of
// column names) or JSON Lines, and the provenance of the rows (how they were made) as a JSON
// document of its own.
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
    std::optional<double> coverage;   // share of the annotation's membrane residues the model has
    double seconds = 0;
};

/// The provenance of a run's rows.
struct HeaderInfo {
    std::string xml;
    std::string digits;
    bool zscore = false;
    std::string number;
    std::string probability;
    SortKey sort = SortKey::E;
    std::string table_path;
    std::string table_sha256;
    std::uint64_t seed = 0;
    std::string date;                    // when the run started, UTC, ISO 8601
    std::vector<std::string> arguments;  // the command line, without the program name
    OutputFormat format = OutputFormat::tsv;
    std::string output;                  // -o, empty for standard output
    struct Digest {
        std::string path;
        std::string sha256;
    };
    std::vector<Digest> annotations;     // each annotation read, in the order read
    std::size_t models = 0;
    std::string model_list_sha256;       // the models scored, as model_list_digest gives them
};

/// The seed as JSON: a number up to 2^53, which every JSON reader (JavaScript and jq among
/// them) holds exactly; a larger seed (given with --seed) as a decimal string, which they
/// keep exactly too.
std::string seed_json(std::uint64_t seed);

/// The column names, in order.
inline constexpr std::string_view row_columns[] = {
    "model",    "status", "chains",    "residues", "E",           "Z",             "Z_se",    "decoy_mean",
    "decoy_sd", "Zperm",  "perm_mean", "perm_sd",  "absent_keys", "seq_agreement", "coverage", "seconds", "message"};

/// What comes before the rows: in TSV the line of column names, in JSON Lines nothing (each
/// line is one row).
std::string column_header(OutputFormat format);

/// The provenance as a JSON document (written beside the rows as OUT.meta.json): program,
/// version, date, arguments, options, table path and SHA-256, each annotation's path and
/// SHA-256, seed and model count; numbers as JSON numbers.
std::string provenance_json(const HeaderInfo& header);

/// The file that holds the provenance of the rows written to `output`: OUT.meta.json.
std::string provenance_path(const std::string& output);

/// One row with its line feed; E, Z and the decoy statistics with `places` digits after the
/// decimal point, the seconds with 3. A value that was not computed is NA in TSV, null in JSON.
std::string row_text(const Row& row, OutputFormat format, int places);

/// Zperm of a row: (E - perm_mean) / perm_sd, when both are there and the sd is not 0.
std::optional<double> row_zperm(const Row& row);

/// The name of a sort key as --sort takes it: E, Z, Zperm or none.
std::string sort_name(SortKey key);

/// The value a row is ranked by: its E, Z or Zperm as printed (with `places` digits after the
/// decimal point); NaN when the row has none.
double sort_value(const Row& row, SortKey key, int places);

/// The rows ranked by E, Z or Zperm as printed (with `places` digits after the decimal point), lowest
/// first; ties and the failed rows, which come last, keep their input order. Ranking by the
/// printed values makes the order checkable from the output alone, and the same whether the
/// rows come from one run or from merged shards.
void sort_rows(std::vector<Row>& rows, SortKey key, int places);

/// The same ranking as a permutation, the rows left as they are: the index of each row in
/// the ranked order (the identity for SortKey::none).
std::vector<std::size_t> ranked_order(const std::vector<Row>& rows, SortKey key, int places);

/// A field made safe for TSV: backslash, tab, line feed and carriage return as \\, \t, \n, \r;
/// any other control byte, and each byte that is not part of valid UTF-8, as \xHH (two
/// upper-case hexadecimal digits), so that the table is valid UTF-8; a field with a double
/// quote is put in double quotes, its own doubled ("a ""b"".pdb").
std::string tsv_escape(std::string_view text);

/// A JSON string literal, quotes included; bytes that are not valid UTF-8 become U+FFFD.
std::string json_string(std::string_view text);

}  // namespace korval::rank
