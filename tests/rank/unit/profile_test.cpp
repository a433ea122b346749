// Per-residue energies: the shares of each pair term on a structure added up by hand and on
// real structures, the smoothing window, the B-factor copy of a PDB file, the output names,
// and text made safe for XML.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <numeric>
#include <string>

#include "error.hpp"
#include "file_io.hpp"
#include "profile/bfactor.hpp"
#include "profile/profile_run.hpp"
#include "profile/residue_profile.hpp"
#include "profile/svg_plot.hpp"
#include "rank/model_file.hpp"
#include "rank/score_model.hpp"
#include "pdb_with_energies.hpp"
#include "small_models.hpp"
#include "scoring_table.hpp"

namespace {

using korval::rank::testing_support::annotation;
using korval::rank::testing_support::ca_line;
using korval::testing_support::pdb_with_energies;

using namespace korval::profile;
using korval::rank::ModelDetail;

// Chain A: ALA 1, GLY 6 (5 A from ALA), TRP 12 (8 A from GLY, 9.434 A from ALA, a key the
// table lacks). Chain B the same 100 A further along x, out of reach of chain A.
// ALA-GLY: 2 x 5 - 3 = 7, shared 3.5 and 3.5; GLY-TRP: 0.5 x 8 + 1 = 5, shared 2.5 and 2.5.
StructureParse::Lines two_chains() {
    StructureParse::Lines lines = {"HEADER    TEST\n"};
    int serial = 0;
    for (const char chain : {'A', 'B'}) {
        const double shift = chain == 'A' ? 0 : 100;
        lines.push_back(ca_line(++serial, "ALA", chain, 1, shift, 0, 0));
        lines.push_back(ca_line(++serial, "GLY", chain, 6, shift + 5, 0, 0));
        lines.push_back(ca_line(++serial, "TRP", chain, 12, shift + 5, 8, 0));
    }
    lines.push_back("END\n");
    return lines;
}

korval::EnergyTable hand_table() {
    return korval::EnergyTable(korval::ScoringTable{{"4.95_5.05_I_I_A_G", "2 -3"}, {"7.95_8.05_I_I_G_W", "0.5 1"}});
}

Profile hand_profile(int window) {
    korval::RandomEngine engine(1);
    ModelDetail detail;
    const auto score =
        korval::rank::score_model(two_chains(), "m.pdb", annotation("AB"), hand_table(), {}, engine, {}, &detail);
    return residue_profile(detail, score.E, window);
}

TEST(ResidueProfile, EachPairTermSharedHalfAndHalf) {
    const Profile profile = hand_profile(9);
    EXPECT_EQ(profile.E, 24.0);
    ASSERT_EQ(profile.residues.size(), 6u);
    const std::vector<std::string> chains = {"A", "A", "A", "B", "B", "B"};
    const std::vector<double> numbers = {1, 6, 12, 1, 6, 12};
    const std::vector<double> std_nums = {1, 6, 12, 17, 22, 28};
    const std::vector<std::string> names = {"A", "G", "W", "A", "G", "W"};
    const std::vector<double> energies = {3.5, 6, 2.5, 3.5, 6, 2.5};
    const std::vector<std::size_t> partners = {1, 2, 1, 1, 2, 1};
    for (std::size_t k = 0; k < 6; ++k) {
        const ResidueEnergy& residue = profile.residues[k];
        EXPECT_EQ(residue.chain, chains[k]) << k;
        EXPECT_EQ(residue.residue_number, numbers[k]) << k;
        EXPECT_EQ(residue.std_num, std_nums[k]) << k;
        EXPECT_EQ(residue.name, names[k]) << k;
        EXPECT_EQ(residue.energy, energies[k]) << k;
        EXPECT_EQ(residue.partners, partners[k]) << k;
    }
}

TEST(ResidueProfile, SmoothingWindowIsCentredAndStaysInItsChain) {
    // Window 9 reaches 4 standard numbers either side: every residue is alone in its window.
    // Window 11 reaches 5: ALA 1 and GLY 6 see each other. Window 99 takes a whole chain, but
    // never the other one.
    const struct {
        int window;
        std::vector<double> smoothed;
    } cases[] = {
        {1, {3.5, 6, 2.5, 3.5, 6, 2.5}},
        {9, {3.5, 6, 2.5, 3.5, 6, 2.5}},
        {11, {4.75, 4.75, 2.5, 4.75, 4.75, 2.5}},
        {13, {4.75, 4, 4.25, 4.75, 4, 4.25}},
        {99, {4, 4, 4, 4, 4, 4}},
    };
    for (const auto& c : cases) {
        const Profile profile = hand_profile(c.window);
        std::vector<double> smoothed;
        for (const ResidueEnergy& residue : profile.residues) smoothed.push_back(residue.smoothed);
        EXPECT_THAT(smoothed, testing::ElementsAreArray(c.smoothed)) << "window " << c.window;
    }
}

TEST(ResidueProfile, TsvListsTheMembraneResidues) {
    EXPECT_EQ(profile_tsv(hand_profile(11), 2),
              "chain\tresidue\tstd_num\tname\tenergy\tpartners\tsmoothed\n"
              "A\t1\t1\tA\t3.50\t1\t4.75\n"
              "A\t6\t6\tG\t6.00\t2\t4.75\n"
              "A\t12\t12\tW\t2.50\t1\t2.50\n"
              "B\t1\t17\tA\t3.50\t1\t4.75\n"
              "B\t6\t22\tG\t6.00\t2\t4.75\n"
              "B\t12\t28\tW\t2.50\t1\t2.50\n");
}

TEST(ResidueProfile, WorstWindowsAreHighestAndApart) {
    const Profile profile = hand_profile(9);
    const std::vector<WorstWindow> worst = worst_windows(profile, 3);
    // GLY 6 of each chain (6.0) first; ALA 1 and TRP 12 of either chain lie within one window
    // (9) of their chain's GLY 6, so they are passed over.
    ASSERT_EQ(worst.size(), 2u);
    EXPECT_EQ(worst[0].centre, 1u);
    EXPECT_EQ(worst[1].centre, 4u);
}

TEST(ResidueProfile, OnlyUnfavourableWindowsAreWorst) {
    // The same residues with every smoothed energy turned favourable but one (0 itself is not
    // unfavourable): only that one is flagged, and a profile all below 0 has none.
    Profile profile = hand_profile(9);
    for (ResidueEnergy& residue : profile.residues) residue.smoothed = -residue.smoothed;
    EXPECT_THAT(worst_windows(profile, 3), testing::IsEmpty());
    profile.residues[2].smoothed = 0;
    EXPECT_THAT(worst_windows(profile, 3), testing::IsEmpty());
    profile.residues[5].smoothed = 0.25;
    const std::vector<WorstWindow> worst = worst_windows(profile, 3);
    ASSERT_EQ(worst.size(), 1u);
    EXPECT_EQ(worst[0].centre, 5u);
}

// The structure files the rank tests use, with their annotations, scored with the project's
// potential: the residue energies add up to E, and a PDB model's B-factor copy is the same
// whether made from the profile directly or from its energy map.
TEST(ResidueProfile, EnergiesAddUpToEAndGiveOneBFactorCopyOnRealStructures) {
    std::string table_text;
    ASSERT_EQ(korval::read_whole_file(std::string(KORVAL_EXAMPLES_DIR) + "/../data/membrane-ca.intp", table_text), 0);
    const korval::EnergyTable table(korval::parse_scoring_table(table_text));
    const std::string rank_data = KORVAL_RANK_DATA_DIR;
    const std::pair<std::string, std::string> structures[] = {
        {std::string(KORVAL_EXAMPLES_DIR) + "/1a0s.pdb", std::string(KORVAL_EXAMPLES_DIR) + "/1a0s.xml"},
        {rank_data + "/1qjp.pdb", rank_data + "/1qjp.xml"},
        {rank_data + "/1afo.pdb", rank_data + "/1afo.xml"},
        {rank_data + "/4rlc.pdb", rank_data + "/4rlc.xml"},
        {rank_data + "/2l0j.cif", rank_data + "/2l0j.xml"},
    };
    for (const auto& [model, xml] : structures) {
        const korval::rank::ModelText text = korval::rank::read_model(model, true);
        korval::RandomEngine engine(1);
        ModelDetail detail;
        const auto score = korval::rank::score_model(text, model, korval::rank::load_annotation(xml), table, {},
                                                     engine, {}, &detail);
        const Profile profile = residue_profile(detail, score.E, 9);
        double sum = 0;
        std::size_t partners = 0;
        for (const ResidueEnergy& residue : profile.residues) {
            sum += residue.energy;
            partners += residue.partners;
        }
        ASSERT_GT(profile.residues.size(), 10u) << model;
        EXPECT_EQ(profile.residues.size(), score.residues) << model;
        EXPECT_NE(score.E, 0.0) << model;
        EXPECT_LE(std::fabs(sum - score.E), 1e-9 * std::fabs(score.E)) << model << ": " << sum << " vs " << score.E;
        EXPECT_EQ(partners, 2 * (detail.structure.pairs.size() - score.absent)) << model;
        // Each share is the plain sum, in pair order, of the halves of its pairs' terms.
        std::vector<double> shares(detail.structure.names.size(), 0.0);
        for (const korval::ScoredPair& pair : detail.structure.pairs) {
            const auto& entry = table.at(static_cast<int>(pair.distance_class), detail.structure.names[pair.i],
                                         detail.structure.names[pair.j]);
            if (!entry.present) continue;
            const double half = ((entry.m * pair.d) + entry.p) / 2;
            shares[pair.i] += half;
            shares[pair.j] += half;
        }
        EXPECT_EQ(detail.residue_energy, shares) << model;
        if (text.format == korval::rank::ModelFormat::pdb) {
            std::string by_map = text.bytes;
            std::string by_profile = text.bytes;
            set_pdb_energies(by_map, energy_by_residue(profile), detail.range);
            set_pdb_energies(by_profile, profile, detail.range);
            EXPECT_NE(by_map, text.bytes) << model;
            EXPECT_EQ(by_profile, by_map) << model;
        }
    }
}

// The hand profile on an axis from -2 to 8 kT: chain A's residues 1, 6 and 12 lie 760 / 12
// points apart from x = 84; an energy e lies at y = 62 + (8 - e) x 15, zero at 182.
TEST(ProfilePlot, BarsLinesAndTicksWhereTheyBelong) {
    const std::string svg = profile_svg(hand_profile(9), "m.pdb", {-2, 8, 2});
    const std::string parts[] = {
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"860.0\" height=\"464.0\"",
        "<text x=\"8\" y=\"18\" font-size=\"13\" font-weight=\"bold\">m.pdb  E = 24.0000 kT</text>\n",
        // Bars 44.3 wide (0.7 of a residue), all above zero; none below.
        "<path class=\"bars\" fill=\"#d9735f\" d=\"M61.8,129.5h44.3v52.5h-44.3zM378.5,92.0h44.3v90.0h-44.3z"
        "M758.5,144.5h44.3v37.5h-44.3z\"/>\n<path class=\"bars\" fill=\"#6f8fbf\" d=\"\"/>\n",
        // Standard numbers 1, 6, 12: three segments of one residue each.
        "points=\"84.0,129.5\"/>\n<polyline class=\"smoothed\" fill=\"none\" stroke=\"#1a1a1a\" stroke-width=\"1.6\" "
        "points=\"400.7,92.0\"/>\n<polyline class=\"smoothed\" fill=\"none\" stroke=\"#1a1a1a\" stroke-width=\"1.6\" "
        "points=\"780.7,144.5\"/>\n",
        "<text class=\"energy-tick\" x=\"78.0\" y=\"185.5\" text-anchor=\"end\" font-weight=\"bold\">0</text>\n",
        "<text class=\"energy-tick\" x=\"78.0\" y=\"65.5\" text-anchor=\"end\">8</text>\n",
        "<text class=\"residue-tick\" x=\"400.7\" y=\"227.0\" text-anchor=\"middle\">6</text>\n",
        "<title>chain A 6 G: 6.0000 kT (smoothed 6.0000)</title>",
        "\">worst windows: 1 at G6 (6.00 kT)</text>\n",
        "\">worst windows: 2 at G6 (6.00 kT)</text>\n",
    };
    for (const std::string& part : parts) EXPECT_THAT(svg, testing::HasSubstr(part));
    EXPECT_TRUE(svg.ends_with("</g>\n</g>\n</svg>\n"));

    const std::string empty = profile_svg(Profile{}, "none", {-1, 1, 0.5});
    EXPECT_THAT(empty, testing::HasSubstr("height=\"262.0\""));
    EXPECT_THAT(empty, testing::HasSubstr("<text x=\"84.0\" y=\"72.0\">no membrane residue</text>\n</svg>\n"));
}

TEST(BFactor, FieldIsSixColumnsHeldInRange) {
    const std::pair<double, std::string> cases[] = {
        {0, "  0.00"},       {-1.234, " -1.23"},  {-0.004, "  0.00"},  {12.345678, " 12.35"}, {-99.99, "-99.99"}, {1e6, "999.99"},
        {-5000, "-99.99"},   {std::numeric_limits<double>::quiet_NaN(), "  0.00"},
        {std::numeric_limits<double>::infinity(), "999.99"},
    };
    for (const auto& [energy, field] : cases) EXPECT_EQ(bfactor_field(energy), field) << energy;
}

// An atom line of 80 columns with B-factor 11.11.
std::string atom(const char* record, const char* atom_name, const char* residue, char chain, const char* number,
                 char insertion) {
    char line[100];
    std::snprintf(line, sizeof line, "%-6s%5d %-4s %3s %c%4s%c   %8.3f%8.3f%8.3f%6.2f%6.2f          %2s  ", record, 1,
                  atom_name, residue, chain, number, insertion, 1.0, 2.0, 3.0, 1.0, 11.11, "C");
    return line;
}

TEST(BFactor, PdbCopyChangesOnlyColumns61To66OfAtomLines) {
    // Scored model: lines 2 to 12 (or 11 without the short line). Residue A 5 has energy 1.5,
    // B 7 energy -2.25.
    const std::string n7 = atom("ATOM", "N", "SER", 'B', "7", ' ');  // before B 7's C-alpha and apart from it
    const std::string n5 = atom("ATOM", "N", "LEU", 'A', "5", ' ');  // just before A 5's C-alpha
    const std::string ca5 = atom("ATOM", "CA", "LEU", 'A', "5", ' ');
    const std::string cb5 = atom("ATOM", "CB", "LEU", 'A', "5", ' ');
    const std::string ca5a = atom("ATOM", "CA", "GLY", 'A', "5", 'A');  // insertion code: another residue
    const std::string het5 = atom("HETATM", "C1", "LIG", 'A', "5", ' ');  // a ligand of the same number
    const std::string anisou = "ANISOU    1  CA  LEU A   5     1111   2222   3333   4444   5555   6666       C\n";
    const std::string ca7 = atom("ATOM", "CA", "SER", 'B', "7", ' ');
    const std::string o7 = atom("ATOM", "O", "SER", 'B', "7", ' ');
    const std::string cg5 = atom("ATOM", "CG", "LEU", 'A', "5", ' ');  // A 5 again after another residue
    const std::string short7 = "ATOM      2  N   SER B   7       1.000   2.000   3.000";
    const EnergyByResidue energies = {{{"A", 5}, 1.5}, {{"B", 7}, -2.25}};
    const auto with = [](std::string line, const std::string& field) {
        if (line.size() < 66) line.resize(66, ' ');
        return line.replace(60, 6, field);
    };
    // Every line at least 66 columns long (changed in place), then one shorter (padded).
    for (const bool has_short_line : {false, true}) {
        const std::string tail = has_short_line ? short7 + "\n" : "";
        const std::string expected_tail = has_short_line ? with(short7, " -2.25") + "\n" : "";
        const long long model_end = has_short_line ? 12 : 11;
        const std::string bytes = "MODEL        1\n" + n7 + "\n" + n5 + "\n" + ca5 + "\n" + cb5 + "\r\n" + ca5a + "\n" +
                                  het5 + "\n" + anisou + ca7 + "\n" + o7 + "\n" + cg5 + "\n" + tail +
                                  "ENDMDL\nMODEL        2\n" + ca5 + "\n" + "END";
        const std::string out = pdb_with_energies(bytes, energies, {1, model_end});

        const std::string expected = "MODEL        1\n" + with(n7, " -2.25") + "\n" + with(n5, "  1.50") + "\n" +
                                     with(ca5, "  1.50") + "\n" +
                                     with(cb5, "  1.50") + "\r\n" +
                                     with(ca5a, "  0.00") + "\n" + with(het5, "  0.00") + "\n" + anisou +
                                     with(ca7, " -2.25") + "\n" + with(o7, " -2.25") + "\n" + with(cg5, "  1.50") +
                                     "\n" + expected_tail + "ENDMDL\nMODEL        2\n" + with(ca5, "  0.00") + "\n" +
                                     "END";
        EXPECT_EQ(out, expected) << (has_short_line ? "with a short line" : "all lines full");
    }
}

TEST(BFactor, LineEndsFoundWhateverTheLinesLengthsAndEndings) {
    const std::string ca5 = atom("ATOM", "CA", "LEU", 'A', "5", ' ');
    const std::string cb5 = atom("ATOM", "CB", "LEU", 'A', "5", ' ');
    const std::string ca7 = atom("ATOM", "CA", "SER", 'B', "7", ' ');
    const EnergyByResidue energies = {{{"A", 5}, 1.5}, {{"B", 7}, -2.25}};
    // A line, the field it should get ("" for none) and its line end.
    struct Line {
        std::string text;
        std::string field;
        std::string end;
    };
    const std::vector<Line> texts[] = {
        {{ca5, "  1.50", "\n"}, {cb5, "  1.50", "\n"}, {ca7, " -2.25", "\n"}},
        {{ca5, "  1.50", "\r\n"}, {cb5, "  1.50", "\r\n"}, {"", "", "\r\n"}, {ca7, " -2.25", "\r\n"}},
        // A carriage return kept in a line; no final line feed.
        {{ca5 + "\r", "  1.50", "\r\n"}, {cb5, "  1.50", "\n"}, {ca7, " -2.25", ""}},
        // A final carriage return without line feed.
        {{"REMARK", "", "\n"}, {"", "", "\n"}, {ca5, "  1.50", "\n"}, {cb5, "  1.50", "\n"}, {ca7, " -2.25", "\r"}},
        // A short line whose next line's line feed falls where an 80-column line's would.
        {{"REMARK", "", "\n"}, {ca5.substr(0, 73), "  1.50", "\n"}, {ca7, " -2.25", "\n"}},
        // An atom line too short for the field (the copy is padded).
        {{ca5, "  1.50", "\n"}, {"ATOM      2  N   SER B   7", " -2.25", "\n"}, {ca7, " -2.25", "\n"}},
    };
    for (const std::vector<Line>& lines : texts) {
        std::string text;
        std::string expected;
        for (const Line& line : lines) {
            text += line.text + line.end;
            std::string changed = line.text;
            if (!line.field.empty()) {
                if (changed.size() < 66) changed.resize(66, ' ');
                changed.replace(60, 6, line.field);
            }
            expected += changed + line.end;
        }
        EXPECT_EQ(pdb_with_energies(text, energies, {0, 100}), expected) << text;
    }
}

TEST(BFactor, MembraneResidueNamedByChainAndNumericValueInsideTheScoredModel) {
    const EnergyByResidue energies = {{{"A", 5}, 1.5}, {{"", 7}, 2.5}, {{"A", -3}, -1}};
    // Lines of one residue each; the scored model is lines 1 to 2 unless `all`.
    const struct {
        std::string first;   // line 0, outside the scored model unless `all`
        std::string second;  // lines 1 and 2
        std::string third;
        bool all;
        std::string fields;  // the three lines' fields
    } cases[] = {
        // A number read by its value; a blank chain is the empty chain token.
        {"REMARK", atom("ATOM", "CA", "LEU", 'A', "0005", ' '), atom("ATOM", "CA", "SER", ' ', "7", ' '), false,
         "|  1.50|  2.50"},
        {"REMARK", atom("ATOM", "CA", "LEU", 'A', "-3", ' '), atom("ATOM", "N", "LEU", 'A', "-3", ' '), false,
         "| -1.00| -1.00"},
        // A C-alpha line outside the scored model gives no field, inside it or out.
        {atom("ATOM", "CA", "LEU", 'A', "5", ' '), atom("ATOM", "CB", "LEU", 'A', "5", ' '), "END", false,
         "  0.00|  0.00|"},
        {atom("ATOM", "CA", "LEU", 'A', "5", ' '), atom("ATOM", "CB", "LEU", 'A', "5", ' '), "END", true,
         "  1.50|  1.50|"},
        // Only an ATOM line is a C-alpha line.
        {"REMARK", atom("HETATM", "CA", "LEU", 'A', "5", ' '), atom("ATOM", "CB", "LEU", 'A', "5", ' '), false,
         "|  0.00|  0.00"},
    };
    for (const auto& c : cases) {
        const std::string text = c.first + "\n" + c.second + "\n" + c.third + "\n";
        const std::string out = pdb_with_energies(text, energies, {c.all ? 0 : 1, 2});
        std::string fields;
        std::size_t start = 0;
        for (int line = 0; line < 3; ++line) {
            const std::size_t end = out.find('\n', start);
            if (line > 0) fields += "|";
            if (end - start >= 66) fields += out.substr(start + 60, 6);
            start = end + 1;
        }
        EXPECT_EQ(fields, c.fields) << text;
    }
}

TEST(WriteTextFile, PiecesOneAfterAnotherAndFailuresNamed) {
    char name[] = "/tmp/korval-profile-write-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::string directory = name;
    const std::string path = directory + "/out.svg";
    const std::string big(300000, 'x');
    write_text_file(path, {"<?xml?>\n", "", big, "end\n"});
    std::string written;
    ASSERT_EQ(korval::read_whole_file(path, written), 0);
    EXPECT_EQ(written, "<?xml?>\n" + big + "end\n");
    write_text_file(path, "short\n");  // an existing file is replaced whole
    ASSERT_EQ(korval::read_whole_file(path, written), 0);
    EXPECT_EQ(written, "short\n");
    try {
        write_text_file(directory + "/no/such/dir/f.tsv", "x");
        ADD_FAILURE() << "no error";
    } catch (const korval::FatalError& error) {
        EXPECT_EQ(error.message(), "Error: cannot write " + directory + "/no/such/dir/f.tsv: No such file or directory\n");
    }
    std::filesystem::remove_all(directory);
}

TEST(BestSet, KeepsTheLowestKeysTiesByModelNumberAndDropsTheWorst) {
    BestSet best(3);
    std::optional<std::size_t> dropped;
    // Models arrive in any order (the scoring threads); the set holds the best three so far.
    const struct {
        double key;
        std::size_t index;
        bool kept;
        std::optional<std::size_t> dropped;
    } steps[] = {{5, 0, true, {}},  {2, 1, true, {}},  {9, 2, true, {}}, {9, 3, false, {}}, {1, 4, true, 2},
                 {5, 5, false, {}}, {5, 6, false, {}}, {2, 7, true, 0},  {0, 8, true, 7}};
    for (const auto& step : steps) {
        EXPECT_EQ(best.would_keep(step.key, step.index), step.kept) << step.index;
        EXPECT_EQ(best.add(step.key, step.index, dropped), step.kept) << step.index;
        EXPECT_EQ(dropped, step.dropped) << step.index;
    }
    EXPECT_EQ(best.ranked(), (std::vector<std::size_t>{8, 4, 1}));
    EXPECT_TRUE(best.contains(1));
    EXPECT_FALSE(best.contains(7));
    // Failed rows rank last (an infinite key) but fill a set that has room; 0 is no limit.
    BestSet every(0);
    for (std::size_t k = 0; k < 1000; ++k) EXPECT_TRUE(every.add(k % 2 ? std::numeric_limits<double>::infinity() : 1.0 * k, k, dropped));
    EXPECT_FALSE(dropped);
    EXPECT_EQ(every.ranked().size(), 1000u);
    EXPECT_EQ(every.ranked().back(), 999u);
}

TEST(OutputStems, BaseNamesWithoutTheirEndingsAndClashesNumbered) {
    const struct {
        std::vector<std::string> paths;
        std::vector<std::string> stems;
    } cases[] = {
        {{"a/1afo.pdb", "b/2l0j.cif.gz", "c.ent", "x.PDB.GZ", "noext"}, {"1afo", "2l0j", "c", "x", "noext"}},
        {{"a/m.pdb", "b/m.pdb.gz", "c/m.cif", "d/n.pdb"}, {"m_1", "m_2", "m_3", "n"}},
        // A numbered stem that another model already has is numbered again.
        {{"a/m.pdb", "b/m.pdb", "m_2.pdb"}, {"m_1", "m_2_2", "m_2"}},
        {{".pdb", "dir/", "/"}, {"_pdb", "model_2", "model_3"}},
        // Bytes other than letters, digits and . _ - + become '_' (a run of them one '_'), and a
        // leading '.', '-' or '+' too: no name in a viewer script needs quoting.
        {{"m\nrun evil.py\n.pdb", "q\"; run x; \".cif", "-o x.pdb", ".hidden.pdb", "caf\xC3\xA9 #1.pdb", "+x.pdb"},
         {"m_run_evil.py_", "q_run_x_", "_o_x", "_hidden", "caf_1", "_x"}},
        // Two names that become one stem are numbered.
        {{"a b.pdb", "a;b.pdb", "a_b.pdb"}, {"a_b_1", "a_b_2", "a_b_3"}},
    };
    for (const auto& c : cases) EXPECT_EQ(output_stems(c.paths), c.stems) << c.paths[0];
}

TEST(XmlEscape, MarkupCharactersControlBytesAndBrokenUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain/path.pdb", "plain/path.pdb"},
        {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&#39;"},
        {"tab\tnew\nline\rbell\x07", "tab\tnew\nline\xEF\xBF\xBD" "bell\xEF\xBF\xBD"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82"},
        {"latin1 caf\xE9.pdb", "latin1 caf\xEF\xBF\xBD.pdb"},
        {"overlong \xC0\xAF cut \xE2\x82", "overlong \xEF\xBF\xBD\xEF\xBF\xBD cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& [text, escaped] : cases) EXPECT_EQ(xml_escape(text), escaped) << text;
}

}  // namespace
