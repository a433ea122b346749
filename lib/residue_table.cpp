// The membrane residue table: C-alpha lines read by fixed columns, numbered by standard
// number, kept when the annotation puts them in the membrane.
#include <functional>

#include "error.hpp"
#include "structure_parse.hpp"
#include "text.hpp"

namespace StructureParse {
namespace {

// The text at 1-based columns [first, last], cut short by the end of the line; trailing
// white space and NUL characters are cut off, then every blank is removed.
std::string column_field(std::string_view line, std::size_t first, std::size_t last) {
    // The length test comes first because substr throws when its start lies past the end; a line
    // that ends before the column gives an empty field.
    std::string_view field = first - 1 < line.size() ? line.substr(first - 1, last - first + 1) : std::string_view{};
    while (!field.empty() && (korval::is_space(field.back()) || field.back() == '\0')) field.remove_suffix(1);
    std::string out;
    out.reserve(field.size());
    for (char c : field)
        if (c != ' ') out.push_back(c);
    return out;
}

// Whether column_field(line, first, last) is `text`, without making the field.
bool column_is(std::string_view line, std::size_t first, std::size_t last, std::string_view text) {
    std::string_view field = first - 1 < line.size() ? line.substr(first - 1, last - first + 1) : std::string_view{};
    while (!field.empty() && (korval::is_space(field.back()) || field.back() == '\0')) field.remove_suffix(1);
    // Counts the characters of `text` met so far. Blanks are skipped wherever they stand, so " CA
    // " and "CA  " both match "CA".
    std::size_t matched = 0;
    for (char c : field) {
        if (c == ' ') continue;
        if (matched == text.size() || c != text[matched]) return false;
        ++matched;
    }
    // A field that is only a beginning, such as "C" against "CA", leaves the count short and does
    // not match.
    return matched == text.size();
}

}  // namespace

// The value "X" makes add_chain_atoms skip the residue. A name missing from this map is kept
// there, with an empty one-letter name.
std::unordered_map<std::string, std::string> create_hash_3to1() {
    return {{"ALA", "A"}, {"CYS", "C"}, {"ASP", "D"}, {"GLU", "E"}, {"PHE", "F"}, {"GLY", "G"},
            {"HIS", "H"}, {"ILE", "I"}, {"LYS", "K"}, {"LEU", "L"}, {"MET", "M"}, {"ASN", "N"},
            {"PRO", "P"}, {"GLN", "Q"}, {"ARG", "R"}, {"SER", "S"}, {"THR", "T"}, {"VAL", "V"},
            {"TRP", "W"}, {"TYR", "Y"}, {"UNK", "X"}};
}

// Scans the whole range for one chain. To read several chains, call coordinate_lines once and pass
// its result to get_chain_coordinates for each.
double get_coordinates(ResidueTable& hash_coord, const Lines& pdb_file, const std::string& chain,
                       const MembraneResidues& residues_I, long long start, long long end,
                       const std::string& first_num, double last_std_num,
                       const std::string& pdbCode, std::ostream& out) {
    return get_chain_coordinates(hash_coord, pdb_file, coordinate_lines(pdb_file, start, end), chain, residues_I,
                                 first_num, last_std_num, pdbCode, out);
}

// Both ends are inclusive and index pdb_file unchecked, so they must lie within it; a start after
// the end gives no lines.
CoordinateLines coordinate_lines(const Lines& pdb_file, long long start, long long end) {
    CoordinateLines lines;
    for (long long i = start; i <= end; ++i) {
        const std::string& line = pdb_file[static_cast<std::size_t>(i)];
        // Column 46 closes the y field. A line of exactly 46 characters passes, and its z field,
        // columns 47 to 54, then reads as empty.
        if (line.size() < 46) {
            if (line.starts_with("END") || line.starts_with("TER")) continue;
            // Every chain's reading stops here: no line after it is read.
            lines.stop_line = static_cast<std::size_t>(i);
            break;
        }
        // Cheap column tests first: most lines of a file are not C-alpha lines.
        if (!column_is(line, 13, 16, "CA") || !column_is(line, 1, 6, "ATOM")) continue;
        // Lines are visited in ascending order, so each chain's list keeps the file's order, which
        // the numbering check in add_chain_atoms relies on.
        lines.by_chain[column_field(line, 22, 22)].push_back(static_cast<std::size_t>(i));
    }
    return lines;
}

// Turns file numbers into standard numbers that continue from last_std_num. With first 10 and
// last_std_num 24, residue 10 becomes 25 and residue 12 becomes 27, so gaps in the file's
// numbering are kept.
ChainAtoms add_chain_atoms(ResidueTable& hash_coord, std::size_t count, const std::function<CaAtom(std::size_t)>& atom_at,
                           const MembraneResidues& residues_I, double first, double last_std_num,
                           const std::string& pdbCode, std::ostream& out, std::vector<double>* added) {
    static const auto hash_3to1 = create_hash_3to1();
    ChainAtoms result;
    double previous_num = last_std_num;
    for (std::size_t k = 0; k < count; ++k) {
        CaAtom atom = atom_at(k);
        const auto code = hash_3to1.find(atom.residue_name);
        const std::string res_name = code == hash_3to1.end() ? std::string() : code->second;
        // Leaves before previous_num and the result are touched, so such a residue affects neither
        // the order check nor the next chain's offset.
        if (res_name == "X") continue;

        const double res_num = atom.number;
        const double std_num = res_num - first + 1 + last_std_num;
        // Strictly greater: a repeated number is reported and the residue stored first stays.
        if (std_num > previous_num) {
            // The annotation is asked with the file's own number, not the standard one.
            if (is_membrane_residue(residues_I, res_num)) {
                // After a step back, a number can come round again: in 1, 2, 3, 2, 3 the second 2
                // is reported and the second 3 replaces the first. `inserted` is then false, so
                // `added` lists 3 once.
                const bool inserted =
                    hash_coord
                        .insert_or_assign(std_num, residue_record{res_name, std::move(atom.x), std::move(atom.y),
                                                                  std::move(atom.z), "I", pdbCode, std_num})
                        .second;
                if (inserted && added != nullptr) added->push_back(std_num);
            }
        } else {
            out << "* Warning: problem in the sorting of the residues numbers\n"
                << "\tnumber " << korval::number_as_text(std_num) << " (name: " << res_name << " coord.: " << atom.x
                << " " << atom.y << " " << atom.z << ") follows " << korval::number_as_text(previous_num) << "\n";
        }
        // Done for residues outside the membrane and for reported ones too, so the next comparison
        // and the returned offset follow the last residue read, not the last one stored.
        previous_num = std_num;
        result.last_qualifying = std_num;
        result.any_qualifying = true;
    }
    return result;
}

// The 4 added to the returned offset separates chains: after a last number of 20 the next chain
// starts at 25, which passes the scorer's test for numbers more than 4 apart.
double get_chain_coordinates(ResidueTable& hash_coord, const Lines& pdb_file, const CoordinateLines& lines,
                             const std::string& chain, const MembraneResidues& residues_I,
                             const std::string& first_num, double last_std_num, const std::string& pdbCode,
                             std::ostream& out, std::vector<double>* added) {
    static const std::vector<std::size_t> no_lines;
    const auto listed = lines.by_chain.find(chain);
    const std::vector<std::size_t>& chain_lines = listed == lines.by_chain.end() ? no_lines : listed->second;
    const ChainAtoms atoms = add_chain_atoms(
        hash_coord, chain_lines.size(),
        [&](std::size_t k) {
            const std::string& line = pdb_file[chain_lines[k]];
            return CaAtom{column_field(line, 18, 20), korval::numeric_value(column_field(line, 23, 26)),
                          column_field(line, 31, 38), column_field(line, 39, 46), column_field(line, 47, 54)};
        },
        residues_I, korval::numeric_value(first_num), last_std_num, pdbCode, out, added);
    // The stop line belongs to the whole range, so it is fatal even for a chain with no lines.
    // Coming after the atoms, it lets their sorting warnings reach the report first.
    if (lines.stop_line)
        korval::fail("\nError! Line not complying with PDB coordinate file standards:\n" + pdb_file[*lines.stop_line] +
                     "\n");
    out << "Chain: " << chain << " ... " << (hash_coord.empty() ? "no membrane residues\n" : "OK\n");
    // With no qualifying line the received offset is kept, so that the next chain is still
    // numbered above every earlier one.
    return atoms.any_qualifying ? atoms.last_qualifying + 4 : last_std_num;
}

// The order matters: a letter's place here is its index in the energy table and decides which name
// comes first in a pair key.
std::vector<std::string> all_atoms_or_CA() {
    return {"A", "C", "D", "E", "F", "G", "H", "I", "K", "L", "M", "N", "P", "Q", "R", "S", "T", "V", "W", "Y"};
}

int residue_position(std::string_view name, const std::vector<std::string>& alphabet) {
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        if (alphabet[i] == name) return static_cast<int>(i);
    // An unlisted name, the empty one included, gets the index just past the alphabet: 20 for the
    // letters above, which the scorer treats as the empty name.
    return static_cast<int>(alphabet.size());
}

}  // namespace StructureParse
