// Cross-validation of derived tables: protein families by sequence identity of the
// membrane sequences, folds that keep each family whole, and two tests on each held-out
// native: its Z-score against sequence decoys (and Zperm, against every arrangement of its
// names) and gapless threading onto other structures.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "derive/derive.hpp"

namespace korval::derive {

/// The best local alignment of two sequences of name indices (BLOSUM62; a gap costs 11 for
/// its first residue and 1 for each further one): its score and its identical positions.
struct LocalAlignment {
    int score = 0;
    int identities = 0;
};
LocalAlignment align_local(const std::vector<int>& a, const std::vector<int>& b);

/// Settings of the family grouping: two chains are of one family when their best local
/// alignment scores at least `min_score`. Membrane segments share a biased composition, so
/// unrelated chains align with scores up to about 80; homologues score from about 100 up.
struct FamilySettings {
    int min_score = 90;
};

/// The family index of each structure, numbered in order of first appearance: two structures
/// share a family when some pair of their chains does (single linkage).
std::vector<int> group_families(const std::vector<MembraneStructure>& structures, const FamilySettings& settings);

/// The fold of each structure: families, largest first (ties: the earliest), each go whole
/// to the fold that holds the fewest structures so far (ties: the lowest fold).
std::vector<int> assign_folds(const std::vector<int>& families, int folds);

/// What every cross-validation starts from: each structure's family and fold, and for each
/// fold the pair counts of its training set (the structures of every other fold).
struct FoldPlan {
    std::vector<int> families;
    std::vector<int> folds;
    std::vector<PairCounts> training;  // by fold
};

FoldPlan plan_folds(const std::vector<MembraneStructure>& structures, const FamilySettings& families, int folds);

/// Gapless threading of `sequence` onto `host`: the energy of every window of consecutive
/// host positions (ascending standard number) as long as the sequence, the host's pairs
/// inside the window scored with the sequence's names. No window when the host is shorter.
std::vector<double> threading_energies(const std::vector<int>& sequence, const PairList& host,
                                       const EnergyTable& table);

/// A native threaded onto other structures: how many windows it met, and whether its own E
/// was lower than every one of them (false when there was no window).
struct ThreadingOutcome {
    std::uint64_t windows = 0;
    bool native_best = false;
};

/// Gapless threading of structure `native`'s names onto each of `hosts` but itself (indices
/// into `structures`), against its own energy E under `table`.
ThreadingOutcome thread_native(const std::vector<MembraneStructure>& structures, const std::vector<std::size_t>& hosts,
                               std::size_t native, double E, const EnergyTable& table);

/// Natives tested against other structures: threaded onto the other held-out structures of
/// their fold, and scored against their own structure expanded by 10 %.
struct StructureTests {
    int natives = 0;            // natives tested
    int threaded = 0;           // of these, natives with at least one threading window
    int native_best = 0;        // of these, natives scoring lower than every window
    std::uint64_t windows = 0;  // threading windows scored in all
    int below_expanded = 0;     // natives scoring lower than their own structure expanded by 10 %
    StructureTests& operator+=(const StructureTests& other);
};

/// Adds to `tests` structure `native`, of energy E under `table`: threaded onto each of
/// `hosts` but itself, and against its own structure expanded.
void test_against_structures(StructureTests& tests, const std::vector<MembraneStructure>& structures,
                             const std::vector<std::size_t>& hosts, std::size_t native, double E,
                             const EnergyTable& table);

/// What the two tests give for one reference state.
struct ReferenceFigures {
    Reference reference{};
    int natives = 0;         // held-out natives
    int z_scored = 0;        // natives with a defined Z-score
    int negative_z = 0;      // of these, Z < 0
    double mean_z = 0;       // mean Z over z_scored
    int perm_scored = 0;     // natives with a defined Zperm (E against every arrangement of its names)
    int negative_perm = 0;   // of these, Zperm < 0
    double mean_perm = 0;    // mean Zperm over perm_scored
    StructureTests structure_tests;
};

/// The pairs of a structure whose coordinates are all scaled by `factor` about any point:
/// each distance multiplied, pairs reaching 15 A or more dropped, classes taken anew.
PairList scaled_pairs(const PairList& structure, double factor);

struct ValidationSettings {
    Settings derive;            // sigma, min count, alpha, flat (the reference is varied)
    FamilySettings families;
    int folds = 5;
    double decoys = 50;         // sequence decoys per native
    double decoy_identity = 0.5;
    std::uint64_t seed = 1;     // decoys of native i come from an engine seeded with (seed, i)
    std::vector<Reference> references{Reference::average, Reference::dfire, Reference::dfire_cutoff};
};

struct ValidationReport {
    std::vector<int> families;
    std::vector<int> folds;
    std::vector<ReferenceFigures> figures;
};

/// K-fold cross-validation: for each fold a table is derived from the structures of the
/// other folds, then each native of the fold is tested against its sequence decoys and by
/// threading onto the other structures of the fold.
ValidationReport cross_validate(const std::vector<MembraneStructure>& structures, const ValidationSettings& settings);

/// Writes the report as text: the grouping, the folds and one line per reference state.
void write_report(const ValidationReport& report, const std::vector<MembraneStructure>& structures,
                  const ValidationSettings& settings, std::ostream& out);

}  // namespace korval::derive
