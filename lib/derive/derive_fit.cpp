// Discriminative fit of a pseudo-energy table.
#include "derive/derive_fit.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <Eigen/Dense>

#include "derive/derive_decoys.hpp"
#include "derive/derive_ranking.hpp"
#include "error.hpp"
#include "zscore.hpp"

namespace korval::derive {
namespace {

// Knots of the fine curves (every 0.5 A over the contact range, then every angstrom) and of
// the coarse ones; each curve is flat below its first knot and reaches 0 at 14.95 A.
constexpr std::array<double, 16> fine_knots{3.55, 4.05, 4.55, 5.05, 5.55, 6.05, 6.55, 7.05,
                                            7.55, 8.05, 9.05, 10.05, 11.05, 12.05, 13.05, 14.05};
constexpr std::array<double, 6> coarse_knots{4.55, 6.05, 7.55, 9.05, 11.05, 13.05};
constexpr double zero_knot = 14.95;

constexpr int fine = static_cast<int>(fine_knots.size());
constexpr int coarse = static_cast<int>(coarse_knots.size());
constexpr int group_pair_count = group_count * (group_count + 1) / 2;
constexpr int shared_offset = 0;
constexpr int group_offset = fine;
constexpr int pair_offset = group_offset + group_pair_count * fine;
constexpr int total_parameters = pair_offset + letter_pair_count * coarse;

// Name indices A C D E F G H I K L M N P Q R S T V W Y.
constexpr std::array<int, letter_count> groups{2, 0, 6, 6, 1, 3, 5, 0, 7, 0, 0, 5, 4, 5, 7, 2, 2, 0, 1, 1};

int group_pair_index(int a, int b) {
    const int g = std::min(letter_group(a), letter_group(b));
    const int h = std::max(letter_group(a), letter_group(b));
    return g * group_count - g * (g - 1) / 2 + (h - g);
}

// The knots a distance falls between and their weights (linear interpolation; a weight on
// the zero knot is dropped). Returns how many of the two are in use.
template <std::size_t N>
int knot_weights(const std::array<double, N>& knots, double d, std::array<int, 2>& index, std::array<double, 2>& weight) {
    if (d <= knots[0]) {
        index[0] = 0;
        weight[0] = 1;
        return 1;
    }
    if (d >= zero_knot) return 0;
    std::size_t k = 0;
    while (k + 1 < N && d >= knots[k + 1]) ++k;
    const double upper = k + 1 < N ? knots[k + 1] : zero_knot;
    const double t = (d - knots[k]) / (upper - knots[k]);
    index[0] = static_cast<int>(k);
    weight[0] = 1 - t;
    if (k + 1 < N) {
        index[1] = static_cast<int>(k + 1);
        weight[1] = t;
        return 2;
    }
    return 1;
}

template <std::size_t N>
double curve_value(const std::vector<double>& parameters, int offset, const std::array<double, N>& knots, double d) {
    std::array<int, 2> index{};
    std::array<double, 2> weight{};
    const int used = knot_weights(knots, d, index, weight);
    double value = 0;
    for (int u = 0; u < used; ++u)
        value += weight[static_cast<std::size_t>(u)] *
                 parameters[static_cast<std::size_t>(offset + index[static_cast<std::size_t>(u)])];
    return value;
}

// The energy of letters a <= b at distance d.
double pair_value(const std::vector<double>& parameters, int a, int b, double d) {
    return (curve_value(parameters, shared_offset, fine_knots, d) +
            curve_value(parameters, group_offset + group_pair_index(a, b) * fine, fine_knots, d)) +
           curve_value(parameters, pair_offset + letter_pair_index(a, b) * coarse, coarse_knots, d);
}

// The smoothness penalty D'D, D the second differences along every curve, built row by row
// of D (each touches three neighbouring knots of one curve).
Eigen::MatrixXd smoothness_penalty() {
    Eigen::MatrixXd penalty = Eigen::MatrixXd::Zero(total_parameters, total_parameters);
    constexpr std::array<double, 3> row{1, -2, 1};
    auto add_curve = [&](int offset, int knots) {
        for (int k = 0; k + 2 < knots; ++k)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    penalty(offset + k + i, offset + k + j) += row[static_cast<std::size_t>(i)] * row[static_cast<std::size_t>(j)];
    };
    for (int c = 0; c < 1 + group_pair_count; ++c) add_curve(c * fine, fine);
    for (int c = 0; c < letter_pair_count; ++c) add_curve(pair_offset + c * coarse, coarse);
    return penalty;
}

}  // namespace

int letter_group(int letter) { return groups[static_cast<std::size_t>(letter)]; }

int parameter_count() { return total_parameters; }

std::vector<double> pair_features(const PairList& pairs) {
    std::vector<double> features(static_cast<std::size_t>(total_parameters), 0.0);
    std::array<int, 2> index{};
    std::array<double, 2> weight{};
    for (const ScoredPair& pair : pairs.pairs) {
        const int a = std::min(pairs.names[pair.i], pairs.names[pair.j]);
        const int b = std::max(pairs.names[pair.i], pairs.names[pair.j]);
        if (a < 0 || b >= letter_count) continue;  // no letter: the table has no key for it
        const int group = group_offset + group_pair_index(a, b) * fine;
        int used = knot_weights(fine_knots, pair.d, index, weight);
        for (int u = 0; u < used; ++u) {
            const auto k = static_cast<std::size_t>(u);
            features[static_cast<std::size_t>(shared_offset + index[k])] += weight[k];
            features[static_cast<std::size_t>(group + index[k])] += weight[k];
        }
        const int own = pair_offset + letter_pair_index(a, b) * coarse;
        used = knot_weights(coarse_knots, pair.d, index, weight);
        for (int u = 0; u < used; ++u) {
            const auto k = static_cast<std::size_t>(u);
            features[static_cast<std::size_t>(own + index[k])] += weight[k];
        }
    }
    return features;
}

std::vector<LinearForm> parameter_forms(const std::vector<double>& parameters) {
    std::vector<LinearForm> forms(static_cast<std::size_t>(table_class_count * letter_pair_count));
    for (int k = first_table_class; k <= last_table_class; ++k) {
        const double lower = class_lower_bound(k);
        const double upper = class_upper_bound(k);
        for (int a = 0; a < letter_count; ++a)
            for (int b = a; b < letter_count; ++b) {
                const double at_lower = pair_value(parameters, a, b, lower);
                const double at_upper = pair_value(parameters, a, b, upper);
                const double m = (at_upper - at_lower) / (upper - lower);
                forms[static_cast<std::size_t>((k - first_table_class) * letter_pair_count + letter_pair_index(a, b))] =
                    {m, at_lower - m * lower};
            }
    }
    return forms;
}

std::uint64_t structure_seed(std::uint64_t seed, const std::string& id) {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a over the entry name
    for (unsigned char c : id) h = (h ^ c) * 1099511628211ull;
    return h ^ (seed * 0x9e3779b97f4a7c15ull);
}

namespace {

// The energy of scored pairs under table lines (pairs without two letters left out).
double forms_energy(const std::vector<LinearForm>& forms, const PairList& pairs) {
    double E = 0;
    for (const ScoredPair& pair : pairs.pairs) {
        const int a = pairs.names[pair.i];
        const int b = pairs.names[pair.j];
        if (a < 0 || b < 0 || a >= letter_count || b >= letter_count) continue;
        const LinearForm& f = forms[static_cast<std::size_t>((static_cast<int>(pair.distance_class) - first_table_class) *
                                                                 letter_pair_count +
                                                             letter_pair_index(a, b))];
        E = E + ((f.m * pair.d) + f.p);
    }
    return E;
}

// One native's rows: (features(decoy) - features(native)) / native pairs, the base tables'
// energy gaps scaled alike, and the wanted gaps.
struct Rows {
    Eigen::MatrixXd X;
    Eigen::MatrixXd base;  // one column per base table
    Eigen::VectorXd y;
    double weight = 0;     // 1 / rows: every native weighs the same
    Eigen::Index structural = 0;  // the first rows: structural decoys; then sequence decoys
};

Rows native_rows(const MembraneStructure& s, const std::vector<const std::vector<LinearForm>*>& bases,
                 const FitSettings& settings) {
    Rows rows;
    const double native_pairs = static_cast<double>(s.pairs.pairs.size());
    if (native_pairs == 0) return rows;
    const CaTrace trace = membrane_trace(s);
    const std::uint64_t seed = structure_seed(settings.seed, s.id);
    std::vector<PairList> decoys;
    std::vector<double> targets;
    for (const Decoy& decoy : structural_decoys(trace, seed, DecoySettings{settings.decoys_per_kind})) {
        decoys.push_back(trace_pairs(trace, decoy.xyz));
        targets.push_back(std::min(decoy.rmsd, settings.rmsd_cap) / settings.rmsd_cap);
    }
    rows.structural = static_cast<Eigen::Index>(decoys.size());
    if (settings.sequence_decoys > 0 && !s.pairs.names.empty() && lowest_identity(s.pairs.names) <= 0.5) {
        std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32), 1000u};
        RandomEngine engine(sequence);
        PairList shuffled = s.pairs;
        for (int k = 0; k < settings.sequence_decoys; ++k) {
            build_decoy(s.pairs.names, 0.5, engine, shuffled.names);
            decoys.push_back(shuffled);
            targets.push_back(settings.sequence_gap);
        }
    }
    if (decoys.empty()) return rows;
    const auto n = static_cast<Eigen::Index>(decoys.size());
    const int P = total_parameters;
    const std::vector<double> native = pair_features(s.pairs);
    rows.X.resize(n, P);
    rows.base.resize(n, static_cast<Eigen::Index>(bases.size()));
    rows.y = Eigen::Map<const Eigen::VectorXd>(targets.data(), n);
    std::vector<double> native_base;
    for (const auto* forms : bases) native_base.push_back(forms_energy(*forms, s.pairs));
    for (Eigen::Index r = 0; r < n; ++r) {
        const PairList& decoy = decoys[static_cast<std::size_t>(r)];
        const std::vector<double> f = pair_features(decoy);
        for (int c = 0; c < P; ++c)
            rows.X(r, c) = (f[static_cast<std::size_t>(c)] - native[static_cast<std::size_t>(c)]) / native_pairs;
        for (std::size_t t = 0; t < bases.size(); ++t)
            rows.base(r, static_cast<Eigen::Index>(t)) = (forms_energy(*bases[t], decoy) - native_base[t]) / native_pairs;
    }
    rows.weight = 1.0 / static_cast<double>(n);
    return rows;
}

// The normal equations of the fit with one base table's energy as a last, unpenalised
// parameter: [A c; c' d] [theta; alpha] = [b; e].
struct Normal {
    Eigen::MatrixXd A = Eigen::MatrixXd::Zero(total_parameters, total_parameters);  // lower triangle
    Eigen::VectorXd b = Eigen::VectorXd::Zero(total_parameters);
    Eigen::VectorXd c = Eigen::VectorXd::Zero(total_parameters);
    double d = 0;
    double e = 0;
};

// Adds one native's decoys: their scatter about their own mean (the spread of decoy energies
// that a native's Z is measured against) on the left, their RMSD-weighted mean gap on the right.
void add_rows(const Rows& rows, Eigen::Index base, Normal& normal, bool with_a) {
    if (rows.X.rows() == 0) return;
    const Eigen::VectorXd mean = rows.weight * (rows.X.transpose() * Eigen::VectorXd::Ones(rows.X.rows()));
    if (with_a) {
        normal.A.selfadjointView<Eigen::Lower>().rankUpdate(rows.X.transpose(), rows.weight);
        normal.A.selfadjointView<Eigen::Lower>().rankUpdate(mean, -1.0);
        normal.b.noalias() += rows.weight * (rows.X.transpose() * rows.y);
    }
    const Eigen::VectorXd column = rows.base.col(base);
    const double column_mean = rows.weight * column.sum();
    normal.c.noalias() += rows.weight * (rows.X.transpose() * column) - column_mean * mean;
    normal.d += rows.weight * column.squaredNorm() - column_mean * column_mean;
    normal.e += rows.weight * column.dot(rows.y);
}

// The penalised least-squares solution; the last entry is the base table's weight.
std::vector<double> solve(const Normal& normal, const FitSettings& settings) {
    const int P = total_parameters;
    Eigen::MatrixXd system = Eigen::MatrixXd::Zero(P + 1, P + 1);
    system.topLeftCorner(P, P) = normal.A.selfadjointView<Eigen::Lower>();
    const double trace = normal.A.diagonal().sum();
    if (!(trace > 0)) fail("\nError: no structure gives decoys to fit a table to\n");
    const double scale = trace / P;
    static const Eigen::MatrixXd penalty = smoothness_penalty();
    system.topLeftCorner(P, P) += (settings.smooth * scale) * penalty;
    system.topLeftCorner(P, P).diagonal().array() += settings.ridge * scale;
    system.block(0, P, P, 1) = normal.c;
    system.block(P, 0, 1, P) = normal.c.transpose();
    system(P, P) = normal.d > 0 ? normal.d : 1;
    Eigen::VectorXd rhs(P + 1);
    rhs.head(P) = normal.b;
    rhs(P) = normal.e;
    // The system is positive definite (a scatter matrix plus a ridge on every parameter but the
    // base weight, whose own scatter is positive): Cholesky, the fastest; LDLT should rounding
    // ever make it fail.
    const Eigen::LLT<Eigen::MatrixXd> cholesky(system);
    const Eigen::VectorXd solution =
        cholesky.info() == Eigen::Success ? Eigen::VectorXd(cholesky.solve(rhs)) : Eigen::VectorXd(system.ldlt().solve(rhs));
    return {solution.data(), solution.data() + solution.size()};
}

}  // namespace

std::vector<double> fit_parameters(const std::vector<MembraneStructure>& structures,
                                   const std::vector<LinearForm>& base, const FitSettings& settings) {
    Normal normal;
    for (const MembraneStructure& s : structures) add_rows(native_rows(s, {&base}, settings), 0, normal, true);
    return solve(normal, settings);
}

namespace {

// How well fitted parameters rank one native's structural decoys: the share that score above
// the native, plus the Spearman correlation of their gaps with the (capped) RMSD.
double ranking_score(const Rows& rows, Eigen::Index base, const std::vector<double>& parameters) {
    const Eigen::Index n = rows.structural;
    if (n == 0) return 0;
    const Eigen::Map<const Eigen::VectorXd> theta(parameters.data(), total_parameters);
    const Eigen::VectorXd gaps = rows.X.topRows(n) * theta + parameters.back() * rows.base.col(base).head(n);
    std::vector<double> gap(gaps.data(), gaps.data() + n);
    std::vector<double> target(rows.y.data(), rows.y.data() + n);
    const double above = static_cast<double>(std::count_if(gap.begin(), gap.end(), [](double g) { return g > 0; }));
    const double rho = spearman(gap, target);
    return above / static_cast<double>(n) + (std::isnan(rho) ? 0.0 : rho);
}

}  // namespace

const std::vector<std::array<double, 2>>& fit_setting_choices() {
    static const std::vector<std::array<double, 2>> choices{
        {0.1, 1},  {0.1, 10},  {0.1, 100},  {0.1, 1000},  {1, 1},   {1, 10},   {1, 100},   {1, 1000},
        {10, 1},   {10, 10},   {10, 100},   {10, 1000},   {100, 1}, {100, 10}, {100, 100}, {100, 1000}};
    return choices;
}

FoldFits fit_without_each_fold(const std::vector<MembraneStructure>& structures, const std::vector<int>& folds,
                               int fold_count, const std::vector<std::vector<LinearForm>>& bases,
                               const FitSettings& settings, const std::vector<std::array<double, 2>>& choices) {
    const bool choose_settings = !choices.empty();
    std::vector<const std::vector<LinearForm>*> tables;
    for (const auto& forms : bases) tables.push_back(&forms);
    // by_fold[g][f]: the rows of fold g's natives with fold f's base table (A and b only in [g][0]).
    std::vector<std::vector<Normal>> by_fold(static_cast<std::size_t>(fold_count),
                                             std::vector<Normal>(static_cast<std::size_t>(fold_count)));
    std::vector<Rows> kept;  // every native's rows, to score the inner folds
    for (std::size_t i = 0; i < structures.size(); ++i) {
        Rows rows = native_rows(structures[i], tables, settings);
        const auto g = static_cast<std::size_t>(folds[i]);
        for (int f = 0; f < fold_count; ++f) add_rows(rows, f, by_fold[g][static_cast<std::size_t>(f)], f == 0);
        if (choose_settings) kept.push_back(std::move(rows));
    }
    // The normal equations of every fold but f and `other`, with fold f's base table (inner
    // fits too: their held-out natives' pairs are in it, a small advantage to the base weight).
    auto sum_without = [&](int f, int other) {
        Normal sum;
        for (int g = 0; g < fold_count; ++g) {
            if (g == f || g == other) continue;
            const Normal& with_a = by_fold[static_cast<std::size_t>(g)][0];
            const Normal& with_base = by_fold[static_cast<std::size_t>(g)][static_cast<std::size_t>(f)];
            sum.A += with_a.A;
            sum.b += with_a.b;
            sum.c += with_base.c;
            sum.d += with_base.d;
            sum.e += with_base.e;
        }
        return sum;
    };
    FoldFits fits;
    for (int f = 0; f < fold_count; ++f) {
        FitSettings chosen = settings;
        if (choose_settings) {
            // Inner cross-validation inside the training folds: each of them held out in turn,
            // fitted on the others with every choice; the choice that ranks the inner held-out
            // natives' decoys best wins (the first of equals). The held-out fold f is never seen.
            std::vector<double> scores(choices.size(), 0.0);
            std::vector<int> scored(choices.size(), 0);
            for (int h = 0; h < fold_count; ++h) {
                if (h == f) continue;
                const Normal sum = sum_without(f, h);
                for (std::size_t c = 0; c < choices.size(); ++c) {
                    FitSettings trial = settings;
                    trial.ridge = choices[c][0];
                    trial.smooth = choices[c][1];
                    const std::vector<double> parameters = solve(sum, trial);
                    for (std::size_t i = 0; i < structures.size(); ++i) {
                        if (folds[i] != h || kept[i].structural == 0) continue;
                        scores[c] += ranking_score(kept[i], f, parameters);
                        ++scored[c];
                    }
                }
            }
            std::size_t best = 0;
            for (std::size_t c = 1; c < scores.size(); ++c)
                if (scores[c] / std::max(1, scored[c]) > scores[best] / std::max(1, scored[best])) best = c;
            chosen.ridge = choices[best][0];
            chosen.smooth = choices[best][1];
            fits.inner_score.push_back(scores[best] / std::max(1, scored[best]));
        }
        fits.ridge.push_back(chosen.ridge);
        fits.smooth.push_back(chosen.smooth);
        fits.parameters.push_back(solve(sum_without(f, -1), chosen));
    }
    return fits;
}

std::vector<LinearForm> fitted_forms(const std::vector<double>& parameters, const std::vector<LinearForm>& base) {
    std::vector<LinearForm> forms = parameter_forms(parameters);
    const double weight = parameters.size() > static_cast<std::size_t>(total_parameters)
                              ? parameters[static_cast<std::size_t>(total_parameters)]
                              : 0.0;
    for (std::size_t i = 0; i < forms.size() && i < base.size(); ++i) {
        forms[i].m += weight * base[i].m;
        forms[i].p += weight * base[i].p;
    }
    return forms;
}

}  // namespace korval::derive
