// The Z-score of E among the energies of random sequence decoys.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>

#include "scorer.hpp"

namespace korval {

/// The random source: uniform reals in [0, 1) from a 64-bit Mersenne Twister.
using RandomEngine = std::mt19937_64;
double uniform_draw(RandomEngine& engine);

/// An engine seeded from the system's entropy.
RandomEngine entropy_seeded_engine();

/// The energies of the decoys, summarised.
struct DecoyStatistics {
    double mean = 0;
    double sd = 0;
    double z = 0;
};

/// Builds `decoys` decoys (names swapped at random until the sequence identity is `p` or
/// less; the last position is never drawn), scores each over the structure's pairs and
/// returns the statistics of their energies around `score`. `on_decoy(n)` is called after
/// each decoy. Throws when the identity cannot fall to `p`, when there are no residues, or
/// when the decoy energies do not vary.
DecoyStatistics decoy_statistics(const PairList& structure, const EnergyTable& table, double decoys, double p,
                                 double score, RandomEngine& engine, std::ostream& err,
                                 const std::function<void(double)>& on_decoy = {},
                                 std::size_t* absent = nullptr);

/// The run's Z-score step: the progress display (unless `blind`) and the Z line on `out`.
void z_score(const PairList& structure, const EnergyTable& table, const std::string& N, std::size_t length,
             double score, double pId, bool blind, const std::string& digits, std::ostream& out,
             std::ostream& err, RandomEngine& engine);

/// The same from the two tables themselves.
void z_score(const StructureParse::ResidueTable& hash_coord, const ScoringTable& hash_intp, const std::string& N,
             std::size_t length, double score, double pId, bool blind, const std::string& digits,
             std::ostream& out, std::ostream& err, RandomEngine& engine);

}  // namespace korval
