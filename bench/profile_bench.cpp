// What per-residue output costs per model in korval-rank: reading and scoring the bundled
// example 1a0s (E only) as a run does, then the same with its profile made and its three
// files written (TSV, SVG, B-factor copy), and the profile pieces on their own.
//
//   ./build/profile_bench            (configure with -DKORVAL_BENCHMARKS=ON)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "file_io.hpp"
#include "profile/bfactor.hpp"
#include "profile/profile_run.hpp"
#include "profile/residue_profile.hpp"
#include "profile/svg_plot.hpp"
#include "rank/model_file.hpp"
#include "rank/score_model.hpp"
#include "scoring_table.hpp"

namespace {

using namespace korval;

const std::string model_path = std::string(KORVAL_EXAMPLES_DIR) + "/1a0s.pdb";

struct Inputs {
    EnergyTable table;
    rank::Annotation annotation;
};

const Inputs& inputs() {
    static const Inputs loaded = [] {
        std::string text;
        read_whole_file(std::string(KORVAL_EXAMPLES_DIR) + "/../data/membrane-ca.intp", text);
        return Inputs{EnergyTable(parse_scoring_table(text)),
                      rank::load_annotation(std::string(KORVAL_EXAMPLES_DIR) + "/1a0s.xml")};
    }();
    return loaded;
}

void BM_ReadAndScore(benchmark::State& state) {
    const Inputs& in = inputs();
    for (auto _ : state) {
        rank::ModelText text = rank::read_model(model_path);
        RandomEngine engine(1);
        benchmark::DoNotOptimize(rank::score_model(text.lines, model_path, in.annotation, in.table, {}, engine));
    }
}
BENCHMARK(BM_ReadAndScore)->Unit(benchmark::kMicrosecond);

void BM_ReadScoreAndWriteProfile(benchmark::State& state) {
    const Inputs& in = inputs();
    char name[] = "/tmp/korval-profile-bench-XXXXXX";
    const std::string directory = ::mkdtemp(name);
    profile::ProfileBook book({directory, false, 9, 4}, {model_path});
    for (auto _ : state) {
        rank::ModelText text = rank::read_model(model_path, true);
        RandomEngine engine(1);
        rank::ModelDetail detail;
        const rank::ModelScore score =
            rank::score_model(text.lines, model_path, in.annotation, in.table, {}, engine, {}, &detail);
        book.model_scored(0, model_path, text, detail, score.E);
        // Each model's files are new files in a run: the ones just written are taken away.
        state.PauseTiming();
        for (const char* ending : {".profile.tsv", ".profile.svg", ".bfactor.pdb"})
            ::unlink((directory + "/1a0s" + ending).c_str());
        state.ResumeTiming();
    }
    std::filesystem::remove_all(directory);
}
BENCHMARK(BM_ReadScoreAndWriteProfile)->Unit(benchmark::kMicrosecond);

// The pieces: the profile, its TSV and plot, and the B-factor copy (made in memory).
void BM_ProfilePieces(benchmark::State& state) {
    const Inputs& in = inputs();
    rank::ModelText text = rank::read_model(model_path, true);
    RandomEngine engine(1);
    rank::ModelDetail detail;
    const double E = rank::score_model(text.lines, model_path, in.annotation, in.table, {}, engine, {}, &detail).E;
    const int piece = static_cast<int>(state.range(0));
    const profile::Profile made = profile::residue_profile(detail, E, 9);
    const profile::EnergyByResidue energies = profile::energy_by_residue(made);
    for (auto _ : state) {
        if (piece == 0) benchmark::DoNotOptimize(profile::residue_profile(detail, E, 9));
        if (piece == 1) benchmark::DoNotOptimize(profile::profile_tsv(made, 4));
        if (piece == 2) benchmark::DoNotOptimize(profile::profile_svg(made, model_path));
        if (piece == 3) profile::set_pdb_energies(text.bytes, energies, detail.range);
    }
    state.SetLabel(piece == 0 ? "residue energies" : piece == 1 ? "TSV" : piece == 2 ? "SVG" : "B-factor copy");
}
BENCHMARK(BM_ProfilePieces)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
