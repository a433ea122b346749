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
#include "permutation_moments.hpp"

#include <array>
#include <cmath>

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
    for (std::size_t a = 0; a < c.q; ++a) {
        double sum = -g[c.diagonal[a]];
        for (std::size_t b = 0; b < c.q; ++b) sum += c.count[b] * g[c.packed(a, b)];
        r[a] = sum;
    }
}

}  // namespace

PermutationMoments permutation_moments(const PairList& structure, const EnergyTable& table) {
    PermutationMoments moments;
    const std::vector<ScoredPair>& pairs = structure.pairs;
    const std::size_t positions = structure.names.size();
    if (pairs.empty() || positions < 2) return moments;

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
    std::array<int, class_count> slot{};
    std::vector<int> used;
    for (int k = 0; k < class_count; ++k) {
        slot[static_cast<std::size_t>(k)] = -1;
        if (N[static_cast<std::size_t>(k)] > 0) {
            slot[static_cast<std::size_t>(k)] = static_cast<int>(used.size());
            used.push_back(k);
        }
    }

    // Each used class: its slopes and intercepts over the present names, centred so that each
    // pair's term has mean 0 (M' = M - S2[M] / n2, the same for P), and their partner sums.
    std::vector<double> slopes(used.size() * T), intercepts(used.size() * T);
    std::vector<double> slope_rows(used.size() * c.q), intercept_rows(used.size() * c.q);
    std::vector<double> F(T, 0.0), F_rows(c.q, 0.0);  // the centred sum of every pair's term
    CompensatedSum mean, same_pair, same_pair_rows, bound;
    for (std::size_t u = 0; u < used.size(); ++u) {
        const int k = used[u];
        const double Nk = N[static_cast<std::size_t>(k)], Dk = D[static_cast<std::size_t>(k)],
                     Sk = S[static_cast<std::size_t>(k)];
        double* M = &slopes[u * T];
        double* P = &intercepts[u * T];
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
        double* rm = &slope_rows[u * c.q];
        double* rp = &intercept_rows[u * c.q];
        partner_sums(c, M, rm);
        partner_sums(c, P, rp);
        same_pair.add(Sk * weighted_product(c, M, M));
        same_pair.add(2 * Dk * weighted_product(c, M, P));
        same_pair.add(Nk * weighted_product(c, P, P));
        same_pair_rows.add(Sk * count_weighted_product(c, rm, rm));
        same_pair_rows.add(2 * Dk * count_weighted_product(c, rm, rp));
        same_pair_rows.add(Nk * count_weighted_product(c, rp, rp));
        for (std::size_t t = 0; t < T; ++t) F[t] += Dk * M[t] + Nk * P[t];
        for (std::size_t a = 0; a < c.q; ++a) F_rows[a] += Dk * rm[a] + Nk * rp[a];
    }
    moments.mean = mean.value() / n2;

    // Position by position, the centred sum H_s of the terms of the pairs through it: each
    // position's pairs gathered by class (count and sum of d), then H_s and its partner sums.
    std::vector<std::size_t> start(positions + 1, 0);
    for (const ScoredPair& pair : pairs) {
        ++start[pair.i + 1];
        ++start[pair.j + 1];
    }
    for (std::size_t s = 0; s < positions; ++s) start[s + 1] += start[s];
    std::vector<std::pair<int, double>> around(start[positions]);  // (class slot, d)
    {
        std::vector<std::size_t> next(start.begin(), start.end() - 1);
        for (const ScoredPair& pair : pairs) {
            const int u = slot[pair.distance_class];
            around[next[pair.i]++] = {u, pair.d};
            around[next[pair.j]++] = {u, pair.d};
        }
    }
    // Each position's classes with their count and sum of d, gathered once.
    struct ClassTerm {
        std::size_t slot;
        double d_sum;
        double count;
    };
    std::vector<ClassTerm> terms;
    std::vector<std::size_t> term_start(positions + 1, 0);
    {
        std::vector<double> count_here(used.size(), 0.0), d_here(used.size(), 0.0);
        std::vector<std::size_t> touched;
        for (std::size_t s = 0; s < positions; ++s) {
            touched.clear();
            for (std::size_t e = start[s]; e < start[s + 1]; ++e) {
                const std::size_t u = static_cast<std::size_t>(around[e].first);
                if (count_here[u] == 0) touched.push_back(u);
                count_here[u] += 1;
                d_here[u] += around[e].second;
            }
            for (const std::size_t u : touched) {
                terms.push_back({u, d_here[u], count_here[u]});
                count_here[u] = 0;
                d_here[u] = 0;
            }
            term_start[s + 1] = terms.size();
        }
    }
    CompensatedSum shared_squares, shared_rows;  // Q and R of the derivation
    std::vector<double> H(T);
    for (std::size_t s = 0; s < positions; ++s) {
        if (term_start[s] == term_start[s + 1]) continue;
        std::fill(H.begin(), H.end(), 0.0);
        for (std::size_t e = term_start[s]; e < term_start[s + 1]; ++e) {
            const ClassTerm& term = terms[e];
            const double* M = &slopes[term.slot * T];
            const double* P = &intercepts[term.slot * T];
            double* const h = H.data();
            for (std::size_t t = 0; t < T; ++t) h[t] += term.d_sum * M[t] + term.count * P[t];
        }
        double squares = 0;
        for (std::size_t t = 0; t < T; ++t) squares += c.pair_weight[t] * (H[t] * H[t]);
        shared_squares.add(squares);
    }
    std::vector<double> H_rows(c.q);
    for (std::size_t s = 0; s < positions; ++s) {
        std::fill(H_rows.begin(), H_rows.end(), 0.0);
        for (std::size_t e = term_start[s]; e < term_start[s + 1]; ++e) {
            const ClassTerm& term = terms[e];
            const double* rm = &slope_rows[term.slot * c.q];
            const double* rp = &intercept_rows[term.slot * c.q];
            for (std::size_t a = 0; a < c.q; ++a) H_rows[a] += term.d_sum * rm[a] + term.count * rp[a];
        }
        shared_rows.add(count_weighted_product(c, H_rows.data(), H_rows.data()));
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
    const double FF = weighted_product(c, F.data(), F.data());
    const double RF = count_weighted_product(c, F_rows.data(), F_rows.data());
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
