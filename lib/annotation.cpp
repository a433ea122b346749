// The PDBTM annotation: its chains and each chain's membrane regions, found by fixed
// sequences of text in its lines (the file is never parsed as XML).
#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.hpp"
#include "structure_parse.hpp"
#include "text.hpp"

namespace StructureParse {
namespace {

using korval::is_digit;

// Inside these sequences a line feed only ends a line and is no white space.
bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f'; }

bool chain_id_char(char c) { return korval::is_alnum(c) || c == '_'; }

// The id of the first "<CHAIN" + one white-space character + "CHAINID=\"id\"" in the line.
bool listed_chain(std::string_view line, std::string_view& id) {
    static constexpr std::string_view open = "<CHAIN";
    static constexpr std::string_view attribute = "CHAINID=\"";
    for (std::size_t at = line.find(open); at != std::string_view::npos; at = line.find(open, at + 1)) {
        std::size_t i = at + open.size();
        if (i >= line.size() || !xml_space(line[i])) continue;
        ++i;
        if (line.substr(i, attribute.size()) != attribute) continue;
        i += attribute.size();
        const std::size_t begin = i;
        while (i < line.size() && chain_id_char(line[i])) ++i;
        if (i < line.size() && line[i] == '"') {
            id = line.substr(begin, i - begin);
            return true;
        }
    }
    return false;
}

// Reads `name="digits"` at `i`; on success moves `i` past the closing quote.
bool quoted_number(std::string_view line, std::size_t& i, std::string_view name, std::string_view& digits) {
    if (line.substr(i, name.size()) != name) return false;
    std::size_t j = i + name.size();
    if (j >= line.size() || line[j] != '"') return false;
    const std::size_t begin = ++j;
    while (j < line.size() && is_digit(line[j])) ++j;
    if (j == begin || j >= line.size() || line[j] != '"') return false;
    digits = line.substr(begin, j - begin);
    i = j + 1;
    return true;
}

bool spaces(std::string_view line, std::size_t& i) {
    const std::size_t begin = i;
    while (i < line.size() && xml_space(line[i])) ++i;
    return i > begin;
}

struct Region {
    std::string_view sequence_first;
    std::string_view first;
    std::string_view last;
    char type;
};

// The leftmost REGION element of the line whose attributes fit the fixed sequence.
bool region_of(std::string_view line, Region& region) {
    static constexpr std::string_view open = "<REGION";
    for (std::size_t at = line.find(open); at != std::string_view::npos; at = line.find(open, at + 1)) {
        std::size_t i = at + open.size();
        std::string_view ignored;
        if (!spaces(line, i) || !quoted_number(line, i, "seq_beg=", region.sequence_first)) continue;
        if (!spaces(line, i) || !quoted_number(line, i, "pdb_beg=", region.first)) continue;
        if (!spaces(line, i) || !quoted_number(line, i, "seq_end=", ignored)) continue;
        if (!spaces(line, i) || !quoted_number(line, i, "pdb_end=", region.last)) continue;
        if (!spaces(line, i) || line.substr(i, 6) != "type=\"") continue;
        i += 6;
        if (i + 1 >= line.size() || line[i + 1] != '"') continue;
        if (std::string_view("12BHCILU").find(line[i]) == std::string_view::npos) continue;
        region.type = line[i];
        return true;
    }
    return false;
}

// A whole decimal number; numbers wider than 64 bits saturate.
std::int64_t whole_number(std::string_view digits) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (char c : digits) {
        const int d = c - '0';
        if (value > (max - d) / 10) return max;
        value = value * 10 + d;
    }
    return value;
}

bool membrane_type(char type) { return type == 'H' || type == 'B' || type == 'C' || type == 'I'; }

}  // namespace

std::vector<std::string> chains_check_xml(const Lines& xml_file) {
    std::vector<std::string> chains;
    for (const std::string& line : xml_file) {
        std::string_view id;
        if (listed_chain(line, id)) chains.emplace_back(id);
    }
    return chains;
}

std::vector<std::string> compare_chains(const std::vector<std::string>& chainListPDB,
                                        const std::vector<std::string>& xmlChains,
                                        const std::string& entpdb) {
    std::vector<std::string> chainList;
    for (const std::string& id : xmlChains) {
        const auto found = std::count(chainListPDB.begin(), chainListPDB.end(), id);
        if (found == 0) korval::fail("\nError: chain name " + id + " not found in " + entpdb + "\n");
        chainList.insert(chainList.end(), static_cast<std::size_t>(found), id);
    }
    return chainList;
}

namespace {

// The line that starts the chain's block: the last in the block-start form, else the last
// that lists the chain; none (the line count) when no line does.
std::size_t chain_block_start(const std::string& chain, const Lines& xml_file, const ChainBlockIndex* blocks) {
    if (blocks != nullptr) {
        if (const auto found = blocks->block_start_form.find(chain); found != blocks->block_start_form.end())
            return found->second;
        if (const auto found = blocks->listed.find(chain); found != blocks->listed.end()) return found->second;
        return xml_file.size();
    }
    const std::string block_start_form = "<CHAIN CHAINID=\"" + chain + "\"";
    for (std::size_t i = xml_file.size(); i-- > 0;)
        if (xml_file[i].find(block_start_form) != std::string::npos) return i;
    // Listed with another white-space character than a space: the block starts at the
    // last line that lists the chain.
    for (std::size_t i = xml_file.size(); i-- > 0;) {
        std::string_view id;
        if (listed_chain(xml_file[i], id) && id == chain) return i;
    }
    return xml_file.size();
}

// Calls `take` with each REGION of the chain's block, in line order.
template <class Take>
void each_block_region(const std::string& chain, const Lines& xml_file, const ChainBlockIndex* blocks, Take take) {
    for (std::size_t i = chain_block_start(chain, xml_file, blocks); i < xml_file.size(); ++i) {
        const std::string& line = xml_file[i];
        Region region{};
        if (region_of(line, region)) take(region);
        // Without a closing "CHAIN>" the block runs to the last line.
        if (line.find("CHAIN>") != std::string::npos) break;
    }
}

}  // namespace

ChainBlockIndex index_chain_blocks(const Lines& xml_file) {
    // A line holds the block-start form of chain X exactly when some "<CHAIN CHAINID=\"" in it
    // is followed by X and a quote; chain ids hold no quote, so X is the text up to the next
    // quote.
    static constexpr std::string_view form = "<CHAIN CHAINID=\"";
    ChainBlockIndex blocks;
    for (std::size_t i = 0; i < xml_file.size(); ++i) {
        const std::string_view line = xml_file[i];
        for (std::size_t at = line.find(form); at != std::string_view::npos; at = line.find(form, at + 1)) {
            const std::size_t begin = at + form.size();
            const std::size_t quote = line.find('"', begin);
            if (quote == std::string_view::npos) break;
            blocks.block_start_form[std::string(line.substr(begin, quote - begin))] = i;
        }
        std::string_view id;
        if (listed_chain(line, id)) blocks.listed[std::string(id)] = i;
    }
    return blocks;
}

MembraneResidues intern_residues(const std::string& chain, const Lines& xml_file, const ChainBlockIndex* blocks) {
    MembraneResidues residues;
    each_block_region(chain, xml_file, blocks, [&residues](const Region& region) {
        if (!membrane_type(region.type)) return;
        const std::int64_t first = whole_number(region.first);
        const std::int64_t last = whole_number(region.last);
        if (first <= last) residues.push_back({first, last});
    });
    return residues;
}

std::vector<SequenceRegion> intern_sequence_regions(const std::string& chain, const Lines& xml_file,
                                                    const ChainBlockIndex* blocks) {
    std::vector<SequenceRegion> regions;
    each_block_region(chain, xml_file, blocks, [&regions](const Region& region) {
        if (!membrane_type(region.type)) return;
        const std::int64_t first = whole_number(region.first);
        const std::int64_t last = whole_number(region.last);
        if (first <= last) regions.push_back({first, last, whole_number(region.sequence_first)});
    });
    return regions;
}

std::string intern_sequence(const std::string& chain, const Lines& xml_file, const ChainBlockIndex* blocks) {
    std::string sequence;
    bool inside = false;
    for (std::size_t i = chain_block_start(chain, xml_file, blocks); i < xml_file.size(); ++i) {
        std::string_view line = xml_file[i];
        if (!inside) {
            const std::size_t open = line.find("<SEQ>");
            if (open != std::string_view::npos) {
                inside = true;
                line.remove_prefix(open + 5);
            }
        }
        if (inside) {
            const std::size_t close = line.find("</SEQ>");
            for (char c : line.substr(0, close))
                if (korval::is_letter(c)) sequence += c;
            if (close != std::string_view::npos) break;
        }
        if (line.find("CHAIN>") != std::string_view::npos) break;
    }
    return sequence;
}

std::unordered_map<std::string, ChainBlock> read_chain_blocks(const std::vector<std::string>& chains,
                                                              const Lines& xml_file, const std::string& path) {
    const std::size_t n = xml_file.size();
    const ChainBlockIndex blocks = index_chain_blocks(xml_file);
    // For each line, the first line at or after it that closes a CHAIN element, and the first
    // that opens a SEQ element; the membrane regions kept, by line.
    std::vector<std::size_t> next_close(n + 1, n);
    std::vector<std::size_t> next_seq(n + 1, n);
    for (std::size_t i = n; i-- > 0;) {
        next_close[i] = xml_file[i].find("CHAIN>") != std::string::npos ? i : next_close[i + 1];
        next_seq[i] = xml_file[i].find("<SEQ>") != std::string::npos ? i : next_seq[i + 1];
    }
    std::vector<std::size_t> region_lines;
    std::vector<SequenceRegion> regions;
    for (std::size_t i = 0; i < n; ++i) {
        Region region{};
        if (!region_of(xml_file[i], region) || !membrane_type(region.type)) continue;
        const std::int64_t first = whole_number(region.first);
        const std::int64_t last = whole_number(region.last);
        if (first > last) continue;
        region_lines.push_back(i);
        regions.push_back({first, last, whole_number(region.sequence_first)});
    }
    // Each chain's block: from its start to the line that closes it, or to the end.
    struct Block {
        const std::string* chain;
        std::size_t start;
        std::size_t end;  // the last line, included
    };
    std::vector<Block> chain_blocks;
    std::unordered_map<std::string_view, bool> seen;
    std::size_t all_regions = 0;
    for (const std::string& chain : chains) {
        if (!seen.try_emplace(chain, true).second) continue;  // a chain listed again has the same block
        const std::size_t start = chain_block_start(chain, xml_file, &blocks);
        if (start >= n) {
            chain_blocks.push_back({&chain, n, n});
            continue;
        }
        const std::size_t end = std::min(next_close[start], n - 1);
        chain_blocks.push_back({&chain, start, end});
        all_regions += static_cast<std::size_t>(std::upper_bound(region_lines.begin(), region_lines.end(), end) -
                                                std::lower_bound(region_lines.begin(), region_lines.end(), start));
        // Blocks left open overlap, each running to the end of the file: what they would give
        // together is counted before any of it is made.
        if (all_regions > most_block_regions)
            korval::fail("\nError: the annotation " + path + " gives its chains more than " +
                         std::to_string(most_block_regions) +
                         " membrane regions in all (a CHAIN element without its closing tag runs to the end of the "
                         "file)\n");
    }
    std::unordered_map<std::string, ChainBlock> out;
    std::unordered_map<std::size_t, std::string> sequences;  // by the line of their SEQ element
    std::size_t sequence_bytes = 0;
    for (const Block& block : chain_blocks) {
        ChainBlock& entry = out[*block.chain];
        if (block.start >= n) continue;
        for (auto at = std::lower_bound(region_lines.begin(), region_lines.end(), block.start);
             at != region_lines.end() && *at <= block.end; ++at) {
            const SequenceRegion& region = regions[static_cast<std::size_t>(at - region_lines.begin())];
            entry.residues.push_back({region.first, region.last});
            entry.mapped.push_back(region);
        }
        // The SEQ element read is the first from the block's start, unless a line before it
        // closes the block.
        const std::size_t seq = next_seq[block.start];
        if (seq >= n || next_close[block.start] < seq) continue;
        auto [found, added] = sequences.try_emplace(seq);
        if (added) {
            std::string& letters = found->second;
            for (std::size_t k = seq; k < n; ++k) {
                std::string_view line = xml_file[k];
                if (k == seq) line.remove_prefix(line.find("<SEQ>") + 5);
                sequence_bytes += line.size();
                if (sequence_bytes > most_block_sequence_bytes)
                    korval::fail("\nError: the annotation " + path + " gives its chains more than " +
                                 std::to_string(most_block_sequence_bytes) +
                                 " bytes of sequence in all (a SEQ element without its closing tag runs to the end "
                                 "of its chain)\n");
                const std::size_t close = line.find("</SEQ>");
                for (char c : line.substr(0, close))
                    if (korval::is_letter(c)) letters += c;
                if (close != std::string_view::npos || line.find("CHAIN>") != std::string_view::npos) break;
            }
        }
        entry.sequence = found->second;
    }
    return out;
}

bool is_membrane_residue(const MembraneResidues& residues_I, double residue_number) {
    // Only a whole number within the range of the region bounds can equal one of them.
    if (!(residue_number >= -9223372036854775808.0 && residue_number < 9223372036854775808.0)) return false;
    const auto whole = static_cast<std::int64_t>(residue_number);
    if (static_cast<double>(whole) != residue_number) return false;
    return std::any_of(residues_I.begin(), residues_I.end(),
                       [whole](const ResidueRange& r) { return r.first <= whole && whole <= r.last; });
}

}  // namespace StructureParse
