// Cross-validation of how well tables rank models: in family folds, each held-out native
// against its own structural decoys of every kind, and against sequence decoys (Z) and every
// arrangement of its names (Zperm), for the fitted table and two baselines derived from the
// same training folds; and which of E, Z and Zperm best tells the native from its structural
// decoys, each decoy getting its own Z and Zperm.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "derive/derive.hpp"
#include "derive/derive_decoys.hpp"
#include "derive/derive_fit.hpp"
#include "derive/derive_validate.hpp"

namespace korval::derive {

/// The tables compared.
enum class Method {
    fitted,             // the discriminative fit (korval-derive's default)
    inverse_boltzmann,  // the inverse Boltzmann table with the derive settings
    contact_count,      // p = -1 in every class below 8 A (up to 8.05), 0 elsewhere
};
inline constexpr int method_count = 3;
const char* method_name(Method method);

/// The contact-count table: m = 0, p = -1 for the classes up to 7.95_8.05, 0 above.
std::vector<LinearForm> contact_count_forms();

/// Figures of one decoy kind (or of all kinds together, the last entry).
struct KindFigures {
    int natives = 0;          // natives with decoys of the kind
    int native_first = 0;     // of these, E(native) below every decoy's E
    int correlated = 0;       // natives whose decoys' E and RMSD both vary
    double spearman_sum = 0;  // sum of their Spearman correlations of E with RMSD
    double enrichment_sum = 0;  // sum over natives of the enrichment (natives counted)
};

/// The statistics compared at telling a native from its structural decoys: the lower, the
/// more native-like.
enum class Statistic { E, Z, Zperm };
inline constexpr int statistic_count = 3;
const char* statistic_name(Statistic statistic);

/// How one statistic places natives among their own structural decoys (all kinds together):
/// only natives whose statistic is defined, against their decoys whose statistic is defined.
struct StatisticFigures {
    int natives = 0;        // natives with at least one decoy
    int native_first = 0;   // of these, the native below every decoy
    double rank_sum = 0;    // sum of the native's rank among itself and its decoys (1: lowest; ties: mean)
    double auc_sum = 0;     // sum of the share of decoys above the native (ties: half)
    double decoy_sum = 0;   // sum of the decoys counted
};

/// Figures of one method in one held-out fold.
struct FoldFigures {
    std::array<KindFigures, decoy_kind_count + 1> kinds{};
    // The same, for the natives of each fold class (fold_class) apart.
    std::array<std::array<KindFigures, decoy_kind_count + 1>, fold_class_count> classes{};
    int z_scored = 0;
    int negative_z = 0;
    double z_sum = 0;
    int perm_scored = 0;  // natives with a defined Zperm
    int negative_perm = 0;
    double perm_sum = 0;
    std::array<StatisticFigures, statistic_count> statistics{};
    StructureTests structure_tests;
};

struct RankingSettings {
    ValidationSettings validation;  // families, folds, sequence decoys, seed, derive settings
    FitSettings fit;
    int decoys_per_kind = 10;       // held-out structural decoys of each kind per native
    bool choose_fit_settings = false;  // the fit's ridge and smoothness chosen in each fold by
                                       // an inner cross-validation (else `fit`'s own)
    // Of these, the first ones of each kind that also get a sampled Z and a Zperm, to compare
    // E, Z and Zperm (sampled Z on every decoy is the costly part); 0 for none.
    int statistic_decoys_per_kind = 3;
};

struct RankingReport {
    std::vector<int> families;
    std::vector<int> folds;
    std::array<std::vector<FoldFigures>, method_count> figures;  // [method][fold]
    std::vector<double> fit_ridge;   // the settings of each fold's fit
    std::vector<double> fit_smooth;
    // The fitted table's parts (fit_part_energies) on the held-out natives' decoys: for each
    // part and kind, the sum of the natives' Spearman correlations of the part's energy with
    // RMSD, and how many natives were counted (both sides vary).
    std::array<std::array<double, decoy_kind_count>, fit_part_count> part_spearman_sum{};
    std::array<std::array<int, decoy_kind_count>, fit_part_count> part_correlated{};
};

/// Spearman's rank correlation (ties share their mean rank); NaN when either side is constant.
double spearman(const std::vector<double>& x, const std::vector<double>& y);

/// Enrichment of the lowest-E tenth among the lowest-RMSD tenth (m = the larger of 1 and
/// the rounded tenth of n): the share of the m lowest-E decoys that are among the m
/// lowest-RMSD ones, divided by the share m / n a random order gives (1: none; n / m: all).
double enrichment(const std::vector<double>& energies, const std::vector<double>& rmsds);

/// The cross-validation of the three methods.
RankingReport rank_validate(const std::vector<MembraneStructure>& structures, const RankingSettings& settings);

/// One table per method: rows for each decoy kind and all kinds together, pooled over the
/// folds, the natives' Z and Zperm, threading and the expanded structure, E, Z and Zperm at
/// telling natives from their decoys, then each fold's figures over all kinds and its mean Z
/// and Zperm.
void write_ranking_report(const RankingReport& report, const std::vector<MembraneStructure>& structures,
                          const RankingSettings& settings, std::ostream& out);

}  // namespace korval::derive
