// The run driver: reads the command line, then calls the stages in their fixed order.
#include "run.hpp"

#include "command_line.hpp"
#include "error.hpp"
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

    // 1. The pseudo-energy table.
    const ScoringTable hash_intp = intp_to_hash(*settings.uniq_intp_file);
    check_scoring_table(hash_intp);

    // 2. The report's first line.
    out << "\nFile: " << entpdb << "\n\n";

    // 3-5. The structure file, its model range and its chains.
    const StructureParse::Lines pdb_file = StructureParse::read_file(entpdb);
    const auto [start, end] = StructureParse::find_best_model(pdb_file);
    std::vector<std::string> chainList = StructureParse::chains_check_pdb(start, end, pdb_file);

    // 6-8. The annotation and the chains to process.
    const StructureParse::Lines xml_file = StructureParse::read_file(*settings.fileXML);
    const std::vector<std::string> xmlChains = StructureParse::chains_check_xml(xml_file);
    chainList = StructureParse::compare_chains(chainList, xmlChains, entpdb);

    // 9. The membrane residue table, chain by chain.
    StructureParse::ResidueTable empty_hash_coord;
    double last_std_num = 0;
    for (const std::string& chain : chainList) {
        const std::string first_num = StructureParse::chain_first_residue(start, pdb_file, chain);
        const StructureParse::MembraneResidues residues_I = StructureParse::intern_residues(chain, xml_file);
        last_std_num = StructureParse::get_coordinates(empty_hash_coord, pdb_file, chain, residues_I, start, end,
                                                       first_num, last_std_num, entpdb, out);
    }

    // 10. The residue count.
    const std::size_t length = empty_hash_coord.size();
    out << "\n" << length << " residues in the lipid bilayer\n\n";

    // 11. E. The pairs and the looked-up table serve the decoys too.
    const PairList structure = scored_pairs(empty_hash_coord);
    const EnergyTable table(hash_intp);
    const double score = pair_energy_sum(structure.pairs, structure.names, table, err);
    out << "E = " << format_fixed(score, digits_places(settings.digits)) << "\n\n";

    // 12. Z.
    if (settings.Zoption) {
        // The report so far goes out before the decoys: a report that cannot be written
        // stops the run here rather than after the last decoy.
        out.flush();
        require_writable(out);
        z_score(structure, table, settings.N, length, score, numeric_value(settings.pId), settings.blind,
                settings.digits, out, err, engine);
    }
    return RunOutcome::complete;
}

}  // namespace korval
