// The exact mean and standard deviation of E over every arrangement of a model's own residue
// names onto its membrane positions (doc/zscores.md gives the derivation).
//
// In short: a pair p in distance class k at distance d adds f_p(a, b) = m_k(ab) d + p_k(ab)
// when its positions hold the names a and b (0 for a key the table lacks); f_p is symmetric
// in a and b. Each f_p is first centred on its own mean over the arrangements (subtracting a
// constant from one pair's term moves E by a constant and leaves the variance alone), so the
// variance is E[E'^2] of the centred sum. With the name counts c_a, the sums over distinct
// positions reduce to sums over names weighted by falling products of the counts:
//   S2[g]    = sum_ab c_a (c_b - [a=b]) g(a, b)     (over two distinct positions)
//   r_g(a)   = sum_b (c_b - [a=b]) g(a, b)          (a position's partners, it holding a)
// and E[E'^2] is a combination of six totals (see below) over the pairs, the classes and,
// for the pairs that share a position, H_s = sum of f over the pairs through position s.
// The one total that needs H_s over every pair of names, sum_s S2[H_s^2], is a quadratic
// form in the per-class sums of d and counts around s over the products of every two
// classes' tables, so that each position costs (classes around it)^2, not that times
// names^2.
#include "permutation_moments.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace korval {
namespace {

// The packed values of a class are laid out in whole blocks, so that the loops over them
// run in even steps; the padding holds 0.
constexpr std::size_t block = 4;

// Neumaier's compensated sum: the error of each addition kept aside and added back at the end.
class CompensatedSum {
public:
    void add(double x) {
        const double t = sum_ + x;
        if (std::fabs(sum_) >= std::fabs(x))
            compensation_ += (sum_ - t) + x;
        else
            compensation_ += (x - t) + sum_;
        sum_ = t;
    }
    double value() const { return sum_ + compensation_; }

private:
    double sum_ = 0;
    double compensation_ = 0;
};

// The names present, and the weights of the two-position sums over them. A symmetric
// function of two names is kept once for each unordered pair a <= b of present names
// ("packed"), so the weight of a < b counts both orders.
struct NameCounts {
    std::size_t q = 0;                 // names present
    std::vector<int> name;             // their indices in the alphabet
    std::vector<double> count;         // c_a
    std::vector<double> pair_weight;   // packed: 2 c_a c_b for a < b, c_a (c_a - 1) for a = b
    std::vector<std::size_t> diagonal; // packed index of (a, a)

    std::size_t packed(std::size_t a, std::size_t b) const {
        if (a > b) std::swap(a, b);
        return a * (2 * q - a + 1) / 2 + (b - a);
    }
    std::size_t packed_size() const { return q * (q + 1) / 2; }
    // Room for the packed values rounded up to whole blocks; the extra weights are 0.
    std::size_t stride() const { return (packed_size() + block - 1) / block * block; }
};

NameCounts count_names(const std::vector<int>& names) {
    std::array<std::size_t, name_count> counts{};
    for (int name : names) ++counts[static_cast<std::size_t>(name)];
    NameCounts c;
    for (int a = 0; a < name_count; ++a)
        if (counts[static_cast<std::size_t>(a)] > 0) {
            c.name.push_back(a);
            c.count.push_back(static_cast<double>(counts[static_cast<std::size_t>(a)]));
        }
    c.q = c.name.size();
    c.pair_weight.assign(c.stride(), 0.0);
    c.diagonal.resize(c.q);
    for (std::size_t a = 0; a < c.q; ++a) {
        c.diagonal[a] = c.packed(a, a);
        for (std::size_t b = a; b < c.q; ++b)
            c.pair_weight[c.packed(a, b)] = a == b ? c.count[a] * (c.count[a] - 1) : 2 * c.count[a] * c.count[b];
    }
    return c;
}

// S2[g h] over packed values.
double weighted_product(const NameCounts& c, const double* g, const double* h) {
    CompensatedSum sum;
    for (std::size_t t = 0; t < c.packed_size(); ++t) sum.add(c.pair_weight[t] * (g[t] * h[t]));
    return sum.value();
}

// sum_a c_a x(a) y(a).
double count_weighted_product(const NameCounts& c, const double* x, const double* y) {
    CompensatedSum sum;
    for (std::size_t a = 0; a < c.q; ++a) sum.add(c.count[a] * (x[a] * y[a]));
    return sum.value();
}

// r_g(a) for every present name a, from the packed values of g.
void partner_sums(const NameCounts& c, const double* g, double* r) {
    for (std::size_t a = 0; a < c.q; ++a) r[a] = -g[c.diagonal[a]];
    std::size_t t = 0;
    for (std::size_t a = 0; a < c.q; ++a)
        for (std::size_t b = a; b < c.q; ++b, ++t) {
            r[a] += c.count[b] * g[t];
            if (b != a) r[b] += c.count[a] * g[t];
        }
}

// Four numbers in one value, worked on together (in two halves where the processor lacks
// registers that wide). Each lane's arithmetic is that of a plain double.
constexpr std::size_t lanes = 4;
using Lanes = double __attribute__((vector_size(lanes * sizeof(double))));
// The classes whose products with one class are summed at once: two values of lanes.
constexpr std::size_t width = 2 * lanes;

// The buffers of one computation, kept from one model to the next by each thread: the larger
// ones would otherwise be fresh pages for every model.
struct Workspace {
    std::vector<int> used;                              // the classes with pairs, by slot
    std::vector<double> slopes, intercepts;             // centred, a class's packed values in a row
    std::vector<double> slope_rows, intercept_rows;     // their partner sums
    std::vector<double> F, F_rows;                      // the centred sum of every pair's term
    std::vector<double> slope_columns, intercept_columns;  // panels of classes side by side
    std::vector<double> weighted_slope, weighted_intercept;  // the centred values times the pair weights
    std::vector<double> products;  // (u, v), u >= v, at 4 (u (u + 1) / 2 + v)
    std::vector<std::size_t> start;                     // where each position's pairs begin in ...
    std::vector<std::pair<std::uint32_t, double>> around;  // ... as (class slot, d)
    std::vector<double> count_here, d_here, H_rows;
    std::vector<std::size_t> here_next;                 // filling `around`
    std::vector<std::uint32_t> here;                    // the classes around one position
    std::vector<double> coefficients;                   // their {D, N, D, N}
};

// The products of class u (its values times the pair weights given) with the `width`
// classes of a panel (for each pair of names, their values side by side), each summed over
// the packed names in order: {S2[M_u M_v], S2[M_u P_v], S2[P_u M_v], S2[P_u P_v]} for the
// panel's j-th class v at out[4 j ...].
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
// The same arithmetic in each version; the wider registers take four lanes at once.
__attribute__((target_clones("avx2", "default")))
#endif
void products_of_classes(const double* weighted_slope, const double* weighted_intercept, const double* slope_panel,
                         const double* intercept_panel, std::size_t used_T, double* out) {
    Lanes mm0{}, mp0{}, pm0{}, pp0{}, mm1{}, mp1{}, pm1{}, pp1{};
    for (std::size_t t = 0; t < used_T; ++t) {
        const Lanes wm = Lanes{} + weighted_slope[t], wp = Lanes{} + weighted_intercept[t];
        Lanes m0, p0, m1, p1;
        std::memcpy(&m0, slope_panel + t * width, sizeof m0);
        std::memcpy(&p0, intercept_panel + t * width, sizeof p0);
        std::memcpy(&m1, slope_panel + t * width + lanes, sizeof m1);
        std::memcpy(&p1, intercept_panel + t * width + lanes, sizeof p1);
        mm0 += wm * m0;
        mp0 += wm * p0;
        pm0 += wp * m0;
        pp0 += wp * p0;
        mm1 += wm * m1;
        mp1 += wm * p1;
        pm1 += wp * m1;
        pp1 += wp * p1;
    }
    for (std::size_t j = 0; j < lanes; ++j) {
        double* first = out + 4 * j;
        double* second = out + 4 * (j + lanes);
        first[0] = mm0[j], first[1] = mp0[j], first[2] = pm0[j], first[3] = pp0[j];
        second[0] = mm1[j], second[1] = mp1[j], second[2] = pm1[j], second[3] = pp1[j];
    }
}

// Every two used classes' weighted products into w.products, from their centred values. The
// classes go in groups of `width`; a group's values lie in a panel, for each pair of names
// the group's values side by side, and each panel meets every class up to the group's last
// while it is at hand.
void class_products(const NameCounts& c, std::size_t classes, std::size_t T, Workspace& w) {
    const std::size_t used_T = c.packed_size();
    const std::size_t groups = (classes + width - 1) / width;  // the last one padded with 0
    w.slope_columns.assign(groups * used_T * width, 0.0);
    w.intercept_columns.assign(groups * used_T * width, 0.0);
    w.weighted_slope.resize(classes * used_T);
    w.weighted_intercept.resize(classes * used_T);
    for (std::size_t u = 0; u < classes; ++u) {
        const std::size_t panel = (u / width) * used_T * width + u % width;
        for (std::size_t t = 0; t < used_T; ++t) {
            w.slope_columns[panel + t * width] = w.slopes[u * T + t];
            w.intercept_columns[panel + t * width] = w.intercepts[u * T + t];
            w.weighted_slope[u * used_T + t] = c.pair_weight[t] * w.slopes[u * T + t];
            w.weighted_intercept[u * used_T + t] = c.pair_weight[t] * w.intercepts[u * T + t];
        }
    }
    w.products.assign(2 * classes * (classes + 1), 0.0);
    std::array<double, 4 * width> out{};
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t v0 = g * width, v_end = std::min(classes, v0 + width);
        for (std::size_t u = 0; u < v_end; ++u) {
            products_of_classes(&w.weighted_slope[u * used_T], &w.weighted_intercept[u * used_T],
                                &w.slope_columns[g * used_T * width], &w.intercept_columns[g * used_T * width],
                                used_T, out.data());
            for (std::size_t v = std::max(u, v0); v < v_end; ++v) {
                const double* b = &out[4 * (v - v0)];
                double* vu = &w.products[4 * (v * (v + 1) / 2 + u)];
                vu[0] = b[0], vu[1] = b[2], vu[2] = b[1], vu[3] = b[3];
            }
        }
    }
}

// S2[H_s^2] for a position with `count` classes around it (slots `here`, and {D, N, D, N}
// for each: the sum of d and the count of its pairs there): each class with itself once and
// with each earlier class twice. The products with the earlier classes' D and N, {mm D,
// mp N, pm D, pp N}, are summed in two running sums.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
__attribute__((target_clones("avx2", "default")))
#endif
double position_square(const double* products, const std::uint32_t* here,
                       const double* coefficients, std::size_t count) {
    double square = 0;
    for (std::size_t e = 0; e < count; ++e) {
        const double* row = products + 2 * std::size_t{here[e]} * (here[e] + 1);
        Lanes earlier0{}, earlier1{};
        std::size_t f = 0;
        Lanes b0, x0, b1, x1;
        for (; f + 2 <= e; f += 2) {
            std::memcpy(&b0, row + 4 * here[f], sizeof b0);
            std::memcpy(&x0, coefficients + 4 * f, sizeof x0);
            std::memcpy(&b1, row + 4 * here[f + 1], sizeof b1);
            std::memcpy(&x1, coefficients + 4 * (f + 1), sizeof x1);
            earlier0 += b0 * x0;
            earlier1 += b1 * x1;
        }
        if (f < e) {
            std::memcpy(&b0, row + 4 * here[f], sizeof b0);
            std::memcpy(&x0, coefficients + 4 * f, sizeof x0);
            earlier0 += b0 * x0;
        }
        const Lanes earlier = earlier0 + earlier1;
        const double* self = row + 4 * here[e];
        const double De = coefficients[4 * e], Ne = coefficients[4 * e + 1];
        square += De * (self[0] * De + 2 * self[1] * Ne) + Ne * (self[3] * Ne) +
                  2 * (De * (earlier[0] + earlier[1]) + Ne * (earlier[2] + earlier[3]));
    }
    return square;
}

}  // namespace

PermutationMoments permutation_moments(const PairList& structure, const EnergyTable& table) {
    PermutationMoments moments;
    const std::vector<ScoredPair>& pairs = structure.pairs;
    const std::size_t positions = structure.names.size();
    if (pairs.empty() || positions < 2) return moments;
    thread_local Workspace w;

    const NameCounts c = count_names(structure.names);
    const std::size_t T = c.stride();  // a class's packed values start T apart; padding stays 0
    const std::size_t used_T = c.packed_size();
    const double n = static_cast<double>(positions);
    const double n2 = n * (n - 1);
    const double n3 = n2 * (n - 2);
    const double n4 = n3 * (n - 3);

    // The pairs of each distance class: their number, the sum of d and of d^2.
    std::array<double, class_count> N{}, D{}, S{};
    for (const ScoredPair& pair : pairs) {
        N[pair.distance_class] += 1;
        D[pair.distance_class] += pair.d;
        S[pair.distance_class] += pair.d * pair.d;
    }
    std::array<std::uint32_t, class_count> slot{};
    w.used.clear();
    for (int k = 0; k < class_count; ++k)
        if (N[static_cast<std::size_t>(k)] > 0) {
            slot[static_cast<std::size_t>(k)] = static_cast<std::uint32_t>(w.used.size());
            w.used.push_back(k);
        }
    const std::size_t classes = w.used.size();

    // Each used class: its slopes and intercepts over the present names, centred so that each
    // pair's term has mean 0 (M' = M - S2[M] / n2, the same for P), and their partner sums.
    w.slopes.assign(classes * T, 0.0);
    w.intercepts.assign(classes * T, 0.0);
    w.slope_rows.assign(classes * c.q, 0.0);
    w.intercept_rows.assign(classes * c.q, 0.0);
    w.F.assign(T, 0.0);
    w.F_rows.assign(c.q, 0.0);
    CompensatedSum mean, same_pair_rows, bound;
    for (std::size_t u = 0; u < classes; ++u) {
        const int k = w.used[u];
        const double Nk = N[static_cast<std::size_t>(k)], Dk = D[static_cast<std::size_t>(k)],
                     Sk = S[static_cast<std::size_t>(k)];
        double* M = &w.slopes[u * T];
        double* P = &w.intercepts[u * T];
        for (std::size_t a = 0; a < c.q; ++a)
            for (std::size_t b = a; b < c.q; ++b) {
                const EnergyTable::Entry& entry = table.at(k, c.name[a], c.name[b]);
                M[c.packed(a, b)] = entry.present ? entry.m : 0.0;
                P[c.packed(a, b)] = entry.present ? entry.p : 0.0;
            }
        CompensatedSum alpha_sum, beta_sum;
        for (std::size_t t = 0; t < used_T; ++t) {
            alpha_sum.add(c.pair_weight[t] * M[t]);
            beta_sum.add(c.pair_weight[t] * P[t]);
        }
        const double alpha = alpha_sum.value(), beta = beta_sum.value();
        mean.add(Dk * alpha);
        mean.add(Nk * beta);
        // sum over the class's pairs of the squared mean of their terms, for the size bound
        bound.add((Sk * (alpha * alpha) + 2 * Dk * (alpha * beta) + Nk * (beta * beta)) / (n2 * n2));
        for (std::size_t t = 0; t < used_T; ++t) {
            M[t] -= alpha / n2;
            P[t] -= beta / n2;
        }
        double* rm = &w.slope_rows[u * c.q];
        double* rp = &w.intercept_rows[u * c.q];
        partner_sums(c, M, rm);
        partner_sums(c, P, rp);
        same_pair_rows.add(Sk * count_weighted_product(c, rm, rm));
        same_pair_rows.add(2 * Dk * count_weighted_product(c, rm, rp));
        same_pair_rows.add(Nk * count_weighted_product(c, rp, rp));
        for (std::size_t t = 0; t < T; ++t) w.F[t] += Dk * M[t] + Nk * P[t];
        for (std::size_t a = 0; a < c.q; ++a) w.F_rows[a] += Dk * rm[a] + Nk * rp[a];
    }
    moments.mean = mean.value() / n2;

    // Q = sum_s S2[H_s^2], H_s the centred sum of the terms of the pairs through position s,
    // needs H_s over every pair of names. But H_s = sum over the classes k around s of
    // D_sk M_k + N_sk P_k (D_sk and N_sk the sum of d and the count of the pairs of class k
    // through s), so S2[H_s^2] is a quadratic form in the (D_sk, N_sk) over the products
    // S2[M_k M_l], S2[M_k P_l], S2[P_k M_l] and S2[P_k P_l] of every two classes, found once.
    // R needs only the partner sums of H_s, a sum over the same classes.
    class_products(c, classes, T, w);
    CompensatedSum same_pair;  // T2 of the derivation, from each class's products with itself
    for (std::size_t u = 0; u < classes; ++u) {
        const std::size_t k = static_cast<std::size_t>(w.used[u]);
        const double* self = &w.products[4 * (u * (u + 1) / 2 + u)];
        same_pair.add(S[k] * self[0]);
        same_pair.add(2 * D[k] * self[1]);
        same_pair.add(N[k] * self[3]);
    }

    // The pairs around each position.
    w.start.assign(positions + 1, 0);
    for (const ScoredPair& pair : pairs) {
        ++w.start[pair.i + 1];
        ++w.start[pair.j + 1];
    }
    for (std::size_t s = 0; s < positions; ++s) w.start[s + 1] += w.start[s];
    w.around.resize(w.start[positions]);
    {
        std::vector<std::size_t>& next = w.here_next;
        next.assign(w.start.begin(), w.start.end() - 1);
        for (const ScoredPair& pair : pairs) {
            const std::uint32_t u = slot[pair.distance_class];
            w.around[next[pair.i]++] = {u, pair.d};
            w.around[next[pair.j]++] = {u, pair.d};
        }
    }

    CompensatedSum shared_squares, shared_rows;  // Q and R of the derivation
    w.count_here.assign(classes, 0.0);
    w.d_here.assign(classes, 0.0);
    w.H_rows.resize(c.q);
    for (std::size_t s = 0; s < positions; ++s) {
        if (w.start[s] == w.start[s + 1]) continue;
        // The classes around s in order, with D and N.
        w.here.clear();
        for (std::size_t e = w.start[s]; e < w.start[s + 1]; ++e) {
            const std::uint32_t u = w.around[e].first;
            if (w.count_here[u] == 0) w.here.push_back(u);
            w.count_here[u] += 1;
            w.d_here[u] += w.around[e].second;
        }
        std::sort(w.here.begin(), w.here.end());
        w.coefficients.clear();
        std::fill(w.H_rows.begin(), w.H_rows.end(), 0.0);
        for (const std::uint32_t u : w.here) {
            const double Ds = w.d_here[u], Ns = w.count_here[u];
            w.coefficients.insert(w.coefficients.end(), {Ds, Ns, Ds, Ns});
            w.count_here[u] = 0;
            w.d_here[u] = 0;
            const double* rm = &w.slope_rows[u * c.q];
            const double* rp = &w.intercept_rows[u * c.q];
            for (std::size_t a = 0; a < c.q; ++a) w.H_rows[a] += Ds * rm[a] + Ns * rp[a];
        }
        shared_rows.add(count_weighted_product(c, w.H_rows.data(), w.H_rows.data()));

        const double square =
            position_square(w.products.data(), w.here.data(), w.coefficients.data(), w.here.size());
        shared_squares.add(square);
    }

    // E[E'^2] over ordered pairs of scored pairs, by the positions they share:
    //   T2 = sum_p S2[f_p^2], Rp = sum_p sum_a c_a r_p(a)^2          (the same pair)
    //   Q  = sum_s S2[H_s^2], R = sum_s sum_a c_a r_Hs(a)^2           (pairs through s)
    //   FF = S2[F^2],         RF = sum_a c_a r_F(a)^2                 (all pairs of pairs)
    // Var = T2 (1/n2 + 2/n3 + 2/n4) + R (1/n3 + 4/n4) - Q (1/n3 + 2/n4) - Rp (2/n3 + 4/n4)
    //       - 4 RF / n4 + 2 FF / n4,
    // where the 1/n3 terms exist from three positions on and the 1/n4 terms from four.
    const double T2 = same_pair.value(), Rp = same_pair_rows.value();
    const double Q = shared_squares.value(), R = shared_rows.value();
    const double FF = weighted_product(c, w.F.data(), w.F.data());
    const double RF = count_weighted_product(c, w.F_rows.data(), w.F_rows.data());
    CompensatedSum variance;
    variance.add(T2 / n2);
    if (positions >= 3) {
        variance.add(2 * T2 / n3);
        variance.add(R / n3);
        variance.add(-Q / n3);
        variance.add(-2 * Rp / n3);
    }
    if (positions >= 4) {
        variance.add(2 * T2 / n4);
        variance.add(4 * R / n4);
        variance.add(-2 * Q / n4);
        variance.add(-4 * Rp / n4);
        variance.add(-4 * RF / n4);
        variance.add(2 * FF / n4);
    }
    // A variance at the level of rounding is none: E[E^2] <= pairs x sum_p E[f_p^2] bounds
    // it, and an arrangement of one name alone has none at all.
    const double size_bound = static_cast<double>(pairs.size()) * (T2 / n2 + bound.value());
    const double var = variance.value();
    if (c.q > 1 && var > 1e-12 * size_bound) moments.sd = std::sqrt(var);
    return moments;
}

std::optional<double> permutation_z(double E, const PermutationMoments& moments) {
    if (!(moments.sd > 0)) return std::nullopt;
    const double z = (E - moments.mean) / moments.sd;
    if (!std::isfinite(z)) return std::nullopt;
    return z;
}

}  // namespace korval
