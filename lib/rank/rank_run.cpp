// A korval-rank run: the table and annotations loaded once, the models scored on several
// threads, the rows written in input order (or ranked at the end).
#include "rank/rank_run.hpp"

#include <chrono>
#include <cmath>
#include <ctime>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "command_line.hpp"
#include "error.hpp"
#include "file_io.hpp"
#include "rank/model_file.hpp"
#include "rank/sha256.hpp"
#include "scoring_table.hpp"
#include "text.hpp"

namespace korval::rank {
namespace {

// A row's message stays one readable line even when it quotes a long line of a file.
constexpr std::size_t longest_message = 300;

std::string shortened(std::string message) {
    if (message.size() > longest_message) {
        message.resize(longest_message);
        message += "...";
    }
    return message;
}

// The time of day in UTC as ISO 8601, to the second.
std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace

HeaderInfo RankSetup::header() const {
    HeaderInfo header;
    header.xml = options.xml;
    header.digits = options.digits.text;
    header.zscore = options.zscore;
    header.number = options.number.text;
    header.probability = options.probability.text;
    header.sort = options.sort;
    header.table_path = options.table;
    header.table_sha256 = table_sha256;
    header.seed = seed;
    header.date = date;
    header.arguments = options.arguments;
    header.format = options.format;
    header.output = options.output;
    header.annotations = annotation_digests;
    header.models = models.size();
    header.model_list_sha256 = model_list_digest(models);
    return header;
}

std::string model_list_digest(const std::vector<RankSetup::Model>& models) {
    std::string list;
    for (const RankSetup::Model& model : models) {
        list += model.path;
        list += '\t';
        if (model.annotation != nullptr) list += model.annotation->path;
        list += '\n';
    }
    return sha256_hex(list);
}

namespace {

// An annotation rather than a list: a name ending in .xml or .span, or text that begins with
// an XML tag or has the shape of a span file.
bool is_single_annotation(const std::string& path, const StructureParse::Lines& lines) {
    if (xml_is_single_annotation(path) || looks_like_span(lines)) return true;
    for (const std::string& line : lines) {
        std::string_view text = line;
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        const std::size_t first = text.find_first_not_of(" \t\r\n\f");
        if (first == std::string_view::npos) continue;
        return text[first] == '<';
    }
    return false;
}

}  // namespace

RankSetup prepare_rank(const RankOptions& options, std::istream& standard_input) {
    RankSetup setup;
    setup.options = options;
    setup.date = utc_now();

    // The table: read once, checked as KORVAL checks it, its checksum taken from the same bytes.
    const std::string contents = read_or_fail(options.table, Layout::one_line);
    setup.table_sha256 = sha256_hex(contents);
    const ScoringTable hash_intp = parse_scoring_table(contents);
    check_scoring_table(hash_intp);
    setup.table.emplace(hash_intp);

    // The annotations and the models.
    std::vector<std::string> paths = collect_models(options.sources, standard_input);
    // -x: one annotation for every model (told by its name or its content), or a list.
    const std::string list = options.frame ? std::string() : read_or_fail(options.xml, Layout::one_line);
    const StructureParse::Lines xml_lines = options.frame ? StructureParse::Lines{} : StructureParse::split_lines(list);
    if (options.frame || is_single_annotation(options.xml, xml_lines)) {
        if (options.sources.empty())
            fail("Error: no model given (paths, directories, -f LIST, or a -x list of models and annotations)\n");
        const Annotation& annotation = setup.annotations.emplace_back(
            options.frame ? frame_annotation(options.half_thickness)
                          : read_annotation(options.xml, xml_lines));
        if (!options.frame) setup.annotation_digests.push_back({options.xml, sha256_hex(list)});
        for (std::string& path : paths) setup.models.push_back({std::move(path), &annotation, {}});
    } else {
        std::map<std::string, const Annotation*> by_annotation_path;
        // Each line of the list is one pairing: a model listed twice, with two annotations,
        // is scored against each, in list order.
        std::vector<std::pair<std::string, const Annotation*>> pairings;
        std::map<std::string, std::vector<const Annotation*>> by_model;
        for (auto& [model, annotation_path] : parse_annotation_list(list, options.xml)) {
            auto found = by_annotation_path.find(annotation_path);
            if (found == by_annotation_path.end()) {
                std::string digest;
                found = by_annotation_path
                            .emplace(annotation_path,
                                     &setup.annotations.emplace_back(load_annotation(annotation_path, &digest)))
                            .first;
                setup.annotation_digests.push_back({annotation_path, digest});
            }
            by_model[model].push_back(found->second);
            pairings.emplace_back(std::move(model), found->second);
        }
        if (options.sources.empty()) {
            for (auto& [model, annotation] : pairings) setup.models.push_back({std::move(model), annotation, {}});
        } else {
            for (std::string& path : paths) {
                const auto found = by_model.find(path);
                if (found == by_model.end()) {
                    setup.models.push_back({std::move(path), nullptr,
                                            "Error: the annotation list " + options.xml + " has no line for this model"});
                    continue;
                }
                for (const Annotation* annotation : found->second) setup.models.push_back({path, annotation, {}});
            }
        }
    }

    setup.seed = options.seed ? *options.seed : draw_seed();
    setup.score.zscore = options.zscore;
    setup.score.decoys = std::trunc(options.number.value);
    setup.score.probability = options.probability.value;
    setup.places = digits_places(options.digits.value);
    setup.jobs = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    return setup;
}

std::vector<std::string> input_paths(const RankSetup& setup) {
    std::vector<std::string> paths{setup.options.table, setup.options.xml};
    for (const ModelSource& source : setup.options.sources)
        if (source.kind == ModelSource::Kind::list && source.text != "-") paths.push_back(source.text);
    for (const Annotation& annotation : setup.annotations) paths.push_back(annotation.path);
    for (const RankSetup::Model& model : setup.models) paths.push_back(model.path);
    return paths;
}

Row score_one(const RankSetup& setup, const RankSetup::Model& model, const std::atomic<bool>* cancel,
              ModelObserver* observer) {
    const auto began = std::chrono::steady_clock::now();
    const std::size_t index = static_cast<std::size_t>(&model - setup.models.data());
    Row row;
    row.model = model.path;
    try {
        if (!model.error.empty()) fail(model.error);
        // The observer may want the model as read; the decoys' stream comes from its bytes.
        const bool observer_text = observer != nullptr && observer->wants_model_text();
        ModelText text =
            read_model(model.path, observer_text || setup.score.zscore, largest_model, cancel, observer_text);
        RandomEngine engine = model_engine(setup.seed, setup.score.zscore ? sha256_hex(text.bytes) : std::string());
        Checkpoint checkpoint;
        if (cancel != nullptr)
            checkpoint = [cancel] {
                if (cancel->load(std::memory_order_relaxed)) throw Interrupted{};
            };
        std::optional<ModelDetail> detail;
        if (observer != nullptr) detail.emplace();
        const ModelScore score = score_model(text, model.path, *model.annotation, *setup.table, setup.score,
                                             engine, checkpoint, detail ? &*detail : nullptr);
        if (observer != nullptr) observer->model_scored(index, model.path, text, *detail, score.E);
        row.chains = score.chains;
        row.residues = score.residues;
        row.E = score.E;
        row.absent = score.absent;
        row.decoys = score.decoys;
        row.perm = score.perm;
        row.agreement = score.agreement;
        row.coverage = score.coverage;
        row.message = score.decoy_error;
        row.ok = score.decoy_error.empty();
        for (const std::string& warning : score.warnings) row.message += (row.message.empty() ? "" : "; ") + warning;
    } catch (const FatalError& error) {
        row.message = one_line(error.message());
    } catch (const std::bad_alloc&) {
        row.message = "Error: out of memory";
    } catch (const std::exception& error) {
        row.message = one_line(std::string("Error: ") + error.what());
    }
    row.message = shortened(std::move(row.message));
    row.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (observer != nullptr) observer->row_made(index, row);
    return row;
}

RankOutcome rank_models(const RankSetup& setup, std::ostream& out, const std::atomic<bool>* cancel,
                        Progress* progress, ModelObserver* observer) {
    const std::size_t total = setup.models.size();
    const OutputFormat format = setup.options.format;
    const bool ranked = setup.options.sort != SortKey::none;
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(std::memory_order_relaxed); };

    std::vector<std::optional<Row>> rows(total);
    std::mutex mutex;
    std::condition_variable row_done;
    std::size_t done = 0;
    std::atomic<std::size_t> next{0};
    // The workers' own stop: raised when the run is cancelled, and when it ends early for any
    // other reason (a thread that cannot start, memory running out here).
    std::atomic<bool> stop{false};
    std::exception_ptr worker_failure;

    const auto work = [&] {
        try {
            for (;;) {
                if (stop.load(std::memory_order_relaxed)) return;
                const std::size_t i = next.fetch_add(1);
                if (i >= total) return;
                Row row = score_one(setup, setup.models[i], &stop, observer);
                const std::lock_guard lock(mutex);
                rows[i] = std::move(row);
                ++done;
                row_done.notify_one();
            }
        } catch (const Interrupted&) {
        } catch (...) {
            // Not even a row could be made (memory ran out): the whole run stops.
            const std::lock_guard lock(mutex);
            if (!worker_failure) worker_failure = std::current_exception();
            stop.store(true);
            row_done.notify_one();
        }
    };
    const std::size_t thread_count = std::min<std::size_t>(setup.jobs, total);
    std::vector<std::thread> threads;
    // However this function is left, the workers are told to stop and waited for.
    struct Joiner {
        std::vector<std::thread>& threads;
        std::atomic<bool>& stop;
        ~Joiner() {
            stop.store(true);
            for (std::thread& thread : threads)
                if (thread.joinable()) thread.join();
        }
    } joiner{threads, stop};
    threads.reserve(thread_count);
    for (std::size_t t = 0; t < thread_count; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error& error) {
            fail("Error: cannot start thread " + std::to_string(t + 1) + " of the " + std::to_string(thread_count) +
                 " asked for: " + error.code().message() + "\n");
        }
    }

    out << column_header(format);
    out.flush();
    RankOutcome outcome;
    outcome.best_by = ranked ? setup.options.sort : SortKey::E;
    double best_value = 0;
    // Rows come in input order: a later row takes the lead only by a lower value, and a value
    // that is no number gives way to any number, as in the ranked order.
    const auto consider = [&](const Row& row) {
        if (!row.ok) return;
        const double value = sort_value(row, outcome.best_by, setup.places);
        if (outcome.best && !(value < best_value || (std::isnan(best_value) && !std::isnan(value)))) return;
        outcome.best = row;
        best_value = value;
    };
    std::size_t written = 0;
    {
        std::unique_lock lock(mutex);
        for (;;) {
            // Woken by each finished model, and regularly for the progress display and Ctrl-C.
            row_done.wait_for(lock, std::chrono::milliseconds(100), [&] {
                return done == total || cancelled() || worker_failure ||
                       (!ranked && written < total && rows[written].has_value());
            });
            if (worker_failure) std::rethrow_exception(worker_failure);
            if (cancelled()) {
                stop.store(true);
                outcome.interrupted = true;
                break;
            }
            std::string chunk;
            // Rows in input order as soon as they are ready; a written row is let go, so that
            // memory does not grow with the length of the list.
            for (; !ranked && written < total && rows[written].has_value(); ++written) {
                chunk += row_text(*rows[written], format, setup.places);
                ++(rows[written]->ok ? outcome.scored : outcome.failed);
                consider(*rows[written]);
                rows[written].reset();
            }
            const std::size_t finished = done;
            lock.unlock();
            if (progress != nullptr) progress->update(finished, total);
            if (!chunk.empty()) {
                if (progress != nullptr) progress->before_output();
                out << chunk;
                out.flush();
            }
            lock.lock();
            if (done == total && (ranked || written == total)) break;
        }
    }
    stop.store(true);
    for (std::thread& thread : threads) thread.join();
    if (worker_failure) std::rethrow_exception(worker_failure);
    if (outcome.interrupted) return outcome;

    if (ranked) {
        std::vector<Row> all;
        all.reserve(total);
        for (std::optional<Row>& row : rows) {
            ++(row->ok ? outcome.scored : outcome.failed);
            consider(*row);
            all.push_back(std::move(*row));
        }
        sort_rows(all, setup.options.sort, setup.places);
        std::string text;
        for (const Row& row : all) text += row_text(row, format, setup.places);
        if (progress != nullptr) progress->before_output();
        out << text;
        out.flush();
    }
    return outcome;
}

std::string verdict_line(const RankOutcome& outcome, int places) {
    const std::size_t total = outcome.scored + outcome.failed;
    std::string line = "korval-rank: ";
    if (outcome.best) {
        const Row& best = *outcome.best;
        line += "best of " + std::to_string(total) + (total == 1 ? " model" : " models") + " by " +
                sort_name(outcome.best_by) + ": " + tsv_escape(best.model) + " (E " + format_fixed(*best.E, places);
        if (best.decoys) line += ", Z " + format_fixed(best.decoys->z, places);
        if (const std::optional<double> zperm = row_zperm(best)) line += ", Zperm " + format_fixed(*zperm, places);
        line += "); ";
        line += outcome.failed == 0 ? std::string("none failed")
                                    : std::to_string(outcome.failed) + " failed (status error)";
    } else {
        line += "no model scored; " + std::to_string(outcome.failed) + " of " + std::to_string(total) +
                " failed (status error)";
    }
    return line + "\n";
}

}  // namespace korval::rank
