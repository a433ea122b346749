// A run over many models: preparation, threads, order, ranking, stopping.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "error.hpp"
#include "rank/rank_run.hpp"

namespace {

using namespace korval::rank;
namespace fs = std::filesystem;

const std::string data = KORVAL_RANK_DATA_DIR;
const std::string table = std::string(KORVAL_TABLES_DIR) + "/full.intp";

// Fills RankOptions directly, without parse_rank_options, so the checks made on a command line do
// not apply; a test can then change any field before prepare_rank. The default annotation fits the
// 1afo models, and passing a list as xml with no models lets the list supply them.
RankOptions options_for(const std::vector<std::string>& models, const std::string& xml = data + "/1afo.xml") {
    RankOptions options;
    options.table = table;
    options.xml = xml;
    for (const std::string& model : models) options.sources.push_back({ModelSource::Kind::path, model});
    // A fixed seed, so that two setups made from the same options draw the same decoys and their
    // rows can be compared.
    options.seed = 11;
    return options;
}

// The rows without the seconds column, which is the only one that changes from run to run.
std::string without_seconds(const std::string& text) {
    std::istringstream lines(text);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        // Lines starting with # are kept as they are. The line of column names is not one of them,
        // so its seconds heading becomes "-" too, the same in both texts being compared.
        if (!line.starts_with("#")) {
            // Start of the current field. Each pass moves it just past the next tab: in "a\tb\tc"
            // it goes 0, 2, 4. After 15 passes it stands on the 16th column. The line must have at
            // least 15 tabs, since a failed find gives npos, and npos + 1 wraps to 0, the start of
            // the line.
            std::size_t at = 0;
            // the columns before it: model ... perm_sd, absent_keys, seq_agreement, coverage
            for (int field = 0; field < 15; ++field) at = line.find('\t', at) + 1;
            // If no tab follows, the count becomes very large and replace stops at the end of the
            // line, so this also works when seconds is the last column.
            line.replace(at, line.find('\t', at) - at, "-");
        }
        out += line + "\n";
    }
    return out;
}

// Returns all that rank_models writes, header lines included. The setup is const and can be run
// again, which the tests use to compare one run with another.
std::string run(const RankSetup& setup, RankOutcome* outcome = nullptr, const std::atomic<bool>* cancel = nullptr) {
    std::ostringstream out;
    const RankOutcome result = rank_models(setup, out, cancel);
    if (outcome != nullptr) *outcome = result;
    return out.str();
}

// Gives the message of a setup that fails. The marker returned otherwise matches no expected
// message, so a setup that wrongly succeeds shows up as a plain mismatch.
std::string setup_error(const RankOptions& options) {
    std::istringstream none;
    try {
        prepare_rank(options, none);
    } catch (const korval::FatalError& error) {
        return error.what();
    }
    return "(no error)";
}

// The first field of each model's row, in the order written. Lines starting with # and the line of
// column names are left out, so an empty result means no rows even if a header was written.
std::vector<std::string> model_column(const std::string& text) {
    std::istringstream lines(text);
    std::vector<std::string> models;
    std::string line;
    while (std::getline(lines, line))
        if (!line.starts_with("#") && !line.starts_with("model\t")) models.push_back(line.substr(0, line.find('\t')));
    return models;
}

TEST(RankRun, RowsInInputOrderWhateverTheNumberOfThreads) {
    std::vector<std::string> models;
    // Eight rounds of five files make 40 models, enough for four threads to finish out of turn.
    // The files repeat on purpose: each mention must get its own row.
    for (int round = 0; round < 8; ++round)
        for (const char* name : {"1afo.pdb", "1afo.cif", "missing.pdb", "ensemble.pdb", "1afo.pdb.gz"})
            models.push_back(data + "/" + name);
    std::istringstream none;
    RankOptions in_input_order = options_for(models);
    // Without this the rows could be ranked by E, and the comparison with the input list would not
    // hold.
    in_input_order.sort = SortKey::none;
    RankSetup one = prepare_rank(in_input_order, none);
    one.jobs = 1;
    RankSetup four = prepare_rank(in_input_order, none);
    four.jobs = 4;
    RankOutcome outcome;
    const std::string rows = run(one, &outcome);
    EXPECT_EQ(model_column(rows), models);
    EXPECT_EQ(without_seconds(run(four)), without_seconds(rows));
    // Four of the five files in each round can be read, so 4 x 8 = 32 are scored and the 8
    // mentions of missing.pdb fail. A failed model still has a row and does not stop the run.
    EXPECT_EQ(outcome.scored, 32u);
    EXPECT_EQ(outcome.failed, 8u);
    EXPECT_FALSE(outcome.interrupted);
}

// The decoys are random, so equal rows need each model's draws to depend on the seed and the
// model, not on which thread takes it or when. One generator shared by the threads in order of
// arrival would break this.
TEST(RankRun, SeededDecoysDoNotDependOnTheThreads) {
    std::vector<std::string> models;
    for (int round = 0; round < 3; ++round)
        for (const char* name : {"1afo.pdb", "ensemble.pdb", "1afo.cif"}) models.push_back(data + "/" + name);
    RankOptions options = options_for(models);
    options.zscore = true;
    options.number = "20";
    std::istringstream none;
    RankSetup one = prepare_rank(options, none);
    one.jobs = 1;
    RankSetup three = prepare_rank(options, none);
    three.jobs = 3;
    const std::string rows = run(one);
    EXPECT_EQ(without_seconds(run(three)), without_seconds(rows));
    // Two runs that failed in the same way would also compare equal, so this makes sure that the
    // rows hold scores.
    EXPECT_THAT(rows, testing::Not(testing::HasSubstr("\terror\t")));
}

TEST(RankRun, RankedRowsComeAtTheEnd) {
    // The failing model is second and the ensemble third, so both have to move: input places 0, 1,
    // 2, 3 come out as 2, 0, 3, 1.
    RankOptions options =
        options_for({data + "/1afo.pdb", data + "/missing.pdb", data + "/ensemble.pdb", data + "/1afo.cif"});
    options.sort = SortKey::E;
    std::istringstream none;
    // E: ensemble (best conformer 2) below 1afo; equal E keep their order; failures last.
    EXPECT_EQ(model_column(run(prepare_rank(options, none))),
              (std::vector<std::string>{data + "/ensemble.pdb", data + "/1afo.pdb", data + "/1afo.cif",
                                        data + "/missing.pdb"}));
}

TEST(RankRun, AStoppedRunWritesNoRow) {
    std::istringstream none;
    const RankSetup setup = prepare_rank(options_for({data + "/1afo.pdb", data + "/1afo.cif"}), none);
    // Set before the run starts, so the result does not depend on timing.
    std::atomic<bool> cancel{true};
    RankOutcome outcome;
    const std::string text = run(setup, &outcome, &cancel);
    EXPECT_TRUE(outcome.interrupted);
    // Looks at the rows and not at the whole text, because header lines may already have been
    // written.
    EXPECT_TRUE(model_column(text).empty());
}

TEST(RankRun, EachAnnotationOfAListLoadedOnceAndMatchedByModel) {
    std::string name = (fs::temp_directory_path() / "korval-rank-run-XXXXXX").string();
    // mkdtemp overwrites the six X in place, so it needs a writable buffer that it can change,
    // hence name.data() on a non-const string.
    const fs::path dir = ::mkdtemp(name.data());
    const std::string list = (dir / "pairs.tsv").string();
    // The unnamed stream is closed at the end of this statement, so the list is complete on disk
    // before prepare_rank reads it.
    std::ofstream(list) << data << "/1afo.pdb\t" << data << "/1afo.xml\n"
                        << data << "/2l0j.cif.gz\t" << data << "/2l0j.xml\n"
                        << data << "/ensemble.cif\t" << data << "/1afo.xml\n";
    std::istringstream none;
    const RankSetup from_list = prepare_rank(options_for({}, list), none);
    // Three lines name only two different annotations; 1afo.xml is on the first and the third.
    EXPECT_EQ(from_list.annotations.size(), 2u);
    ASSERT_EQ(from_list.models.size(), 3u);
    EXPECT_EQ(from_list.models[1].path, data + "/2l0j.cif.gz");
    EXPECT_EQ(from_list.models[1].annotation->path, data + "/2l0j.xml");
    // Compares the pointers: both models share one loaded annotation, not two equal copies.
    EXPECT_EQ(from_list.models[0].annotation, from_list.models[2].annotation);

    // Models given besides the list look their annotation up in it.
    const RankSetup chosen = prepare_rank(options_for({data + "/ensemble.cif", data + "/2l0j.pdb"}, list), none);
    // The models given replace those of the list, which now serves only for the lookup: two
    // models, not three or five.
    ASSERT_EQ(chosen.models.size(), 2u);
    EXPECT_EQ(chosen.models[0].annotation->path, data + "/1afo.xml");
    // The list has 2l0j.cif.gz but not 2l0j.pdb, and a similar name is not enough. Setup does not
    // throw for this; the model keeps a null annotation and an error, which must be checked before
    // the annotation is used. score_one then turns that error into a failed row.
    EXPECT_EQ(chosen.models[1].annotation, nullptr);
    EXPECT_EQ(chosen.models[1].error, "Error: the annotation list " + list + " has no line for this model");
    const Row row = score_one(chosen, chosen.models[1]);
    EXPECT_FALSE(row.ok);
    EXPECT_EQ(row.message, chosen.models[1].error);
    fs::remove_all(dir);
}

// Records what a run tells its observer, from whichever thread tells it.
class Recorder : public ModelObserver {
public:
    // A model whose path equals refused makes model_scored fail; wants_text is the answer given
    // when the run asks whether to pass on the model's text.
    explicit Recorder(bool wants_text, std::string refused = "") : wants_text_(wants_text), refused_(std::move(refused)) {}
    bool wants_model_text() const override { return wants_text_; }
    void model_scored(std::size_t index, const std::string& path, ModelText& text, const ModelDetail& detail,
                      double E) override {
        // Comes before the lock and the map entry, so a refused model leaves nothing in scored_.
        if (path == refused_) korval::fail("Error: refused " + path + "\n");
        // Scoring threads may call at the same time, and inserting into a std::map from two
        // threads at once is a data race.
        const std::lock_guard lock(mutex_);
        Scored& scored = scored_[index];
        scored.path = path;
        scored.residues = detail.membrane_residues.size();
        scored.E = E;
        // Only whether the text was there is kept, not the text itself, so nothing here refers to
        // it after the call.
        scored.has_bytes = !text.bytes.empty();
        scored.has_document = text.document != nullptr;
    }
    // Called for failed models too, so rows_ can have places that scored_ lacks.
    void row_made(std::size_t index, const Row& row) override {
        const std::lock_guard lock(mutex_);
        rows_[index] = row;
    }
    struct Scored {
        std::string path;
        std::size_t residues = 0;
        double E = 0;
        bool has_bytes = false;
        bool has_document = false;
    };
    // Keyed by the model's place in the input. The tests read both maps without the lock, so they
    // must do so only after rank_models or score_one has returned.
    std::map<std::size_t, Scored> scored_;
    std::map<std::size_t, Row> rows_;

private:
    bool wants_text_;
    std::string refused_;
    std::mutex mutex_;
};

TEST(RankRun, ObserverToldOfEachScoredModelAndEachRowByItsPlace) {
    const std::vector<std::string> models = {data + "/1afo.pdb", data + "/missing.pdb", data + "/1afo.cif",
                                             data + "/ensemble.pdb"};
    std::istringstream none;
    RankSetup setup = prepare_rank(options_for(models), none);
    setup.jobs = 2;
    // The same setup is run both ways, so the only difference is whether the observer asks for the
    // text.
    for (const bool wants_text : {false, true}) {
        Recorder recorder(wants_text);
        std::ostringstream out;
        const RankOutcome outcome = rank_models(setup, out, nullptr, nullptr, &recorder);
        EXPECT_EQ(outcome.scored, 3u);
        // The rows are the same as without an observer.
        EXPECT_EQ(without_seconds(out.str()), without_seconds(run(setup)));
        // Checked before the loop because operator[] on a map would quietly add an empty row for a
        // missing place.
        ASSERT_EQ(recorder.rows_.size(), models.size());
        for (std::size_t k = 0; k < models.size(); ++k) EXPECT_EQ(recorder.rows_[k].model, models[k]);
        EXPECT_FALSE(recorder.rows_[1].ok);
        // The model that cannot be read is not scored; the others come with their detail and,
        // when asked, as read: the bytes, and the mmCIF model's document.
        ASSERT_EQ(recorder.scored_.size(), 3u);
        EXPECT_FALSE(recorder.scored_.contains(1));
        for (const std::size_t k : {0u, 2u, 3u}) {
            const Recorder::Scored& scored = recorder.scored_[k];
            EXPECT_EQ(scored.path, models[k]);
            EXPECT_EQ(scored.E, recorder.rows_[k].E);
            EXPECT_EQ(scored.residues, recorder.rows_[k].residues);
            EXPECT_EQ(scored.has_bytes, wants_text) << k;
            // Place 2 is 1afo.cif, the only mmCIF file among the models; the PDB files have bytes
            // but no document.
            EXPECT_EQ(scored.has_document, wants_text && k == 2) << k;
        }
    }
    // An observer that fails on a model makes that model's row fail with its message.
    Recorder refusing(false, models[3]);
    const Row row = score_one(setup, setup.models[3], nullptr, &refusing);
    EXPECT_FALSE(row.ok);
    // The observer's text ended in a newline, which the row's message drops so that it fits on one
    // line of output.
    EXPECT_EQ(row.message, "Error: refused " + models[3]);
    // The observer is told of the failed row as well, under place 3, although score_one was handed
    // just the model. at() throws if the row is absent instead of adding an empty one.
    EXPECT_EQ(refusing.rows_.at(3).message, row.message);
}

// These faults concern the table or the annotations, which the whole run depends on, so
// prepare_rank throws. A fault in a single model only fails that model's row.
TEST(RankRun, SetupErrors) {
    RankOptions no_table = options_for({"m.pdb"});
    no_table.table = "/nonexistent/t.intp";
    EXPECT_EQ(setup_error(no_table), "Error while reading /nonexistent/t.intp: No such file or directory\n");

    RankOptions corrupted = options_for({"m.pdb"});
    corrupted.table = std::string(KORVAL_TABLES_DIR) + "/no_last_sentinel.intp";
    EXPECT_EQ(setup_error(corrupted), "\nError: corrupted scoring table for -e argument\n");

    EXPECT_EQ(setup_error(options_for({"m.pdb"}, "/nonexistent/a.xml")),
              "Error while reading /nonexistent/a.xml: No such file or directory\n");
    // The same message as for the .xml file above, but here the name is taken as a list of models
    // and annotations.
    EXPECT_EQ(setup_error(options_for({"m.pdb"}, "/nonexistent/pairs.tsv")),
              "Error while reading /nonexistent/pairs.tsv: No such file or directory\n");

    std::string name = (fs::temp_directory_path() / "korval-rank-run-XXXXXX").string();
    const fs::path dir = ::mkdtemp(name.data());
    const std::string list = (dir / "pairs.tsv").string();
    // The list itself can be read; the annotation it names cannot. That stops the setup, unlike a
    // model that the list does not mention.
    std::ofstream(list) << "m.pdb\t/nonexistent/b.xml\n";
    EXPECT_EQ(setup_error(options_for({}, list)), "Error while reading /nonexistent/b.xml: No such file or directory\n");
    fs::remove_all(dir);
}

TEST(RankRun, SettingsTakenFromTheOptions) {
    RankOptions options = options_for({data + "/1afo.pdb"});
    // The text is cut to a whole number and not rounded: 7.9 gives 7 decoys, not 8.
    options.number = "7.9";
    options.probability = "0.25";
    options.digits = "06";
    options.jobs = 3;
    // options_for sets a seed, so it has to be removed for prepare_rank to draw one.
    options.seed.reset();
    std::istringstream none;
    const RankSetup setup = prepare_rank(options, none);
    EXPECT_EQ(setup.score.decoys, 7.0);
    // 0.25 is exact in binary, so comparing with == is sound here.
    EXPECT_EQ(setup.score.probability, 0.25);
    EXPECT_EQ(setup.places, 6);
    EXPECT_EQ(setup.jobs, 3u);
    // Without a seed one is drawn: two runs differ (1 chance in 2^64 of a false alarm).
    EXPECT_NE(setup.seed, prepare_rank(options, none).seed);
}

}  // namespace
