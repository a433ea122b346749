// Loading a complete pseudo-energy table: the 149 classes times the 210 letter pairs
// (31,290 lines, the generator's full table), and the same with the class -0.05_0.05
// added (31,500 lines, every key the scorer can form from coded residues).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "scorer.hpp"
#include "scoring_table.hpp"

namespace {

// The generator's full table, written by the build next to the program.
std::string full_table_path() { return KORVAL_EXAMPLE_TABLE; }

// Whether the generated table is there; if not, the benchmark is skipped with a message.
bool table_present(benchmark::State& state, const std::string& path) {
    if (std::filesystem::exists(path)) return true;
    state.SkipWithError(("missing " + path + ": build the example_table target first").c_str());
    return false;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The 210 lines of the class -0.05_0.05, in the generator's layout.
std::string low_class_lines() {
    static const char letters[] = "ACDEFGHIKLMNPQRSTVWY";
    std::string out;
    for (int a = 0; a < 20; ++a)
        for (int b = a; b < 20; ++b) {
            char line[64];
            std::snprintf(line, sizeof line, "-0.05\t0.05\tI\tI\t%c\t%c\t%.3f\t%.3f\n", letters[a], letters[b],
                          (a - b) / 1000.0, (a + b) / 100.0);
            out += line;
        }
    return out;
}

// A run loads the table once and keeps it to the end: its release is not part of the
// loading, so it stands outside the timed region.
void release_untimed(benchmark::State& state, std::unique_ptr<korval::ScoringTable>& table) {
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
}

// intp_to_hash on the 31,290-line file: opening, reading and building the map.
void BM_LoadFullTableFile(benchmark::State& state) {
    const std::string path = full_table_path();
    if (!table_present(state, path)) return;
    for (auto _ : state) {
        auto table = std::make_unique<korval::ScoringTable>(korval::intp_to_hash(path));
        korval::check_scoring_table(*table);
        benchmark::DoNotOptimize(table->size());
        release_untimed(state, table);
    }
    state.SetItemsProcessed(state.iterations() * 31290);
}
BENCHMARK(BM_LoadFullTableFile)->Unit(benchmark::kMillisecond);

// The parsing alone, on 31,500 lines held in memory.
void BM_ParseTable31500Lines(benchmark::State& state) {
    const std::string path = full_table_path();
    if (!table_present(state, path)) return;
    const std::string contents = low_class_lines() + read_text(path);
    for (auto _ : state) {
        auto table = std::make_unique<korval::ScoringTable>(korval::parse_scoring_table(contents));
        benchmark::DoNotOptimize(table->size());
        release_untimed(state, table);
    }
    state.SetItemsProcessed(state.iterations() * 31500);
}
BENCHMARK(BM_ParseTable31500Lines)->Unit(benchmark::kMillisecond);

// What KORVAL's run does instead: the file read straight into the scorer's dense table.
void BM_LoadDenseTableFile(benchmark::State& state) {
    const std::string path = full_table_path();
    if (!table_present(state, path)) return;
    for (auto _ : state) {
        const korval::DenseScoringTable table = korval::load_dense_scoring_table(path);
        korval::check_scoring_table(table);
        benchmark::DoNotOptimize(&table);
    }
    state.SetItemsProcessed(state.iterations() * 31290);
}
BENCHMARK(BM_LoadDenseTableFile)->Unit(benchmark::kMillisecond);

// Its parsing alone, on the same 31,500 lines in memory.
void BM_ParseDenseTable31500Lines(benchmark::State& state) {
    const std::string path = full_table_path();
    if (!table_present(state, path)) return;
    const std::string contents = low_class_lines() + read_text(path);
    for (auto _ : state) {
        const korval::DenseScoringTable table = korval::parse_dense_scoring_table(contents);
        benchmark::DoNotOptimize(&table);
    }
    state.SetItemsProcessed(state.iterations() * 31500);
}
BENCHMARK(BM_ParseDenseTable31500Lines)->Unit(benchmark::kMillisecond);

}  // namespace
