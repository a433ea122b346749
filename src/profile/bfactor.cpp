// A model with each atom's B-factor set to its residue's energy.
#include <gemmi/cif.hpp>
#include <gemmi/to_cif.hpp>

#include "profile/bfactor.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "error.hpp"
#include "rank/model_file.hpp"
#include "text.hpp"

namespace korval::profile {
namespace {

// "ATOM  " or "HETATM" at the start (tested byte by byte: this runs on every line of a file).
bool is_coordinate_line(std::string_view line) {
    if (line.size() < 6) return false;
    const char* c = line.data();
    if (c[0] == 'A') return c[1] == 'T' && c[2] == 'O' && c[3] == 'M' && c[4] == ' ' && c[5] == ' ';
    return c[0] == 'H' && c[1] == 'E' && c[2] == 'T' && c[3] == 'A' && c[4] == 'T' && c[5] == 'M';
}

// Whether columns 13-16 hold "CA" once their blanks are left out (a C-alpha atom).
bool is_ca_name(std::string_view line) {
    char name[2];
    int count = 0;
    for (std::size_t c = 12; c < 16 && c < line.size(); ++c) {
        if (line[c] == ' ' || line[c] == '\r' || line[c] == '\n') continue;
        if (count == 2) return false;
        name[count++] = line[c];
    }
    return count == 2 && name[0] == 'C' && name[1] == 'A';
}

// Columns 18-27 of an atom line (residue name, chain, number, insertion code), blank-padded,
// held in two words so that a look-up neither allocates nor hashes a string.
struct Identity {
    std::uint64_t head = 0;
    std::uint16_t tail = 0;
    bool operator==(const Identity&) const = default;
};

struct IdentityHash {
    std::size_t operator()(const Identity& identity) const {
        std::uint64_t h = identity.head * 0x9e3779b97f4a7c15ULL;
        h ^= (h >> 29) ^ (std::uint64_t{identity.tail} * 0xbf58476d1ce4e5b9ULL);
        return static_cast<std::size_t>(h ^ (h >> 32));
    }
};

Identity residue_identity(std::string_view line) {
    char bytes[10];
    std::memset(bytes, ' ', sizeof bytes);
    if (line.size() > 17) std::memcpy(bytes, line.data() + 17, std::min<std::size_t>(10, line.size() - 17));
    Identity identity;
    std::memcpy(&identity.head, bytes, 8);
    std::memcpy(&identity.tail, bytes + 8, 2);
    return identity;
}

// The residue number in columns 23-26 as the structure readers take it: the numeric value of
// the columns' text without blanks. A plain whole number, the usual case, is read directly.
double residue_number(std::string_view line) {
    char digits[4];
    std::size_t count = 0;
    for (std::size_t c = 22; c < 26 && c < line.size(); ++c)
        if (line[c] != ' ' && line[c] != '\r' && line[c] != '\n') digits[count++] = line[c];
    const std::size_t sign = count > 0 && digits[0] == '-' ? 1 : 0;
    if (count > sign && std::all_of(digits + sign, digits + count, [](char c) { return c >= '0' && c <= '9'; })) {
        double value = 0;
        for (std::size_t k = sign; k < count; ++k) value = value * 10 + (digits[k] - '0');
        return sign != 0 ? -value : value;
    }
    return numeric_value(std::string_view(digits, count));
}

// Each membrane residue's B-factor field by the identity of its atoms.
using FieldByIdentity = std::unordered_map<Identity, std::string, IdentityHash>;

// One line of `bytes` from `pos`: its text without line end, and where the next one starts.
struct Line {
    std::string_view text;
    std::string_view terminator;
    std::size_t next;
};

Line line_at(std::string_view bytes, std::size_t pos) {
    std::size_t end = bytes.find('\n', pos);
    const std::size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
    if (end == std::string_view::npos) end = bytes.size();
    std::size_t text_end = end;
    if (text_end > pos && bytes[text_end - 1] == '\r') --text_end;
    return {bytes.substr(pos, text_end - pos), bytes.substr(text_end, next - text_end), next};
}

// The copy when some atom line is shorter than 66 columns: built line by line, each short
// atom line padded with blanks up to column 60 before its field.
std::string padded_copy(std::string_view bytes, const FieldByIdentity& field_of,
                        StructureParse::ModelRange range) {
    std::string out;
    out.reserve(bytes.size() + 1024);
    std::size_t copied = 0;  // bytes[0, copied) are in `out`
    std::size_t pos = 0;
    for (long long index = 0; pos < bytes.size(); ++index) {
        const Line line = line_at(bytes, pos);
        if (is_coordinate_line(line.text)) {
            std::string_view field = "  0.00";
            if (index >= range.start && index <= range.end) {
                const auto found = field_of.find(residue_identity(line.text));
                if (found != field_of.end()) field = found->second;
            }
            const std::size_t length = line.text.size();
            out.append(bytes.substr(copied, pos + std::min<std::size_t>(length, 60) - copied));
            if (length < 60) out.append(60 - length, ' ');
            out.append(field);
            copied = pos + std::min<std::size_t>(length, 66);
        }
        pos = line.next;
    }
    out.append(bytes.substr(copied));
    return out;
}

}  // namespace

EnergyByResidue energy_by_residue(const Profile& profile) {
    EnergyByResidue energies;
    for (const ResidueEnergy& residue : profile.residues)
        energies.emplace(std::make_pair(residue.chain, residue.residue_number), residue.energy);
    return energies;
}

std::string bfactor_field(double energy) {
    if (std::isnan(energy)) energy = 0;
    energy = std::clamp(energy, -99.99, 999.99);  // what 6 columns hold with 2 decimals
    char digits[32];
    const std::to_chars_result result =
        std::to_chars(digits, digits + sizeof digits, energy, std::chars_format::fixed, 2);
    std::string text(digits, result.ptr);
    // A small negative energy is written 0.00 like any other that rounds to zero.
    if (text == "-0.00") text = "0.00";
    if (text.size() < 6) text.insert(0, 6 - text.size(), ' ');
    return text;
}

std::string pdb_with_energies(std::string_view bytes, const EnergyByResidue& energies,
                              StructureParse::ModelRange range) {
    std::string text(bytes);
    set_pdb_energies(text, energies, range);
    return text;
}

void set_pdb_energies(std::string& bytes, const EnergyByResidue& energies, StructureParse::ModelRange range) {
    // The energies by chain byte (-1 for a blank chain) and number, sorted for look-ups; a
    // chain token of more than one character cannot be a PDB file's.
    using Key = std::pair<int, double>;
    std::vector<std::pair<Key, double>> by_key;
    by_key.reserve(energies.size());
    for (const auto& [residue, energy] : energies)
        if (residue.first.size() <= 1)
            by_key.push_back(
                {{residue.first.empty() ? -1 : static_cast<unsigned char>(residue.first[0]), residue.second}, energy});
    std::sort(by_key.begin(), by_key.end());
    std::vector<bool> seen(by_key.size(), false);

    // One pass over the lines finds the coordinate lines, grouped in runs of consecutive lines
    // of the same residue (columns 18-27) and the same side of the scored model's bounds, and,
    // from the first C-alpha ATOM line of each membrane residue inside the scored model, the
    // identity of its atoms. Each residue's field is formatted once, not once per atom.
    struct Run {
        std::size_t first;     // its first line in `coordinate_lines`
        std::size_t identity;  // where its first line's columns 18-27 start in `bytes`
        bool in_model;
    };
    std::vector<std::size_t> coordinate_lines;  // where each one starts in `bytes`
    coordinate_lines.reserve(bytes.size() / 81 + 1);
    std::vector<Run> runs;
    FieldByIdentity field_of;
    field_of.reserve(by_key.size());
    bool all_full = true;  // every coordinate line reaches column 66
    const char* const data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t pos = 0;
    for (long long index = 0; pos < size; ++index) {
        const void* const newline = std::memchr(data + pos, '\n', size - pos);
        const std::size_t end = newline == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(newline) - data);
        const std::size_t text_end = end > pos && data[end - 1] == '\r' ? end - 1 : end;
        const std::string_view text(data + pos, text_end - pos);
        const bool in_model = index >= range.start && index <= range.end;
        if (is_coordinate_line(text)) {
            if (text.size() < 66) {
                all_full = false;
            } else if (all_full) {
                if (runs.empty() || runs.back().in_model != in_model ||
                    (in_model && std::memcmp(data + pos + 17, data + runs.back().identity, 10) != 0))
                    runs.push_back({coordinate_lines.size(), pos + 17, in_model});
                coordinate_lines.push_back(pos);
            }
        }
        if (in_model && !by_key.empty() && text.starts_with("ATOM") && is_ca_name(text)) {
            const char chain = text.size() > 21 ? text[21] : ' ';
            const Key key{chain == ' ' || chain == '\r' ? -1 : static_cast<unsigned char>(chain),
                          residue_number(text)};
            const auto found = std::lower_bound(by_key.begin(), by_key.end(), key,
                                                [](const auto& entry, const Key& k) { return entry.first < k; });
            if (found != by_key.end() && found->first == key) {
                const std::size_t at = static_cast<std::size_t>(found - by_key.begin());
                if (!seen[at]) {
                    seen[at] = true;
                    field_of.emplace(residue_identity(text), bfactor_field(found->second));
                }
            }
        }
        pos = newline == nullptr ? size : end + 1;
    }
    if (!all_full) {
        // Some lines get longer: the text is built again from the start.
        bytes = padded_copy(bytes, field_of, range);
        return;
    }

    // Then each coordinate line's columns 61-66 overwritten in place, one look-up a run.
    static constexpr std::string_view zero = "  0.00";
    char* const text = bytes.data();
    for (std::size_t r = 0; r < runs.size(); ++r) {
        std::string_view field = zero;
        if (runs[r].in_model && !field_of.empty()) {
            const auto found = field_of.find(residue_identity(std::string_view(text + runs[r].identity - 17, 27)));
            if (found != field_of.end()) field = found->second;
        }
        const std::size_t last = r + 1 < runs.size() ? runs[r + 1].first : coordinate_lines.size();
        for (std::size_t k = runs[r].first; k < last; ++k) std::memcpy(text + coordinate_lines[k] + 60, field.data(), 6);
    }
}

std::string mmcif_with_energies(std::string_view bytes, const std::string& path, const EnergyByResidue& energies) {
    try {
        gemmi::cif::Document doc = gemmi::cif::read_memory(bytes.data(), bytes.size(), path.c_str());
        gemmi::cif::Block& block = doc.blocks.at(0);
        gemmi::cif::Table atoms = block.find("_atom_site.", {"Cartn_x", "?B_iso_or_equiv", "?auth_asym_id", "?label_asym_id",
                                                             "?auth_seq_id", "?label_seq_id", "?pdbx_PDB_model_num"});
        if (!atoms.ok() || atoms.length() == 0)
            fail("Error: " + path + " has no atom_site coordinates\n");
        const int chain_column = atoms.has_column(2) ? 2 : 3;
        const int number_column = atoms.has_column(4) ? 4 : 5;
        const bool has_models = atoms.has_column(6);

        // The model scored: the representative conformer that the file names, else model 1,
        // else the first one.
        std::string scored_model;
        if (has_models) {
            std::string wanted = "1";
            if (const std::string* representative = block.find_value("_pdbx_nmr_representative.conformer_id");
                representative != nullptr && !gemmi::cif::is_null(*representative))
                wanted = gemmi::cif::as_string(*representative);
            const std::string first = gemmi::cif::as_string(atoms[0][6]);
            bool has_one = false;
            bool has_wanted = false;
            for (std::size_t r = 0; r < atoms.length(); ++r) {
                const std::string model = gemmi::cif::as_string(atoms[r][6]);
                has_wanted = has_wanted || model == wanted;
                has_one = has_one || model == "1";
            }
            scored_model = has_wanted ? wanted : has_one ? std::string(1, '1') : first;
        }
        std::vector<std::string> fields(atoms.length());
        for (std::size_t r = 0; r < atoms.length(); ++r) {
            const gemmi::cif::Table::Row row = atoms[r];
            double energy = 0;
            if ((!has_models || gemmi::cif::as_string(row[6]) == scored_model) && atoms.has_column(chain_column) &&
                atoms.has_column(number_column)) {
                const auto found = energies.find({gemmi::cif::as_string(row[chain_column]),
                                                  numeric_value(gemmi::cif::as_string(row[number_column]))});
                if (found != energies.end()) energy = found->second;
            }
            std::string text = bfactor_field(energy);
            text.erase(0, text.find_first_not_of(' '));
            fields[r] = std::move(text);
        }

        if (atoms.has_column(1)) {
            for (std::size_t r = 0; r < atoms.length(); ++r) atoms[r][1] = fields[r];
        } else if (atoms.loop_item != nullptr && atoms.loop_item->type == gemmi::cif::ItemType::Loop) {
            // No B-factor column: one is added at the end of the loop.
            gemmi::cif::Loop& loop = atoms.loop_item->loop;
            const std::size_t width = loop.width();
            std::vector<std::string> values;
            values.reserve(loop.values.size() + fields.size());
            for (std::size_t r = 0; r < fields.size(); ++r) {
                for (std::size_t c = 0; c < width; ++c) values.push_back(std::move(loop.values[r * width + c]));
                values.push_back(fields[r]);
            }
            loop.tags.push_back("_atom_site.B_iso_or_equiv");
            loop.values = std::move(values);
        } else {
            block.set_pair("_atom_site.B_iso_or_equiv", fields[0]);
        }
        std::ostringstream os;
        gemmi::cif::write_cif_to_stream(os, doc, gemmi::cif::Style::PreferPairs);
        return std::move(os).str();
    } catch (const FatalError&) {
        throw;
    } catch (const std::exception& e) {
        rank::fail_unreadable_mmcif(path, e);
    }
}

}  // namespace korval::profile
