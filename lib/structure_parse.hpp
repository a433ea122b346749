// Readers of structure data: the structure file's model range and chains, the PDBTM
// membrane annotation, the membrane residue table and the residue alphabet.
//
// The tool's fixed names, kept where its readers and driver use them (elsewhere the code
// uses descriptive names):
//   entpdb            the structure file's path (-i)
//   fileXML           the PDBTM annotation's path (-x)
//   uniq_intp_file    the pseudo-energy table's path (-e); hash_intp, the table read from it
//   chainListPDB      the chains of the structure's model, in file order
//   xmlChains         the chains the annotation lists, in file order
//   chainList         the chains to process: each annotated chain as often as the model has it
//   residues_I        one chain's membrane residue numbers (its H, B, C and I regions)
//   hash_coord        the membrane residue table: one-letter name and C-alpha coordinates of
//                     each membrane residue, by standard number
//   all_atoms_or_CA   the residue alphabet: the 20 one-letter codes
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace StructureParse {

/// A text file as lines, each with its line feed (a last line may have none).
using Lines = std::vector<std::string>;

// ---- Structure file: lines, model range, chains -------------------------------------

/// Splits file contents into lines; a carriage return directly before a line feed is
/// dropped, every other byte is kept.
Lines split_lines(std::string_view contents);

/// Reads a whole text file as lines; throws the open-failure message naming this program.
Lines read_file(const std::string& path);

/// First and last line index, both included, of the model to read (empty when end = start - 1).
struct ModelRange {
    long long start = 0;
    long long end = 0;
};

/// The best representative conformer's lines; failing that model 1; in a file without
/// models, the first atom line to the last line.
ModelRange find_best_model(const Lines& pdb_file);

/// What a C-alpha line gives: its chain token and its residue-number token.
struct CaLine {
    bool matched = false;
    std::string_view chain;
    std::string_view residue_number;
};

/// Matches the C-alpha line pattern from the first character of `line` (its line feed
/// plays no part). The chain token is at most one letter, digit or "_", and may be empty.
CaLine match_ca_line(std::string_view line);

/// The same pattern with the chain token matching exactly `chain` (one character, or
/// the empty text for a blank chain column).
CaLine match_ca_line(std::string_view line, std::string_view chain);

/// The chains that have a C-alpha line in the range, each once, in order of first appearance.
std::vector<std::string> chains_check_pdb(long long start, long long end, const Lines& pdb_file);

/// The residue-number text of the chain's first C-alpha line at or after `start`.
std::string chain_first_residue(long long start, const Lines& pdb_file, const std::string& chain);

/// chain_first_residue for the chains of one file, one after another: a single pass from
/// `start` on, each line matched once for every chain it can be read as, and no further than
/// the chains asked for so far need.
class ChainFirstResidues {
public:
    ChainFirstResidues(const Lines& pdb_file, long long start);

    /// The same text as chain_first_residue(start, pdb_file, chain), or the same error.
    std::string operator()(const std::string& chain);

private:
    const Lines& pdb_file_;
    long long start_;
    std::size_t next_;  // the first line not yet matched
    std::unordered_map<std::string, std::string> found_;
};

// ---- PDBTM annotation ---------------------------------------------------------------

/// The chain ids listed by CHAIN lines, in file order, repeats included.
std::vector<std::string> chains_check_xml(const Lines& xml_file);

/// The annotation's chains, once each is found among the structure file's chains;
/// throws naming the first one that is not.
std::vector<std::string> compare_chains(const std::vector<std::string>& chainListPDB,
                                        const std::vector<std::string>& xmlChains,
                                        const std::string& entpdb);

/// A membrane region: every whole number from `first` to `last`, both included.
struct ResidueRange {
    std::int64_t first;
    std::int64_t last;
};

/// A chain's membrane residue numbers, kept as ranges.
using MembraneResidues = std::vector<ResidueRange>;

/// Where each chain's block starts, found in one pass over an annotation: reading many chains
/// of one file then costs one pass, not one pass for each chain. Holds, for each chain id, the
/// last line in the block-start form and the last line that lists the chain.
struct ChainBlockIndex {
    std::unordered_map<std::string, std::size_t> block_start_form;
    std::unordered_map<std::string, std::size_t> listed;
};

ChainBlockIndex index_chain_blocks(const Lines& xml_file);

/// The membrane regions (types H, B, C, I) of the chain's block in the annotation. With
/// `blocks` (the file's index) the block is found without a search.
MembraneResidues intern_residues(const std::string& chain, const Lines& xml_file,
                                 const ChainBlockIndex* blocks = nullptr);

/// A membrane region placed on the chain's sequence: residue number `first` + k is the
/// letter at position `sequence_first` + k (counted from 1).
struct SequenceRegion {
    std::int64_t first;
    std::int64_t last;
    std::int64_t sequence_first;
};

/// The membrane regions of the chain's block with their sequence positions (seq_beg).
std::vector<SequenceRegion> intern_sequence_regions(const std::string& chain, const Lines& xml_file,
                                                    const ChainBlockIndex* blocks = nullptr);

/// The letters of the SEQ element of the chain's block; empty when the block has none.
std::string intern_sequence(const std::string& chain, const Lines& xml_file, const ChainBlockIndex* blocks = nullptr);

/// What the annotation gives one chain: intern_residues, intern_sequence_regions and
/// intern_sequence of its block.
struct ChainBlock {
    MembraneResidues residues;
    std::vector<SequenceRegion> mapped;
    std::string sequence;
};

/// The most membrane regions, and bytes of sequence text, that the chains of one annotation
/// are given in all. A real file gives a few thousand; only CHAIN or SEQ elements left open,
/// each block then running to the end of the file, give more, and are refused.
inline constexpr std::size_t most_block_regions = 4000000;
inline constexpr std::size_t most_block_sequence_bytes = std::size_t{64} << 20;

/// The blocks of the given chains (a chain listed again counted once), the same as those
/// three functions give, read
/// in one pass over the file and its regions rather than one pass for each chain. Throws
/// FatalError naming `path` when the chains would be given more than the limits above.
std::unordered_map<std::string, ChainBlock> read_chain_blocks(const std::vector<std::string>& chains,
                                                              const Lines& xml_file, const std::string& path);

/// Whether some membrane residue number equals `residue_number` numerically.
bool is_membrane_residue(const MembraneResidues& residues_I, double residue_number);

// ---- Membrane residue table ---------------------------------------------------------

/// One membrane residue, known by its standard number.
struct residue_record {
    std::string res_name;  // one-letter code, or empty for a name outside the code map
    std::string x;
    std::string y;
    std::string z;
    std::string state;    // always "I"
    std::string pdbCode;  // the structure file's path as given
    double key = 0;       // its own standard number
};

/// Standard number to record, in ascending order of standard number.
using ResidueTable = std::map<double, residue_record>;

/// The three-letter to one-letter residue code map (21 names, UNK included).
std::unordered_map<std::string, std::string> create_hash_3to1();

/// Adds the chain's membrane residues to `hash_coord`, prints the chain's residue-order
/// warnings and status line on `out`, and returns the offset for the next chain.
double get_coordinates(ResidueTable& hash_coord, const Lines& pdb_file, const std::string& chain,
                       const MembraneResidues& residues_I, long long start, long long end,
                       const std::string& first_num, double last_std_num,
                       const std::string& pdbCode, std::ostream& out);

/// The lines of a model range that get_coordinates reads, sorted out for every chain in one
/// pass: each chain's C-alpha ATOM lines in file order (by the columns get_coordinates tests),
/// and the first line that stops it (too short for the coordinates, and no END or TER line).
struct CoordinateLines {
    std::unordered_map<std::string, std::vector<std::size_t>> by_chain;
    std::optional<std::size_t> stop_line;
};
CoordinateLines coordinate_lines(const Lines& pdb_file, long long start, long long end);

/// get_coordinates over lines sorted out beforehand: the same table, report lines, offset and
/// error. `added`, when given, receives each standard number that the chain adds to the table.
double get_chain_coordinates(ResidueTable& hash_coord, const Lines& pdb_file, const CoordinateLines& lines,
                             const std::string& chain, const MembraneResidues& residues_I,
                             const std::string& first_num, double last_std_num, const std::string& pdbCode,
                             std::ostream& out, std::vector<double>* added = nullptr);

/// One C-alpha atom as the membrane residue table takes it: the residue name as written
/// (looked up in the one-letter code map), the residue number, and the coordinates as texts.
struct CaAtom {
    std::string residue_name;
    double number = 0;
    std::string x;
    std::string y;
    std::string z;
};

/// What add_chain_atoms read of a chain: whether any atom counted (a name other than UNK),
/// and the standard number of the last that did.
struct ChainAtoms {
    bool any_qualifying = false;
    double last_qualifying = 0;
};

/// The heart of get_chain_coordinates, for C-alpha atoms from any source: the chain's
/// `count` atoms in file order (`atom_at(k)` gives the k-th), numbered from `first` after
/// `last_std_num`; a membrane residue goes into the table when its standard number rises
/// above the one before, else a warning goes to `out`.
ChainAtoms add_chain_atoms(ResidueTable& hash_coord, std::size_t count, const std::function<CaAtom(std::size_t)>& atom_at,
                           const MembraneResidues& residues_I, double first, double last_std_num,
                           const std::string& pdbCode, std::ostream& out, std::vector<double>* added = nullptr);

// ---- Residue alphabet ---------------------------------------------------------------

/// The twenty one-letter codes A C D E F G H I K L M N P Q R S T V W Y.
std::vector<std::string> all_atoms_or_CA();

/// The index of `name` in `alphabet`; the alphabet's size (20) for the empty name or
/// any name outside it.
int residue_position(std::string_view name, const std::vector<std::string>& alphabet);

}  // namespace StructureParse
