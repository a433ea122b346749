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

/// The moments for a structure's scored pairs and its names. Costs one pass over the pairs
/// and (classes around a position)^2 for each position; never enumerates arrangements. The
/// products of every two classes' tables over the letters present, (used distance classes)^2
/// x letters^2, depend on the table and the name counts alone: each thread keeps them for the
/// last such pair it saw, so later models of one sequence skip them. What is kept never
/// changes a result.
PermutationMoments permutation_moments(const PairList& structure, const EnergyTable& table);

/// (E - mean) / sd, or nothing when the sd is 0 (E does not vary with the arrangement).
std::optional<double> permutation_z(double E, const PermutationMoments& moments);

}  // namespace korval
