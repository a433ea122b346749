// The mmCIF road: a model read from its atom_site table gives, to the last bit, what the same
// model as PDB text gives (E, the residues, the chains, Zperm's moments, the sequence agreement),
// on real structures written as mmCIF by their columns; and it keeps what PDB columns cut.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "error.hpp"
#include "file_io.hpp"
#include "membrane_model.hpp"
#include "null_stream.hpp"
#include "pdb_to_cif.hpp"
#include "rank/model_file.hpp"
#include "rank/score_model.hpp"
#include "scoring_table.hpp"

namespace {

using namespace korval::rank;
using korval::testing_support::CifChanges;
using korval::testing_support::pdb_to_cif;
namespace fs = std::filesystem;

const korval::EnergyTable& membrane_table() {
    static const korval::EnergyTable table = [] {
        std::string text;
        EXPECT_EQ(korval::read_whole_file(std::string(KORVAL_EXAMPLES_DIR) + "/../data/membrane-ca.intp", text), 0);
        return korval::EnergyTable(korval::parse_scoring_table(text));
    }();
    return table;
}

struct Scored {
    ModelScore score;
    ModelDetail detail;
};

Scored score_pdb(const std::string& pdb, const Annotation& annotation) {
    korval::RandomEngine engine(1);
    Scored scored;
    scored.score = score_model(StructureParse::split_lines(pdb), "m.pdb", annotation, membrane_table(), {}, engine, {},
                               &scored.detail);
    return scored;
}

Scored score_cif(const std::string& cif, const Annotation& annotation) {
    korval::RandomEngine engine(1);
    Scored scored;
    scored.score =
        score_model(mmcif_atoms(cif, "m.cif"), "m.cif", annotation, membrane_table(), {}, engine, {}, &scored.detail);
    return scored;
}

// The two roads agree exactly: E and Zperm's moments bit for bit, the same membrane residues
// with the same names and coordinate values, the same chains and numbering.
void expect_same(const Scored& pdb, const Scored& cif, const std::string& what) {
    EXPECT_EQ(pdb.score.E, cif.score.E) << what;
    EXPECT_EQ(pdb.score.perm.mean, cif.score.perm.mean) << what;
    EXPECT_EQ(pdb.score.perm.sd, cif.score.perm.sd) << what;
    EXPECT_EQ(pdb.score.residues, cif.score.residues) << what;
    EXPECT_EQ(pdb.score.chains, cif.score.chains) << what;
    EXPECT_EQ(pdb.score.absent, cif.score.absent) << what;
    EXPECT_EQ(pdb.score.agreement, cif.score.agreement) << what;
    ASSERT_EQ(pdb.detail.membrane_residues.size(), cif.detail.membrane_residues.size()) << what;
    for (auto p = pdb.detail.membrane_residues.begin(), c = cif.detail.membrane_residues.begin();
         p != pdb.detail.membrane_residues.end(); ++p, ++c) {
        EXPECT_EQ(p->first, c->first) << what;
        EXPECT_EQ(p->second.res_name, c->second.res_name) << what;
        EXPECT_EQ(korval::numeric_value(p->second.x), korval::numeric_value(c->second.x)) << what;
        EXPECT_EQ(korval::numeric_value(p->second.y), korval::numeric_value(c->second.y)) << what;
        EXPECT_EQ(korval::numeric_value(p->second.z), korval::numeric_value(c->second.z)) << what;
    }
    ASSERT_EQ(pdb.detail.chains.size(), cif.detail.chains.size()) << what;
    for (std::size_t k = 0; k < pdb.detail.chains.size(); ++k) {
        EXPECT_EQ(korval::numeric_value(pdb.detail.chains[k].first_num),
                  korval::numeric_value(cif.detail.chains[k].first_num))
            << what;
        EXPECT_EQ(pdb.detail.chains[k].offset, cif.detail.chains[k].offset) << what;
        EXPECT_EQ(pdb.detail.chains[k].keys, cif.detail.chains[k].keys) << what;
    }
}

struct RealStructure {
    std::string model;
    std::string annotation;
};

std::vector<RealStructure> real_structures() {
    const std::string examples = KORVAL_EXAMPLES_DIR;
    const std::string data = KORVAL_DATA_DIR;
    const std::string rank_data = KORVAL_RANK_DATA_DIR;
    std::vector<RealStructure> structures = {
        {data + "/1a0s.pdb", data + "/1a0s.xml"},          {data + "/2a79.pdb", data + "/2a79.xml"},
        {examples + "/1a0s.pdb", examples + "/1a0s.xml"},  {rank_data + "/1afo.pdb", rank_data + "/1afo.xml"},
        {rank_data + "/1qjp.pdb", rank_data + "/1qjp.xml"}, {rank_data + "/2l0j.pdb", rank_data + "/2l0j.xml"},
        {rank_data + "/4rlc.pdb", rank_data + "/4rlc.xml"},
    };
    // KORVAL_PARITY_DIR: a folder of structures (NAME.pdb) with their annotations (NAME.xml
    // in the same folder or in ../annotations), checked the same way; the training set, say.
    if (const char* more = std::getenv("KORVAL_PARITY_DIR"))
        for (const fs::directory_entry& entry : fs::directory_iterator(more)) {
            if (entry.path().extension() != ".pdb") continue;
            fs::path xml = entry.path();
            xml.replace_extension(".xml");
            if (!fs::exists(xml)) xml = entry.path().parent_path().parent_path() / "annotations" / xml.filename();
            if (fs::exists(xml)) structures.push_back({entry.path().string(), xml.string()});
        }
    return structures;
}

TEST(MmcifRoad, RealStructuresAsMmcifGiveThePdbResultsToTheLastBit) {
    std::size_t compared = 0;
    for (const RealStructure& structure : real_structures()) {
        std::string pdb;
        ASSERT_EQ(korval::read_whole_file(structure.model, pdb), 0) << structure.model;
        const Annotation annotation = load_annotation(structure.annotation);
        Scored from_pdb;
        try {
            from_pdb = score_pdb(pdb, annotation);
        } catch (const korval::FatalError& error) {
            // A structure that the PDB road refuses is refused by the mmCIF road too.
            EXPECT_THROW(score_cif(pdb_to_cif(pdb), annotation), korval::FatalError) << structure.model;
            continue;
        }
        const Scored from_cif = score_cif(pdb_to_cif(pdb), annotation);
        expect_same(from_pdb, from_cif, structure.model);
        // Moved far along x, where PDB's 8 columns no longer hold the coordinates: the same E
        // to rounding, the same residues and chains.
        const Scored moved = score_cif(pdb_to_cif(pdb, {.chain_names = {}, .x_shift = 150000}), annotation);
        EXPECT_NEAR(moved.score.E, from_pdb.score.E, 1e-6 * (1 + std::fabs(from_pdb.score.E))) << structure.model;
        EXPECT_EQ(moved.score.residues, from_pdb.score.residues) << structure.model;
        ++compared;
    }
    EXPECT_GE(compared, 7u);
}

// Chain A of 1afo with its membrane region 74-95, and chain B.
const std::string afo = std::string(KORVAL_RANK_DATA_DIR) + "/1afo.pdb";

// An annotation of two chains in the camelCase layout (whose numbers may be negative): the
// first chain's membrane region 74-95, the second's 74-99, numbers shifted by `shift`.
Annotation two_chains(const std::string& a, const std::string& b, long long shift = 0) {
    const auto chain = [shift](const std::string& name, long long last) {
        return "<chain authId=\"" + name + "\" labelId=\"" + name + "\" type=\"alpha\"><regions><region startAuthId=\"" +
               std::to_string(74 + shift) + "\" endAuthId=\"" + std::to_string(last + shift) +
               "\" type=\"H\"/></regions></chain>\n";
    };
    return make_annotation("a.xml", {"<pdbtm transmembrane=\"yes\"><rawData/><chains>\n", chain(a, 95), chain(b, 99),
                                     "</chains></pdbtm>\n"});
}

TEST(MmcifRoad, WholeChainNamesAndNumbersBeyondFourDigits) {
    std::string pdb;
    ASSERT_EQ(korval::read_whole_file(afo, pdb), 0);
    const Scored reference = score_pdb(pdb, two_chains("A", "B"));
    ASSERT_GT(reference.score.residues, 40u);
    struct Case {
        std::string what;
        CifChanges changes;
        Annotation annotation;
    };
    const std::vector<Case> cases = {
        {"chains named AA and BBBB", {.chain_names = {{"A", "AA"}, {"B", "BBBB"}}}, two_chains("AA", "BBBB")},
        {"chains named A and AA", {.chain_names = {{"B", "AA"}}}, two_chains("A", "AA")},
        {"numbers from 100062", {.chain_names = {}, .number_shift = 100000}, two_chains("A", "B", 100000)},
        {"numbers from -99938", {.chain_names = {}, .number_shift = -100000}, two_chains("A", "B", -100000)},
        {"numbers of 15 digits", {.chain_names = {}, .number_shift = 900000000000000}, two_chains("A", "B", 900000000000000)},
    };
    for (const auto& c : cases) {
        const Scored cif = score_cif(pdb_to_cif(pdb, c.changes), c.annotation);
        EXPECT_EQ(cif.score.E, reference.score.E) << c.what;
        EXPECT_EQ(cif.score.residues, reference.score.residues) << c.what;
        EXPECT_EQ(cif.detail.chains.size(), 2u) << c.what;
    }
}

TEST(MmcifRoad, AChainNamedAfterAnotherIsNotMergedWithIt) {
    // Chain B renamed AA: the annotation of chains A and B finds no chain B, and an
    // annotation of chain A alone scores chain A alone, not A and AA together.
    std::string pdb;
    ASSERT_EQ(korval::read_whole_file(afo, pdb), 0);
    const std::string cif = pdb_to_cif(pdb, {.chain_names = {{"B", "AA"}}});
    try {
        score_cif(cif, two_chains("A", "B"));
        ADD_FAILURE() << "scored without chain B";
    } catch (const korval::FatalError& error) {
        EXPECT_EQ(error.message(), "\nError: chain B of the annotation is not in m.cif, whose chains are A, AA\n");
    }
    const Annotation only_a = make_annotation(
        "a.xml", {"<pdbtm>\n", "<CHAIN CHAINID=\"A\">\n",
                  "<REGION seq_beg=\"1\" pdb_beg=\"74\" seq_end=\"1\" pdb_end=\"95\" type=\"H\"/>\n", "</CHAIN>\n",
                  "</pdbtm>\n"});
    const Scored a_alone = score_pdb(pdb, only_a);
    const Scored from_cif = score_cif(cif, only_a);
    EXPECT_EQ(from_cif.score.E, a_alone.score.E);
    EXPECT_EQ(from_cif.score.residues, 22u);
}

TEST(MmcifRoad, NumbersTooFarApartToCountExactlyAreRefused) {
    // Chains numbered from -999999999999999 to 999999999999999 each: their standard numbers
    // would pass 2^52 by the third chain.
    std::string cif = "data_t\nloop_\n_atom_site.group_PDB\n_atom_site.label_atom_id\n_atom_site.label_comp_id\n"
                      "_atom_site.auth_asym_id\n_atom_site.auth_seq_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n"
                      "_atom_site.Cartn_z\n";
    for (const char* chain : {"A", "B", "C"})
        cif += std::string("ATOM CA ALA ") + chain + " -999999999999999 0 0 0\nATOM CA ALA " + chain +
               " 999999999999999 3.8 0 0\n";
    const Annotation annotation = make_annotation(
        "a.xml", {"<pdbtm>\n", "<CHAIN CHAINID=\"A\">\n", "</CHAIN>\n", "<CHAIN CHAINID=\"B\">\n", "</CHAIN>\n",
                  "<CHAIN CHAINID=\"C\">\n", "</CHAIN>\n", "</pdbtm>\n"});
    try {
        score_cif(cif, annotation);
        ADD_FAILURE() << "scored";
    } catch (const korval::FatalError& error) {
        EXPECT_EQ(error.message(),
                  "Error: the residue numbers of m.cif lie too far apart to be counted exactly (chain C, residue "
                  "999999999999999)\n");
    }
}

}  // namespace
