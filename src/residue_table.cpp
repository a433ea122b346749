// The membrane residue table: C-alpha lines read by fixed columns, numbered by standard
// number, kept when the annotation puts them in the membrane.
#include "error.hpp"
#include "structure_parse.hpp"
#include "text.hpp"

namespace StructureParse {
namespace {

// The text at 1-based columns [first, last], cut short by the end of the line; trailing
// white space and NUL characters are cut off, then every blank is removed.
std::string column_field(std::string_view line, std::size_t first, std::size_t last) {
    std::string_view field = first - 1 < line.size() ? line.substr(first - 1, last - first + 1) : std::string_view{};
    while (!field.empty() && (korval::is_space(field.back()) || field.back() == '\0')) field.remove_suffix(1);
    std::string out;
    out.reserve(field.size());
    for (char c : field)
        if (c != ' ') out.push_back(c);
    return out;
}

}  // namespace

std::unordered_map<std::string, std::string> create_hash_3to1() {
    return {{"ALA", "A"}, {"CYS", "C"}, {"ASP", "D"}, {"GLU", "E"}, {"PHE", "F"}, {"GLY", "G"},
            {"HIS", "H"}, {"ILE", "I"}, {"LYS", "K"}, {"LEU", "L"}, {"MET", "M"}, {"ASN", "N"},
            {"PRO", "P"}, {"GLN", "Q"}, {"ARG", "R"}, {"SER", "S"}, {"THR", "T"}, {"VAL", "V"},
            {"TRP", "W"}, {"TYR", "Y"}, {"UNK", "X"}};
}

double get_coordinates(ResidueTable& hash_coord, const Lines& pdb_file, const std::string& chain,
                       const MembraneResidues& residues_I, long long start, long long end,
                       const std::string& first_num, double last_std_num,
                       const std::string& pdbCode, std::ostream& out) {
    const auto hash_3to1 = create_hash_3to1();
    const double first = korval::numeric_value(first_num);
    double previous_num = last_std_num;
    bool any_qualifying = false;
    double last_qualifying = 0;
    for (long long i = start; i <= end; ++i) {
        const std::string& line = pdb_file[static_cast<std::size_t>(i)];
        if (line.size() < 46) {
            if (line.starts_with("END") || line.starts_with("TER")) continue;
            korval::fail("\nError! Line not complying with PDB coordinate file standards:\n" + line + "\n");
        }
        // Cheap column tests first: most lines of a file are not this chain's C-alpha lines.
        if (column_field(line, 13, 16) != "CA" || column_field(line, 1, 6) != "ATOM" ||
            column_field(line, 22, 22) != chain)
            continue;
        const auto code = hash_3to1.find(column_field(line, 18, 20));
        const std::string res_name = code == hash_3to1.end() ? std::string() : code->second;
        if (res_name == "X") continue;

        const double res_num = korval::numeric_value(column_field(line, 23, 26));
        const double std_num = res_num - first + 1 + last_std_num;
        std::string x = column_field(line, 31, 38);
        std::string y = column_field(line, 39, 46);
        std::string z = column_field(line, 47, 54);
        if (std_num > previous_num) {
            if (is_membrane_residue(residues_I, res_num))
                hash_coord.insert_or_assign(
                    std_num, residue_record{res_name, std::move(x), std::move(y), std::move(z), "I", pdbCode, std_num});
        } else {
            out << "* Warning: problem in the sorting of the residues numbers\n"
                << "\tnumber " << korval::number_as_text(std_num) << " (name: " << res_name << " coord.: " << x
                << " " << y << " " << z << ") follows " << korval::number_as_text(previous_num) << "\n";
        }
        previous_num = std_num;
        last_qualifying = std_num;
        any_qualifying = true;
    }
    out << "Chain: " << chain << " ... " << (hash_coord.empty() ? "no membrane residues\n" : "OK\n");
    // With no qualifying line the received offset is kept, so that the next chain is still
    // numbered above every earlier one.
    return any_qualifying ? last_qualifying + 4 : last_std_num;
}

std::vector<std::string> all_atoms_or_CA() {
    return {"A", "C", "D", "E", "F", "G", "H", "I", "K", "L", "M", "N", "P", "Q", "R", "S", "T", "V", "W", "Y"};
}

int residue_position(std::string_view name, const std::vector<std::string>& alphabet) {
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        if (alphabet[i] == name) return static_cast<int>(i);
    return static_cast<int>(alphabet.size());
}

}  // namespace StructureParse
