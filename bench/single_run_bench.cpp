// KORVAL's whole single run (table, structure, annotation, membrane residue table, pairs, E)
// side by side with reading its three input files and nothing more, for a small and a large
// structure, both with the default potential data/membrane-ca.intp:
//
//   small: examples/1a0s.pdb (porin trimer, 3 chains, 521 membrane residues) and 1a0s.xml;
//   large: an assembly of 12 copies of the trimer side by side (36 chains, 6,252 membrane
//          residues, 9.7 MB), each chain annotated as 1a0s.xml annotates its original; written
//          once per process and removed at its end.
//
//   ./build/single_run_bench          (configure with -DKORVAL_BENCHMARKS=ON)
//
// The run is the program's own driver with the report written to memory; the files come from
// the page cache, as in any repeated run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "file_io.hpp"
#include "run.hpp"
#include "structure_parse.hpp"
#include "zscore.hpp"

namespace {

namespace fs = std::filesystem;

const std::string examples = KORVAL_EXAMPLES_DIR;
const std::string potential = std::string(KORVAL_EXAMPLES_DIR) + "/../data/membrane-ca.intp";

constexpr int copies = 12;
constexpr char chain_ids[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr double spacing = 90.0;  // A between neighbouring trimers, a 4 x 3 grid in x and y

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string coordinate(double value) {
    char text[16];
    std::snprintf(text, sizeof text, "%8.3f", value);
    return text;
}

// The large structure and its annotation, in a folder of their own.
struct Assembly {
    fs::path folder;
    std::string pdb;
    std::string xml;

    Assembly() {
        folder = fs::temp_directory_path() / ("korval_single_run_bench_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        pdb = (folder / "assembly.pdb").string();
        xml = (folder / "assembly.xml").string();
        const std::string original_chains = "PQR";

        const std::vector<std::string> atoms = lines_of(examples + "/1a0s.pdb");
        std::ofstream structure(pdb, std::ios::binary);
        structure << "HEADER    MEMBRANE PROTEIN                        BENCHMARK\n";
        for (int k = 0; k < copies; ++k)
            for (std::string line : atoms) {
                if (!(line.starts_with("ATOM") || line.starts_with("HETATM") || line.starts_with("TER")) ||
                    line.size() < 22)
                    continue;
                const std::size_t c = original_chains.find(line[21]);
                if (c == std::string::npos) continue;
                line[21] = chain_ids[3 * k + static_cast<int>(c)];
                if (!line.starts_with("TER") && line.size() >= 46)
                    line = line.substr(0, 30) + coordinate(std::stod(line.substr(30, 8)) + spacing * (k % 4)) +
                           coordinate(std::stod(line.substr(38, 8)) + spacing * (k / 4)) + line.substr(46);
                structure << line << '\n';
            }
        structure << "END\n";

        // The annotation: its head, each chain block once for every copy under the copy's
        // chain id, its tail.
        const std::vector<std::string> annotation = lines_of(examples + "/1a0s.xml");
        std::vector<std::string> head, tail;
        std::vector<std::vector<std::string>> blocks;
        bool inside = false;
        for (const std::string& line : annotation) {
            if (line.find("<CHAIN ") != std::string::npos) {
                blocks.emplace_back();
                inside = true;
            }
            if (inside)
                blocks.back().push_back(line);
            else
                (blocks.empty() ? head : tail).push_back(line);
            if (line.find("</CHAIN>") != std::string::npos) inside = false;
        }
        std::ofstream out(xml, std::ios::binary);
        for (const std::string& line : head) out << line << '\n';
        for (int k = 0; k < copies; ++k)
            for (std::size_t b = 0; b < blocks.size(); ++b)
                for (std::string line : blocks[b]) {
                    const std::string from = std::string("CHAINID=\"") + original_chains[b] + "\"";
                    if (const std::size_t at = line.find(from); at != std::string::npos)
                        line.replace(at, from.size(),
                                     std::string("CHAINID=\"") + chain_ids[3 * k + static_cast<int>(b)] + "\"");
                    out << line << '\n';
                }
        for (const std::string& line : tail) out << line << '\n';
    }

    ~Assembly() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

const Assembly& assembly() {
    static const Assembly files;
    return files;
}

struct Inputs {
    std::string pdb, xml, table;
};

Inputs inputs(bool large) {
    if (!large) return {examples + "/1a0s.pdb", examples + "/1a0s.xml", potential};
    return {assembly().pdb, assembly().xml, potential};
}

// The three files read whole into memory, as the run reads each of them.
void BM_ReadInputs(benchmark::State& state, bool large) {
    const Inputs in = inputs(large);
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const std::string* path : {&in.table, &in.pdb, &in.xml}) {
            std::string contents;
            if (korval::read_whole_file(*path, contents) != 0) state.SkipWithError(("cannot read " + *path).c_str());
            bytes += contents.size();
            benchmark::DoNotOptimize(contents.data());
        }
    }
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK_CAPTURE(BM_ReadInputs, small_1a0s, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadInputs, large_assembly, true)->Unit(benchmark::kMillisecond);

// The three files read as the run reads them: the table whole, the structure and the
// annotation as lists of lines, the form the readers take.
void BM_ReadInputsAsLines(benchmark::State& state, bool large) {
    const Inputs in = inputs(large);
    std::size_t lines = 0;
    for (auto _ : state) {
        std::string table;
        if (korval::read_whole_file(in.table, table) != 0) state.SkipWithError(("cannot read " + in.table).c_str());
        benchmark::DoNotOptimize(table.data());
        const StructureParse::Lines pdb = StructureParse::read_file(in.pdb);
        const StructureParse::Lines xml = StructureParse::read_file(in.xml);
        lines = pdb.size() + xml.size();
        benchmark::DoNotOptimize(lines);
    }
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK_CAPTURE(BM_ReadInputsAsLines, small_1a0s, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadInputsAsLines, large_assembly, true)->Unit(benchmark::kMillisecond);

// The whole run: KORVAL -i PDB -x XML -e TABLE, its report written to memory.
void BM_SingleRun(benchmark::State& state, bool large) {
    const Inputs in = inputs(large);
    const std::vector<std::string> args = {"-i", in.pdb, "-x", in.xml, "-e", in.table};
    korval::RandomEngine engine = korval::entropy_seeded_engine();
    std::size_t report = 0;
    for (auto _ : state) {
        std::ostringstream out;
        std::ostringstream err;
        korval::run(args, out, err, engine);
        report = out.str().size();
        if (!err.str().empty()) state.SkipWithError(err.str().c_str());
    }
    state.counters["report_bytes"] = static_cast<double>(report);
}
BENCHMARK_CAPTURE(BM_SingleRun, small_1a0s, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SingleRun, large_assembly, true)->Unit(benchmark::kMillisecond);

}  // namespace
