// The command line of korval-rank.
#include "rank/rank_options.hpp"

#include <charconv>

#include "command_line.hpp"
#include "error.hpp"
#include "option_table.hpp"
#include "text.hpp"

#ifndef KORVAL_VERSION
// Must be a string literal when the build defines it, since the help heading joins it to its
// neighbours at compile time.
#define KORVAL_VERSION "unknown"
#endif

namespace korval::rank {
namespace {

// Takes digits alone, without sign, blank or fraction. A number beyond 64 bits makes from_chars
// report an error, so it gives nullopt and not a wrapped value.
std::optional<std::uint64_t> whole_number(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty() || !all_digits(text)) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

using Entry = OptionEntry<RankOptions>;

// The value parsers: each converts its option's value into the settings once, or refuses it.
void take_format(RankOptions& options, std::string_view, const std::string& value) {
    // The match is exact: "TSV" is refused.
    if (value == "tsv")
        options.format = OutputFormat::tsv;
    else if (value == "jsonl")
        options.format = OutputFormat::jsonl;
    else
        fail("Error: --format must be tsv or jsonl, not '" + value + "'\n");
}

void take_sort(RankOptions& options, std::string_view, const std::string& value) {
    // Each key but none has two spellings; others, such as "ZPERM" or "None", are refused.
    if (value == "E" || value == "e")
        options.sort = SortKey::E;
    else if (value == "Z" || value == "z")
        options.sort = SortKey::Z;
    else if (value == "Zperm" || value == "zperm")
        options.sort = SortKey::Zperm;
    else if (value == "none")
        options.sort = SortKey::none;
    else
        fail("Error: --sort must be E, Z, Zperm or none, not '" + value + "'\n");
}

void take_seed(RankOptions& options, std::string_view, const std::string& value) {
    // The setting stays optional, so seed 0 differs from no seed given. The parsed result is
    // stored directly and an empty one is refused on the next line.
    options.seed = whole_number(value);
    if (!options.seed) fail("Error: --seed must be a whole number from 0 to 18446744073709551615\n");
}

void take_jobs(RankOptions& options, std::string_view, const std::string& value) {
    const std::optional<std::uint64_t> jobs = whole_number(value);
    // The range is tested on the 64-bit value, before the cast: 4294967297 is refused here, where
    // narrowing first would have turned it into 1 on a 32-bit unsigned.
    if (!jobs || *jobs == 0 || *jobs > 4096) fail("Error: --jobs must be a whole number from 1 to 4096\n");
    options.jobs = static_cast<unsigned>(*jobs);
}

void take_window(RankOptions& options, std::string_view, const std::string& value) {
    const std::optional<std::uint64_t> window = whole_number(value);
    // Zero needs no test of its own, being even. An odd window has a middle: 9 is one number with
    // four on either side.
    if (!window || *window % 2 == 0 || *window > 999)
        fail("Error: --window must be an odd whole number from 1 to 999\n");
    options.window = static_cast<int>(*window);
}

void take_half_thickness(RankOptions& options, std::string_view, const std::string& value) {
    const double angstrom = numeric_value(value);
    // The number must reach the end of the text, so "15A" is refused. The comparisons are written
    // negated because NaN fails both of them and is thereby refused too.
    if (value.empty() || leading_number_end(value) != value.size() || !(angstrom > 0) || !(angstrom < 1000))
        fail("Error: --half-thickness must be a number of angstrom above 0 (and below 1000), not '" + value + "'\n");
    options.half_thickness = angstrom;
}

// --report-top and --profile-top: a count of models, or "all" (also 0) for every model.
std::size_t top_count(std::string_view option, const std::string& value) {
    // Callers must read the returned 0 as no limit, not as no models. `option` comes without its
    // dashes, which the message adds.
    if (value == "all") return 0;
    const std::optional<std::uint64_t> count = whole_number(value);
    // The upper limit lies below 2^32, so the cast to size_t keeps the value even where that type
    // has 32 bits.
    if (!count || *count > 1000000000)
        fail("Error: --" + std::string(option) + " must be a whole number from 0 to 1000000000, or all, not '" +
             value + "'\n");
    return static_cast<std::size_t>(*count);
}

void take_report_top(RankOptions& options, std::string_view, const std::string& value) {
    options.report_top = top_count("report-top", value);
}

void take_profile_top(RankOptions& options, std::string_view, const std::string& value) {
    options.profile_top = top_count("profile-top", value);
}

// Appends where the other parsers overwrite, so -f may be given several times. It shares `sources`
// with take_operand, which keeps lists and plain paths in the order they are taken. The list is
// not opened here; collect_models does that.
void take_list(RankOptions& options, std::string_view, const std::string& value) {
    options.sources.push_back({ModelSource::Kind::list, value});
}

// The options in the order of the help text, with the help's headings and paragraphs between them.
constexpr Entry option_table[] = {
    {.help = "korval-rank " KORVAL_VERSION
             ": score and rank many membrane protein models with KORVAL's pseudo-energy\n"
             "\n"
             "Usage:\n"
             "  korval-rank [-e TABLE] -x ANNOTATION.xml [options] MODEL|DIRECTORY... [-f LIST]\n"
             "  korval-rank [-e TABLE] -x ANNOTATION_LIST [options]\n"
             "\n"
             "Inputs:\n"},
    {'e', "energy", "FILE", store_value<&RankOptions::table>,
     "the pseudo-energy table (*.intp), loaded once (default: the\n"
     "installed potential, share/korval/membrane-ca.intp)"},
    {'x', "xml", "FILE", store_value<&RankOptions::xml>,
     "the annotation of every model: PDBTM XML (either layout) or a span\n"
     "file, told by content; or a list of \"model<TAB>annotation\" lines;\n"
     "without other models the list's models are scored, in its order"},
    {0, "frame", "", set_flag<&RankOptions::frame, true>,
     "no annotation: the models lie in the membrane frame (normal along z,\n"
     "centre at z = 0); membrane residues are the C-alpha atoms near z = 0"},
    {0, "half-thickness", "A", take_half_thickness, "how near, in angstrom (default 15)"},
    {'f', "list", "FILE", take_list,
     "model paths, one a line; '-' reads them from standard input"},
    {.help = "  MODEL, DIRECTORY        model files; a directory gives its *.pdb, *.ent, *.cif, *.mmcif files\n"
             "                          and their .gz forms, in any case. PDB, mmCIF and gzip are told apart\n"
             "                          by content\n"
             "\n"
             "Output:\n"},
    {'o', "output", "FILE", store_value<&RankOptions::output>,
     "write to FILE, complete or not at all (default: standard output);\n"
     "the run's provenance goes to FILE.meta.json beside it"},
    {0, "format", "tsv|jsonl", take_format, "tab-separated rows (default) or JSON Lines"},
    {0, "sort", "KEY", take_sort,
     "rank by KEY as printed, lowest first, failed models last: E, Z,\n"
     "Zperm or none (the input order); default E"},
    {'d', "digits", "N", store_value<&RankOptions::digits>,
     "digits after the decimal point of E, Z and the decoy statistics (default 4)"},
    {.help = "\nZ-score:\n"},
    {'z', "zscore", "", set_flag<&RankOptions::zscore, true>, "compute the Z-score against sequence decoys"},
    {'n', "number", "N", store_value<&RankOptions::number>, "number of decoys (default 300)"},
    {'p', "probability", "P", store_value<&RankOptions::probability>,
     "sequence identity at which a decoy's shuffling stops (default 0.5)"},
    {'s', "seed", "S", take_seed,
     "run seed; each model's stream comes from S and its content (default: drawn,\n"
     "and recorded in OUT.meta.json, or on standard error without -o)"},
    {.help = "\nPer-residue output:\n"},
    {0, "profile", "DIR", store_value<&RankOptions::profile_dir>,
     "in DIR: each model's residue energies (NAME.profile.tsv); for the best\n"
     "(--profile-top) also the model with them as B-factors (NAME.bfactor.pdb\n"
     "or .cif), PyMOL and ChimeraX scripts and a plot (NAME.profile.svg)"},
    {0, "profile-top", "N", take_profile_top,
     "the best N models by the sort key (E for --sort none) get those\n"
     "files; 0 or all for every model (default 50)"},
    {0, "report", "FILE", store_value<&RankOptions::report>,
     "one self-contained HTML page: every model in a table, the best with\n"
     "their 3D view and plot"},
    {0, "report-top", "N", take_report_top,
     "the best N models by the sort key have that detail; 0 or all for\n"
     "every model (default 50)"},
    {0, "window", "N", take_window, "standard numbers in the smoothing window, odd (default 9)"},
    {.help = "\nRun:\n"},
    {'j', "jobs", "N", take_jobs, "scoring threads (default: every core); the row order never changes"},
    {0, "no-progress", "", set_flag<&RankOptions::progress, false>,
     "no progress bar (shown only when standard error is a terminal)"},
    {'h', "help", "", set_flag<&RankOptions::help, true>, "this text"},
    {'V', "version", "", set_flag<&RankOptions::version, true>, "the version"},
    {.help = "\n"
             "Exit status: 0 every model scored, 3 some models failed (status error in their rows),\n"
             "2 the run could not start (options, table, annotation), 130 interrupted.\n"},
};

void take_operand(RankOptions& options, const std::string& argument) {
    // collect_models gives "-" its meaning of standard input only for a list; as a path it would
    // be passed on as a file of that name.
    if (argument == "-")
        fail("Error: a model path '-' is not read; use -f - to read model paths from standard input\n");
    options.sources.push_back({ModelSource::Kind::path, argument});
}

std::string refusal(const CommandLineFault& fault) {
    using Kind = CommandLineFault::Kind;
    // The kinds draw on different fields of the fault: the name, the whole argument or the long
    // name. There is no default case, so a compiler can warn when a kind is added without its
    // text; the return after the switch serves a value outside the enumeration.
    switch (fault.kind) {
        case Kind::unknown_option: return "unknown option " + fault.name;
        case Kind::flags_joined: return "unknown option " + fault.argument + " (flags are given one by one)";
        case Kind::value_not_taken: return "option --" + std::string(fault.long_name) + " takes no value";
        case Kind::value_missing: return "option --" + std::string(fault.long_name) + " requires a value";
    }
    return "unknown option " + fault.argument;
}

// Both parsing and the help text work from this one object, so an entry added to option_table is
// accepted and documented together.
constexpr OptionTable<RankOptions> options_table{option_table, take_operand, refusal, {26, "      "}};

// Holds the rules that span several options and the numeric limits. It needs the whole command
// line read first, so that the order of the options does not matter. The first rule broken is the
// one reported.
void check(const RankOptions& options) {
    // Together with the next test this demands exactly one of -x and --frame. An empty -x value
    // counts as none given.
    if (options.xml.empty() && !options.frame)
        fail("Error: -x argument required (an annotation, or a list of them), or --frame\n");
    if (!options.xml.empty() && options.frame) fail("Error: -x and --frame exclude each other\n");
    // `option` is the spelling shown in the message, so that the user can tell which value was
    // refused.
    const auto test = [](const ValueLimit& limit, double value, std::string_view option) {
        if (!limit.accepts(value)) fail(limit.refused(option) + "\n");
    };
    test(decoys_limit, options.number.value, "-n");
    test(identity_limit, options.probability.value, "-p");
    // The digits have two separate limits and must pass both.
    test(places_low_limit, options.digits.value, "-d");
    test(places_high_limit, options.digits.value, "-d");
    // The default sort is E according to the help, so this concerns a run that asked for Z by
    // name.
    if (options.sort == SortKey::Z && !options.zscore) fail("Error: --sort Z needs the Z-score (-z)\n");
    // A list given with -x brings its own models, so it may stand alone: "-x pairs.txt" passes,
    // while "-x a.xml" or --frame without a model is refused.
    if (options.sources.empty() && (options.frame || xml_is_single_annotation(options.xml)))
        fail("Error: no model given (paths, directories, -f LIST, or a -x list of models and annotations)\n");
}

}  // namespace

// Judges by the name alone and opens nothing, so check can use it before any file is read. An
// annotation with another ending is therefore taken for a list at this point.
bool xml_is_single_annotation(const std::string& xml) {
    // Five characters are enough for the longer ending, ".span". The size test keeps the unsigned
    // subtraction from wrapping on shorter names; "1ABC.XML" is cut to "C.XML" and lowered to
    // "c.xml", which matches.
    std::string lower = xml.substr(xml.size() < 5 ? 0 : xml.size() - 5);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower.ends_with(".xml") || lower.ends_with(".span");
}

RankOptions parse_rank_options(const std::vector<std::string>& args) {
    RankOptions options;
    // The arguments are kept as given, beside the settings made from them.
    options.arguments = args;
    read_command_line(options_table, args, options);
    // Asking for help or the version needs no annotation or model, so the rules across options are
    // passed over. A value that its own parser refuses still fails, since that happens while the
    // line is read.
    if (!options.help && !options.version) check(options);
    return options;
}

// Uses the same macro as the heading of the help text, so the two show one version.
std::string rank_version_text() { return std::string("korval-rank ") + KORVAL_VERSION + "\n"; }

std::string rank_help_text() { return help_text(options_table); }

}  // namespace korval::rank
