// The membrane residue table of a structure and its annotation, built as a run builds it:
// shared by the unit tests and the benchmarks, which both start from real structures.
#pragma once

#include <sstream>
#include <string>

#include "structure_parse.hpp"

namespace korval::testing_support {

/// The membrane residue table of the structure's lines and the annotation's; `name` is the
/// structure's name in messages.
inline StructureParse::ResidueTable membrane_residues(const StructureParse::Lines& pdb_file,
                                                      const StructureParse::Lines& xml_file,
                                                      const std::string& name) {
    const auto [start, end] = StructureParse::find_best_model(pdb_file);
    const auto chains = StructureParse::compare_chains(StructureParse::chains_check_pdb(start, end, pdb_file),
                                                       StructureParse::chains_check_xml(xml_file), name);
    StructureParse::ResidueTable table;
    std::ostringstream chain_lines;
    double last_std_num = 0;
    for (const std::string& chain : chains)
        last_std_num = StructureParse::get_coordinates(
            table, pdb_file, chain, StructureParse::intern_residues(chain, xml_file), start, end,
            StructureParse::chain_first_residue(start, pdb_file, chain), last_std_num, name, chain_lines);
    return table;
}

/// The same from the two files' paths.
inline StructureParse::ResidueTable membrane_residues(const std::string& pdb, const std::string& xml) {
    return membrane_residues(StructureParse::read_file(pdb), StructureParse::read_file(xml), pdb);
}

}  // namespace korval::testing_support
