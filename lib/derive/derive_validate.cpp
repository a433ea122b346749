// Cross-validation of derived tables.
#include "derive/derive_validate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <set>

#include "error.hpp"
#include "scoring_table.hpp"
#include "text.hpp"
#include "permutation_moments.hpp"
#include "zscore.hpp"
#include "null_stream.hpp"

namespace korval::derive {
namespace {

// BLOSUM62 in the order of its usual print-out, mapped below onto the name indices.
constexpr const char* blosum_order = "ARNDCQEGHILKMFPSTWYV";
// Rows and columns both follow blosum_order, so a change to that string must be matched in both
// directions here.
constexpr int blosum62[20][20] = {
    {4, -1, -2, -2, 0, -1, -1, 0, -2, -1, -1, -1, -1, -2, -1, 1, 0, -3, -2, 0},
    {-1, 5, 0, -2, -3, 1, 0, -2, 0, -3, -2, 2, -1, -3, -2, -1, -1, -3, -2, -3},
    {-2, 0, 6, 1, -3, 0, 0, 0, 1, -3, -3, 0, -2, -3, -2, 1, 0, -4, -2, -3},
    {-2, -2, 1, 6, -3, 0, 2, -1, -1, -3, -4, -1, -3, -3, -1, 0, -1, -4, -3, -3},
    {0, -3, -3, -3, 9, -3, -4, -3, -3, -1, -1, -3, -1, -2, -3, -1, -1, -2, -2, -1},
    {-1, 1, 0, 0, -3, 5, 2, -2, 0, -3, -2, 1, 0, -3, -1, 0, -1, -2, -1, -2},
    {-1, 0, 0, 2, -4, 2, 5, -2, 0, -3, -3, 1, -2, -3, -1, 0, -1, -3, -2, -2},
    {0, -2, 0, -1, -3, -2, -2, 6, -2, -4, -4, -2, -3, -3, -2, 0, -2, -2, -3, -3},
    {-2, 0, 1, -1, -3, 0, 0, -2, 8, -3, -3, -1, -2, -1, -2, -1, -2, -2, 2, -3},
    {-1, -3, -3, -3, -1, -3, -3, -4, -3, 4, 2, -3, 1, 0, -3, -2, -1, -3, -1, 3},
    {-1, -2, -3, -4, -1, -2, -3, -4, -3, 2, 4, -2, 2, 0, -3, -2, -1, -2, -1, 1},
    {-1, 2, 0, -1, -3, 1, 1, -2, -1, -3, -2, 5, -1, -3, -1, 0, -1, -3, -2, -2},
    {-1, -1, -2, -3, -1, 0, -2, -3, -2, 1, 2, -1, 5, 0, -2, -1, -1, -1, -1, 1},
    {-2, -3, -3, -3, -2, -3, -3, -3, -1, 0, 0, -3, 0, 6, -4, -2, -2, 1, 3, -1},
    {-1, -2, -2, -1, -3, -1, -1, -2, -2, -3, -3, -1, -2, -4, 7, -1, -1, -4, -3, -2},
    {1, -1, 1, 0, -1, 0, 0, 0, -1, -2, -2, 0, -1, -2, -1, 4, 1, -3, -2, -2},
    {0, -1, 0, -1, -1, -1, -1, -2, -2, -1, -1, -1, -1, -2, -1, 1, 5, -2, -2, 0},
    {-3, -3, -4, -4, -2, -2, -3, -2, -2, -3, -2, -3, -1, 1, -4, -3, -2, 11, 2, -3},
    {-2, -2, -2, -3, -2, -1, -2, -3, 2, -1, -1, -2, -1, 3, -3, -2, -2, 2, 7, -1},
    {0, -3, -3, -3, -1, -2, -2, -3, -3, 3, 1, -2, 1, -1, -2, -2, 0, -3, -1, 4},
};
// A gap of three residues costs 11 + 1 + 1 = 13. The opening charge already covers the first
// residue, so no extension is added for it.
constexpr int gap_open = 11;   // the first residue of a gap
constexpr int gap_extend = 1;  // each further residue

// Substitution scores by name index (0-19 the letters, 20 the empty name: -1 against all).
using ScoreMatrix = std::array<std::array<int, name_count>, name_count>;
// The matrix is built once, on the first call, and shared by later alignments. It is indexed by
// name index, which spares the alignment loop a translation through blosum_order.
const ScoreMatrix& substitution_scores() {
    static const ScoreMatrix matrix = [] {
        ScoreMatrix m{};
        for (auto& row : m) row.fill(-1);
        // Each of the first 20 entries is matched to blosum_order by its first character, so the
        // list needs at least 20 non-empty entries in name-index order.
        const std::vector<std::string> letters = StructureParse::all_atoms_or_CA();
        std::array<int, 20> blosum_index{};
        for (int i = 0; i < 20; ++i)
            for (int b = 0; b < 20; ++b)
                if (letters[static_cast<std::size_t>(i)][0] == blosum_order[b]) blosum_index[static_cast<std::size_t>(i)] = b;
        // Only the 20 by 20 letter block is overwritten, so the empty name keeps its -1 in both
        // its row and its column. For a W against a Y, the positions 17 and 18 in blosum_order
        // give a score of 2.
        for (std::size_t i = 0; i < 20; ++i)
            for (std::size_t j = 0; j < 20; ++j)
                m[i][j] = blosum62[blosum_index[i]][blosum_index[j]];
        return m;
    }();
    return matrix;
}

// Cell of the alignment recursion: best score ending here and the identities on its path.
struct Cell {
    int score;
    int identities;
};
// Half the lowest int still loses to any real path, yet leaves room to subtract gap costs from it
// without overflow.
constexpr Cell no_path{std::numeric_limits<int>::min() / 2, 0};

// Equal scores are decided by identities, and full equality gives false, so a caller that replaces
// its current cell on true keeps the one it has.
bool better(const Cell& a, const Cell& b) {
    return a.score > b.score || (a.score == b.score && a.identities > b.identities);
}

// Unique chain sequences of a structure (copies of a homo-oligomer count once).
std::vector<std::vector<int>> distinct_chains(const MembraneStructure& s) {
    // Each distinct sequence is kept once, which saves alignments: two structures of four
    // identical chains each need one comparison instead of 16.
    std::set<std::vector<int>> seen(s.chain_sequences.begin(), s.chain_sequences.end());
    return {seen.begin(), seen.end()};
}

// Only the score decides, not the identities, and the threshold is inclusive: with the default
// setting, 90 is related and 89 is not.
bool chains_related(const std::vector<int>& a, const std::vector<int>& b, const FamilySettings& settings) {
    return align_local(a, b).score >= settings.min_score;
}

// Union-find lookup with path halving; a root is its own parent. Each step points the current
// entry at its grandparent and moves there, so later lookups are shorter. For the chain 3 -> 2 ->
// 1 -> 0, looking up 3 sets its parent to 1, goes on to 1 and ends at 0.
int find_root(std::vector<int>& parent, int i) {
    while (parent[static_cast<std::size_t>(i)] != i) i = parent[static_cast<std::size_t>(i)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(i)])];
    return i;
}

// The pairs of a host grouped by their first position: pairs first[i] .. first[i + 1] - 1
// have i as first position, in ascending order of the second.
std::vector<std::size_t> pair_starts(const PairList& host) {
    // Counts are stored one place to the right, so that the running sum turns them into start
    // offsets. Pairs (0,1), (0,2), (1,2) on three names give counts 0, 2, 1, 0 and starts 0, 2, 3,
    // 3: position 2 has an empty range. The host's pairs must already be sorted by first position,
    // since nothing is sorted here.
    std::vector<std::size_t> first(host.names.size() + 1, 0);
    for (const ScoredPair& pair : host.pairs) ++first[pair.i + 1];
    std::partial_sum(first.begin(), first.end(), first.begin());
    return first;
}

}  // namespace

// Smith-Waterman recursion with affine gaps, keeping two rows rather than the whole grid.
// Identities travel inside the cells, so no traceback is needed. The names must be valid indices
// of the score matrix. Empty input, or sequences without a positive-scoring match, give a score
// and identities of 0.
LocalAlignment align_local(const std::vector<int>& a, const std::vector<int>& b) {
    const ScoreMatrix& scores = substitution_scores();
    const std::size_t columns = b.size() + 1;
    std::vector<Cell> h_prev(columns, Cell{0, 0}), h_row(columns, Cell{0, 0});
    // Vertical gaps continue from one row to the next, so they need a value for each column that
    // outlives the row; a horizontal gap needs just one running value, reset at each row.
    std::vector<Cell> gap_in_a(columns, no_path);  // gap along a (vertical), by column
    LocalAlignment best;
    Cell best_cell{0, 0};
    for (std::size_t i = 1; i <= a.size(); ++i) {
        Cell gap_in_b = no_path;  // gap along b (horizontal), running along the row
        h_row[0] = Cell{0, 0};
        const int ai = a[i - 1];
        for (std::size_t j = 1; j < columns; ++j) {
            const int bj = b[j - 1];
            // Vertical gap: open from the cell above or extend the one above.
            const Cell open_v{h_prev[j].score - gap_open, h_prev[j].identities};
            const Cell extend_v{gap_in_a[j].score - gap_extend, gap_in_a[j].identities};
            gap_in_a[j] = better(open_v, extend_v) ? open_v : extend_v;
            // Horizontal gap: open from the cell to the left or extend.
            const Cell open_h{h_row[j - 1].score - gap_open, h_row[j - 1].identities};
            const Cell extend_h{gap_in_b.score - gap_extend, gap_in_b.identities};
            gap_in_b = better(open_h, extend_h) ? open_h : extend_h;

            // Both sequences advance by one residue. Two empty names compare equal but are not
            // letters, so they add no identity and score -1.
            Cell cell{h_prev[j - 1].score + scores[static_cast<std::size_t>(ai)][static_cast<std::size_t>(bj)],
                      h_prev[j - 1].identities + (ai == bj && ai < letter_count ? 1 : 0)};
            if (better(gap_in_a[j], cell)) cell = gap_in_a[j];
            if (better(gap_in_b, cell)) cell = gap_in_b;
            // Dropping to an empty path is what makes the alignment local: a poor stretch cannot
            // burden what follows it. The identities collected so far are dropped with the score.
            if (cell.score <= 0) cell = Cell{0, 0};
            h_row[j] = cell;
            // The best path may end anywhere, so the maximum is tracked over all cells instead of
            // being read from the last one.
            if (better(cell, best_cell)) best_cell = cell;
        }
        // The row just filled becomes the previous one without a copy. The old values left in
        // h_row do no harm, because each cell is written before its right neighbour reads it.
        std::swap(h_prev, h_row);
    }
    best.score = best_cell.score;
    best.identities = best_cell.identities;
    return best;
}

// Links are transitive: if A aligns well with B and B with C, all three form one family even when
// A and C score below the threshold. This keeps indirect relatives out of different folds.
std::vector<int> group_families(const std::vector<MembraneStructure>& structures, const FamilySettings& settings) {
    const int n = static_cast<int>(structures.size());
    std::vector<std::vector<std::vector<int>>> chains(structures.size());
    // Chains are reduced once for each structure, ahead of the pairwise loop that reuses them.
    for (std::size_t i = 0; i < structures.size(); ++i) chains[i] = distinct_chains(structures[i]);
    std::vector<int> parent(structures.size());
    std::iota(parent.begin(), parent.end(), 0);
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            // Structures already joined through others need no alignment, since another link would
            // not change the grouping. This matters because alignment is the costly step.
            if (find_root(parent, i) == find_root(parent, j)) continue;
            bool related = false;
            for (const auto& chain_a : chains[static_cast<std::size_t>(i)]) {
                for (const auto& chain_b : chains[static_cast<std::size_t>(j)])
                    if (chains_related(chain_a, chain_b, settings)) {
                        related = true;
                        break;
                    }
                // The inner break leaves just the loop over the second structure's chains; this
                // one ends the search for the pair of structures.
                if (related) break;
            }
            // Roots are linked, not the structures themselves, so that both whole groups merge.
            if (related) parent[static_cast<std::size_t>(find_root(parent, j))] = find_root(parent, i);
        }
    std::vector<int> family(structures.size());
    // Root indices cannot serve as family numbers, since a root may come later than its members.
    // If 0 joins 2 and then 1 joins 2, the root of structure 0 becomes 1. Renumbering on first
    // sight still gives structure 0 family 0 and leaves no gaps, which assign_folds relies on when
    // it takes the maximum plus one as the count.
    std::vector<int> number_of_root(structures.size(), -1);
    int next = 0;
    for (int i = 0; i < n; ++i) {
        const int root = find_root(parent, i);
        if (number_of_root[static_cast<std::size_t>(root)] < 0) number_of_root[static_cast<std::size_t>(root)] = next++;
        family[static_cast<std::size_t>(i)] = number_of_root[static_cast<std::size_t>(root)];
    }
    return family;
}

// Placing large families first lets the small ones even out the folds. Families of 5, 3, 3 and 1
// structures in two folds go to folds 0, 1, 1 and 0, which gives 6 structures in each.
std::vector<int> assign_folds(const std::vector<int>& families, int folds) {
    const int family_count = families.empty() ? 0 : *std::max_element(families.begin(), families.end()) + 1;
    std::vector<int> size(static_cast<std::size_t>(family_count), 0);
    for (int f : families) ++size[static_cast<std::size_t>(f)];
    std::vector<int> order(static_cast<std::size_t>(family_count));
    std::iota(order.begin(), order.end(), 0);
    // Families are numbered in order of first appearance, so a lower number is the earlier.
    std::stable_sort(order.begin(), order.end(),
                     [&size](int a, int b) { return size[static_cast<std::size_t>(a)] > size[static_cast<std::size_t>(b)]; });
    std::vector<int> fold_of_family(static_cast<std::size_t>(family_count), 0);
    // There must be at least one fold when there are families, because the smallest entry is
    // dereferenced for each of them.
    std::vector<int> fold_size(static_cast<std::size_t>(folds), 0);
    for (int f : order) {
        // min_element returns the first of equal minima, which sends ties to the lowest fold.
        const auto smallest = std::min_element(fold_size.begin(), fold_size.end());
        fold_of_family[static_cast<std::size_t>(f)] = static_cast<int>(smallest - fold_size.begin());
        *smallest += size[static_cast<std::size_t>(f)];
    }
    // With fewer families than folds, some folds receive no structure; cross_validate skips those.
    std::vector<int> fold(families.size());
    for (std::size_t i = 0; i < families.size(); ++i) fold[i] = fold_of_family[static_cast<std::size_t>(families[i])];
    return fold;
}

// The host supplies the distances and the sequence supplies the names. A sequence of 8 on a host
// of 10 gives three windows, at offsets 0, 1 and 2, and their energies are returned in that order.
std::vector<double> threading_energies(const std::vector<int>& sequence, const PairList& host,
                                       const EnergyTable& table) {
    const std::size_t L = sequence.size();
    const std::size_t n = host.names.size();
    std::vector<double> energies;
    // The sizes are unsigned, so a shorter host has to leave here before n - L could wrap round.
    if (L == 0 || n < L) return energies;
    const std::vector<std::size_t> first = pair_starts(host);
    energies.reserve(n - L + 1);
    for (std::size_t o = 0; o + L <= n; ++o) {
        double E = 0;
        for (std::size_t i = o; i < o + L; ++i) {
            const int a = sequence[i - o];
            for (std::size_t p = first[i]; p < first[i + 1]; ++p) {
                const ScoredPair& pair = host.pairs[p];
                // The pairs of one first position ascend in their second, so the first one past
                // the window ends the search. With unsorted pairs this would lose valid ones. The
                // second position must also not lie below the first, or pair.j - o would wrap.
                if (pair.j >= o + L) break;
                // The table is looked up with the lower name index first, so the order in which
                // the two names occur along the sequence does not matter.
                const auto [low, high] = std::minmax(a, sequence[pair.j - o]);
                const EnergyTable::Entry& entry = table.at(static_cast<int>(pair.distance_class), low, high);
                // The energy is linear in distance within a class, m * d + p. A pair without a
                // table entry adds nothing.
                if (entry.present) E = E + ((entry.m * pair.d) + entry.p);
            }
        }
        energies.push_back(E);
    }
    return energies;
}

// E has to come from the same table as the one passed in, or the comparison with the windows means
// nothing.
ThreadingOutcome thread_native(const std::vector<MembraneStructure>& structures, const std::vector<std::size_t>& hosts,
                               std::size_t native, double E, const EnergyTable& table) {
    ThreadingOutcome outcome;
    bool best = true;
    for (std::size_t h : hosts) {
        // Threaded onto itself, the native would meet its own arrangement as a competitor, so it
        // is left out.
        if (h == native) continue;
        const std::vector<double> energies =
            threading_energies(structures[native].pairs.names, structures[h].pairs, table);
        outcome.windows += energies.size();
        // Written as a negated comparison so that a tie, or an energy that is not a number, counts
        // against the native.
        for (double v : energies)
            if (!(E < v)) best = false;
    }
    // The flag starts as true and would stay so for a native that met no window, hence the extra
    // condition.
    outcome.native_best = outcome.windows > 0 && best;
    return outcome;
}

StructureTests& StructureTests::operator+=(const StructureTests& other) {
    natives += other.natives;
    threaded += other.threaded;
    native_best += other.native_best;
    windows += other.windows;
    below_expanded += other.below_expanded;
    return *this;
}

// Each call counts one native, but `threaded` grows only if some host was long enough. Shares of
// `native_best` are therefore taken over `threaded`, and those of `below_expanded` over `natives`.
void test_against_structures(StructureTests& tests, const std::vector<MembraneStructure>& structures,
                             const std::vector<std::size_t>& hosts, std::size_t native, double E,
                             const EnergyTable& table) {
    ++tests.natives;
    const ThreadingOutcome threading = thread_native(structures, hosts, native, E, table);
    tests.windows += threading.windows;
    if (threading.windows > 0) {
        ++tests.threaded;
        if (threading.native_best) ++tests.native_best;
    }
    NullStream discard;
    const PairList expanded = scaled_pairs(structures[native].pairs, 1.1);
    if (E < pair_energy_sum(expanded.pairs, expanded.names, table, discard)) ++tests.below_expanded;
}

// All names and standard numbers are kept even where pairs drop out, so the positions stored in
// the remaining pairs stay valid. The order of the pairs is kept too.
PairList scaled_pairs(const PairList& structure, double factor) {
    PairList scaled;
    scaled.names = structure.names;
    scaled.std_nums = structure.std_nums;
    for (const ScoredPair& pair : structure.pairs) {
        // The scorer clamps distances above 14.95: such pairs are dropped, since their true
        // distance, and so whether they stay within 15 A, is no longer known.
        if (pair.d >= 14.95) continue;
        double d = pair.d * factor;
        // At a factor of 1.1, a distance of 14 becomes 15.4 and is dropped, while 13.6 becomes
        // 14.96, stays and is then clamped to 14.95. The negated form also drops a result that is
        // not a number.
        if (!(d > 0 && d < 15)) continue;
        // Clamping comes before the class is taken, so that the stored class and distance agree.
        if (d > 14.95) d = 14.95;
        scaled.pairs.push_back({pair.i, pair.j, static_cast<std::uint32_t>(distance_class(d)), d});
    }
    return scaled;
}

// Families go whole into folds, so no structure related to a held-out native by the family rule
// contributes to the table that scores it.
FoldPlan plan_folds(const std::vector<MembraneStructure>& structures, const FamilySettings& families, int folds) {
    FoldPlan plan;
    plan.families = group_families(structures, families);
    plan.folds = assign_folds(plan.families, folds);
    plan.training.resize(static_cast<std::size_t>(std::max(folds, 0)));
    for (std::size_t i = 0; i < structures.size(); ++i) {
        // Pairs are counted once for each structure and the counts added to each training set but
        // that of its own fold: with five folds, to four of them.
        const PairCounts counts = count_pairs(structures[i].pairs);
        for (int fold = 0; fold < folds; ++fold)
            if (plan.folds[i] != fold) plan.training[static_cast<std::size_t>(fold)] += counts;
    }
    return plan;
}

// The plan is made once and used for all reference states, as neither the folds nor the pair
// counts depend on the reference. The states are thus compared on the same natives and training
// sets.
ValidationReport cross_validate(const std::vector<MembraneStructure>& structures, const ValidationSettings& settings) {
    ValidationReport report;
    const FoldPlan plan = plan_folds(structures, settings.families, settings.folds);
    report.families = plan.families;
    report.folds = plan.folds;

    NullStream discard;
    for (Reference reference : settings.references) {
        ReferenceFigures figures;
        figures.reference = reference;
        double z_sum = 0, perm_sum = 0;
        for (int fold = 0; fold < settings.folds; ++fold) {
            std::vector<std::size_t> held_out;
            for (std::size_t i = 0; i < structures.size(); ++i)
                if (report.folds[i] == fold) held_out.push_back(i);
            const PairCounts& training = plan.training[static_cast<std::size_t>(fold)];
            if (held_out.empty()) continue;
            // Works on a copy, so that the reference changes while the caller's other derive
            // settings carry over.
            Settings derive = settings.derive;
            derive.reference = reference;
            const ScoringTable text_table = parse_scoring_table(derive_table(training, derive));
            const EnergyTable table(text_table);

            for (std::size_t i : held_out) {
                const PairList& native = structures[i].pairs;
                ++figures.natives;
                const double E = pair_energy_sum(native.pairs, native.names, table, discard);

                // The engine is seeded anew for each native from both halves of the 64-bit seed
                // and the structure's index. Its starting state therefore depends neither on the
                // fold nor on the reference nor on how many numbers earlier natives drew.
                // Reordering the input structures does change it.
                std::seed_seq seed{static_cast<std::uint32_t>(settings.seed), static_cast<std::uint32_t>(settings.seed >> 32),
                                   static_cast<std::uint32_t>(i)};
                RandomEngine engine(seed);
                // No Z for a native with too few residues, or names that cannot be shuffled.
                const DecoyStatistics stats =
                    decoy_statistics(native, table, settings.decoys, settings.decoy_identity, E, engine, discard);
                // Natives without a defined Z enter neither the count nor the sum, so they do not
                // pull the mean towards zero.
                if (stats.undefined.empty()) {
                    ++figures.z_scored;
                    if (stats.z < 0) ++figures.negative_z;
                    z_sum += stats.z;
                }
                // Zperm takes no random engine: it rests on moments computed from the native's
                // pairs and the table. It has its own count because it can be defined where Z is
                // not, or the reverse.
                if (const auto zperm = permutation_z(E, permutation_moments(native, table))) {
                    ++figures.perm_scored;
                    if (*zperm < 0) ++figures.negative_perm;
                    perm_sum += *zperm;
                }

                // The hosts are the other members of the held-out fold, which the table was not
                // derived from either. A native alone in its fold meets no window but is still
                // tested against its expanded structure.
                test_against_structures(figures.structure_tests, structures, held_out, i, E, table);
            }
        }
        // A mean of 0 may also mean that nothing was scored, so it has to be read together with
        // its count.
        figures.mean_z = figures.z_scored > 0 ? z_sum / figures.z_scored : 0;
        figures.mean_perm = figures.perm_scored > 0 ? perm_sum / figures.perm_scored : 0;
        report.figures.push_back(figures);
    }
    return report;
}

void write_report(const ValidationReport& report, const std::vector<MembraneStructure>& structures,
                  const ValidationSettings& settings, std::ostream& out) {
    // Family numbers start at 0 and have no gaps, so the highest plus one is their count.
    const int family_count =
        report.families.empty() ? 0 : *std::max_element(report.families.begin(), report.families.end()) + 1;
    std::vector<int> family_size(static_cast<std::size_t>(family_count), 0);
    for (int f : report.families) ++family_size[static_cast<std::size_t>(f)];
    const int largest = family_size.empty() ? 0 : *std::max_element(family_size.begin(), family_size.end());
    out << "structures: " << structures.size() << "\n";
    out << "families (chains whose local alignment scores >= " << settings.families.min_score
        << "): " << family_count << ", largest " << largest << "\n";
    // Folds are stored from 0 but printed from 1.
    for (int fold = 0; fold < settings.folds; ++fold) {
        std::size_t members = 0;
        std::size_t residues = 0;
        std::set<int> families;
        for (std::size_t i = 0; i < structures.size(); ++i)
            if (report.folds[i] == fold) {
                ++members;
                residues += structures[i].pairs.names.size();
                families.insert(report.families[i]);
            }
        out << "fold " << fold + 1 << ": " << members << " structures, " << families.size() << " families, "
            << residues << " membrane residues\n";
    }
    out << "settings: sigma " << number_as_text(settings.derive.sigma) << ", min count "
        << number_as_text(settings.derive.min_count) << ", alpha " << number_as_text(settings.derive.alpha)
        << (settings.derive.flat ? ", flat" : ", piecewise linear") << ", " << number_as_text(settings.decoys)
        << " decoys per native at identity " << number_as_text(settings.decoy_identity) << ", seed " << settings.seed
        << "\n\n";
    // The column widths here are matched by hand to the format string below, so a change to one
    // needs the same change in the other.
    out << "reference      natives  Z<0       share  mean Z   Zperm<0   share  mean Zperm  threaded  native best  "
           "share  windows  below expanded\n";
    for (const ReferenceFigures& f : report.figures) {
        const StructureTests& t = f.structure_tests;
        // snprintf cuts a longer line to the buffer instead of writing past it, so added columns
        // may call for a larger size.
        char line[320];
        std::snprintf(line, sizeof line,
                      "%-13s  %7d  %3d/%-3d  %5.1f%%  %7.3f  %3d/%-3d  %5.1f%%  %10.3f  %8d  %11d  %5.1f%%  %7llu  %3d/%d\n",
                      reference_name(f.reference), f.natives, f.negative_z, f.z_scored,
                      f.z_scored > 0 ? 100.0 * f.negative_z / f.z_scored : 0.0, f.mean_z, f.negative_perm,
                      f.perm_scored, f.perm_scored > 0 ? 100.0 * f.negative_perm / f.perm_scored : 0.0, f.mean_perm,
                      t.threaded, t.native_best, t.threaded > 0 ? 100.0 * t.native_best / t.threaded : 0.0,
                      static_cast<unsigned long long>(t.windows), t.below_expanded, t.natives);
        out << line;
    }
}

}  // namespace korval::derive
