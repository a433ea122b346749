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
/// a pass over each used distance class of the table for the letters present, and about
/// (classes around a position) x letters^2 for each position; never enumerates arrangements.
PermutationMoments permutation_moments(const PairList& structure, const EnergyTable& table);

/// (E - mean) / sd, or nothing when the sd is 0 (E does not vary with the arrangement).
std::optional<double> permutation_z(double E, const PermutationMoments& moments);

}  // namespace korval
