// A model with each atom's B-factor set to its residue's energy.
#include <gemmi/cif.hpp>
#include <gemmi/to_cif.hpp>

#include "profile/bfactor.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <sstream>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error.hpp"
#include "rank/model_file.hpp"
#include "text.hpp"

namespace korval::profile {
namespace {

// ---- PDB text, read line by line ----

constexpr std::string_view zero_field = "  0.00";

// One line of a text: its columns, and the line end that follows them ("\n", "\r\n", or at
// the end of the text "\r" or nothing).
struct Line {
    std::string_view text;
    std::string_view end;
};

// Cuts the first line off `rest`.
Line cut_line(std::string_view& rest) {
    const std::size_t feed = rest.find('\n');
    const std::string_view whole = rest.substr(0, feed == std::string_view::npos ? rest.size() : feed + 1);
    rest.remove_prefix(whole.size());
    std::size_t columns = whole.size();
    if (columns > 0 && whole[columns - 1] == '\n') --columns;
    if (columns > 0 && whole[columns - 1] == '\r') --columns;
    return {whole.substr(0, columns), whole.substr(columns)};
}

bool in_range(long long index, StructureParse::ModelRange range) {
    return index >= range.start && index <= range.end;
}

// Columns `first` + 1 to `first` + `count` of a line, as far as it reaches.
std::string_view columns(std::string_view text, std::size_t first, std::size_t count) {
    return text.substr(std::min(first, text.size()), count);
}

// The text without its blanks (and without stray carriage returns).
std::string without_blanks(std::string_view text) {
    std::string kept;
    for (const char c : text)
        if (c != ' ' && c != '\r' && c != '\n') kept += c;
    return kept;
}

bool is_coordinate_line(std::string_view text) { return text.starts_with("ATOM  ") || text.starts_with("HETATM"); }

// Whether `text` reads `word` once its blanks (and stray carriage returns) are left out.
bool reads(std::string_view text, std::string_view word) {
    std::size_t matched = 0;
    for (const char c : text) {
        if (c == ' ' || c == '\r' || c == '\n') continue;
        if (matched == word.size() || c != word[matched]) return false;
        ++matched;
    }
    return matched == word.size();
}

// An ATOM line whose atom name (columns 13-16) is CA.
bool is_ca_line(std::string_view text) { return text.starts_with("ATOM") && reads(columns(text, 12, 4), "CA"); }

// The residue of a C-alpha line as the profile names it: the chain token (empty for a blank
// column 22) and the numeric value of the residue number in columns 23-26.
std::pair<std::string, double> residue_key(std::string_view text) {
    const char chain = text.size() > 21 ? text[21] : ' ';
    const bool blank = chain == ' ' || chain == '\r';
    return {blank ? std::string() : std::string(1, chain), numeric_value(without_blanks(columns(text, 22, 4)))};
}

// Columns 18-27 (residue name, chain, number, insertion code), padded with blanks: the
// atoms of one residue share them.
std::string residue_identity(std::string_view text) {
    std::string identity(columns(text, 17, 10));
    identity.resize(10, ' ');
    return identity;
}

// The B-factor field of each membrane residue's atoms, by their residue identity. A membrane
// residue gives its field to the identity of its first C-alpha line in the scored model; an
// identity keeps the first field it is given.
using FieldByIdentity = std::unordered_map<std::string, std::string>;

FieldByIdentity fields_by_identity(std::string_view bytes, const EnergyByResidue& energies,
                                   StructureParse::ModelRange range) {
    FieldByIdentity fields;
    EnergyByResidue waiting = energies;  // the residues whose C-alpha line is still to come
    std::string_view rest = bytes;
    for (long long index = 0; !rest.empty() && !waiting.empty(); ++index) {
        const std::string_view text = cut_line(rest).text;
        if (!in_range(index, range) || !is_ca_line(text)) continue;
        const auto residue = waiting.find(residue_key(text));
        if (residue == waiting.end()) continue;
        fields.emplace(residue_identity(text), bfactor_field(residue->second));
        waiting.erase(residue);
    }
    return fields;
}

// A coordinate line with `field` in columns 61-66, padded with blanks to reach them.
void append_with_field(std::string& out, std::string_view text, std::string_view field) {
    const std::string_view head = text.substr(0, 60);
    out += head;
    out.append(60 - head.size(), ' ');
    out += field;
    if (text.size() > 66) out += text.substr(66);
}

// The field of an atom line of the scored model.
std::string_view field_of(const FieldByIdentity& fields, std::string_view text) {
    const auto found = fields.find(residue_identity(text));
    return found == fields.end() ? zero_field : std::string_view(found->second);
}

std::string with_fields(std::string_view bytes, const FieldByIdentity& fields, StructureParse::ModelRange range) {
    std::string out;
    out.reserve(bytes.size() + 64);
    std::string_view rest = bytes;
    for (long long index = 0; !rest.empty(); ++index) {
        const Line line = cut_line(rest);
        if (is_coordinate_line(line.text)) {
            append_with_field(out, line.text, in_range(index, range) ? field_of(fields, line.text) : zero_field);
        } else {
            out += line.text;
        }
        out += line.end;
    }
    return out;
}

// ---- mmCIF, through gemmi's CIF document ----

enum AtomColumn { x_column, b_column, auth_chain, label_chain, auth_number, label_number, model_column };

gemmi::cif::Table atom_table(gemmi::cif::Block& block, const std::string& path) {
    gemmi::cif::Table atoms = block.find("_atom_site.", {"Cartn_x", "?B_iso_or_equiv", "?auth_asym_id", "?label_asym_id",
                                                         "?auth_seq_id", "?label_seq_id", "?pdbx_PDB_model_num"});
    if (!atoms.ok() || atoms.length() == 0) fail("Error: " + path + " has no atom_site coordinates\n");
    return atoms;
}

// Each row's B-factor: its residue's energy inside the scored model, 0.00 elsewhere, written
// without leading blanks.
std::vector<std::string> row_fields(gemmi::cif::Block& block, gemmi::cif::Table& atoms,
                                    const EnergyByResidue& energies) {
    const int chain = atoms.has_column(auth_chain) ? auth_chain : label_chain;
    const int number = atoms.has_column(auth_number) ? auth_number : label_number;
    const bool has_models = atoms.has_column(model_column);
    const bool has_residues = atoms.has_column(chain) && atoms.has_column(number);
    const std::string model = has_models ? rank::scored_model_name(block, atoms, model_column) : std::string();
    std::vector<std::string> fields;
    fields.reserve(atoms.length());
    for (std::size_t r = 0; r < atoms.length(); ++r) {
        const gemmi::cif::Table::Row row = atoms[r];
        double energy = 0;
        if ((!has_models || gemmi::cif::as_string(row[model_column]) == model) && has_residues) {
            const auto found =
                energies.find({gemmi::cif::as_string(row[chain]), numeric_value(gemmi::cif::as_string(row[number]))});
            if (found != energies.end()) energy = found->second;
        }
        std::string field = bfactor_field(energy);
        fields.push_back(field.substr(field.find_first_not_of(' ')));
    }
    return fields;
}

// Puts `fields` in the B-factor column, which is added at the end of the loop when missing.
void set_b_column(gemmi::cif::Block& block, gemmi::cif::Table& atoms, const std::vector<std::string>& fields) {
    if (atoms.has_column(b_column)) {
        for (std::size_t r = 0; r < atoms.length(); ++r) atoms[r][b_column] = fields[r];
    } else if (atoms.loop_item != nullptr && atoms.loop_item->type == gemmi::cif::ItemType::Loop) {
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
    std::string text;
    append_fixed(text, energy, 2);
    // A small negative energy is written 0.00 like any other that rounds to zero.
    if (text == "-0.00") text = "0.00";
    if (text.size() < 6) text.insert(0, 6 - text.size(), ' ');
    return text;
}

namespace {

// The text with each coordinate line's field set.
std::string with_energies(std::string_view bytes, const EnergyByResidue& energies, StructureParse::ModelRange range) {
    return with_fields(bytes, fields_by_identity(bytes, energies, range), range);
}

}  // namespace

void set_pdb_energies(std::string& bytes, const EnergyByResidue& energies, StructureParse::ModelRange range) {
    bytes = with_energies(bytes, energies, range);
}

void set_pdb_energies(std::string& bytes, const Profile& profile, StructureParse::ModelRange range) {
    set_pdb_energies(bytes, energy_by_residue(profile), range);
}

bool mmcif_ca_atoms_only(gemmi::cif::Document& doc) {
    try {
        gemmi::cif::Table atoms = doc.blocks.at(0).find("_atom_site.", {"label_atom_id"});
        if (!atoms.ok() || atoms.length() == 0) return false;
        for (gemmi::cif::Table::Row row : atoms)
            if (gemmi::cif::as_string(row[0]) != "CA") return false;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string mmcif_with_energies(gemmi::cif::Document& doc, const std::string& path,
                                const EnergyByResidue& energies) {
    try {
        gemmi::cif::Block& block = doc.blocks.at(0);
        gemmi::cif::Table atoms = atom_table(block, path);
        set_b_column(block, atoms, row_fields(block, atoms, energies));
        std::ostringstream os;
        gemmi::cif::write_cif_to_stream(os, doc, gemmi::cif::Style::PreferPairs);
        return std::move(os).str();
    } catch (const FatalError&) {
        throw;
    } catch (const std::exception& e) {
        rank::fail_unreadable_mmcif(path, e);
    }
}

std::string ca_trace_pdb(const StructureParse::Lines& lines, StructureParse::ModelRange range,
                         const EnergyByResidue& energies) {
    std::string out;
    const long long first = std::max(range.start, 0LL);
    const long long last = std::min(range.end, static_cast<long long>(lines.size()) - 1);
    for (long long k = first; k <= last; ++k) {
        const std::string& line = lines[static_cast<std::size_t>(k)];
        const StructureParse::CaLine ca = StructureParse::match_ca_line(line);
        if (!ca.matched || line.size() < 54) continue;
        std::string atom = line.substr(0, std::min<std::size_t>(line.size(), 66));
        while (!atom.empty() && (atom.back() == '\n' || atom.back() == '\r')) atom.pop_back();
        if (atom.size() < 66) atom.resize(66, ' ');
        double energy = 0;
        const auto found = energies.find({std::string(ca.chain), numeric_value(std::string(ca.residue_number))});
        if (found != energies.end()) energy = found->second;
        atom.replace(60, 6, bfactor_field(energy));
        out += atom;
        out += '\n';
    }
    out += "END\n";
    return out;
}

std::string ca_trace_cif(const ModelAtoms& atoms, const EnergyByResidue& energies) {
    std::string out =
        "data_korval_trace\nloop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n"
        "_atom_site.label_atom_id\n_atom_site.label_comp_id\n_atom_site.auth_asym_id\n_atom_site.auth_seq_id\n"
        "_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n_atom_site.B_iso_or_equiv\n";
    // The chains are named by their order (c1, c2, ...): the viewer needs only to tell them
    // apart, and a name made so needs no quoting whatever the file's own names hold.
    std::map<std::string, std::size_t> chain_index;
    std::size_t serial = 0;
    for (const ModelAtom& atom : atoms) {
        const std::size_t chain = chain_index.try_emplace(atom.chain, chain_index.size() + 1).first->second;
        const bool plain_name = !atom.residue.empty() && atom.residue.size() <= 3 &&
                                std::all_of(atom.residue.begin(), atom.residue.end(), [](char c) { return is_alnum(c); });
        double energy = 0;
        if (const auto found = energies.find({atom.chain, static_cast<double>(atom.number)}); found != energies.end())
            energy = found->second;
        std::string field = bfactor_field(energy);
        out += "ATOM " + std::to_string(++serial) + " C CA " + (plain_name ? atom.residue : std::string("UNK")) +
               " c" + std::to_string(chain) + " " + std::to_string(atom.number) + " " +
               number_as_text(numeric_value(atom.x)) + " " + number_as_text(numeric_value(atom.y)) + " " +
               number_as_text(numeric_value(atom.z)) + " " + field.substr(field.find_first_not_of(' ')) + "\n";
    }
    return out;
}

}  // namespace korval::profile
