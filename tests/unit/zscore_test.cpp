// The Z-score: decoy building, the progress display, the statistics and the cases in which
// the Z-score cannot be computed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "error.hpp"
#include "scoring_reference.hpp"
#include "zscore.hpp"
#include "test_support.hpp"

namespace korval {
namespace {

using korval::testing_support::read_text;
using korval::testing_support::full_table;

using StructureParse::ResidueTable;
using StructureParse::residue_record;

std::string fixed3(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", v);
    return buffer;
}

// Residues on a helix (100 degrees and 1.5 A a turn), five standard numbers apart so that
// every pair closer than 15 A is scored.
ResidueTable helix(const std::string& names) {
    ResidueTable table;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const double angle = 100.0 * static_cast<double>(k) * 3.141592653589793 / 180.0;
        const double num = 1 + 5 * static_cast<double>(k);
        table[num] = residue_record{std::string(1, names[k]), fixed3(2.3 * std::cos(angle)),
                                    fixed3(2.3 * std::sin(angle)), fixed3(1.5 * static_cast<double>(k)), "I",
                                    "helix.pdb", num};
    }
    return table;
}

const std::string helix_names = "LLVAIGFWYSTL";

struct Scoring {
    ResidueTable residues;
    PairList structure;
    EnergyTable table;
    double score;
};

Scoring helix_scoring(const std::string& names = helix_names) {
    ResidueTable residues = helix(names);
    PairList structure = scored_pairs(residues);
    EnergyTable table(full_table());
    std::ostringstream err;
    const double score = pair_energy_sum(structure.pairs, structure.names, table, err);
    return Scoring{std::move(residues), std::move(structure), std::move(table), score};
}

// ---- Decoys ---------------------------------------------------------------------------------

std::size_t identity_count(const std::vector<int>& decoy, const std::vector<int>& initial) {
    std::size_t same = 0;
    for (std::size_t i = 0; i < decoy.size(); ++i) same += decoy[i] == initial[i];
    return same;
}

// The decoy rule word for word: swap, then recount every position, until the identity is p or less.
std::vector<int> reference_decoy(const std::vector<int>& initial, double p, RandomEngine& engine) {
    std::vector<int> decoy = initial;
    const double L = static_cast<double>(initial.size());
    double similarity = 1;
    while (similarity > p) {
        const double u1 = uniform_draw(engine);
        const double u2 = uniform_draw(engine);
        const auto r1 = static_cast<std::size_t>((L - 1) * u1);
        const auto r2 = static_cast<std::size_t>((L - 1) * u2);
        std::swap(decoy[r1], decoy[r2]);
        similarity = static_cast<double>(identity_count(decoy, initial)) / L;
    }
    return decoy;
}

std::vector<int> name_indices(const std::string& names) {
    const auto alphabet = StructureParse::all_atoms_or_CA();
    std::vector<int> out;
    for (char c : names) out.push_back(StructureParse::residue_position(std::string(1, c), alphabet));
    return out;
}

TEST(UniformDraw, StaysInTheHalfOpenUnitInterval) {
    RandomEngine engine(7);
    double sum = 0;
    for (int k = 0; k < 200000; ++k) {
        const double u = uniform_draw(engine);
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        sum += u;
    }
    EXPECT_NEAR(sum / 200000, 0.5, 0.005);
}

TEST(LowestIdentity, WorkedValues) {
    // Positions 0 to L - 2 hold c of the most frequent name: (1 + max(0, 2c - (L - 1))) / L.
    EXPECT_EQ(lowest_identity(name_indices("A")), 1.0);
    EXPECT_EQ(lowest_identity(name_indices("AC")), 1.0);            // only position 0 can be drawn
    EXPECT_EQ(lowest_identity(name_indices("ACD")), 1.0 / 3);        // c = 1
    EXPECT_EQ(lowest_identity(name_indices("AAAAC")), 1.0);          // c = 4 of 4
    EXPECT_EQ(lowest_identity(name_indices("AAAAABBBBX")), 0.2);     // c = 5 of 9: 1 + 1
    EXPECT_EQ(lowest_identity(name_indices("AAAACCCCCD")), 0.2);     // c = 5 (C)
    EXPECT_EQ(lowest_identity(name_indices("ACDEFGHIKL")), 0.1);     // all different
    EXPECT_EQ(lowest_identity(name_indices("AAAAAAAAAA")), 1.0);
    EXPECT_TRUE(std::isnan(lowest_identity({})));
}

// Over many decoys and several sequences and values of p: the last record never changes
// name, the names are only rearranged, every decoy's identity is at most p and the
// arrangement before its last swap had one above p; and the decoy is exactly the one that
// swapping with a full recount after every swap gives from the same draws (two per swap, u1
// first), the engine ending in the same state.
TEST(BuildDecoy, EveryDecoyStopsAtTheFirstSwapThatReachesP) {
    const struct {
        const char* names;
        double p;
    } cases[] = {
        {"LLVAIGFWYSTL", 0.5}, {"ACDEFGHIKL", 0.5}, {"AAAAABBBBX", 0.2}, {"AAAAABBBBX", 0.35},
        {"ACD", 0.4},          {"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWACDEFGHIKLMNPQRSTVYWWWWWWWWWWWWWWWWW", 0.8},
        {"ACDEFGHIKLMNPQRSTVWY", 0.05}, {"ACDEFGHIKLMNPQRSTVWY", 0.999},
    };
    for (const auto& c : cases) {
        const std::vector<int> initial = name_indices(c.names);
        const std::size_t L = initial.size();
        const double Ld = static_cast<double>(L);
        std::vector<int> sorted_initial = initial;
        std::sort(sorted_initial.begin(), sorted_initial.end());
        RandomEngine engine(12345);
        std::vector<int> decoy;
        for (int n = 0; n < 2000; ++n) {
            RandomEngine replay = engine;
            const DecoySwaps swaps = build_decoy(initial, c.p, engine, decoy);
            ASSERT_EQ(decoy, reference_decoy(initial, c.p, replay)) << c.names << " decoy " << n;
            ASSERT_EQ(engine(), replay()) << c.names << " decoy " << n;

            ASSERT_EQ(decoy.back(), initial.back()) << c.names;
            std::vector<int> sorted_decoy = decoy;
            std::sort(sorted_decoy.begin(), sorted_decoy.end());
            ASSERT_EQ(sorted_decoy, sorted_initial) << c.names;
            ASSERT_GE(swaps.count, 1u);
            ASSERT_LT(swaps.last_r1, L - 1);
            ASSERT_LT(swaps.last_r2, L - 1);
            ASSERT_LE(static_cast<double>(identity_count(decoy, initial)) / Ld, c.p) << c.names;
            std::vector<int> before = decoy;
            std::swap(before[swaps.last_r1], before[swaps.last_r2]);
            ASSERT_GT(static_cast<double>(identity_count(before, initial)) / Ld, c.p) << c.names;
        }
    }
}

// p = 0.5 with 10 residues: swapping stops as soon as at most 5 positions hold their name.
// Every position but the last is drawn: each one changes name in some decoy.
TEST(BuildDecoy, TenResiduesAtOneHalfAndEveryPositionButTheLastIsDrawn) {
    const std::vector<int> initial = name_indices("ACDEFGHIKL");
    RandomEngine engine(99);
    std::vector<int> decoy;
    std::vector<int> moved(initial.size(), 0);
    for (int n = 0; n < 3000; ++n) {
        const DecoySwaps swaps = build_decoy(initial, 0.5, engine, decoy);
        ASSERT_LE(identity_count(decoy, initial), 5u);
        std::swap(decoy[swaps.last_r1], decoy[swaps.last_r2]);
        ASSERT_GE(identity_count(decoy, initial), 6u);
        std::swap(decoy[swaps.last_r1], decoy[swaps.last_r2]);
        for (std::size_t i = 0; i < initial.size(); ++i) moved[i] += decoy[i] != initial[i];
    }
    for (std::size_t i = 0; i + 1 < initial.size(); ++i) EXPECT_GT(moved[i], 1000) << "position " << i;
    EXPECT_EQ(moved.back(), 0);
}

// ---- Statistics -----------------------------------------------------------------------------

// The whole Z-score step from the rule: decoys by reference_decoy, energies by text lookups
// over the plain double loop, sum and sum of squares in decoy order, mean and variance over
// the integer part of N.
struct ReferenceStatistics {
    double mean, sd, z;
};

ReferenceStatistics reference_statistics(const ResidueTable& residues, double N, double p, double score,
                                         RandomEngine& engine) {
    std::vector<std::string> names;
    for (const auto& [num, rec] : residues) names.push_back(rec.res_name);
    std::vector<int> initial = name_indices(std::accumulate(names.begin(), names.end(), std::string()));
    const auto alphabet = StructureParse::all_atoms_or_CA();
    const double count = std::trunc(N);
    double sum = 0;
    double sumSq = 0;
    for (double n = 1; n <= count; n += 1) {
        const std::vector<int> decoy = reference_decoy(initial, p, engine);
        ResidueTable shuffled = residues;
        std::size_t k = 0;
        for (auto& [num, rec] : shuffled) rec.res_name = alphabet[static_cast<std::size_t>(decoy[k++])];
        std::string warnings;
        const double v = reference::reference_score(shuffled, full_table(), warnings);
        sum = sum + v;
        sumSq = sumSq + v * v;
    }
    const double mean = sum / count;
    const double variance = (sumSq / count) - mean * mean;
    const double sd = std::sqrt(variance);
    return {mean, sd, (score - mean) / sd};
}

TEST(DecoyStatistics, RecomputedFromTheRuleWithTheSameDraws) {
    const Scoring s = helix_scoring();
    std::string warnings;
    ASSERT_EQ(s.score, reference::reference_score(s.residues, full_table(), warnings));
    for (double N : {3.0, 50.0, 3.5, 200.0}) {
        for (double p : {0.5, 0.2}) {
            RandomEngine engine(2024);
            RandomEngine replay = engine;
            std::ostringstream err;
            const DecoyStatistics stats = decoy_statistics(s.structure, s.table, N, p, s.score, engine, err);
            const ReferenceStatistics expected = reference_statistics(s.residues, N, p, s.score, replay);
            EXPECT_EQ(stats.mean, expected.mean) << N << " " << p;
            EXPECT_EQ(stats.sd, expected.sd) << N << " " << p;
            EXPECT_EQ(stats.z, expected.z) << N << " " << p;
            EXPECT_EQ(err.str(), "");
        }
    }
}

TEST(ZScore, BlindWritesOnlyTheZLine) {
    const Scoring s = helix_scoring();
    for (const char* digits : {"4", "04", "10"}) {
        RandomEngine engine(77);
        RandomEngine replay = engine;
        std::ostringstream out;
        std::ostringstream err;
        z_score(s.structure, s.table, "50", s.structure.names.size(), s.score, 0.5, true, digits, out, err, engine);
        const ReferenceStatistics expected = reference_statistics(s.residues, 50, 0.5, s.score, replay);
        char z[64];
        std::snprintf(z, sizeof z, "%.*f", std::atoi(digits), expected.z);
        EXPECT_EQ(out.str(), std::string("\n\nZ = ") + z + "\n\n") << digits;
        EXPECT_EQ(err.str(), "");
    }
}

// ---- Progress display -----------------------------------------------------------------------

std::string progress_of(const std::string& N) {
    const Scoring s = helix_scoring();
    RandomEngine engine(5);
    std::ostringstream out;
    std::ostringstream err;
    z_score(s.structure, s.table, N, s.structure.names.size(), s.score, 0.5, false, "4", out, err, engine);
    const std::string text = out.str();
    const std::size_t z_line = text.find("\n\nZ = ");
    EXPECT_NE(z_line, std::string::npos);
    return text.substr(0, z_line);
}

std::string line(const std::string& percent, int n, const std::string& N) {
    return " " + percent + "% [random sequence decoys: " + std::to_string(n) + "/" + N + " generated]\r";
}

// The display by its rule: a line when the fraction done has grown by 0.007 or more since
// the last line shown.
std::string rule_progress(int count, const std::string& N) {
    std::string text;
    double prev = 0;
    for (int n = 1; n <= count; ++n) {
        const double progress = static_cast<double>(n) / count;
        if (progress - prev >= 0.007) {
            char percent[32];
            std::snprintf(percent, sizeof percent, "%.0f", progress * 100);
            text += line(percent, n, N);
            prev = progress;
        }
    }
    return text;
}

TEST(ProgressDisplay, ThreeDecoys) {
    EXPECT_EQ(progress_of("3"), line("33", 1, "3") + line("67", 2, "3") + line("100", 3, "3"));
}

TEST(ProgressDisplay, FiftyDecoysEachWriteALine) {
    std::string expected;
    for (int n = 1; n <= 50; ++n) expected += line(std::to_string(2 * n), n, "50");
    EXPECT_EQ(progress_of("50"), expected);
}

TEST(ProgressDisplay, OneHundredFortyTwoAndThreeDecoys) {
    const std::string d142 = progress_of("142");
    EXPECT_EQ(d142, rule_progress(142, "142"));
    EXPECT_EQ(d142.substr(0, 2 * line("1", 1, "142").size()), line("1", 1, "142") + line("1", 2, "142"));
    EXPECT_EQ(std::count(d142.begin(), d142.end(), '\r'), 142);

    // 1/143 is just below 0.007: lines at every second decoy, the last at 142 showing 99.
    std::string expected;
    for (int n = 2; n <= 142; n += 2) {
        char percent[32];
        std::snprintf(percent, sizeof percent, "%.0f", (n / 143.0) * 100);
        expected += line(percent, n, "143");
    }
    EXPECT_EQ(progress_of("143"), expected);
    EXPECT_TRUE(expected.ends_with(line("99", 142, "143")));
}

TEST(ProgressDisplay, OneThousandDecoys) {
    const std::string text = progress_of("1000");
    EXPECT_EQ(text, rule_progress(1000, "1000"));
    // Lines at decoys 7, 14, 21, 29, 37, 45 (28 - 21 falls just short of 0.007 in doubles).
    EXPECT_TRUE(text.starts_with(line("1", 7, "1000") + line("1", 14, "1000") + line("2", 21, "1000") +
                                 line("3", 29, "1000") + line("4", 37, "1000") + line("4", 45, "1000")));
    EXPECT_TRUE(text.ends_with(line("99", 994, "1000")));
    EXPECT_EQ(text.find("100%"), std::string::npos);
}

TEST(ProgressDisplay, NumberShownAsTyped) {
    std::string expected;
    for (int n = 1; n <= 100; ++n) expected += line(std::to_string(n), n, "1e2");
    EXPECT_EQ(progress_of("1e2"), expected);
    // A non-whole N: its integer part of decoys and of the fraction, N shown as typed.
    EXPECT_EQ(progress_of("3.5"), line("33", 1, "3.5") + line("67", 2, "3.5") + line("100", 3, "3.5"));
    EXPECT_EQ(progress_of("4x"), line("25", 1, "4x") + line("50", 2, "4x") + line("75", 3, "4x") +
                                     line("100", 4, "4x"));
}

// ---- When the Z-score cannot be computed ------------------------------------------------------

std::string fatal_message(const PairList& structure, const EnergyTable& table, const std::string& N, double p,
                          std::string& out_text) {
    RandomEngine engine(1);
    std::ostringstream out;
    std::ostringstream err;
    try {
        z_score(structure, table, N, structure.names.size(), 0.0, p, false, "4", out, err, engine);
    } catch (const FatalError& error) {
        out_text = out.str();
        return error.what();
    }
    out_text = out.str();
    return "no error";
}

TEST(ZScore, UnreachableIdentityStopsBeforeAnyDecoy) {
    const EnergyTable table(full_table());
    const std::string none = "\nError: the Z-score cannot be computed: there is no residue in the lipid bilayer\n";
    auto unreachable = [](const std::string& p) {
        return "\nError: the Z-score cannot be computed: no arrangement of the residue names reaches a sequence "
               "identity of " + p + " or less\n";
    };
    const struct {
        const char* names;
        double p;
        std::string message;
    } cases[] = {
        {"", 0.5, none},
        {"A", 0.999, unreachable("0.999")},
        {"AC", 0.5, unreachable("0.5")},
        {"AAAAAAAAAC", 0.9, unreachable("0.9")},
        {"ACD", 0.3, unreachable("0.3")},
        {"AAAAABBBBX", 0.19, unreachable("0.19")},
    };
    for (const auto& c : cases) {
        const PairList structure = scored_pairs(helix(c.names));
        std::string out;
        EXPECT_EQ(fatal_message(structure, table, "50", c.p, out), c.message) << c.names;
        EXPECT_EQ(out, "") << c.names;
    }
    // At the bound itself the swapping ends.
    const PairList boundary = scored_pairs(helix("AAAAABBBBX"));
    RandomEngine engine(3);
    std::vector<int> decoy;
    build_decoy(boundary.names, 0.2, engine, decoy);
    EXPECT_EQ(identity_count(decoy, boundary.names), 2u);
}

TEST(ZScore, EnergiesThatAreNoNumbersAreNotCalledUnvarying) {
    // One pair whose term overflows whatever the names: every decoy energy is infinite.
    std::string lines;
    for (const std::string& a : StructureParse::all_atoms_or_CA())
        for (const std::string& b : StructureParse::all_atoms_or_CA())
            if (a <= b) lines += "4.95 5.05 I I " + a + " " + b + " 1e308 0\n";
    ResidueTable residues;
    const char* names = "ACDE";
    for (int k = 0; k < 4; ++k)
        residues[1 + 5 * k] = residue_record{std::string(1, names[k]), fixed3(k == 3 ? 5 : 100.0 * k), "0", "0", "I",
                                             "t", 1.0 + 5 * k};
    const PairList structure = scored_pairs(residues);
    const EnergyTable table(parse_scoring_table(lines));
    RandomEngine engine(1);
    std::ostringstream err;
    EXPECT_EQ(decoy_statistics(structure, table, 3, 0.5, 0.0, engine, err).undefined,
              "\nError: the Z-score is undefined: the decoy energies are not all finite numbers\n");
}

TEST(ZScore, ALongDecoyCanBeAbandonedWhileItsNamesAreSwapped) {
    // Two names in turn: an identity of 1/101 needs the one arrangement that swaps them all.
    std::string names;
    for (int i = 0; i < 50; ++i) names += "AC";
    names += "D";
    const PairList structure = scored_pairs(helix(names));
    RandomEngine engine(5);
    std::vector<int> decoy;
    int calls = 0;
    struct Abandoned {};
    EXPECT_THROW(build_decoy(structure.names, 1.0 / 101, engine, decoy,
                             [&calls] {
                                 if (++calls == 3) throw Abandoned{};
                             }),
                 Abandoned);
    EXPECT_EQ(calls, 3);
}

TEST(ZScore, EnergiesThatDoNotVaryStopAfterTheDecoys) {
    const std::string message = "\nError: the Z-score is undefined: the decoy energies do not vary\n";
    // No key present: every energy is 0, with a warning for each pair of each decoy.
    {
        const PairList structure = scored_pairs(helix("ACDEF"));
        const EnergyTable table(parse_scoring_table(""));
        std::string out;
        EXPECT_EQ(fatal_message(structure, table, "3", 0.5, out), message);
        EXPECT_EQ(out, line("33", 1, "3") + line("67", 2, "3") + line("100", 3, "3"));
    }
    // One pair worth 0.3 whatever the names: three energies of 0.3 leave a variance of about
    // 1.4e-17 above zero by rounding, which must not turn into a Z of huge magnitude.
    {
        std::string lines;
        for (const std::string& a : StructureParse::all_atoms_or_CA())
            for (const std::string& b : StructureParse::all_atoms_or_CA())
                if (a <= b) lines += "4.95 5.05 I I " + a + " " + b + " 0 0.3\n";
        ResidueTable residues;
        const char* names = "ACDE";
        for (int k = 0; k < 4; ++k)
            residues[1 + 5 * k] = residue_record{std::string(1, names[k]), fixed3(k == 3 ? 5 : 100.0 * k), "0", "0",
                                                 "I", "t", 1.0 + 5 * k};
        const PairList structure = scored_pairs(residues);
        ASSERT_EQ(structure.pairs.size(), 1u);
        const EnergyTable table(parse_scoring_table(lines));
        RandomEngine engine(1);
        std::ostringstream err;
        EXPECT_EQ(decoy_statistics(structure, table, 3, 0.5, 0.0, engine, err).undefined, message);
        double sum = 0, sumSq = 0;
        for (int k = 0; k < 3; ++k) {
            sum = sum + 0.3;
            sumSq = sumSq + 0.3 * 0.3;
        }
        EXPECT_GT((sumSq / 3) - (sum / 3) * (sum / 3), 0.0);  // the fixture does show the rounding
    }
}

}  // namespace
}  // namespace korval
