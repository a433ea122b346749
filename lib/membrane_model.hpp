// The one road from a structure file's lines and a membrane annotation to the scored
// residues: the model range, its chains, the chains to process, the membrane residue table.
// KORVAL, korval-rank and korval-derive all read their inputs through it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "membrane_annotation.hpp"
#include "structure_parse.hpp"

namespace korval {

/// How one processed chain was numbered: a residue numbered r in the file has the standard
/// number r - first_num + 1 + offset (first_num taken by its numeric value).
struct ChainNumbering {
    std::string chain;
    std::string first_num;
    double offset = 0;
    std::vector<double> keys;  // the standard numbers this chain added to the table, ascending
};

/// A model read through the road.
struct MembraneModel {
    StructureParse::ModelRange range;         // the lines of the model read
    std::vector<std::string> model_chains;    // the chains with C-alpha lines in the range
    std::vector<ChainNumbering> chains;       // the chains processed, in order
    StructureParse::ResidueTable membrane_residues;  // the membrane residue table
};

/// One C-alpha atom of a model read from a file that is not PDB text (mmCIF), in file order:
/// an ATOM record's atom named CA. Chain names are whole, numbers are whole numbers, and the
/// coordinates are the texts the file gives (read as the scorer reads a PDB line's columns).
struct ModelAtom {
    std::string chain;      // the whole chain name; empty for a chain without a name
    std::int64_t number = 0;  // the residue number
    std::string insertion;  // the insertion code; empty when none
    std::string residue;    // the residue name (three letters for the standard amino acids)
    std::string x;
    std::string y;
    std::string z;
};
using ModelAtoms = std::vector<ModelAtom>;

/// How the road reports what does not fit.
struct RoadSettings {
    /// An annotation chain missing from the model: KORVAL's message naming the chain alone
    /// (false), or a message that also lists the chains the model has (true).
    bool list_model_chains = false;
    /// A chain that the annotation lists again is processed once (KORVAL processes it each time).
    bool chains_once = false;
    /// Called with the chains to process before their residues are read; may throw.
    std::function<void(const std::vector<std::string>&)> check_chains;
};

/// Reads the model in `pdb_file` (`path` is its name in messages) against the annotation that
/// `annotation` gives. The annotation is asked for only once the model range and its chains
/// are known, so a structure file's faults are reported before the annotation's. The chain
/// status lines and residue-order warnings of a KORVAL report go to `report`. Throws
/// FatalError with the stage's message.
MembraneModel read_membrane_model(const StructureParse::Lines& pdb_file, const std::string& path,
                                  const std::function<const Annotation&()>& annotation, std::ostream& report,
                                  const RoadSettings& settings = {});

/// The same road for a model given as its C-alpha atoms: the result a PDB file of the same
/// atoms gives, wherever a PDB line can hold them, and with whole chain names and numbers
/// beyond four digits where it cannot. A chain is known by its atoms whose residue name is
/// three capital letters and that have no insertion code (those a PDB line's C-alpha pattern
/// matches); its first such atom gives its first number. `range` is left empty. Throws
/// FatalError as the PDB road does, and when the numbers of the chains processed lie too far
/// apart for their standard numbers to stay exact.
MembraneModel read_membrane_model(const ModelAtoms& atoms, const std::string& path,
                                  const std::function<const Annotation&()>& annotation, std::ostream& report,
                                  const RoadSettings& settings = {});

/// The share of the model's membrane residues whose one-letter code agrees with the letter
/// the annotation's sequence gives at the same residue number; none when no membrane residue
/// has an annotated letter (an annotation without sequences, a span file, the frame). Some
/// PDBTM files place their regions on their own sequence one or two letters off, so the best
/// share over shifts of up to `agreement_shift` letters counts.
std::optional<double> sequence_agreement(const MembraneModel& model, const Annotation& annotation);

inline constexpr int agreement_shift = 3;

/// The model's residues as a span file counts them: one per C-alpha ATOM line, a line of the
/// same chain, number and insertion code as the one before (an alternate location) counting once.
std::size_t model_residue_count(const StructureParse::Lines& pdb_file, StructureParse::ModelRange range);
std::size_t model_residue_count(const ModelAtoms& atoms);

/// Below this agreement the annotation is taken to be of another protein: unrelated membrane
/// proteins agree at 7 % (median, 99 % of pairs below 23 % with the shifts), while a homology
/// model carries its template's annotation and agrees as far as the two sequences are identical,
/// rarely below 30 %.
inline constexpr double agreement_warning_below = 0.30;

/// The warning for an agreement below `agreement_warning_below`, else empty.
std::string agreement_warning(const std::optional<double>& agreement);

/// Why a model has no membrane residue, as one message beginning with "Error: ".
std::string why_no_membrane_residue(const MembraneModel& model, const Annotation& annotation);

}  // namespace korval
