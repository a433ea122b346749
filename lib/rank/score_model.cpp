// Scoring one model against a loaded table and annotation.
#include "rank/score_model.hpp"

#include <algorithm>
#include <array>
#include <ostream>
#include <random>
#include <streambuf>

#include "error.hpp"
#include "file_io.hpp"
#include "rank/sha256.hpp"
#include "text.hpp"
#include "null_stream.hpp"

namespace korval::rank {

// Turns one model and an annotation into a ModelScore. Two of the score_model overloads read a
// MembraneModel, from file lines or from C-alpha atoms, and the third picks between them by
// format. Both readers hand over to score_membrane_model, which checks for membrane residues,
// measures agreement and coverage, then moves the residue table out of the model to build the
// pairs behind E, the permutation moments and, when asked, the decoys. Only the decoys draw from
// the engine, which model_engine can seed from the run's seed and the model's content.
Annotation make_annotation(std::string path, const StructureParse::Lines& xml_file) {
    return read_pdbtm_annotation(std::move(path), xml_file);
}

// The digest covers the contents as read_or_fail returns them, before they are split into lines.
// It is stored before the annotation is built, so the caller has it even if that step throws.
Annotation load_annotation(const std::string& path, std::string* sha256) {
    if (path.find('\0') != std::string::npos)
        fail("Error: the annotation path holds a NUL byte, which no file name can hold\n");
    const std::string contents = read_or_fail(path, Layout::one_line);
    if (sha256 != nullptr) *sha256 = sha256_hex(contents);
    return read_annotation(path, StructureParse::split_lines(contents));
}

namespace {

// The road's settings for a korval-rank model: a chain listed again is scored again, residues
// and pairs added anew, as KORVAL does; the pairs grow with the square of the listings, so a
// chain listed many times is refused.
RoadSettings rank_road(const Annotation& annotation) {
    RoadSettings road;
    road.list_model_chains = true;
    // The lambda holds the annotation by reference, so the settings must not outlive it. The map's
    // keys are views into `chains`, which stays put for the length of the call.
    road.check_chains = [&annotation](const std::vector<std::string>& chains) {
        std::map<std::string_view, std::size_t> listings;
        for (const std::string& chain : chains)
            if (const std::size_t times = ++listings[chain]; times > most_listings) {
                // The running count has only reached the first listing over the limit, so the
                // whole list is counted for the message: a chain listed 6 times trips at its fifth
                // listing but is reported with 6.
                const std::size_t all = static_cast<std::size_t>(std::count(chains.begin(), chains.end(), chain));
                korval::fail("Error: " + annotation.path + " lists chain " + chain + " " + std::to_string(all) +
                             " times; korval-rank scores a chain listed at most " + std::to_string(most_listings) +
                             " times\n");
            }
    };
    return road;
}

// Declared ahead because the score_model overloads call it before its definition. The residue
// count comes as a function so that the counting is done only for a span annotation, which alone
// needs it.
ModelScore score_membrane_model(MembraneModel model, const std::function<std::size_t()>& residue_count,
                                const Annotation& annotation, const EnergyTable& table, const ScoreSettings& settings,
                                RandomEngine& engine, const Checkpoint& checkpoint, ModelDetail* detail);

}  // namespace

ModelScore score_model(const StructureParse::Lines& pdb_file, const std::string& path, const Annotation& annotation,
                       const EnergyTable& table, const ScoreSettings& settings, RandomEngine& engine,
                       const Checkpoint& checkpoint, ModelDetail* detail) {
    // The chain lines and residue-order warnings of a KORVAL run belong to its report; here
    // they go nowhere.
    NullStream discard;
    // The lambda's explicit return type matters: without it the lambda would return a copy of the
    // annotation instead of a reference to the loaded one.
    MembraneModel model = read_membrane_model(
        pdb_file, path, [&annotation]() -> const Annotation& { return annotation; }, discard, rank_road(annotation));
    // The range is copied out first, since the model has been moved away by the time the counting
    // lambda runs.
    const StructureParse::ModelRange range = model.range;
    return score_membrane_model(
        std::move(model), [&] { return model_residue_count(pdb_file, range); }, annotation, table, settings, engine,
        checkpoint, detail);
}

ModelScore score_model(const ModelAtoms& atoms, const std::string& path, const Annotation& annotation,
                       const EnergyTable& table, const ScoreSettings& settings, RandomEngine& engine,
                       const Checkpoint& checkpoint, ModelDetail* detail) {
    NullStream discard;
    // As for file lines, but the residues are counted from the atoms themselves, so no line range
    // has to be kept.
    MembraneModel model = read_membrane_model(
        atoms, path, [&annotation]() -> const Annotation& { return annotation; }, discard, rank_road(annotation));
    return score_membrane_model(
        std::move(model), [&] { return model_residue_count(atoms); }, annotation, table, settings, engine, checkpoint,
        detail);
}

ModelScore score_model(const ModelText& text, const std::string& path, const Annotation& annotation,
                       const EnergyTable& table, const ScoreSettings& settings, RandomEngine& engine,
                       const Checkpoint& checkpoint, ModelDetail* detail) {
    // Any format other than mmCIF is scored from its lines.
    if (text.format == ModelFormat::mmcif)
        return score_model(text.atoms, path, annotation, table, settings, engine, checkpoint, detail);
    return score_model(text.lines, path, annotation, table, settings, engine, checkpoint, detail);
}

namespace {

ModelScore score_membrane_model(MembraneModel model, const std::function<std::size_t()>& residue_count,
                                const Annotation& annotation, const EnergyTable& table, const ScoreSettings& settings,
                                RandomEngine& engine, const Checkpoint& checkpoint, ModelDetail* detail) {
    // The absent-key warnings of a KORVAL run belong to its report; here they go nowhere.
    NullStream discard;
    ModelScore score;
    // Stops before anything is moved out of the model, because the message is worked out from the
    // model and the annotation.
    if (model.membrane_residues.empty()) fail(why_no_membrane_residue(model, annotation));
    score.chains = model.chains.size();
    score.agreement = sequence_agreement(model, annotation);
    if (std::string warning = agreement_warning(score.agreement); !warning.empty())
        score.warnings.push_back(std::move(warning));
    // Coverage reads the model's chains, so it has to be taken before they are moved into `detail`
    // below.
    score.coverage = membrane_coverage(model, annotation);
    if (std::string warning = coverage_warning(score.coverage); !warning.empty())
        score.warnings.push_back(std::move(warning));
    // A differing residue count only adds a warning; the model is still scored.
    if (annotation.form == AnnotationForm::span) {
        const std::size_t residues = residue_count();
        if (static_cast<std::int64_t>(residues) != annotation.span_residues)
            score.warnings.push_back("Warning: the span file counts " + std::to_string(annotation.span_residues) +
                                     " residues, the model has " + std::to_string(residues));
    }
    StructureParse::ResidueTable local_table;
    // The reference points at the caller's detail or at a local table, so the steps below are the
    // same in both cases and nothing is copied for `detail`.
    StructureParse::ResidueTable& residues = detail != nullptr ? detail->membrane_residues : local_table;
    residues = std::move(model.membrane_residues);
    if (detail != nullptr) {
        detail->range = model.range;
        detail->chains = std::move(model.chains);
    }
    score.residues = residues.size();

    // E.
    PairList local_pairs;
    PairList& structure = detail != nullptr ? detail->structure : local_pairs;
    structure = scored_pairs(residues);
    if (detail == nullptr) {
        score.E = pair_energy_sum(structure.pairs, structure.names, table, discard, &score.absent);
    } else {
        // The same sum, term by term in pair order, each term also shared half and half
        // between its two positions.
        const std::size_t positions = structure.names.size();
        // assign resets every position, so a ModelDetail used for an earlier model carries nothing
        // over.
        detail->residue_energy.assign(positions, 0.0);
        detail->residue_partners.assign(positions, 0);
        double* const share = detail->residue_energy.data();
        std::size_t* const partners = detail->residue_partners.data();
        // The pairs come by first position: that position's share and count are kept at hand
        // while its pairs go by (the additions are the same, in the same order), which spares
        // the sum a round trip through memory at every pair.
        constexpr std::size_t none = static_cast<std::size_t>(-1);
        // The largest std::size_t stands for "no position yet", as no position can have that
        // index.
        std::size_t first = none;
        double first_share = 0;
        std::size_t first_partners = 0;
        double E = 0;
        for (const ScoredPair& pair : structure.pairs) {
            // On a new first position the old one's totals are stored and the new one's loaded,
            // not zeroed, because it may already have shares as the second of earlier pairs. With
            // pairs (0,1), (0,2), (1,2) and terms 2, 4, 6, position 1 starts from 1 and ends at 4;
            // the shares 3, 4 and 5 add up to E = 12.
            if (pair.i != first) {
                if (first != none) {
                    share[first] = first_share;
                    partners[first] = first_partners;
                }
                first = pair.i;
                first_share = share[first];
                first_partners = partners[first];
            }
            const EnergyTable::Entry& entry = table.at(static_cast<int>(pair.distance_class),
                                                       structure.names[pair.i], structure.names[pair.j]);
            // A pair whose key the table lacks is only counted: it adds nothing to E, to the
            // shares or to the partner counts.
            if (!entry.present) {
                ++score.absent;
                continue;
            }
            // The energy is linear in the distance: m = 0.5, d = 6 and p = -4 give a term of -1,
            // so -0.5 for each of the two positions.
            const double term = (entry.m * pair.d) + entry.p;
            E = E + term;
            const double half = term / 2;
            first_share += half;
            ++first_partners;
            // When both ends are the same position, both halves go to the local totals. Written to
            // share[pair.j], the second half would be overwritten when first_share is stored.
            if (pair.j == first) {
                first_share += half;
                ++first_partners;
            } else {
                share[pair.j] += half;
                ++partners[pair.j];
            }
        }
        // Stores the totals of the last first position, which no later pair does. Without pairs
        // there is nothing to store.
        if (first != none) {
            share[first] = first_share;
            partners[first] = first_partners;
        }
        score.E = E;
    }

    // The exact moments over every arrangement of the names.
    score.perm = permutation_moments(structure, table);

    // The decoys.
    if (settings.zscore) {
        // Stays empty when there is no checkpoint. Otherwise it drops the number it is called
        // with, since a checkpoint takes no argument.
        std::function<void(double)> between_decoys;
        if (checkpoint) between_decoys = [&checkpoint](double) { checkpoint(); };
        DecoyStatistics decoys = decoy_statistics(structure, table, settings.decoys, settings.probability, score.E,
                                                  engine, discard, between_decoys, nullptr, checkpoint);
        // A non-empty `undefined` is the reason the statistics could not be had. The decoys are
        // then left unset and the reason kept, while E and the rest of the score stand.
        if (decoys.undefined.empty())
            score.decoys = std::move(decoys);
        else
            score.decoy_error = one_line(decoys.undefined);
    }
    return score;
}

}  // namespace

namespace {

// How many whole numbers the ranges hold, each number once however the ranges overlap.
double numbers_held(StructureParse::MembraneResidues ranges) {
    // Sorted by first number, overlapping ranges can be merged in one pass. The parameter is a
    // copy, so the caller's ranges keep their order.
    std::sort(ranges.begin(), ranges.end(),
              [](const StructureParse::ResidueRange& a, const StructureParse::ResidueRange& b) { return a.first < b.first; });
    double count = 0;
    bool open = false;
    std::int64_t first = 0;
    std::int64_t last = 0;
    for (const StructureParse::ResidueRange& range : ranges) {
        // A range that ends before it starts holds no number.
        if (range.last < range.first) continue;
        // An overlapping range extends the open run, and max keeps the end when the range lies
        // wholly inside. Ranges 1-10, 5-12 and 20-22 become 1-12 and 20-22, which hold 12 + 3 = 15
        // numbers.
        if (open && range.first <= last) {
            last = std::max(last, range.last);
            continue;
        }
        // Both ends count, hence the + 1. Converting before subtracting avoids integer overflow on
        // extreme bounds.
        if (open) count += static_cast<double>(last) - static_cast<double>(first) + 1;
        first = range.first;
        last = range.last;
        open = true;
    }
    if (open) count += static_cast<double>(last) - static_cast<double>(first) + 1;
    return count;
}

}  // namespace

std::optional<double> membrane_coverage(const MembraneModel& model, const Annotation& annotation) {
    if (annotation.form == AnnotationForm::span || annotation.form == AnnotationForm::frame) return std::nullopt;
    double annotated = 0;
    double present = 0;
    for (const ChainNumbering& numbering : model.chains) {
        const auto found = annotation.by_chain.find(numbering.chain);
        // A chain without an entry in the annotation counts on neither side of the share.
        if (found == annotation.by_chain.end()) continue;
        annotated += numbers_held(found->second.residues);
        present += static_cast<double>(numbering.keys.size());
    }
    // Also keeps the division below from dividing by zero.
    if (!(annotated > 0)) return std::nullopt;
    // With 30 keys for 40 annotated numbers the share is 0.75. The cap holds it at 1 should the
    // model have more keys than the annotation has numbers.
    return std::min(1.0, present / annotated);
}

std::string coverage_warning(const std::optional<double>& coverage) {
    // An unknown coverage gives no warning, nor does one of exactly 0.5.
    if (!coverage || *coverage >= coverage_warning_below) return {};
    return "Warning: the model has only " + format_fixed(*coverage * 100, 1) +
           " % of the annotation's membrane residues (below " + format_fixed(coverage_warning_below * 100, 0) +
           " %): its E is not comparable with a whole model's";
}

RandomEngine model_engine(std::uint64_t seed, std::string_view content_sha256) {
    Sha256 hash;
    hash.update("korval-rank model content stream\n");
    hash.update(std::to_string(seed));
    // The NUL byte keeps seed and digest apart: without it, seed 1 before "2a" and seed 12 before
    // "a" would hash the same text. The explicit length is needed because a plain "\0" literal
    // would convert to an empty view. Any change to the hashed bytes changes the draws of every
    // model.
    hash.update(std::string_view("\0", 1));
    hash.update(content_sha256);
    const std::array<std::uint8_t, 32> digest = hash.finish();
    // The words are put together by shifts, most significant byte first, so they do not depend on
    // the machine's byte order.
    std::array<std::uint32_t, 8> words{};
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = (std::uint32_t{digest[4 * i]} << 24) | (std::uint32_t{digest[4 * i + 1]} << 16) |
                   (std::uint32_t{digest[4 * i + 2]} << 8) | std::uint32_t{digest[4 * i + 3]};
    std::seed_seq sequence(words.begin(), words.end());
    return RandomEngine(sequence);
}

std::uint64_t draw_seed() {
    std::random_device device;
    // Two 32-bit draws fill 64 bits and the mask drops the upper 11, leaving a seed from 0 to
    // 9007199254740991.
    return ((std::uint64_t{device()} << 32) | std::uint64_t{device()}) & ((std::uint64_t{1} << 53) - 1);
}

}  // namespace korval::rank
