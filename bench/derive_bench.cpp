// korval-derive on the whole training set (../shared/train): every structure and annotation
// read through the tool's readers, the pairs counted, and the complete table text written,
// as `korval-derive --structures ... --annotations ...` does. Needs ../shared beside the
// work tree; without it the benchmark reports an error and measures nothing.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "derive/derive.hpp"

namespace {

const std::string train_dir = std::string(KORVAL_SHARED_DATA_DIR) + "/../train";

void BM_DeriveTrainingSet(benchmark::State& state) {
    if (!std::filesystem::is_directory(train_dir + "/structures")) {
        state.SkipWithError("the training set (../shared/train) is not there");
        return;
    }
    std::size_t structures = 0;
    for (auto _ : state) {
        std::ostringstream err;
        const std::vector<korval::derive::InputPair> inputs =
            korval::derive::match_folders(train_dir + "/structures", train_dir + "/annotations", err);
        const std::vector<korval::derive::MembraneStructure> loaded = korval::derive::load_structures(inputs, err);
        korval::derive::PairCounts counts;
        for (const auto& s : loaded) counts += korval::derive::count_pairs(s.pairs);
        const std::string table = korval::derive::derive_table(counts, korval::derive::Settings{});
        benchmark::DoNotOptimize(table.data());
        structures = loaded.size();
    }
    state.counters["structures"] = static_cast<double>(structures);
}
BENCHMARK(BM_DeriveTrainingSet)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
