// Scoring one model: the stages in KORVAL's order on a structure small enough to add up by
// hand, the per-pair terms, the failures, and the per-model random streams.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "error.hpp"
#include "rank/score_model.hpp"
#include "text.hpp"
#include "rank/sha256.hpp"
#include "small_models.hpp"

namespace {

using korval::rank::testing_support::annotation;
using korval::rank::testing_support::ca_line;

using namespace korval::rank;
using korval::one_line;

// Chain A: ALA 1 at the origin, GLY 6 5 A away along x, TRP 12 8 A from GLY along y (9.434 A
// from ALA). All three lie in the membrane region 1-12.
StructureParse::Lines structure() {
    return {"HEADER    TEST\n", ca_line(1, "ALA", 'A', 1, 0, 0, 0), ca_line(2, "GLY", 'A', 6, 5, 0, 0),
            ca_line(3, "TRP", 'A', 12, 5, 8, 0), "END\n"};
}

// ALA-GLY at 5 A: class 4.95_5.05, 2 x 5 - 3 = 7. GLY-TRP at 8 A: class 7.95_8.05, 0.5 x 8 + 1 = 5.
// ALA-TRP at 9.434 A: class 9.35_9.45, not in the table.
korval::EnergyTable table() {
    const korval::ScoringTable text = {{"4.95_5.05_I_I_A_G", "2 -3"}, {"7.95_8.05_I_I_G_W", "0.5 1"}};
    return korval::EnergyTable(text);
}

TEST(ScoreModel, EnergyOfAStructureAddedUpByHand) {
    korval::RandomEngine engine(1);
    const ModelScore score = score_model(structure(), "m.pdb", annotation(), table(), {}, engine);
    EXPECT_EQ(score.chains, 1u);
    EXPECT_EQ(score.residues, 3u);
    EXPECT_EQ(score.E, 12.0);
    EXPECT_EQ(score.absent, 1u);
    EXPECT_FALSE(score.decoys.has_value());
}

TEST(ScoreModel, DetailSharesEachPairsTermBetweenItsResidues) {
    korval::RandomEngine engine(1);
    ModelDetail detail;
    const ModelScore score = score_model(structure(), "m.pdb", annotation(), table(), {}, engine, {}, &detail);
    EXPECT_EQ(score.E, 12.0);
    EXPECT_EQ(score.absent, 1u);
    ASSERT_EQ(detail.structure.pairs.size(), 3u);  // (ALA, GLY), (ALA, TRP), (GLY, TRP)
    // Terms 7 (ALA, GLY) and 5 (GLY, TRP); (ALA, TRP) has no key and counts for neither.
    EXPECT_THAT(detail.residue_energy, testing::ElementsAre(3.5, 6.0, 2.5));
    EXPECT_THAT(detail.residue_partners, testing::ElementsAre(1u, 2u, 1u));
    ASSERT_EQ(detail.chains.size(), 1u);
    EXPECT_EQ(detail.chains[0].chain, "A");
    EXPECT_EQ(detail.chains[0].first_num, "1");
    EXPECT_EQ(detail.chains[0].offset, 0.0);
    EXPECT_EQ(detail.membrane_residues.size(), 3u);
    EXPECT_EQ(detail.membrane_residues.begin()->second.res_name, "A");
}

TEST(ScoreModel, DetailTellsHowEachChainWasNumbered) {
    // Chain B's first residue, numbered 3, comes 5 above chain A's last standard number, 12.
    StructureParse::Lines lines = structure();
    lines.insert(lines.end() - 1, ca_line(4, "LEU", 'B', 3, 20, 20, 20));
    korval::RandomEngine engine(1);
    ModelDetail detail;
    score_model(lines, "m.pdb", annotation("AB"), table(), {}, engine, {}, &detail);
    ASSERT_EQ(detail.chains.size(), 2u);
    EXPECT_EQ(detail.chains[1].chain, "B");
    EXPECT_EQ(detail.chains[1].first_num, "3");
    EXPECT_EQ(detail.chains[1].offset, 16.0);
    EXPECT_TRUE(detail.membrane_residues.contains(17.0));
}

TEST(ScoreModel, DecoysThatCannotVaryLeaveEButNoZ) {
    // Only the first two names can be swapped, so every decoy is the same: no Z-score.
    korval::RandomEngine engine(1);
    ScoreSettings settings;
    settings.zscore = true;
    settings.decoys = 10;
    const ModelScore score = score_model(structure(), "m.pdb", annotation(), table(), settings, engine);
    EXPECT_EQ(score.E, 12.0);
    EXPECT_FALSE(score.decoys.has_value());
    EXPECT_THAT(score.decoy_error, testing::StartsWith("Error"));
    EXPECT_EQ(score.decoy_error.find('\n'), std::string::npos);
}

TEST(ScoreModel, CheckpointIsCalledBetweenDecoysAndMayStopTheModel) {
    struct Stop {};
    korval::RandomEngine engine(1);
    ScoreSettings settings;
    settings.zscore = true;
    int calls = 0;
    EXPECT_THROW(score_model(structure(), "m.pdb", annotation(), table(), settings, engine,
                             [&] {
                                 if (++calls == 3) throw Stop{};
                             }),
                 Stop);
    EXPECT_EQ(calls, 3);
}

TEST(ScoreModel, FailuresCarryTheStagesMessages) {
    korval::RandomEngine engine(1);
    const auto message = [&](const StructureParse::Lines& lines, const Annotation& a) {
        try {
            score_model(lines, "m.pdb", a, table(), {}, engine);
        } catch (const korval::FatalError& error) {
            return std::string(error.what());
        }
        return std::string("(no error)");
    };
    EXPECT_EQ(message(structure(), annotation("AB")),
              "\nError: chain B of the annotation is not in m.pdb, whose chains are A\n");
    EXPECT_EQ(message({"just text\n", "more text\n"}, annotation()), "Error: input probably not a proper PDB file\n");
}

TEST(OneLine, FatalMessagesBecomeOneLine) {
    EXPECT_EQ(one_line("\nError in /bin/x while reading a.pdb:\n\tNo such file or directory\n"),
              "Error in /bin/x while reading a.pdb: No such file or directory");
    EXPECT_EQ(one_line("Error: input probably not a proper PDB file\n"), "Error: input probably not a proper PDB file");
    EXPECT_EQ(one_line("\nError! Line not complying with PDB coordinate file standards:\nREMARK  \r\n\n"),
              "Error! Line not complying with PDB coordinate file standards: REMARK");
    EXPECT_EQ(one_line(""), "");
}

TEST(ModelStreams, FromTheSeedAndTheContent) {
    const auto first_draws = [](std::uint64_t seed, const std::string& content) {
        korval::RandomEngine engine = model_engine(seed, sha256_hex(content));
        return std::vector<std::uint64_t>{engine(), engine(), engine()};
    };
    const std::string m1 = "ATOM      1  CA  ALA A   1       1.000   2.000   3.000\n";
    const std::string m2 = "ATOM      1  CA  ALA A   1       1.000   2.000   3.001\n";
    EXPECT_EQ(first_draws(7, m1), first_draws(7, m1));
    EXPECT_NE(first_draws(7, m1), first_draws(7, m2));
    EXPECT_NE(first_draws(7, m1), first_draws(8, m1));
}

}  // namespace
