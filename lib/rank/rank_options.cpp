// The command line of korval-rank.
#include "rank/rank_options.hpp"

#include <charconv>

#include "command_line.hpp"
#include "error.hpp"
#include "text.hpp"

#ifndef KORVAL_VERSION
#define KORVAL_VERSION "unknown"
#endif

namespace korval::rank {
namespace {

struct OptionName {
    char short_name;          // 0 when there is none
    std::string_view long_name;
    bool takes_value;
};

constexpr OptionName option_names[] = {
    {'e', "energy", true},   {'x', "xml", true},        {'f', "list", true},    {'o', "output", true},
    {0, "format", true},     {0, "sort", true},         {'d', "digits", true},  {'z', "zscore", false},
    {'n', "number", true},   {'p', "probability", true}, {'s', "seed", true},   {'j', "jobs", true},
    {0, "no-progress", false}, {'h', "help", false},    {'V', "version", false},
    {0, "profile", true},    {0, "report", true},       {0, "window", true},
    {0, "frame", false},     {0, "half-thickness", true},
};

const OptionName* find_long(std::string_view name) {
    for (const OptionName& option : option_names)
        if (option.long_name == name) return &option;
    return nullptr;
}

const OptionName* find_short(char name) {
    for (const OptionName& option : option_names)
        if (option.short_name != 0 && option.short_name == name) return &option;
    return nullptr;
}

std::optional<std::uint64_t> whole_number(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty() || !all_digits(text)) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void apply(RankOptions& options, const OptionName& option, const std::string& value) {
    const std::string_view name = option.long_name;
    if (name == "energy") {
        options.table = value;
    } else if (name == "xml") {
        options.xml = value;
    } else if (name == "list") {
        options.sources.push_back({ModelSource::Kind::list, value});
    } else if (name == "output") {
        options.output = value;
    } else if (name == "format") {
        if (value == "tsv")
            options.format = OutputFormat::tsv;
        else if (value == "jsonl")
            options.format = OutputFormat::jsonl;
        else
            fail("Error: --format must be tsv or jsonl, not '" + value + "'\n");
    } else if (name == "sort") {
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
    } else if (name == "digits") {
        options.digits = value;
    } else if (name == "zscore") {
        options.zscore = true;
    } else if (name == "number") {
        options.number = value;
    } else if (name == "probability") {
        options.probability = value;
    } else if (name == "seed") {
        options.seed = whole_number(value);
        if (!options.seed) fail("Error: --seed must be a whole number from 0 to 18446744073709551615\n");
    } else if (name == "jobs") {
        const std::optional<std::uint64_t> jobs = whole_number(value);
        if (!jobs || *jobs == 0 || *jobs > 4096) fail("Error: --jobs must be a whole number from 1 to 4096\n");
        options.jobs = static_cast<unsigned>(*jobs);
    } else if (name == "no-progress") {
        options.progress = false;
    } else if (name == "profile") {
        options.profile_dir = value;
    } else if (name == "report") {
        options.report = value;
    } else if (name == "window") {
        const std::optional<std::uint64_t> window = whole_number(value);
        if (!window || *window % 2 == 0 || *window > 999)
            fail("Error: --window must be an odd whole number from 1 to 999\n");
        options.window = static_cast<int>(*window);
    } else if (name == "frame") {
        options.frame = true;
    } else if (name == "half-thickness") {
        options.half_thickness = value;
        const std::size_t end = leading_number_end(value);
        if (value.empty() || end != value.size() || !(numeric_value(value) > 0) || !(numeric_value(value) < 1000))
            fail("Error: --half-thickness must be a number of angstrom above 0 (and below 1000), not '" + value + "'\n");
    } else if (name == "help") {
        options.help = true;
    } else if (name == "version") {
        options.version = true;
    }
}

void check(const RankOptions& options) {
    if (options.xml.empty() && !options.frame)
        fail("Error: -x argument required (an annotation, or a list of them), or --frame\n");
    if (!options.xml.empty() && options.frame) fail("Error: -x and --frame exclude each other\n");
    if (!(numeric_value(options.number) > 2)) fail("Error: -n argument must be >2\n");
    const double p = numeric_value(options.probability);
    if (!(p > 0 && p < 1)) fail("Error: -p argument must belong to ]0;1[\n");
    if (!(numeric_value(options.digits) > 0)) fail("Error: -d argument must be >0\n");
    if (numeric_value(options.digits) > 10000) fail("Error: -d argument must be <=10000\n");
    if (options.sort == SortKey::Z && !options.zscore) fail("Error: --sort Z needs the Z-score (-z)\n");
    if (options.sources.empty() && (options.frame || xml_is_single_annotation(options.xml)))
        fail("Error: no model given (paths, directories, -f LIST, or a -x list of models and annotations)\n");
}

}  // namespace

bool xml_is_single_annotation(const std::string& xml) {
    std::string lower = xml.substr(xml.size() < 5 ? 0 : xml.size() - 5);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower.ends_with(".xml") || lower.ends_with(".span");
}

RankOptions parse_rank_options(const std::vector<std::string>& args) {
    RankOptions options;
    options.arguments = args;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            if (arg == "-") fail("Error: a model path '-' is not read; use -f - to read model paths from standard input\n");
            options.sources.push_back({ModelSource::Kind::path, arg});
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        const OptionName* option = nullptr;
        std::optional<std::string> value;
        if (arg.starts_with("--")) {
            const std::size_t equals = arg.find('=');
            option = find_long(std::string_view(arg).substr(2, equals == std::string::npos ? std::string::npos : equals - 2));
            if (option == nullptr) fail("Error: unknown option " + arg.substr(0, equals) + "\n");
            if (equals != std::string::npos) {
                if (!option->takes_value) fail("Error: option --" + std::string(option->long_name) + " takes no value\n");
                value = arg.substr(equals + 1);
            }
        } else {
            option = find_short(arg[1]);
            if (option == nullptr) fail("Error: unknown option " + arg.substr(0, 2) + "\n");
            if (arg.size() > 2) {
                if (!option->takes_value) fail("Error: unknown option " + arg + " (flags are given one by one)\n");
                value = arg.substr(2);
            }
        }
        if (option->takes_value && !value) {
            if (i + 1 >= args.size()) fail("Error: option --" + std::string(option->long_name) + " requires a value\n");
            value = args[++i];
        }
        apply(options, *option, value.value_or(std::string()));
    }
    if (!options.help && !options.version) check(options);
    return options;
}

std::string rank_version_text() { return std::string("korval-rank ") + KORVAL_VERSION + "\n"; }

std::string rank_help_text() {
    return std::string("korval-rank ") + KORVAL_VERSION +
           ": score and rank many membrane protein models with KORVAL's pseudo-energy\n"
           "\n"
           "Usage:\n"
           "  korval-rank [-e TABLE] -x ANNOTATION.xml [options] MODEL|DIRECTORY... [-f LIST]\n"
           "  korval-rank [-e TABLE] -x ANNOTATION_LIST [options]\n"
           "\n"
           "Inputs:\n"
           "  -e, --energy FILE       the pseudo-energy table (*.intp), loaded once (default: the\n"
           "                          installed potential, share/korval/membrane-ca.intp)\n"
           "  -x, --xml FILE          the annotation of every model: PDBTM XML (either layout) or a span\n"
           "                          file, told by content; or a list of \"model<TAB>annotation\" lines;\n"
           "                          without other models the list's models are scored, in its order\n"
           "      --frame             no annotation: the models lie in the membrane frame (normal along z,\n"
           "                          centre at z = 0); membrane residues are the C-alpha atoms near z = 0\n"
           "      --half-thickness A  how near, in angstrom (default 15)\n"
           "  -f, --list FILE         model paths, one a line; '-' reads them from standard input\n"
           "  MODEL, DIRECTORY        model files; a directory gives its *.pdb, *.ent, *.cif, *.mmcif files\n"
           "                          and their .gz forms, in any case. PDB, mmCIF and gzip are told apart\n"
           "                          by content\n"
           "\n"
           "Output:\n"
           "  -o, --output FILE       write to FILE, complete or not at all (default: standard output);\n"
           "                          the run's provenance goes to FILE.meta.json beside it\n"
           "      --format tsv|jsonl  tab-separated rows (default) or JSON Lines\n"
           "      --sort KEY          rank by KEY as printed, lowest first, failed models last: E, Z,\n"
           "                          Zperm or none (default none: the input order)\n"
           "  -d, --digits N          digits after the decimal point of E, Z and the decoy statistics (default 4)\n"
           "\n"
           "Z-score:\n"
           "  -z, --zscore            compute the Z-score against sequence decoys\n"
           "  -n, --number N          number of decoys (default 300)\n"
           "  -p, --probability P     sequence identity at which a decoy's shuffling stops (default 0.5)\n"
           "  -s, --seed S            run seed; each model's stream comes from S and its content (default: drawn,\n"
           "                          and recorded in OUT.meta.json, or on standard error without -o)\n"
           "\n"
           "Per-residue output:\n"
           "      --profile DIR       for each model, in DIR: its residue energies (NAME.profile.tsv), the\n"
           "                          model with them as B-factors (NAME.bfactor.pdb or .cif) and a plot\n"
           "                          of them along the sequence (NAME.profile.svg)\n"
           "      --report FILE       one self-contained HTML page: the ranking and each model's plot\n"
           "      --window N          standard numbers in the smoothing window, odd (default 9)\n"
           "\n"
           "Run:\n"
           "  -j, --jobs N            scoring threads (default: every core); the row order never changes\n"
           "      --no-progress       no progress bar (shown only when standard error is a terminal)\n"
           "  -h, --help              this text\n"
           "  -V, --version           the version\n"
           "\n"
           "Exit status: 0 every model scored, 3 some models failed (status error in their rows),\n"
           "2 the run could not start (options, table, annotation), 130 interrupted.\n";
}

}  // namespace korval::rank
