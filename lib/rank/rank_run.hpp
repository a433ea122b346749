// A korval-rank run: the table and annotations loaded once, the models scored on several
// threads, the rows written in input order (or ranked at the end).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "rank/model_file.hpp"
#include "rank/rank_options.hpp"
#include "rank/report.hpp"
#include "rank/score_model.hpp"

namespace korval::rank {

/// Everything a run needs, prepared before the first model is scored.
struct RankSetup {
    RankOptions options;
    std::string table_sha256;
    std::optional<EnergyTable> table;
    std::deque<Annotation> annotations;  // each distinct annotation once
    std::vector<HeaderInfo::Digest> annotation_digests;  // their paths and SHA-256, in the same order
    std::string date;                    // when the run was set up (UTC, ISO 8601)
    struct Model {
        std::string path;
        const Annotation* annotation = nullptr;
        std::string error;  // a model that cannot be scored before it is read (no annotation for it)
    };
    std::vector<Model> models;
    std::uint64_t seed = 0;
    ScoreSettings score;
    int places = 4;
    unsigned jobs = 1;

    HeaderInfo header() const;
};

/// The SHA-256 of the models of a run, in order: one line each, the model's path, then a tab
/// and the path of its annotation (none with --frame). Two runs over the same models and
/// annotations give the same digest.
std::string model_list_digest(const std::vector<RankSetup::Model>& models);

/// Loads the table (and its checksum) and the annotations, lists the models, fixes the seed
/// and the number of threads. Throws FatalError for anything that stops the whole run.
RankSetup prepare_rank(const RankOptions& options, std::istream& standard_input);

/// The files the run reads, as named: the table, the annotation or annotation list, the
/// model lists (not standard input), every annotation and every model.
std::vector<std::string> input_paths(const RankSetup& setup);

/// Told of each model as it is scored, from the scoring threads (several at once): what a
/// program makes of the models beside their rows, such as per-residue output.
class ModelObserver {
public:
    virtual ~ModelObserver() = default;
    /// Whether model_scored is to be given each model as read: its bytes, and an mmCIF
    /// model's parsed document.
    virtual bool wants_model_text() const { return false; }
    /// Model `index` (its place in the run's list) is scored: `text` is the model as read,
    /// `detail` what lies behind its E. May throw FatalError: the model's row then fails with
    /// its message.
    virtual void model_scored(std::size_t index, const std::string& path, ModelText& text, const ModelDetail& detail,
                              double E) = 0;
    /// The row of model `index` is made, whether it was scored or not.
    virtual void row_made(std::size_t index, const Row& row) = 0;
};

/// Scores one model into its row; a model that cannot be scored gives a row with status
/// error and its one-line message. Throws Interrupted when `cancel` is raised meanwhile.
/// `observer`, when given, is told of the model and its row.
Row score_one(const RankSetup& setup, const RankSetup::Model& model, const std::atomic<bool>* cancel = nullptr,
              ModelObserver* observer = nullptr);

/// Told of the run's progress from the thread that writes the output.
class Progress {
public:
    virtual ~Progress() = default;
    virtual void update(std::size_t done, std::size_t total) = 0;
    /// Called before rows are written to the output.
    virtual void before_output() {}
};

struct RankOutcome {
    std::size_t scored = 0;
    std::size_t failed = 0;
    bool interrupted = false;
    // The scored model that ranks first by the run's sort key (by E with --sort none),
    // the first in input order among equals.
    std::optional<Row> best;
    SortKey best_by = SortKey::E;
};

/// The run's answer in one line for standard error, with its line feed: the best model by
/// the sort key with its E (and Z and Zperm where computed, with `places` digits), and how
/// many models failed.
std::string verdict_line(const RankOutcome& outcome, int places);

/// Runs the models on `setup.jobs` threads and writes the header and the rows to `out`;
/// `observer`, when given, is told of each model as score_one tells it.
/// When `cancel` is raised the run stops after the models in hand, without writing more.
/// Throws FatalError, after stopping the threads it started, when it cannot start them all.
RankOutcome rank_models(const RankSetup& setup, std::ostream& out, const std::atomic<bool>* cancel = nullptr,
                        Progress* progress = nullptr, ModelObserver* observer = nullptr);

}  // namespace korval::rank
