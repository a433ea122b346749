// Scoring stages: the looked-up energy table, the scored pair list, one decoy's energy and
// one decoy's swapping, on 1a0s with its annotation and a full table; the pair list of 2a79
// with every residue in the membrane, for a growing number of its chains.
//
//   ./build/scoring_bench            (configure with -DKORVAL_BENCHMARKS=ON)
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "membrane_residues.hpp"
#include "scorer.hpp"
#include "scoring_table.hpp"
#include "structure_parse.hpp"
#include "permutation_moments.hpp"
#include "zscore.hpp"

namespace {

using namespace korval;

std::string data(const std::string& name) { return std::string(KORVAL_DATA_DIR) + "/" + name; }

const ScoringTable& full_table() {
    static const ScoringTable table = intp_to_hash(KORVAL_EXAMPLE_TABLE);
    return table;
}

using testing_support::membrane_residues;

const StructureParse::ResidueTable& porin() {
    static const StructureParse::ResidueTable table = membrane_residues(
        StructureParse::read_file(data("1a0s.pdb")), StructureParse::read_file(data("1a0s.xml")), "1a0s.pdb");
    return table;
}

// An annotation of the given chains in which every residue number lies in the membrane.
StructureParse::Lines whole_chains_annotation(const std::vector<std::string>& chains) {
    StructureParse::Lines xml{"<?xml version=\"1.0\"?>\n", "<pdbtm ID=\"2a79\" TMP=\"yes\">\n"};
    for (const std::string& chain : chains) {
        xml.push_back("  <CHAIN CHAINID=\"" + chain + "\" NUM_TM=\"1\" TYPE=\"alpha\">\n");
        xml.push_back("    <REGION seq_beg=\"1\" pdb_beg=\"0\" seq_end=\"9999\" pdb_end=\"9999\" type=\"H\"/>\n");
        xml.push_back("  </CHAIN>\n");
    }
    xml.push_back("</pdbtm>\n");
    return xml;
}

void BM_EnergyTable(benchmark::State& state) {
    const ScoringTable& table = full_table();
    for (auto _ : state) {
        EnergyTable energies(table);
        benchmark::DoNotOptimize(energies);
    }
}
BENCHMARK(BM_EnergyTable)->Unit(benchmark::kMicrosecond);

// Times the pair list of `residues` and reports its size and the time per residue.
void time_pair_list(benchmark::State& state, const StructureParse::ResidueTable& residues) {
    std::size_t pairs = 0;
    for (auto _ : state) {
        const PairList list = scored_pairs(residues);
        pairs = list.pairs.size();
        benchmark::DoNotOptimize(list.pairs.data());
    }
    state.counters["residues"] = static_cast<double>(residues.size());
    state.counters["pairs"] = static_cast<double>(pairs);
    state.counters["per_residue"] = benchmark::Counter(static_cast<double>(residues.size()),
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void BM_ScoredPairs1a0s(benchmark::State& state) { time_pair_list(state, porin()); }
BENCHMARK(BM_ScoredPairs1a0s)->Unit(benchmark::kMicrosecond);

// 2a79 with every residue of the first 1, 2 or 4 of its 4 chains in the membrane.
void BM_ScoredPairs2a79(benchmark::State& state) {
    static const StructureParse::Lines pdb_file = StructureParse::read_file(data("2a79.pdb"));
    const std::vector<std::string> all{"A", "B", "C", "D"};
    const std::vector<std::string> chains(all.begin(), all.begin() + state.range(0));
    const auto residues = membrane_residues(pdb_file, whole_chains_annotation(chains), "2a79.pdb");
    time_pair_list(state, residues);
}
BENCHMARK(BM_ScoredPairs2a79)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

// The same structure in 1 to 16 copies side by side, 200 A apart: a table 16 times larger.
void BM_ScoredPairs2a79Copies(benchmark::State& state) {
    static const StructureParse::Lines pdb_file = StructureParse::read_file(data("2a79.pdb"));
    const auto one = membrane_residues(pdb_file, whole_chains_annotation({"A", "B", "C", "D"}), "2a79.pdb");
    StructureParse::ResidueTable residues;
    for (int copy = 0; copy < state.range(0); ++copy)
        for (const auto& [num, rec] : one) {
            auto moved = rec;
            moved.x = std::to_string(std::stod(rec.x) + 200.0 * copy);
            moved.key = num + 10000.0 * copy;
            residues[moved.key] = moved;
        }
    time_pair_list(state, residues);
}
BENCHMARK(BM_ScoredPairs2a79Copies)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

// One decoy's energy over the pair list: the cost of scoring per pair and decoy.
void BM_DecoyEnergy(benchmark::State& state) {
    const PairList list = scored_pairs(porin());
    const EnergyTable table(full_table());
    RandomEngine engine(42);
    std::vector<std::vector<int>> decoys(64);
    for (auto& decoy : decoys) build_decoy(list.names, 0.5, engine, decoy);
    std::ostringstream err;
    std::size_t k = 0;
    for (auto _ : state) {
        const double E = pair_energy_sum(list.pairs, decoys[k++ % decoys.size()], table, err);
        benchmark::DoNotOptimize(E);
    }
    state.counters["pairs"] = static_cast<double>(list.pairs.size());
    state.counters["per_pair"] = benchmark::Counter(static_cast<double>(list.pairs.size()),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_DecoyEnergy)->Unit(benchmark::kMicrosecond);

// E of 1a0s from its membrane residue table: the pair list, then the sum over it.
void BM_Energy1a0s(benchmark::State& state) {
    const auto& residues = porin();
    const EnergyTable table(full_table());
    std::ostringstream err;
    for (auto _ : state) {
        const PairList list = scored_pairs(residues);
        const double E = pair_energy_sum(list.pairs, list.names, table, err);
        benchmark::DoNotOptimize(E);
    }
}
BENCHMARK(BM_Energy1a0s)->Unit(benchmark::kMicrosecond);

// The exact mean and sd of E over every arrangement of 1a0s's names, from its pair list
// (the pair list is E's own: Zperm adds this to the cost of E), for a model after the first
// of its sequence: what depends on the table and the names alone is kept from the first.
void BM_PermutationMoments1a0s(benchmark::State& state) {
    const PairList list = scored_pairs(porin());
    const EnergyTable table(full_table());
    for (auto _ : state) {
        const PermutationMoments moments = permutation_moments(list, table);
        benchmark::DoNotOptimize(moments);
    }
    state.counters["residues"] = static_cast<double>(list.names.size());
    state.counters["pairs"] = static_cast<double>(list.pairs.size());
}
BENCHMARK(BM_PermutationMoments1a0s)->Unit(benchmark::kMicrosecond);

// The same for the first model of each sequence: two sequences that differ in one name take
// turns, so nothing kept serves the next call.
void BM_PermutationMoments1a0sFirstOfItsSequence(benchmark::State& state) {
    const PairList list = scored_pairs(porin());
    PairList other = list;
    other.names[0] = other.names[0] == 0 ? 1 : 0;
    const EnergyTable table(full_table());
    bool turn = false;
    for (auto _ : state) {
        const PermutationMoments moments = permutation_moments(turn ? other : list, table);
        benchmark::DoNotOptimize(moments);
        turn = !turn;
    }
}
BENCHMARK(BM_PermutationMoments1a0sFirstOfItsSequence)->Unit(benchmark::kMicrosecond);

// One decoy's swapping at p = 0.5.
void BM_BuildDecoy(benchmark::State& state) {
    const PairList list = scored_pairs(porin());
    RandomEngine engine(42);
    std::vector<int> decoy;
    for (auto _ : state) {
        build_decoy(list.names, 0.5, engine, decoy);
        benchmark::DoNotOptimize(decoy.data());
    }
}
BENCHMARK(BM_BuildDecoy)->Unit(benchmark::kMicrosecond);

}  // namespace
