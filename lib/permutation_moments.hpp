// The exact mean and standard deviation of E over every arrangement of a model's own residue
// names onto its membrane positions, and the Z-score of E against them (Zperm).
#pragma once

#include <optional>

#include "scorer.hpp"

namespace korval {

/// The moments of E over all distinct arrangements of the names of `names` onto the
/// positions, each arrangement equally likely. A pair whose key the table lacks adds 0, as
/// it does to E.
struct PermutationMoments {
    double mean = 0;
    double sd = 0;  // 0 when E is the same for every arrangement (up to rounding)
};

/// The moments for a structure's scored pairs and its names. Costs one pass over the pairs,
/// (used distance classes)^2 x letters^2 for the products of every two classes' tables over
/// the letters present, and (classes around a position)^2 for each position; never
/// enumerates arrangements. Each thread keeps its scratch buffers from one call to the next.
PermutationMoments permutation_moments(const PairList& structure, const EnergyTable& table);

/// (E - mean) / sd, or nothing when the sd is 0 (E does not vary with the arrangement).
std::optional<double> permutation_z(double E, const PermutationMoments& moments);

}  // namespace korval
