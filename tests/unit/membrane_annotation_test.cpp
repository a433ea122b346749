// Membrane annotations: the camelCase PDBTM layout beside the CHAIN/REGION layout, span files,
// and the one reading road that turns a structure and an annotation into membrane residues.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "derive/derive.hpp"
#include "membrane_annotation.hpp"
#include "membrane_model.hpp"
#include "test_support.hpp"

namespace korval {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::fatal_message;
using testing_support::lines_of;
using testing_support::read_text;

const std::string annotations = std::string(KORVAL_DATA_DIR) + "/annotations/";

StructureParse::Lines file_lines(const std::string& path) { return StructureParse::split_lines(read_text(path)); }

// The membrane residue numbers from `low` to `high` of one chain.
std::vector<long long> members(const Annotation& annotation, const std::string& chain, long long low = -5,
                               long long high = 400) {
    std::vector<long long> out;
    const auto found = annotation.by_chain.find(chain);
    if (found == annotation.by_chain.end()) return out;
    for (long long n = low; n <= high; ++n)
        if (StructureParse::is_membrane_residue(found->second.residues, static_cast<double>(n))) out.push_back(n);
    return out;
}

// A camelCase annotation of chain A with one region of the given letter over 3-5.
StructureParse::Lines v4_with_region(const std::string& letter, const std::string& extra = "") {
    return lines_of({"<?xml version=\"1.0\"?>", "<pdbtm xmlns=\"x\" transmembrane=\"yes\">", "<rawData/>",
                     "<chains><chain authId=\"A\" type=\"alpha\"><regions>",
                     "<region startAuthId=\"3\" startLabelId=\"3\" endAuthId=\"5\" endLabelId=\"5\" type=\"" + letter +
                         "\"/>" + extra,
                     "</regions></chain></chains>", "</pdbtm>"});
}

// ---- The camelCase layout -------------------------------------------------------------

TEST(PdbtmV4, RegionLettersInAndOutOfTheMembrane) {
    // H, B, C, N (I in the CHAIN/REGION layout) and the membrane letters M and K count; the
    // others, I (now the inside) among them, do not.
    for (const char* letter : {"H", "B", "C", "N", "M", "K"})
        EXPECT_THAT(members(read_pdbtm_annotation("a.xml", v4_with_region(letter)), "A"), ElementsAre(3, 4, 5))
            << letter;
    for (const char* letter : {"L", "F", "1", "2", "3", "I", "O", "E", "P", "R", "S", "U"})
        EXPECT_THAT(members(read_pdbtm_annotation("a.xml", v4_with_region(letter)), "A"), ElementsAre()) << letter;
}

TEST(PdbtmV4, AnUnknownLetterIsAnErrorNamingIt) {
    for (const char* letter : {"Z", "h", "HH", ""})
        EXPECT_EQ(fatal_message([&] { read_pdbtm_annotation("a.xml", v4_with_region(letter)); }),
                  std::string("\nError: unknown region type \"") + letter + "\" in chain A of a.xml\n");
}

TEST(PdbtmV4, ChainsSequencesAndNonSelectedChains) {
    const Annotation a = read_pdbtm_annotation("small_v4.xml", file_lines(annotations + "small_v4.xml"));
    EXPECT_EQ(a.form, AnnotationForm::pdbtm_v4);
    // C carries other attribute names, D is not selected: neither is listed.
    EXPECT_THAT(a.chains, ElementsAre("A", "B"));
    EXPECT_THAT(members(a, "A"), ElementsAre(3, 4, 5, 6, 7, 8));
    EXPECT_THAT(members(a, "B"), ElementsAre(2, 3, 4));
    EXPECT_EQ(a.by_chain.at("A").sequence, "LIVFAGLWS");
    EXPECT_EQ(a.by_chain.at("B").sequence, "KLVI");
    EXPECT_TRUE(a.transmembrane);
}

TEST(PdbtmV4, NestedRegionsInsertionCodesAndMissingSequences) {
    // A re-entrant stretch inside a helix leaves the helix whole: a residue lies in the membrane
    // when any membrane region holds it.
    EXPECT_THAT(members(read_pdbtm_annotation("n", file_lines(annotations + "nested_v4.xml")), "A"),
                ElementsAre(3, 4, 5, 6, 7, 8));
    // Insertion codes are read and the residue number alone places a residue.
    EXPECT_THAT(members(read_pdbtm_annotation("i", file_lines(annotations + "icode_v4.xml")), "A"),
                ElementsAre(3, 4, 5, 6, 7, 8));
    const Annotation bare = read_pdbtm_annotation("s", file_lines(annotations + "no_sequence_v4.xml"));
    EXPECT_EQ(bare.by_chain.at("A").sequence, "");
    EXPECT_THAT(members(bare, "A"), ElementsAre(3, 4, 5, 6, 7, 8));
}

TEST(PdbtmV4, TheSameMembraneResiduesAsTheChainRegionLayout) {
    const Annotation v3 = read_pdbtm_annotation("v3", file_lines(std::string(KORVAL_DATA_DIR) + "/1a0s.xml"));
    const Annotation v4 = read_pdbtm_annotation("v4", file_lines(annotations + "1a0s_v4.xml"));
    EXPECT_EQ(v3.form, AnnotationForm::pdbtm_v3);
    EXPECT_EQ(v4.form, AnnotationForm::pdbtm_v4);
    EXPECT_EQ(v3.chains, v4.chains);
    for (const std::string& chain : v3.chains) {
        EXPECT_EQ(members(v3, chain, 0, 600), members(v4, chain, 0, 600)) << chain;
        EXPECT_EQ(v3.by_chain.at(chain).sequence, v4.by_chain.at(chain).sequence) << chain;
    }
}

TEST(PdbtmV4, ARealFileWithItsQuirks) {
    // A chain element with other attribute names, a misspelt element name, a namespace.
    const Annotation a = read_pdbtm_annotation("1e0p_v4.xml", file_lines(annotations + "1e0p_v4.xml"));
    EXPECT_EQ(a.form, AnnotationForm::pdbtm_v4);
    EXPECT_THAT(a.chains, ElementsAre("A", "B"));
    EXPECT_FALSE(members(a, "A").empty());
}

TEST(PdbtmV4, DetectionAndFaults) {
    // rawData outside the root's children, or only in a comment: the CHAIN/REGION reading.
    const Annotation commented = read_pdbtm_annotation(
        "c.xml", lines_of({"<pdbtm TMP=\"no\"><!-- <rawData/> -->", "<CHAIN CHAINID=\"A\">",
                           "<REGION seq_beg=\"1\" pdb_beg=\"3\" seq_end=\"3\" pdb_end=\"5\" type=\"I\"/>", "</CHAIN>",
                           "</pdbtm>"}));
    EXPECT_EQ(commented.form, AnnotationForm::pdbtm_v3);
    EXPECT_THAT(members(commented, "A"), ElementsAre(3, 4, 5));
    EXPECT_FALSE(commented.transmembrane);
    // Not well-formed once known to be in the camelCase layout: an error with the line.
    EXPECT_EQ(fatal_message([] {
                  read_pdbtm_annotation("b.xml", lines_of({"<pdbtm>", "<rawData/>", "<chains>", "</chain>", "</pdbtm>"}));
              }),
              "\nError: b.xml is not well-formed XML (line 4: the closing tag </chain> does not match <chains>)\n");
    EXPECT_THAT(fatal_message([] {
                    read_pdbtm_annotation("b.xml", lines_of({"<pdbtm>", "<rawData/>", "<chains>"}));
                }),
                HasSubstr("is not closed"));
    EXPECT_EQ(fatal_message([] {
                  read_pdbtm_annotation(
                      "b.xml", lines_of({"<pdbtm><rawData/><chains>",
                                         "<chain authId=\"A\"><regions><region startAuthId=\"x\" endAuthId=\"5\" "
                                         "type=\"H\"/>",
                                         "</regions></chain></chains></pdbtm>"}));
              }),
              "\nError: a region of chain A in b.xml has no whole-number startAuthId and endAuthId\n");
    const Annotation not_tm = read_pdbtm_annotation(
        "n.xml", lines_of({"<pdbtm transmembrane=\"no\">", "<rawData/>", "<chains/>", "</pdbtm>"}));
    EXPECT_FALSE(not_tm.transmembrane);
    EXPECT_TRUE(not_tm.chains.empty());
}

// What is no element is passed over in a loop: text around and inside a sequence is kept
// (CDATA sections as text), comments and the like leave nothing, and however many of them
// there are the same chains and regions come out. Elements nested more than 1,000 deep are
// refused with the line.
TEST(PdbtmV4, CommentsInstructionsCdataAndDeclarationsAnyNumberAndNestingBounded) {
    const auto annotation = [](const std::string& filler, const std::string& in_sequence) {
        return lines_of({"<?xml version=\"1.0\"?>", "<!DOCTYPE pdbtm>", "<pdbtm><rawData/>" + filler,
                         "<chains><chain authId=\"A\"><sequence>AC" + in_sequence + "DE</sequence>",
                         "<regions><region startAuthId=\"3\" endAuthId=\"5\" type=\"H\"/></regions></chain>",
                         "</chains></pdbtm>"});
    };
    std::string many;
    for (int i = 0; i < 100000; ++i) many += "<!-- x --><?pi x?><![CDATA[]]><!x>";
    const struct {
        std::string filler;
        std::string in_sequence;
        std::string sequence;
    } cases[] = {
        {"", "", "ACDE"},
        {"<!-- <chains><chain authId=\"B\"> -->", "<!-- FF -->", "ACDE"},
        {"<?pi <chains>?>", "<?pi GG?>", "ACDE"},
        {"<!x <chains>>", "<![CDATA[FG]]>", "ACFGDE"},
        {many, many, "ACDE"},
    };
    for (const auto& c : cases) {
        const Annotation a = read_pdbtm_annotation("a.xml", annotation(c.filler, c.in_sequence));
        EXPECT_EQ(a.form, AnnotationForm::pdbtm_v4);
        EXPECT_THAT(a.chains, ElementsAre("A"));
        EXPECT_THAT(members(a, "A"), ElementsAre(3, 4, 5));
        EXPECT_EQ(a.by_chain.at("A").sequence, c.sequence) << c.filler.substr(0, 40);
    }
    const auto nested = [](int depth) {
        std::string open, close;
        for (int i = 0; i < depth; ++i) {
            open += "<a>";
            close += "</a>";
        }
        return lines_of({"<pdbtm><rawData/>", open, "<chains><chain authId=\"A\"/></chains>", close, "</pdbtm>"});
    };
    EXPECT_THAT(read_pdbtm_annotation("a.xml", nested(998)).chains, ElementsAre("A"));  // 1,000 deep with chains
    EXPECT_EQ(fatal_message([&] { read_pdbtm_annotation("a.xml", nested(999)); }),
              "\nError: a.xml is not well-formed XML (line 3: elements nested more than 1000 deep)\n");
    EXPECT_EQ(fatal_message([&] { read_pdbtm_annotation("a.xml", nested(1000000)); }),
              "\nError: a.xml is not well-formed XML (line 2: elements nested more than 1000 deep)\n");
    // A construct that does not end is an error of its own.
    EXPECT_EQ(fatal_message([] { read_pdbtm_annotation("a.xml", lines_of({"<pdbtm><rawData/>", "<!-- no end"})); }),
              "\nError: a.xml is not well-formed XML (line 2: a \"<!--\" that does not end)\n");
}

// The CHAIN/REGION blocks read in one pass are those the chain-by-chain readers give, on real
// files and on blocks left open; blocks left open that would give too much are refused.
TEST(PdbtmV3, BlocksReadInOnePassAsChainByChain) {
    const std::string data = KORVAL_DATA_DIR;
    std::vector<StructureParse::Lines> files;
    for (const char* name : {"/1a0s.xml", "/2a79.xml", "/annotations/small.xml", "/hostile/base.xml"})
        files.push_back(file_lines(data + std::string(name)));
    files.push_back(lines_of({"<pdbtm>", "<CHAIN CHAINID=\"A\">", "<CHAIN\tCHAINID=\"B\">",
                              "<REGION seq_beg=\"2\" pdb_beg=\"3\" seq_end=\"4\" pdb_end=\"5\" type=\"H\"/>",
                              "<SEQ>AC", "DE </CHAIN> FG", "<CHAIN CHAINID=\"C\"><SEQ>XY</SEQ>",
                              "<REGION seq_beg=\"1\" pdb_beg=\"9\" seq_end=\"2\" pdb_end=\"8\" type=\"B\"/>",
                              "<CHAIN CHAINID=\"A\">", "<REGION seq_beg=\"1\" pdb_beg=\"7\" seq_end=\"1\" "
                              "pdb_end=\"7\" type=\"I\"/></CHAIN>"}));
    for (const StructureParse::Lines& xml : files) {
        std::vector<std::string> chains;
        for (const std::string& chain : StructureParse::chains_check_xml(xml))
            if (std::find(chains.begin(), chains.end(), chain) == chains.end()) chains.push_back(chain);
        ASSERT_FALSE(chains.empty());
        const auto blocks = StructureParse::read_chain_blocks(chains, xml, "a.xml");
        for (const std::string& chain : chains) {
            const StructureParse::ChainBlock& block = blocks.at(chain);
            const auto residues = StructureParse::intern_residues(chain, xml);
            ASSERT_EQ(block.residues.size(), residues.size()) << chain;
            for (std::size_t k = 0; k < residues.size(); ++k) {
                EXPECT_EQ(block.residues[k].first, residues[k].first);
                EXPECT_EQ(block.residues[k].last, residues[k].last);
            }
            const auto mapped = StructureParse::intern_sequence_regions(chain, xml);
            ASSERT_EQ(block.mapped.size(), mapped.size()) << chain;
            for (std::size_t k = 0; k < mapped.size(); ++k)
                EXPECT_EQ(block.mapped[k].sequence_first, mapped[k].sequence_first);
            EXPECT_EQ(block.sequence, StructureParse::intern_sequence(chain, xml)) << chain;
        }
    }
    // 3,000 chains left open before 2,000 regions: 6 million regions, refused.
    StructureParse::Lines open_chains = lines_of({"<pdbtm>"});
    for (int i = 0; i < 3000; ++i) open_chains.push_back("<CHAIN CHAINID=\"c" + std::to_string(i) + "\">\n");
    for (int i = 0; i < 2000; ++i)
        open_chains.push_back("<REGION seq_beg=\"1\" pdb_beg=\"1\" seq_end=\"6\" pdb_end=\"6\" type=\"H\"/>\n");
    EXPECT_EQ(fatal_message([&] { read_pdbtm_annotation("open.xml", open_chains); }),
              "\nError: the annotation open.xml gives its chains more than 4000000 membrane regions in all (a CHAIN "
              "element without its closing tag runs to the end of the file)\n");
}

// ---- Span files -----------------------------------------------------------------------

TEST(SpanFile, ReadByContent) {
    const StructureParse::Lines span =
        lines_of({"model title", "2 13", "antiparallel", "n2c", "  3   5   3   5", "10 12 10 12"});
    EXPECT_TRUE(looks_like_span(span));
    const Annotation a = read_annotation("m.span", span);
    EXPECT_EQ(a.form, AnnotationForm::span);
    EXPECT_EQ(a.span_residues, 13);
    ASSERT_EQ(a.segments.size(), 2u);
    EXPECT_EQ(a.segments[1].first, 10);
    EXPECT_EQ(a.segments[1].last, 12);
    EXPECT_FALSE(looks_like_span(lines_of({"<pdbtm>", "<chain>", "antiparallel", "n2c"})));
    EXPECT_FALSE(looks_like_span(lines_of({"title", "2 13", "sideways", "n2c"})));
    EXPECT_EQ(fatal_message([] {
                  read_annotation("m.span", lines_of({"t", "2 13", "parallel", "n2c", "3 5 3 5"}));
              }),
              "\nError: the span file m.span announces 2 segments and holds 1\n");
    EXPECT_EQ(fatal_message([] {
                  read_annotation("m.span", lines_of({"t", "1 13", "parallel", "n2c", "5 3 5 3"}));
              }),
              "\nError: line 5 of the span file m.span is not a segment \"start end start end\" (start from 1, "
              "not above end)\n");
}

// A million segments over the same residues, and segments far past the model: each residue
// in the membrane once, the work that of the segments and the residues.
TEST(SpanFile, AMillionOverlappingSegmentsCountEachResidueOnce) {
    ModelAtoms atoms;
    for (int k = 1; k <= 30; ++k) atoms.push_back({k <= 15 ? "A" : "BB", k, "", "LEU", std::to_string(3.8 * k), "0", "0"});
    StructureParse::Lines span = lines_of({"model", "1000002 30", "parallel", "n2c"});
    for (int i = 0; i < 1000000; ++i) span.push_back("2 4 2 4\n");
    span.push_back("14 16 14 16\n");
    span.push_back("29 99999999999999 29 99999999999999\n");
    const Annotation annotation = read_annotation("m.span", span);
    std::ostringstream report;
    const MembraneModel model = read_membrane_model(
        atoms, "m.cif", [&annotation]() -> const Annotation& { return annotation; }, report);
    std::vector<double> keys;
    for (const auto& [key, record] : model.membrane_residues) keys.push_back(key);
    // Chain A 1-15 then BB from 20 (15 + 4 + 1): residues 2-4 and 14-15 of A, 16 and 29-30 of BB.
    EXPECT_THAT(keys, ElementsAre(2, 3, 4, 14, 15, 20, 33, 34));
}

// ---- The reading road -----------------------------------------------------------------

struct Road {
    MembraneModel model;
    std::string report;
};

Road road(const StructureParse::Lines& pdb, const Annotation& annotation, bool list_chains = false) {
    std::ostringstream report;
    RoadSettings settings;
    settings.list_model_chains = list_chains;
    Road r;
    r.model = read_membrane_model(
        pdb, "m.pdb", [&annotation]() -> const Annotation& { return annotation; }, report, settings);
    r.report = report.str();
    return r;
}

// A chain's keys are the standard numbers it adds: where it only gives new records to numbers
// that an earlier chain holds (chain A's numbers fall back at its end), those are not its keys.
TEST(ReadingRoad, KeysAreTheNumbersAChainAdds) {
    auto ca = [](const char* chain, int number) {
        char line[96];
        std::snprintf(line, sizeof line, "ATOM   %4d  CA  ALA %s%4d      11.104   6.134  -6.504  1.00  0.00           C",
                      number, chain, number);
        return std::string(line);
    };
    std::vector<std::string> atoms;
    for (int n = 1; n <= 10; ++n) atoms.push_back(ca("A", n));
    atoms.push_back(ca("A", 3));
    for (int n = 1; n <= 5; ++n) atoms.push_back(ca("B", n));
    const Annotation annotation = read_pdbtm_annotation(
        "m.xml", lines_of({"<?xml version=\"1.0\"?>", "<pdbtm ID=\"test\" TMP=\"yes\">",
                           "  <CHAIN CHAINID=\"A\" NUM_TM=\"1\" TYPE=\"alpha\">",
                           "    <REGION seq_beg=\"1\" pdb_beg=\"1\" seq_end=\"99\" pdb_end=\"99\" type=\"H\"/>",
                           "  </CHAIN>", "  <CHAIN CHAINID=\"B\" NUM_TM=\"1\" TYPE=\"alpha\">",
                           "    <REGION seq_beg=\"1\" pdb_beg=\"1\" seq_end=\"99\" pdb_end=\"99\" type=\"H\"/>",
                           "  </CHAIN>", "</pdbtm>"}));
    const Road r = road(lines_of(atoms), annotation);
    ASSERT_EQ(r.model.chains.size(), 2u);
    EXPECT_THAT(r.model.chains[0].keys, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10));
    EXPECT_EQ(r.model.chains[1].offset, 7);  // from A's last line, numbered 3, + 4
    EXPECT_THAT(r.model.chains[1].keys, ElementsAre(11, 12));  // 8, 9 and 10 were A's
    EXPECT_EQ(r.model.membrane_residues.size(), 12u);
    EXPECT_THAT(r.report, testing::HasSubstr("number 3 (name: A coord.: 11.104 6.134 -6.504) follows 10\n"));
}

TEST(ReadingRoad, ChainsKeysAndAgreement) {
    const StructureParse::Lines pdb = file_lines(annotations + "small.pdb");
    const Road v3 = road(pdb, read_pdbtm_annotation("v3", file_lines(annotations + "small.xml")));
    const Road v4 = road(pdb, read_pdbtm_annotation("v4", file_lines(annotations + "small_v4.xml")));
    EXPECT_EQ(v3.report, v4.report);
    ASSERT_EQ(v3.model.chains.size(), 2u);
    EXPECT_EQ(v3.model.chains[0].chain, "A");
    EXPECT_THAT(v3.model.chains[0].keys, ElementsAre(3, 4, 5, 6, 7, 8));
    EXPECT_THAT(v3.model.chains[1].keys, ElementsAre(14, 15, 16));  // B from 8 + 4 + 1
    EXPECT_THAT(v3.model.model_chains, ElementsAre("A", "B", "C"));
    // Every membrane residue's letter is the annotation's.
    EXPECT_EQ(sequence_agreement(v3.model, read_pdbtm_annotation("v3", file_lines(annotations + "small.xml"))), 1.0);
    EXPECT_EQ(sequence_agreement(v4.model, read_pdbtm_annotation("v4", file_lines(annotations + "small_v4.xml"))), 1.0);
    const Annotation bare = read_pdbtm_annotation("s", file_lines(annotations + "no_sequence_v4.xml"));
    EXPECT_EQ(sequence_agreement(road(pdb, bare).model, bare), std::nullopt);
}

TEST(ReadingRoad, MissingChainsAndPositionalMembranes) {
    const StructureParse::Lines pdb = file_lines(annotations + "small.pdb");
    const Annotation with_d = read_pdbtm_annotation(
        "d.xml", lines_of({"<CHAIN CHAINID=\"A\">", "</CHAIN>", "<CHAIN CHAINID=\"D\">", "</CHAIN>"}));
    EXPECT_EQ(fatal_message([&] { road(pdb, with_d); }), "\nError: chain name D not found in m.pdb\n");
    EXPECT_EQ(fatal_message([&] { road(pdb, with_d, true); }),
              "\nError: chain D of the annotation is not in m.pdb, whose chains are A, B, C\n");

    // The frame: C-alpha atoms within 6 A of z = 0: A 3 to 6 (5A, at z = 3, dropped as a
    // repeat of 5), none of B (z 8 to 20) or C.
    const Road frame = road(pdb, frame_annotation(6));
    EXPECT_EQ(frame.model.membrane_residues.size(), 4u);
    EXPECT_THAT(frame.model.chains[0].keys, ElementsAre(3, 4, 5, 6));
    // A span file counts residues from 1 in file order over every chain (5A is one of them):
    // 10-12 are B 1-3, at standard numbers 13-15.
    const Annotation span =
        read_annotation("m.span", lines_of({"t", "1 15", "antiparallel", "n2c", "10 12 10 12"}));
    const Road spanned = road(pdb, span);
    EXPECT_EQ(spanned.model.membrane_residues.size(), 3u);
    EXPECT_THAT(spanned.model.chains[1].keys, ElementsAre(13, 14, 15));
}

// ---- korval-derive's inputs -----------------------------------------------------------

TEST(DeriveRoad, BothLayoutsGiveTheSameStructureAndMisfitsAreLeftOut) {
    const std::string data = KORVAL_DATA_DIR;
    const derive::MembraneStructure v3 = derive::load_structure({"1a0s", data + "/1a0s.pdb", data + "/1a0s.xml"});
    const derive::MembraneStructure v4 =
        derive::load_structure({"1a0s", data + "/1a0s.pdb", annotations + "1a0s_v4.xml"});
    EXPECT_EQ(v3.chain_sequences, v4.chain_sequences);
    EXPECT_EQ(v3.pairs.names, v4.pairs.names);
    EXPECT_EQ(v3.pairs.pairs.size(), v4.pairs.pairs.size());

    std::ostringstream err;
    const std::vector<derive::MembraneStructure> loaded = derive::load_structures(
        {{"soluble", annotations + "small.pdb", annotations + "not_transmembrane_v4.xml"},
         {"wrong", data + "/rank/1qjp.pdb", data + "/rank/4rlc.xml"},
         {"small", annotations + "small.pdb", annotations + "small_v4.xml"}},
        err);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].id, "small");
    EXPECT_THAT(err.str(), HasSubstr("skipped soluble (" + annotations + "small.pdb): Error: the annotation " +
                                     annotations + "not_transmembrane_v4.xml marks the protein as not transmembrane"));
    EXPECT_THAT(err.str(), HasSubstr("skipped wrong (" + data + "/rank/1qjp.pdb): Error: only "));
}

}  // namespace
}  // namespace korval
