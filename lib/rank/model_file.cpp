// Reading one model file whatever its form: PDB text, mmCIF, either of them gzip-compressed.
// An mmCIF model is read from its atom_site table straight into the C-alpha atoms the road
// takes: no PDB line stands between, so nothing is cut to PDB's columns.
#include <gemmi/cif.hpp>

#include "rank/model_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <utility>

#include "error.hpp"
#include "file_io.hpp"
#include "text.hpp"

namespace korval::rank {

bool is_gzip(std::string_view bytes) {
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
           static_cast<unsigned char>(bytes[1]) == 0x8b;
}

namespace {

std::string too_large(const std::string& path, std::size_t limit) {
    return "Error: " + path + " holds more than " + std::to_string(limit >> 20) +
           " MiB of model text, more than korval-rank reads\n";
}

}  // namespace

std::string gunzip(std::string_view bytes, const std::string& path, std::size_t limit) {
    z_stream stream{};
    // 16 + MAX_WBITS: a gzip wrapper is expected.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) fail("Error: cannot decompress " + path + "\n");
    std::string out;
    out.reserve(std::min(bytes.size() * 4, limit));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    std::size_t remaining = bytes.size();
    char buffer[1 << 16];
    int status = Z_OK;
    for (;;) {
        if (stream.avail_in == 0 && remaining > 0) {
            const std::size_t take = std::min<std::size_t>(remaining, UINT_MAX);
            stream.avail_in = static_cast<uInt>(take);
            remaining -= take;
        }
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t got = sizeof buffer - stream.avail_out;
        if (got > limit - out.size()) {
            inflateEnd(&stream);
            fail(too_large(path, limit));
        }
        out.append(buffer, got);
        if (status == Z_STREAM_END) {
            // Another member may follow (as `cat a.gz b.gz` makes); trailing zeros are padding.
            const std::string_view rest(reinterpret_cast<const char*>(stream.next_in), stream.avail_in + remaining);
            if (!is_gzip(rest)) break;
            inflateReset(&stream);
            continue;
        }
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && remaining == 0) break;  // cut short
        if (status != Z_OK) break;
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        fail("Error: " + path + " is not a complete gzip file (" +
             (status == Z_DATA_ERROR ? std::string("corrupt data") : std::string("unexpected end")) + ")\n");
    return out;
}

bool looks_like_cif(std::string_view text) {
    std::size_t i = 0;
    for (;;) {
        while (i < text.size() && is_space(text[i])) ++i;
        if (i < text.size() && text[i] == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        }
        break;
    }
    const std::string_view head = text.substr(i, 5);
    if (head.size() < 5) return false;
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(head[0]) == 'd' && lower(head[1]) == 'a' && lower(head[2]) == 't' && lower(head[3]) == 'a' &&
           head[4] == '_';
}

namespace {

// The document of an mmCIF text; throws FatalError naming `path` when gemmi cannot read it.
gemmi::cif::Document read_mmcif(std::string_view text, const std::string& path) {
    try {
        return gemmi::cif::read_memory(text.data(), text.size(), path.c_str());
    } catch (const std::exception& e) {
        fail_unreadable_mmcif(path, e);
    }
}

// The atom_site columns read, each the auth_ form where the file has it (as gemmi reads a
// structure), else the label_ form.
enum AtomColumn {
    x_column, y_column, z_column, group_column, auth_atom, label_atom, auth_comp, label_comp, auth_chain,
    label_chain, auth_number, label_number, insertion_column, model_column, entity_column
};

// The text with its ASCII letters in lower case.
std::string lower_case(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A value shown in a message: the text in single quotes (a double quote would have the TSV
// quote the whole message) when it is short and printable.
std::string shown(const std::string& text) {
    const bool printable = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    if (!printable || text.size() > 40) return "a value that cannot be shown";
    return "'" + text + "'";
}

// The residue number of a text: an optional sign and 1 to 15 digits.
std::optional<std::int64_t> whole_number(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > 15 || !all_digits(text)) return std::nullopt;
    std::int64_t number = 0;
    for (char c : text) number = number * 10 + (c - '0');
    return negative ? -number : number;
}

// Whether a coordinate text is a finite number, as a whole or followed by its standard
// uncertainty in parentheses ("11.104(3)"); the scorer reads the number before it.
bool coordinate_text(const std::string& text) {
    if (text.empty() || is_space(text.front())) return false;
    const std::size_t end = leading_number_end(text);
    if (end == 0) return false;
    if (end < text.size()) {
        if (text[end] != '(' || text.back() != ')' || text.size() < end + 3 ||
            !all_digits(std::string_view(text).substr(end + 1, text.size() - end - 2)))
            return false;
    }
    return std::isfinite(numeric_value(text));
}

// Whether a chain name can be used as it is everywhere a name goes (messages, tables, plots):
// printable ASCII without blanks, as PDBx writes its codes.
bool usable_chain_name(const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// Without group_PDB, an atom counts as an ATOM record when its residue is a standard amino
// acid (or UNK) of a polymer entity (or of an entity the file does not describe).
bool standard_polymer_residue(const std::string& name, const std::string& entity,
                              const std::map<std::string, std::string>& entity_types) {
    static const auto names = StructureParse::create_hash_3to1();
    if (!names.contains(name)) return false;
    const auto type = entity_types.find(entity);
    return type == entity_types.end() || type->second.empty() || type->second == "polymer";
}

ModelAtoms atoms_of(gemmi::cif::Document& doc, const std::string& path) {
    ModelAtoms result;
    try {
        if (doc.blocks.empty()) fail("Error: " + path + " has no atom_site coordinates\n");
        gemmi::cif::Block& block = doc.blocks.at(0);
        gemmi::cif::Table atoms = block.find(
            "_atom_site.", {"Cartn_x", "Cartn_y", "Cartn_z", "?group_PDB", "?auth_atom_id", "?label_atom_id",
                            "?auth_comp_id", "?label_comp_id", "?auth_asym_id", "?label_asym_id", "?auth_seq_id",
                            "?label_seq_id", "?pdbx_PDB_ins_code", "?pdbx_PDB_model_num", "?label_entity_id"});
        if (!atoms.ok() || atoms.length() == 0) fail("Error: " + path + " has no atom_site coordinates\n");
        const int atom_name = atoms.first_of(auth_atom, label_atom);
        const int residue_name = atoms.first_of(auth_comp, label_comp);
        const int chain_name = atoms.first_of(auth_chain, label_chain);
        const int number = atoms.first_of(auth_number, label_number);
        for (const auto& [column, what] : {std::pair{atom_name, "atom names (label_atom_id)"},
                                           std::pair{residue_name, "residue names (label_comp_id)"},
                                           std::pair{chain_name, "chain names (auth_asym_id)"},
                                           std::pair{number, "residue numbers (auth_seq_id)"}})
            if (!atoms.has_column(column))
                fail("Error: " + path + " is not a readable mmCIF file: its atom_site table has no " + what + "\n");
        const bool has_models = atoms.has_column(model_column);
        const bool has_groups = atoms.has_column(group_column);
        const bool has_insertions = atoms.has_column(insertion_column);
        const bool has_entities = atoms.has_column(entity_column);
        std::map<std::string, std::string> entity_types;
        if (!has_groups)
            for (const auto row : block.find("_entity.", {"id", "type"}))
                entity_types[gemmi::cif::as_string(row[0])] = lower_case(gemmi::cif::as_string(row[1]));
        const std::string model = has_models ? scored_model_name(block, atoms, model_column) : std::string();
        for (std::size_t r = 0; r < atoms.length(); ++r) {
            const gemmi::cif::Table::Row row = atoms[r];
            if (has_models && gemmi::cif::as_string(row[model_column]) != model) continue;
            if (gemmi::cif::as_string(row[atom_name]) != "CA") continue;
            std::string residue = gemmi::cif::as_string(row[residue_name]);
            if (has_groups && !gemmi::cif::is_null(row[group_column])) {
                if (lower_case(gemmi::cif::as_string(row[group_column])) != "atom") continue;
            } else if (!standard_polymer_residue(
                           residue, has_entities ? gemmi::cif::as_string(row[entity_column]) : std::string(),
                           entity_types)) {
                continue;
            }
            ModelAtom& atom = result.emplace_back();
            atom.chain = gemmi::cif::as_string(row[chain_name]);
            if (!usable_chain_name(atom.chain))
                fail("Error: " + path + " names a chain with a blank, a control character or a byte beyond ASCII (" +
                     shown(atom.chain) + "), which korval-rank does not read\n");
            const std::string chain_shown = atom.chain.empty() ? std::string("(blank)") : atom.chain;
            const std::string& number_text = row[number];
            if (gemmi::cif::is_null(number_text))
                fail("Error: " + path + ": a C-alpha atom of chain " + chain_shown + " has no residue number\n");
            const std::optional<std::int64_t> whole = whole_number(gemmi::cif::as_string(number_text));
            if (!whole)
                fail("Error: " + path + ": the residue number " + shown(gemmi::cif::as_string(number_text)) +
                     " of chain " + chain_shown + " is not a whole number of at most 15 digits\n");
            atom.number = *whole;
            if (has_insertions) atom.insertion = gemmi::cif::as_string(row[insertion_column]);
            atom.residue = std::move(residue);
            for (const auto& [column, text] :
                 {std::pair{x_column, &atom.x}, std::pair{y_column, &atom.y}, std::pair{z_column, &atom.z}}) {
                if (gemmi::cif::is_null(row[column]))
                    fail("Error: " + path + ": the C-alpha atom of residue " + std::to_string(atom.number) +
                         " of chain " + chain_shown + " has no coordinates\n");
                *text = gemmi::cif::as_string(row[column]);
                if (!coordinate_text(*text))
                    fail("Error: " + path + ": the C-alpha atom of residue " + std::to_string(atom.number) +
                         " of chain " + chain_shown + " has the coordinate " + shown(*text) +
                         ", not a finite number\n");
            }
        }
    } catch (const FatalError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        fail_unreadable_mmcif(path, e);
    }
    return result;
}

}  // namespace

ModelAtoms mmcif_atoms(std::string_view text, const std::string& path) {
    gemmi::cif::Document doc = read_mmcif(text, path);
    return atoms_of(doc, path);
}

std::string scored_model_name(gemmi::cif::Block& block, gemmi::cif::Table& atoms, int model_column) {
    std::string wanted = "1";
    if (const std::string* representative = block.find_value("_pdbx_nmr_representative.conformer_id");
        representative != nullptr && !gemmi::cif::is_null(*representative))
        wanted = gemmi::cif::as_string(*representative);
    bool has_wanted = false;
    bool has_one = false;
    for (std::size_t r = 0; r < atoms.length(); ++r) {
        const std::string model = gemmi::cif::as_string(atoms[r][model_column]);
        has_wanted = has_wanted || model == wanted;
        has_one = has_one || model == "1";
    }
    if (has_wanted) return wanted;
    return has_one ? "1" : gemmi::cif::as_string(atoms[0][model_column]);
}

void fail_unreadable_mmcif(const std::string& path, const std::exception& error) {
    // gemmi's messages may run over several lines; the first one says what went wrong.
    std::string what = error.what();
    what = what.substr(0, what.find('\n'));
    fail("Error: " + path + " is not a readable mmCIF file: " + what + "\n");
}

std::string read_model_bytes(const std::string& path, std::size_t limit, const std::atomic<bool>* cancel) {
    const auto cannot_read = [&path](int error) { fail_reading(path, error, Layout::one_line); };
    if (path.find('\0') != std::string::npos)
        fail("Error: the model path holds a NUL byte, which no file name can hold\n");
    // Opened without waiting: a FIFO that has no writer yet would otherwise hold the thread
    // in open() beyond the reach of Ctrl-C. Its reads below wait for the writer instead.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) cannot_read(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    std::string bytes;
    bool regular = false;
    if (::fstat(fd, &info) == 0) {
        if (S_ISDIR(info.st_mode)) cannot_read(EISDIR);
        regular = S_ISREG(info.st_mode);
        if (regular && info.st_size > 0) {
            if (static_cast<std::uintmax_t>(info.st_size) > limit) fail(too_large(path, limit));
            bytes.reserve(static_cast<std::size_t>(info.st_size));
        }
    }
    // Read in pieces up to the limit and one byte beyond it: a device or a pipe has no size
    // to check beforehand. A pipe or a device is read once it is ready (a FIFO's end comes
    // only after a writer has come and gone), a tenth of a second at a time.
    char buffer[1 << 16];
    for (;;) {
        if (!regular) {
            if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) throw Interrupted{};
            pollfd wait{fd, POLLIN, 0};
            const int ready = ::poll(&wait, 1, 100);
            if (ready < 0 && errno != EINTR && errno != EAGAIN) cannot_read(errno);
            if (ready <= 0) continue;
        }
        const std::size_t want = std::min(sizeof buffer, limit - bytes.size() + 1);
        const ssize_t got = ::read(fd, buffer, want);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) cannot_read(errno);
        if (got == 0) break;
        if (static_cast<std::size_t>(got) > limit - bytes.size()) fail(too_large(path, limit));
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

ModelText read_model(const std::string& path, bool keep_bytes, std::size_t limit, const std::atomic<bool>* cancel,
                     bool keep_document) {
    std::string bytes = read_model_bytes(path, limit, cancel);
    ModelText model;
    if (is_gzip(bytes)) {
        bytes = gunzip(bytes, path, limit);
        model.gzipped = true;
    }
    if (looks_like_cif(bytes)) {
        model.format = ModelFormat::mmcif;
        auto document = std::make_shared<gemmi::cif::Document>(read_mmcif(bytes, path));
        model.atoms = atoms_of(*document, path);
        if (keep_document) model.document = std::move(document);
    } else {
        model.lines = StructureParse::split_lines(bytes);
    }
    if (keep_bytes) model.bytes = std::move(bytes);
    return model;
}

}  // namespace korval::rank
