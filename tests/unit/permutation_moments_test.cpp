// The exact moments of E over all arrangements of a model's names: against enumeration of
// every distinct arrangement on small structures, and against a million random arrangements
// of a real one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "membrane_residues.hpp"
#include "null_stream.hpp"
#include "permutation_moments.hpp"
#include "scorer.hpp"
#include "structure_parse.hpp"
#include "test_support.hpp"

namespace korval {
namespace {

struct Exact {
    double mean;
    double sd;
};

// Mean and sd of E over every distinct arrangement of the names, in long double, two passes.
Exact enumerate(const PairList& structure, const EnergyTable& table) {
    NullStream quiet;
    std::vector<int> names = structure.names;
    std::sort(names.begin(), names.end());
    std::vector<long double> energies;
    do {
        energies.push_back(pair_energy_sum(structure.pairs, names, table, quiet));
    } while (std::next_permutation(names.begin(), names.end()));
    long double sum = 0;
    for (long double e : energies) sum += e;
    const long double mean = sum / static_cast<long double>(energies.size());
    long double squares = 0;
    for (long double e : energies) squares += (e - mean) * (e - mean);
    return {static_cast<double>(mean),
            static_cast<double>(std::sqrt(squares / static_cast<long double>(energies.size())))};
}

// A table with a random slope and intercept for each key of the given classes, over the
// twenty letters and the empty name, leaving out about one key in `gap` (none when 0).
ScoringTable random_table(const std::vector<int>& classes, unsigned seed, int gap) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> slope(-1, 1), intercept(-0.5, 2);
    ScoringTable table;
    for (int k : classes)
        for (int a = 0; a < name_count; ++a)
            for (int b = a; b < name_count; ++b) {
                const double m = slope(engine), p = intercept(engine);
                if (gap > 0 && engine() % static_cast<unsigned>(gap) == 0) continue;
                std::ostringstream value;
                value.precision(17);
                value << m << ' ' << p;
                const std::string key = pair_key(k, a, b);
                table[key] = value.str();
            }
    return table;
}

// Positions 0 .. names - 1; the pairs (i, j) with j - i >= `spacing`, each with a class
// drawn from `classes` and a distance inside it.
PairList random_pairs(const std::vector<int>& names, std::size_t spacing, const std::vector<int>& classes,
                      unsigned seed) {
    std::mt19937 engine(seed);
    PairList list;
    list.names = names;
    for (std::size_t i = 0; i < names.size(); ++i) list.std_nums.push_back(static_cast<double>(1 + 5 * i));
    for (std::uint32_t i = 0; i < names.size(); ++i)
        for (std::uint32_t j = i + static_cast<std::uint32_t>(spacing); j < names.size(); ++j) {
            const int k = classes[engine() % classes.size()];
            const double d = (k - 0.5 + 0.9 * std::uniform_real_distribution<double>(0, 1)(engine)) / 10;
            list.pairs.push_back({i, j, static_cast<std::uint32_t>(k), d});
        }
    return list;
}

constexpr int E_ = 20;  // the empty name
constexpr int A = 0, C = 1, D = 2, G = 5, L = 9, W = 18, Y = 19;

TEST(PermutationMoments, EqualEnumerationOfEveryArrangement) {
    struct Case {
        const char* what;
        std::vector<int> names;
        std::size_t spacing;  // 1: every pair scored, so pairs share positions in every way
        std::vector<int> classes;
        int gap;  // about one key in gap left out of the table
    };
    const std::vector<Case> cases = {
        {"nine distinct names, every pair", {A, C, D, G, L, W, Y, 3, 4}, 1, {40, 41, 60, 75, 100}, 0},
        {"repeated names", {A, A, A, C, C, D, L, L, W}, 1, {50, 51, 52}, 0},
        {"repeated names, sparse pairs, absent keys", {A, A, C, C, D, D, L, W, W}, 3, {45, 90, 140}, 4},
        {"empty names, absent keys", {E_, E_, A, A, W, W, W, L}, 1, {70, 71, 149}, 3},
        {"empty names only in part, one class", {E_, A, E_, A, E_, L, L, L, G}, 2, {88}, 0},
        {"two names", {A, A, A, A, W, W, W, W, W}, 1, {30, 31, 32, 33}, 0},
        {"one of a kind among many", {L, L, L, L, L, L, L, L, W}, 1, {60, 61}, 5},
        {"three positions", {A, W, W}, 1, {60, 70}, 0},
        {"four positions", {A, C, W, W}, 1, {60, 70}, 0},
        {"five positions, repeated empty names", {E_, E_, A, E_, C}, 1, {60, 70, 80}, 2},
    };
    NullStream quiet;
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PairList structure = random_pairs(c.names, c.spacing, c.classes, seed++);
        const EnergyTable table(random_table(c.classes, seed++, c.gap));
        const Exact exact = enumerate(structure, table);
        const PermutationMoments moments = permutation_moments(structure, table);
        EXPECT_NEAR(moments.mean, exact.mean, 1e-12 * std::fabs(exact.mean));
        EXPECT_NEAR(moments.sd, exact.sd, 1e-12 * exact.sd);
        ASSERT_GT(moments.sd, 0);
        const double E = pair_energy_sum(structure.pairs, structure.names, table, quiet);
        EXPECT_NEAR(permutation_z(E, moments).value(), (E - exact.mean) / exact.sd,
                    1e-10 * (1 + std::fabs((E - exact.mean) / exact.sd)));
    }
}

TEST(PermutationMoments, NoSdWhenEDoesNotVaryWithTheArrangement) {
    struct Case {
        const char* what;
        std::vector<int> names;
        bool keys;  // the table holds the keys of the pairs
        double mean;
    };
    const std::vector<int> classes = {60, 61};
    const std::vector<Case> cases = {
        {"one name everywhere", {L, L, L, L, L, L}, true, std::nan("")},
        {"the table lacks every key", {A, C, L, W, W, Y}, false, 0},
        {"one position", {A}, true, 0},
        {"two positions: swapping them leaves every pair's names", {A, W}, true, std::nan("")},
        {"no pair", {A, W, L}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PairList structure = random_pairs(c.names, 1, classes, 7);
        if (c.names.size() == 3) structure.pairs.clear();
        const EnergyTable table(c.keys ? random_table(classes, 8, 0) : ScoringTable{});
        const PermutationMoments moments = permutation_moments(structure, table);
        EXPECT_EQ(moments.sd, 0);
        if (!std::isnan(c.mean)) {
            EXPECT_EQ(moments.mean, c.mean);
        }
        EXPECT_FALSE(permutation_z(-3.5, moments).has_value());
    }
}

TEST(PermutationMoments, AgreeWithAMillionRandomArrangementsOfARealStructure) {
    // Glycophorin A's transmembrane dimer, with the generated table of every key.
    const std::string dir = std::string(KORVAL_DATA_DIR) + "/rank/";
    const PairList structure = scored_pairs(testing_support::membrane_residues(dir + "1afo.pdb", dir + "1afo.xml"));
    ASSERT_GT(structure.names.size(), 30u);
    const EnergyTable table(testing_support::full_table());
    const PermutationMoments moments = permutation_moments(structure, table);
    ASSERT_GT(moments.sd, 0);

    NullStream quiet;
    constexpr int samples = 1000000;
    std::mt19937_64 engine(2026);
    std::vector<int> names = structure.names;
    double sum = 0, squares = 0;
    for (int s = 0; s < samples; ++s) {
        std::shuffle(names.begin(), names.end(), engine);
        const double e = pair_energy_sum(structure.pairs, names, table, quiet) - moments.mean;
        sum += e;
        squares += e * e;
    }
    // Five standard errors: of the mean sd / 1000, of the sd about sd / 1400 for a sum of many
    // nearly independent terms.
    const double offset = sum / samples;
    const double sd = std::sqrt(squares / samples - offset * offset);
    EXPECT_LT(std::fabs(offset), 5 * moments.sd / 1000);
    EXPECT_LT(std::fabs(sd / moments.sd - 1), 5.0 / 1400);
}

// What a thread keeps from one model to the next (the table's and the names' share of the
// work) must never show in a result: a model gives the same bits first in a fresh thread as
// after other models of its sequence, and a table whose keys changed is not taken for the
// one it was.
TEST(PermutationMoments, TheSameWhateverWasComputedBefore) {
    const std::string dir = std::string(KORVAL_DATA_DIR) + "/rank/";
    const PairList native = scored_pairs(testing_support::membrane_residues(dir + "1afo.pdb", dir + "1afo.xml"));
    // The same names on a structure shrunk to 80 %: other distance classes meet.
    PairList shrunk = native;
    for (ScoredPair& pair : shrunk.pairs) {
        pair.d *= 0.8;
        pair.distance_class = static_cast<std::uint32_t>(distance_class(pair.d));
    }
    EnergyTable table(testing_support::full_table());
    const auto fresh = [&](const PairList& structure) {
        PermutationMoments moments;
        std::thread([&] { moments = permutation_moments(structure, table); }).join();
        return moments;
    };
    const auto same_bits = [](const PermutationMoments& a, const PermutationMoments& b) {
        EXPECT_EQ(a.mean, b.mean);
        EXPECT_EQ(a.sd, b.sd);
    };
    const PermutationMoments shrunk_alone = fresh(shrunk), native_alone = fresh(native);
    same_bits(permutation_moments(native, table), native_alone);
    same_bits(permutation_moments(shrunk, table), shrunk_alone);
    same_bits(permutation_moments(native, table), native_alone);

    // A new value for the key of native's first pair.
    const ScoredPair& first = native.pairs.front();
    const int a = native.names[first.i], b = native.names[first.j];
    table.set({static_cast<int>(first.distance_class), std::min(a, b), std::max(a, b)}, 5.0, -2.0);
    const PermutationMoments changed = permutation_moments(native, table);
    EXPECT_NE(changed.mean, native_alone.mean);
    same_bits(changed, fresh(native));
}

}  // namespace
}  // namespace korval
