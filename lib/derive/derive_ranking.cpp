// Cross-validation of how well tables rank models.
#include "derive/derive_ranking.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <optional>

#include "error.hpp"
#include "permutation_moments.hpp"
#include "scoring_table.hpp"
#include "text.hpp"
#include "zscore.hpp"
#include "null_stream.hpp"

namespace korval::derive {
namespace {

// Ranks from 1, ties sharing their mean rank.
std::vector<double> ranks(const std::vector<double>& v) {
    // Ranks come from sorting indices rather than values, so that each rank can be written back at
    // its value's own place. Ties are found by exact equality, and the values must not be NaN,
    // since the comparison would then give no valid order.
    std::vector<std::size_t> order(v.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&v](std::size_t a, std::size_t b) { return v[a] < v[b]; });
    std::vector<double> rank(v.size());
    // Each pass takes one run of equal values, at the sorted positions i to j. For v = {3, 1, 3}
    // the sorted order is 1, 0, 2: the value 1 gets rank 1, and the two 3s at positions 1 and 2
    // share (1 + 2) / 2 + 1 = 2.5, which gives {2.5, 1, 2.5}.
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i;
        while (j + 1 < order.size() && v[order[j + 1]] == v[order[i]]) ++j;
        // The cast comes before the halving, as an integer division would lose the half of a run
        // with an even number of members.
        const double mean = (static_cast<double>(i + j) / 2) + 1;
        for (std::size_t k = i; k <= j; ++k) rank[order[k]] = mean;
        i = j + 1;
    }
    return rank;
}

// The indices of the m smallest values (ties: the earlier index).
std::vector<std::size_t> lowest(const std::vector<double>& v, std::size_t m) {
    // The stable sort starts from ascending indices, which is what lets the earlier of two equal
    // values win the last free place.
    std::vector<std::size_t> order(v.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&v](std::size_t a, std::size_t b) { return v[a] < v[b]; });
    // With fewer than m values, all of them are taken.
    order.resize(std::min(m, order.size()));
    // From here the order by value is given up for the order by index, because the caller
    // intersects two such lists with std::set_intersection, which needs both sorted alike.
    std::sort(order.begin(), order.end());
    return order;
}

// Adds one native to a running sum of figures; the division by the counts waits until the folds
// are pooled. A native without decoys of this kind leaves the sum untouched, so it does not lower
// the averages.
void add_figures(KindFigures& f, double native_energy, const std::vector<double>& energies,
                 const std::vector<double>& rmsds) {
    if (energies.empty()) return;
    ++f.natives;
    // The comparison is strict: a native that only ties with its lowest decoy does not count as
    // first.
    if (native_energy < *std::min_element(energies.begin(), energies.end())) ++f.native_first;
    // A positive value means that energy rises with distance from the native. It is undefined for
    // a single decoy or when either side is constant, so these natives are counted apart in
    // `correlated`, the divisor of the mean correlation, while the enrichment is divided by all
    // natives.
    const double rho = spearman(energies, rmsds);
    if (!std::isnan(rho)) {
        ++f.correlated;
        f.spearman_sum += rho;
    }
    f.enrichment_sum += enrichment(energies, rmsds);
}

// The native's place among its decoys by one statistic (lower is more native-like).
void add_statistic(StatisticFigures& f, double native, const std::vector<double>& decoys) {
    if (decoys.empty()) return;
    ++f.natives;
    // A tie counts as half a decoy below the native. With a native at 2 and decoys at 1, 2, 3 and
    // 4, one is below and one ties: the rank is 1 + 1 + 0.5 = 2.5 and the AUC (4 - 1 - 0.5) / 4 =
    // 0.625. An AUC of 1 means that every decoy lies above the native.
    double below = 0, ties = 0;
    for (double d : decoys) {
        if (d < native) ++below;
        else if (d == native) ++ties;
    }
    if (below == 0 && ties == 0) ++f.native_first;
    f.rank_sum += 1 + below + ties / 2;
    f.auc_sum += (static_cast<double>(decoys.size()) - below - ties / 2) / static_cast<double>(decoys.size());
    f.decoy_sum += static_cast<double>(decoys.size());
}

// The forms are written out as table text and parsed back, so the scoring uses a table as the
// parser reads it and not the raw coefficients.
EnergyTable energy_table(const std::vector<LinearForm>& forms) {
    return EnergyTable(parse_scoring_table(table_text(forms)));
}

// A kind's figures summed over the folds: of every native, or (`fold`) of one fold class.
KindFigures pooled(const std::vector<FoldFigures>& folds, std::size_t kind, std::optional<FoldClass> fold = {}) {
    // Sums and counts are added before any division, so each native weighs the same whatever the
    // size of its fold. Averaging the folds' own means would favour the natives of small folds.
    KindFigures sum;
    for (const FoldFigures& f : folds) {
        const KindFigures& k = fold ? f.classes[static_cast<std::size_t>(*fold)][kind] : f.kinds[kind];
        sum.natives += k.natives;
        sum.native_first += k.native_first;
        sum.correlated += k.correlated;
        sum.spearman_sum += k.spearman_sum;
        sum.enrichment_sum += k.enrichment_sum;
    }
    return sum;
}

// The mean Spearman correlation of the natives whose decoys' E and RMSD both vary (0: none).
double mean_spearman(const KindFigures& k) { return k.correlated > 0 ? k.spearman_sum / k.correlated : 0.0; }

// The report's name of row k: a decoy kind, or after the last, all kinds together.
const char* kind_row_name(int k) {
    return k < decoy_kind_count ? decoy_kind_name(static_cast<DecoyKind>(k)) : "all kinds";
}

// The two averages have different divisors: the Spearman column covers only natives with a defined
// correlation, the enrichment column all natives of the row. A row without natives prints zeros
// instead of dividing by 0.
std::string figures_line(const char* name, const KindFigures& k) {
    char line[160];
    std::snprintf(line, sizeof line, "%-16s %7d  %3d/%-3d  %5.1f%%  %8.3f  %10.2f\n", name, k.natives, k.native_first,
                  k.natives, k.natives > 0 ? 100.0 * k.native_first / k.natives : 0.0, mean_spearman(k),
                  k.natives > 0 ? k.enrichment_sum / k.natives : 0.0);
    return line;
}

}  // namespace

const char* statistic_name(Statistic statistic) {
    switch (statistic) {
        case Statistic::E: return "E";
        case Statistic::Z: return "Z";
        case Statistic::Zperm: return "Zperm";
    }
    // A value without a case gets an empty name.
    return "";
}

const char* method_name(Method method) {
    switch (method) {
        case Method::fitted: return "fitted";
        case Method::inverse_boltzmann: return "inverse-boltzmann";
        case Method::contact_count: return "contact-count";
    }
    return "";
}

// A baseline that ignores the letters: the energy is minus the number of pairs in the classes that
// begin below 8 A. A class counts whole or not at all, by its lower bound. As every letter pair
// has the same line, shuffling the names cannot change the energy.
std::vector<LinearForm> contact_count_forms() {
    // Classes further out keep the zero line set here and add nothing to the energy. The layout is
    // class by class, with one entry per letter pair in each.
    std::vector<LinearForm> forms(static_cast<std::size_t>(table_class_count * letter_pair_count), LinearForm{0, 0});
    for (int k = first_table_class; k <= last_table_class; ++k)
        if (class_lower_bound(k) < 8)
            for (int pair = 0; pair < letter_pair_count; ++pair)
                forms[static_cast<std::size_t>((k - first_table_class) * letter_pair_count + pair)] = {0, -1};
    return forms;
}

// The Pearson correlation of the two rank lists, which stays right with ties. x {1, 2, 3} and y
// {10, 30, 20} have ranks 1, 2, 3 and 1, 3, 2, so sxy = 1, sxx = syy = 2 and the result is 0.5.
// Both vectors should have the same length, since each is ranked whole while the sums run over the
// shorter length.
double spearman(const std::vector<double>& x, const std::vector<double>& y) {
    const std::size_t n = std::min(x.size(), y.size());
    if (n < 2) return std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> rx = ranks(x);
    const std::vector<double> ry = ranks(y);
    // Shared ranks keep the sum of the ranks unchanged, so (n + 1) / 2 is the mean of both lists,
    // ties or not.
    const double mean = (static_cast<double>(n) + 1) / 2;
    double sxy = 0, sxx = 0, syy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sxy += (rx[i] - mean) * (ry[i] - mean);
        sxx += (rx[i] - mean) * (rx[i] - mean);
        syy += (ry[i] - mean) * (ry[i] - mean);
    }
    // If all values of one side are equal, every rank is the mean and its sum of squares is
    // exactly 0. NaN then tells the callers to leave this native out, where a 0 would pass for a
    // measured lack of correlation.
    if (!(sxx > 0 && syy > 0)) return std::numeric_limits<double>::quiet_NaN();
    return sxy / std::sqrt(sxx * syy);
}

double enrichment(const std::vector<double>& energies, const std::vector<double>& rmsds) {
    const std::size_t n = std::min(energies.size(), rmsds.size());
    if (n == 0) return 0;
    // Fewer than five decoys would round to an empty tenth, so at least one is taken and the
    // divisions below stay defined.
    const std::size_t m = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(0.1 * static_cast<double>(n))));
    const std::vector<std::size_t> by_energy = lowest(energies, m);
    const std::vector<std::size_t> by_rmsd = lowest(rmsds, m);
    std::vector<std::size_t> both;
    std::set_intersection(by_energy.begin(), by_energy.end(), by_rmsd.begin(), by_rmsd.end(), std::back_inserter(both));
    const double share = static_cast<double>(both.size()) / static_cast<double>(m);
    return share / (static_cast<double>(m) / static_cast<double>(n));
}

// Scores every native with tables made without its fold. The steps depend on each other: the fold
// plan gives the training counts, these give the base tables, the fits start from those, and only
// then are the held-out natives and their decoys scored under each method. Results are kept as
// sums per method and fold, which write_ranking_report pools.
RankingReport rank_validate(const std::vector<MembraneStructure>& structures, const RankingSettings& settings) {
    const ValidationSettings& v = settings.validation;
    RankingReport report;
    const FoldPlan plan = plan_folds(structures, v.families, v.folds);
    report.families = plan.families;
    report.folds = plan.folds;
    // Each fold's inverse Boltzmann table from the other folds: a baseline and the fit's base.
    std::vector<std::vector<LinearForm>> boltzmann_forms;
    for (const PairCounts& training : plan.training)
        boltzmann_forms.push_back(linear_forms(class_energies(training, v.derive), v.derive.flat));
    // Entry f of the base tables must belong to held-out fold f, because the fit pairs them by
    // index. An empty list of choices makes it use the ridge and smoothness of `settings.fit` in
    // every fold.
    const FoldFits fits =
        fit_without_each_fold(structures, report.folds, v.folds, boltzmann_forms, settings.fit,
                              settings.choose_fit_settings ? fit_setting_choices()
                                                           : std::vector<std::array<double, 2>>{});
    const std::vector<std::vector<double>>& fitted = fits.parameters;
    report.fit_ridge = fits.ridge;
    report.fit_smooth = fits.smooth;
    // This table learns nothing from the structures, so one copy serves all folds.
    const EnergyTable contact = energy_table(contact_count_forms());

    // Every method gets one zeroed entry per fold up front, since the loop below adds into them by
    // index.
    for (auto& figures : report.figures) figures.assign(static_cast<std::size_t>(v.folds), FoldFigures{});
    NullStream discard;
    for (int fold = 0; fold < v.folds; ++fold) {
        std::vector<std::size_t> held_out;
        for (std::size_t i = 0; i < structures.size(); ++i)
            if (report.folds[i] == fold) held_out.push_back(i);
        const auto& base = boltzmann_forms[static_cast<std::size_t>(fold)];
        // The same base table must be passed here as in the fit, because the fitted parameters end
        // with the weight given to that table.
        const EnergyTable fit_table = energy_table(fitted_forms(fitted[static_cast<std::size_t>(fold)], base));
        const EnergyTable boltzmann = energy_table(base);
        // The order must follow the values of Method: the report turns the same index back into a
        // Method to name its section.
        const std::array<const EnergyTable*, method_count> tables{&fit_table, &boltzmann, &contact};

        for (std::size_t i : held_out) {
            const MembraneStructure& s = structures[i];
            const CaTrace trace = membrane_trace(s);
            const std::optional<FoldClass> shape = fold_class(trace);
            // The decoys are made once, ahead of the loop over methods, so all tables rank the
            // same set. Their seed depends on the structure's id and not on its place in the
            // input.
            const std::vector<Decoy> decoys =
                structural_decoys(trace, structure_seed(v.seed, s.id), DecoySettings{settings.decoys_per_kind});
            // Finding the pairs does not involve a table, so the lists are built once and shared
            // by the part energies and all methods.
            std::vector<PairList> decoy_pairs;
            decoy_pairs.reserve(decoys.size());
            for (const Decoy& d : decoys) decoy_pairs.push_back(trace_pairs(trace, d.xyz));
            // A smaller set, spread over the same strengths, for comparing E, Z and Zperm.
            std::vector<PairList> compared_pairs;
            // Each of these decoys needs sequence decoys of its own for its Z, under every method,
            // hence a separate and adjustable number. At 0 the list stays empty and add_statistic
            // then counts no native.
            if (settings.statistic_decoys_per_kind > 0)
                for (const Decoy& d : structural_decoys(trace, structure_seed(v.seed, s.id),
                                                        DecoySettings{settings.statistic_decoys_per_kind}))
                    compared_pairs.push_back(trace_pairs(trace, d.xyz));

            // Which parts of the fitted table order each kind's decoys.
            {
                // The parts are compared before the division by the base table's weight. That does
                // no harm, since dividing by a positive number leaves ranks, and so Spearman,
                // unchanged.
                std::array<std::array<std::vector<double>, decoy_kind_count>, fit_part_count> part_energies;
                std::array<std::vector<double>, decoy_kind_count> kind_rmsds;
                for (std::size_t d = 0; d < decoys.size(); ++d) {
                    const auto k = static_cast<std::size_t>(decoys[d].kind);
                    const auto parts = fit_part_energies(fitted[static_cast<std::size_t>(fold)], base, decoy_pairs[d]);
                    for (std::size_t p = 0; p < parts.size(); ++p) part_energies[p][k].push_back(parts[p]);
                    kind_rmsds[k].push_back(decoys[d].rmsd);
                }
                for (std::size_t p = 0; p < part_energies.size(); ++p)
                    for (std::size_t k = 0; k < kind_rmsds.size(); ++k) {
                        const double rho = spearman(part_energies[p][k], kind_rmsds[k]);
                        // A part that gives all decoys of a kind the same energy, such as a base
                        // table with weight 0, has no order to correlate. It is left out of both
                        // the sum and the count.
                        if (std::isnan(rho)) continue;
                        report.part_spearman_sum[p][k] += rho;
                        ++report.part_correlated[p][k];
                    }
            }

            for (int m = 0; m < method_count; ++m) {
                const EnergyTable& table = *tables[static_cast<std::size_t>(m)];
                FoldFigures& f = report.figures[static_cast<std::size_t>(m)][static_cast<std::size_t>(fold)];
                const double native = pair_energy_sum(s.pairs.pairs, s.pairs.names, table, discard);
                std::array<std::vector<double>, decoy_kind_count + 1> energies, rmsds;
                for (std::size_t d = 0; d < decoys.size(); ++d) {
                    const double E = pair_energy_sum(decoy_pairs[d].pairs, decoy_pairs[d].names, table, discard);
                    // Each decoy is filed twice: under its own kind, and in the extra last slot
                    // that gathers all kinds.
                    for (std::size_t k : {static_cast<std::size_t>(decoys[d].kind), std::size_t{decoy_kind_count}}) {
                        energies[k].push_back(E);
                        rmsds[k].push_back(decoys[d].rmsd);
                    }
                }
                // The bound is inclusive so that the slot of all kinds is added too. A native
                // without a fold class enters only the overall figures, so the natives of the
                // classes may add up to fewer than the total.
                for (std::size_t k = 0; k <= decoy_kind_count; ++k) {
                    add_figures(f.kinds[k], native, energies[k], rmsds[k]);
                    if (shape)
                        add_figures(f.classes[static_cast<std::size_t>(*shape)][k], native, energies[k], rmsds[k]);
                }

                // The 64-bit seed is split into two 32-bit words, as seed_seq keeps only 32 bits
                // of each value, and the structure's index follows. The engine is made anew for
                // each method, so every table starts from the same random stream for this native.
                // Unlike the structural decoys, this stream changes with the order of the input.
                std::seed_seq seed{static_cast<std::uint32_t>(v.seed), static_cast<std::uint32_t>(v.seed >> 32),
                                   static_cast<std::uint32_t>(i)};
                RandomEngine engine(seed);
                std::optional<double> native_z;
                // No Z for a native with too few residues, or names that cannot be shuffled.
                const DecoyStatistics stats =
                    decoy_statistics(s.pairs, table, v.decoys, v.decoy_identity, native, engine, discard);
                // Only a defined Z enters the count and the sum. `native_z` stays empty otherwise,
                // which also skips the Z of the compared decoys below, as they would have nothing
                // to be ranked against.
                if (stats.undefined.empty()) {
                    ++f.z_scored;
                    if (stats.z < 0) ++f.negative_z;
                    f.z_sum += stats.z;
                    native_z = stats.z;
                }
                // This needs no random draws: the moments come from the native's pairs and the
                // table. It can be missing, as when the table ignores the names and no arrangement
                // differs from another.
                const std::optional<double> native_perm = permutation_z(native, permutation_moments(s.pairs, table));
                if (native_perm) {
                    ++f.perm_scored;
                    if (*native_perm < 0) ++f.negative_perm;
                    f.perm_sum += *native_perm;
                }

                // Only structures of the same held-out fold are passed as hosts, so none of them
                // took part in making the fitted or inverse Boltzmann table that scores the
                // windows.
                test_against_structures(f.structure_tests, structures, held_out, i, native, table);

                // E, Z and Zperm of the compared decoys, each decoy's Z from its own stream.
                std::array<std::vector<double>, statistic_count> compared;
                for (std::size_t d = 0; d < compared_pairs.size(); ++d) {
                    const PairList& pairs = compared_pairs[d];
                    const double E = pair_energy_sum(pairs.pairs, pairs.names, table, discard);
                    compared[static_cast<std::size_t>(Statistic::E)].push_back(E);
                    if (native_z) {
                        // The fourth word sets the decoys apart. With one engine shared by all,
                        // the draws used for one decoy would shift the Z of every later one.
                        std::seed_seq decoy_seed{static_cast<std::uint32_t>(v.seed),
                                                 static_cast<std::uint32_t>(v.seed >> 32), static_cast<std::uint32_t>(i),
                                                 static_cast<std::uint32_t>(d + 1)};
                        RandomEngine decoy_engine(decoy_seed);
                        const DecoyStatistics stats =
                            decoy_statistics(pairs, table, v.decoys, v.decoy_identity, E, decoy_engine, discard);
                        // Decoys with an undefined Z are dropped, so the Z row may show fewer
                        // decoys per native than the E row.
                        if (stats.undefined.empty()) compared[static_cast<std::size_t>(Statistic::Z)].push_back(stats.z);
                    }
                    if (native_perm)
                        if (const auto zperm = permutation_z(E, permutation_moments(pairs, table)))
                            compared[static_cast<std::size_t>(Statistic::Zperm)].push_back(*zperm);
                }
                // The native is compared on the same scale as its decoys, and each statistic keeps
                // its own count of natives: E is always there, while Z and Zperm need a value for
                // the native itself.
                add_statistic(f.statistics[static_cast<std::size_t>(Statistic::E)], native,
                              compared[static_cast<std::size_t>(Statistic::E)]);
                if (native_z)
                    add_statistic(f.statistics[static_cast<std::size_t>(Statistic::Z)], *native_z,
                                  compared[static_cast<std::size_t>(Statistic::Z)]);
                if (native_perm)
                    add_statistic(f.statistics[static_cast<std::size_t>(Statistic::Zperm)], *native_perm,
                                  compared[static_cast<std::size_t>(Statistic::Zperm)]);
            }
        }
    }
    return report;
}

// Prints the settings, then one section per method, with all averages worked out here from the
// stored sums. The settings must be those given to rank_validate, since the header lines and the
// fold count come from them and not from the report.
void write_ranking_report(const RankingReport& report, const std::vector<MembraneStructure>& structures,
                          const RankingSettings& settings, std::ostream& out) {
    const ValidationSettings& v = settings.validation;
    out << "ranking: " << structures.size() << " natives in " << v.folds << " family folds, "
        << settings.decoys_per_kind << " structural decoys of each kind per native, "
        << number_as_text(v.decoys) << " sequence decoys at identity " << number_as_text(v.decoy_identity)
        << ", seed " << v.seed << "\n";
    out << "fit: " << settings.fit.decoys_per_kind << " decoys of each kind";
    if (settings.fit.threading_decoys > 0)
        out << ", " << settings.fit.threading_decoys << " threading windows on structures of its own training fold";
    out << " and " << settings.fit.sequence_decoys << " sequence decoys per training native, RMSD cap "
        << number_as_text(settings.fit.rmsd_cap) << " A, order weight " << number_as_text(settings.fit.order_weight)
        << ", sequence weight " << number_as_text(settings.fit.sequence_weight);
    // With chosen settings there is one pair per fold, so they are listed by fold, counted from 1
    // as in the table of folds further down. Otherwise the single pair from the settings is
    // printed.
    if (settings.choose_fit_settings) {
        out << "; ridge and smoothness chosen by inner cross-validation in the training folds:";
        for (std::size_t f = 0; f < report.fit_ridge.size(); ++f)
            out << (f == 0 ? " " : ", ") << "fold " << f + 1 << " " << number_as_text(report.fit_ridge[f]) << " and "
                << number_as_text(report.fit_smooth[f]);
        out << "\n";
    } else {
        out << ", ridge " << number_as_text(settings.fit.ridge) << ", smoothness " << number_as_text(settings.fit.smooth)
            << "\n";
    }
    for (int m = 0; m < method_count; ++m) {
        const std::vector<FoldFigures>& folds = report.figures[static_cast<std::size_t>(m)];
        out << "\nmethod " << method_name(static_cast<Method>(m)) << "\n";
        out << "kind             natives  first    share   Spearman  enrichment\n";
        // The step past the last kind prints the row of all kinds together.
        for (int k = 0; k <= decoy_kind_count; ++k)
            out << figures_line(kind_row_name(k), pooled(folds, static_cast<std::size_t>(k)));
        // The same by fold class: natives first and Spearman of helical bundles and of barrels.
        out << "by fold class (helical: C-alpha atoms three apart along segments closer than 7 A on average)\n";
        out << "kind            ";
        for (int c = 0; c < fold_class_count; ++c) {
            char head[64];
            std::snprintf(head, sizeof head, "  %7s  first    Spearman", fold_class_name(static_cast<FoldClass>(c)));
            out << head;
        }
        out << "\n";
        for (int k = 0; k <= decoy_kind_count; ++k) {
            // One small buffer serves the row's name and then each class's cell; every piece is
            // written out before the next one overwrites it.
            char cell[64];
            std::snprintf(cell, sizeof cell, "%-16s", kind_row_name(k));
            out << cell;
            for (int c = 0; c < fold_class_count; ++c) {
                const KindFigures f = pooled(folds, static_cast<std::size_t>(k), static_cast<FoldClass>(c));
                std::snprintf(cell, sizeof cell, "  %7d  %3d/%-3d  %8.3f", f.natives, f.native_first, f.natives,
                              mean_spearman(f));
                out << cell;
            }
            out << "\n";
        }
        // The mean is taken over all natives with a defined Z, not over the folds' means. A table
        // blind to the names, like the contact count, has none, and the line says so instead of
        // dividing by 0.
        int z_scored = 0, negative = 0;
        double z_sum = 0;
        for (const FoldFigures& f : folds) {
            z_scored += f.z_scored;
            negative += f.negative_z;
            z_sum += f.z_sum;
        }
        // This buffer is reused for the rest of the section. snprintf cuts off what does not fit,
        // so a longer text here needs a larger buffer or it loses its line end.
        char line[160];
        if (z_scored > 0)
            std::snprintf(line, sizeof line, "native Z against sequence decoys: mean %.3f, %d/%d below 0\n",
                          z_sum / z_scored, negative, z_scored);
        else
            std::snprintf(line, sizeof line, "native Z against sequence decoys: none (the table does not see the sequence)\n");
        out << line;
        int perm_scored = 0, perm_negative = 0;
        double perm_sum = 0;
        for (const FoldFigures& f : folds) {
            perm_scored += f.perm_scored;
            perm_negative += f.negative_perm;
            perm_sum += f.perm_sum;
        }
        if (perm_scored > 0)
            std::snprintf(line, sizeof line, "native Zperm over every arrangement of its names: mean %.3f, %d/%d below 0\n",
                          perm_sum / perm_scored, perm_negative, perm_scored);
        else
            std::snprintf(line, sizeof line,
                          "native Zperm over every arrangement of its names: none (the table does not see the sequence)\n");
        out << line;
        StructureTests tests;
        for (const FoldFigures& f : folds) tests += f.structure_tests;
        // The cast makes the window count match %llu whatever integer type the field has.
        std::snprintf(line, sizeof line,
                      "native below every window threading its names onto the other held-out structures: %d/%d, %llu windows\n",
                      tests.native_best, tests.threaded, static_cast<unsigned long long>(tests.windows));
        out << line;
        std::snprintf(line, sizeof line, "native below its own structure expanded by 10 %%: %d/%d\n",
                      tests.below_expanded, tests.natives);
        out << line;
        out << "native among " << settings.statistic_decoys_per_kind
            << " structural decoys of each kind, by statistic (lowest first)\n";
        out << "statistic  natives  first    share   mean rank  mean decoys  AUC\n";
        for (int st = 0; st < statistic_count; ++st) {
            // The rank, the AUC and the number of decoys are averages per native, so a native with
            // few decoys counts as much as one with many.
            StatisticFigures sum;
            for (const FoldFigures& f : folds) {
                const StatisticFigures& x = f.statistics[static_cast<std::size_t>(st)];
                sum.natives += x.natives;
                sum.native_first += x.native_first;
                sum.rank_sum += x.rank_sum;
                sum.auc_sum += x.auc_sum;
                sum.decoy_sum += x.decoy_sum;
            }
            if (sum.natives > 0)
                std::snprintf(line, sizeof line, "%-9s  %7d  %3d/%-3d  %5.1f%%  %9.2f  %11.1f  %5.3f\n",
                              statistic_name(static_cast<Statistic>(st)), sum.natives, sum.native_first, sum.natives,
                              100.0 * sum.native_first / sum.natives, sum.rank_sum / sum.natives,
                              sum.decoy_sum / sum.natives, sum.auc_sum / sum.natives);
            else
                std::snprintf(line, sizeof line, "%-9s  none\n", statistic_name(static_cast<Statistic>(st)));
            out << line;
        }
        out << "fold  natives first (all kinds)  Spearman  enrichment  mean Z  mean Zperm\n";
        for (std::size_t f = 0; f < folds.size(); ++f) {
            // The last slot, all kinds together, stands for the fold. These rows show whether a
            // pooled figure holds in every fold or rests on a few.
            const KindFigures& all = folds[f].kinds[decoy_kind_count];
            std::snprintf(line, sizeof line, "%4zu  %7d  %3d/%-3d         %8.3f  %10.2f  %6.3f  %10.3f\n", f + 1,
                          all.natives, all.native_first, all.natives,
                          mean_spearman(all),
                          all.natives > 0 ? all.enrichment_sum / all.natives : 0.0,
                          folds[f].z_scored > 0 ? folds[f].z_sum / folds[f].z_scored : 0.0,
                          folds[f].perm_scored > 0 ? folds[f].perm_sum / folds[f].perm_scored : 0.0);
            out << line;
        }
        // The parts come from the fitted parameters, so the other methods have nothing to print
        // here.
        if (static_cast<Method>(m) == Method::fitted) {
            out << "parts of the table (base table times its weight, shared contact curve, group curves,\n"
                   "letter-pair curves): mean Spearman of each part's energy with RMSD\n";
            out << "kind            ";
            for (int p = 0; p < fit_part_count; ++p) {
                std::snprintf(line, sizeof line, " %8s", fit_part_name(p));
                out << line;
            }
            out << "\n";
            for (int k = 0; k < decoy_kind_count; ++k) {
                std::snprintf(line, sizeof line, "%-16s", decoy_kind_name(static_cast<DecoyKind>(k)));
                out << line;
                for (int p = 0; p < fit_part_count; ++p) {
                    const auto pi = static_cast<std::size_t>(p), ki = static_cast<std::size_t>(k);
                    // The count is kept per part and kind, because a part may be constant for some
                    // natives and not for others. With no defined correlation the cell shows 0.
                    const int n = report.part_correlated[pi][ki];
                    std::snprintf(line, sizeof line, " %8.3f", n > 0 ? report.part_spearman_sum[pi][ki] / n : 0.0);
                    out << line;
                }
                out << "\n";
            }
        }
    }
}

}  // namespace korval::derive
