// Membrane annotations in the forms the tools read: PDBTM XML (the CHAIN/REGION layout and
// the camelCase layout with rawData), Rosetta-style span files, and the membrane frame.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "structure_parse.hpp"

namespace korval {

enum class AnnotationForm {
    pdbtm_v3,  // CHAIN and REGION lines, read by fixed sequences of text
    pdbtm_v4,  // pdbtm root with a rawData element, chains/chain/regions/region
    span,      // title, "N_TM N_RES", orientation, "n2c", one "start end start end" line a segment
    frame,     // no file: the C-alpha atoms within a half-thickness of z = 0
};

/// What an annotation says of one chain.
struct AnnotatedChain {
    StructureParse::MembraneResidues residues;  // membrane residue numbers, the structure file's numbering
    std::vector<StructureParse::SequenceRegion> mapped;  // the same regions placed on `sequence`
    std::string sequence;                       // one letter a residue; empty when the file gives none
};

/// A membrane annotation, read once for every model that uses it.
struct Annotation {
    std::string path;
    AnnotationForm form = AnnotationForm::pdbtm_v3;
    bool pdbtm_root = true;       // the XML forms: false when the file has no pdbtm root element
    bool transmembrane = true;    // false when the file marks the protein as not transmembrane
    std::vector<std::string> chains;               // the listed chains in file order, repeats included
    std::map<std::string, AnnotatedChain> by_chain;  // each listed chain once
    std::vector<StructureParse::ResidueRange> segments;  // span: TM segments, sequential numbering from 1
    std::int64_t span_residues = 0;                      // span: the residue count its second line gives
    double half_thickness = 0;                           // frame
};

/// The annotation in `xml_file`, read as a PDBTM file: the camelCase layout when its root
/// holds a rawData element, else the CHAIN/REGION layout exactly as KORVAL reads it. Throws
/// FatalError (a message beginning with a line feed and "Error") for an unreadable camelCase file.
Annotation read_pdbtm_annotation(std::string path, const StructureParse::Lines& xml_file);

/// Any annotation form told by content: a span file, else a PDBTM file as above.
Annotation read_annotation(std::string path, const StructureParse::Lines& lines);

/// Whether the lines have the shape of a span file (the second line two whole numbers, the
/// third "antiparallel" or "parallel", the fourth "n2c").
bool looks_like_span(const StructureParse::Lines& lines);

/// The membrane of a model placed in the membrane frame (normal along z, centre at z = 0).
Annotation frame_annotation(double half_thickness);

/// Whether the camelCase layout's region letter puts a residue in the membrane; throws
/// FatalError naming a letter that the layout does not have.
bool v4_region_in_membrane(std::string_view letter, const std::string& path, const std::string& chain);

}  // namespace korval
