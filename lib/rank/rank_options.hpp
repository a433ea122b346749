// The command line of korval-rank.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rank/model_list.hpp"
#include "text.hpp"

namespace korval::rank {

enum class OutputFormat { tsv, jsonl };
enum class SortKey { none, E, Z, Zperm };

/// The settings of a korval-rank run, as given on its command line; each value converted once,
/// as it is read. The numbers that the run's provenance records keep their text as typed.
struct RankOptions {
    std::vector<std::string> arguments;  // the command line as given, without the program name
    bool help = false;
    bool version = false;
    std::string table;                 // -e: the pseudo-energy table; empty for the installed default
    std::string xml;                   // -x: one annotation (PDBTM XML, span file) or a "model<TAB>annotation" list
    bool frame = false;                // --frame: membranes from the membrane frame instead of -x
    double half_thickness = 15;        // --half-thickness, in angstrom
    std::vector<ModelSource> sources;  // model paths, directories and -f lists, in order
    std::string output;                // -o: the output file; empty for standard output
    OutputFormat format = OutputFormat::tsv;
    SortKey sort = SortKey::E;
    TypedNumber digits = "4";          // -d
    bool zscore = false;               // -z
    TypedNumber number = "300";        // -n: two seeds order a few hundred models alike (doc/zscores.md)
    TypedNumber probability = "0.5";   // -p
    std::optional<std::uint64_t> seed; // -s
    unsigned jobs = 0;                 // -j; 0 for every core
    bool progress = true;              // --no-progress turns the progress bar off
    std::string profile_dir;           // --profile: each model's per-residue files go there
    std::string report;                // --report: the HTML report of the run
    std::size_t report_top = 50;       // --report-top: models with detail in the report; 0 for all
    std::size_t profile_top = 50;      // --profile-top: models with heavy profile files; 0 for all
    int window = 9;                    // --window: standard numbers in a smoothing window
};

/// Reads the argument list (without the program name). Throws FatalError with a one-line
/// message for an unknown option, a missing or malformed value, or settings that cannot run
/// (no -x, no model, -n of 2 or less, -p outside ]0;1[, -d of 0 or less or above 10000, --sort Z without -z).
RankOptions parse_rank_options(const std::vector<std::string>& args);

/// Whether -x names one annotation for every model by its name alone (ending in ".xml" or
/// ".span", in any case); other files are told by their content.
bool xml_is_single_annotation(const std::string& xml);

/// The help text.
std::string rank_help_text();

/// "korval-rank VERSION".
std::string rank_version_text();

}  // namespace korval::rank
