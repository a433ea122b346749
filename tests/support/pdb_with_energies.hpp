// The B-factor copy of a PDB text as a new text, for the tests that compare it whole.
#pragma once

#include <string>
#include <string_view>

#include "profile/bfactor.hpp"

namespace korval::testing_support {

/// A copy of `bytes` with set_pdb_energies' change made to it.
inline std::string pdb_with_energies(std::string_view bytes, const profile::EnergyByResidue& energies,
                                     StructureParse::ModelRange range) {
    std::string text(bytes);
    profile::set_pdb_energies(text, energies, range);
    return text;
}

}  // namespace korval::testing_support
