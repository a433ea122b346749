// The one road from a structure file's lines and a membrane annotation to the scored residues.
#include "membrane_model.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "error.hpp"
#include "text.hpp"

namespace korval {
namespace {

using StructureParse::Lines;
using StructureParse::MembraneResidues;

// The text at 1-based columns [first, last], trailing white space and NULs cut off, blanks
// removed: the fields as the membrane residue table reads them.
std::string column_field(std::string_view line, std::size_t first, std::size_t last) {
    std::string_view field = first - 1 < line.size() ? line.substr(first - 1, last - first + 1) : std::string_view{};
    while (!field.empty() && (is_space(field.back()) || field.back() == '\0')) field.remove_suffix(1);
    std::string out;
    for (char c : field)
        if (c != ' ') out.push_back(c);
    return out;
}

// One residue of the model as its C-alpha line gives it.
struct ModelResidue {
    std::string chain;
    double number;
    double z;
};

// The model's residues in file order: one per C-alpha ATOM line, a line of the same chain,
// number and insertion code as the one before (an alternate location) counting once.
std::vector<ModelResidue> model_residues(const Lines& pdb_file, StructureParse::ModelRange range) {
    std::vector<ModelResidue> residues;
    std::string previous;
    for (long long i = range.start; i <= range.end; ++i) {
        const std::string& line = pdb_file[static_cast<std::size_t>(i)];
        if (line.size() < 46 || column_field(line, 13, 16) != "CA" || column_field(line, 1, 6) != "ATOM") continue;
        std::string identity = line.substr(21, 6);
        if (identity == previous) continue;
        previous = std::move(identity);
        residues.push_back({column_field(line, 22, 22), numeric_value(column_field(line, 23, 26)),
                            numeric_value(column_field(line, 47, 54))});
    }
    return residues;
}

// The same of a model given as its C-alpha atoms.
std::vector<ModelResidue> model_residues(const ModelAtoms& atoms) {
    std::vector<ModelResidue> residues;
    const ModelAtom* previous = nullptr;
    for (const ModelAtom& atom : atoms) {
        if (previous != nullptr && atom.chain == previous->chain && atom.number == previous->number &&
            atom.insertion == previous->insertion)
            continue;
        previous = &atom;
        residues.push_back({atom.chain, static_cast<double>(atom.number), numeric_value(atom.z)});
    }
    return residues;
}

void add_number(MembraneResidues& residues, double number) {
    if (!(std::fabs(number) < 1e15) || number != std::trunc(number)) return;
    const auto whole = static_cast<std::int64_t>(number);
    residues.push_back({whole, whole});
}

// The membrane residue numbers of each chain where the membrane is told by position: the
// span file's segments over the residues counted from 1 in file order, or the frame's slab.
// A residue lies in the membrane when any segment holds it: each residue is added once,
// however many segments hold it, so that a span file of a million overlapping segments
// costs its segments and the residues, not their product.
std::map<std::string, MembraneResidues> membrane_by_position(const std::vector<ModelResidue>& residues,
                                                             const Annotation& annotation) {
    std::map<std::string, MembraneResidues> by_chain;
    if (annotation.form == AnnotationForm::frame) {
        for (const ModelResidue& residue : residues)
            if (std::fabs(residue.z) <= annotation.half_thickness) add_number(by_chain[residue.chain], residue.number);
        return by_chain;
    }
    // How many segments begin and end at each residue (counted from 1), then a running count.
    std::vector<std::int64_t> change(residues.size() + 1, 0);
    const auto count = static_cast<std::int64_t>(residues.size());
    for (const StructureParse::ResidueRange& segment : annotation.segments) {
        const std::int64_t first = std::max<std::int64_t>(segment.first, 1);
        const std::int64_t last = std::min(segment.last, count);
        if (first > last) continue;
        ++change[static_cast<std::size_t>(first - 1)];
        --change[static_cast<std::size_t>(last)];
    }
    std::int64_t covering = 0;
    for (std::size_t k = 0; k < residues.size(); ++k) {
        covering += change[k];
        if (covering > 0) add_number(by_chain[residues[k].chain], residues[k].number);
    }
    return by_chain;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += ", ";
        out += item.empty() ? "(blank)" : item;
    }
    return out;
}

bool by_position(const Annotation& annotation) {
    return annotation.form == AnnotationForm::span || annotation.form == AnnotationForm::frame;
}

}  // namespace

namespace {

// What the road needs of a model, whatever its source: its chains, its residues in file
// order (for the membranes told by position), each chain's first residue number, and each
// chain's membrane residues added to the table.
struct ModelSource {
    std::vector<std::string> chains;
    std::function<std::vector<ModelResidue>()> residues;
    std::function<std::string(const std::string&)> first_number;
    std::function<double(StructureParse::ResidueTable&, const std::string& chain, const MembraneResidues&,
                         const std::string& first_num, double last_std_num, std::vector<double>* added)>
        add_chain;
};

void read_model_chains(MembraneModel& model, const ModelSource& source, const std::string& path,
                       const std::function<const Annotation&()>& annotation_of, const RoadSettings& settings) {
    const Annotation& annotation = annotation_of();
    std::vector<std::string> chains_to_process;
    std::map<std::string, MembraneResidues> positional;
    if (by_position(annotation)) {
        chains_to_process = model.model_chains;
        positional = membrane_by_position(source.residues(), annotation);
    } else {
        if (settings.list_model_chains)
            for (const std::string& chain : annotation.chains)
                if (std::find(model.model_chains.begin(), model.model_chains.end(), chain) == model.model_chains.end())
                    fail("\nError: chain " + (chain.empty() ? std::string("(blank)") : chain) +
                         " of the annotation is not in " + path + ", whose chains are " +
                         (model.model_chains.empty() ? std::string("none") : joined(model.model_chains)) + "\n");
        chains_to_process = StructureParse::compare_chains(model.model_chains, annotation.chains, path);
    }
    if (settings.chains_once) {
        std::vector<std::string> once;
        for (std::string& chain : chains_to_process)
            if (std::find(once.begin(), once.end(), chain) == once.end()) once.push_back(std::move(chain));
        chains_to_process = std::move(once);
    }
    if (settings.check_chains) settings.check_chains(chains_to_process);

    const MembraneResidues no_residues;
    double last_std_num = 0;
    for (const std::string& chain : chains_to_process) {
        ChainNumbering numbering{chain, source.first_number(chain), last_std_num, {}};
        const MembraneResidues* chain_residues = &no_residues;
        if (by_position(annotation)) {
            if (const auto found = positional.find(chain); found != positional.end()) chain_residues = &found->second;
        } else if (const auto found = annotation.by_chain.find(chain); found != annotation.by_chain.end()) {
            chain_residues = &found->second.residues;
        }
        last_std_num = source.add_chain(model.membrane_residues, chain, *chain_residues, numbering.first_num,
                                        last_std_num, &numbering.keys);
        std::sort(numbering.keys.begin(), numbering.keys.end());
        model.chains.push_back(std::move(numbering));
    }
}

// Whether the atom can stand for its chain where a PDB line would be matched by the C-alpha
// pattern: a residue name of three capital letters and no insertion code.
bool lists_its_chain(const ModelAtom& atom) {
    return atom.insertion.empty() && atom.residue.size() == 3 && is_upper(atom.residue[0]) && is_upper(atom.residue[1]) &&
           is_upper(atom.residue[2]);
}

// Standard numbers are doubles: whole numbers are exact below 2^53, and a chain's numbering
// must stay well inside that.
constexpr double exact_limit = 0x1p52;

}  // namespace

MembraneModel read_membrane_model(const Lines& pdb_file, const std::string& path,
                                  const std::function<const Annotation&()>& annotation_of, std::ostream& report,
                                  const RoadSettings& settings) {
    MembraneModel model;
    model.range = StructureParse::find_best_model(pdb_file);
    const long long start = model.range.start;
    const long long end = model.range.end;
    model.model_chains = StructureParse::chains_check_pdb(start, end, pdb_file);

    // The lines are sorted out by chain once, not read again for every chain.
    std::optional<StructureParse::ChainFirstResidues> first_residue;
    std::optional<StructureParse::CoordinateLines> coordinate_lines;
    ModelSource source;
    source.residues = [&] { return model_residues(pdb_file, model.range); };
    source.first_number = [&](const std::string& chain) {
        if (!first_residue) first_residue.emplace(pdb_file, start);
        return (*first_residue)(chain);
    };
    source.add_chain = [&](StructureParse::ResidueTable& table, const std::string& chain,
                           const MembraneResidues& residues, const std::string& first_num, double last_std_num,
                           std::vector<double>* added) {
        if (!coordinate_lines) coordinate_lines = StructureParse::coordinate_lines(pdb_file, start, end);
        return StructureParse::get_chain_coordinates(table, pdb_file, *coordinate_lines, chain, residues, first_num,
                                                     last_std_num, path, report, added);
    };
    read_model_chains(model, source, path, annotation_of, settings);
    return model;
}

MembraneModel read_membrane_model(const ModelAtoms& atoms, const std::string& path,
                                  const std::function<const Annotation&()>& annotation_of, std::ostream& report,
                                  const RoadSettings& settings) {
    MembraneModel model;
    model.range = {0, -1};
    // Each chain's atoms in file order, and its first number, as a PDB line gives them.
    std::map<std::string, std::vector<std::size_t>> by_chain;
    std::map<std::string, std::int64_t> first_numbers;
    for (std::size_t k = 0; k < atoms.size(); ++k) {
        const ModelAtom& atom = atoms[k];
        by_chain[atom.chain].push_back(k);
        if (lists_its_chain(atom) && first_numbers.emplace(atom.chain, atom.number).second)
            model.model_chains.push_back(atom.chain);
    }
    ModelSource source;
    source.residues = [&] { return model_residues(atoms); };
    source.first_number = [&](const std::string& chain) {
        const auto found = first_numbers.find(chain);
        if (found == first_numbers.end()) fail("\nError: no C-alpha line found for chain " + chain + "\n");
        return std::to_string(found->second);
    };
    source.add_chain = [&](StructureParse::ResidueTable& table, const std::string& chain,
                           const MembraneResidues& residues, const std::string& /*first_num*/, double last_std_num,
                           std::vector<double>* added) {
        static const std::vector<std::size_t> none;
        const auto listed = by_chain.find(chain);
        const std::vector<std::size_t>& chain_atoms = listed == by_chain.end() ? none : listed->second;
        const std::int64_t first = first_numbers.at(chain);
        for (const std::size_t k : chain_atoms) {
            const double std_num = static_cast<double>(atoms[k].number - first) + 1 + last_std_num;
            if (!(std::fabs(std_num) < exact_limit))
                fail("Error: the residue numbers of " + path + " lie too far apart to be counted exactly (chain " +
                     chain + ", residue " + std::to_string(atoms[k].number) + ")\n");
        }
        const StructureParse::ChainAtoms read = StructureParse::add_chain_atoms(
            table, chain_atoms.size(),
            [&](std::size_t i) {
                const ModelAtom& atom = atoms[chain_atoms[i]];
                return StructureParse::CaAtom{atom.residue, static_cast<double>(atom.number), atom.x, atom.y, atom.z};
            },
            residues, static_cast<double>(first), last_std_num, path, report, added);
        report << "Chain: " << chain << " ... " << (table.empty() ? "no membrane residues\n" : "OK\n");
        return read.any_qualifying ? read.last_qualifying + 4 : last_std_num;
    };
    read_model_chains(model, source, path, annotation_of, settings);
    return model;
}

std::optional<double> sequence_agreement(const MembraneModel& model, const Annotation& annotation) {
    std::optional<double> best;
    for (int shift = -agreement_shift; shift <= agreement_shift; ++shift) {
        std::size_t compared = 0;
        std::size_t agreeing = 0;
        for (const ChainNumbering& numbering : model.chains) {
            const auto found = annotation.by_chain.find(numbering.chain);
            if (found == annotation.by_chain.end() || found->second.sequence.empty()) continue;
            const AnnotatedChain& chain = found->second;
            const double first = numeric_value(numbering.first_num);
            for (double key : numbering.keys) {
                const double number = key - numbering.offset - 1 + first;
                for (const StructureParse::SequenceRegion& region : chain.mapped) {
                    if (number < static_cast<double>(region.first) || number > static_cast<double>(region.last))
                        continue;
                    const double position =
                        static_cast<double>(region.sequence_first) + (number - static_cast<double>(region.first)) + shift;
                    if (position < 1 || position > static_cast<double>(chain.sequence.size())) break;
                    const char letter = chain.sequence[static_cast<std::size_t>(position) - 1];
                    if (letter == 'X' || letter == 'x') break;
                    ++compared;
                    const std::string& name = model.membrane_residues.at(key).res_name;
                    if (name.size() == 1 && name[0] == letter) ++agreeing;
                    break;
                }
            }
        }
        if (compared == 0) continue;
        const double share = static_cast<double>(agreeing) / static_cast<double>(compared);
        if (!best || share > *best) best = share;
    }
    return best;
}

std::size_t model_residue_count(const Lines& pdb_file, StructureParse::ModelRange range) {
    return model_residues(pdb_file, range).size();
}

std::size_t model_residue_count(const ModelAtoms& atoms) { return model_residues(atoms).size(); }

std::string agreement_warning(const std::optional<double>& agreement) {
    if (!agreement || *agreement >= agreement_warning_below) return {};
    return "Warning: only " + format_fixed(*agreement * 100, 1) +
           " % of the membrane residues have the annotation's residue type (below " +
           format_fixed(agreement_warning_below * 100, 0) + " %): is the annotation of this protein?";
}

std::string why_no_membrane_residue(const MembraneModel& model, const Annotation& annotation) {
    // The frame and a span file place the model's C-alpha atoms themselves: without one that
    // can be read, that is the cause, not where the atoms lie.
    if ((annotation.form == AnnotationForm::frame || annotation.form == AnnotationForm::span) &&
        model.model_chains.empty())
        return "Error: no C-alpha atom of the model can be read: no ATOM line with the atom name CA and its "
               "coordinates (columns 31-54)";
    switch (annotation.form) {
        case AnnotationForm::frame:
            return "Error: no C-alpha atom of the model lies within " + number_as_text(annotation.half_thickness) +
                   " A of z = 0 (is the model placed in the membrane frame?)";
        case AnnotationForm::span:
            return "Error: no residue of the model falls in a segment of the span file " + annotation.path;
        case AnnotationForm::pdbtm_v3:
        case AnnotationForm::pdbtm_v4:
            break;
    }
    if (!annotation.pdbtm_root)
        return "Error: " + annotation.path + " is not a PDBTM annotation (no pdbtm element)";
    if (!annotation.transmembrane)
        return std::string("Error: the annotation ") + annotation.path + " marks the protein as not transmembrane (" +
               (annotation.form == AnnotationForm::pdbtm_v3 ? "TMP=\"no\"" : "transmembrane=\"no\"") + ")";
    if (annotation.chains.empty()) return "Error: the annotation " + annotation.path + " lists no chain";
    bool any_region = false;
    for (const auto& [id, chain] : annotation.by_chain) any_region = any_region || !chain.residues.empty();
    std::vector<std::string> listed;
    for (const ChainNumbering& numbering : model.chains)
        if (std::find(listed.begin(), listed.end(), numbering.chain) == listed.end()) listed.push_back(numbering.chain);
    if (!any_region) return "Error: the annotation " + annotation.path + " has no membrane region in chains " + joined(listed);
    return "Error: no residue of chains " + joined(listed) + " is numbered as the membrane regions of " +
           annotation.path;
}

}  // namespace korval
