// Fuzz target: the PDBTM reader. The input is the annotation's contents; its chains are
// listed, compared with a fixed chain list, and each chain's membrane regions are read.
// CHAIN and REGION lines are also matched against their sequences written as regular
// expressions, which must agree with the reader.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>

#include "error.hpp"
#include "fuzz_support.hpp"
#include "structure_parse.hpp"

namespace {

const std::string space = "[ \\t\\r\\f]";

// The chain id of the line's listing form, as the regular expression finds it.
bool listed_by_pattern(const std::string& line, std::string& id) {
    static const std::regex listing("<CHAIN" + space + "CHAINID=\"([A-Za-z0-9_]*)\"");
    std::smatch m;
    if (!std::regex_search(line, m, listing)) return false;
    id = m.str(1);
    return true;
}

// The line's leftmost REGION sequence of a membrane type, as the regular expression finds it.
bool region_by_pattern(const std::string& line, std::string& first, std::string& last, char& type) {
    static const std::regex region("<REGION" + space + "+seq_beg=\"[0-9]+\"" + space + "+pdb_beg=\"([0-9]+)\"" +
                                   space + "+seq_end=\"[0-9]+\"" + space + "+pdb_end=\"([0-9]+)\"" + space +
                                   "+type=\"([12BHCILU])\"");
    std::smatch m;
    if (!std::regex_search(line, m, region)) return false;
    first = m.str(1);
    last = m.str(2);
    type = m.str(3)[0];
    return true;
}

std::int64_t whole(const std::string& digits) {
    std::int64_t value = 0;
    for (char c : digits) {
        if (value > (INT64_MAX - (c - '0')) / 10) return INT64_MAX;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view contents(reinterpret_cast<const char*>(data), size);
    const StructureParse::Lines lines = StructureParse::split_lines(contents);
    const std::vector<std::string> listed = StructureParse::chains_check_xml(lines);

    // The listing, line by line, as the pattern gives it (short lines only: the regular
    // expression recurses per character).
    bool all_short = true;
    for (const std::string& line : lines) all_short = all_short && line.size() <= 300;
    if (all_short) {
        std::vector<std::string> expected;
        for (const std::string& line : lines) {
            std::string id;
            if (listed_by_pattern(line, id)) expected.push_back(id);
        }
        fuzz::check(expected == listed, "chain listing differs from the pattern");
    }

    // The structure file's chains: a blank column, A, B and 1.
    const std::vector<std::string> pdb_chains{"", "A", "B", "1"};
    try {
        const std::vector<std::string> chains = StructureParse::compare_chains(pdb_chains, listed, "model.pdb");
        fuzz::check(chains == listed, "chain list differs from the listing");
    } catch (const korval::FatalError&) {
        fuzz::check(std::any_of(listed.begin(), listed.end(),
                                [&](const std::string& id) {
                                    return std::find(pdb_chains.begin(), pdb_chains.end(), id) == pdb_chains.end();
                                }),
                    "a chain reported missing that the structure file has");
    }

    // The blocks read in one pass are those the chain-by-chain readers give.
    try {
        const auto blocks = StructureParse::read_chain_blocks(listed, lines, "fuzz.xml");
        const StructureParse::ChainBlockIndex index = StructureParse::index_chain_blocks(lines);
        for (const std::string& chain : listed) {
            const StructureParse::ChainBlock& block = blocks.at(chain);
            const auto same = [](const auto& a, const auto& b) {
                return a.first == b.first && a.last == b.last;
            };
            const StructureParse::MembraneResidues residues = StructureParse::intern_residues(chain, lines, &index);
            fuzz::check(block.residues.size() == residues.size() &&
                            std::equal(residues.begin(), residues.end(), block.residues.begin(), same),
                        "one-pass regions differ for chain " + chain);
            const auto mapped = StructureParse::intern_sequence_regions(chain, lines, &index);
            fuzz::check(block.mapped.size() == mapped.size() &&
                            std::equal(mapped.begin(), mapped.end(), block.mapped.begin(),
                                       [](const auto& a, const auto& b) {
                                           return a.first == b.first && a.last == b.last &&
                                                  a.sequence_first == b.sequence_first;
                                       }),
                        "one-pass sequence regions differ for chain " + chain);
            fuzz::check(block.sequence == StructureParse::intern_sequence(chain, lines, &index),
                        "one-pass sequence differs for chain " + chain);
        }
    } catch (const korval::FatalError&) {
        // More regions or sequence than one annotation may give: refused.
    }

    for (const std::string& chain : listed) {
        const StructureParse::MembraneResidues residues = StructureParse::intern_residues(chain, lines);
        for (const StructureParse::ResidueRange& range : residues)
            fuzz::check(range.first <= range.last, "empty region kept");
        if (!all_short) continue;
        // The block as written with a plain space: the last line with the block-start form
        // up to the first line at or after it that closes a CHAIN element.
        const std::string block_start = "<CHAIN CHAINID=\"" + chain + "\"";
        std::size_t start = lines.size();
        for (std::size_t i = lines.size(); i-- > 0;)
            if (lines[i].find(block_start) != std::string::npos) {
                start = i;
                break;
            }
        if (start == lines.size()) continue;
        StructureParse::MembraneResidues expected;
        for (std::size_t i = start; i < lines.size(); ++i) {
            std::string first, last;
            char type = 0;
            if (region_by_pattern(lines[i], first, last, type) && std::string_view("HBCI").find(type) != std::string_view::npos &&
                whole(first) <= whole(last))
                expected.push_back({whole(first), whole(last)});
            if (lines[i].find("CHAIN>") != std::string::npos) break;
        }
        fuzz::check(expected.size() == residues.size() &&
                        std::equal(expected.begin(), expected.end(), residues.begin(),
                                   [](const auto& a, const auto& b) { return a.first == b.first && a.last == b.last; }),
                    "membrane regions differ from the pattern for chain " + chain);
    }
    return 0;
}
