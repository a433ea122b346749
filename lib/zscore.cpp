// The Z-score of E among the energies of random sequence decoys.
#include "zscore.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "error.hpp"
#include "text.hpp"

namespace korval {

double uniform_draw(RandomEngine& engine) {
    // The top 53 bits: every double of the form k / 2^53, uniform in [0, 1).
    return static_cast<double>(engine() >> 11) * 0x1.0p-53;
}

RandomEngine entropy_seeded_engine() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return RandomEngine(seed);
}

namespace {

// The lowest count of positions holding their own name that swaps among positions 0 to
// L - 2 can reach: the last position always keeps its name, and the most frequent name
// (c times among the others) keeps at least 2c - (L - 1) of its places.
std::size_t lowest_identity_count(const std::vector<int>& names) {
    const std::size_t L = names.size();
    std::array<std::size_t, name_count> counts{};
    for (std::size_t i = 0; i + 1 < L; ++i) ++counts[static_cast<std::size_t>(names[i])];
    const std::size_t c = *std::max_element(counts.begin(), counts.end());
    return 1 + (2 * c > L - 1 ? 2 * c - (L - 1) : 0);
}

}  // namespace

double lowest_identity(const std::vector<int>& names) {
    if (names.empty()) return std::nan("");
    return static_cast<double>(lowest_identity_count(names)) / static_cast<double>(names.size());
}

DecoySwaps build_decoy(const std::vector<int>& initial, double p, RandomEngine& engine, std::vector<int>& decoy,
                       const std::function<void()>& while_swapping) {
    const std::size_t L = initial.size();
    const double Ld = static_cast<double>(L);
    decoy = initial;
    DecoySwaps swaps;
    std::size_t same = L;  // positions whose name is the structure's own, kept up to date at each swap
    double similarity = 1;
    while (similarity > p) {
        const auto r1 = static_cast<std::size_t>((Ld - 1) * uniform_draw(engine));
        const auto r2 = static_cast<std::size_t>((Ld - 1) * uniform_draw(engine));
        if (r1 != r2) {
            same -= static_cast<std::size_t>(decoy[r1] == initial[r1]) + (decoy[r2] == initial[r2]);
            std::swap(decoy[r1], decoy[r2]);
            same += static_cast<std::size_t>(decoy[r1] == initial[r1]) + (decoy[r2] == initial[r2]);
        }
        similarity = static_cast<double>(same) / Ld;
        swaps.last_r1 = r1;
        swaps.last_r2 = r2;
        ++swaps.count;
        if ((swaps.count & 0xffff) == 0 && while_swapping) while_swapping();
    }
    return swaps;
}

DecoyStatistics decoy_statistics(const PairList& structure, const EnergyTable& table, double decoys, double p,
                                 double score, RandomEngine& engine, std::ostream& err,
                                 const std::function<void(double)>& on_decoy, std::size_t* absent,
                                 const std::function<void()>& while_swapping) {
    const auto undefined = [](std::string why) {
        DecoyStatistics none;
        none.undefined = std::move(why);
        return none;
    };
    const std::vector<int>& initial = structure.names;
    const std::size_t L = initial.size();
    if (L == 0) return undefined("\nError: the Z-score cannot be computed: there is no residue in the lipid bilayer\n");
    if (lowest_identity(initial) > p)
        return undefined("\nError: the Z-score cannot be computed: no arrangement of the residue names reaches a "
                         "sequence identity of " + number_as_text(p) + " or less\n");

    const double count = std::trunc(decoys);
    std::vector<int> shuffled(L);
    double sum = 0;
    double sumSq = 0;
    double first_energy = 0;
    bool energies_vary = false;
    bool energies_finite = true;
    // Power sums of the energies about the first one, for the skewness and kurtosis behind the
    // standard error of z (kept as sums: the decoys may be many).
    double shifted[5] = {0, 0, 0, 0, 0};
    for (double n = 1; n <= count; n += 1) {
        build_decoy(initial, p, engine, shuffled, while_swapping);
        const double v = pair_energy_sum(structure.pairs, shuffled, table, err, absent);
        if (!std::isfinite(v)) energies_finite = false;
        if (n == 1)
            first_energy = v;
        else if (v != first_energy)
            energies_vary = true;
        sum = sum + v;
        sumSq = sumSq + v * v;
        const double x = v - first_energy;
        shifted[1] += x;
        shifted[2] += x * x;
        shifted[3] += x * x * x;
        shifted[4] += (x * x) * (x * x);
        if (on_decoy) on_decoy(n);
    }

    DecoyStatistics stats;
    stats.mean = sum / count;
    const double variance = (sumSq / count) - stats.mean * stats.mean;
    if (!energies_finite)
        return undefined("\nError: the Z-score is undefined: the decoy energies are not all finite numbers\n");
    // Energies that vary, so large that their variance comes out as no number at all.
    if (energies_vary && std::isnan(variance))
        return undefined("\nError: the Z-score is undefined: it is not a finite number\n");
    if (!energies_vary || !(variance > 0))
        return undefined("\nError: the Z-score is undefined: the decoy energies do not vary\n");
    stats.sd = std::sqrt(variance);
    stats.z = (score - stats.mean) / stats.sd;
    if (!std::isfinite(stats.z)) return undefined("\nError: the Z-score is undefined: it is not a finite number\n");

    // The standard error of z, from the spread of the mean and of the sd over as many decoys:
    // Var(mean) = sd^2 / N, Var(sd) = sd^2 (k - 1) / 4N, Cov(mean, sd) = sd g / 2N.
    const double N = count;
    const double m1 = shifted[1] / N, m2 = shifted[2] / N, m3 = shifted[3] / N, m4 = shifted[4] / N;
    const double central2 = m2 - m1 * m1;
    const double central3 = m3 - 3 * m1 * m2 + 2 * m1 * m1 * m1;
    const double central4 = m4 - 4 * m1 * m3 + 6 * m1 * m1 * m2 - 3 * m1 * m1 * m1 * m1;
    const double skewness = central2 > 0 ? central3 / (central2 * std::sqrt(central2)) : 0;
    const double kurtosis = central2 > 0 ? central4 / (central2 * central2) : 1;
    const double spread = 1 + stats.z * skewness + stats.z * stats.z * (kurtosis - 1) / 4;
    stats.z_se = std::sqrt(std::max(spread, 0.0) / N);
    return stats;
}

void z_score(const PairList& structure, const EnergyTable& table, const TypedNumber& N, std::size_t length,
             double score, double pId, bool blind, const TypedNumber& digits, std::ostream& out,
             std::ostream& err, RandomEngine& engine) {
    (void)length;  // the pair list holds one name per residue of the table
    const double count = std::trunc(N.value);
    double prev_prog = 0;
    std::function<void(double)> progress_line;
    if (!blind)
        progress_line = [&](double n) {
            const double progress = n / count;
            if (progress - prev_prog >= 0.007) {
                char percent[32];
                std::snprintf(percent, sizeof percent, "%.0f", progress * 100);
                char done[32];
                std::snprintf(done, sizeof done, "%.0f", n);
                out << " " << percent << "% [random sequence decoys: " << done << "/" << N << " generated]\r";
                out.flush();
                require_writable(out);
                prev_prog = progress;
            }
        };
    const DecoyStatistics stats = decoy_statistics(structure, table, count, pId, score, engine, err, progress_line);
    if (!stats.undefined.empty()) fail(stats.undefined);
    out << "\n\nZ = " << format_fixed(stats.z, digits_places(digits.value)) << "\n\n";
}

void z_score(const StructureParse::ResidueTable& hash_coord, const ScoringTable& hash_intp, const TypedNumber& N,
             std::size_t length, double score, double pId, bool blind, const TypedNumber& digits,
             std::ostream& out, std::ostream& err, RandomEngine& engine) {
    z_score(scored_pairs(hash_coord), EnergyTable(hash_intp), N, length, score, pId, blind, digits, out, err,
            engine);
}

}  // namespace korval
