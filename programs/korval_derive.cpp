// korval-derive: derives a pseudo-energy table for KORVAL from membrane protein structures
// and their PDBTM annotations, cross-validates the method, or checks a table on structures.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "derive/derive.hpp"
#include "derive/derive_fit.hpp"
#include "derive/derive_ranking.hpp"
#include "derive/derive_validate.hpp"
#include "error.hpp"
#include "file_io.hpp"
#include "installed_data.hpp"
#include "option_table.hpp"
#include "rank/sha256.hpp"
#include "scoring_table.hpp"
#include "text.hpp"
#include "null_stream.hpp"

#ifndef KORVAL_VERSION
// Stands in when the build does not define the version. main joins it to its neighbours as
// adjacent string literals, so a value given by the build must be a quoted literal too; with this
// one --version prints "korval-derive unknown".
#define KORVAL_VERSION "unknown"
#endif
#ifndef KORVAL_DEFAULT_TABLE_SHA256
// This text is no hexadecimal digest, so a program built with it reports every installed table as
// differing and check_installed_table returns 3.
#define KORVAL_DEFAULT_TABLE_SHA256 "unknown"
#endif

namespace {

using namespace korval;
using namespace korval::derive;

// Filled by parse through the actions of option_table, then handed to run. An empty optional means
// that the option was not given, which parse and run use to tell the modes apart.
struct Options {
    std::optional<std::string> list, structures, annotations, exclude, output, check_table;
    Settings derive;
    ValidationSettings validation;
    FitSettings fit;
    // Set by --ridge and by --smoothness. Either one turns off the inner choice of both settings
    // in cross-validation, even when the value typed equals the default.
    bool fit_settings_given = false;
    bool fitted = true;  // --method: the fit (the default) or the inverse Boltzmann table alone
    int rank_decoys = 10;
    int compare_decoys = 3;
    bool cross_validate = false;
    bool show_folds = false;
    bool check_default = false;  // --check-default: the installed potential
    bool help = false;           // -h, --help: the usage text, nothing else
    bool version = false;        // -V, --version: the version, nothing else
};

// A bad command line: the run does not start; main adds the pointer to --help.
[[noreturn]] void usage_error(const std::string& message) { fail("Error: " + message + "\n"); }

// Accepts `text` only when all of it is one number inside [low, high], both ends included;
// anything else ends in usage_error. Callers may therefore convert the result to a whole type once
// their bounds fit that type.
double number_option(std::string_view name, const std::string& text, double low,
                     double high = std::numeric_limits<double>::max()) {
    // The end of the number at the start of the text: "10x" stops at 2 of 3 characters and is
    // refused, and 0 means that no number starts there, as with an empty value.
    const std::size_t end = leading_number_end(text);
    if (end == 0 || end != text.size()) usage_error(std::string(name) + " needs a number, not \"" + text + "\"");
    const double value = numeric_value(text);
    // NaN compares false with both bounds and would pass them, so finiteness is tested on its own.
    if (!std::isfinite(value) || value < low || value > high)
        usage_error(std::string(name) + " is out of range: " + text);
    return value;
}

// Bounds of the options held as whole numbers: each value is checked before it is converted.
constexpr double most_folds = 1000;
// This bound and the other ones used with int lie well inside a 32-bit int, since converting a
// double beyond the target's range is undefined.
constexpr double highest_family_score = 1000000;
// Doubles just below 2^64 lie 2048 apart, so this is 2^64 - 2048. The largest 64-bit integer
// itself would round up to 2^64, which no longer converts to std::uint64_t.
constexpr double highest_seed = 18446744073709549568.0;  // the largest double below 2^64
// Used as a cap and not as a limit to refuse: --rank-decoys 5000 runs with 1000, whereas --folds
// 5000 is an error.
constexpr double most_ranking_decoys = 1000;
constexpr double most_threading_decoys = 100;  // each window is a row of the fit, held for every structure

// The value parsers that do more than keep the value.
void take_reference(Options& o, std::string_view, const std::string& text) {
    if (!parse_reference(text, o.derive.reference)) usage_error("unknown reference state \"" + text + "\"");
}

// The two words must match exactly, case included. The flag matters only when run derives a table;
// the table check and cross-validation return before reading it.
void take_method(Options& o, std::string_view, const std::string& text) {
    if (text == "fitted")
        o.fitted = true;
    else if (text == "inverse-boltzmann")
        o.fitted = false;
    else
        usage_error("unknown method \"" + text + "\"");
}

using Entry = OptionEntry<Options>;
using Text = std::string;

// The options in the order of the help text, with the help's headings and paragraphs between them.
constexpr Entry option_table[] = {
    {.help = "korval-derive: derives a pseudo-energy table for KORVAL from membrane protein structures\n"
             "and their PDBTM annotations (C-alpha pairs of membrane residues: the inverse Boltzmann\n"
             "relation, corrected by a fit that ranks natives below their decoys).\n"
             "\n"
             "usage: korval-derive (--list FILE | --structures DIR --annotations DIR) [options]\n"
             "\n"
             "inputs:\n"},
    {0, "list", "FILE", store_value<&Options::list>,
     "lines \"structure<TAB>annotation\"; relative paths from FILE's folder"},
    {0, "structures", "DIR", store_value<&Options::structures>, "every file in DIR, paired with ANNOTATIONS/<entry>.xml"},
    {0, "annotations", "DIR", store_value<&Options::annotations>,
     "(<entry>: the structure's file name up to its first dot)"},
    {0, "exclude", "FILE", store_value<&Options::exclude>, "entry names to leave out, one per line (case does not matter)"},
    {.help = "table:\n"},
    {'o', "output", "FILE", store_value<&Options::output>, "write the table to FILE (default: standard output)"},
    {0, "method", "M", take_method,
     "fitted: the inverse Boltzmann table plus tied distance curves,\n"
     "fitted so that natives score below their structural and sequence\n"
     "decoys (the default); inverse-boltzmann: that table alone"},
    {0, "order-weight", "W",
     [](Options& o, std::string_view name, const Text& v) { o.fit.order_weight = number_option(name, v, 0); },
     "fit: weight of the order of every two decoys of one kind\n"
     "(the farther from the native above the nearer) against their\n"
     "gaps to the native (default 10)"},
    {0, "sequence-weight", "W",
     [](Options& o, std::string_view name, const Text& v) { o.fit.sequence_weight = number_option(name, v, 0); },
     "fit: weight of the sequence decoys' gaps to the native against\n"
     "the structural decoys' (default 1)"},
    {0, "threading", "N",
     [](Options& o, std::string_view name, const Text& v) {
         // The conversion drops the fraction after the range check, so 2.7 gives 2 windows and 0.5
         // gives none, while 100.5 is refused.
         o.fit.threading_decoys = static_cast<int>(number_option(name, v, 0, most_threading_decoys));
     },
     "fit: each structure's names also threaded onto N windows of\n"
     "the other structures, as further decoys (default 30, at most 100)"},
    {0, "ridge", "R",
     [](Options& o, std::string_view name, const Text& v) {
         o.fit.ridge = number_option(name, v, 0);
         // Recorded apart from the value, because a ridge equal to the default could not otherwise
         // be told from one never given.
         o.fit_settings_given = true;
     },
     "fit: penalty on every curve parameter (default 10)"},
    {0, "smoothness", "S",
     [](Options& o, std::string_view name, const Text& v) {
         o.fit.smooth = number_option(name, v, 0);
         o.fit_settings_given = true;
     },
     "fit: penalty on the curves' second differences (default 100)\n"
     "(cross-validation chooses both by an inner cross-validation in\n"
     "the training folds unless one of them is given)"},
    {0, "reference", "REF", take_reference, "reference state: average, dfire or dfire-cutoff (default average)"},
    {0, "alpha", "A", [](Options& o, std::string_view name, const Text& v) { o.derive.alpha = number_option(name, v, 0); },
     "exponent of the ideal-gas reference, r^A dr (default 1.61)"},
    {0, "sigma", "S", [](Options& o, std::string_view name, const Text& v) { o.derive.sigma = number_option(name, v, 0); },
     "sparse-data correction: a pair seen m times weighs its own counts\n"
     "by m*S against 1 for the reference (default 0.0001)"},
    {0, "min-count", "M",
     [](Options& o, std::string_view name, const Text& v) { o.derive.min_count = number_option(name, v, 0); },
     "a class seen fewer than M times for a pair gets the reference\n"
     "value 0 (default 0: off)"},
    {0, "flat", "", [](Options& o, std::string_view, const Text&) { o.derive.flat = true; },
     "step form: slope 0, intercept the class energy"},
    {.help = "validation:\n"},
    {0, "cross-validate", "", set_flag<&Options::cross_validate, true>,
     "cross-validate every reference state, then rank held-out natives\n"
     "among their structural decoys with the fitted table and two\n"
     "baselines, instead of writing a table"},
    {0, "rank-decoys", "N",
     [](Options& o, std::string_view name, const Text& v) {
         // The cap comes before the conversion: number_option has no upper bound here, and a value
         // such as 1e300 would not fit an int.
         o.rank_decoys = static_cast<int>(std::min(most_ranking_decoys, number_option(name, v, 1)));
     },
     "structural decoys of each kind per held-out native (default 10)"},
    {0, "compare-decoys", "N",
     [](Options& o, std::string_view name, const Text& v) {
         // Unlike --rank-decoys this may be 0, which leaves the comparison out; a fraction below 1
         // also becomes 0.
         o.compare_decoys = static_cast<int>(std::min(most_ranking_decoys, number_option(name, v, 0)));
     },
     "of each kind, decoys that also get a sampled Z and a Zperm, to\n"
     "compare E, Z and Zperm at ranking natives first (default 3; 0: none)"},
    {0, "folds", "K",
     [](Options& o, std::string_view name, const Text& v) {
         // At least two folds are needed for one to be held out while another trains; 2.9 becomes
         // 2 and 1.9 is refused.
         o.validation.folds = static_cast<int>(number_option(name, v, 2, most_folds));
     },
     "folds (default 5)"},
    {0, "decoys", "N",
     [](Options& o, std::string_view name, const Text& v) { o.validation.decoys = std::trunc(number_option(name, v, 3)); },
     "sequence decoys per held-out native (default 50)"},
    {0, "seed", "S",
     [](Options& o, std::string_view name, const Text& v) {
         // The number passes through a double, so whole seeds up to 2^53 arrive exactly as typed.
         o.validation.seed = static_cast<std::uint64_t>(number_option(name, v, 0, highest_seed));
     },
     "seed of the decoys (default 1)"},
    {0, "family-score", "S",
     [](Options& o, std::string_view name, const Text& v) {
         o.validation.families.min_score = static_cast<int>(number_option(name, v, 1, highest_family_score));
     },
     "two chains are of one family when their best local alignment\n"
     "(BLOSUM62, gaps 11 + 1 per residue) scores S or more (default 90)"},
    {0, "show-folds", "", set_flag<&Options::show_folds, true>, "also list each entry with its family and fold"},
    {0, "check-table", "FILE", store_value<&Options::check_table>,
     "score every input with the table FILE and count absent keys"},
    {0, "check-default", "", set_flag<&Options::check_default, true>,
     "the same with the installed default potential; without\n"
     "inputs, check that it is the one this program was built with"},
    {.help = "other:\n"},
    {'h', "help", "", set_flag<&Options::help, true>, "this text", true},
    {'V', "version", "", set_flag<&Options::version, true>, "the version", true},
    {.help = "\n"
             "A structure whose reading fails is reported on standard error and left out; a run in\n"
             "which no structure can be read stops with an error.\n"
             "Exit status: 0 done, 2 a bad command line or a fatal error, 3 the table check found absent\n"
             "keys or an installed table other than the one built with.\n"},
};

// korval-derive takes no operands: any other argument is an unknown option, "--" among them.
std::string refusal(const CommandLineFault& fault) {
    using Kind = CommandLineFault::Kind;
    // Each kind is listed and there is no default, so a compiler can warn here when a new kind is
    // added to the enumeration.
    switch (fault.kind) {
        case Kind::value_missing: return fault.name + " needs a value";
        case Kind::value_not_taken: return fault.name + " takes no value";
        case Kind::unknown_option:
        case Kind::flags_joined: break;
    }
    // Quotes the argument as typed and not the option's name, in the same words as the operand
    // handler below, so both kinds of stray argument read alike.
    return "unknown option \"" + fault.argument + "\"";
}

// The operand handler ends in usage_error, which throws, so parse never goes on with an operand on
// the command line.
constexpr OptionTable<Options> options_table{
    option_table, [](Options&, const std::string& argument) { usage_error("unknown option \"" + argument + "\""); },
    refusal, {23, "  "}, false};

// Reads the arguments and checks the rules that span several options, so that run can rely on the
// combinations. Faults leave as FatalError, which main reports with the pointer to --help.
Options parse(int argc, char** argv) {
    Options o;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) usage_error("no inputs");
    read_command_line(options_table, args, o);
    // Must come before the input rules below, or --help alone would be refused for lack of inputs.
    if (o.help || o.version) return o;
    if (o.check_default && o.check_table) usage_error("--check-table and --check-default exclude each other");
    // --check-default alone checks the installed table itself, without structures to score.
    if (o.check_default && !o.list && !o.structures && !o.annotations) return o;
    // Equal truth values mean that both ways of naming inputs were given, or neither. --list with
    // --annotations is true == true and refused; --structures alone is false against true, passes
    // here and is caught by the next test.
    if (o.list.has_value() == (o.structures.has_value() || o.annotations.has_value()))
        usage_error("give either --list or both --structures and --annotations");
    if (o.structures.has_value() != o.annotations.has_value())
        usage_error("--structures and --annotations go together");
    // Copied once all options are read, so cross-validation sees --sigma, --alpha and the like
    // wherever they stand on the command line.
    o.validation.derive = o.derive;
    return o;
}

// Writes `text` to `path` complete or not at all: into a new file beside it, renamed over it
// once written, so that a failed write (a full disk, a file size limit) leaves the earlier
// table as it was. The new file takes the mode of the file it replaces; a symbolic link is
// kept and the file it leads to is replaced.
void write_atomically(const std::string& path, const std::string& text) {
    namespace fs = std::filesystem;
    // Throws and so never returns. It names the path as the user typed it, even after `target` has
    // been resolved to another file.
    const auto cannot_write = [&path](const std::string& reason) {
        throw FatalError("Error while writing", path, reason, Layout::own_lines);
    };
    std::error_code error;
    fs::path target = path;
    // symlink_status looks at the link itself, where status would follow it. Without resolving the
    // link, the rename below would replace the link and not the file behind it.
    if (fs::is_symlink(fs::symlink_status(target, error))) {
        // canonical needs an existing file, so a link that leads nowhere is reported as an error
        // here.
        target = fs::canonical(target, error);
        if (error) cannot_write(error.message());
    }
    // Taken once, before anything is written, and used again below for the permissions. A missing
    // file is an ordinary case, so `error` is not examined.
    const fs::file_status status = fs::status(target, error);
    if (fs::is_directory(status)) cannot_write(std::strerror(EISDIR));
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        // A device or a pipe (/dev/null, a FIFO) is written as it is: it cannot be replaced.
        std::ofstream file(target, std::ios::binary);
        // The file is closed before the second test because buffered bytes may only reach the disk
        // on closing, and a failure would show no earlier.
        if (!(file << text) || (file.close(), !file)) cannot_write("the table could not be written");
        return;
    }
    // The new file stays in the target's folder, since a rename cannot cross file systems. For
    // pot.txt the name becomes .pot.txt.tmp- followed by a random number, which keeps parallel
    // runs apart.
    fs::path temporary = target;
    std::string name = target.filename().string();
    name.insert(0, 1, '.');
    name.append(".tmp-");
    name.append(std::to_string(std::random_device()()));
    temporary.replace_filename(name);
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file) cannot_write(std::strerror(errno));
        file << text;
        // Closed explicitly so that the last buffered bytes are written and checked before the
        // rename; the destructor would close it without reporting a failure.
        file.close();
        if (!file) {
            fs::remove(temporary, error);
            cannot_write("the table could not be written");
        }
    }
    // Done before the rename, so the table does not appear under its final name with other
    // permissions first. A table that is new keeps the mode it was created with.
    if (fs::exists(status)) fs::permissions(temporary, status.permissions(), fs::perm_options::replace, error);
    // The rename replaces the old table in one step: another program opening the path finds either
    // the earlier table or the complete new one.
    fs::rename(temporary, target, error);
    if (error) {
        // A separate code, so that clearing up does not overwrite the reason of the failed rename
        // before it is reported.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        cannot_write(error.message());
    }
}

// The table's file is checked before the derivation, which may take long: it must not be one
// of the inputs (by identity: another name or a link counts too), nor a folder, and its folder
// must take the new file.
void check_output(const std::string& path, const Options& o, const std::vector<InputPair>& inputs) {
    namespace fs = std::filesystem;
    const auto cannot_write = [&path](const std::string& reason) {
        throw FatalError("Error while writing", path, reason, Layout::own_lines);
    };
    // The system calls below take a C string, which ends at the first NUL, and would therefore
    // look at a different, shorter name.
    if (path.find('\0') != std::string::npos) cannot_write("the name holds a NUL byte");
    std::error_code error;
    fs::path target = path;
    // Follows the link as write_atomically does, so the probe below tests the folder that will
    // really receive the table.
    if (fs::is_symlink(fs::symlink_status(target, error))) {
        target = fs::canonical(target, error);
        if (error) cannot_write(error.message());
    }
    struct stat out {};
    // When stat fails there is usually no such file yet and nothing to compare; the probe below
    // then decides whether one can be created.
    if (::stat(target.c_str(), &out) == 0) {
        if (S_ISDIR(out.st_mode)) cannot_write(std::strerror(EISDIR));
        if (!S_ISREG(out.st_mode)) return;  // a device or a pipe is written as it is
        // Collects the files this run reads: the option files that were given, then both files of
        // each input pair left after the exclusions.
        std::vector<std::string> read;
        for (const std::optional<std::string>& file : {o.list, o.exclude, o.check_table})
            if (file) read.push_back(*file);
        for (const InputPair& input : inputs) {
            read.push_back(input.structure);
            read.push_back(input.annotation);
        }
        for (const std::string& input : read) {
            struct stat in {};
            // Device and inode number together identify a file, so hard links and differently
            // spelled paths are caught. An input that stat cannot find is passed over here, as it
            // cannot be the existing output.
            if (input.find('\0') == std::string::npos && ::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev &&
                in.st_ino == out.st_ino)
                fail("Error: -o " + path + " is " +
                     (input == path ? std::string("an input of the run") : "the same file as the input " + input) +
                     "; it would be written over\n");
        }
    }
    // The table goes to a new file beside it: the folder must take it.
    fs::path probe = target;
    probe.replace_filename("." + target.filename().string() + ".probe-" + std::to_string(std::random_device()()));
    // O_EXCL makes the call fail if the name already exists, so the unlink below removes only a
    // file created here.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) cannot_write(std::strerror(errno));
    ::close(fd);
    ::unlink(probe.c_str());
}

// --check-default without inputs: the installed table has its sentinel keys and is, byte for
// byte, the default potential this program was built with (its SHA-256 is recorded at build
// time). Status 0 when it is, 3 when it differs.
int check_installed_table(const std::string& path) {
    // The digest is taken over the raw bytes, since a parsed table could hide differences in
    // layout. The parsing below reads the path a second time.
    const std::string bytes = read_or_fail(path, Layout::one_line);
    // Both messages below state that the sentinel keys are present, so this check has to come
    // before them.
    check_scoring_table(intp_to_hash(path));
    const std::string digest = rank::sha256_hex(bytes);
    const std::string built = KORVAL_DEFAULT_TABLE_SHA256;
    // Compared as text, so the digest recorded by the build must use the same letter case as
    // sha256_hex.
    if (digest == built) {
        std::cout << path << ": sentinel keys present; SHA-256 " << digest
                  << ", the default potential this korval-derive was built with\n";
        return 0;
    }
    std::cout << path << ": sentinel keys present; SHA-256 " << digest << " differs from " << built
              << ", the default potential this korval-derive was built with\n";
    return 3;
}

// Runs one mode, the first that applies: the installed table alone, a table check,
// cross-validation, then the derivation. `o` is taken by value because check_table is filled in
// here. Returns 0 or 3; failures are thrown for main to turn into status 2.
int run(Options o, const std::string& executable) {
    // From here on --check-default with inputs is the same as --check-table with the path found.
    if (o.check_default) o.check_table = find_default_table(executable);
    // The annotations need no test: parse lets them through only together with the structures.
    if (o.check_default && !o.list && !o.structures) return check_installed_table(*o.check_table);
    // Without a list both folders hold a value, as parse made sure, so they can be dereferenced.
    std::vector<InputPair> inputs =
        o.list ? read_input_list(*o.list) : match_folders(*o.structures, *o.annotations, std::cerr);
    // Applied before loading, so entries left out on purpose are not counted as skipped in the
    // line printed below.
    if (o.exclude) inputs = without_excluded(inputs, read_exclusions(*o.exclude));
    // Only the derivation writes to -o; the other modes print to standard output and leave that
    // path alone.
    if (o.output && !o.check_table && !o.cross_validate) check_output(*o.output, o, inputs);
    const std::vector<MembraneStructure> structures = load_structures(inputs, std::cerr);
    std::size_t residues = 0;
    for (const MembraneStructure& s : structures) residues += s.pairs.names.size();
    std::cerr << "korval-derive: " << structures.size() << " structures read (" << inputs.size() - structures.size()
              << " skipped), " << residues << " membrane residues\n";
    if (structures.empty()) fail("\nError: no structure could be read\n");

    if (o.check_table) {
        const ScoringTable text_table = intp_to_hash(*o.check_table);
        check_scoring_table(text_table);
        const EnergyTable table(text_table);
        std::size_t absent = 0;
        std::size_t pairs = 0;
        // Takes the messages of pair_energy_sum, so only the counts printed here are shown. The
        // energy it returns is not needed either.
        NullStream discard;
        for (const MembraneStructure& s : structures) {
            // A fresh count for each structure gives its own line, then goes into the total:
            // counts of 2, 0 and 3 print two lines, a total of 5 and status 3.
            std::size_t here = 0;
            pair_energy_sum(s.pairs.pairs, s.pairs.names, table, discard, &here);
            if (here > 0) std::cout << s.id << ": " << here << " pairs without a key\n";
            absent += here;
            pairs += s.pairs.pairs.size();
        }
        std::cout << *o.check_table << ": sentinel keys present; " << structures.size() << " structures, " << pairs
                  << " scored pairs, " << absent << " without a key\n";
        return absent == 0 ? 0 : 3;
    }

    if (o.cross_validate) {
        const ValidationReport report = cross_validate(structures, o.validation);
        write_report(report, structures, o.validation, std::cout);
        if (o.show_folds) {
            std::cout << "\nentry\tfamily\tfold\n";
            // families and folds run parallel to structures. Their numbers start at 0 and are
            // printed from 1.
            for (std::size_t i = 0; i < structures.size(); ++i)
                std::cout << structures[i].id << "\t" << report.families[i] + 1 << "\t" << report.folds[i] + 1 << "\n";
        }
        RankingSettings ranking;
        ranking.validation = o.validation;
        ranking.fit = o.fit;
        // Must follow the copy of o.fit, which would overwrite it. It makes --seed govern the fits
        // of the ranking as well as the validation.
        ranking.fit.seed = o.validation.seed;
        ranking.decoys_per_kind = o.rank_decoys;
        ranking.choose_fit_settings = !o.fit_settings_given;
        ranking.statistic_decoys_per_kind = o.compare_decoys;
        std::cout << "\n";
        write_ranking_report(rank_validate(structures, ranking), structures, ranking, std::cout);
        return 0;
    }

    PairCounts counts;
    // The counts of all structures are pooled before any energy is derived, so a structure with
    // more pairs weighs more.
    for (const MembraneStructure& s : structures) counts += count_pairs(s.pairs);
    std::cerr << "korval-derive: " << counts.total() << " pairs counted";
    if (counts.skipped > 0) std::cerr << " (" << counts.skipped << " left out: no one-letter code or below 0.05 A)";
    std::cerr << "; reference " << reference_name(o.derive.reference) << ", sigma " << number_as_text(o.derive.sigma)
              << ", min count " << number_as_text(o.derive.min_count) << "\n";
    std::string table;
    if (o.fitted) {
        // The inverse Boltzmann energies as linear forms. They serve twice below: the fit starts
        // from them, and its parameters are combined with them into the final table.
        const std::vector<LinearForm> base = linear_forms(class_energies(counts, o.derive), o.derive.flat);
        std::cerr << "korval-derive: fitting to " << o.fit.decoys_per_kind << " structural decoys of each kind";
        if (o.fit.threading_decoys > 0) std::cerr << ", " << o.fit.threading_decoys << " threading windows";
        std::cerr << " and " << o.fit.sequence_decoys << " sequence decoys per structure; ridge "
                  << number_as_text(o.fit.ridge) << ", smoothness " << number_as_text(o.fit.smooth) << ", order weight "
                  << number_as_text(o.fit.order_weight) << ", sequence weight "
                  << number_as_text(o.fit.sequence_weight) << "\n";
        table = table_text(fitted_forms(fit_parameters(structures, base, o.fit), base));
    } else {
        table = derive_table(counts, o.derive);
    }
    if (!o.output) {
        std::cout << table;
        // Flushed before the test, since a write error may stay unnoticed while the text is still
        // in the buffer.
        std::cout.flush();
        if (!std::cout) fail("\nError: the table could not be written to standard output\n");
        return 0;
    }
    // The table is complete in memory by now, so a derivation that fails leaves an earlier file
    // untouched.
    write_atomically(*o.output, table);
    return 0;
}

}  // namespace

// Parsing and running have separate try blocks because only a bad command line gets the pointer to
// --help.
int main(int argc, char** argv) {
    Options options;
    try {
        options = parse(argc, argv);
    } catch (const korval::FatalError& error) {
        std::cerr << korval::error_line("korval-derive", error) << "Try 'korval-derive --help' for more information.\n";
        return 2;
    }
    if (options.help || options.version) {
        std::cout << (options.help ? help_text(options_table) : "korval-derive " KORVAL_VERSION "\n");
        // Help that could not be written gives status 2, so a full disk is not taken for success.
        return std::cout.flush() ? 0 : 2;
    }
    try {
        std::error_code error;
        // On Linux this link leads to the running program even when it was started by a bare name
        // through PATH. If it cannot be read, argv[0] is used, or an empty text when there is
        // none.
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        return run(options, error || self.empty() ? (argc > 0 ? argv[0] : "") : self.string());
    } catch (const korval::FatalError& error) {
        std::cerr << korval::error_line("korval-derive", error);
    } catch (const std::bad_alloc&) {
        std::cerr << "korval-derive: Error: out of memory\n";
    } catch (const std::exception& error) {
        // This handler has to stay after the one for std::bad_alloc, which derives from
        // std::exception and would otherwise be caught here.
        std::cerr << "korval-derive: Error: " << korval::one_line(error.what()) << "\n";
    }
    // Reached only from the handlers above, so each caught failure of run ends with the same
    // status.
    return 2;
}
