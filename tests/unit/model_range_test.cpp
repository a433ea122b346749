// The structure file as lines, the model range to read, and the chains found in it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "error.hpp"
#include "structure_parse.hpp"
#include "test_support.hpp"

namespace StructureParse {
namespace {

using korval::testing_support::fatal_message;
using korval::testing_support::lines_of;

using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

// Builds one fixed-column C-alpha ATOM line. The number fills both the serial and the residue
// field, so ca("B", 2) is atom 2 and residue 2 of chain B. No line feed is added here.
std::string ca(const std::string& chain, int number, const std::string& name = "ALA") {
    char buffer[96];
    // The chain is printed with a minimum width of one, so an empty chain still leaves a blank in
    // its column and the number after it stays in place. Numbers of up to four digits keep the
    // columns aligned; a longer one would push the rest of the line to the right.
    std::snprintf(buffer, sizeof buffer, "ATOM   %4d  CA  %s %1s%4d      11.104   6.134  -6.504  1.00  0.00           C",
                  number, name.c_str(), chain.c_str(), number);
    return buffer;
}

// ---- read_file ------------------------------------------------------------------------

TEST(SplitLines, TerminatorsAndBytes) {
    // Empty input gives no lines at all, not one empty line.
    EXPECT_THAT(split_lines(""), IsEmpty());
    // Each line keeps its line feed, and a last line that had none is not given one.
    EXPECT_THAT(split_lines("a\nb"), ElementsAre("a\n", "b"));
    EXPECT_THAT(split_lines("a\r\nb\r\n"), ElementsAre("a\n", "b\n"));
    // Only the carriage return right before a line feed goes; a lone one is an ordinary byte.
    EXPECT_THAT(split_lines("a\rb\r"), ElementsAre("a\rb\r"));
    // Exactly one carriage return is dropped before a line feed: the first of the two stays in the
    // text, and the bare line feed after it forms a line of its own.
    EXPECT_THAT(split_lines("\r\r\n\n"), ElementsAre("\r\n", "\n"));
    // The explicit lengths carry the bytes past the embedded NUL, where a plain string literal
    // would end. The byte order mark, the NUL and the 0xff byte must all come through unchanged.
    EXPECT_THAT(split_lines(std::string("\xef\xbb\xbfx\0y\n\xff", 8)), ElementsAre(std::string("\xef\xbb\xbfx\0y\n", 7), "\xff"));
}

TEST(ReadFile, ReadsLinesFromDisk) {
    // Named after the process: other builds may run the same test at the same time.
    const auto path = std::filesystem::temp_directory_path() / ("korval_read_file_" + std::to_string(::getpid()) + ".pdb");
    {
        // The inner block closes the stream before read_file opens the path; without it the text
        // could still sit in the stream's buffer. Binary mode writes the \r\n as given.
        std::ofstream out(path, std::ios::binary);
        out << "HEADER\r\nATOM\n\nlast";
    }
    // A mismatch under EXPECT_THAT does not leave the test, so the removal below still runs.
    EXPECT_THAT(read_file(path.string()), ElementsAre("HEADER\n", "ATOM\n", "\n", "last"));
    std::filesystem::remove(path);
}

TEST(ReadFile, OpenFailureNamesProgramAndPath) {
    // The message names the running program by its full path, which depends on where the test was
    // built, so the expected text takes it from /proc at run time.
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(fatal_message([] { read_file("no/such/dir/x.pdb"); }),
              "\nError in " + program + " while reading no/such/dir/x.pdb:\n\tNo such file or directory\n");
}

// ---- find_best_model ------------------------------------------------------------------

struct RangeCase {
    const char* name;
    // Written without line feeds; lines_of turns them into the form the parser reads.
    std::vector<std::string> lines;
    // Both bounds are zero-based line indexes and both are included. They are signed and may
    // cross: a model without lines has an end one below its start.
    long long start;
    long long end;
};

TEST(FindBestModel, Ranges) {
    const std::string atom = ca("A", 1);
    // Ends in a colon and one blank, so an id appended to it follows directly. Appending " 2"
    // makes two blanks and leaves no id to read.
    const std::string best = "REMARK 210 BEST REPRESENTATIVE CONFORMER IN THIS ENSEMBLE : ";
    // With a model chosen, the range runs from the line after MODEL to the line before ENDMDL: for
    // conformer 5, MODEL is at index 4 and ENDMDL at 8, giving 5 to 7. Without numbered models it
    // runs from the first atom line to the end of the file, so a closing TER, END or ENDMDL is
    // included.
    const RangeCase cases[] = {
        {"no models: first atom line to the last line",
         {"HEADER", "REMARK", atom, atom, "TER", "END"}, 2, 5},
        {"a HETATM line before the first ATOM line starts the range",
         {"HEADER", "HETATM    1  O   HOH", atom}, 1, 2},
        {"ATOM anywhere in the first six characters", {"HEADER", "XXATOM", atom}, 1, 2},
        {"ATOM after the first six characters does not count", {"XXXATOM", "  HETATM", " ATOM"}, 2, 2},
        {"a short line is tested whole", {"HEADER", "ATO", "ATOM"}, 2, 2},
        {"a MODEL line without a number makes no ensemble", {"MODEL", "MODEL  X", atom, "ENDMDL"}, 2, 3},
        {"single model 1", {"HEADER", "MODEL        1", atom, atom, "ENDMDL", "END"}, 2, 3},
        {"MODEL glued to its number", {"MODEL1", atom, "ENDMDL"}, 1, 1},
        {"best conformer 5",
         {best + "5", "MODEL        1", atom, "ENDMDL", "MODEL        5", atom, atom, atom, "ENDMDL",
          "MODEL        6", atom, "ENDMDL"},
         5, 7},
        {"the id is every letter or digit that follows",
         {best + "5a7 rest", "MODEL 5", "ENDMDL", "MODEL 5a7", atom, atom, "ENDMDL"}, 4, 5},
        {"NULL stands for the first MODEL line whose number begins with 1",
         {"MODEL 12", atom, "ENDMDL", best + "NULL", "MODEL 2", atom, "ENDMDL", "MODEL 13", atom, atom, "ENDMDL",
          "MODEL 1", atom, "ENDMDL"},
         8, 9},
        {"id 1 accepts MODEL 10 when it comes first",
         {best + "1", "MODEL 10", atom, "ENDMDL", "MODEL 1", atom, atom, "ENDMDL"}, 2, 2},
        {"the scan starts at the best-conformer line itself",
         {"MODEL 3 " + best + "3", atom, atom, "ENDMDL", "MODEL 3", atom, "ENDMDL"}, 1, 2},
        {"the later best-conformer line decides, scanning from its own place",
         {best + "2", "MODEL 1", atom, "ENDMDL", "MODEL 2", atom, "ENDMDL", best + "2", "MODEL 2", atom, atom,
          "ENDMDL"},
         9, 10},
        {"no best-conformer line: model 1 from the top, never 10 or 11",
         {"MODEL 10", atom, "ENDMDL", "MODEL 11", atom, "ENDMDL", "MODEL\t1", atom, atom, atom, "ENDMDL"}, 7, 9},
        {"two blanks inside the phrase: no best-conformer line",
         {"REMARK BEST  REPRESENTATIVE CONFORMER IN THIS ENSEMBLE : 2", "MODEL 1", atom, "ENDMDL", "MODEL 2", atom,
          atom, "ENDMDL"},
         2, 2},
        {"no id after the phrase: no best-conformer line",
         {best + " 2", "MODEL 1", atom, "ENDMDL", "MODEL 2", atom, atom, "ENDMDL"}, 2, 2},
        {"a tab and a form feed are white space in the phrase",
         {"BEST\tREPRESENTATIVE\fCONFORMER IN THIS ENSEMBLE :\t2", "MODEL 1", atom, "ENDMDL", "MODEL 2", atom,
          atom, "ENDMDL"},
         5, 6},
        {"a best-conformer line whose range ends at index 0 falls back to model 1",
         {"MODEL 7 " + best + "7", "ENDMDL", "MODEL 1", atom, "ENDMDL"}, 3, 3},
        {"an empty model gives end = start - 1",
         {"HEADER", best + "2", "MODEL 1", atom, "ENDMDL", "MODEL 2", "ENDMDL"}, 6, 5},
    };
    // All cases run even after a failure, and the name printed with each expectation tells which
    // one broke.
    for (const RangeCase& c : cases) {
        const ModelRange range = find_best_model(lines_of(c.lines));
        EXPECT_EQ(range.start, c.start) << c.name;
        EXPECT_EQ(range.end, c.end) << c.name;
    }
}

TEST(FindBestModel, ModelOneNeedsWhiteSpaceAfterTheOne) {
    // "MODEL 1" as the file's last line without its line feed is not the line for model 1.
    Lines lines = lines_of({"MODEL 2", ca("A", 1), "ENDMDL"});
    // Added directly, not through lines_of, so this line really lacks its line feed.
    lines.push_back("MODEL 1");
    EXPECT_THAT(fatal_message([&] { find_best_model(lines); }), StartsWith("\nError"));
}

TEST(FindBestModel, AtomLineWindowOf50001Lines) {
    // Indexes 0 to 49999 hold no atom, which puts the ATOM line at 50000, the last index the
    // search still looks at.
    Lines lines(50000, "REMARK\n");
    lines.push_back("ATOM\n");  // index 50000
    lines.push_back("END\n");
    const ModelRange range = find_best_model(lines);
    EXPECT_EQ(range.start, 50000);
    EXPECT_EQ(range.end, 50001);

    // One more line in front is enough to move the atom out of the window, and the file is then
    // refused as if it had no atom line.
    lines.insert(lines.begin(), "REMARK\n");  // the atom line moves to index 50001
    EXPECT_EQ(fatal_message([&] { find_best_model(lines); }), "Error: input probably not a proper PDB file\n");
    EXPECT_EQ(fatal_message([] { find_best_model({}); }), "Error: input probably not a proper PDB file\n");
    // MODEL without a number does not make an ensemble, so the search for an atom line runs here
    // and finds none.
    EXPECT_EQ(fatal_message([] { find_best_model(lines_of({"HEADER", "MODEL", "END"})); }),
              "Error: input probably not a proper PDB file\n");
}

TEST(FindBestModel, ScansThatFindNothingStopTheRun) {
    const std::string atom = ca("A", 1);
    const std::string best = "BEST REPRESENTATIVE CONFORMER IN THIS ENSEMBLE : ";
    // The first three files name a best conformer whose MODEL or ENDMDL line is not found from
    // that line on; there is no fall back to model 1 then, as the first file shows by having one.
    // The last two have no best-conformer line and fail on model 1 itself.
    const std::vector<std::vector<std::string>> files = {
        {best + "4", "MODEL 1", atom, "ENDMDL", "MODEL 2", atom, "ENDMDL"},  // no MODEL 4
        {"MODEL 4", atom, "ENDMDL", best + "4", "MODEL 1", atom, "ENDMDL"},  // MODEL 4 only before the line
        {best + "2", "MODEL 2", atom},                                       // no ENDMDL
        {"MODEL 2", atom, "ENDMDL", "MODEL 10", atom, "ENDMDL"},             // no model 1
        {"MODEL 1", atom, "END"},                                            // model 1 without ENDMDL
    };
    for (const auto& file : files) {
        const std::string message = fatal_message([&] { find_best_model(lines_of(file)); });
        EXPECT_THAT(message, StartsWith("\nError")) << file[0];
        EXPECT_THAT(message, testing::HasSubstr("model")) << file[0];
        EXPECT_EQ(message.back(), '\n');
    }
    // The message must carry the id that was asked for.
    EXPECT_THAT(fatal_message([&] { find_best_model(lines_of({best + "4", "MODEL 1", atom, "ENDMDL"})); }),
                testing::HasSubstr("4"));
}

// The search as first written: from each best-conformer line, a scan forward for its MODEL
// line and then for ENDMDL; the first line that finds nothing stops, else the last decides.
std::string scan_per_line(const std::vector<std::string>& file) {
    const std::string best = "BEST REPRESENTATIVE CONFORMER IN THIS ENSEMBLE : ";
    std::string found = "none";
    for (std::size_t b = 0; b < file.size(); ++b) {
        // Matches the phrase with single blanks only, which is enough because the random files
        // contain no other spacing.
        const std::size_t at = file[b].find(best);
        if (at == std::string::npos) continue;
        std::size_t j = at + best.size();
        std::string id;
        while (j < file[b].size() && std::isalnum(static_cast<unsigned char>(file[b][j]))) id += file[b][j++];
        if (id.empty()) continue;
        // From here on NULL behaves exactly like id 1, in the search and in the text returned.
        if (id == "NULL") id = "1";
        // Starts at the best-conformer line itself, not the one after it, and never looks at
        // earlier lines.
        std::size_t m = b;
        for (; m < file.size(); ++m) {
            if (file[m].rfind("MODEL", 0) != 0) continue;
            std::size_t i = 5;
            while (i < file[m].size() && file[m][i] == ' ') ++i;
            // Compares only as many characters as the id has, so id 1 stops at MODEL 1, MODEL 12
            // or MODEL 123, whichever comes first, but not at MODEL 21.
            if (file[m].compare(i, id.size(), id) == 0 && file[m].size() - i >= id.size()) break;
        }
        // Returns at once, even if an earlier best-conformer line had already found a range.
        if (m == file.size()) return "no MODEL " + id;
        std::size_t e = m + 1;
        while (e < file.size() && file[e].rfind("ENDMDL", 0) != 0) ++e;
        if (e == file.size()) return "no ENDMDL " + id;
        // Overwritten by each later line, so the last one decides. An empty model with MODEL at 3
        // and ENDMDL at 4 gives "4-3".
        found = std::to_string(m + 1) + "-" + std::to_string(e - 1);
    }
    return found;
}

TEST(FindBestModel, OnePassGivesWhatAScanFromEachBestConformerLineGives) {
    // Small files drawn at random from a few kinds of line, against the scan from each line.
    const std::string best = "REMARK 210 BEST REPRESENTATIVE CONFORMER IN THIS ENSEMBLE : ";
    // The numbers share prefixes on purpose: id 2 also accepts MODEL 21, and id 12 accepts MODEL
    // 123. Id 3 has no MODEL line here, so it exercises the failing scan.
    const std::vector<std::string> kinds = {best + "1", best + "2",  best + "12",   best + "NULL", "MODEL 1",
                                            "MODEL 2",  "MODEL 12", "MODEL   123", "MODEL 21",    "ENDMDL",
                                            ca("A", 1), best + "3"};
    // A fixed seed with the raw engine output taken modulo a size draws the same files on every
    // run, so a failure can be repeated.
    std::mt19937 engine(7);
    for (int round = 0; round < 3000; ++round) {
        // No id drawn here matches 9, so a chosen MODEL line is at index 1 or later and its range
        // cannot end at index 0. The fall back to model 1 for such a range, which the reference
        // scan does not have, is therefore never needed.
        std::vector<std::string> file = {"MODEL 9"};  // numbered MODEL lines: the best-conformer search runs
        const std::size_t length = 1 + engine() % 12;
        for (std::size_t i = 0; i < length; ++i) file.push_back(kinds[engine() % kinds.size()]);
        const std::string expected = scan_per_line(file);
        // Without a usable best-conformer line find_best_model turns to model 1, a rule
        // scan_per_line does not cover.
        if (expected == "none") continue;
        std::string got;
        try {
            const ModelRange range = find_best_model(lines_of(file));
            got = std::to_string(range.start) + "-" + std::to_string(range.end);
        } catch (const korval::FatalError& error) {
            // Reduces the error to the short form scan_per_line returns, so that the kind of
            // failure and the id are compared, not the full wording.
            const std::string& message = error.message();
            const bool no_model = message.find("no MODEL line for model ") != std::string::npos &&
                                  message.find("named the best") != std::string::npos;
            // The search is case-sensitive and passes over the capitals of "MODEL line"; 6 is the
            // length of "model ", so this is where the id begins. The id ends at the next comma or
            // line feed.
            const std::size_t id_at = message.find("model ") + 6;
            const std::string id = message.substr(id_at, message.find_first_of(",\n", id_at) - id_at);
            got = (no_model ? "no MODEL " : "no ENDMDL ") + id;
        }
        EXPECT_EQ(got, expected) << testing::PrintToString(file);
    }
}

TEST(FindBestModel, AMillionBestConformerLinesTakeOnePass) {
    // Each line names model 1, whose MODEL line comes last: a scan from each line would read
    // some 5 * 10^11 lines, beyond the unit tests' time limit in CTest.
    std::vector<std::string> file(1000000, "REMARK 210 BEST REPRESENTATIVE CONFORMER IN THIS ENSEMBLE : 1");
    // MODEL 1 lands at index 1000000 and ENDMDL at 1000002, which leaves the single atom line at
    // 1000001 as both start and end.
    file.insert(file.end(), {"MODEL 1", ca("A", 1), "ENDMDL"});
    const ModelRange range = find_best_model(lines_of(file));
    EXPECT_EQ(range.start, 1000001);
    EXPECT_EQ(range.end, 1000001);
}

// ---- chains_check_pdb and chain_first_residue ---------------------------------------

TEST(ChainsCheckPdb, EachChainOnceInOrderOfFirstAppearance) {
    const Lines lines = lines_of({
        ca("Z", 1),  // before the range
        ca("B", 1), ca("B", 2), ca("A", 3), ca("", 4), ca("B", 5), ca("", 6), ca("A", 7),
        "ATOM      9  CB  ALA C   9      11.104   6.134  -6.504",         // not a C-alpha atom
        "HETATM   10  CA  MSE D  10      11.104   6.134  -6.504",         // HETATM
        "ATOM     11  CA  ALA E  52A     11.104   6.134  -6.504",         // insertion code
        "ATOM     12  CA  ALA _  12      11.104   6.134  -6.504",         // "_" is a chain
        ca("Y", 13),  // after the range
    });
    // Both bounds are included: index 0 (Z) and index 12 (Y) stay out. B, A and the blank chain
    // come back later in the range but are listed once, and the blank chain is reported as an
    // empty string.
    EXPECT_THAT(chains_check_pdb(1, 11, lines), ElementsAre("B", "A", "", "_"));
    // An end below the start, as find_best_model gives for an empty model, yields no chains and no
    // error.
    EXPECT_THAT(chains_check_pdb(1, 0, lines), IsEmpty());
    EXPECT_THAT(chains_check_pdb(0, 12, lines), ElementsAre("Z", "B", "A", "", "_", "Y"));
}

TEST(ChainsCheckPdb, GreedyChainToken) {
    // No chain column and a two-digit number: the first digit is read as the chain.
    const Lines lines = lines_of({"ATOM      1  CA  ALA 12      11.104   6.134  -6.504"});
    EXPECT_THAT(chains_check_pdb(0, 0, lines), ElementsAre("1"));
    // The number must be split off in the same way as the chain: with "1" taken as the chain, only
    // "2" is left of "12".
    EXPECT_EQ(chain_first_residue(0, lines, "1"), "2");
}

TEST(ChainFirstResidue, NumberTextOfTheFirstCAlphaLine) {
    const Lines lines = lines_of({
        ca("A", 5),
        "ATOM      2  CA  ALA B  -3      11.104   6.134  -6.504",
        "ATOM      3  CA  ALA B  -2      11.104   6.134  -6.504",
        "ATOM      4  CA  ALA C0012      11.104   6.134  -6.504",
        "ATOM      5  CA  ALA     7      11.104   6.134  -6.504",
        "ATOM      6  CA  ALA E  52A     11.104   6.134  -6.504",
        "ATOM      7  CA  ALA E  53      11.104   6.134  -6.504",
    });
    // Chain B has two lines; the first one wins and the minus sign is kept.
    EXPECT_EQ(chain_first_residue(0, lines, "B"), "-3");
    // The result is the text as it stands in the file, so leading zeros survive, and a number that
    // touches the chain letter is still separated from it.
    EXPECT_EQ(chain_first_residue(0, lines, "C"), "0012");
    EXPECT_EQ(chain_first_residue(0, lines, "E"), "53");  // the line with an insertion code fails the pattern
    // The empty chain takes the first line whose chain column is blank.
    EXPECT_EQ(chain_first_residue(0, lines, ""), "7");
    // The scan starts at `start`: from line 1 on there is no C-alpha line of chain A.
    EXPECT_EQ(chain_first_residue(0, lines, "A"), "5");
    // The only line of chain A is at index 0, so a start of 1 skips it and the call ends in a
    // fatal error, not in an empty string.
    EXPECT_THAT(fatal_message([&] { chain_first_residue(1, lines, "A"); }), StartsWith("\nError"));
    EXPECT_THAT(fatal_message([&] { chain_first_residue(1, lines, "A"); }), testing::HasSubstr("chain A"));
    EXPECT_THAT(fatal_message([&] { chain_first_residue(0, lines, "Q"); }), testing::HasSubstr("chain Q"));
}

// The single pass for many chains answers each chain as its own scan does, in any order of
// asking, on lines that read as more than one chain.
TEST(ChainFirstResidues, SameAsAScanForEachChain) {
    const Lines lines = lines_of({
        "HEADER    TEST",
        ca("A", 5),
        "ATOM      2  CA AALA B  -3      11.104   6.134  -6.504",  // alternate location A, chain B
        "ATOM      3  CA  ALA 12      11.104   6.134  -6.504",      // chain 1 number 2, or blank chain 12
        "ATOM      4  CA  ALA C0012      11.104   6.134  -6.504",
        "ATOM      5  CA  ALA E  52A     11.104   6.134  -6.504",
        "ATOM      6  CA 1ALA _  -6      11.104   6.134  -6.504",
        "ATOM      7  CA  ALA E  53      11.104   6.134  -6.504",
        "ATOM      8  CA  ALA B   8      11.104   6.134  -6.504",
        "ATOM      9  CA  ALA     9      11.104   6.134  -6.504",
        ca("A", 10),
    });
    // Mixes chains that occur with names that may match nothing, such as Q, the two-letter AB and
    // the lower-case a. The test fixes no answer for any of them; it only asks that both ways
    // agree.
    const std::vector<std::string> chains = {"A", "B", "", "1", "2", "C", "E", "_", "Q", "AB", "a"};
    // Turns a result or a fatal error into one string, so a chain that is not found must also fail
    // with the same message both ways. The prefix keeps an error from passing for a residue
    // number.
    auto answer = [](const std::function<std::string()>& ask) {
        try {
            return ask();
        } catch (const korval::FatalError& error) {
            return "error: " + error.message();
        }
    };
    // The starts cut the file at telling places: 2 drops the first line of chain A but leaves its
    // later one, 3 drops the first line of B, and 11 is one past the last index, so nothing is
    // left to read.
    for (const long long start : {0LL, 1LL, 2LL, 3LL, 8LL, 11LL})
        for (const bool reversed : {false, true}) {
            // A new object for each order, so the reversed round cannot profit from what the
            // forward round already asked. Within a round one object answers every chain, which
            // shows that earlier questions do not change later answers.
            ChainFirstResidues first_residue(lines, start);
            std::vector<std::string> order = chains;
            if (reversed) std::reverse(order.begin(), order.end());
            for (const std::string& chain : order)
                EXPECT_EQ(answer([&] { return first_residue(chain); }),
                          answer([&] { return chain_first_residue(start, lines, chain); }))
                    << "start " << start << ", chain \"" << chain << "\"";
        }
}

}  // namespace
}  // namespace StructureParse
