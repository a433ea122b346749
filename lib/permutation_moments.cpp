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
#include <bit>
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

NameCounts count_names(const std::array<std::size_t, name_count>& counts) {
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

// What the moments need of the table and the multiset of names alone, not of the model's
// distances: every class's centred values over the present names, their partner sums, and
// the products of every two classes that the models seen so far needed. Models of one
// sequence (the usual run: many models of one protein) share all of it, so each thread keeps
// the last one, under the table's content number and the name counts. Every value is the same
// whichever models asked for it first, so the results never depend on what was kept.
struct NamesBasis {
    std::uint64_t table_id = 0;                          // 0: nothing kept yet
    std::array<std::size_t, name_count> counts{};
    NameCounts c;
    std::size_t T = 0;                                   // a class's values start T apart
    std::array<double, class_count> alpha{}, beta{};     // S2 of each class's slopes and intercepts
    std::array<double, class_count> rows_mm{}, rows_mp{}, rows_pp{};  // sum_a c_a r r' of the centred
    std::vector<double> slopes, intercepts;              // centred, a class's packed values in a row
    std::vector<double> slope_rows, intercept_rows;      // their partner sums
    std::vector<double> slope_columns, intercept_columns;  // panels of `width` classes side by side
    std::vector<double> weighted_slope, weighted_intercept;  // the centred values times the pair weights
    double shared_rows_weight = 0, shared_squares_weight = 0;  // of R and Q in the variance
    std::vector<double> self_products;  // each class with itself, at 4 k
    std::vector<double> shared;    // the weighted products of R and Q: classes k >= l at 4 (k (k + 1) / 2 + l)
    std::vector<char> computed;    // per class k and panel g: the products of k with g's classes >= k
};

// The buffers of one model's computation, kept from one model to the next by each thread: the
// larger ones would otherwise be fresh pages for every model.
struct Workspace {
    std::vector<int> used;                              // the classes with pairs, ascending
    std::vector<double> F, F_rows;                      // the centred sum of every pair's term
    std::vector<std::size_t> start;                     // where each position's pairs begin in ...
    std::vector<std::pair<std::uint32_t, double>> around;  // ... as (class, d)
    std::array<double, class_count> count_here{}, d_here{};
    std::vector<std::size_t> here_next;                 // filling `around`
    std::vector<std::uint32_t> here;                    // the classes around one position, ascending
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

constexpr std::size_t panels = (class_count + width - 1) / width;  // the last one padded with 0

// The basis of the table and the name counts of `positions` positions: every class's values, centred so that each
// pair's term has mean 0 over the arrangements (M' = M - S2[M] / n2, the same for P), their
// partner sums, and the panels and weighted values that the products are made of. The
// products themselves are left to be computed as models need them.
void build_basis(NamesBasis& b, const EnergyTable& table, const std::array<std::size_t, name_count>& counts,
                 std::size_t positions) {
    // The basis is marked as built only once it is whole: memory running out part way through
    // leaves it marked empty, so that the thread's next model builds it again rather than
    // reading buffers that were never filled.
    b.table_id = 0;
    b.c = count_names(counts);
    const NameCounts& c = b.c;
    b.T = c.stride();
    const std::size_t T = b.T, used_T = c.packed_size();
    const double n = static_cast<double>(positions);
    const double n2 = n * (n - 1);
    b.slopes.assign(class_count * T, 0.0);
    b.intercepts.assign(class_count * T, 0.0);
    b.slope_rows.assign(class_count * c.q, 0.0);
    b.intercept_rows.assign(class_count * c.q, 0.0);
    b.slope_columns.assign(panels * used_T * width, 0.0);
    b.intercept_columns.assign(panels * used_T * width, 0.0);
    b.weighted_slope.assign(class_count * used_T, 0.0);
    b.weighted_intercept.assign(class_count * used_T, 0.0);
    for (std::size_t k = 0; k < static_cast<std::size_t>(class_count); ++k) {
        double* M = &b.slopes[k * T];
        double* P = &b.intercepts[k * T];
        for (std::size_t a = 0; a < c.q; ++a)
            for (std::size_t x = a; x < c.q; ++x) {
                const EnergyTable::Entry& entry = table.at(static_cast<int>(k), c.name[a], c.name[x]);
                M[c.packed(a, x)] = entry.present ? entry.m : 0.0;
                P[c.packed(a, x)] = entry.present ? entry.p : 0.0;
            }
        CompensatedSum alpha_sum, beta_sum;
        for (std::size_t t = 0; t < used_T; ++t) {
            alpha_sum.add(c.pair_weight[t] * M[t]);
            beta_sum.add(c.pair_weight[t] * P[t]);
        }
        b.alpha[k] = alpha_sum.value();
        b.beta[k] = beta_sum.value();
        for (std::size_t t = 0; t < used_T; ++t) {
            M[t] -= b.alpha[k] / n2;
            P[t] -= b.beta[k] / n2;
        }
        double* rm = &b.slope_rows[k * c.q];
        double* rp = &b.intercept_rows[k * c.q];
        partner_sums(c, M, rm);
        partner_sums(c, P, rp);
        b.rows_mm[k] = count_weighted_product(c, rm, rm);
        b.rows_mp[k] = count_weighted_product(c, rm, rp);
        b.rows_pp[k] = count_weighted_product(c, rp, rp);
        const std::size_t panel = (k / width) * used_T * width + k % width;
        for (std::size_t t = 0; t < used_T; ++t) {
            b.slope_columns[panel + t * width] = M[t];
            b.intercept_columns[panel + t * width] = P[t];
            b.weighted_slope[k * used_T + t] = c.pair_weight[t] * M[t];
            b.weighted_intercept[k * used_T + t] = c.pair_weight[t] * P[t];
        }
    }
    const double n3 = n2 * (n - 2), n4 = n3 * (n - 3);
    b.shared_rows_weight = (positions >= 3 ? 1 / n3 : 0) + (positions >= 4 ? 4 / n4 : 0);
    b.shared_squares_weight = (positions >= 3 ? 1 / n3 : 0) + (positions >= 4 ? 2 / n4 : 0);
    b.self_products.assign(4 * class_count, 0.0);
    b.shared.assign(2 * class_count * (class_count + 1), 0.0);
    b.computed.assign(class_count * panels, 0);
    b.counts = counts;
    b.table_id = table.content_id();
}

// The products of every two classes in `used` (ascending) that the basis lacks. Each class k
// meets a whole panel of `width` classes at once; the products with the panel's classes from
// k on are kept, and a value never depends on which other products were computed with it.
void ensure_products(NamesBasis& b, const std::vector<int>& used) {
    const NameCounts& c = b.c;
    const std::size_t used_T = c.packed_size();
    std::array<double, 4 * width> out{};
    std::array<bool, panels> panel_used{};
    for (const int k : used) panel_used[static_cast<std::size_t>(k) / width] = true;
    for (std::size_t g = 0; g < panels; ++g) {
        if (!panel_used[g]) continue;
        const std::size_t v0 = g * width, v_end = std::min<std::size_t>(class_count, v0 + width);
        for (const int signed_k : used) {
            const std::size_t k = static_cast<std::size_t>(signed_k);
            if (k >= v_end) break;
            char& done = b.computed[k * panels + g];
            if (done) continue;
            done = 1;
            products_of_classes(&b.weighted_slope[k * used_T], &b.weighted_intercept[k * used_T],
                                &b.slope_columns[g * used_T * width], &b.intercept_columns[g * used_T * width],
                                used_T, out.data());
            const double* rm_k = &b.slope_rows[k * c.q];
            const double* rp_k = &b.intercept_rows[k * c.q];
            for (std::size_t v = std::max(k, v0); v < v_end; ++v) {
                // From v's side: {S2[M_v M_k], S2[M_v P_k], S2[P_v M_k], S2[P_v P_k]}, and the
                // same over the partner sums for R.
                const double* x = &out[4 * (v - v0)];
                const double squares[4] = {x[0], x[2], x[1], x[3]};
                if (v == k) std::copy(squares, squares + 4, &b.self_products[4 * k]);
                const double* rm_v = &b.slope_rows[v * c.q];
                const double* rp_v = &b.intercept_rows[v * c.q];
                // Plain sums over at most 21 names (no compensation): this runs for every
                // pair of classes of a new sequence, and count_weighted_product's compensated
                // sum made a new sequence's moments about 1.5 times as slow on 1a0s.
                double rows[4] = {0, 0, 0, 0};
                for (std::size_t a = 0; a < c.q; ++a) {
                    rows[0] += c.count[a] * (rm_v[a] * rm_k[a]);
                    rows[1] += c.count[a] * (rm_v[a] * rp_k[a]);
                    rows[2] += c.count[a] * (rp_v[a] * rm_k[a]);
                    rows[3] += c.count[a] * (rp_v[a] * rp_k[a]);
                }
                double* vk = &b.shared[4 * (v * (v + 1) / 2 + k)];
                for (std::size_t i = 0; i < 4; ++i)
                    vk[i] = b.shared_rows_weight * rows[i] - b.shared_squares_weight * squares[i];
            }
        }
    }
}

// The quadratic form of one position with `count` classes around it (ascending in `here`, and
// {D, N, D, N} for each: the sum of d and the count of its pairs there) over the weighted
// products `shared`: each class with itself once and with each earlier class twice. The
// products with the earlier classes' D and N, {mm D, mp N, pm D, pp N}, are summed in four
// running sums.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
__attribute__((target_clones("avx2", "default")))
#endif
double position_form(const double* shared, const std::uint32_t* here, const double* coefficients,
                     std::size_t count) {
    double form = 0;
    for (std::size_t e = 0; e < count; ++e) {
        const double* row = shared + 2 * std::size_t{here[e]} * (here[e] + 1);
        Lanes earlier0{}, earlier1{}, earlier2{}, earlier3{};
        Lanes product0, x0, product1, x1, product2, x2, product3, x3;
        std::size_t f = 0;
        for (; f + 4 <= e; f += 4) {
            std::memcpy(&product0, row + 4 * here[f], sizeof product0);
            std::memcpy(&x0, coefficients + 4 * f, sizeof x0);
            std::memcpy(&product1, row + 4 * here[f + 1], sizeof product1);
            std::memcpy(&x1, coefficients + 4 * (f + 1), sizeof x1);
            std::memcpy(&product2, row + 4 * here[f + 2], sizeof product2);
            std::memcpy(&x2, coefficients + 4 * (f + 2), sizeof x2);
            std::memcpy(&product3, row + 4 * here[f + 3], sizeof product3);
            std::memcpy(&x3, coefficients + 4 * (f + 3), sizeof x3);
            earlier0 += product0 * x0;
            earlier1 += product1 * x1;
            earlier2 += product2 * x2;
            earlier3 += product3 * x3;
        }
        for (; f < e; ++f) {
            std::memcpy(&product0, row + 4 * here[f], sizeof product0);
            std::memcpy(&x0, coefficients + 4 * f, sizeof x0);
            earlier0 += product0 * x0;
        }
        const Lanes sum = (earlier0 + earlier1) + (earlier2 + earlier3);
        const double* self = row + 4 * here[e];
        const double De = coefficients[4 * e], Ne = coefficients[4 * e + 1];
        form += De * (self[0] * De + 2 * self[1] * Ne) + Ne * (self[3] * Ne) +
                2 * (De * (sum[0] + sum[1]) + Ne * (sum[2] + sum[3]));
    }
    return form;
}

}  // namespace

PermutationMoments permutation_moments(const PairList& structure, const EnergyTable& table) {
    PermutationMoments moments;
    const std::vector<ScoredPair>& pairs = structure.pairs;
    const std::size_t positions = structure.names.size();
    if (pairs.empty() || positions < 2) return moments;
    thread_local NamesBasis b;
    thread_local Workspace w;

    std::array<std::size_t, name_count> counts{};
    for (int name : structure.names) ++counts[static_cast<std::size_t>(name)];
    if (b.table_id != table.content_id() || b.counts != counts) build_basis(b, table, counts, positions);
    const NameCounts& c = b.c;
    const std::size_t T = b.T;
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
    w.used.clear();
    for (int k = 0; k < class_count; ++k)
        if (N[static_cast<std::size_t>(k)] > 0) w.used.push_back(k);

    // The mean, and the totals of the variance that need each class alone.
    w.F.assign(T, 0.0);
    w.F_rows.assign(c.q, 0.0);
    CompensatedSum mean, same_pair_rows, bound;
    for (const int signed_k : w.used) {
        const std::size_t k = static_cast<std::size_t>(signed_k);
        const double Nk = N[k], Dk = D[k], Sk = S[k];
        const double alpha = b.alpha[k], beta = b.beta[k];
        mean.add(Dk * alpha);
        mean.add(Nk * beta);
        // sum over the class's pairs of the squared mean of their terms, for the size bound
        bound.add((Sk * (alpha * alpha) + 2 * Dk * (alpha * beta) + Nk * (beta * beta)) / (n2 * n2));
        same_pair_rows.add(Sk * b.rows_mm[k]);
        same_pair_rows.add(2 * Dk * b.rows_mp[k]);
        same_pair_rows.add(Nk * b.rows_pp[k]);
        const double* M = &b.slopes[k * T];
        const double* P = &b.intercepts[k * T];
        for (std::size_t t = 0; t < T; ++t) w.F[t] += Dk * M[t] + Nk * P[t];
        const double* rm = &b.slope_rows[k * c.q];
        const double* rp = &b.intercept_rows[k * c.q];
        for (std::size_t a = 0; a < c.q; ++a) w.F_rows[a] += Dk * rm[a] + Nk * rp[a];
    }
    moments.mean = mean.value() / n2;

    // Q = sum_s S2[H_s^2], H_s the centred sum of the terms of the pairs through position s,
    // needs H_s over every pair of names. But H_s = sum over the classes k around s of
    // D_sk M_k + N_sk P_k (D_sk and N_sk the sum of d and the count of the pairs of class k
    // through s), so S2[H_s^2] is a quadratic form in the (D_sk, N_sk) over the products
    // S2[M_k M_l], S2[M_k P_l], S2[P_k M_l] and S2[P_k P_l] of every two classes, found once
    // for the names. R needs only the partner sums of H_s, a sum over the same classes.
    ensure_products(b, w.used);
    CompensatedSum same_pair;  // T2 of the derivation, from each class's products with itself
    for (const int signed_k : w.used) {
        const std::size_t k = static_cast<std::size_t>(signed_k);
        const double* self = &b.self_products[4 * k];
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
            w.around[next[pair.i]++] = {pair.distance_class, pair.d};
            w.around[next[pair.j]++] = {pair.distance_class, pair.d};
        }
    }

    // The two totals of the pairs that share a position, R weighted minus Q weighted, as one
    // quadratic form for each position (they exist from three positions on).
    CompensatedSum shared;
    constexpr std::size_t words = (class_count + 63) / 64;
    for (std::size_t s = 0; s < positions && positions >= 3; ++s) {
        if (w.start[s] == w.start[s + 1]) continue;
        // The classes around s in ascending order (read off a bit set), with D and N.
        std::array<std::uint64_t, words> present{};
        for (std::size_t e = w.start[s]; e < w.start[s + 1]; ++e) {
            const std::uint32_t k = w.around[e].first;
            present[k / 64] |= std::uint64_t{1} << (k % 64);
            w.count_here[k] += 1;
            w.d_here[k] += w.around[e].second;
        }
        w.here.clear();
        w.coefficients.clear();
        for (std::size_t word = 0; word < words; ++word)
            for (std::uint64_t bits = present[word]; bits != 0; bits &= bits - 1) {
                const std::size_t k = 64 * word + static_cast<std::size_t>(std::countr_zero(bits));
                const double Ds = w.d_here[k], Ns = w.count_here[k];
                w.here.push_back(static_cast<std::uint32_t>(k));
                w.coefficients.insert(w.coefficients.end(), {Ds, Ns, Ds, Ns});
                w.count_here[k] = 0;
                w.d_here[k] = 0;
            }
        shared.add(position_form(b.shared.data(), w.here.data(), w.coefficients.data(), w.here.size()));
    }

    // E[E'^2] over ordered pairs of scored pairs, by the positions they share:
    //   T2 = sum_p S2[f_p^2], Rp = sum_p sum_a c_a r_p(a)^2          (the same pair)
    //   Q  = sum_s S2[H_s^2], R = sum_s sum_a c_a r_Hs(a)^2           (pairs through s; the
    //                                                                  sum `shared` holds both)
    //   FF = S2[F^2],         RF = sum_a c_a r_F(a)^2                 (all pairs of pairs)
    // Var = T2 (1/n2 + 2/n3 + 2/n4) + R (1/n3 + 4/n4) - Q (1/n3 + 2/n4) - Rp (2/n3 + 4/n4)
    //       - 4 RF / n4 + 2 FF / n4,
    // where the 1/n3 terms exist from three positions on and the 1/n4 terms from four.
    const double T2 = same_pair.value(), Rp = same_pair_rows.value();
    const double FF = weighted_product(c, w.F.data(), w.F.data());
    const double RF = count_weighted_product(c, w.F_rows.data(), w.F_rows.data());
    CompensatedSum variance;
    variance.add(T2 / n2);
    if (positions >= 3) {
        variance.add(2 * T2 / n3);
        variance.add(shared.value());
        variance.add(-2 * Rp / n3);
    }
    if (positions >= 4) {
        variance.add(2 * T2 / n4);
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
