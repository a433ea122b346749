// The Z-score of E among the energies of random sequence decoys.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "scorer.hpp"
#include "text.hpp"

namespace korval {

/// The random source: uniform reals in [0, 1) from a 64-bit Mersenne Twister.
using RandomEngine = std::mt19937_64;
double uniform_draw(RandomEngine& engine);

/// An engine seeded from the system's entropy.
RandomEngine entropy_seeded_engine();

/// The lowest sequence identity that swaps of the names at positions 0 to L - 2 can reach:
/// (1 + max(0, 2c - (L - 1))) / L, c the count of the most frequent name among them; NaN
/// for no names.
double lowest_identity(const std::vector<int>& names);

/// How a decoy's swapping ended: the positions of its last swap and the number of swaps.
struct DecoySwaps {
    std::size_t last_r1 = 0;
    std::size_t last_r2 = 0;
    std::size_t count = 0;
};

/// One decoy into `decoy`: starting from `initial`, the names at two positions drawn as
/// (L - 1) x u (u1 first) are swapped until at most a fraction `p` of the positions hold
/// their own name, so the last position never changes. Two draws per swap. The caller
/// makes sure the fraction can be reached (lowest_identity(initial) <= p, L > 0).
/// `while_swapping`, when given, is called every 65,536 swaps and may throw to abandon the
/// decoy (a decoy whose identity is slow to fall can take very many swaps).
DecoySwaps build_decoy(const std::vector<int>& initial, double p, RandomEngine& engine, std::vector<int>& decoy,
                       const std::function<void()>& while_swapping = {});

/// The energies of the decoys, summarised.
struct DecoyStatistics {
    double mean = 0;
    double sd = 0;
    double z = 0;
    // The Monte Carlo standard error of z: by the delta method from the decoy energies'
    // skewness g and kurtosis k, sqrt((1 + z g + z^2 (k - 1) / 4) / decoys).
    double z_se = 0;
    // Why there is no Z-score (the complete message, as KORVAL prints it), or empty: no
    // membrane residue, an identity the names cannot fall to, or decoy energies that are not
    // all finite or do not vary. An expected outcome for some models, so a value, not an error.
    std::string undefined;
};

/// Builds as many decoys as the integer part of `decoys` (build_decoy), scores each over the
/// structure's pairs and returns the statistics of their energies around `score`, the mean
/// and the variance dividing by that integer part. `on_decoy(n)` is called after each decoy.
/// Says why in `undefined`, before any decoy, when there are no residues or the identity cannot
/// fall to `p`, and after the last one when the decoy energies are not all finite numbers or do
/// not vary.
/// `while_swapping` goes to build_decoy.
DecoyStatistics decoy_statistics(const PairList& structure, const EnergyTable& table, double decoys, double p,
                                 double score, RandomEngine& engine, std::ostream& err,
                                 const std::function<void(double)>& on_decoy = {},
                                 std::size_t* absent = nullptr, const std::function<void()>& while_swapping = {});

/// The run's Z-score step: the progress display (unless `blind`) and the Z line on `out`. `N`
/// is the number of decoys (its integer part) and is shown as typed; `digits` gives the
/// places of Z (digits_places).
void z_score(const PairList& structure, const EnergyTable& table, const TypedNumber& N, std::size_t length,
             double score, double pId, bool blind, const TypedNumber& digits, std::ostream& out,
             std::ostream& err, RandomEngine& engine);

/// The same from the two tables themselves.
void z_score(const StructureParse::ResidueTable& hash_coord, const ScoringTable& hash_intp, const TypedNumber& N,
             std::size_t length, double score, double pId, bool blind, const TypedNumber& digits,
             std::ostream& out, std::ostream& err, RandomEngine& engine);

}  // namespace korval
