// A model with each atom's B-factor set to its residue's energy.
#include <gemmi/cif.hpp>
#include <gemmi/to_cif.hpp>

#include "profile/bfactor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <set>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "error.hpp"
#include "text.hpp"

namespace korval::profile {
namespace {

bool is_coordinate_line(std::string_view line) { return line.starts_with("ATOM  ") || line.starts_with("HETATM"); }

// The text at 1-based columns [first, last] without blanks, cut short by the end of the line.
std::string field(std::string_view line, std::size_t first, std::size_t last) {
    std::string out;
    for (std::size_t c = first - 1; c < last && c < line.size(); ++c)
        if (line[c] != ' ' && line[c] != '\r' && line[c] != '\n') out += line[c];
    return out;
}

// Columns 18-27 of an atom line (residue name, chain, number, insertion code), blank-padded.
std::string residue_identity(std::string_view line) {
    std::string identity(line.size() > 17 ? line.substr(17, 10) : std::string_view());
    identity.resize(10, ' ');
    return identity;
}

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
    char text[32];
    std::snprintf(text, sizeof text, "%6.2f", energy);
    // A small negative energy is written 0.00 like any other that rounds to zero.
    if (std::string_view(text) == " -0.00") return "  0.00";
    return text;
}

std::string pdb_with_energies(std::string_view bytes, const EnergyByResidue& energies,
                              StructureParse::ModelRange range) {
    // First the residues: the identity of the first C-alpha line of each membrane residue.
    // Each residue's field is formatted once, not once per atom.
    std::unordered_map<std::string, std::string> field_of;
    {
        std::set<std::pair<std::string, double>> seen;
        std::size_t pos = 0;
        for (long long index = 0; pos < bytes.size() && index <= range.end; ++index) {
            const Line line = line_at(bytes, pos);
            pos = line.next;
            if (index < range.start || !line.text.starts_with("ATOM") || field(line.text, 13, 16) != "CA") continue;
            std::pair<std::string, double> key{field(line.text, 22, 22), numeric_value(field(line.text, 23, 26))};
            const auto found = energies.find(key);
            if (found == energies.end() || !seen.insert(std::move(key)).second) continue;
            field_of.emplace(residue_identity(line.text), bfactor_field(found->second));
        }
    }

    std::string out;
    out.reserve(bytes.size() + 64);
    std::size_t pos = 0;
    for (long long index = 0; pos < bytes.size(); ++index) {
        const Line line = line_at(bytes, pos);
        if (!is_coordinate_line(line.text)) {
            out.append(bytes.substr(pos, line.next - pos));
        } else {
            std::string_view field = "  0.00";
            if (index >= range.start && index <= range.end) {
                const auto found = field_of.find(residue_identity(line.text));
                if (found != field_of.end()) field = found->second;
            }
            const std::size_t at = out.size();
            out.append(line.text);
            if (line.text.size() < 66) out.append(66 - line.text.size(), ' ');
            out.replace(at + 60, 6, field);
            out.append(line.terminator);
        }
        pos = line.next;
    }
    return out;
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
            scored_model = gemmi::cif::as_string(atoms[0][6]);
            bool has_one = false;
            bool has_wanted = false;
            for (std::size_t r = 0; r < atoms.length(); ++r) {
                const std::string model = gemmi::cif::as_string(atoms[r][6]);
                has_wanted = has_wanted || model == wanted;
                has_one = has_one || model == "1";
            }
            if (has_wanted)
                scored_model = wanted;
            else if (has_one)
                scored_model = "1";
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
        std::string what = e.what();
        what = what.substr(0, what.find('\n'));
        fail("Error: " + path + " is not a readable mmCIF file: " + what + "\n");
    }
}

}  // namespace korval::profile
