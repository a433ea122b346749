// korval-derive: derives a pseudo-energy table for KORVAL from membrane protein structures
// and their PDBTM annotations, cross-validates the method, or checks a table on structures.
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
#include "installed_data.hpp"
#include "scoring_table.hpp"
#include "text.hpp"
#include "null_stream.hpp"

#ifndef KORVAL_VERSION
#define KORVAL_VERSION "unknown"
#endif

namespace {

using namespace korval;
using namespace korval::derive;

constexpr const char* usage_text =
    "korval-derive: derives a pseudo-energy table for KORVAL from membrane protein structures\n"
    "and their PDBTM annotations (C-alpha pairs of membrane residues: the inverse Boltzmann\n"
    "relation, corrected by a fit that ranks natives below their decoys).\n"
    "\n"
    "usage: korval-derive (--list FILE | --structures DIR --annotations DIR) [options]\n"
    "\n"
    "inputs:\n"
    "  --list FILE          lines \"structure<TAB>annotation\"; relative paths from FILE's folder\n"
    "  --structures DIR     every file in DIR, paired with ANNOTATIONS/<entry>.xml\n"
    "  --annotations DIR    (<entry>: the structure's file name up to its first dot)\n"
    "  --exclude FILE       entry names to leave out, one per line (case does not matter)\n"
    "table:\n"
    "  -o, --output FILE    write the table to FILE (default: standard output)\n"
    "  --method M           fitted: the inverse Boltzmann table plus tied distance curves,\n"
    "                       fitted so that natives score below their structural and sequence\n"
    "                       decoys; inverse-boltzmann: that table alone (the default)\n"
    "  --ridge R            fit: penalty on every curve parameter (default 0.1)\n"
    "  --smoothness S       fit: penalty on the curves' second differences (default 1)\n"
    "                       (cross-validation chooses both by an inner cross-validation in\n"
    "                       the training folds unless one of them is given)\n"
    "  --reference REF      reference state: average, dfire or dfire-cutoff (default average)\n"
    "  --alpha A            exponent of the ideal-gas reference, r^A dr (default 1.61)\n"
    "  --sigma S            sparse-data correction: a pair seen m times weighs its own counts\n"
    "                       by m*S against 1 for the reference (default 0.0001)\n"
    "  --min-count M        a class seen fewer than M times for a pair gets the reference\n"
    "                       value 0 (default 0: off)\n"
    "  --flat               step form: slope 0, intercept the class energy\n"
    "validation:\n"
    "  --cross-validate     cross-validate every reference state, then rank held-out natives\n"
    "                       among their structural decoys with the fitted table and two\n"
    "                       baselines, instead of writing a table\n"
    "  --rank-decoys N      structural decoys of each kind per held-out native (default 10)\n"
    "  --compare-decoys N   of each kind, decoys that also get a sampled Z and a Zperm, to\n"
    "                       compare E, Z and Zperm at ranking natives first (default 3; 0: none)\n"
    "  --folds K            folds (default 5)\n"
    "  --decoys N           sequence decoys per held-out native (default 50)\n"
    "  --seed S             seed of the decoys (default 1)\n"
    "  --family-score S     two chains are of one family when their best local alignment\n"
    "                       (BLOSUM62, gaps 11 + 1 per residue) scores S or more (default 90)\n"
    "  --show-folds         also list each entry with its family and fold\n"
    "  --check-table FILE   score every input with the table FILE and count absent keys\n"
    "  --check-default      the same with the installed default potential\n"
    "other:\n"
    "  -h, --help           this text\n"
    "  -V, --version        the version\n"
    "\n"
    "A structure whose reading fails is reported on standard error and left out; a run in\n"
    "which no structure can be read stops with an error.\n"
    "Exit status: 0 done, 2 a bad command line or a fatal error, 3 the table check found absent\n"
    "keys.\n";

struct Options {
    std::optional<std::string> list, structures, annotations, exclude, output, check_table;
    Settings derive;
    ValidationSettings validation;
    FitSettings fit;
    bool fit_settings_given = false;
    bool fitted = false;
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

double number_option(const std::string& name, const std::string& text, double low,
                     double high = std::numeric_limits<double>::max()) {
    const std::size_t end = leading_number_end(text);
    if (end == 0 || end != text.size()) usage_error(name + " needs a number, not \"" + text + "\"");
    const double value = numeric_value(text);
    if (!std::isfinite(value) || value < low || value > high) usage_error(name + " is out of range: " + text);
    return value;
}

// Bounds of the options held as whole numbers: each value is checked before it is converted.
constexpr double most_folds = 1000;
constexpr double highest_family_score = 1000000;
constexpr double highest_seed = 18446744073709549568.0;  // the largest double below 2^64

Options parse(int argc, char** argv) {
    Options o;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) usage_error("no inputs");
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> attached;
        if (const std::size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            attached = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        auto value = [&]() -> std::string {
            if (attached) return *attached;
            if (i + 1 >= args.size()) usage_error(name + " needs a value");
            return args[++i];
        };
        if (name == "-h" || name == "--help") {
            o.help = true;
            return o;
        } else if (name == "--list") {
            o.list = value();
        } else if (name == "--structures") {
            o.structures = value();
        } else if (name == "--annotations") {
            o.annotations = value();
        } else if (name == "--exclude") {
            o.exclude = value();
        } else if (name == "-o" || name == "--output") {
            o.output = value();
        } else if (name == "--reference") {
            const std::string text = value();
            if (!parse_reference(text, o.derive.reference)) usage_error("unknown reference state \"" + text + "\"");
        } else if (name == "--alpha") {
            o.derive.alpha = number_option(name, value(), 0);
        } else if (name == "--sigma") {
            o.derive.sigma = number_option(name, value(), 0);
        } else if (name == "--min-count") {
            o.derive.min_count = number_option(name, value(), 0);
        } else if (name == "--method") {
            const std::string text = value();
            if (text == "fitted") o.fitted = true;
            else if (text == "inverse-boltzmann") o.fitted = false;
            else usage_error("unknown method \"" + text + "\"");
        } else if (name == "--ridge") {
            o.fit.ridge = number_option(name, value(), 0);
            o.fit_settings_given = true;
        } else if (name == "--smoothness") {
            o.fit.smooth = number_option(name, value(), 0);
            o.fit_settings_given = true;
        } else if (name == "--rank-decoys") {
            o.rank_decoys = static_cast<int>(std::min(1000.0, number_option(name, value(), 1)));
        } else if (name == "--compare-decoys") {
            o.compare_decoys = static_cast<int>(std::min(1000.0, number_option(name, value(), 0)));
        } else if (name == "--flat") {
            o.derive.flat = true;
        } else if (name == "--cross-validate") {
            o.cross_validate = true;
        } else if (name == "--folds") {
            o.validation.folds = static_cast<int>(number_option(name, value(), 2, most_folds));
        } else if (name == "--decoys") {
            o.validation.decoys = std::trunc(number_option(name, value(), 3));
        } else if (name == "--seed") {
            o.validation.seed = static_cast<std::uint64_t>(number_option(name, value(), 0, highest_seed));
        } else if (name == "--family-score") {
            o.validation.families.min_score = static_cast<int>(number_option(name, value(), 1, highest_family_score));
        } else if (name == "--show-folds") {
            o.show_folds = true;
        } else if (name == "--check-table") {
            o.check_table = value();
        } else if (name == "--check-default") {
            o.check_default = true;
        } else if (name == "-V" || name == "--version") {
            o.version = true;
            return o;
        } else {
            usage_error("unknown option \"" + args[i] + "\"");
        }
    }
    if (o.check_default && o.check_table) usage_error("--check-table and --check-default exclude each other");
    if (o.list.has_value() == (o.structures.has_value() || o.annotations.has_value()))
        usage_error("give either --list or both --structures and --annotations");
    if (o.structures.has_value() != o.annotations.has_value())
        usage_error("--structures and --annotations go together");
    o.validation.derive = o.derive;
    return o;
}

// Writes `text` to `path` complete or not at all: into a new file beside it, renamed over it
// once written, so that a failed write (a full disk, a file size limit) leaves the earlier
// table as it was. The new file takes the mode of the file it replaces; a symbolic link is
// kept and the file it leads to is replaced.
void write_atomically(const std::string& path, const std::string& text) {
    namespace fs = std::filesystem;
    const auto cannot_write = [&path](const std::string& reason) {
        fail("\nError while writing " + path + ":\n\t" + reason + "\n");
    };
    std::error_code error;
    fs::path target = path;
    if (fs::is_symlink(fs::symlink_status(target, error))) {
        target = fs::canonical(target, error);
        if (error) cannot_write(error.message());
    }
    const fs::file_status status = fs::status(target, error);
    if (fs::is_directory(status)) cannot_write(std::strerror(EISDIR));
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        // A device or a pipe (/dev/null, a FIFO) is written as it is: it cannot be replaced.
        std::ofstream file(target, std::ios::binary);
        if (!(file << text) || (file.close(), !file)) cannot_write("the table could not be written");
        return;
    }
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
        file.close();
        if (!file) {
            fs::remove(temporary, error);
            cannot_write("the table could not be written");
        }
    }
    if (fs::exists(status)) fs::permissions(temporary, status.permissions(), fs::perm_options::replace, error);
    fs::rename(temporary, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        cannot_write(error.message());
    }
}

int run(Options o, const std::string& executable) {
    if (o.check_default) o.check_table = find_default_table(executable);
    std::vector<InputPair> inputs =
        o.list ? read_input_list(*o.list) : match_folders(*o.structures, *o.annotations, std::cerr);
    if (o.exclude) inputs = without_excluded(inputs, read_exclusions(*o.exclude));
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
        NullStream discard;
        for (const MembraneStructure& s : structures) {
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
            for (std::size_t i = 0; i < structures.size(); ++i)
                std::cout << structures[i].id << "\t" << report.families[i] + 1 << "\t" << report.folds[i] + 1 << "\n";
        }
        RankingSettings ranking;
        ranking.validation = o.validation;
        ranking.fit = o.fit;
        ranking.fit.seed = o.validation.seed;
        ranking.decoys_per_kind = o.rank_decoys;
        ranking.choose_fit_settings = !o.fit_settings_given;
        ranking.statistic_decoys_per_kind = o.compare_decoys;
        std::cout << "\n";
        write_ranking_report(rank_validate(structures, ranking), structures, ranking, std::cout);
        return 0;
    }

    PairCounts counts;
    for (const MembraneStructure& s : structures) counts += count_pairs(s.pairs);
    std::cerr << "korval-derive: " << counts.total() << " pairs counted";
    if (counts.skipped > 0) std::cerr << " (" << counts.skipped << " left out: no one-letter code or below 0.05 A)";
    std::cerr << "; reference " << reference_name(o.derive.reference) << ", sigma " << number_as_text(o.derive.sigma)
              << ", min count " << number_as_text(o.derive.min_count) << "\n";
    std::string table;
    if (o.fitted) {
        const std::vector<LinearForm> base = linear_forms(class_energies(counts, o.derive), o.derive.flat);
        std::cerr << "korval-derive: fitting to " << o.fit.decoys_per_kind << " structural decoys of each kind and "
                  << o.fit.sequence_decoys << " sequence decoys per structure; ridge " << number_as_text(o.fit.ridge)
                  << ", smoothness " << number_as_text(o.fit.smooth) << "\n";
        table = table_text(fitted_forms(fit_parameters(structures, base, o.fit), base));
    } else {
        table = derive_table(counts, o.derive);
    }
    if (!o.output) {
        std::cout << table;
        std::cout.flush();
        if (!std::cout) fail("\nError: the table could not be written to standard output\n");
        return 0;
    }
    write_atomically(*o.output, table);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parse(argc, argv);
    } catch (const korval::FatalError& error) {
        std::cerr << "korval-derive: " << korval::one_line(error.message()) << "\n"
                  << "Try 'korval-derive --help' for more information.\n";
        return 2;
    }
    if (options.help || options.version) {
        std::cout << (options.help ? usage_text : "korval-derive " KORVAL_VERSION "\n");
        return std::cout.flush() ? 0 : 2;
    }
    try {
        std::error_code error;
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        return run(options, error || self.empty() ? (argc > 0 ? argv[0] : "") : self.string());
    } catch (const korval::FatalError& error) {
        std::cerr << "korval-derive: " << korval::one_line(error.message()) << "\n";
    } catch (const std::bad_alloc&) {
        std::cerr << "korval-derive: Error: out of memory\n";
    } catch (const std::exception& error) {
        std::cerr << "korval-derive: Error: " << korval::one_line(error.what()) << "\n";
    }
    return 2;
}
