// Reading a large structure file: its lines, the model range and the chains with their first
// residue numbers, then the membrane residue table. The file, about 90,600 atoms, repeats the
// ATOM lines of 2A79's chains A and B twenty times, each copy under two chain ids of its own
// (40 chains), with a TER line after each chain.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "structure_parse.hpp"

namespace {

namespace fs = std::filesystem;
using StructureParse::Lines;

constexpr int copies = 20;
constexpr char chain_ids[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";

// The large file, written once per process and removed at its end.
struct LargeFile {
    std::string path;

    LargeFile() {
        std::ifstream in(std::string(KORVAL_DATA_DIR) + "/2a79.pdb");
        std::vector<std::string> chain_a;
        std::vector<std::string> chain_b;
        std::string line;
        while (std::getline(in, line))
            if (line.starts_with("ATOM") && line.size() > 21) {
                if (line[21] == 'A') chain_a.push_back(line);
                if (line[21] == 'B') chain_b.push_back(line);
            }
        path = (fs::temp_directory_path() / ("korval_readers_bench_" + std::to_string(::getpid()) + ".pdb")).string();
        std::ofstream out(path, std::ios::binary);
        out << "HEADER    MEMBRANE PROTEIN                        BENCHMARK\n";
        for (int k = 0; k < copies; ++k)
            for (int c = 0; c < 2; ++c) {
                const char id = chain_ids[2 * k + c];
                for (std::string atom : c == 0 ? chain_a : chain_b) {
                    atom[21] = id;
                    out << atom << '\n';
                }
                out << "TER\n";
            }
        out << "END\n";
    }

    ~LargeFile() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

const std::string& large_file() {
    static const LargeFile file;
    return file.path;
}

std::size_t heap_in_use() { return mallinfo2().uordblks; }

// What the run does before the annotation: the lines, the model range and the chains.
// lines_MB is the heap that the lines hold once read, against the file's size.
void BM_ModelRangeAndChains(benchmark::State& state) {
    const std::string& path = large_file();
    std::size_t chains = 0;
    std::size_t heap = 0;
    for (auto _ : state) {
        const std::size_t before = heap_in_use();
        const Lines lines = StructureParse::read_file(path);
        heap = heap_in_use() - before;
        const auto [start, end] = StructureParse::find_best_model(lines);
        chains = StructureParse::chains_check_pdb(start, end, lines).size();
    }
    const auto file_bytes = static_cast<double>(fs::file_size(path));
    state.counters["chains"] = static_cast<double>(chains);
    state.counters["file_MB"] = file_bytes / 1e6;
    state.counters["lines_MB"] = static_cast<double>(heap) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes));
}
BENCHMARK(BM_ModelRangeAndChains)->Unit(benchmark::kMillisecond);

// The steps one by one, on lines already read.
struct Loaded {
    Lines lines = StructureParse::read_file(large_file());
    StructureParse::ModelRange range = StructureParse::find_best_model(lines);
    std::vector<std::string> chains = StructureParse::chains_check_pdb(range.start, range.end, lines);
};

const Loaded& loaded() {
    static const Loaded l;
    return l;
}

void BM_FindBestModel(benchmark::State& state) {
    const Loaded& l = loaded();
    for (auto _ : state) benchmark::DoNotOptimize(StructureParse::find_best_model(l.lines));
}
BENCHMARK(BM_FindBestModel)->Unit(benchmark::kMillisecond);

void BM_ChainsCheckPdb(benchmark::State& state) {
    const Loaded& l = loaded();
    for (auto _ : state) benchmark::DoNotOptimize(StructureParse::chains_check_pdb(l.range.start, l.range.end, l.lines));
}
BENCHMARK(BM_ChainsCheckPdb)->Unit(benchmark::kMillisecond);

// Each chain's scan starts at the range's first line: 40 scans, the last over nearly all lines.
void BM_ChainFirstResidues(benchmark::State& state) {
    const Loaded& l = loaded();
    for (auto _ : state)
        for (const std::string& chain : l.chains)
            benchmark::DoNotOptimize(StructureParse::chain_first_residue(l.range.start, l.lines, chain));
}
BENCHMARK(BM_ChainFirstResidues)->Unit(benchmark::kMillisecond);

// read_file alone.
void BM_ReadFile(benchmark::State& state) {
    const std::string& path = large_file();
    for (auto _ : state) benchmark::DoNotOptimize(StructureParse::read_file(path).size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(path)));
}
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond);

// The membrane residue table for all 40 chains, every residue in the membrane: each call
// reads the whole range by columns.
void BM_MembraneResidueTable(benchmark::State& state) {
    const Lines lines = StructureParse::read_file(large_file());
    const auto [start, end] = StructureParse::find_best_model(lines);
    const auto chain_list = StructureParse::chains_check_pdb(start, end, lines);
    std::vector<std::string> first_nums;
    for (const std::string& chain : chain_list) first_nums.push_back(StructureParse::chain_first_residue(start, lines, chain));
    const StructureParse::MembraneResidues everything = {{0, 9999}};
    std::size_t stored = 0;
    for (auto _ : state) {
        StructureParse::ResidueTable table;
        std::ostringstream out;
        double last_std_num = 0;
        for (std::size_t c = 0; c < chain_list.size(); ++c)
            last_std_num = StructureParse::get_coordinates(table, lines, chain_list[c], everything, start, end,
                                                           first_nums[c], last_std_num, "large.pdb", out);
        stored = table.size();
    }
    state.counters["residues"] = static_cast<double>(stored);
}
BENCHMARK(BM_MembraneResidueTable)->Unit(benchmark::kMillisecond);

}  // namespace
