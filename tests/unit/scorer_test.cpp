// The pseudo-energy scorer: distance classes, keys, warnings, E to the last bit, and the
// spatial grid against the plain double loop over all pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "scorer.hpp"
#include "scoring_table.hpp"
#include "structure_parse.hpp"
#include "scoring_reference.hpp"
#include "text.hpp"
#include "test_support.hpp"

namespace korval {
namespace {

using korval::testing_support::read_text;
using korval::testing_support::full_table;

using StructureParse::ResidueTable;
using StructureParse::residue_record;
using reference::literal_class;
using reference::reference_pairs;
using reference::reference_score;
using reference::ReferencePair;

std::string fixed3(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", v);
    return buffer;
}

residue_record record(const std::string& name, double x, double y, double z) {
    return residue_record{name, fixed3(x), fixed3(y), fixed3(z), "I", "test.pdb", 0};
}

ResidueTable residues(std::initializer_list<std::pair<double, residue_record>> list) {
    ResidueTable table;
    for (const auto& [std_num, rec] : list) {
        table[std_num] = rec;
        table[std_num].key = std_num;
    }
    return table;
}

// Two sentinel lines plus the given lines.
ScoringTable table_of(const std::string& lines) {
    return parse_scoring_table("0.05 0.15 I I A A 0 0\n14.85 14.95 I I Y Y 0 0\n" + lines);
}

const ScoringTable& empty_names_table() {
    static const ScoringTable table =
        parse_scoring_table(read_text(std::string(KORVAL_TABLES_DIR) + "/with_empty_names.intp"));
    return table;
}

TEST(DistanceClass, WorkedExamples) {
    const struct {
        double d;
        const char* text;
    } examples[] = {
        {7.23, "7.15_7.25"},  {7.25, "7.15_7.25"},  {7.26, "7.25_7.35"},     {7.15, "7.05_7.15"},
        {1.0, "0.95_1.05"},   {0.06, "0.05_0.15"},  {0.04, "-0.05_0.05"},    {0.05, "-0.05_0.05"},
        {14.93, "14.85_14.95"}, {14.95, "14.85_14.95"}, {14.86, "14.85_14.95"}, {14.85, "14.75_14.85"},
    };
    for (const auto& e : examples) EXPECT_EQ(class_text(distance_class(e.d)), e.text) << "d = " << e.d;
}

// Both sides of every class mark (d at the mark and just above it) give the texts that the
// rule's own arithmetic writes, and these are the two-decimal texts of a table file.
TEST(DistanceClass, BothPathsOfTheRuleAgreeForEveryClass) {
    std::vector<std::string> seen;
    for (int k = 0; k < 150; ++k) {
        const double mark = (k + 0.5) / 10;
        const double at_mark = mark;
        EXPECT_EQ(class_text(distance_class(at_mark)), literal_class(at_mark)) << "k = " << k;
        char two_decimals[64];
        std::snprintf(two_decimals, sizeof two_decimals, "%.2f_%.2f", mark - 0.1, mark);
        EXPECT_EQ(literal_class(at_mark), two_decimals) << "k = " << k;
        seen.push_back(class_text(distance_class(at_mark)));
        const double above = std::nextafter(mark, 100.0);
        if (k < 149 && static_cast<int>(above * 10) == k) {
            EXPECT_EQ(class_text(distance_class(above)), literal_class(above)) << "k = " << k;
            std::snprintf(two_decimals, sizeof two_decimals, "%.2f_%.2f", mark, mark + 0.1);
            EXPECT_EQ(literal_class(above), two_decimals) << "k = " << k;
        }
    }
    EXPECT_EQ(seen.front(), "-0.05_0.05");
    EXPECT_EQ(seen.back(), "14.85_14.95");
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

TEST(DistanceClass, FollowsTheRuleAcrossTheWholeRange) {
    for (int i = 1; i <= 14950; ++i) {
        const double d = i / 1000.0;
        for (double probe : {d, std::nextafter(d, 0.0), std::nextafter(d, 100.0)}) {
            if (!(probe > 0 && probe <= 14.95)) continue;
            ASSERT_EQ(class_text(distance_class(probe)), literal_class(probe)) << "d = " << probe;
        }
    }
}

// ---- Keys ---------------------------------------------------------------------------------

TEST(PairKey, LettersInAlphabetOrderAndTheEmptyNameLast) {
    const auto alphabet = StructureParse::all_atoms_or_CA();
    auto index = [&](const std::string& name) { return StructureParse::residue_position(name, alphabet); };
    const int c = distance_class(7.23);
    const struct {
        const char* first;
        const char* second;
        const char* key;
    } cases[] = {
        {"C", "A", "7.15_7.25_I_I_A_C"}, {"A", "C", "7.15_7.25_I_I_A_C"}, {"W", "W", "7.15_7.25_I_I_W_W"},
        {"", "A", "7.15_7.25_I_I_A_"},   {"A", "", "7.15_7.25_I_I_A_"},   {"", "", "7.15_7.25_I_I__"},
        {"Y", "", "7.15_7.25_I_I_Y_"},   {"Y", "D", "7.15_7.25_I_I_D_Y"},
    };
    for (const auto& k : cases) EXPECT_EQ(pair_key(c, index(k.first), index(k.second)), k.key);
    EXPECT_EQ(index("X"), 20);
    EXPECT_EQ(index(""), 20);
    EXPECT_EQ(index("Y"), 19);
}

// ---- The looked-up table ---------------------------------------------------------------------

// The dense table holds, for every class and pair of names in either order, exactly what a
// lookup of the key text that the scorer writes finds in the text table.
void expect_same_as_text_lookups(const ScoringTable& intp, const char* what) {
    const EnergyTable table(intp);
    int present = 0;
    for (int c = 0; c < class_count; ++c)
        for (int a = 0; a < name_count; ++a)
            for (int b = 0; b < name_count; ++b) {
                const auto found = intp.find(pair_key(c, a, b));
                const EnergyTable::Entry& entry = table.at(c, a, b);
                ASSERT_EQ(entry.present, found != intp.end()) << what << " " << pair_key(c, a, b);
                if (found == intp.end()) continue;
                ++present;
                ASSERT_EQ(entry.m * 3.25 + entry.p, calcul_energy(found->second, 3.25, 0.0)) << what;
                ASSERT_EQ(entry.m * -1.5 + entry.p, calcul_energy(found->second, -1.5, 0.0)) << what;
            }
    EXPECT_GT(present, 0) << what;
}

// Keys near the scorer's forms: only the exact forms count.
const char* const near_misses = "0.050 0.15 I I A A 1 1\n"
                                "0.05 0.15 I I C A 1 1\n"
                                "0.05 0.15 i I A A 1 1\n"
                                "0.05 0.15 I I A\n"
                                "0.15 0.25 I I\n"
                                "-0.05 0.05 I I A C 2 3\n"
                                "14.95 15.05 I I A A 1 1\n"
                                "0.05 0.15 I I X A 1 1\n"
                                "0.05 0.15 I I AA A 1 1\n"
                                "+0.05 0.15 I I A D 1 1\n"
                                "0.05 0.15 I I A_D\n"
                                "0.05_0.15 I I A E 5 -5\n"
                                "0.05 0.15 I I_A F 1 1\n"
                                "0.25 0.35 I I A G 1e1 .5 9\n"
                                "0.25 0.35 I I A H 7\n"
                                "0.25 0.35 I I Y\n"
                                "0.25 0.35 I I D D\t-2.5\t\f4\r\n"
                                "07.15 7.25 I I A A 1 1\n"
                                "7.1 7.25 I I A A 1 1\n"
                                "7.15 7.35 I I A A 1 1\n"
                                "-7.15 -7.05 I I A A 1 1\n"
                                "7.15 7.25 I I A A 1.5 -2\n"
                                "14.85 14.95 I I W Y 3 4\n"
                                "123456789.15 123456789.25 I I A A 1 1\n"
                                ".05 .15 I I A A 1 1\n"
                                "5 5 I I A A 1 1\n"
                                "_ _ _ _ _\n";

TEST(EnergyTable, HoldsWhatTheKeyTextsFind) {
    expect_same_as_text_lookups(full_table(), "full");
    expect_same_as_text_lookups(empty_names_table(), "with empty names");
    expect_same_as_text_lookups(parse_scoring_table(near_misses), "near misses");
}

// The table read straight into the dense form holds what the dense table made from the text
// table holds, and finds every key of the text table, and no other, by its text.
void expect_same_as_text_table(const std::string& contents, const char* what) {
    SCOPED_TRACE(what);
    const ScoringTable text = parse_scoring_table(contents);
    const EnergyTable from_text(text);
    const DenseScoringTable dense = parse_dense_scoring_table(contents);
    for (int c = 0; c < class_count; ++c)
        for (int a = 0; a < name_count; ++a)
            for (int b = 0; b < name_count; ++b) {
                const EnergyTable::Entry& want = from_text.at(c, a, b);
                const EnergyTable::Entry& got = dense.energies.at(c, a, b);
                ASSERT_EQ(got.present, want.present) << what << " " << pair_key(c, a, b);
                ASSERT_EQ(got.m, want.m) << what << " " << pair_key(c, a, b);
                ASSERT_EQ(got.p, want.p) << what << " " << pair_key(c, a, b);
                ASSERT_EQ(dense.contains(pair_key(c, a, b)), text.contains(pair_key(c, a, b))) << what;
            }
    std::size_t dense_keys = 0;
    for (const auto& [key, value] : text) {
        EXPECT_TRUE(dense.contains(key)) << what << " " << key;
        if (EnergyTable::cell_of_key(key)) {
            ++dense_keys;
            EXPECT_FALSE(dense.other_keys.contains(key)) << what << " " << key;
        } else {
            EXPECT_EQ(dense.other_keys.count(key) == 1 ? dense.other_keys.at(key) : "(none)", value) << what;
        }
    }
    EXPECT_EQ(dense.other_keys.size() + dense_keys, text.size()) << what;
    for (const char* absent : {"", "0.05_0.15_I_I_A", "0.05_0.15_I_I_C_A", "0.05_0.15_I_I_A_A_", "x"})
        EXPECT_EQ(dense.contains(absent), text.contains(absent)) << what << " " << absent;
}

TEST(DenseScoringTable, HoldsWhatTheTextTableHolds) {
    using namespace std::string_literals;
    expect_same_as_text_table(read_text(std::string(KORVAL_TABLES_DIR) + "/full.intp"), "full");
    expect_same_as_text_table(read_text(std::string(KORVAL_TABLES_DIR) + "/with_empty_names.intp"),
                              "with empty names");
    expect_same_as_text_table(near_misses, "near misses");
    struct Case {
        const char* what;
        std::string contents;
    };
    const Case cases[] = {
        {"a later line replaces an earlier one, in either store",
         "0.05 0.15 I I A C 9 9\n0.05 0.15 I I C A 9 9\n0.05 0.15 I I A C 1 2\n0.05 0.15 I I C A 3 4\n"},
        {"blank, short and long lines", "\n\n0.05 0.15 I I A\n0.05 0.15 I I A D 1\n0.05 0.15 I I A E 1 2 3 4\n"},
        {"CR LF and a last line without its line feed", "0.05 0.15 I I A C 1 2\r\n0.05 0.15 I I A D 3 4"},
        {"bytes that are not white space beside the separators",
         "0.05\v0.15 I I A C 1 2\n0.05 0.15 I I A\0 1 2\n0.05 0.15\x80 I I A A 1 2\n"
         "0.05 0.15 I I\xA0 A A 1 2\n0.05 0.15 I I A G\x01 1 2\n0.05 0.15 I I A H 1\x1F 2\n"s},
        {"underscores inside fields", "0.05_0.15 I I A A 1 2\n0.05 0.15_I I A C 1 2\n_ _ _ _ _ _ 1 2\n"},
    };
    for (const Case& c : cases) expect_same_as_text_table(c.contents, c.what);
}

// ---- calcul_energy --------------------------------------------------------------------------

TEST(CalculEnergy, ValueFieldsAndArithmeticOrder) {
    EXPECT_EQ(calcul_energy("0.5 -1", 5.0, 0.0), 1.5);
    EXPECT_EQ(calcul_energy(" \t-0.5\t\t2  extra", 4.0, 1.0), 1.0);  // leading white space, third field ignored
    EXPECT_EQ(calcul_energy("1.5", 2.0, 0.25), 3.25);                // p missing counts as 0
    EXPECT_EQ(calcul_energy(" ", 7.0, -2.0), -2.0);                  // both missing
    EXPECT_EQ(calcul_energy("abc 2", 7.0, 0.0), 2.0);                // no leading number: 0
    EXPECT_EQ(calcul_energy("2e-1x 1E1", 10.0, 0.0), 12.0);          // leading numbers with exponents
    // E + ((m d) + p): m d and p (2^-53 each) are added first, giving 1 + 2^-52; adding them
    // to E one by one would leave E at 1.
    EXPECT_EQ(calcul_energy("1.1102230246251565e-16 1.1102230246251565e-16", 1.0, 1.0), 1.0 + 0x1p-52);
}

// m and p read from the value text equal the numeric values of its fields, bit for bit, for
// the decimals a table holds and for every odd form.
TEST(SlopeIntercept, EqualsTheNumericValueOfEachField) {
    std::vector<std::string> fields = {"0",     "-0",     "+0",    "-0.000", "5.",    ".5",     "-.5",   ".",
                                       "-",     "+",      "--5",   "1e1",    "1e",    "5.e3",   "2E-3x", "0.318x",
                                       "abc",   "1e999",  "-1e999", "123456789012345", "1234567890123456",
                                       "0.1234567890123456789", "-9007199254740993", "0.000000000000000000001",
                                       "1.00000000000000000000000001", "7.", "-0.00001", "99999.99999"};
    std::mt19937_64 random(11);
    for (int k = 0; k < 20000; ++k) {
        const int digits = static_cast<int>(random() % 18) + 1;
        const int point = static_cast<int>(random() % (digits + 1));
        std::string text = random() % 2 ? "-" : "";
        for (int d = 0; d < digits; ++d) {
            if (d == point && d > 0) text += '.';
            text += static_cast<char>('0' + random() % 10);
        }
        fields.push_back(text);
    }
    for (const std::string& field : fields) {
        const SlopeIntercept mp = slope_intercept(field + " \t" + field);
        const double expected = numeric_value(field);
        ASSERT_EQ(std::signbit(mp.m), std::signbit(expected)) << field;
        ASSERT_EQ(mp.m, expected) << field;
        ASSERT_EQ(mp.p, expected) << field;
    }
    EXPECT_EQ(slope_intercept("").m, 0.0);
    EXPECT_EQ(slope_intercept("  4.5").p, 0.0);
}

// ---- calcul_score ---------------------------------------------------------------------------

struct ScoreCase {
    const char* name;
    ResidueTable residues;
    std::string table_lines;
    double E;
    std::string warnings;
};

TEST(CalculScore, SmallTablesByHand) {
    const std::string W = "Warning! Unexpected residue or atom: ";
    const ScoreCase cases[] = {
        {"empty table", {}, "", 0.0, ""},
        {"one residue", residues({{1, record("A", 0, 0, 0)}}), "", 0.0, ""},
        {"all within four standard numbers, keys absent",
         residues({{1, record("A", 0, 0, 0)}, {3, record("C", 3, 4, 0)}, {5, record("D", 0, 5, 0)}}), "", 0.0,
         ""},
        {"10 and 14 are never paired", residues({{10, record("A", 0, 0, 0)}, {14, record("C", 3, 4, 0)}}),
         "4.95 5.05 I I A C 1 1\n", 0.0, ""},
        {"10 and 15 are paired", residues({{10, record("A", 0, 0, 0)}, {15, record("C", 3, 4, 0)}}),
         "4.95 5.05 I I A C 0.5 -1\n", 1.5, ""},
        {"same place and exactly 15 A are skipped silently",
         residues({{1, record("A", 1, 1, 1)}, {6, record("C", 1, 1, 1)}, {11, record("D", 16, 1, 1)}}), "", 0.0,
         ""},
        {"14.99 A scores at 14.95", residues({{1, record("A", 0, 0, 0)}, {6, record("C", 0, 14.99, 0)}}),
         "14.85 14.95 I I A C 2 0.5\n", 2 * 14.95 + 0.5, ""},
        {"0.04 A falls in -0.05_0.05", residues({{1, record("A", 0, 0, 0)}, {6, record("C", 0, 0, 0.04)}}), "",
         0.0, W + "-0.05_0.05_I_I_A_C\n"},
        {"C at 12 and A at 30, 7.23 A apart",
         residues({{12, record("C", 0, 0, 0)}, {30, record("A", 7.23, 0, 0)}}), "7.15 7.25 I I A C 1 0\n", 7.23,
         ""},
        {"empty name with W", residues({{1, record("", 0, 0, 0)}, {6, record("W", 0, 0, 5)}}), "",
         0.0, W + "4.95_5.05_I_I_W_\n"},
        {"empty name with W, key present", residues({{1, record("", 0, 0, 0)}, {6, record("W", 0, 0, 5)}}),
         "4.95 5.05 I I W  0.25 1\n", 0.0, W + "4.95_5.05_I_I_W_\n"},
        // Negative standard numbers sort below positive ones: -3 is first, so the pair is (-3, 2).
        {"negative standard numbers", residues({{2, record("C", 0, 0, 0)}, {-3, record("A", 5, 0, 0)}}),
         "4.95 5.05 I I A C 1 0\n", 5.0, ""},
    };
    for (const ScoreCase& c : cases) {
        std::ostringstream err;
        const double E = calcul_score(c.residues, table_of(c.table_lines), err);
        EXPECT_EQ(E, c.E) << c.name;
        EXPECT_EQ(err.str(), c.warnings) << c.name;
    }
}

// In a table file an empty sixth field can only be the end of a line (the key then has no m
// and p): above, "W  0.25 1" puts 0.25 in the sixth place and the key stays absent. A table
// built in memory can give the key values.
TEST(CalculScore, EmptyNameKeyFromATableInMemory) {
    ScoringTable table = table_of("");
    table["4.95_5.05_I_I_W_"] = "0.25 1";
    std::ostringstream err;
    EXPECT_EQ(calcul_score(residues({{1, record("", 0, 0, 0)}, {6, record("W", 0, 0, 5)}}), table, err),
              0.25 * 5 + 1);
    EXPECT_EQ(err.str(), "");
}

// Four residues close together, six pairs, terms chosen so that only the order
// (0,1) (0,2) (0,3) (1,2) (1,3) (2,3) gives the expected sum (by hand):
//   A1 C6 D11 E16 at x = 0, 3, 6, 9 (y = z = 0): d(0,1) = 3, d(0,2) = 6, d(0,3) = 9,
//   d(1,2) = 3, d(1,3) = 6, d(2,3) = 3.  m = 0 everywhere, so each term is p:
//   A_C 1, A_D 2^53, A_E 1, C_D -2^53, C_E 1, D_E 1.
//   ((((((0 + 1) + 2^53) + 1) + -2^53) + 1) + 1): 1 + 2^53 rounds to 2^53 (ties to even),
//   + 1 again to 2^53, - 2^53 gives 0, then 1 and 2: E = 2.
//   Row by column (0,1) (0,2) (1,2) ... would give ((1 + 2^53) + -2^53) ... = 0 + 1 + 1 + 1 = 3.
TEST(CalculScore, SumsInPairOrder) {
    const ResidueTable table = residues(
        {{1, record("A", 0, 0, 0)}, {6, record("C", 3, 0, 0)}, {11, record("D", 6, 0, 0)}, {16, record("E", 9, 0, 0)}});
    const ScoringTable intp = table_of(
        "2.95 3.05 I I A C 0 1\n5.95 6.05 I I A D 0 9007199254740992\n8.95 9.05 I I A E 0 1\n"
        "2.95 3.05 I I C D 0 -9007199254740992\n5.95 6.05 I I C E 0 1\n2.95 3.05 I I D E 0 1\n");
    std::ostringstream err;
    EXPECT_EQ(calcul_score(table, intp, err), 2.0);
    EXPECT_EQ(err.str(), "");
}

// A realistic fixture with irrational distances: E to the last bit. The expected value was
// worked out step by step in IEEE doubles, pair by pair:
//   K1 (1.5, -2.25, 0.75), F7 (4.125, 1.5, -3.0), Y13 (-2.0, 3.5, 6.25)
//   (1,7):  d = sqrt((2.625^2 + 3.75^2) + 3.75^2) = 5.9174001... class 5.85_5.95, key F_K
//   (1,13): d = sqrt((3.5^2 + 5.75^2) + 5.5^2)   = 8.6926693... class 8.65_8.75, key K_Y
//   (7,13): d = sqrt((6.125^2 + 2^2) + 9.25^2)   = 11.272893... class 11.25_11.35, key F_Y
TEST(CalculScore, IrrationalDistancesToTheLastBit) {
    const ResidueTable table = residues({{1, record("K", 1.5, -2.25, 0.75)},
                                         {7, record("F", 4.125, 1.5, -3.0)},
                                         {13, record("Y", -2.0, 3.5, 6.25)}});
    const ScoringTable intp = table_of(
        "5.85 5.95 I I F K -0.318 0.021\n8.65 8.75 I I K Y 0.0123456789 -0.1\n"
        "11.25 11.35 I I F Y 1e-3 -7.77\n");
    const double d1 = std::sqrt((2.625 * 2.625 + 3.75 * 3.75) + 3.75 * 3.75);
    const double d2 = std::sqrt((3.5 * 3.5 + 5.75 * 5.75) + 5.5 * 5.5);
    const double d3 = std::sqrt((6.125 * 6.125 + 2.0 * 2.0) + 9.25 * 9.25);
    double expected = 0;
    expected = expected + ((-0.318 * d1) + 0.021);
    expected = expected + ((0.0123456789 * d2) + -0.1);
    expected = expected + ((1e-3 * d3) + -7.77);
    std::ostringstream err;
    const double E = calcul_score(table, intp, err);
    EXPECT_EQ(E, expected);
    EXPECT_EQ(format_fixed(E, 20), "-9.61214346254081597465");
    EXPECT_EQ(err.str(), "");
}

// ---- The grid against the plain double loop ---------------------------------------------

void expect_same_pairs(const ResidueTable& table, const char* what) {
    const PairList list = scored_pairs(table);
    const std::vector<ReferencePair> expected = reference_pairs(table);
    ASSERT_EQ(list.pairs.size(), expected.size()) << what;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const ScoredPair& got = list.pairs[k];
        ASSERT_EQ(got.i, expected[k].i) << what << " pair " << k;
        ASSERT_EQ(got.j, expected[k].j) << what << " pair " << k;
        ASSERT_EQ(got.d, expected[k].d) << what << " pair " << k;
        ASSERT_EQ(class_text(static_cast<int>(got.distance_class)), expected[k].class_text) << what << " pair " << k;
    }
}

// Every C-alpha line of a real structure, numbered in file order with a few gaps, every
// residue taken as a membrane residue.
ResidueTable all_c_alphas(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    ResidueTable table;
    double num = 0;
    const auto code = StructureParse::create_hash_3to1();
    while (std::getline(in, line)) {
        if (line.rfind("ATOM", 0) != 0 || line.size() < 54 || line.substr(12, 4) != " CA ") continue;
        num += (static_cast<int>(num) % 7 == 3) ? 3 : 1;
        const auto found = code.find(line.substr(17, 3));
        residue_record rec{found == code.end() ? "" : found->second, line.substr(30, 8), line.substr(38, 8),
                           line.substr(46, 8), "I", path, num};
        if (rec.res_name == "X") rec.res_name = "";
        table[num] = rec;
    }
    return table;
}

TEST(ScoredPairs, GridFindsExactlyThePairsOfTheDoubleLoopOnRealStructures) {
    for (const char* name : {"1a0s.pdb", "2a79.pdb"}) {
        const ResidueTable table = all_c_alphas(std::string(KORVAL_DATA_DIR) + "/" + name);
        ASSERT_GT(table.size(), 600u) << name;
        expect_same_pairs(table, name);
    }
}

// Points packed in a small box, straddling cell borders at negative and positive
// coordinates, with standard numbers that run with gaps and below zero.
TEST(ScoredPairs, GridFindsExactlyThePairsOfTheDoubleLoopInADenseBox) {
    std::mt19937 random(20240611);
    std::uniform_real_distribution<double> coordinate(-40.0, 40.0);
    std::uniform_int_distribution<int> step(1, 3);
    ResidueTable table;
    double num = -50;
    for (int k = 0; k < 1500; ++k) {
        num += step(random);
        table[num] = record("A", coordinate(random), coordinate(random), coordinate(random));
    }
    // Exact cell borders and pairs just inside and just outside 15 A.
    table[num + 5] = record("C", -16.0, 0, 0);
    table[num + 10] = record("C", -1.0, 0, 0);
    table[num + 15] = record("C", 14.0, 0, 0);
    table[num + 20] = record("C", 0, -32.0, 0);
    table[num + 25] = record("C", 0, -17.001, 0);
    expect_same_pairs(table, "box");
}

TEST(ScoredPairs, HugeAndInfiniteCoordinatesArePairedLikeTheDoubleLoop) {
    ResidueTable table = residues({{1, record("A", 0, 0, 0)}, {6, record("C", 3, 4, 0)}, {11, record("D", 6, 8, 0)}});
    table[16] = residue_record{"E", "1e12", "0", "0", "I", "t", 16};
    table[21] = residue_record{"F", "1e12", "5", "0", "I", "t", 21};
    table[26] = residue_record{"G", "1e999", "0", "0", "I", "t", 26};
    table[31] = residue_record{"H", "1e999", "0", "0", "I", "t", 31};
    table[36] = residue_record{"I", "-1e999", "2", "0", "I", "t", 36};
    table[41] = residue_record{"K", "\t1e3", "2.5e1x", "\f-0.0000000000000000000001", "I", "t", 41};
    table[46] = residue_record{"L", "1000.000000000000000001", "27.5", "+.", "I", "t", 46};
    expect_same_pairs(table, "huge");
    EXPECT_EQ(scored_pairs(table).pairs.size(), 5u);  // (1,6) (1,11) (6,11) (16,21) (41,46)
}

// The dense table looked up once gives, pair for pair, what the text table gives.
TEST(CalculScore, DenseTableAgreesWithTextLookupsOnRealStructures) {
    for (const char* name : {"1a0s.pdb", "2a79.pdb"}) {
        ResidueTable table = all_c_alphas(std::string(KORVAL_DATA_DIR) + "/" + name);
        // A few residues without a code, so that the empty name takes part.
        int k = 0;
        for (auto& [num, rec] : table)
            if (++k % 37 == 0) rec.res_name = "";
        for (const ScoringTable* intp : {&full_table(), &empty_names_table()}) {
            std::string expected_warnings;
            const double expected = reference_score(table, *intp, expected_warnings);
            std::ostringstream err;
            EXPECT_EQ(calcul_score(table, *intp, err), expected) << name;
            EXPECT_EQ(err.str(), expected_warnings) << name;
        }
    }
}

}  // namespace
}  // namespace korval
