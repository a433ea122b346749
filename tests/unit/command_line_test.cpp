// The command line: option syntax and its warnings, the help text, the tests of the
// settings in their order, and the places that E and Z are printed with.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "error.hpp"
#include "run.hpp"

namespace korval {
namespace {

using Args = std::vector<std::string>;

// The settings as one comparable text, so that a failing case shows every field.
std::string describe(const RunSettings& s) {
    // An absent path prints as bare none and a present one in quotes, so a path set to the empty
    // string shows as "" and can be told from one that was never given.
    auto path = [](const std::optional<std::string>& p) { return p ? "\"" + *p + "\"" : std::string("none"); };
    std::ostringstream out;
    // The text settings are quoted and kept as written, so "04" and "4" count as different. The
    // flags print as 0 or 1.
    out << "help=" << s.opt_help << " i=" << path(s.entpdb) << " x=" << path(s.fileXML)
        << " e=" << path(s.uniq_intp_file) << " p=\"" << s.pId << "\" b=" << s.blind << " d=\"" << s.digits
        << "\" n=\"" << s.N << "\" z=" << s.Zoption;
    return out.str();
}

// The start for the expected settings in the tables below. Comparing with it cannot reveal a
// changed default, because both sides would change together.
RunSettings defaults() { return RunSettings{}; }

// The defaults are spelled out as literal text here, so a changed default in RunSettings fails
// this test even though the tables built on defaults() still pass.
TEST(ParseCommandLine, DefaultsBeforeAnyOption) {
    const RunSettings s = defaults();
    EXPECT_EQ(describe(s), "help=0 i=none x=none e=none p=\"0.5\" b=0 d=\"4\" n=\"50\" z=0");
}

// Each row holds an argument list, the exact warning text and the full settings expected
// afterwards. A row thus also fails when an option disturbs a field that it should leave alone.
TEST(ParseCommandLine, SyntaxRulesAndWarnings) {
    struct Case {
        Args args;
        std::string warnings;
        RunSettings expected;
    };
    // Applies a change to a fresh copy of the defaults and returns the copy. A row names only the
    // fields that differ, and no row can affect another.
    auto with = [](auto change) {
        RunSettings s = defaults();
        change(s);
        return s;
    };
    const auto help = with([](RunSettings& s) { s.opt_help = true; });
    const auto input_a = with([](RunSettings& s) { s.entpdb = "a.pdb"; });
    // The parser keeps going after a warning, so one list can test both the complaint and what is
    // still read. In {"-i", "-x", "b.xml"} the "-x" becomes the input path, which leaves "b.xml"
    // as an operand, skipped without a warning. In {"-i=", "b.pdb"} the empty value is refused and
    // "b.pdb" is not taken in its place.
    const Case cases[] = {
        // The help flag: on for an empty list only, or when asked for in any spelling.
        {{}, "", help},
        {{""}, "", defaults()},
        {{"--"}, "", defaults()},
        {{"--help"}, "", help},
        {{"-h"}, "", help},
        {{"-H"}, "", help},
        {{"+help"}, "", help},
        {{"--HeLp"}, "", help},
        {{"-hel"}, "", help},
        {{"--help=1"}, "Option help does not take an argument\n", defaults()},
        {{"--help="}, "Option help does not take an argument\n", defaults()},
        {{"-q", "-i", "a.pdb", "-h"}, "Unknown option: q\n",
         with([](RunSettings& s) { s.opt_help = true; s.entpdb = "a.pdb"; })},
        // Names: any prefix, any case, after any of the three prefixes, attached with "=".
        {{"--INPUT=a.pdb"}, "", input_a},
        {{"-I", "a.pdb"}, "", input_a},
        {{"+i", "a.pdb"}, "", input_a},
        {{"-inp=a.pdb"}, "", input_a},
        {{"+input=a.pdb"}, "", input_a},
        {{"-i", "b.pdb", "-i", "a.pdb"}, "", input_a},
        {{"--X", "b.xml", "--En=t.intp", "-P", "0.3", "-D=6", "--nUm", "7", "-b", "+Z"}, "",
         with([](RunSettings& s) {
             // Numbers stay as text at this stage: "0.3", "6" and "7" are stored as typed, and
             // their ranges are tested later by check_settings.
             s.fileXML = "b.xml"; s.uniq_intp_file = "t.intp"; s.pId = "0.3"; s.digits = "6"; s.N = "7";
             s.blind = true; s.Zoption = true;
         })},
        {{"--xml=a=b.xml"}, "", with([](RunSettings& s) { s.fileXML = "a=b.xml"; })},
        {{"--digits=04"}, "", with([](RunSettings& s) { s.digits = "04"; })},
        // A value option takes the next argument whatever it is.
        {{"-i", "-x", "b.xml"}, "", with([](RunSettings& s) { s.entpdb = "-x"; })},
        {{"-i", "--"}, "", with([](RunSettings& s) { s.entpdb = "--"; })},
        {{"-x", "--help"}, "", with([](RunSettings& s) { s.fileXML = "--help"; })},
        {{"-d", "-1"}, "", with([](RunSettings& s) { s.digits = "-1"; })},
        {{"-i", "+"}, "", with([](RunSettings& s) { s.entpdb = "+"; })},
        {{"-i", ""}, "", with([](RunSettings& s) { s.entpdb = ""; })},
        // Missing values leave the option as it was.
        {{"-i"}, "Option input requires an argument\n", defaults()},
        {{"-i", "a.pdb", "-i"}, "Option input requires an argument\n", input_a},
        {{"-N"}, "Option number requires an argument\n", defaults()},
        {{"--probability="}, "Option probability requires an argument\n", defaults()},
        // After an empty attached value the next argument is read as usual.
        {{"-i=", "b.pdb"}, "Option input requires an argument\n", defaults()},
        {{"-e=", "-x", "b.xml"}, "Option energy requires an argument\n",
         with([](RunSettings& s) { s.fileXML = "b.xml"; })},
        // Flags: an attached value, even empty, leaves them as they were.
        {{"--zscore=yes"}, "Option zscore does not take an argument\n", defaults()},
        {{"-z", "--zscore="}, "Option zscore does not take an argument\n",
         with([](RunSettings& s) { s.Zoption = true; })},
        {{"-z", "-b"}, "", with([](RunSettings& s) { s.Zoption = true; s.blind = true; })},
        {{"-B"}, "", with([](RunSettings& s) { s.blind = true; })},
        // Unrecognised names, lowered, without their attached value.
        {{"-zb"}, "Unknown option: zb\n", defaults()},
        {{"-ZB"}, "Unknown option: zb\n", defaults()},
        {{"--Verbose=3"}, "Unknown option: verbose\n", defaults()},
        {{"-ifile.pdb"}, "Unknown option: ifile.pdb\n", defaults()},
        {{"--inputs=a.pdb"}, "Unknown option: inputs\n", defaults()},
        {{"---x", "b.xml"}, "Unknown option: -x\n", defaults()},
        {{"--=x"}, "Unknown option: =x\n", defaults()},
        {{"-\xC3\x89"}, "Unknown option: \xC3\x89\n", defaults()},
        {{"+"}, "Missing option after +\n", defaults()},
        // Operands are skipped wherever they stand; "--" ends everything.
        {{"stray", "-", "-i", "a.pdb", "more"}, "", input_a},
        {{"-i", "a.pdb", "--", "-x", "b.xml", "-h"}, "", input_a},
        // Every warning, in the order of the arguments.
        {{"-q", "+", "--zscore=1", "-i"},
         "Unknown option: q\nMissing option after +\nOption zscore does not take an argument\n"
         "Option input requires an argument\n",
         defaults()},
    };
    for (const Case& c : cases) {
        // A new stream for each case keeps the warnings of one row out of the next.
        std::ostringstream err;
        const RunSettings s = parse_command_line(c.args, err);
        std::string shown;
        // The quotes make an empty argument or a stray space visible in the failure message.
        for (const std::string& a : c.args) shown += "'" + a + "' ";
        EXPECT_EQ(describe(s), describe(c.expected)) << shown;
        // The whole text is compared, so a missing, repeated or reordered warning fails as well as
        // a misspelt one.
        EXPECT_EQ(err.str(), c.warnings) << shown;
    }
}

// The help text, put together from its pieces: the fixed ones as the tool must print them,
// and the three texts of our own wording (description, database address and citation).
std::string expected_help() {
    const std::string description =
        "pseudo-energy and Z-score of a membrane protein model from its C-alpha pairs in the lipid bilayer";
    const std::string address = "http://pdbtm.enzim.hu";
    const std::string citation = "Tusnady, Dosztanyi and Simon, Nucleic Acids Research 2005";
    std::string help;
    // The first line feed ends the description line and the other two leave two blank lines.
    // PlainAsciiWithOneLineDescription looks for the same opening and the same three line feeds.
    help += "\n\tKORVAL v1.2: " + description + "\n\n\n";
    help += "\tUsage:\n";
    help += "\tKORVAL -i COORD_FILE -x PDBTM_XML -e SCORING_TABLE [-d digits] [-z] [-n num_of_decoys] "
            "[-p decoys_seqId] [-b]\n\n";
    help += "\tOptions:\n";
    help += "\t-i, --input\t\tthe protein structure file\n";
    help += "\t-x, --xml\t\tthe corresponding PDBTM XML file from " + address + " (" + citation + ")\n";
    help += "\t-e, --energy\t\tthe pseudo-energy potential (*.intp file)\n";
    // The defaults quoted in the help (4, 50 and 0.5) repeat those in DefaultsBeforeAnyOption as
    // plain text. Nothing derives one from the other, so a changed default has to be edited in
    // both places.
    help += "\t-d, --digits\t\tnumber of significant figures (default = 4)\n";
    help += "\t-z, --zscore\t\tcompute Z-score\n";
    help += "\t-n, --number\t\tnumber of random sequence decoys for the Z-score calculation (default = 50)\n";
    // One tab here, two for the other options, puts the explanations in one column. With tab stops
    // of 8, "-p, --probability" has 17 characters and runs from column 8 to 25, so one tab reaches
    // 32; "-i, --input" ends at 19 and needs two, by way of 24.
    help += "\t-p, --probability\tsequence identity after permutations in the random decoys (default = 0.5)\n";
    help += "\t-b, --blind\t\tturn off the display of Z-score calculations progress\n\n";
    help += "\tExample:\n";
    help += "\t./KORVAL -i ../test/3tds.pdb -x ../test/3tds.xml -e ../src/KORVAL.intp\n\n";
    help += "\tfor Windows:\n";
    help += "\t.\\winKORVAL.exe -i ..\\test\\3tds.pdb -x ..\\test\\3tds.xml -e ..\\src\\KORVAL.intp\n\n";
    return help;
}

TEST(DisplayHelp, ExactText) {
    std::ostringstream out;
    display_help(out);
    EXPECT_EQ(out.str(), expected_help());
}

// Tests the form of the text without expected_help(), so it still holds the wording to plain
// characters and a one-line description when both texts are edited together.
TEST(DisplayHelp, PlainAsciiWithOneLineDescription) {
    std::ostringstream out;
    display_help(out);
    const std::string help = out.str();
    // A byte above 0x7F is refused whether char is signed or not: it is either negative and below
    // 0x20, or too large. The int conversion prints its code instead of the raw character.
    for (char c : help) EXPECT_TRUE(c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F)) << int(c);
    const std::string head = "\n\tKORVAL v1.2: ";
    // A failure stops the test here, since the search below starts at the end of this opening.
    ASSERT_EQ(help.substr(0, head.size()), head);
    const std::size_t end = help.find('\n', head.size());
    // An empty description would put the line feed directly after the opening, making end equal to
    // head.size().
    EXPECT_GT(end, head.size());
    // A description broken over two lines would be cut at its first line feed, followed by more
    // text instead of two further line feeds, and would fail here.
    EXPECT_EQ(help.substr(end, 3), "\n\n\n");
}

// Ties the stored file to expected_help(), so a change of wording must be made in the file as
// well. Binary mode keeps the line ends from being translated on reading.
TEST(DisplayHelp, ExpectedOutputFileOfTheEndToEndCases) {
    std::ifstream in(std::string(KORVAL_DATA_DIR) + "/expected/help.txt", std::ios::binary);
    ASSERT_TRUE(in);
    std::ostringstream contents;
    contents << in.rdbuf();
    EXPECT_EQ(contents.str(), expected_help());
}

// check_settings on settings made from an argument list: the message of the first failing
// test (or none) and the warnings written.
struct Checked {
    // Empty when check_settings returned without throwing.
    std::string error;
    std::string warnings;
};

// Builds the settings through the parser, so a row is written as a user would type it. Warnings of
// the parser go to a stream of their own and are dropped; only those of check_settings are
// returned.
Checked check(const Args& args) {
    std::ostringstream parse_warnings;
    const RunSettings s = parse_command_line(args, parse_warnings);
    std::ostringstream err;
    Checked result;
    try {
        check_settings(s, err);
    } catch (const FatalError& e) {
        // Only FatalError counts as a failed setting. An exception of another type leaves this
        // function and fails the calling test.
        result.error = e.what();
    }
    // Read after the catch, so that text written before a throw is kept too.
    result.warnings = err.str();
    return result;
}

// Puts the extra arguments after three acceptable paths, so the extras alone decide the result.
// With {"-n", "2"} the list has eight arguments, and only N can fail.
Args valid_with(const Args& extra) {
    Args args{"-i", "a.pdb", "-x", "b.xml", "-e", "t.intp"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// The line feeds at both ends belong to the messages, which are compared whole.
const std::string error_i = "\nError: -i argument required\n";
const std::string error_x = "\nError: -x argument required\n";
const std::string error_e = "\nError: -e argument required\n";
const std::string error_n = "\nError: -N argument must be >2\n";
const std::string error_p = "\nError: -p argument must belong to ]0;1[\n";
const std::string error_d = "\nError: -d argument must be >0\n";
const std::string error_xml = "\nError: *.xml file expected for -x argument\n";
const std::string error_d_max = "\nError: -d argument must be <=10000\n";
const std::string extension_warning = "\nWarning: unexpected file extension for -i argument\n";

// Each row breaks at most one rule, so the message it yields belongs to the test that the row is
// meant for.
TEST(CheckSettings, EachTestOnItsOwn) {
    struct Case {
        Args args;
        std::string error;
    };
    // Bounds apply to the value before any fraction is dropped: "2.5" passes as more than 2, and
    // "10000.5" fails as more than 10000. Text after a number is ignored, so "3x" counts as 3,
    // while text without a number fails the lower bound. "1e999", too large for a double, fails
    // the upper bound of digits.
    const Case cases[] = {
        {valid_with({}), ""},
        // Paths: missing when not given, empty or exactly "0".
        {{"-x", "b.xml", "-e", "t.intp"}, error_i},
        {{"-i", "", "-x", "b.xml", "-e", "t.intp"}, error_i},
        {{"-i", "0", "-x", "b.xml", "-e", "t.intp"}, error_i},
        {{"-i", "00.pdb", "-x", "b.xml", "-e", "t.intp"}, ""},
        {{"-i", "a.pdb", "-e", "t.intp"}, error_x},
        {{"-i", "a.pdb", "-x", "0", "-e", "t.intp"}, error_x},
        {{"-i", "a.pdb", "-x", "b.xml"}, error_e},
        {{"-i", "a.pdb", "-x", "b.xml", "-e", ""}, error_e},
        {{"-i", "a.pdb", "-x", "b.xml", "-e", "0"}, error_e},
        {{"-i", "a.pdb", "-x", "b.xml", "-e", "00"}, ""},
        {{"-i", "a.pdb", "-x", "b.xml", "-e", " 0"}, ""},
        // N by its numeric value: more than 2.
        {valid_with({"-n", "2"}), error_n},
        {valid_with({"-n", "2.0"}), error_n},
        {valid_with({"-n", "-5"}), error_n},
        {valid_with({"-n", "abc"}), error_n},
        {valid_with({"-n", "2.5"}), ""},
        {valid_with({"-n", "3x"}), ""},
        {valid_with({"-n", " 3"}), ""},
        {valid_with({"-n", "0.3e1"}), ""},
        // p by its numeric value: strictly between 0 and 1.
        {valid_with({"-p", "0"}), error_p},
        {valid_with({"-p", "1"}), error_p},
        {valid_with({"-p", "1.0"}), error_p},
        {valid_with({"-p", "-0.5"}), error_p},
        {valid_with({"-p", "abc"}), error_p},
        {valid_with({"-p", "0.999"}), ""},
        {valid_with({"-p", ".5"}), ""},
        {valid_with({"-p", "1e-300"}), ""},
        // digits by its numeric value: above 0, and at most 10000.
        {valid_with({"-d", "0"}), error_d},
        {valid_with({"-d", "-1"}), error_d},
        {valid_with({"-d", "x"}), error_d},
        {valid_with({"-d", "0.5"}), ""},
        {valid_with({"-d", "04"}), ""},
        {valid_with({"-d", "10000"}), ""},
        {valid_with({"-d", "1e4"}), ""},
        {valid_with({"-d", "10001"}), error_d_max},
        {valid_with({"-d", "10000.5"}), error_d_max},
        {valid_with({"-d", "1e999"}), error_d_max},
        // The annotation path ends with ".xml", case counting; one line feed may follow.
        {{"-i", "a.pdb", "-x", "a.XML", "-e", "t.intp"}, error_xml},
        {{"-i", "a.pdb", "-x", "a.xml.bak", "-e", "t.intp"}, error_xml},
        {{"-i", "a.pdb", "-x", "a.xmlx", "-e", "t.intp"}, error_xml},
        {{"-i", "a.pdb", "-x", "xml", "-e", "t.intp"}, error_xml},
        {{"-i", "a.pdb", "-x", "a.xml\n\n", "-e", "t.intp"}, error_xml},
        {{"-i", "a.pdb", "-x", "a.xml ", "-e", "t.intp"}, error_xml},
        {{"-i", "a.pdb", "-x", "a.xml\n", "-e", "t.intp"}, ""},
        {{"-i", "a.pdb", "-x", ".xml", "-e", "t.intp"}, ""},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += "'" + a + "' ";
        // Only the error is compared here; the warnings are covered by the two tests that follow.
        EXPECT_EQ(check(c.args).error, c.error) << shown;
    }
}

// Rows break several rules at once, and going down the table the earliest broken rule is mended
// each time, so the next one in the order speaks: -i, -x, -e, N, p, digits above 0, the ".xml"
// ending, digits at most 10000. Moving a test inside check_settings changes which message some row
// gets.
TEST(CheckSettings, OnlyTheFirstFailingTestSpeaks) {
    struct Case {
        Args args;
        std::string error;
    };
    const Case cases[] = {
        {{"-n", "2", "-p", "0", "-d", "0", "-x", "a.XML"}, error_i},
        {{"-i", "a.pdb", "-n", "2", "-p", "0", "-d", "0"}, error_x},
        {{"-i", "a.pdb", "-x", "a.XML", "-n", "2", "-p", "0", "-d", "0"}, error_e},
        {{"-i", "a.pdb", "-x", "a.XML", "-e", "t", "-n", "2", "-p", "0", "-d", "0"}, error_n},
        {{"-i", "a.pdb", "-x", "a.XML", "-e", "t", "-p", "0", "-d", "0"}, error_p},
        {{"-i", "a.pdb", "-x", "a.XML", "-e", "t", "-d", "0"}, error_d},
        // The upper bound of digits is tested after the annotation path.
        {{"-i", "a.pdb", "-x", "a.XML", "-e", "t", "-d", "10001"}, error_xml},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += "'" + a + "' ";
        const Checked result = check(c.args);
        EXPECT_EQ(result.error, c.error) << shown;
        EXPECT_EQ(result.warnings, "") << shown;
    }
}

TEST(CheckSettings, ExtensionWarningComesLastAndNeverStops) {
    struct Case {
        std::string input;
        bool warned;
    };
    // The match is on ".pdb" or ".ent" anywhere in the name, case counting: "a.pdb.gz" and
    // "x.entry" pass, "apdb" lacks the dot and "a.PDB" has the wrong case. "00" is accepted as a
    // path, unlike "0", and so gets as far as the warning.
    const Case cases[] = {
        {"a.pdb", false},   {"a.pdb.gz", false}, {"a.ent", false}, {"pdb1abc.ent.gz", false},
        {"x.entry", false}, {"a.PDB", true},     {"model.txt", true}, {"apdb", true},
        {"a.pd", true},     {"a.ENT", true},     {"00", true},
    };
    for (const Case& c : cases) {
        const Checked result = check({"-i", c.input, "-x", "b.xml", "-e", "t.intp"});
        EXPECT_EQ(result.error, "") << c.input;
        EXPECT_EQ(result.warnings, c.warned ? extension_warning : "") << c.input;
    }
    // A failing test ends the checks before the warning.
    const Checked too_many = check({"-i", "model.txt", "-x", "b.xml", "-e", "t.intp", "-d", "10001"});
    EXPECT_EQ(too_many.error, error_d_max);
    // "model.txt" is warned about in the table above, so silence here shows that the digits limit
    // was tested first.
    EXPECT_EQ(too_many.warnings, "");
}

TEST(DigitsPlaces, WholeDigitsOrTheIntegerPartOfTheValue) {
    struct Case {
        const char* digits;
        int places;
    };
    // The value is cut, not rounded: "9.99" gives 9. An exponent is read, so "1e3" gives 1000 and
    // not 1. "0.5" passes check_settings as above 0 and still gives 0 places.
    const Case cases[] = {
        {"4", 4},   {"04", 4},    {"10", 10},   {"10000", 10000}, {"2.5", 2}, {"+3", 3},
        {"3x", 3},  {" 4", 4},    {"9.99", 9},  {"0.5", 0},       {"1e3", 1000}, {"\t7\n", 7},
    };
    for (const Case& c : cases) EXPECT_EQ(digits_places(c.digits), c.places) << '"' << c.digits << '"';
}

// Whole runs in memory: what reaches each stream, and how the run ends.
struct RunResult {
    std::string out;
    std::string err;
    // Stays empty when the run ended with a FatalError; the message is then in fatal.
    std::optional<RunOutcome> outcome;
    std::string fatal;
};

// Runs the whole driver with string streams in place of the real output and turns a FatalError
// into a field, so that a test can compare the end of the run and both streams together.
RunResult run_args(const Args& args) {
    RunResult r;
    std::ostringstream out;
    std::ostringstream err;
    // Built anew from the same number on each call, so the random state of one run does not carry
    // over into the next.
    RandomEngine engine(1);
    try {
        r.outcome = run(args, out, err, engine);
    } catch (const FatalError& e) {
        r.fatal = e.what();
    }
    // Copied after the catch, so output from before a failure is still seen.
    // TableFailureComesBeforeTheFileLine needs this to find its warning.
    r.out = out.str();
    r.err = err.str();
    return r;
}

// Has no slash at its end, so each path added to it starts with one.
const std::string data = KORVAL_DATA_DIR;

TEST(RunDriver, HelpComesAfterTheWarningsAndNothingElse) {
    // "-i 0" and "-n 1" would both be refused by check_settings. An empty fatal shows that help is
    // answered before the settings are tested, while the unknown option is still reported.
    const RunResult r = run_args({"-q", "-n", "1", "-i", "0", "-h"});
    EXPECT_EQ(r.outcome, RunOutcome::help);
    EXPECT_EQ(r.out, expected_help());
    EXPECT_EQ(r.err, "Unknown option: q\n");
    EXPECT_EQ(r.fatal, "");
}

TEST(RunDriver, SettingsAreTestedBeforeTheTableIsRead) {
    // Two things are wrong, the value of N and the path of the table. Getting the message about N
    // shows which is looked at first.
    const RunResult r = run_args({"-i", "a.pdb", "-x", "b.xml", "-e", data + "/no/such.intp", "-n", "2"});
    EXPECT_EQ(r.fatal, error_n);
    EXPECT_EQ(r.out, "");
}

TEST(RunDriver, TableFailureComesBeforeTheFileLine) {
    const RunResult r = run_args({"-i", "model.txt", "-x", "b.xml", "-e", data + "/table/empty.intp"});
    EXPECT_EQ(r.fatal, "\nError: corrupted scoring table for -e argument\n");
    // The warning is already written when the table is refused, which places the reading of the
    // table after check_settings.
    EXPECT_EQ(r.err, extension_warning);
    EXPECT_EQ(r.out, "");
}

// The tiny structure: an ALA and a CYS 5 A apart, both in the membrane; the table's slope
// for 4.95_5.05_I_I_A_C is 25/1024, so E = 125/1024 = 0.1220703125 exactly.
TEST(RunDriver, TheLargestPrecisionPrintsEveryPlace) {
    // Kept in a variable because the run repeats the path, exactly as given, in its "File:" line.
    const std::string pdb = data + "/cli/tiny.pdb";
    // 10000 is the largest value that check_settings lets through. Without "-z" the output ends
    // after E.
    const RunResult r =
        run_args({"-i", pdb, "-x", data + "/cli/tiny.xml", "-e", data + "/cli/tiny.intp", "-d", "10000"});
    EXPECT_EQ(r.fatal, "");
    EXPECT_EQ(r.outcome, RunOutcome::complete);
    EXPECT_EQ(r.err, "");
    // 125/1024 has a power of two, 2 to the 10th, below the line, so its decimal form ends after
    // exactly 10 places. The other 10000 - 10 = 9990 places must be zeros, and a shortened or
    // padded number would differ in length or digits.
    EXPECT_EQ(r.out, "\nFile: " + pdb + "\n\nChain: A ... OK\n\n2 residues in the lipid bilayer\n\nE = 0.1220703125" +
                         std::string(9990, '0') + "\n\n");
}

}  // namespace
}  // namespace korval
