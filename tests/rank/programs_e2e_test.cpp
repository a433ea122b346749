// The three programs side by side: a missing file, a bad option and --help each give one
// message shape per program, and the exit statuses their manual pages list.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launch.hpp"

namespace {

using namespace korval::testing_support;

const std::string expected_dir = std::string(KORVAL_DATA_DIR) + "/expected";

// The help text of a program as its fixture holds it, the version filled in.
std::string help_of(const std::string& fixture) {
    std::string text = read_file(expected_dir + "/" + fixture);
    const std::string mark = "{version}";
    if (const std::size_t at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), KORVAL_TEST_VERSION);
    return text;
}

struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

TEST(ThreePrograms, SameFaultOneShapePerProgramAndItsExitStatus) {
    const std::string korval = KORVAL_BINARY;
    const std::string rank = KORVAL_RANK_BINARY;
    const std::string derive = KORVAL_DERIVE_BINARY;
    const std::string absent = "No such file or directory";
    const Case cases[] = {
        // A file that is not there: KORVAL's lines; one line after the program's name.
        {"missing file", korval, {"-i", "m.pdb", "-x", "a.xml", "-e", "absent.intp"}, "",
         "\nError while reading absent.intp:\n\t" + absent + "\n", 2},
        {"missing file", rank, {"-e", "absent.intp", "-x", "a.xml", "m.pdb"}, "",
         "korval-rank: Error while reading absent.intp: " + absent + "\n", 2},
        {"missing file", derive, {"--list", "absent.intp"}, "",
         "korval-derive: Error while reading absent.intp: " + absent + "\n", 2},
        // An option that does not exist: a warning for KORVAL, which then stops on what is
        // missing; a refusal and a pointer to the help for the others.
        {"bad option", korval, {"--bogus"}, "", "Unknown option: bogus\n\nError: -i argument required\n", 2},
        {"bad option", rank, {"--bogus"}, "",
         "korval-rank: Error: unknown option --bogus\nTry 'korval-rank --help' for more information.\n", 2},
        {"bad option", derive, {"--bogus"}, "",
         "korval-derive: Error: unknown option \"--bogus\"\nTry 'korval-derive --help' for more information.\n", 2},
        // The help on standard output: KORVAL's status is 1, the others' 0.
        {"help", korval, {"--help"}, help_of("help.txt"), "", 1},
        {"help", rank, {"--help"}, help_of("korval-rank-help.txt"), "", 0},
        {"help", derive, {"--help"}, help_of("korval-derive-help.txt"), "", 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        Launch launch;
        launch.program = c.program;
        launch.args = c.args;
        launch.cwd = dir.path().string();
        const Outcome outcome = run(launch);
        const std::string name = std::filesystem::path(c.program).filename().string() + ", " + c.what;
        EXPECT_EQ(outcome.out, c.out) << name;
        EXPECT_EQ(outcome.err, c.err) << name;
        EXPECT_EQ(outcome.status, c.status) << name;
    }
}

}  // namespace
