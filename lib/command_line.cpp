// The command line: run settings, option syntax, help text and the tests of the settings.
#include "command_line.hpp"

#include <array>
#include <cmath>
#include <string_view>

#include "error.hpp"
#include "text.hpp"

namespace korval {
namespace {

// Turns command-line words into a RunSettings value and, in a separate step, tests whether those
// settings can be used. parse_command_line strips the prefix with option_prefix, lowers the name,
// looks it up with find_option and stores the outcome through set_flag or set_value; a bad option
// gives a warning and parsing goes on. check_settings comes later and fails on a missing path or a
// refused number, so settings straight from the parser may still be unusable. The help text is
// written on its own by display_help, and opt_help tells the caller that it is wanted.
enum class Option { help, input, xml, energy, probability, blind, digits, number, zscore };

struct OptionInfo {
    std::string_view name;
    Option option;
    // Must agree with the two setters: true leads to set_value, false to set_flag. An option sent
    // to the wrong setter lands in its default branch and is dropped without a message.
    bool takes_value;
};

// The nine canonical names begin with nine different letters, so any prefix has at most
// one candidate.
constexpr std::array<OptionInfo, 9> options{{
    {"help", Option::help, false},
    {"input", Option::input, true},
    {"xml", Option::xml, true},
    {"energy", Option::energy, true},
    {"probability", Option::probability, true},
    {"blind", Option::blind, false},
    {"digits", Option::digits, true},
    {"number", Option::number, true},
    {"zscore", Option::zscore, false},
}};

// Changes just A to Z, so the result does not depend on the locale and other bytes pass through
// untouched.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

const OptionInfo* find_option(const std::string& name) {
    // An empty name is a prefix of every entry and would otherwise match the first one, help.
    if (name.empty()) return nullptr;
    // substr stops at the end of the table's name, so "ener" finds energy while "energyx" finds
    // nothing.
    for (const OptionInfo& info : options)
        if (info.name.substr(0, name.size()) == name) return &info;
    return nullptr;
}

void set_flag(RunSettings& settings, Option option) {
    switch (option) {
        case Option::help: settings.opt_help = true; break;
        case Option::blind: settings.blind = true; break;
        case Option::zscore: settings.Zoption = true; break;
        default: break;
    }
}

// Keeps the value without judging it; ranges are left to check_settings. When an option is
// repeated, the last value wins.
void set_value(RunSettings& settings, Option option, const std::string& value) {
    switch (option) {
        case Option::input: settings.entpdb = value; break;
        case Option::xml: settings.fileXML = value; break;
        case Option::energy: settings.uniq_intp_file = value; break;
        case Option::probability: settings.pId = value; break;
        case Option::digits: settings.digits = value; break;
        case Option::number: settings.N = value; break;
        default: break;
    }
}

std::string_view option_prefix(std::string_view arg) {
    // The longer prefix is tried first; otherwise "--xml" would lose one dash and leave "-xml" as
    // the name.
    if (arg.substr(0, 2) == "--") return "--";
    if (arg.substr(0, 1) == "-" && arg != "-") return "-";
    if (arg.substr(0, 1) == "+") return "+";
    return {};
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

RunSettings parse_command_line(const std::vector<std::string>& args, std::ostream& err) {
    RunSettings settings;
    // A run without arguments counts as a request for help.
    settings.opt_help = args.empty();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Ends the options, but only where an option could stand: in "-i --" the second word has
        // already been taken as the value of -i.
        if (arg == "--") break;
        const std::string_view prefix = option_prefix(arg);
        if (prefix.empty()) continue;  // an operand: unused
        const std::string_view word = std::string_view(arg).substr(prefix.size());
        // Only a bare "+" gets here: "--" has ended the loop and "-" has no prefix by
        // option_prefix.
        if (word.empty()) {
            err << "Missing option after " << "+" << "\n";
            continue;
        }
        std::string_view name = word;
        std::optional<std::string> attached;
        const std::size_t eq = word.find('=');
        // With eq at 0 there is no name to cut off, so "-=5" stays whole and is reported as
        // unknown.
        if (eq != std::string_view::npos && eq > 0) {
            name = word.substr(0, eq);
            // The cut is at the first '=', so "--xml=a=b.xml" gives the value "a=b.xml".
            attached = std::string(word.substr(eq + 1));
        }
        const std::string lowered_name = lowered(name);
        const OptionInfo* info = find_option(lowered_name);
        if (info == nullptr) {
            err << "Unknown option: " << lowered_name << "\n";
            continue;
        }
        if (!info->takes_value) {
            if (attached)
                err << "Option " << info->name << " does not take an argument\n";
            else
                set_flag(settings, info->option);
            continue;
        }
        // An attached value, even an empty one, settles the matter: "--xml=" is refused and does
        // not take the next argument.
        if (attached) {
            if (attached->empty())
                err << "Option " << info->name << " requires an argument\n";
            else
                set_value(settings, info->option, *attached);
        } else if (i + 1 < args.size()) {
            // The increment skips the value on the next round. It is taken whatever it looks like,
            // so "-n -5" stores "-5" and leaves the refusal to check_settings.
            set_value(settings, info->option, args[++i]);
        } else {
            err << "Option " << info->name << " requires an argument\n";
        }
    }
    return settings;
}

void display_help(std::ostream& out) {
    out << "\n\tKORVAL v1.2: pseudo-energy and Z-score of a membrane protein model from its "
           "C-alpha pairs in the lipid bilayer\n\n\n"
        << "\tUsage:\n"
        << "\tKORVAL -i COORD_FILE -x PDBTM_XML -e SCORING_TABLE [-d digits] [-z] [-n num_of_decoys] "
           "[-p decoys_seqId] [-b]\n\n"
        << "\tOptions:\n"
        << "\t-i, --input\t\tthe protein structure file\n"
        << "\t-x, --xml\t\tthe corresponding PDBTM XML file from http://pdbtm.enzim.hu "
           "(Tusnady, Dosztanyi and Simon, Nucleic Acids Research 2005)\n"
        << "\t-e, --energy\t\tthe pseudo-energy potential (*.intp file)\n"
        << "\t-d, --digits\t\tnumber of significant figures (default = 4)\n"
        << "\t-z, --zscore\t\tcompute Z-score\n"
        << "\t-n, --number\t\tnumber of random sequence decoys for the Z-score calculation "
           "(default = 50)\n"
        << "\t-p, --probability\tsequence identity after permutations in the random decoys "
           "(default = 0.5)\n"
        << "\t-b, --blind\t\tturn off the display of Z-score calculations progress\n\n"
        << "\tExample:\n"
        << "\t./KORVAL -i ../test/3tds.pdb -x ../test/3tds.xml -e ../src/KORVAL.intp\n\n"
        << "\tfor Windows:\n"
        << "\t.\\winKORVAL.exe -i ..\\test\\3tds.pdb -x ..\\test\\3tds.xml -e ..\\src\\KORVAL.intp\n\n";
}

bool path_missing(const std::optional<std::string>& path) {
    return !path || path->empty() || *path == "0";
}

void check_settings(const RunSettings& settings, std::ostream& err) {
    // The path tests must stay first, because the code below dereferences fileXML and entpdb.
    if (path_missing(settings.entpdb)) fail("\nError: -i argument required\n");
    if (path_missing(settings.fileXML)) fail("\nError: -x argument required\n");
    if (path_missing(settings.uniq_intp_file)) fail("\nError: -e argument required\n");
    const auto test = [](const ValueLimit& limit, double value, std::string_view option) {
        if (!limit.accepts(value)) fail("\n" + limit.refused(option) + "\n");
    };
    test(decoys_limit, settings.N.value, "-N");
    test(identity_limit, settings.pId.value, "-p");
    // Also stops a NaN, which fails d > 0 but would pass places_high_limit, written as a negated
    // comparison.
    test(places_low_limit, settings.digits.value, "-d");
    const std::string& xml = *settings.fileXML;
    // The comparison is case-sensitive, and one line feed after the extension is tolerated.
    if (!ends_with(xml, ".xml") && !ends_with(xml, ".xml\n"))
        fail("\nError: *.xml file expected for -x argument\n");
    test(places_high_limit, settings.digits.value, "-d");
    const std::string& pdb = *settings.entpdb;
    // Looks anywhere in the path, not just at its end, so "a.pdb.old" gives no warning.
    if (pdb.find(".pdb") == std::string::npos && pdb.find(".ent") == std::string::npos)
        err << "\nWarning: unexpected file extension for -i argument\n";
}

}  // namespace korval
