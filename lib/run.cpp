// The run driver: reads the command line, then calls the stages in their fixed order.
#include "run.hpp"

#include <optional>

#include "command_line.hpp"
#include "error.hpp"
#include "membrane_model.hpp"
#include "scorer.hpp"
#include "scoring_table.hpp"
#include "structure_parse.hpp"
#include "text.hpp"

namespace korval {

RunOutcome run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, RandomEngine& engine) {
    const RunSettings settings = parse_command_line(args, err);
    if (settings.opt_help) {
        display_help(out);
        return RunOutcome::help;
    }
    check_settings(settings, err);
    const std::string& entpdb = *settings.entpdb;

    // The pseudo-energy table, read straight into the scorer's form.
    const DenseScoringTable hash_intp = load_dense_scoring_table(*settings.uniq_intp_file);
    check_scoring_table(hash_intp);

    // The report's first line.
    out << "\nFile: " << entpdb << "\n\n";

    // The structure file, its model range and chains, the annotation, the chains to
    // process and the membrane residue table, whose chain lines go to the report.
    const StructureParse::Lines pdb_file = StructureParse::read_file(entpdb);
    std::optional<Annotation> annotation;
    const auto read_annotation_file = [&]() -> const Annotation& {
        annotation = read_pdbtm_annotation(*settings.fileXML, StructureParse::read_file(*settings.fileXML));
        return *annotation;
    };
    const StructureParse::ResidueTable empty_hash_coord =
        read_membrane_model(pdb_file, entpdb, read_annotation_file, out).membrane_residues;

    // The residue count.
    const std::size_t length = empty_hash_coord.size();
    out << "\n" << length << " residues in the lipid bilayer\n\n";

    // E. The pairs and the table serve the decoys too.
    const PairList structure = scored_pairs(empty_hash_coord);
    const EnergyTable& table = hash_intp.energies;
    const double score = calcul_score(structure, table, err);
    out << "E = " << format_fixed(score, digits_places(settings.digits.value)) << "\n\n";

    // Z against sequence decoys, when asked.
    if (settings.Zoption) {
        // The report so far goes out before the decoys: a report that cannot be written
        // stops the run here rather than after the last decoy.
        out.flush();
        require_writable(out);
        z_score(structure, table, settings.N, length, score, settings.pId.value, settings.blind, settings.digits,
                out, err, engine);
    }
    return RunOutcome::complete;
}

}  // namespace korval
