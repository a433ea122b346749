// Reading one model file whatever its form: PDB text, mmCIF, either of them gzip-compressed.
// The form is told by the content, not by the name. A PDB model is kept as its lines, read by
// KORVAL's structure readers; an mmCIF model as its C-alpha atoms, read from its atom_site
// table with whole chain names, numbers and coordinate texts.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "membrane_model.hpp"
#include "structure_parse.hpp"

namespace gemmi::cif {
struct Document;
struct Block;
struct Table;
}

namespace korval::rank {

enum class ModelFormat { pdb, mmcif };

/// Thrown through the reading and scoring of a model when the run is being stopped.
struct Interrupted {};

/// A model file as the structure readers take it: a PDB model's lines, or an mmCIF model's
/// C-alpha atoms.
struct ModelText {
    StructureParse::Lines lines;   // PDB: the file's lines
    korval::ModelAtoms atoms;      // mmCIF: the C-alpha atoms of the model read
    ModelFormat format = ModelFormat::pdb;
    bool gzipped = false;
    std::string bytes;  // the file's content, decompressed; kept only when asked
    // An mmCIF model's document as gemmi read it, for whoever needs more of the file than its
    // C-alpha atoms; kept only when asked.
    std::shared_ptr<gemmi::cif::Document> document;
};

/// The largest model text read, as stored and once decompressed: a model file is user data
/// that may be anything (a device, a gzip bomb), and each scoring thread holds one.
inline constexpr std::size_t largest_model = std::size_t{512} << 20;

/// Whether `bytes` begin with the gzip magic number.
bool is_gzip(std::string_view bytes);

/// The decompressed content of a gzip stream (several concatenated members are read one
/// after another). Throws FatalError naming `path` when the data are not a complete gzip stream
/// or decompress to more than `limit` bytes.
std::string gunzip(std::string_view bytes, const std::string& path, std::size_t limit = largest_model);

/// Whether `text` is CIF: its first text after white space and comment lines is a "data_"
/// block header (in any case).
bool looks_like_cif(std::string_view text);

/// The C-alpha atoms of one model of an mmCIF text, read from its atom_site table: the model
/// that the file names as its representative conformer, else model 1, else the first model;
/// the ATOM records (without group_PDB: the standard amino acids of polymers) whose atom is
/// named CA, in file order. Chains, atoms, residue names and numbers are the auth_ columns
/// where the file has them, else the label_ ones. Throws FatalError naming `path` when the
/// text cannot be read, has no atom_site coordinates, or gives a C-alpha atom a residue number
/// that is not a whole number of at most 15 digits, a coordinate that is not a finite number,
/// or a chain name holding a blank, a control character or a byte beyond ASCII.
korval::ModelAtoms mmcif_atoms(std::string_view text, const std::string& path);

/// The model of an mmCIF file that korval-rank reads and scores: the representative conformer
/// that the file names, else model 1, else the first one. `atoms` is the file's atom_site
/// table, whose column `model_column` is pdbx_PDB_model_num; it has at least one row.
std::string scored_model_name(gemmi::cif::Block& block, gemmi::cif::Table& atoms, int model_column);

/// Throws the FatalError that says gemmi could not read the mmCIF file at `path`, with the
/// first line of gemmi's own message.
[[noreturn]] void fail_unreadable_mmcif(const std::string& path, const std::exception& error);

/// The bytes of the file at `path`, at most `limit` of them. Throws FatalError when it cannot
/// be opened, holds more, or its name holds a NUL byte (no file has such a name). A pipe or a
/// device is waited for a tenth of a second at a time (a FIFO without a writer does not hold
/// the open): Interrupted is thrown once `cancel` is raised.
std::string read_model_bytes(const std::string& path, std::size_t limit = largest_model,
                             const std::atomic<bool>* cancel = nullptr);

/// Reads the model file at `path`: decompressed when gzip, read into its C-alpha atoms when
/// mmCIF, else split into lines as KORVAL reads a structure file; its decompressed content is kept too when
/// `keep_bytes` is set, and an mmCIF model's document (read once for both) when
/// `keep_document` is. Throws FatalError when it cannot be read or its text, stored or
/// decompressed, is longer than `limit` bytes.
ModelText read_model(const std::string& path, bool keep_bytes = false, std::size_t limit = largest_model,
                     const std::atomic<bool>* cancel = nullptr, bool keep_document = false);

}  // namespace korval::rank
