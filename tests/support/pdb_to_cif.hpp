// A PDB text written as mmCIF by its columns, for the tests that compare the two roads: each
// ATOM and HETATM line becomes an atom_site row with the same texts (the coordinates with the
// same digits), MODEL lines give the model numbers. Independent of gemmi, so that the mmCIF
// reader is checked against the PDB columns, not against gemmi's own writer. Chains may be
// renamed, residue numbers shifted and x moved, to make the models a PDB line cannot hold.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <string_view>

namespace korval::testing_support {

struct CifChanges {
    std::map<std::string, std::string> chain_names;  // PDB chain letter to the mmCIF name
    long long number_shift = 0;                     // added to every residue number
    double x_shift = 0;                             // added to every x (written with 3 decimals)
};

namespace detail {

inline std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    return std::string(text);
}

inline std::string columns(std::string_view line, std::size_t first, std::size_t count) {
    return first < line.size() ? trimmed(line.substr(first, count)) : std::string();
}

// A CIF value: "?" for none, quoted when it holds a quote or would read as something else.
inline std::string cif_value(const std::string& text) {
    if (text.empty()) return "?";
    if (text.find('\'') != std::string::npos) return "\"" + text + "\"";
    const char first = text.front();
    if (first == '_' || first == '#' || first == '$' || first == '"' || first == ';' || first == '[' ||
        first == ']' || text == "?" || text == "." || text.find(' ') != std::string::npos)
        return "'" + text + "'";
    return text;
}

}  // namespace detail

inline std::string pdb_to_cif(std::string_view pdb, const CifChanges& changes = {}) {
    std::string out =
        "data_converted\nloop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.label_atom_id\n"
        "_atom_site.label_alt_id\n_atom_site.label_comp_id\n_atom_site.auth_asym_id\n_atom_site.auth_seq_id\n"
        "_atom_site.pdbx_PDB_ins_code\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
        "_atom_site.pdbx_PDB_model_num\n";
    std::string model = "1";
    while (!pdb.empty()) {
        const std::size_t end = pdb.find('\n');
        const std::string_view line = pdb.substr(0, end);
        pdb.remove_prefix(end == std::string_view::npos ? pdb.size() : end + 1);
        if (line.starts_with("MODEL")) model = detail::columns(line, 5, 20);
        const bool atom = line.starts_with("ATOM");
        if (!atom && !line.starts_with("HETATM")) continue;
        std::string chain = detail::columns(line, 21, 1);
        if (const auto renamed = changes.chain_names.find(chain); renamed != changes.chain_names.end())
            chain = renamed->second;
        std::string number = detail::columns(line, 22, 4);
        if (changes.number_shift != 0) number = std::to_string(std::stoll(number) + changes.number_shift);
        std::string x = detail::columns(line, 30, 8);
        if (changes.x_shift != 0) {
            char moved[64];
            std::snprintf(moved, sizeof moved, "%.3f", std::stod(x) + changes.x_shift);
            x = moved;
        }
        using detail::cif_value;
        out += (atom ? "ATOM " : "HETATM ") + cif_value(detail::columns(line, 6, 5)) + " " +
               cif_value(detail::columns(line, 12, 4)) + " " +
               (detail::columns(line, 16, 1).empty() ? std::string(".") : cif_value(detail::columns(line, 16, 1))) +
               " " + cif_value(detail::columns(line, 17, 3)) + " " + cif_value(chain) + " " + cif_value(number) +
               " " + cif_value(detail::columns(line, 26, 1)) + " " + cif_value(x) + " " +
               cif_value(detail::columns(line, 38, 8)) + " " + cif_value(detail::columns(line, 46, 8)) + " " +
               cif_value(model) + "\n";
    }
    return out;
}

}  // namespace korval::testing_support
