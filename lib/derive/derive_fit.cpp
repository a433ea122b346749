// Discriminative fit of a pseudo-energy table.
#include "derive/derive_fit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include <lbfgs.h>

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
// energy gaps scaled alike, the wanted gaps, and which decoys must keep their RMSD order.
struct Rows {
    Eigen::MatrixXd X;
    Eigen::MatrixXd base;  // one column per base table
    Eigen::VectorXd y;
    Eigen::VectorXd weight;       // of each row: the structural decoys weigh 1/2 together, and the
                                  // sequence decoys 1/2 times the sequence weight (every native
                                  // weighs the same)
    std::vector<std::array<Eigen::Index, 2>> ordered;  // (nearer, farther): structural decoys of one
                                                      // kind at different RMSD, in row order
    double pair_weight = 0;       // order weight / ordered pairs
    Eigen::Index structural = 0;  // the first rows: structural decoys; then sequence decoys
    Eigen::Index threading = 0;   // the last of the structural rows: threading windows
};

// The training structures' membrane traces, and for each the structures it may be threaded
// onto: every other one of the same group.
struct Hosts {
    std::vector<CaTrace> traces;
    std::vector<int> groups;
};

Rows native_rows(const std::vector<MembraneStructure>& structures, std::size_t self, const Hosts& hosts,
                 const std::vector<const std::vector<LinearForm>*>& bases, const FitSettings& settings) {
    Rows rows;
    const MembraneStructure& s = structures[self];
    const double native_pairs = static_cast<double>(s.pairs.pairs.size());
    if (native_pairs == 0) return rows;
    const CaTrace& trace = hosts.traces[self];
    const std::uint64_t seed = structure_seed(settings.seed, s.id);
    std::vector<PairList> decoys;
    std::vector<double> targets;
    std::vector<int> kind;  // of each row; -1: a sequence decoy
    for (const Decoy& decoy : structural_decoys(trace, seed, DecoySettings{settings.decoys_per_kind})) {
        decoys.push_back(trace_pairs(trace, decoy.xyz));
        targets.push_back(std::min(decoy.rmsd, settings.rmsd_cap) / settings.rmsd_cap);
        kind.push_back(static_cast<int>(decoy.kind));
    }
    // Threading windows: their RMSD sets their wanted gap like any structural decoy's, so that
    // a window of a homologue that lies near the native is not asked to score far above it.
    if (settings.threading_decoys > 0) {
        std::vector<const CaTrace*> candidates;
        for (std::size_t h = 0; h < hosts.traces.size(); ++h)
            if (h != self && hosts.groups[h] == hosts.groups[self]) candidates.push_back(&hosts.traces[h]);
        for (const ThreadedDecoy& decoy : threaded_decoys(trace, candidates, settings.threading_decoys, seed)) {
            decoys.push_back(trace_pairs(trace, decoy.xyz));
            targets.push_back(std::min(decoy.rmsd, settings.rmsd_cap) / settings.rmsd_cap);
            kind.push_back(decoy_kind_count);
            ++rows.threading;
        }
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
            kind.push_back(-1);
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
    const double sequence_rows = static_cast<double>(n - rows.structural);
    rows.weight.resize(n);
    for (Eigen::Index r = 0; r < n; ++r)
        rows.weight(r) = r < rows.structural ? (sequence_rows > 0 ? 0.5 : 1.0) / static_cast<double>(rows.structural)
                                             : (rows.structural > 0 ? 0.5 * settings.sequence_weight : 1.0) / sequence_rows;
    for (Eigen::Index a = 0; a < rows.structural; ++a)
        for (Eigen::Index b = a + 1; b < rows.structural; ++b)
            if (kind[static_cast<std::size_t>(a)] == kind[static_cast<std::size_t>(b)] && rows.y(a) != rows.y(b))
                rows.ordered.push_back(rows.y(a) < rows.y(b) ? std::array{a, b} : std::array{b, a});
    rows.pair_weight =
        rows.ordered.empty() ? 0.0 : settings.order_weight / static_cast<double>(rows.ordered.size());
    return rows;
}

// The ranking objective over a set of natives, with the base table in column `base`:
//   for every decoy, (max(0, wanted gap - gap))^2: the native must score below the decoy by a
//   gap that grows with the decoy's RMSD;
//   for every two decoys of one kind, (max(0, (wanted gap difference) - (gap difference)))^2:
//   the farther decoy must score above the nearer one by the difference of their wanted gaps;
// each native's first sum weighing 1 and its second the order weight (every native weighs the
// same; within the first, its structural decoys weigh one half and its sequence decoys one half
// times the sequence weight), plus the ridge and smoothness penalties on the curves and a
// vanishing ridge on the base table's weight. Convex, with one minimum. Squared hinges: a decoy
// already far enough above its native costs nothing, so the fit spends itself on the decoys
// that are ranked wrongly.
struct Objective {
    std::vector<const Rows*> natives;
    Eigen::Index base = 0;
    double ridge = 0;   // already times the feature scale
    double smooth = 0;  // likewise
    const Eigen::MatrixXd* penalty = nullptr;
};

// Runs work(i) for every i below count on every core, each index once; the first exception
// thrown is rethrown once all threads are done. Results that work stores by index are the same
// whatever the number of threads.
template <typename Work>
void on_every_core(std::size_t count, Work work) {
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto run = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                work(i);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failure_lock);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    const auto threads = static_cast<std::size_t>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < std::min(threads, count); ++t) pool.emplace_back(run);
    run();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

// The natives are summed in fixed chunks, each on whichever thread, then the chunks in order:
// the same bits whatever the number of threads.
constexpr std::size_t objective_chunks = 8;

double chunk_value(const Objective& o, std::size_t chunk, const Eigen::Ref<const Eigen::VectorXd>& theta, double alpha,
                   Eigen::VectorXd& gradient) {
    gradient.setZero(total_parameters + 1);
    double value = 0;
    const std::size_t count = o.natives.size();
    const std::size_t first = count * chunk / objective_chunks;
    const std::size_t last = count * (chunk + 1) / objective_chunks;
    for (std::size_t i = first; i < last; ++i) {
        const Rows& r = *o.natives[i];
        const Eigen::Index n = r.X.rows();
        if (n == 0) continue;
        const Eigen::VectorXd gap = r.X * theta + alpha * r.base.col(o.base);
        Eigen::VectorXd slope = Eigen::VectorXd::Zero(n);  // d value / d gap
        for (Eigen::Index d = 0; d < n; ++d) {
            const double short_by = r.y(d) - gap(d);
            if (short_by > 0) {
                value += r.weight(d) * short_by * short_by;
                slope(d) -= 2 * r.weight(d) * short_by;
            }
        }
        for (const auto& [near, far] : r.ordered) {
            const double short_by = (r.y(far) - r.y(near)) - (gap(far) - gap(near));
            if (short_by > 0) {
                value += r.pair_weight * short_by * short_by;
                slope(far) -= 2 * r.pair_weight * short_by;
                slope(near) += 2 * r.pair_weight * short_by;
            }
        }
        gradient.head(total_parameters).noalias() += r.X.transpose() * slope;
        gradient(total_parameters) += r.base.col(o.base).dot(slope);
    }
    return value;
}

lbfgsfloatval_t objective_value(void* instance, const lbfgsfloatval_t* x, lbfgsfloatval_t* g, int n, lbfgsfloatval_t) {
    const Objective& o = *static_cast<const Objective*>(instance);
    const Eigen::Map<const Eigen::VectorXd> theta(x, total_parameters);
    const double alpha = x[total_parameters];
    std::array<double, objective_chunks> values{};
    std::array<Eigen::VectorXd, objective_chunks> gradients;
    on_every_core(objective_chunks, [&](std::size_t c) { values[c] = chunk_value(o, c, theta, alpha, gradients[c]); });
    Eigen::Map<Eigen::VectorXd> gradient(g, n);
    double value = 0;
    gradient.setZero();
    for (std::size_t c = 0; c < objective_chunks; ++c) {
        value += values[c];
        gradient += gradients[c];
    }
    const Eigen::VectorXd smoothed = *o.penalty * theta;
    value += 0.5 * o.ridge * theta.squaredNorm() + 0.5 * o.smooth * theta.dot(smoothed) + 0.5 * o.ridge * 1e-6 * alpha * alpha;
    gradient.head(total_parameters) += o.ridge * theta + o.smooth * smoothed;
    gradient(total_parameters) += o.ridge * 1e-6 * alpha;
    return value;
}

// The mean diagonal of the natives' weighted feature products: the scale of the penalties.
double feature_scale(const std::vector<const Rows*>& natives) {
    double sum = 0;
    for (const Rows* r : natives) sum += (r->X.array().square().colwise() * r->weight.array()).sum();
    return sum / total_parameters;
}

// The minimum of the objective by L-BFGS from `start` (the parameters and, last, the base
// table's weight; empty: all 0 but that weight, 1).
std::vector<double> minimise(const std::vector<const Rows*>& natives, Eigen::Index base, const FitSettings& settings,
                             const std::vector<double>& start) {
    const double scale = feature_scale(natives);
    if (!(scale > 0)) fail("\nError: no structure gives decoys to fit a table to\n");
    static const Eigen::MatrixXd penalty = smoothness_penalty();
    const Objective objective{natives, base, settings.ridge * scale, settings.smooth * scale, &penalty};
    const int n = total_parameters + 1;
    lbfgsfloatval_t* x = lbfgs_malloc(n);
    if (x == nullptr) fail("\nError: out of memory for the fit\n");
    for (int i = 0; i < n; ++i)
        x[i] = start.size() == static_cast<std::size_t>(n) ? start[static_cast<std::size_t>(i)] : (i == n - 1 ? 1.0 : 0.0);
    lbfgs_parameter_t parameters;
    lbfgs_parameter_init(&parameters);
    parameters.max_iterations = 1000;
    parameters.epsilon = 1e-6;
    parameters.past = 10;
    parameters.delta = 1e-9;
    lbfgsfloatval_t value = 0;
    // A line search that can no longer improve on rounding noise ends the run where it stands,
    // which is as near the minimum as doubles get; running out of memory does not.
    const int status = lbfgs(n, x, &value, objective_value, nullptr, const_cast<Objective*>(&objective), &parameters);
    std::vector<double> solution(x, x + n);
    lbfgs_free(x);
    if (status == LBFGSERR_OUTOFMEMORY) fail("\nError: out of memory for the fit\n");
    for (double v : solution)
        if (!std::isfinite(v)) fail("\nError: the fit did not converge (a parameter is not a finite number)\n");
    return solution;
}

// Every structure's rows, built on every core (each structure's decoys depend on its own
// seed alone, so the rows are the same whatever the number of threads). Threading windows come
// from structures of the same group: in cross-validation a fold's, so that no held-out
// structure lends its shape to a training decoy.
std::vector<Rows> all_rows(const std::vector<MembraneStructure>& structures,
                           const std::vector<const std::vector<LinearForm>*>& bases, const FitSettings& settings,
                           const std::vector<int>& groups) {
    Hosts hosts;
    hosts.traces.resize(structures.size());
    on_every_core(structures.size(), [&](std::size_t i) { hosts.traces[i] = membrane_trace(structures[i]); });
    hosts.groups = groups;
    std::vector<Rows> rows(structures.size());
    on_every_core(structures.size(),
                  [&](std::size_t i) { rows[i] = native_rows(structures, i, hosts, bases, settings); });
    return rows;
}

}  // namespace

std::vector<double> fit_parameters(const std::vector<MembraneStructure>& structures,
                                   const std::vector<LinearForm>& base, const FitSettings& settings) {
    const std::vector<Rows> rows = all_rows(structures, {&base}, settings, std::vector<int>(structures.size(), 0));
    std::vector<const Rows*> natives;
    for (const Rows& r : rows) natives.push_back(&r);
    return minimise(natives, 0, settings, {});
}

namespace {

// The inner cross-validation's figure for one native, from the gaps its fit gives its rows.
double ranking_score(const Rows& rows, Eigen::Index base, const std::vector<double>& parameters) {
    const Eigen::Map<const Eigen::VectorXd> theta(parameters.data(), total_parameters);
    const Eigen::VectorXd gaps = rows.X * theta + parameters.back() * rows.base.col(base);  // every decoy's
    const auto kinds = static_cast<std::size_t>(rows.structural - rows.threading);
    return native_ranking_figure(std::vector<double>(gaps.data(), gaps.data() + gaps.size()),
                                 std::vector<double>(rows.y.data(), rows.y.data() + kinds),
                                 static_cast<std::size_t>(rows.threading));
}

}  // namespace

double native_ranking_figure(const std::vector<double>& gaps, const std::vector<double>& wanted,
                             std::size_t threading_windows) {
    const std::size_t n = wanted.size();  // decoys of the seven kinds, the first of the gaps
    if (n == 0 || gaps.size() < n) return 0;
    const std::vector<double> gap(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(n));
    const auto above = static_cast<double>(std::count_if(gap.begin(), gap.end(), [](double g) { return g > 0; }));
    const double rho = spearman(gap, wanted);
    const std::size_t first_sequence = std::min(gaps.size(), n + threading_windows);
    const std::size_t m = gaps.size() - first_sequence;
    const auto sequence_above = static_cast<double>(
        std::count_if(gaps.begin() + static_cast<std::ptrdiff_t>(first_sequence), gaps.end(), [](double g) { return g > 0; }));
    return above / static_cast<double>(n) + (std::isnan(rho) ? 0.0 : rho) +
           (m > 0 ? sequence_above / static_cast<double>(m) : 0.0);
}

const std::vector<std::array<double, 2>>& fit_setting_choices() {
    static const std::vector<std::array<double, 2>> choices{
        {1000, 10000}, {100, 1000}, {10, 100}, {1, 10}, {0.1, 1}, {0.01, 0.1}, {0.001, 0.01}};
    return choices;
}

FoldFits fit_without_each_fold(const std::vector<MembraneStructure>& structures, const std::vector<int>& folds,
                               int fold_count, const std::vector<std::vector<LinearForm>>& bases,
                               const FitSettings& settings, const std::vector<std::array<double, 2>>& choices) {
    const bool choose_settings = !choices.empty();
    std::vector<const std::vector<LinearForm>*> tables;
    for (const auto& forms : bases) tables.push_back(&forms);
    const std::vector<Rows> rows = all_rows(structures, tables, settings, folds);  // with every fold's base table
    // The natives of every fold but f and `other` (inner fits use fold f's base table too:
    // their held-out natives' pairs are in it, a small advantage to the base weight).
    auto natives_without = [&](int f, int other) {
        std::vector<const Rows*> natives;
        for (std::size_t i = 0; i < structures.size(); ++i)
            if (folds[i] != f && folds[i] != other) natives.push_back(&rows[i]);
        return natives;
    };
    FoldFits fits;
    for (int f = 0; f < fold_count; ++f) {
        FitSettings chosen = settings;
        if (choose_settings) {
            // Inner cross-validation inside the training folds: each of them held out in turn,
            // fitted on the others with every choice (each fit starting from the previous
            // choice's minimum); the choice that ranks the inner held-out natives' decoys best
            // wins (the first of equals). The held-out fold f is never seen.
            std::vector<double> scores(choices.size(), 0.0);
            std::vector<int> scored(choices.size(), 0);
            for (int h = 0; h < fold_count; ++h) {
                if (h == f) continue;
                const std::vector<const Rows*> natives = natives_without(f, h);
                std::vector<double> start;
                for (std::size_t c = 0; c < choices.size(); ++c) {
                    FitSettings trial = settings;
                    trial.ridge = choices[c][0];
                    trial.smooth = choices[c][1];
                    start = minimise(natives, f, trial, start);
                    for (std::size_t i = 0; i < structures.size(); ++i) {
                        if (folds[i] != h || rows[i].structural == rows[i].threading) continue;
                        scores[c] += ranking_score(rows[i], f, start);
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
        fits.parameters.push_back(minimise(natives_without(f, -1), f, chosen, {}));
    }
    return fits;
}

namespace {

// The base table's weight: the entry after the curve parameters (0 when there is none).
double base_weight(const std::vector<double>& parameters) {
    return parameters.size() > static_cast<std::size_t>(total_parameters)
               ? parameters[static_cast<std::size_t>(total_parameters)]
               : 0.0;
}

}  // namespace

const char* fit_part_name(int part) {
    static constexpr std::array<const char*, fit_part_count> names{"base", "shared", "groups", "letters"};
    return part >= 0 && part < fit_part_count ? names[static_cast<std::size_t>(part)] : "";
}

std::array<double, fit_part_count> fit_part_energies(const std::vector<double>& parameters,
                                                     const std::vector<LinearForm>& base, const PairList& pairs) {
    std::array<double, fit_part_count> parts{};
    const double weight = base_weight(parameters);
    parts[0] = weight * forms_energy(base, pairs);
    const std::vector<double> features = pair_features(pairs);
    for (int c = 0; c < total_parameters && static_cast<std::size_t>(c) < parameters.size(); ++c) {
        const std::size_t part = c < group_offset ? 1 : c < pair_offset ? 2 : 3;
        parts[part] += parameters[static_cast<std::size_t>(c)] * features[static_cast<std::size_t>(c)];
    }
    return parts;
}

std::vector<LinearForm> fitted_forms(const std::vector<double>& parameters, const std::vector<LinearForm>& base) {
    std::vector<LinearForm> forms = parameter_forms(parameters);
    const double weight = base_weight(parameters);
    for (std::size_t i = 0; i < forms.size() && i < base.size(); ++i) {
        forms[i].m += weight * base[i].m;
        forms[i].p += weight * base[i].p;
    }
    // The fit's scale is its wanted gaps', not kT: divided by the base table's weight, the
    // table keeps the inverse Boltzmann table's units (a residue's energy stays a few kT) and
    // ranks every model as before (a positive factor changes no order, Z or Zperm).
    if (weight > 0)
        for (LinearForm& f : forms) {
            f.m /= weight;
            f.p /= weight;
        }
    return forms;
}

}  // namespace korval::derive
