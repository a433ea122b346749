// Scoring one model against a loaded table and annotation: the stages of a KORVAL run in
// the same order (model range, chains, membrane residue table, E, decoys), without its report.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "membrane_model.hpp"
#include "permutation_moments.hpp"
#include "rank/model_file.hpp"
#include "scorer.hpp"
#include "structure_parse.hpp"
#include "zscore.hpp"

namespace korval::rank {

/// An annotation loaded once for all the models that use it.
using Annotation = korval::Annotation;

/// Builds an annotation from its lines.
Annotation make_annotation(std::string path, const StructureParse::Lines& xml_file);

/// Reads and builds the annotation at `path`; throws FatalError when it cannot be read.
Annotation load_annotation(const std::string& path, std::string* sha256 = nullptr);

/// The most times one chain may be listed by the annotation of a scored model: each listing
/// adds the chain's residues again, and the pairs grow with the square of the listings.
inline constexpr std::size_t most_listings = 4;

/// What is asked of each model besides E.
struct ScoreSettings {
    bool zscore = false;
    double decoys = 50;        // a whole number of decoys
    double probability = 0.5;  // identity at or below which a decoy's shuffling stops
};

/// The results of one model.
struct ModelScore {
    std::size_t chains = 0;    // chains processed
    std::size_t residues = 0;  // residues in the lipid bilayer
    double E = 0;
    std::size_t absent = 0;                  // pairs of the model whose key the table lacks
    PermutationMoments perm;                 // E over every arrangement of the model's names
    std::optional<DecoyStatistics> decoys;   // with the Z-score, when it could be computed
    std::string decoy_error;                 // why it could not (one line), else empty
    std::optional<double> agreement;         // see korval::sequence_agreement
    std::optional<double> coverage;          // see membrane_coverage
    std::vector<std::string> warnings;       // one line each: inputs that may not belong together
};

using ChainNumbering = korval::ChainNumbering;

/// Everything behind E, for callers that look at the model residue by residue or pair by pair.
struct ModelDetail {
    StructureParse::ModelRange range;         // the lines of the model scored (a PDB model)
    std::vector<ChainNumbering> chains;       // in the order processed
    StructureParse::ResidueTable membrane_residues;  // the membrane residue table
    PairList structure;                       // positions in ascending standard number, scored pairs
    // Each position's share of E: half of the term m x d + p of every scored pair it is in
    // whose key the table holds, added in pair order; and the number of those pairs.
    std::vector<double> residue_energy;
    std::vector<std::size_t> residue_partners;
};

/// The share of the annotation's membrane residues that the model has: of every residue number
/// that the membrane regions of the chains processed hold (each number once per chain, each
/// chain as often as it is processed), the share found among the model's C-alpha atoms. None
/// where the membrane is told by position (span file, frame) or the regions hold no number.
std::optional<double> membrane_coverage(const MembraneModel& model, const Annotation& annotation);

/// Below this coverage a scored model's row warns that it holds only part of the annotated
/// membrane: its E sums fewer pairs, and is not comparable with a whole model's. A model of the
/// whole protein covers nearly all of it (1A0S, 1AFO and 2L0J 100 %), while a fragment or a
/// model of one domain falls far below.
inline constexpr double coverage_warning_below = 0.5;

/// The warning for a coverage below `coverage_warning_below`, else empty.
std::string coverage_warning(const std::optional<double>& coverage);

/// Called between decoys; may throw to abandon the model.
using Checkpoint = std::function<void()>;

/// Scores the model whose structure file lines are `pdb_file` (`path` is its name in messages):
/// E always, and the decoy statistics when asked, drawing from `engine`. Throws FatalError
/// with the stage's message when the model cannot be scored, a model without membrane residue
/// included (the message says why). Fills `detail` when given.
ModelScore score_model(const StructureParse::Lines& pdb_file, const std::string& path, const Annotation& annotation,
                       const EnergyTable& table, const ScoreSettings& settings, RandomEngine& engine,
                       const Checkpoint& checkpoint = {}, ModelDetail* detail = nullptr);

/// The same for a model given as its C-alpha atoms (an mmCIF model).
ModelScore score_model(const ModelAtoms& atoms, const std::string& path, const Annotation& annotation,
                       const EnergyTable& table, const ScoreSettings& settings, RandomEngine& engine,
                       const Checkpoint& checkpoint = {}, ModelDetail* detail = nullptr);

/// The same for a model as read_model read it: its lines or its C-alpha atoms.
ModelScore score_model(const ModelText& text, const std::string& path, const Annotation& annotation,
                       const EnergyTable& table, const ScoreSettings& settings, RandomEngine& engine,
                       const Checkpoint& checkpoint = {}, ModelDetail* detail = nullptr);

/// The random stream of one model: seeded from the run's seed and the SHA-256 of the model's
/// content (decompressed), so that a model gets the same draws whatever its path, and
/// whichever run, job, shard or machine scores it.
RandomEngine model_engine(std::uint64_t seed, std::string_view content_sha256);

/// A fresh run seed from the system's entropy, below 2^53 so that every JSON reader of the
/// provenance gets it back exactly.
std::uint64_t draw_seed();


}  // namespace korval::rank
