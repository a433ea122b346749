// Whether two structures share a family, asked of the family grouping itself: the tests'
// way to check one pair at a time.
#pragma once

#include <vector>

#include "derive/derive_validate.hpp"

namespace korval::testing_support {

/// Whether `a` and `b` fall in one family: some pair of their chains aligns well enough.
inline bool same_family(const derive::MembraneStructure& a, const derive::MembraneStructure& b,
                        const derive::FamilySettings& settings) {
    const std::vector<int> families = derive::group_families({a, b}, settings);
    return families[0] == families[1];
}

}  // namespace korval::testing_support
