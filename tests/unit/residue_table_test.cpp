// The membrane residue table: C-alpha lines read by columns, standard numbers, the
// residue-order warning, the chain status line and the offset for the next chain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "error.hpp"
#include "structure_parse.hpp"
#include "test_support.hpp"

namespace StructureParse {
namespace {

using korval::testing_support::fatal_message;

// Pads on the left. The comparison comes before the subtraction because both sizes are unsigned: a
// string longer than width would wrap around to a huge count. Such a string comes back uncut and
// would shift every column after it.
std::string right(const std::string& s, std::size_t width) {
    return std::string(width > s.size() ? width - s.size() : 0, ' ') + s;
}

std::string left(const std::string& s, std::size_t width) {
    return s + std::string(width > s.size() ? width - s.size() : 0, ' ');
}

// A structure-file line in the PDB columns, with its line feed.
struct Atom {
    // The tests name the fields they set, and designated initializers must follow the order of
    // declaration, so moving a field here can break their compilation.
    std::string num;
    std::string res = "ALA";
    std::string chain = "A";
    std::string x = "1.000";
    std::string y = "2.000";
    std::string z = "3.000";
    std::string record = "ATOM";
    // Exactly four characters: line() does not pad atom, alt or icode, so a wrong width would move
    // the columns behind them.
    std::string atom = " CA ";
    std::string alt = " ";
    std::string icode = " ";
};

// Counted from 0, the fields start at 12 (atom), 16 (alt), 17 (res), 21 (chain), 22 (num), 26
// (icode), 30 (x), 38 (y) and 46 (z). The tests that patch or cut a line rely on these offsets.
std::string line(const Atom& a) {
    return left(a.record, 6) + "    1 " + a.atom + a.alt + right(a.res, 3) + " " + (a.chain.empty() ? " " : a.chain) +
           right(a.num, 4) + a.icode + "   " + right(a.x, 8) + right(a.y, 8) + right(a.z, 8) +
           "  1.00  0.00           C\n";
}

Lines lines_of(const std::vector<Atom>& atoms) {
    Lines lines;
    for (const Atom& a : atoms) lines.push_back(line(a));
    return lines;
}

struct Outcome {
    ResidueTable table;
    std::string out;
    double offset = 0;
};

// Reads `chain` over all of `lines`.
Outcome read_chain(const Lines& lines, const std::string& chain, const MembraneResidues& membrane,
                   const std::string& first_num, double last_std_num = 0, ResidueTable table = {}) {
    Outcome o;
    // The table came in by value, so moving it leaves the caller's own table as it was.
    o.table = std::move(table);
    std::ostringstream out;
    // The range includes its last line, hence the size less 1. The cast comes before the
    // subtraction so that an empty list gives -1 and not a wrapped unsigned number.
    o.offset = get_coordinates(o.table, lines, chain, membrane, 0, static_cast<long long>(lines.size()) - 1,
                               first_num, last_std_num, "in/model.pdb", out);
    o.out = out.str();
    return o;
}

std::vector<double> keys(const ResidueTable& table) {
    std::vector<double> k;
    for (const auto& [key, record] : table) k.push_back(key);
    return k;
}

// One region in the file's numbering, wide enough for every residue number in the tests that use
// it, so that there only the other rules decide what is stored.
const MembraneResidues all = {{0, 1000}};

// number and previous are standard numbers, not those in the file; name is the one-letter code,
// empty for a residue without one.
std::string order_warning(const std::string& number, const std::string& name, const std::string& coords,
                          const std::string& previous) {
    return "* Warning: problem in the sorting of the residues numbers\n\tnumber " + number + " (name: " + name +
           " coord.: " + coords + ") follows " + previous + "\n";
}

TEST(CreateHash3to1, TwentyOneNames) {
    const auto map = create_hash_3to1();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"ALA", "A"}, {"CYS", "C"}, {"ASP", "D"}, {"GLU", "E"}, {"PHE", "F"}, {"GLY", "G"}, {"HIS", "H"},
        {"ILE", "I"}, {"LYS", "K"}, {"LEU", "L"}, {"MET", "M"}, {"ASN", "N"}, {"PRO", "P"}, {"GLN", "Q"},
        {"ARG", "R"}, {"SER", "S"}, {"THR", "T"}, {"VAL", "V"}, {"TRP", "W"}, {"TYR", "Y"}, {"UNK", "X"},
    };
    // Together with the loop, the size check proves that the map holds no further name.
    EXPECT_EQ(map.size(), expected.size());
    for (const auto& [name, code] : expected) {
        ASSERT_EQ(map.count(name), 1u) << name;
        EXPECT_EQ(map.at(name), code);
    }
    EXPECT_EQ(map.count("MSE"), 0u);
    EXPECT_EQ(map.count("ala"), 0u);
}

TEST(GetCoordinates, StandardNumbersKeepGaps) {
    const Outcome o = read_chain(lines_of({{.num = "10"}, {.num = "11"}, {.num = "15"}}), "A", all, "10");
    // The standard number is offset + number - first number + 1: 15 gives 0 + 15 - 10 + 1 = 6, so
    // the gap after 11 stays.
    EXPECT_EQ(keys(o.table), (std::vector<double>{1, 2, 6}));
    EXPECT_EQ(o.out, "Chain: A ... OK\n");
    // The offset handed to the next chain is the last standard number plus 4, here 6 + 4.
    EXPECT_EQ(o.offset, 10);
}

TEST(GetCoordinates, RecordFields) {
    const Outcome o = read_chain(lines_of({{.num = "-3", .res = "TRP", .x = "-11.104", .y = "6.134", .z = "-6.504"}}),
                                 "A", {{0, 0}}, "-3", 124);
    // -3 is no membrane number: nothing stored.
    EXPECT_TRUE(o.table.empty());
    EXPECT_EQ(o.out, "Chain: A ... no membrane residues\n");
    // The offset moves on although nothing is stored: 124 - 3 + 3 + 1 = 125, plus 4. Membership
    // decides only about storing.
    EXPECT_EQ(o.offset, 129);

    const Outcome p = read_chain(lines_of({{.num = "7", .res = "TRP", .x = "-11.104", .y = "6.134", .z = "-6.504"}}),
                                 "A", {{7, 7}}, "7", 124);
    ASSERT_EQ(keys(p.table), (std::vector<double>{125}));
    const residue_record& r = p.table.at(125);
    EXPECT_EQ(r.res_name, "W");
    EXPECT_EQ(r.x, "-11.104");
    EXPECT_EQ(r.y, "6.134");
    EXPECT_EQ(r.z, "-6.504");
    EXPECT_EQ(r.state, "I");
    EXPECT_EQ(r.pdbCode, "in/model.pdb");
    EXPECT_EQ(r.key, 125);
}

TEST(GetCoordinates, MembraneTestUsesTheFileNumbering) {
    // Residue 12 is a membrane residue; its standard number 103 is not among the regions.
    const Outcome o = read_chain(lines_of({{.num = "10"}, {.num = "11"}, {.num = "12"}}), "A", {{12, 12}}, "10", 100);
    // 100 + 12 - 10 + 1 = 103.
    EXPECT_EQ(keys(o.table), (std::vector<double>{103}));
    EXPECT_EQ(o.offset, 107);
}

TEST(GetCoordinates, DropInNumberingWarnsAndResumes) {
    const Outcome o = read_chain(lines_of({{.num = "10"}, {.num = "11"}, {.num = "5", .res = "GLY", .x = "4.5"},
                                           {.num = "6"}, {.num = "12"}}),
                                 "A", all, "10");
    // File number 5 becomes -4, below the 2 before it, and is not stored. It still counts as the
    // previous number, so 6 (-3) is in order again and is stored without a warning.
    EXPECT_EQ(keys(o.table), (std::vector<double>{-3, 1, 2, 3}));
    EXPECT_EQ(o.out, order_warning("-4", "G", "4.5 2.000 3.000", "2") + "Chain: A ... OK\n");
    EXPECT_EQ(o.offset, 7);
}

TEST(GetCoordinates, RepeatedResidueNumbers) {
    // Alternate locations and an insertion code (column 27 is not read) repeat a number.
    const Outcome o = read_chain(lines_of({{.num = "51"},
                                           {.num = "52", .x = "5.000", .alt = "A"},
                                           {.num = "52", .x = "6.000", .alt = "B"},
                                           {.num = "52", .x = "7.000", .icode = "A"}}),
                                 "A", all, "51");
    EXPECT_EQ(keys(o.table), (std::vector<double>{1, 2}));
    // The first record of the number stays. A number equal to the previous one is already out of
    // order, so the two repeats warn and are left out.
    EXPECT_EQ(o.table.at(2).x, "5.000");
    EXPECT_EQ(o.out, order_warning("2", "A", "6.000 2.000 3.000", "2") + order_warning("2", "A", "7.000 2.000 3.000", "2") +
                         "Chain: A ... OK\n");
    EXPECT_EQ(o.offset, 6);
}

TEST(GetCoordinates, LaterRecordReplacesEarlierOne) {
    const Outcome o = read_chain(
        lines_of({{.num = "10", .x = "1.0"}, {.num = "11", .x = "2.0"}, {.num = "10", .x = "3.0"}, {.num = "11", .x = "4.0"}}),
        "A", all, "10");
    EXPECT_EQ(keys(o.table), (std::vector<double>{1, 2}));
    EXPECT_EQ(o.table.at(1).x, "1.0");
    // The second 11 follows the refused 10, whose number 1 is now the previous one. So 2 is in
    // order, passes without a warning and overwrites the record stored before.
    EXPECT_EQ(o.table.at(2).x, "4.0");
    EXPECT_EQ(o.out, order_warning("1", "A", "3.0 2.000 3.000", "2") + "Chain: A ... OK\n");
}

TEST(GetCoordinates, ResidueNamesWithoutCode) {
    // MSE has no code: it qualifies, with an empty name. UNK never qualifies and moves nothing.
    const Outcome o = read_chain(lines_of({{.num = "1"},
                                           {.num = "2", .res = "MSE"},
                                           {.num = "5", .res = "UNK"},
                                           {.num = "3", .res = "HOH"},
                                           {.num = "2", .res = "MSE", .x = "9.0"},
                                           {.num = "9", .res = "UNK"}}),
                                 "A", all, "1");
    // HOH is stored as 3 like MSE, with an empty name. Had the UNK line numbered 5 counted, the 3
    // after it would have been a drop and left out.
    EXPECT_EQ(keys(o.table), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(o.table.at(2).res_name, "");
    EXPECT_EQ(o.table.at(3).res_name, "");
    EXPECT_EQ(o.out, order_warning("2", "", "9.0 2.000 3.000", "3") + "Chain: A ... OK\n");
    // The last qualifying line is the second MSE (2), not a UNK line.
    EXPECT_EQ(o.offset, 6);
    EXPECT_THAT(o.out, testing::HasSubstr("(name:  coord.: 9.0"));
}

TEST(GetCoordinates, OtherLinesPassedOverSilently) {
    const Outcome o = read_chain(lines_of({{.num = "1", .record = "HETATM"},
                                           {.num = "2", .atom = " CB "},
                                           {.num = "3", .chain = "B"},
                                           {.num = "4", .chain = ""},
                                           {.num = "5", .record = "ATOMX"},
                                           {.num = "6", .atom = " CA1"},
                                           {.num = "7"}}),
                                 "A", all, "7");
    // The six lines before 7 would have numbers from -5 to 0, so any of them read by mistake would
    // show up here. Record and atom names must match whole: "ATOMX" and "CA1" do not pass.
    EXPECT_EQ(keys(o.table), (std::vector<double>{1}));
    EXPECT_EQ(o.out, "Chain: A ... OK\n");
    EXPECT_EQ(o.offset, 5);

    // A blank chain column is the empty identifier and nothing else.
    const Outcome blank = read_chain(lines_of({{.num = "3", .chain = "B"}, {.num = "4", .chain = ""}}), "", all, "4");
    EXPECT_EQ(keys(blank.table), (std::vector<double>{1}));
    EXPECT_EQ(blank.out, "Chain:  ... OK\n");
}

TEST(GetCoordinates, FieldsTrimmedThenBlanksRemoved) {
    // Blanks inside fields go; a tab inside stays; trailing white space and NULs go first.
    std::string text = line({.num = "1"});
    // Each replacement is as long as the field it covers, so the later offsets still hold.
    text.replace(0, 6, " ATOM\t");                   // record "ATOM"
    text.replace(12, 4, "C A ");                      // atom name "CA"
    text.replace(30, 8, "1 2. 5  ");                  // x "12.5"
    text.replace(38, 8, " -3\t.0 \t");                // y "-3\t.0"
    // The length is given because the text holds NULs; without it the string would end at the
    // first one.
    text.replace(46, 8, std::string("  4.0\0 \0", 8));  // z "4.0"
    const Outcome o = read_chain({text}, "A", all, "1");
    ASSERT_EQ(keys(o.table), (std::vector<double>{1}));
    EXPECT_EQ(o.table.at(1).x, "12.5");
    EXPECT_EQ(o.table.at(1).y, "-3\t.0");
    EXPECT_EQ(o.table.at(1).z, "4.0");

    // A residue name with a blank inside is looked up without it; a tab in the chain column
    // is cut off, leaving the empty identifier.
    std::string spaced = line({.num = "1"});
    spaced.replace(17, 3, "G Y");
    spaced[21] = '\t';
    const Outcome s = read_chain({spaced}, "", all, "1");
    ASSERT_EQ(keys(s.table), (std::vector<double>{1}));
    EXPECT_EQ(s.table.at(1).res_name, "");  // "GY" has no code
}

TEST(GetCoordinates, ResidueNumberFieldByItsNumericValue) {
    // A blank field counts as 0, which is the membrane number here.
    const Outcome blank = read_chain(lines_of({{.num = ""}}), "A", {{0, 0}}, "-2");
    // 0 + 2 + 1 = 3.
    EXPECT_EQ(keys(blank.table), (std::vector<double>{3}));
    // Numbers written as text with 15 significant digits: 0.5 after 1.
    const Outcome half = read_chain(lines_of({{.num = "2"}, {.num = "1.5"}}), "A", all, "2");
    // 1.5 gives 1.5 - 2 + 1 = 0.5, so fractions are kept and not rounded.
    EXPECT_EQ(half.out, order_warning("0.5", "A", "1.000 2.000 3.000", "1") + "Chain: A ... OK\n");
    EXPECT_EQ(half.offset, 4.5);
}

TEST(GetCoordinates, OffsetFromTheLastQualifyingLine) {
    const Outcome o = read_chain(lines_of({{.num = "1"}, {.num = "120"}, {.num = "100"}}), "A", {}, "1");
    // From the refused 100, not from the highest number, 120. The empty region list does not
    // matter to the offset.
    EXPECT_EQ(o.offset, 104);
    EXPECT_EQ(o.out, order_warning("100", "A", "1.000 2.000 3.000", "120") + "Chain: A ... no membrane residues\n");
    // No qualifying line: the offset received comes back.
    const Outcome none = read_chain(lines_of({{.num = "1", .res = "UNK"}, {.num = "2", .chain = "B"}}), "A", all, "1", 37);
    EXPECT_EQ(none.offset, 37);
    EXPECT_EQ(none.out, "Chain: A ... no membrane residues\n");
}

TEST(GetCoordinates, StatusLineLooksAtTheWholeTable) {
    // The file has no line of chain B, so the entry put in here is all the table holds; the status
    // is OK because the table is not empty, not because this chain added to it.
    ResidueTable earlier;
    earlier.emplace(1, residue_record{"A", "0", "0", "0", "I", "x.pdb", 1});
    const Outcome o = read_chain(lines_of({{.num = "1"}}), "B", all, "1", 5, earlier);
    EXPECT_EQ(o.out, "Chain: B ... OK\n");
    EXPECT_EQ(o.table.size(), 1u);
}

TEST(GetCoordinates, ChainReadTwiceGetsNewNumbers) {
    const Lines lines = lines_of({{.num = "3"}, {.num = "4"}});
    Outcome first = read_chain(lines, "A", all, "3");
    const Outcome second = read_chain(lines, "A", all, "3", first.offset, first.table);
    // The first reading ends at 2 and returns 6, so the second starts at 6 + 3 - 3 + 1 = 7. The
    // numbers 3 to 6 stay unused between the two, and no earlier record is overwritten.
    EXPECT_EQ(keys(second.table), (std::vector<double>{1, 2, 7, 8}));
    EXPECT_EQ(second.offset, 12);
}

TEST(GetCoordinates, ShortLines) {
    const std::string message = "\nError! Line not complying with PDB coordinate file standards:\n";
    // The TER and END lines are let through however short they are; other lines need 46
    // characters, counting the line feed.
    const Lines ok_lines = {
        "TER    3203      PHE P 483\n",  // 27 characters: passed over
        "END\n",
        "ENDMDL\n",
        "TER",
        line({.num = "1"}).substr(0, 45) + "\n",  // 45 characters and a line feed: read, z empty
    };
    const Outcome o = read_chain(ok_lines, "A", all, "1");
    ASSERT_EQ(keys(o.table), (std::vector<double>{1}));
    EXPECT_EQ(o.table.at(1).y, "2.00");  // y is cut short by the line feed in column 46
    // z starts at offset 46, just past the end of this line, and is read as empty instead of being
    // refused.
    EXPECT_EQ(o.table.at(1).z, "");

    // The last line without a line feed needs 46 characters.
    const Lines last46 = {line({.num = "1"}).substr(0, 46)};
    EXPECT_EQ(keys(read_chain(last46, "A", all, "1").table), (std::vector<double>{1}));
    const Lines last45 = {line({.num = "1"}).substr(0, 45)};
    // The message repeats the line as it stands and adds a line feed, so a line that has its own
    // ends in two below.
    EXPECT_EQ(fatal_message([&] { read_chain(last45, "A", all, "1"); }), message + last45[0] + "\n");

    const Lines empty_line = {line({.num = "1"}), "\n"};
    EXPECT_EQ(fatal_message([&] { read_chain(empty_line, "A", all, "1"); }), message + "\n\n");
    const Lines conect = {"CONECT 1234 1235\n"};
    // The length is checked whatever the record or chain: this line is no ATOM line, and chain B
    // has none here, yet it is refused.
    EXPECT_EQ(fatal_message([&] { read_chain(conect, "B", all, "1"); }), message + "CONECT 1234 1235\n\n");
    const Lines lower_end = {"end\n"};
    // The exemption for END depends on capitals.
    EXPECT_EQ(fatal_message([&] { read_chain(lower_end, "A", all, "1"); }), message + "end\n\n");
}

TEST(GetCoordinates, EmptyRange) {
    ResidueTable table;
    std::ostringstream out;
    const Lines lines = lines_of({{.num = "1"}});
    // With the start after the end no line is read: the offset 9 comes back unchanged, and the
    // status line is still written.
    EXPECT_EQ(get_coordinates(table, lines, "A", all, 1, 0, "1", 9, "x.pdb", out), 9);
    EXPECT_EQ(out.str(), "Chain: A ... no membrane residues\n");
}

}  // namespace
}  // namespace StructureParse
