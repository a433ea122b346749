// A model with each atom's B-factor set to its residue's energy, so that a molecular viewer's
// colouring by B-factor shows where the model is weak.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "membrane_model.hpp"
#include "profile/residue_profile.hpp"
#include "structure_parse.hpp"

namespace gemmi::cif {
struct Document;
}

namespace korval::profile {

/// Residue energies by chain token and residue number (numeric value, as the scorer reads it).
using EnergyByResidue = std::map<std::pair<std::string, double>, double>;

EnergyByResidue energy_by_residue(const Profile& profile);

/// The C-alpha trace of the scored model (`range` of `lines`, PDB-form lines) as PDB ATOM
/// lines cut after column 66, each with its residue's energy as B-factor (0.00 outside the
/// membrane), then END: what a molecular viewer needs to draw the model coloured by energy.
std::string ca_trace_pdb(const StructureParse::Lines& lines, StructureParse::ModelRange range,
                         const EnergyByResidue& energies);

/// The C-alpha trace of an mmCIF model (its C-alpha atoms as read_model read them) as a small
/// mmCIF text, each atom with its residue's energy as B_iso_or_equiv: the same for a model
/// whose names, numbers or coordinates a PDB line cannot hold. Chains are named c1, c2, ...
/// in the order of their first atom.
std::string ca_trace_cif(const ModelAtoms& atoms, const EnergyByResidue& energies);

/// The energy as it goes in columns 61-66: 2 digits after the decimal point, right-aligned in
/// 6 columns, held within -99.99 to 999.99; a value that rounds to zero or is not a number
/// gives 0.00.
std::string bfactor_field(double energy);

/// Replaces columns 61-66 of each ATOM and HETATM line of the PDB text `bytes`. Inside the
/// scored model (lines `range.start` to `range.end`, counted from 0 as the structure readers
/// split the text) a membrane residue is the residue of the first C-alpha ATOM line with its chain and
/// number; every atom line with the same columns 18-27 (name, chain, number, insertion code)
/// takes its energy. Every other coordinate line takes 0.00. All other bytes are kept; a
/// coordinate line shorter than 66 columns (before its line end) is padded with blanks.
void set_pdb_energies(std::string& bytes, const EnergyByResidue& energies, StructureParse::ModelRange range);

/// The same, with the energies of `profile` (as energy_by_residue gives them).
void set_pdb_energies(std::string& bytes, const Profile& profile, StructureParse::ModelRange range);

/// Whether every atom_site row of the document is a C-alpha atom's (label_atom_id CA).
bool mmcif_ca_atoms_only(gemmi::cif::Document& document);

/// The mmCIF document of a model (named `path` in messages, as read_model read it) with
/// B_iso_or_equiv of each atom_site row set the same way: the energy in the scored model (the
/// representative conformer, else model 1, else the first), 0.00 elsewhere; the column is
/// added when missing. The document is changed so, and written back by gemmi's CIF writer, so
/// its layout may change. Throws FatalError when it has no atom_site coordinates.
std::string mmcif_with_energies(gemmi::cif::Document& document, const std::string& path,
                                const EnergyByResidue& energies);

}  // namespace korval::profile
