// The readers on real entries: 1A0S (sucrose porin, chains P, Q, R, with its PDBTM annotation)
// and 2A79 (Kv1.2 with its beta subunit, chains A to D, with an annotation written for the
// tests). The expected figures come from the files: 1A0S numbers every chain from 71 to 483
// without a gap or repeat; 2A79 numbers A from 36 to 361 and B in stretches 32-131, 219-243 and
// 288-421, and C (1-52) and D (1-21) are UNK residues only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run.hpp"
#include "structure_parse.hpp"

namespace StructureParse {
namespace {

using testing::ElementsAre;

const std::string data_dir = KORVAL_DATA_DIR;

struct Readout {
    Lines pdb_file;
    ModelRange range;
    std::vector<std::string> pdb_chains;
    std::vector<std::string> chainList;
    std::vector<std::string> first_nums;
    std::vector<std::size_t> membrane_counts;  // residues of each chain in its membrane regions
    std::vector<double> offsets;
    ResidueTable table;
    std::string out;
};

// The readers in the order the run takes them.
Readout read_entry(const std::string& pdb, const std::string& xml) {
    Readout r;
    r.pdb_file = read_file(data_dir + "/" + pdb);
    r.range = find_best_model(r.pdb_file);
    r.pdb_chains = chains_check_pdb(r.range.start, r.range.end, r.pdb_file);
    const Lines xml_file = read_file(data_dir + "/" + xml);
    r.chainList = compare_chains(r.pdb_chains, chains_check_xml(xml_file), pdb);
    std::ostringstream out;
    double last_std_num = 0;
    for (const std::string& chain : r.chainList) {
        r.first_nums.push_back(chain_first_residue(r.range.start, r.pdb_file, chain));
        const MembraneResidues residues_I = intern_residues(chain, xml_file);
        std::size_t count = 0;
        for (int n = 0; n <= 9999; ++n) count += is_membrane_residue(residues_I, n) ? 1 : 0;
        r.membrane_counts.push_back(count);
        last_std_num = get_coordinates(r.table, r.pdb_file, chain, residues_I, r.range.start, r.range.end,
                                       r.first_nums.back(), last_std_num, pdb, out);
        r.offsets.push_back(last_std_num);
    }
    r.out = out.str();
    return r;
}

// The report of a whole run, checked up to the residue count; E must follow in its format.
void expect_report(const std::string& pdb, const std::string& xml, const std::string& up_to_count) {
    const std::string path = data_dir + "/" + pdb;
    std::ostringstream out;
    std::ostringstream err;
    korval::RandomEngine engine(1);
    korval::run({"-i", path, "-x", data_dir + "/" + xml, "-e", std::string(KORVAL_TABLES_DIR) + "/full.intp"}, out, err,
                engine);
    const std::string expected = "\nFile: " + path + "\n\n" + up_to_count;
    const std::string report = out.str();
    ASSERT_EQ(report.substr(0, expected.size()), expected);
    EXPECT_TRUE(std::regex_match(report.substr(expected.size()), std::regex("E = -?[0-9]+\\.[0-9]{4}\n\n")))
        << report.substr(expected.size());
    // Every membrane residue has one of the twenty names, and the table has every key.
    EXPECT_EQ(err.str(), "");
}

TEST(RealStructures, SucrosePorin1a0s) {
    const Readout r = read_entry("1a0s.pdb", "1a0s.xml");
    EXPECT_EQ(r.pdb_file.size(), 10182u);
    // No MODEL lines: from the first ATOM line (line 240) to the END line.
    EXPECT_EQ(r.range.start, 239);
    EXPECT_EQ(r.range.end, 10181);
    EXPECT_THAT(r.pdb_chains, ElementsAre("P", "Q", "R"));
    EXPECT_THAT(r.chainList, ElementsAre("P", "Q", "R"));
    EXPECT_THAT(r.first_nums, ElementsAre("71", "71", "71"));
    // R's second membrane region starts at 106, where P's and Q's start at 105.
    EXPECT_THAT(r.membrane_counts, ElementsAre(174u, 174u, 173u));
    // Each chain ends at 483: 413, 830 and 1247, plus 4.
    EXPECT_THAT(r.offsets, ElementsAre(417, 834, 1251));
    EXPECT_EQ(r.out, "Chain: P ... OK\nChain: Q ... OK\nChain: R ... OK\n");
    EXPECT_EQ(r.table.size(), 521u);
    // P numbers from 1 (residue 71), Q from 418, R from 835.
    for (double key : {7.0, 412.0, 424.0, 452.0, 829.0, 841.0, 870.0, 1246.0}) EXPECT_EQ(r.table.count(key), 1u) << key;
    for (double key : {6.0, 413.0, 423.0, 830.0, 869.0, 1247.0}) EXPECT_EQ(r.table.count(key), 0u) << key;
    // ATOM 53 of the file: the C-alpha of GLY P 77.
    const residue_record& first = r.table.begin()->second;
    EXPECT_EQ(r.table.begin()->first, 7);
    EXPECT_EQ(first.res_name, "G");
    EXPECT_EQ(first.x, "-40.991");
    EXPECT_EQ(first.y, "-10.160");
    EXPECT_EQ(first.z, "-5.675");
    EXPECT_EQ(first.pdbCode, "1a0s.pdb");
    EXPECT_EQ(first.state, "I");
}

TEST(RealStructures, SucrosePorin1a0sReport) {
    expect_report("1a0s.pdb", "1a0s.xml",
                  "Chain: P ... OK\nChain: Q ... OK\nChain: R ... OK\n\n521 residues in the lipid bilayer\n\n");
}

TEST(RealStructures, PotassiumChannel2a79) {
    const Readout r = read_entry("2a79.pdb", "2a79.xml");
    EXPECT_EQ(r.range.start, 202);
    EXPECT_EQ(r.range.end, 5203);
    EXPECT_THAT(r.pdb_chains, ElementsAre("A", "B", "C", "D"));
    EXPECT_THAT(r.chainList, ElementsAre("A", "B", "C", "D"));
    EXPECT_THAT(r.first_nums, ElementsAre("36", "32", "1", "1"));
    // B: helices 219-243, 296-318, 325-350 and 384-410; the pore loop (type L) adds nothing.
    EXPECT_THAT(r.membrane_counts, ElementsAre(0u, 101u, 38u, 14u));
    // A ends at 361 (326), B at 421 (720); C and D have UNK residues only and keep the offset.
    EXPECT_THAT(r.offsets, ElementsAre(330, 724, 724, 724));
    EXPECT_EQ(r.out, "Chain: A ... no membrane residues\nChain: B ... OK\nChain: C ... OK\nChain: D ... OK\n");
    // B numbers residue n as n + 299.
    std::vector<double> expected_keys;
    for (const auto& [first, last] : {std::pair{219, 243}, {296, 318}, {325, 350}, {384, 410}})
        for (int n = first; n <= last; ++n) expected_keys.push_back(n + 299);
    std::vector<double> keys;
    for (const auto& [key, record] : r.table) keys.push_back(key);
    EXPECT_EQ(keys, expected_keys);
    // ATOM 3408: THR B 219, whose z coordinate has no blank before it.
    const residue_record& first = r.table.at(518);
    EXPECT_EQ(first.res_name, "T");
    EXPECT_EQ(first.x, "82.390");
    EXPECT_EQ(first.y, "92.826");
    EXPECT_EQ(first.z, "-102.413");
}

TEST(RealStructures, PotassiumChannel2a79Report) {
    expect_report("2a79.pdb", "2a79.xml",
                  "Chain: A ... no membrane residues\nChain: B ... OK\nChain: C ... OK\nChain: D ... OK\n"
                  "\n101 residues in the lipid bilayer\n\n");
}

}  // namespace
}  // namespace StructureParse
