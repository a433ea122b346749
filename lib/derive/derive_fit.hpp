// Discriminative fit of a pseudo-energy table: a few tied parameters learnt so that each
// native scores below its own decoys by a gap that grows with the decoy's distance from it.
//
// E is linear in the table, and the table is linear in the parameters: the energy of a
// letter pair at distance d is the sum of three curves, each linear between knots and 0 at
// 14.95 A (the cut-off),
//   - a contact curve shared by every letter pair (fine knots),
//   - a curve for the pair of reduced-alphabet groups of the two letters (fine knots),
//   - a curve of the letter pair itself (coarse knots).
// Every knot lies on a class bound, so the table's lines hold the curves exactly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "derive/derive.hpp"

namespace korval::derive {

/// The reduced alphabet: I L V M C | F W Y | A S T | G | P | N Q H | D E | K R.
inline constexpr int group_count = 8;
int letter_group(int letter);

/// Number of tied parameters.
int parameter_count();

/// The features of scored pairs: for each parameter, the sum over the pairs (both names
/// letters) of its curve weight at the pair's distance. E = parameters . features.
std::vector<double> pair_features(const PairList& pairs);

/// The slope and intercept of every class and letter pair, [(class - 1) * 210 + pair].
std::vector<LinearForm> parameter_forms(const std::vector<double>& parameters);

struct FitSettings {
    int decoys_per_kind = 6;    // structural decoys of each kind per native
    int sequence_decoys = 10;   // the native's structure with its names shuffled (identity <= 0.5)
    int threading_decoys = 30;  // the native's names on windows of other training structures
    double rmsd_cap = 8;        // the wanted gap grows with RMSD up to this, then stays
    double sequence_gap = 1;    // the wanted gap of a sequence decoy, in units of the capped one
    double sequence_weight = 1; // the sequence decoys' gaps against the structural decoys'
    double order_weight = 10;   // the order of every two decoys of one kind against the gaps to the native
    double ridge = 10;          // penalty on every parameter, relative to the mean feature scale
    double smooth = 100;        // penalty on second differences along each curve, likewise
    std::uint64_t seed = 1;
};

/// The parameters and, last, the weight of a base table (the inverse Boltzmann table of the
/// same structures) that minimise the ranking objective: squared hinges on each decoy's gap to
/// its native, (E(decoy) - E(native)) / (native pairs), against min(RMSD, cap) / cap (a
/// sequence decoy: `sequence_gap`; the structural decoys include threading windows on the other
/// structures, which weigh as one structural decoy each), and on the order of every two decoys
/// of one kind (that sum weighing `order_weight` times the first); each native weighing the
/// same, its structural decoys one half and its sequence decoys `sequence_weight` halves; with
/// the two penalties on the curves. Minimised by L-BFGS (libLBFGS), the same bits every time.
std::vector<double> fit_parameters(const std::vector<MembraneStructure>& structures,
                                   const std::vector<LinearForm>& base, const FitSettings& settings);

/// How well a fit ranks one native's decoys, the figure by which cross-validation chooses its
/// penalties: the share of its structural decoys of the seven kinds that score above it, plus
/// the Spearman correlation of their gaps with their wanted gaps (their capped RMSD), plus the
/// share of its sequence decoys that score above it. `gaps` holds E(decoy) - E(native) of
/// every decoy in the fit's order: the decoys of the seven kinds (as many as `wanted`, their
/// wanted gaps), then `threading_windows` threading windows, then the sequence decoys.
/// Without the last share, the choice favours light penalties whose letter curves rank
/// structural decoys well but spread the energies of shuffled sequences, so that the natives'
/// Z suffers. Threading windows are fitted on but left out: they would be most of a native's
/// decoys, and a figure dominated by them chooses the heaviest penalties, which leave the table
/// near its base and give up the order of the decoys of every kind.
double native_ranking_figure(const std::vector<double>& gaps, const std::vector<double>& wanted,
                             std::size_t threading_windows);

/// The (ridge, smoothness) pairs that cross-validation chooses among, strongest first: 1000
/// and 10000 down to 0.001 and 0.01, each tenfold weaker than the one before.
const std::vector<std::array<double, 2>>& fit_setting_choices();

/// Cross-validation's fits, one per held-out fold, with the settings each was made with.
struct FoldFits {
    std::vector<std::vector<double>> parameters;
    std::vector<double> ridge;
    std::vector<double> smooth;
    std::vector<double> inner_score;  // the chosen settings' inner figure (when chosen)
};

/// For each fold f in 0 .. fold_count - 1, the parameters fitted on the structures of every
/// other fold (`folds[i]` the fold of structure i), with `bases[f]` (the base table of those
/// same structures). A native's threading windows come from the structures of its own fold, so
/// that no held-out structure lends its shape to a training decoy. With `choices` (ridge,
/// smoothness pairs), those two are chosen for each f among them by an inner cross-validation
/// over the other folds alone (each held out in turn; the figure: the share of a native's
/// structural decoys of the seven kinds scored above it plus the Spearman correlation of their
/// gaps with RMSD plus the share of its sequence decoys scored above it, averaged over the inner
/// held-out natives; threading windows are fitted on but not counted); otherwise `settings`'
/// own are used.
FoldFits fit_without_each_fold(const std::vector<MembraneStructure>& structures, const std::vector<int>& folds,
                               int fold_count, const std::vector<std::vector<LinearForm>>& bases,
                               const FitSettings& settings,
                               const std::vector<std::array<double, 2>>& choices = {});

/// The table lines of fitted parameters: their curves plus the weighted base table, divided
/// by that weight when it is positive (so that the table is in the base table's units).
std::vector<LinearForm> fitted_forms(const std::vector<double>& parameters, const std::vector<LinearForm>& base);

/// The parts of the energy of scored pairs under fitted parameters, before the division by the
/// base table's weight (their sum): the base table times that weight, the shared contact curve,
/// the group curves and the letter-pair curves.
inline constexpr int fit_part_count = 4;
const char* fit_part_name(int part);
std::array<double, fit_part_count> fit_part_energies(const std::vector<double>& parameters,
                                                     const std::vector<LinearForm>& base, const PairList& pairs);

/// The seed of a structure's decoys: the run's seed mixed with the entry name, so that a
/// structure's decoys do not depend on which others are read.
std::uint64_t structure_seed(std::uint64_t seed, const std::string& id);

}  // namespace korval::derive
