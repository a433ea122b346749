// The option table: the forms an option is given in, the faults a program words, the value
// parsers, and the help text laid out from the table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.hpp"
#include "option_table.hpp"
#include "text.hpp"

namespace korval {
namespace {

struct Settings {
    std::string file;
    TypedNumber count = "3";
    bool flag = false;
    bool help = false;
    std::vector<std::string> operands;
    std::string seen_as;  // the name a value parser was given
};

// Stores the value before testing it, so a refused "0" is already in count when fail is called.
// The negated comparison also refuses a NaN, which a plain test for 0 or less would let through.
void take_count(Settings& s, std::string_view option, const std::string& value) {
    s.count = value;
    s.seen_as = option;
    if (!(s.count.value > 0)) fail("Error: " + std::string(option) + " must be above 0\n");
}

// The order here is the order of the help text. The first and last entries carry help only and
// name no option; count has 0 for its letter, so it has just the long form. The closing true on
// help marks an option that ends the command line.
constexpr OptionEntry<Settings> entries[] = {
    {.help = "demo: a table\n\nOptions:\n"},
    {'f', "file", "FILE", store_value<&Settings::file>, "a file,\nread once"},
    {0, "count", "N", take_count, "how many (default 3)"},
    {'g', "flag", "", set_flag<&Settings::flag, true>, "a flag"},
    {'h', "help", "", set_flag<&Settings::help, true>, "this text", true},
    {.help = "\nThe end.\n"},
};

// Gives the bare wording; the expected messages below show "Error: " and a line feed put around
// it. name comes with its dashes, as in "-q" or "--bogus", while long_name comes without, so they
// are added here.
std::string words(const CommandLineFault& fault) {
    switch (fault.kind) {
        case CommandLineFault::Kind::unknown_option: return "unknown " + fault.name + " in " + fault.argument;
        case CommandLineFault::Kind::flags_joined: return "joined " + fault.argument;
        case CommandLineFault::Kind::value_not_taken: return "no value for --" + std::string(fault.long_name);
        case CommandLineFault::Kind::value_missing: return fault.name + " needs a value";
    }
    return "";
}

// The layout starts descriptions at column 20, and its four blanks stand before an option without
// a letter: the entry for --count N fills 13 columns and gets 7 blanks more.
constexpr OptionTable<Settings> table{entries, [](Settings& s, const std::string& a) { s.operands.push_back(a); },
                                      words, {20, "    "}};

Settings read(const std::vector<std::string>& args, const OptionTable<Settings>& with = table) {
    Settings s;
    read_command_line(with, args, s);
    return s;
}

// A FatalError gives its message; any other exception passes through and fails the test.
// "(accepted)" matches no expected message, so a command line wrongly let through shows up.
std::string refusal(const std::vector<std::string>& args, const OptionTable<Settings>& with = table) {
    try {
        read(args, with);
    } catch (const FatalError& error) {
        return error.message();
    }
    return "(accepted)";
}

TEST(OptionTable, FormsOfAnOption) {
    EXPECT_EQ(read({"--file", "a"}).file, "a");
    EXPECT_EQ(read({"--file=a=b"}).file, "a=b");
    EXPECT_EQ(read({"--file="}).file, "");
    EXPECT_EQ(read({"-f", "a"}).file, "a");
    EXPECT_EQ(read({"-fa"}).file, "a");
    EXPECT_EQ(read({"-f", "-g"}).file, "-g");  // a value is taken as it is
    // A lone "-" is an operand. "--" is dropped and turns the rest into operands, so the second
    // --count asks for no value.
    const Settings s = read({"m1", "-g", "--count", "7.5", "-", "--", "-f", "--count"});
    EXPECT_TRUE(s.flag);
    EXPECT_EQ(s.count, "7.5");
    EXPECT_EQ(s.count.value, 7.5);
    EXPECT_EQ(s.seen_as, "--count");
    EXPECT_EQ(s.operands, (std::vector<std::string>{"m1", "-", "-f", "--count"}));
    // An option that ends the command line: what follows is not read.
    const Settings help = read({"-h", "--bogus"});
    EXPECT_TRUE(help.help);
}

TEST(OptionTable, FaultsAreWordedByTheProgram) {
    OptionTable<Settings> no_double_dash = table;
    // With this off, "--" is read as an option with an empty name, hence unknown.
    no_double_dash.double_dash_ends_options = false;
    const struct {
        std::vector<std::string> args;
        std::string message;
        const OptionTable<Settings>& with = table;
    } cases[] = {
        {{"--bogus=1"}, "Error: unknown --bogus in --bogus=1\n"},
        {{"-q"}, "Error: unknown -q in -q\n"},
        {{"-gh"}, "Error: joined -gh\n"},
        {{"--flag=yes"}, "Error: no value for --flag\n"},
        {{"-f"}, "Error: -f needs a value\n"},
        {{"--count"}, "Error: --count needs a value\n"},
        {{"--count", "0"}, "Error: --count must be above 0\n"},
        {{"--"}, "Error: unknown -- in --\n", no_double_dash},
        {{"--="}, "Error: unknown -- in --=\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.args, c.with), c.message) << testing::PrintToString(c.args);
}

TEST(OptionTable, HelpLaidOutFromTheTable) {
    EXPECT_EQ(help_text(table),
              "demo: a table\n\nOptions:\n"
              "  -f, --file FILE   a file,\n"
              "                    read once\n"
              "    --count N       how many (default 3)\n"
              "  -g, --flag        a flag\n"
              "  -h, --help        this text\n"
              "\nThe end.\n");
}

}  // namespace
}  // namespace korval
