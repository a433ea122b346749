// The one road from a structure file's lines and a membrane annotation to the scored residues.
#include "membrane_model.hpp"

#include <algorithm>
#include <cmath>
#include <map>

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

void add_number(MembraneResidues& residues, double number) {
    if (!(std::fabs(number) < 1e15) || number != std::trunc(number)) return;
    const auto whole = static_cast<std::int64_t>(number);
    residues.push_back({whole, whole});
}

// The membrane residue numbers of each chain where the membrane is told by position: the
// span file's segments over the residues counted from 1 in file order, or the frame's slab.
std::map<std::string, MembraneResidues> membrane_by_position(const Lines& pdb_file,
                                                             StructureParse::ModelRange range,
                                                             const Annotation& annotation) {
    std::map<std::string, MembraneResidues> by_chain;
    const std::vector<ModelResidue> residues = model_residues(pdb_file, range);
    if (annotation.form == AnnotationForm::frame) {
        for (const ModelResidue& residue : residues)
            if (std::fabs(residue.z) <= annotation.half_thickness) add_number(by_chain[residue.chain], residue.number);
        return by_chain;
    }
    for (const StructureParse::ResidueRange& segment : annotation.segments)
        for (std::int64_t k = std::max<std::int64_t>(segment.first, 1);
             k <= segment.last && k <= static_cast<std::int64_t>(residues.size()); ++k) {
            const ModelResidue& residue = residues[static_cast<std::size_t>(k - 1)];
            add_number(by_chain[residue.chain], residue.number);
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

MembraneModel read_membrane_model(const Lines& pdb_file, const std::string& path,
                                  const std::function<const Annotation&()>& annotation_of, std::ostream& report,
                                  const RoadSettings& settings) {
    MembraneModel model;
    model.range = StructureParse::find_best_model(pdb_file);
    const auto [start, end] = model.range;
    model.model_chains = StructureParse::chains_check_pdb(start, end, pdb_file);

    const Annotation& annotation = annotation_of();
    std::vector<std::string> chains_to_process;
    std::map<std::string, MembraneResidues> positional;
    if (by_position(annotation)) {
        chains_to_process = model.model_chains;
        positional = membrane_by_position(pdb_file, model.range, annotation);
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
    // The lines are sorted out by chain once, not read again for every chain.
    StructureParse::ChainFirstResidues first_residue(pdb_file, start);
    const StructureParse::CoordinateLines coordinate_lines =
        chains_to_process.empty() ? StructureParse::CoordinateLines{}
                                  : StructureParse::coordinate_lines(pdb_file, start, end);
    double last_std_num = 0;
    for (const std::string& chain : chains_to_process) {
        ChainNumbering numbering{chain, first_residue(chain), last_std_num, {}};
        const MembraneResidues* chain_residues = &no_residues;
        if (by_position(annotation)) {
            if (const auto found = positional.find(chain); found != positional.end()) chain_residues = &found->second;
        } else if (const auto found = annotation.by_chain.find(chain); found != annotation.by_chain.end()) {
            chain_residues = &found->second.residues;
        }
        last_std_num = StructureParse::get_chain_coordinates(model.membrane_residues, pdb_file, coordinate_lines, chain,
                                                             *chain_residues, numbering.first_num, last_std_num, path,
                                                             report, &numbering.keys);
        std::sort(numbering.keys.begin(), numbering.keys.end());
        model.chains.push_back(std::move(numbering));
    }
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
