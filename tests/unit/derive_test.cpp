// korval-derive: pair counts on hand-made structures, the reference states, the sparse-data
// correction, the piecewise-linear table and its text, the inputs, and the shipped table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "derive/derive.hpp"
#include "derive/derive_validate.hpp"
#include "error.hpp"
#include "same_family.hpp"
#include "scorer.hpp"
#include "scoring_table.hpp"

namespace korval::derive {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using korval::testing_support::same_family;

// The folder name ends in a slash because the tests append file names to it as plain strings.
const std::string data_dir = std::string(KORVAL_DATA_DIR) + "/derive/";
const std::string default_table = std::string(KORVAL_DATA_DIR) + "/../../data/membrane-ca.intp";

// Name indices of the letters used below.
constexpr int A = 0, C = 1, G = 5, L = 9, W = 18, Y = 19;

// Scorer class index of the class whose lower bound is `lower` (e.g. 7.15 -> 72).
int class_of(double lower) { return static_cast<int>(std::lround((lower - 0.05) * 10)) + 1; }

// Place of one cell in the flat class-by-pair vectors: one row of letter_pair_count cells for each
// class, lowest class first. Class 72 with pair 19 is at 71 * 210 + 19 = 14929. The class must not
// lie below first_table_class, or the negative product turns into a huge unsigned index.
std::size_t cell(int distance_class, int pair) {
    return static_cast<std::size_t>((distance_class - first_table_class) * letter_pair_count + pair);
}

// ---- Letter pairs and classes ---------------------------------------------------------

TEST(DeriveLayout, LetterPairsRunInTableOrder) {
    EXPECT_EQ(letter_pair_index(A, A), 0);
    EXPECT_EQ(letter_pair_index(A, C), 1);
    EXPECT_EQ(letter_pair_index(A, Y), 19);
    // The row of A takes the indices 0 to 19, so the next row, which starts at C with itself,
    // begins at 20.
    EXPECT_EQ(letter_pair_index(C, C), 20);
    // Twenty letters give 20 * 21 / 2 = 210 unordered pairs, so the last index is 209.
    EXPECT_EQ(letter_pair_index(Y, Y), 209);
    // The order of the two letters does not matter, so callers need not sort them first.
    EXPECT_EQ(letter_pair_index(Y, A), letter_pair_index(A, Y));
    // Every unordered pair has its own index.
    std::vector<int> seen(letter_pair_count, 0);
    // b starts at a, which visits each unordered pair once. Two pairs sharing an index would leave
    // a 2 in `seen`, and an index nobody gets would leave a 0.
    for (int a = 0; a < letter_count; ++a)
        for (int b = a; b < letter_count; ++b) ++seen[static_cast<std::size_t>(letter_pair_index(a, b))];
    for (int n : seen) EXPECT_EQ(n, 1);
}

// A class is 0.1 A wide and centred on a tenth of its index: class 72 covers 7.15 to 7.25 around
// 7.2.
TEST(DeriveLayout, ClassBoundsMatchTheScorerClasses) {
    EXPECT_DOUBLE_EQ(class_lower_bound(1), 0.05);
    EXPECT_DOUBLE_EQ(class_upper_bound(1), 0.15);
    EXPECT_DOUBLE_EQ(class_lower_bound(72), 7.15);
    EXPECT_DOUBLE_EQ(class_upper_bound(149), 14.95);
    // The last class is the exception: its written bound is 14.95, but it takes in distances up to
    // the 15 A cut-off. For class 148 the reach and the upper bound are the same.
    EXPECT_DOUBLE_EQ(class_reach(149), 15.0);
    EXPECT_DOUBLE_EQ(class_reach(148), 14.85);
    EXPECT_EQ(class_text(72), "7.15_7.25");
    EXPECT_EQ(distance_class(7.23), class_of(7.15));
}

// ---- Counts on a hand-made structure --------------------------------------------------

// tests/data/derive/tiny.pdb: chain A residues 1 A (0,0,0), 2 C (3,0,0), 6 A (5,0,0),
// 7 W (0,0,20), 12 Y (0,7.23,0) in the membrane and 13 L (1,1,0) outside it; chain B residue
// 1 L (0,-6,0) in the membrane; chain C, not annotated, a G at (0,0,3).
TEST(DeriveCounts, CountsTheScoredMembranePairsOfAStructure) {
    const MembraneStructure s = load_structure({"tiny", data_dir + "tiny.pdb", data_dir + "tiny.xml"});
    EXPECT_EQ(s.id, "tiny");
    // Five membrane residues of chain A and one of chain B. The index of a name in this list is
    // what the pairs refer to.
    ASSERT_EQ(s.pairs.names.size(), 6u);
    // The sequences follow the same selection as the names: no L at the end of chain A, which lies
    // outside the membrane, and no entry for chain C.
    EXPECT_THAT(s.chain_sequences, ElementsAre(ElementsAre(A, C, A, W, Y), ElementsAre(L)));

    const PairCounts counts = count_pairs(s.pairs);
    // A1-A6 5.0; A1-A12 7.23; A2-A12 sqrt(9 + 7.23^2) = 7.83; A6-A12 sqrt(25 + 7.23^2) = 8.79;
    // B1 (standard number 13 + 4 + 1 = 18) with A1 6.0, A2 6.71, A6 7.81, A12 13.23.
    // Too close in sequence: A1-A2, A2-A6; 15 A or more: W with everything.
    struct Expected {
        // Rows give a class by its lower bound, which class_of turns into the index: 4.95 becomes
        // 49 + 1 = 50.
        double lower;
        int a, b;
    };
    const std::vector<Expected> expected = {{4.95, A, A}, {7.15, A, Y}, {7.75, C, Y}, {8.75, A, Y},
                                            {5.95, A, L}, {6.65, C, L}, {7.75, A, L}, {13.15, L, Y}};
    // Each expected cell must hold exactly one pair. Together with the total below, this also
    // shows that no other cell was filled.
    for (const Expected& e : expected)
        EXPECT_EQ(counts.at(class_of(e.lower), letter_pair_index(e.a, e.b)), 1u) << e.lower;
    EXPECT_EQ(counts.total(), expected.size());  // the residue outside the membrane adds nothing
    // The A-Y pairs are the ones at 7.23 A and 8.79 A, in two different classes.
    EXPECT_EQ(counts.pair_total(letter_pair_index(A, Y)), 2u);
    // The reverse case: one class holding two different letter pairs, C-Y at 7.83 A and A-L at
    // 7.81 A.
    EXPECT_EQ(counts.class_total(class_of(7.75)), 2u);
    EXPECT_EQ(counts.skipped, 0u);
}

TEST(DeriveCounts, LeavesOutResiduesWithoutALetterAndTheLowestClass) {
    PairList list;
    // The name in the middle has an index past the twenty letters, so it has no row or column in
    // the table.
    list.names = {A, name_count - 1, C};
    // A pair is written as its two name indices, its class and its distance. The first falls out
    // for its name, the second because class 0 lies below the table, and the third is counted.
    list.pairs = {{0, 1, 50, 5.0}, {0, 2, 0, 0.04}, {0, 2, 60, 6.0}};
    const PairCounts counts = count_pairs(list);
    EXPECT_EQ(counts.total(), 1u);
    EXPECT_EQ(counts.at(60, letter_pair_index(A, C)), 1u);
    // Both reasons for leaving a pair out go into the same counter, and neither adds to the total.
    EXPECT_EQ(counts.skipped, 2u);
}

TEST(DeriveCounts, SumOverStructures) {
    PairCounts a, b;
    a.add_pair(10, 3);
    b.add_pair(10, 3);
    b.add_pair(149, 209);
    // The sum works cell by cell: the shared cell becomes 1 + 1 = 2, and the cell filled in b
    // alone comes over unchanged.
    a += b;
    EXPECT_EQ(a.at(10, 3), 2u);
    EXPECT_EQ(a.at(149, 209), 1u);
    EXPECT_EQ(a.total(), 3u);
}

// ---- Reference states -----------------------------------------------------------------

// A_A: 3 pairs in class 50, 1 in class 100; C_C: 4 pairs in class 100. n = 8.
PairCounts small_counts() {
    // The counts are put in directly, without names or distances, so the expected values in the
    // tests below can be worked out by hand.
    PairCounts counts;
    for (int i = 0; i < 3; ++i) counts.add_pair(50, letter_pair_index(A, A));
    counts.add_pair(100, letter_pair_index(A, A));
    for (int i = 0; i < 4; ++i) counts.add_pair(100, letter_pair_index(C, C));
    return counts;
}

// The expected count is the pair's total times the class's total, divided by all pairs. Class 50
// holds 3 of the 8 pairs and class 100 holds 5, so a pair seen 4 times expects 1.5 and 2.5, which
// add up to its 4 again.
TEST(DeriveReference, AverageSharesEachClassByThePairsTotals) {
    Settings s;
    s.reference = Reference::average;
    const std::vector<double> e = expected_counts(small_counts(), s);
    const int aa = letter_pair_index(A, A), cc = letter_pair_index(C, C);
    EXPECT_DOUBLE_EQ(e[cell(50, aa)], 4.0 * 3 / 8);
    EXPECT_DOUBLE_EQ(e[cell(100, aa)], 4.0 * 5 / 8);
    // C_C was never seen in class 50 but still expects 1.5 there: the shares of the classes come
    // from all pairs together.
    EXPECT_DOUBLE_EQ(e[cell(50, cc)], 4.0 * 3 / 8);
    EXPECT_DOUBLE_EQ(e[cell(100, cc)], 4.0 * 5 / 8);
    EXPECT_EQ(e[cell(70, aa)], 0.0);                               // a class nobody occupies
    EXPECT_EQ(e[cell(50, letter_pair_index(W, Y))], 0.0);          // a pair never seen
}

// The pair's total is spread over the classes as the integral of r^alpha. A class gets
// (upper^(alpha+1) - lower^(alpha+1)) / (15^(alpha+1) - 0.05^(alpha+1)) of it, whichever classes
// the pair was seen in.
TEST(DeriveReference, IdealGasGrowsAsRToTheAlphaUpToTheCutOff) {
    Settings s;
    s.reference = Reference::dfire;
    const int aa = letter_pair_index(A, A);
    // alpha 0: uniform in r over 0.05 .. 15 A (14.95 A), the last class 0.15 A wide.
    s.alpha = 0;
    std::vector<double> e = expected_counts(small_counts(), s);
    EXPECT_NEAR(e[cell(1, aa)], 4 * 0.1 / 14.95, 1e-12);
    EXPECT_NEAR(e[cell(80, aa)], 4 * 0.1 / 14.95, 1e-12);
    // The last class gets half as much again as the others because it is integrated to 15 A and
    // not to its written bound.
    EXPECT_NEAR(e[cell(149, aa)], 4 * 0.15 / 14.95, 1e-12);
    // alpha 1: class 50 (4.95 .. 5.05) holds (5.05^2 - 4.95^2) / (15^2 - 0.05^2) of the pairs.
    s.alpha = 1;
    e = expected_counts(small_counts(), s);
    EXPECT_NEAR(e[cell(50, aa)], 4 * 1.0 / (225 - 0.0025), 1e-12);
    // The shares must use up the whole total of 4. Ending the last class at 14.95 would leave the
    // sum short.
    double sum = 0;
    for (int k = first_table_class; k <= last_table_class; ++k) sum += e[cell(k, aa)];
    EXPECT_NEAR(sum, 4.0, 1e-9);
    // alpha 1.61: the expected count grows with distance.
    s.alpha = 1.61;
    e = expected_counts(small_counts(), s);
    EXPECT_LT(e[cell(40, aa)], e[cell(80, aa)]);
    // The ratio is taken between the class centres, 8.0 and 4.0 A, and comes to about 3.05. The
    // classes have a width, so this is an approximation and the tolerance is wider than elsewhere.
    EXPECT_NEAR(e[cell(80, aa)] / e[cell(40, aa)], std::pow(8.0 / 4.0, 1.61), 0.01);
}

// Here the scale comes from the pair's count in the outermost classes and not from its total, so a
// pair with no contacts out there expects nothing at any distance.
TEST(DeriveReference, CutOffVariantScalesToTheLastAngstrom) {
    Settings s;
    s.reference = Reference::dfire_cutoff;
    s.alpha = 0;
    PairCounts counts = small_counts();
    // small_counts has nothing beyond class 100. These two additions put C_C, and no other pair,
    // into the outer range.
    counts.add_pair(145, letter_pair_index(C, C));
    counts.add_pair(141, letter_pair_index(C, C));
    const std::vector<double> e = expected_counts(counts, s);
    // Classes 140 .. 149 span 13.95 .. 15 A: 1.05 A holding the 2 pairs of C_C.
    EXPECT_NEAR(e[cell(30, letter_pair_index(C, C))], 2 * 0.1 / 1.05, 1e-12);
    EXPECT_NEAR(e[cell(149, letter_pair_index(C, C))], 2 * 0.15 / 1.05, 1e-12);
    // A_A has four pairs, but all at shorter distances, so its scale is 0.
    EXPECT_EQ(e[cell(30, letter_pair_index(A, A))], 0.0);  // A_A has no pair out there
}

TEST(DeriveReference, NamesReadBack) {
    for (Reference r : {Reference::average, Reference::dfire, Reference::dfire_cutoff}) {
        Reference back{};
        // The return value is asserted as well as the result, because the starting value of `back`
        // could happen to equal r.
        ASSERT_TRUE(parse_reference(reference_name(r), back));
        EXPECT_EQ(back, r);
    }
    Reference unused{};
    // A text that is not a reference name is reported through the return value and not by an
    // exception.
    EXPECT_FALSE(parse_reference("DFIRE", unused));
}

// ---- Energies and the sparse-data correction ------------------------------------------

TEST(DeriveEnergies, SparseDataCorrectionMixesWithTheReference) {
    Settings s;
    s.reference = Reference::average;
    s.sigma = 0.5;  // A_A was seen 4 times: its counts weigh 4 * 0.5 = 2 against 1
    const std::vector<double> E = class_energies(small_counts(), s);
    const int aa = letter_pair_index(A, A);
    // class 50: c = (1/3) 1.5 + (2/3) 3 = 2.5 over e = 1.5; class 100: (1/3) 2.5 + (2/3) 1 = 1.5 over 2.5.
    EXPECT_NEAR(E[cell(50, aa)], -std::log(5.0 / 3), 1e-12);
    EXPECT_NEAR(E[cell(100, aa)], std::log(5.0 / 3), 1e-12);
    // With an expected count of 0 the ratio has no value, so the energy must be set to 0 and not
    // become a NaN.
    EXPECT_EQ(E[cell(70, aa)], 0.0);  // nothing expected: the reference value
}

TEST(DeriveEnergies, SigmaSetsHowFarTheCountsAreTrusted) {
    Settings s;
    s.reference = Reference::average;
    const int aa = letter_pair_index(A, A);
    // With sigma 0 the expected count has weight 1, so c equals e and -ln(1) is exactly 0.
    s.sigma = 0;  // the counts weigh nothing: every class is the reference
    for (double v : class_energies(small_counts(), s)) EXPECT_EQ(v, 0.0);
    // The weight of the expected count shrinks to about 1 / (4e12), far below the tolerance.
    // Observed over expected is then 3 / 1.5 = 2.
    s.sigma = 1e12;  // the counts alone: -ln(3 / 1.5)
    EXPECT_NEAR(class_energies(small_counts(), s)[cell(50, aa)], -std::log(2.0), 1e-9);
}

TEST(DeriveEnergies, UnseenClassOfASeenPairIsPenalisedByTheIdealGas) {
    Settings s;
    // The choice of reference matters here. The average reference expects nothing in a class
    // nobody occupies, which gives 0, while the ideal gas expects something at 2 A and so can
    // penalise its absence.
    s.reference = Reference::dfire;
    s.sigma = 0.5;
    // A_A never at 2 A: c = w e with w = 1 / (1 + 4 * 0.5), so E = ln 3.
    EXPECT_NEAR(class_energies(small_counts(), s)[cell(20, letter_pair_index(A, A))], std::log(3.0), 1e-12);
    // A pair never seen at all has nothing to say: 0 everywhere.
    EXPECT_EQ(class_energies(small_counts(), s)[cell(20, letter_pair_index(W, W))], 0.0);
}

TEST(DeriveEnergies, MinimumCountFallsBackToTheReference) {
    Settings s;
    s.reference = Reference::average;
    s.sigma = 0.5;
    // The threshold applies to the count of a single cell and not to the pair's total: A_A was
    // seen 4 times, yet its cell in class 100 still falls back.
    s.min_count = 2;
    const std::vector<double> E = class_energies(small_counts(), s);
    EXPECT_NEAR(E[cell(50, letter_pair_index(A, A))], -std::log(5.0 / 3), 1e-12);  // 3 pairs: kept
    EXPECT_EQ(E[cell(100, letter_pair_index(A, A))], 0.0);                          // 1 pair: reference
}

// ---- Piecewise-linear form and table text ---------------------------------------------

// Class energies that change from class to class: E(k, pair) = sin(k + pair).
std::vector<double> wavy_energies() {
    // One value for each of the 149 classes and 210 pairs, 31290 in all, filled through cell() so
    // the order is the one linear_forms reads.
    std::vector<double> E(static_cast<std::size_t>(table_class_count * letter_pair_count));
    for (int k = first_table_class; k <= last_table_class; ++k)
        for (int pair = 0; pair < letter_pair_count; ++pair) E[cell(k, pair)] = std::sin(k + pair);
    return E;
}

// Inside the table, the line of a class runs from the mean with its lower neighbour to the mean
// with its upper neighbour. With energies 1, 2 and 4 in a row, the middle line goes from 1.5 to 3,
// a slope of 15 per A. At its centre it gives 2.25 and not the class's own 2.
TEST(DeriveLinearForm, ContinuousAtEveryClassBoundInTheWrittenTable) {
    const std::vector<double> E = wavy_energies();
    // Read back as KORVAL reads it: the values are the written texts.
    const EnergyTable table(parse_scoring_table(table_text(linear_forms(E, false))));
    for (int a = 0; a < letter_count; ++a)
        for (int b = a; b < letter_count; ++b) {
            const int pair = letter_pair_index(a, b);
            // Evaluates the line of class k at a distance, even one on its edge, and fails the
            // test if the table has no entry for the key.
            const auto value = [&](int k, double d) {
                const EnergyTable::Entry& entry = table.at(k, a, b);
                EXPECT_TRUE(entry.present);
                return entry.m * d + entry.p;
            };
            // The outer bounds take the class's own energy.
            EXPECT_NEAR(value(1, 0.05), E[cell(1, pair)], 1e-7);
            // Slopes are written with eight decimals, so a rounding error of up to 5e-9 is
            // multiplied by about 15 here. The tolerance is therefore wider than at 0.05 A.
            EXPECT_NEAR(value(149, 14.95), E[cell(149, pair)], 1e-6);
            // The loop stops one class early because each step also reads class k + 1. The same
            // bound is checked from both sides.
            for (int k = first_table_class; k < last_table_class; ++k) {
                const double bound = class_upper_bound(k);
                const double mean = (E[cell(k, pair)] + E[cell(k + 1, pair)]) / 2;
                EXPECT_NEAR(value(k, bound), mean, 1e-6) << class_text(k) << " " << a << " " << b;
                EXPECT_NEAR(value(k + 1, bound), mean, 1e-6) << class_text(k + 1) << " " << a << " " << b;
            }
        }
}

// In the flat form the distance has no effect within a class, and the energy jumps at the bounds.
// The values are compared exactly because they are copied and not computed.
TEST(DeriveLinearForm, FlatFormIsAStepAtTheClassEnergy) {
    const std::vector<double> E = wavy_energies();
    const std::vector<LinearForm> forms = linear_forms(E, true);
    for (std::size_t i = 0; i < E.size(); ++i) {
        EXPECT_EQ(forms[i].m, 0.0);
        EXPECT_EQ(forms[i].p, E[i]);
    }
}

TEST(DeriveTableText, CompleteTableWithSentinelsFirstAndLast) {
    // Almost every cell of these counts is empty, yet the table must have a line for each class
    // and pair.
    PairCounts counts = small_counts();
    const std::string text = derive_table(counts, Settings{});
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // 149 classes times 210 letter pairs. The pair changes fastest, so class 2 starts at index
    // 210.
    ASSERT_EQ(lines.size(), 31290u);
    EXPECT_THAT(lines.front(), testing::StartsWith("0.05\t0.15\tI\tI\tA\tA\t"));
    EXPECT_THAT(lines[1], testing::StartsWith("0.05\t0.15\tI\tI\tA\tC\t"));
    EXPECT_THAT(lines[210], testing::StartsWith("0.15\t0.25\tI\tI\tA\tA\t"));
    EXPECT_THAT(lines.back(), testing::StartsWith("14.85\t14.95\tI\tI\tY\tY\t"));
    // The text ends in a newline. getline gives no extra empty line for it, so the count above
    // still holds.
    EXPECT_EQ(text.back(), '\n');

    const ScoringTable table = parse_scoring_table(text);
    EXPECT_NO_THROW(check_scoring_table(table));
    // As many keys as lines, so no two lines share a key and overwrite one another.
    EXPECT_EQ(table.size(), 31290u);
    // Absent keys are added up and checked once, so an incomplete table gives one number and not
    // thousands of failures.
    std::size_t absent = 0;
    for (int k = 1; k <= 149; ++k)
        for (int a = 0; a < 20; ++a)
            for (int b = a; b < 20; ++b) absent += table.contains(pair_key(k, a, b)) ? 0 : 1;
    EXPECT_EQ(absent, 0u);
    // Every value is two numbers with eight decimals, no negative zero.
    for (const std::string& line : lines) {
        EXPECT_THAT(line, testing::MatchesRegex("[0-9]+\\.[0-9][0-9]\t[0-9]+\\.[0-9][0-9]\tI\tI\t[A-Z]\t[A-Z]\t"
                                                "-?[0-9]+\\.[0-9]{8}\t-?[0-9]+\\.[0-9]{8}"));
        // A tiny negative value would round to zero but keep its sign in the text, so equal zeros
        // could be written as different bytes.
        EXPECT_THAT(line, testing::Not(HasSubstr("-0.00000000")));
    }
}

TEST(DeriveTableText, SameBytesWhateverTheOrderOfTheStructures) {
    const std::vector<InputPair> inputs = {{"tiny", data_dir + "tiny.pdb", data_dir + "tiny.xml"},
                                           {"1afo", data_dir + "train/1afo.pdb", data_dir + "train/1afo.xml"},
                                           {"1qjp", data_dir + "train/1qjp.pdb", data_dir + "train/1qjp.xml"}};
    // Runs the whole path from files to table text. The counts are whole numbers, so their sum
    // does not depend on the order in which the structures are added.
    auto table_of = [](const std::vector<InputPair>& in) {
        std::ostringstream err;
        PairCounts counts;
        for (const MembraneStructure& s : load_structures(in, err)) counts += count_pairs(s.pairs);
        return derive_table(counts, Settings{});
    };
    const std::string forward = table_of(inputs);
    EXPECT_EQ(table_of({inputs[2], inputs[0], inputs[1]}), forward);
    EXPECT_NE(table_of({inputs[0], inputs[1]}), forward);  // the inputs do matter
}

// ---- Inputs ---------------------------------------------------------------------------

TEST(DeriveCounts, AChainListedAgainIsCountedOnce) {
    // tiny.xml with chain A's block listed 2,000 times over: the same structure as listed once.
    const std::string path = (fs::temp_directory_path() / ("korval_derive_repeated_" + std::to_string(::getpid()) + ".xml")).string();
    {
        // The stream lives in a block of its own so that it is closed, and its buffer written out,
        // before the file is loaded.
        std::ofstream xml(path);
        xml << "<?xml version=\"1.0\"?>\n<pdbtm ID=\"tiny\" TMP=\"yes\">\n";
        for (int i = 0; i < 2000; ++i)
            xml << "  <CHAIN CHAINID=\"A\" NUM_TM=\"1\" TYPE=\"alpha\">\n"
                   "    <REGION seq_beg=\"1\" pdb_beg=\"1\" seq_end=\"12\" pdb_end=\"12\" type=\"H\"/>\n  </CHAIN>\n";
        // Chain B is listed once, so the file names the same two chains as tiny.xml and the
        // results can be compared directly.
        xml << "  <CHAIN CHAINID=\"B\" NUM_TM=\"1\" TYPE=\"alpha\">\n"
               "    <REGION seq_beg=\"1\" pdb_beg=\"1\" seq_end=\"1\" pdb_end=\"1\" type=\"H\"/>\n  </CHAIN>\n</pdbtm>\n";
    }
    const MembraneStructure repeated = load_structure({"tiny", data_dir + "tiny.pdb", path});
    // The file goes before the checks, so a failed expectation does not leave it behind.
    fs::remove(path);
    const MembraneStructure once = load_structure({"tiny", data_dir + "tiny.pdb", data_dir + "tiny.xml"});
    EXPECT_EQ(repeated.pairs.names, once.pairs.names);
    EXPECT_EQ(repeated.pairs.pairs.size(), once.pairs.pairs.size());
    EXPECT_EQ(repeated.chain_sequences, once.chain_sequences);
}

// Gives each test an empty folder with pdb and xml subfolders and removes it afterwards. The
// process id in the name keeps test programs running at the same time apart.
class DeriveInputs : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("korval_derive_test_" + std::to_string(::getpid()));
        // Clears anything an interrupted run with the same process id may have left.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "pdb");
        fs::create_directories(dir_ / "xml");
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Writes a file below the test folder. The path must be relative, since joining an absolute
    // path would replace dir_. Binary mode keeps line ends such as \r\n as given, and the
    // temporary stream is closed at the end of the statement.
    void write(const fs::path& path, const std::string& text) {
        std::ofstream(dir_ / path, std::ios::binary) << text;
    }
    fs::path dir_;
};

TEST_F(DeriveInputs, ListFileResolvesPathsFromItsFolder) {
    // One list covers a comment, a blank line, relative paths and absolute ones. The last line
    // ends in \r\n to show that the carriage return does not become part of the path.
    write("list.tsv", "# structure\tannotation\n\npdb/1abc.pdb\txml/1abc.xml\n/abs/2XYZ.ent.pdb\t/abs/2xyz.xml\r\n");
    const std::vector<InputPair> inputs = read_input_list((dir_ / "list.tsv").string());
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].id, "1abc");
    EXPECT_EQ(inputs[0].structure, (dir_ / "pdb/1abc.pdb").string());
    EXPECT_EQ(inputs[0].annotation, (dir_ / "xml/1abc.xml").string());
    // The id drops the whole .ent.pdb ending but keeps the case of the file name.
    EXPECT_EQ(inputs[1].id, "2XYZ");
    EXPECT_EQ(inputs[1].structure, "/abs/2XYZ.ent.pdb");
    EXPECT_EQ(inputs[1].annotation, "/abs/2xyz.xml");
}

TEST_F(DeriveInputs, ListLineWithoutTabIsAnError) {
    write("list.tsv", "a.pdb\ta.xml\nb.pdb b.xml\n");
    // The exception is caught by hand because its message is checked too.
    try {
        read_input_list((dir_ / "list.tsv").string());
        FAIL() << "no error";
    } catch (const FatalError& e) {
        EXPECT_THAT(e.what(), HasSubstr("line 2 of"));
    }
    EXPECT_THROW(read_input_list((dir_ / "none.tsv").string()), FatalError);
}

TEST_F(DeriveInputs, FoldersMatchByEntryNameInNameOrder) {
    // The files are created out of name order, and a folder listing has no fixed order, so the
    // expected order must come from sorting.
    write("pdb/2bbb.pdb", "");
    write("pdb/1aaa.pdb", "");
    // This structure has no annotation of the same name. It is reported and left out, while a
    // missing folder, tested at the end, stops with an error.
    write("pdb/3ccc.pdb", "");
    write("xml/1aaa.xml", "");
    write("xml/2bbb.xml", "");
    std::ostringstream err;
    const std::vector<InputPair> inputs =
        match_folders((dir_ / "pdb").string(), (dir_ / "xml").string(), err);
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].id, "1aaa");
    EXPECT_EQ(inputs[0].annotation, (dir_ / "xml" / "1aaa.xml").string());
    EXPECT_EQ(inputs[1].id, "2bbb");
    EXPECT_THAT(err.str(), HasSubstr("3ccc.pdb, left out"));
    EXPECT_THROW(match_folders((dir_ / "nowhere").string(), (dir_ / "xml").string(), err), FatalError);
}

TEST_F(DeriveInputs, ExclusionsIgnoreCaseAndComments) {
    write("exclude.txt", "# held out\n1AAA  first fold\n\n3ccc\n");
    const std::vector<std::string> excluded = read_exclusions((dir_ / "exclude.txt").string());
    // Reading takes the first word of each line and keeps its case. The case is ignored later,
    // when without_excluded compares the ids.
    EXPECT_THAT(excluded, ElementsAre("1AAA", "3ccc"));
    const std::vector<InputPair> kept =
        without_excluded({{"1aaa", "", ""}, {"2bbb", "", ""}, {"3CCC", "", ""}}, excluded);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].id, "2bbb");
}

TEST(DeriveLoad, FailingStructureIsReportedAndLeftOut) {
    std::ostringstream err;
    // Both entries have the same id and structure file and differ in the annotation, so the one
    // that survives must be the second.
    const std::vector<MembraneStructure> loaded =
        load_structures({{"tiny", data_dir + "tiny.pdb", data_dir + "missing_chain.xml"},
                         {"tiny", data_dir + "tiny.pdb", data_dir + "tiny.xml"}},
                        err);
    // A structure that cannot be loaded does not stop those after it.
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].pairs.names.size(), 6u);
    EXPECT_EQ(err.str(), "korval-derive: skipped tiny (" + data_dir + "tiny.pdb): Error: chain D of the annotation is not in " +
                             data_dir + "tiny.pdb, whose chains are A, B, C\n");
}

// ---- Validation helpers ---------------------------------------------------------------

TEST(DeriveValidation, LocalAlignmentOfIdenticalAndUnrelatedSequences) {
    // A C D E F against itself: the diagonal of BLOSUM62, 4 + 9 + 6 + 5 + 6.
    const LocalAlignment same = align_local({0, 1, 2, 3, 4}, {0, 1, 2, 3, 4});
    EXPECT_EQ(same.score, 30);
    EXPECT_EQ(same.identities, 5);
    // Poly-A against poly-W: every pair scores -3, so nothing aligns.
    const LocalAlignment none = align_local(std::vector<int>(20, A), std::vector<int>(20, W));
    // A local alignment may be empty, so the score never drops below 0.
    EXPECT_EQ(none.score, 0);
    EXPECT_EQ(none.identities, 0);
    // One residue inserted: the gap (11) costs less than losing the second half (5 x W-W 11).
    const LocalAlignment gapped = align_local({W, W, W, W, W, W, W, W, W, W}, {W, W, W, W, W, G, W, W, W, W, W});
    // The closest rival has no gap: ten residues in a row with one W against the G score 9 * 11 -
    // 2 = 97. The gapped alignment wins with 99 and also has one more identity.
    EXPECT_EQ(gapped.score, 10 * 11 - 11);
    EXPECT_EQ(gapped.identities, 10);
}

TEST(DeriveValidation, FamiliesLinkSharedChainsAndFoldsKeepThemWhole) {
    std::vector<int> chain(40);
    // 7 and 20 share no factor, so the chain runs through all twenty letters twice and has nothing
    // in common with the one-letter chains.
    for (std::size_t i = 0; i < chain.size(); ++i) chain[i] = static_cast<int>((i * 7) % 20);
    MembraneStructure a, b, c;
    // Only the second chain of a is shared with b. One chain in common is enough to link two
    // structures.
    a.chain_sequences = {std::vector<int>(30, A), chain};
    b.chain_sequences = {chain};
    c.chain_sequences = {std::vector<int>(30, W)};
    EXPECT_TRUE(same_family(a, b, FamilySettings{}));
    EXPECT_FALSE(same_family(a, c, FamilySettings{}));
    // Families are numbered in the order they first appear, so b, listed last, joins family 0 and
    // c keeps 1.
    EXPECT_THAT(group_families({a, c, b}, FamilySettings{}), ElementsAre(0, 1, 0));

    // Family 0 (3 structures) to fold 0, family 2 (2) to fold 1, family 1 (1) to fold 1,
    // family 3 (1) to fold 0 (both hold 3: the lower fold).
    EXPECT_THAT(assign_folds({0, 0, 0, 1, 2, 2, 3}, 2), ElementsAre(0, 0, 0, 1, 1, 1, 0));
}

TEST(DeriveValidation, ThreadingScoresEachWindowAsTheScorerWould) {
    // A host of 12 residues on a helix-like curve, standard numbers 1 .. 12 with a gap.
    StructureParse::ResidueTable host;
    for (int i = 0; i < 12; ++i) {
        StructureParse::residue_record r;
        r.res_name = "A";
        // Coordinates are stored as text, so both ways of scoring start from the same rounded
        // values.
        r.x = std::to_string(2.3 * std::cos(i * 1.745));
        r.y = std::to_string(2.3 * std::sin(i * 1.745));
        r.z = std::to_string(1.5 * i);
        r.state = "I";
        // The keys run 1 to 6 and then 9 to 14. The two missing numbers put residues on either
        // side of the gap further apart in sequence, which decides which pairs are scored.
        r.key = i < 6 ? i + 1 : i + 3;
        host[r.key] = r;
    }
    // The host's pairs are found once. Each window then uses the pairs that fall inside it, with
    // names from the sequence, which must equal scoring a cut-out window from scratch.
    const PairList host_pairs = scored_pairs(host);
    const ScoringTable text_table = parse_scoring_table(table_text(linear_forms(wavy_energies(), false)));
    const EnergyTable table(text_table);
    const std::vector<int> sequence = {L, Y, W, C, A, G, L, W};
    const std::vector<double> energies = threading_energies(sequence, host_pairs, table);
    // Eight names fit onto twelve residues at 12 - 8 + 1 = 5 starting points.
    ASSERT_EQ(energies.size(), 12u - 8u + 1u);
    static const std::vector<std::string> letters = StructureParse::all_atoms_or_CA();
    for (std::size_t o = 0; o < energies.size(); ++o) {
        // The window as a membrane residue table of its own, named by the sequence.
        StructureParse::ResidueTable window;
        std::size_t pos = 0;
        for (const auto& [key, record] : host) {
            if (pos >= o && pos < o + sequence.size()) {
                // The record keeps its key from the host, so a window across the gap keeps its
                // sequence distances. Only the residue name changes.
                window[key] = record;
                window[key].res_name = letters[static_cast<std::size_t>(sequence[pos - o])];
            }
            ++pos;
        }
        std::ostringstream err;
        EXPECT_DOUBLE_EQ(energies[o], calcul_score(window, text_table, err)) << o;
        // No message means the scorer found every key it looked up.
        EXPECT_EQ(err.str(), "");
    }
    // Thirteen names do not fit on twelve residues. The result is empty and not an error.
    EXPECT_TRUE(threading_energies(std::vector<int>(13, A), host_pairs, table).empty());
}

TEST(DeriveValidation, ExpandedStructureScalesEveryDistance) {
    PairList native;
    native.names = {A, C, W, Y};
    native.pairs = {{0, 1, static_cast<std::uint32_t>(distance_class(5.0)), 5.0},
                    {0, 2, static_cast<std::uint32_t>(distance_class(13.0)), 13.0},
                    {0, 3, static_cast<std::uint32_t>(distance_class(14.0)), 14.0},
                    {1, 3, static_cast<std::uint32_t>(distance_class(14.95)), 14.95}};
    // Pairs are sorted into classes again from the scaled distance, and the names stay as they
    // were. The input is left alone.
    const PairList expanded = scaled_pairs(native, 1.1);
    EXPECT_EQ(expanded.names, native.names);
    // 5.0 becomes 5.5 (class 5.45_5.55); 13.0 becomes 14.3 (14.25_14.35); 14.0 becomes 15.4,
    // out of reach; a clamped 14.95 stood for anything up to 15 and is dropped.
    ASSERT_EQ(expanded.pairs.size(), 2u);
    EXPECT_EQ(class_text(static_cast<int>(expanded.pairs[0].distance_class)), "5.45_5.55");
    EXPECT_NEAR(expanded.pairs[0].d, 5.5, 1e-12);
    EXPECT_EQ(class_text(static_cast<int>(expanded.pairs[1].distance_class)), "14.25_14.35");
    // The second pair left is still residues 0 and 2: dropping pairs does not renumber the names.
    EXPECT_EQ(expanded.pairs[1].j, 2u);
}

// ---- The shipped table ----------------------------------------------------------------

TEST(DefaultTable, PassesTheSentinelTestAndHoldsEveryKey) {
    const ScoringTable table = intp_to_hash(default_table);
    EXPECT_NO_THROW(check_scoring_table(table));
    EXPECT_EQ(table.size(), 31290u);
    const EnergyTable energies(table);
    for (int k = 1; k <= 149; ++k)
        for (int a = 0; a < 20; ++a)
            for (int b = a; b < 20; ++b) {
                // ASSERT stops at the first bad key, since a damaged table could otherwise print
                // tens of thousands of failures.
                ASSERT_TRUE(energies.at(k, a, b).present) << pair_key(k, a, b);
                // Continuous at the bound shared with the next class.
                if (k < 149) {
                    const double bound = class_upper_bound(k);
                    const double here = energies.at(k, a, b).m * bound + energies.at(k, a, b).p;
                    const double next = energies.at(k + 1, a, b).m * bound + energies.at(k + 1, a, b).p;
                    ASSERT_NEAR(here, next, 1e-6) << pair_key(k, a, b);
                }
            }
}

TEST(DefaultTable, ScoresTrainingStructuresWithoutAbsentKeys) {
    const EnergyTable table(intp_to_hash(default_table));
    for (const std::string id : {"1afo", "1qjp", "2lzl"}) {
        const MembraneStructure s =
            load_structure({id, data_dir + "train/" + id + ".pdb", data_dir + "train/" + id + ".xml"});
        // Without any pairs the checks below would pass while testing nothing.
        ASSERT_FALSE(s.pairs.pairs.empty()) << id;
        std::ostringstream err;
        std::size_t absent = 0;
        // The counter and the message stream are two separate signs of a key missing from the
        // table, and both must stay empty.
        const double E = pair_energy_sum(s.pairs.pairs, s.pairs.names, table, err, &absent);
        EXPECT_EQ(absent, 0u) << id;
        EXPECT_EQ(err.str(), "") << id;
        EXPECT_TRUE(std::isfinite(E)) << id;
    }
}

}  // namespace
}  // namespace korval::derive
