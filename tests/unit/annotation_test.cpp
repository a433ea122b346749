// The PDBTM annotation: listed chains, the chains to process, and each chain's membrane regions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "error.hpp"
#include "structure_parse.hpp"
#include "test_support.hpp"

namespace StructureParse {
namespace {

using korval::testing_support::fatal_message;
using korval::testing_support::lines_of;

using testing::ElementsAre;
using testing::IsEmpty;

// The membrane residue numbers from `low` to `high` that the regions hold, in ascending order.
std::vector<long long> members(const MembraneResidues& residues, long long low = -5, long long high = 60) {
    std::vector<long long> out;
    // Numbers outside the window are not reported, so an expected list can only hold values from
    // -5 to 60 unless the caller widens it. The window starts below zero so that a negative number
    // taken in by mistake would show up.
    for (long long n = low; n <= high; ++n)
        if (is_membrane_residue(residues, static_cast<double>(n))) out.push_back(n);
    return out;
}

// The seq_ values stay fixed at 1 and 2 while the pdb_ values vary, so the numbers a test gets
// back show which pair was used: region("3", "5", "H") gives 3, 4, 5 and not 1, 2. The bounds are
// text, not integers, so that cases can pass "007", "3A" or nothing at all.
std::string region(const std::string& beg, const std::string& end, const std::string& type) {
    return "<REGION seq_beg=\"1\" pdb_beg=\"" + beg + "\" seq_end=\"2\" pdb_end=\"" + end + "\" type=\"" + type + "\"/>";
}

// ---- chains_check_xml -----------------------------------------------------------------

TEST(ChainsCheckXml, ListingForm) {
    const Lines xml = lines_of({
        "<?xml version=\"1.0\"?>",
        "  <CHAIN CHAINID=\"A\" NUM_TM=\"1\" TYPE=\"alpha\">",
        "<CHAIN\tCHAINID=\"B7\">",                  // a tab is white space here
        "<CHAIN\fCHAINID=\"_\"><CHAIN CHAINID=\"Z\">",  // two elements: the first that fits
        "<CHAIN  CHAINID=\"C\">",                    // two blanks: nothing
        "<CHAIN",                                   // the element broken over two lines
        "CHAINID=\"D\">",
        "<CHAIN CHAINID='E'>",                      // single quotes
        "<CHAIN CHAINID=\"F-1\"> <CHAIN CHAINID=\"G\">",  // the first does not fit, the second does
        "<CHAINS CHAINID=\"H\"/>",                  // another element name
        "<CHAIN CHAINID=\"\"/>",                    // the empty id
        "<CHAIN CHAINID=\"A\">",                    // repeats are kept
        "<chain chainid=\"I\">",                    // case counts
    });
    EXPECT_THAT(chains_check_xml(xml), ElementsAre("A", "B7", "_", "G", "", "A"));
    // A file that lists no chain gives an empty list, not an error.
    EXPECT_THAT(chains_check_xml(lines_of({"<pdbtm>", "</pdbtm>"})), IsEmpty());
}

// ---- compare_chains -------------------------------------------------------------------

TEST(CompareChains, AnnotationChainsFoundInTheStructure) {
    // The annotation's list sets the order and the repeats of the result, and the structure's list
    // only decides whether a name is known. B is in the structure but not annotated, so it drops
    // out.
    EXPECT_THAT(compare_chains({"A", "B", "C"}, {"C", "A", "C"}, "x.pdb"), ElementsAre("C", "A", "C"));
    // The empty id counts as a name like any other and is found when the structure has it too.
    EXPECT_THAT(compare_chains({"", "B"}, {""}, "x.pdb"), ElementsAre(""));
    EXPECT_THAT(compare_chains({"A"}, {}, "x.pdb"), IsEmpty());
}

// Names are checked in the annotation's order, so Q is reported and R is not mentioned. The whole
// message is compared, with its leading and closing line feeds.
TEST(CompareChains, FirstMissingChainStopsTheRun) {
    EXPECT_EQ(fatal_message([] { compare_chains({"A", "B"}, {"A", "Q", "R"}, "dir/1abc.pdb"); }),
              "\nError: chain name Q not found in dir/1abc.pdb\n");
    // An empty chain name leaves two blanks in a row in the message.
    EXPECT_EQ(fatal_message([] { compare_chains({"A"}, {""}, "x.pdb"); }), "\nError: chain name  not found in x.pdb\n");
    // A name is compared as a whole: having both A and B does not satisfy AB. The file name is
    // printed as given, with its leading blank.
    EXPECT_EQ(fatal_message([] { compare_chains({"A", "B"}, {"AB"}, " my file.pdb"); }),
              "\nError: chain name AB not found in  my file.pdb\n");
    EXPECT_EQ(fatal_message([] { compare_chains({}, {"a"}, "x.pdb"); }), "\nError: chain name a not found in x.pdb\n");
}

// ---- intern_residues ------------------------------------------------------------------

TEST(InternResidues, RegionLines) {
    struct Case {
        const char* name;
        std::string line;
        // An empty list stands both for a line that does not fit the form and for one that fits
        // but has a non-membrane type. The cases with two elements tell these apart: a first bound
        // of "x" does not fit, so the search goes on and finds 8 to 9, while type 2 does fit and
        // ends the search with nothing.
        std::vector<long long> expected;
    };
    const Case cases[] = {
        {"type H", region("3", "5", "H"), {3, 4, 5}},
        {"type B", region("3", "3", "B"), {3}},
        {"type C", region("0", "1", "C"), {0, 1}},
        {"type I", region("10", "11", "I"), {10, 11}},
        {"types 1, 2, L, U add nothing", region("3", "5", "1") + region("3", "5", "2"), {}},
        {"type L", region("3", "5", "L"), {}},
        {"type U", region("3", "5", "U"), {}},
        {"lower-case type", region("3", "5", "h"), {}},
        {"two-character type", region("3", "5", "HH"), {}},
        {"first above last", region("5", "3", "H"), {}},
        {"leading zeros", region("007", "009", "H"), {7, 8, 9}},
        {"negative number", region("-2", "3", "H"), {}},
        {"insertion letter", region("3A", "5", "H"), {}},
        {"empty value", region("", "5", "H"), {}},
        {"decimal point", region("3", "5.0", "H"), {}},
        {"empty seq_beg", "<REGION seq_beg=\"\" pdb_beg=\"3\" seq_end=\"2\" pdb_end=\"5\" type=\"H\"/>", {}},
        {"tabs, carriage returns and form feeds between attributes",
         "<REGION\tseq_beg=\"1\"\r pdb_beg=\"3\"\fseq_end=\"2\"  \t pdb_end=\"4\"\ttype=\"H\"/>", {3, 4}},
        {"no white space between two attributes",
         "<REGION seq_beg=\"1\" pdb_beg=\"3\"seq_end=\"2\" pdb_end=\"4\" type=\"H\"/>", {}},
        {"another order", "<REGION pdb_beg=\"3\" seq_beg=\"1\" seq_end=\"2\" pdb_end=\"4\" type=\"H\"/>", {}},
        {"another attribute among them",
         "<REGION seq_beg=\"1\" pdb_beg=\"3\" x=\"0\" seq_end=\"2\" pdb_end=\"4\" type=\"H\"/>", {}},
        {"single quotes", "<REGION seq_beg='1' pdb_beg='3' seq_end='2' pdb_end='4' type='H'/>", {}},
        {"anything after the type's closing quote", region("3", "4", "H") + " garbage", {3, 4}},
        {"two elements: the leftmost counts", region("3", "4", "H") + region("8", "9", "H"), {3, 4}},
        {"the leftmost that fits counts", region("x", "4", "H") + region("8", "9", "B"), {8, 9}},
        {"a non-membrane leftmost element hides the next", region("3", "4", "2") + region("8", "9", "H"), {}},
        {"inside an XML comment", "<!-- " + region("3", "4", "H") + " -->", {3, 4}},
        {"lower-case element", "<region seq_beg=\"1\" pdb_beg=\"3\" seq_end=\"2\" pdb_end=\"4\" type=\"H\"/>", {}},
    };
    for (const Case& c : cases) {
        // Each line is put inside a block of chain A because regions outside the chain's block are
        // not read. Only the line under test differs from case to case.
        const Lines xml = lines_of({"<CHAIN CHAINID=\"A\">", c.line, "</CHAIN>"});
        EXPECT_EQ(members(intern_residues("A", xml)), c.expected) << c.name;
    }
}

TEST(InternResidues, RegionSpreadOverTwoLinesIsNotRead) {
    // Matching goes line by line, so neither half fits the form, although the same attributes on
    // one line would give 3 and 4.
    const Lines xml = lines_of({"<CHAIN CHAINID=\"A\">", "<REGION seq_beg=\"1\" pdb_beg=\"3\"",
                                "seq_end=\"2\" pdb_end=\"4\" type=\"H\"/>", "</CHAIN>"});
    EXPECT_THAT(members(intern_residues("A", xml)), IsEmpty());
}

TEST(InternResidues, BlockOfTheChain) {
    // Each region has numbers of its own, so the result tells which lines were read. 1, 5 and 9
    // lie outside every block and must not turn up for any chain.
    const Lines xml = lines_of({
        region("1", "1", "H"),                                  // 0: before every block
        "<CHAIN CHAINID=\"A\">" + region("2", "2", "H"),       // 1: block start of A, region on it
        region("3", "3", "H"),                                  // 2
        region("4", "4", "B") + "</CHAIN>",                     // 3: block end, region on it
        region("5", "5", "H"),                                  // 4: between blocks
        "<CHAIN CHAINID=\"AB\">",                               // 5: not chain A
        region("6", "6", "H"),                                  // 6
        "</CHAIN>",                                             // 7
        "<CHAIN CHAINID=\"C\">" + region("7", "8", "I") + "</CHAIN>",  // 8: a block of one line
        region("9", "9", "H"),                                  // 9
    });
    // The lines that open and close the block belong to it, which is where 2 and 4 come from.
    EXPECT_EQ(members(intern_residues("A", xml)), (std::vector<long long>{2, 3, 4}));
    EXPECT_EQ(members(intern_residues("AB", xml)), (std::vector<long long>{6}));
    // Start and end are found on the same line, so the block stops there and does not run on to
    // the 9 below.
    EXPECT_EQ(members(intern_residues("C", xml)), (std::vector<long long>{7, 8}));
}

TEST(InternResidues, BlockStartNearestTheEndOfTheFile) {
    // A chain listed twice reads, both times, the block that begins at the later line.
    const Lines xml = lines_of({
        "<CHAIN CHAINID=\"A\">", region("1", "2", "H"), "</CHAIN>",
        "<CHAIN CHAINID=\"A\">", region("5", "6", "H"), "</CHAIN>",
    });
    // The listing keeps both entries, and compare_chains keeps repeats as well, so a caller that
    // loops over the chains asks for A twice and gets 5 and 6 each time. The regions of the
    // earlier block are not merged in.
    EXPECT_THAT(chains_check_xml(xml), ElementsAre("A", "A"));
    EXPECT_EQ(members(intern_residues("A", xml)), (std::vector<long long>{5, 6}));
}

TEST(InternResidues, BlockWithoutEndRunsToTheLastLine) {
    const Lines xml = lines_of({"<CHAIN CHAINID=\"A\">", region("1", "2", "H"), "", region("9", "9", "C")});
    // The empty line does not end the block, and the 9 shows that the last line is still part of
    // it.
    EXPECT_EQ(members(intern_residues("A", xml)), (std::vector<long long>{1, 2, 9}));
}

TEST(InternResidues, ChainListedWithAnotherWhiteSpaceCharacter) {
    // No line holds the block-start form for B: its block starts at the last line that lists it.
    const Lines xml = lines_of({
        "<CHAIN CHAINID=\"A\">", region("1", "2", "H"), "</CHAIN>",
        "<CHAIN\tCHAINID=\"B\">", region("3", "3", "H"), "</CHAIN>",
        "<CHAIN\rCHAINID=\"B\">", region("7", "8", "H"), "</CHAIN>",
    });
    EXPECT_THAT(chains_check_xml(xml), ElementsAre("A", "B", "B"));
    // Of the two listings of B, the one with the carriage return comes later and wins. The 3 under
    // the tab form is left out.
    EXPECT_EQ(members(intern_residues("B", xml)), (std::vector<long long>{7, 8}));
}

TEST(InternResidues, EmptyChainId) {
    const Lines xml = lines_of({"<CHAIN CHAINID=\"A\">", region("1", "1", "H"), "</CHAIN>", "<CHAIN CHAINID=\"\">",
                                region("4", "4", "H"), "</CHAIN>"});
    // Asking for the empty id must select the block with nothing between the quotes, not fall back
    // to chain A and its 1.
    EXPECT_EQ(members(intern_residues("", xml)), (std::vector<long long>{4}));
}

TEST(InternResidues, HugeRegionsStayRanges) {
    // Both regions go beyond 64 bits: the first ends above the largest unsigned value, and the
    // second starts at 2^64 + 1. Listing the residues one by one could not finish, so the bounds
    // alone have to be stored.
    const Lines xml = lines_of({"<CHAIN CHAINID=\"A\">", region("0", "99999999999999999999", "H"),
                                region("18446744073709551617", "18446744073709551620", "B"), "</CHAIN>"});
    // Kept as ranges: two regions, two entries, whatever their widths.
    const MembraneResidues residues = intern_residues("A", xml);
    // Regions with such bounds are neither dropped nor joined.
    EXPECT_EQ(residues.size(), 2u);
    EXPECT_TRUE(is_membrane_residue(residues, 0));
    EXPECT_TRUE(is_membrane_residue(residues, 9999));
    EXPECT_TRUE(is_membrane_residue(residues, 1e15));
    EXPECT_FALSE(is_membrane_residue(residues, -1));
}

TEST(InternResidues, OnePassIndexFindsTheBlocksTheSearchFinds) {
    // Every chain a file lists, and one it does not, read with the file's block index and by
    // searching the file: the same regions, sequence regions and sequences.
    std::vector<Lines> files = {
        lines_of({region("1", "1", "H"), "<CHAIN CHAINID=\"A\">" + region("2", "2", "H"), region("3", "3", "H"),
                  region("4", "4", "B") + "</CHAIN>", "<CHAIN CHAINID=\"AB\">", region("6", "6", "H"), "</CHAIN>",
                  "<CHAIN CHAINID=\"C\">" + region("7", "8", "I") + "</CHAIN>"}),
        lines_of({"<CHAIN CHAINID=\"A\">", region("1", "2", "H"), "</CHAIN>", "<CHAIN CHAINID=\"A\">",
                  "<SEQ>MKV LLA</SEQ>", region("5", "6", "H"), "</CHAIN>"}),
        lines_of({"<CHAIN CHAINID=\"A\">", region("1", "2", "H"), "</CHAIN>", "<CHAIN\tCHAINID=\"B\">",
                  region("3", "3", "H"), "</CHAIN>", "<CHAIN\rCHAINID=\"B\">", region("7", "8", "H"), "</CHAIN>"}),
        lines_of({"<CHAIN CHAINID=\"A\">", region("1", "1", "H"), "</CHAIN>", "<CHAIN CHAINID=\"\">",
                  region("4", "4", "H"), "</CHAIN>"}),
        // Two block starts on one line, a listing after a block start, a start without a quote.
        lines_of({"<CHAIN CHAINID=\"A\"><CHAIN CHAINID=\"B\">" + region("2", "3", "H"), "</CHAIN>",
                  "<CHAIN\tCHAINID=\"C\"> <CHAIN CHAINID=\"D\">", region("9", "9", "B"), "<CHAIN CHAINID=\"E"}),
    };
    for (const char* name : {"1a0s.xml", "2a79.xml"})
        files.push_back(split_lines(korval::testing_support::read_text(std::string(KORVAL_DATA_DIR) + "/" + name)));
    for (std::size_t f = 0; f < files.size(); ++f) {
        const Lines& xml = files[f];
        // The index is built once per file and then serves every chain of that file. It describes
        // the lines of this `xml`, so it must be passed together with the same lines.
        const ChainBlockIndex blocks = index_chain_blocks(xml);
        std::vector<std::string> chains = chains_check_xml(xml);
        chains.push_back("Z9");
        for (const std::string& chain : chains) {
            // Files 0 to 4 are the ones written out above; 5 and 6 are the two read from the data
            // directory.
            SCOPED_TRACE("file " + std::to_string(f) + ", chain " + chain);
            // Leaving out the index makes the function search the file, which gives the reference
            // result. Only residues in the default window of members() are compared here; the
            // sequence regions below are compared without that limit.
            EXPECT_EQ(members(intern_residues(chain, xml, &blocks)), members(intern_residues(chain, xml)));
            const auto indexed = intern_sequence_regions(chain, xml, &blocks);
            const auto searched = intern_sequence_regions(chain, xml);
            // This has to be an ASSERT: the loop below uses the size of `indexed` to index
            // `searched`, and would read past its end if the sizes differed.
            ASSERT_EQ(indexed.size(), searched.size());
            for (std::size_t k = 0; k < indexed.size(); ++k) {
                EXPECT_EQ(indexed[k].first, searched[k].first);
                EXPECT_EQ(indexed[k].sequence_first, searched[k].sequence_first);
            }
            EXPECT_EQ(intern_sequence(chain, xml, &blocks), intern_sequence(chain, xml));
        }
    }
}

TEST(IsMembraneResidue, NumericEquality) {
    // Both bounds of a range are included, and a range of a single residue repeats its number.
    const MembraneResidues residues = {{7, 9}, {12, 12}};
    EXPECT_TRUE(is_membrane_residue(residues, 7));
    EXPECT_TRUE(is_membrane_residue(residues, 9.0));
    EXPECT_TRUE(is_membrane_residue(residues, -0.0 + 12));
    // 8.5 lies between 7 and 9 but equals no whole residue number, so a test of the bounds alone
    // would not be enough.
    EXPECT_FALSE(is_membrane_residue(residues, 8.5));
    EXPECT_FALSE(is_membrane_residue(residues, 10));
    // Converting infinity to an integer type is undefined in C++, so this answer must be reached
    // without such a conversion.
    EXPECT_FALSE(is_membrane_residue(residues, std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(is_membrane_residue({}, 7));
    // Negative zero compares equal to zero, so it falls in the range that holds only 0.
    EXPECT_TRUE(is_membrane_residue({{0, 0}}, -0.0));
}

}  // namespace
}  // namespace StructureParse
