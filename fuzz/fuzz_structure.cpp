// Fuzz target: the structure-file readers. The input is the structure file's contents: it
// is split into lines, its model range and chains are found, and every chain's membrane
// residue table is built with a fixed annotation. Short lines are also matched against the
// C-alpha line pattern written as a regular expression, which must agree with the reader.
#include <cstddef>
#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <string_view>

#include "error.hpp"
#include "fuzz_support.hpp"
#include "structure_parse.hpp"
#include "text.hpp"

namespace {

// The C-alpha line pattern with white space, digits and letters spelt out byte by byte,
// the chain and the residue number as groups; `chain` empty means the optional token.
std::regex ca_pattern(const std::string& chain, bool any_chain) {
    const std::string s = "[ \\t\\n\\r\\f]";
    const std::string chain_token = any_chain ? "([a-zA-Z0-9_]?)" : "(" + chain + ")";
    const std::string coordinate = s + "*-?[0-9]+\\.[0-9]+";
    return std::regex("^ATOM" + s + "*-?[0-9]+" + s + "*CA" + s + "*[A-Za-z0-9]?[A-Z]{3}" + s + chain_token + s +
                      "*(-?[0-9]{1,4})" + coordinate + coordinate + coordinate);
}

void compare_with_pattern(std::string_view line) {
    static const std::regex any = ca_pattern("", true);
    const std::string text(line);
    std::smatch m;
    const bool expected = std::regex_search(text, m, any);
    const std::string with_terminator = text + "\n";
    const StructureParse::CaLine got = StructureParse::match_ca_line(with_terminator);
    fuzz::check(got.matched == expected, "C-alpha match differs from the pattern: " + text);
    if (expected) {
        fuzz::check(got.chain == m.str(1), "C-alpha chain differs from the pattern: " + text);
        fuzz::check(got.residue_number == m.str(2), "C-alpha residue number differs from the pattern: " + text);
    }
    // The same line for one given chain character.
    const std::string chain = text.size() > 24 && (korval::is_alnum(text[21]) || text[21] == '_') ? text.substr(21, 1)
                                                                                                   : std::string("A");
    static std::map<std::string, std::regex> for_chain;
    auto pattern = for_chain.find(chain);
    if (pattern == for_chain.end()) pattern = for_chain.emplace(chain, ca_pattern(chain, false)).first;
    const bool expected_for_chain = std::regex_search(text, m, pattern->second);
    const StructureParse::CaLine got_for_chain = StructureParse::match_ca_line(text, chain);
    fuzz::check(got_for_chain.matched == expected_for_chain, "C-alpha match for chain differs: " + text);
    if (expected_for_chain)
        fuzz::check(got_for_chain.residue_number == m.str(2), "C-alpha residue number for chain differs: " + text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view contents(reinterpret_cast<const char*>(data), size);
    const StructureParse::Lines lines = StructureParse::split_lines(contents);
    std::size_t total = 0;
    std::size_t compared = 0;
    for (const std::string& line : lines) {
        total += line.size();
        // The regular expression is slow and recurses per character: only the first short
        // lines are compared.
        if (line.size() <= 160 && ++compared <= 64) compare_with_pattern(line.back() == '\n' ? std::string_view(line).substr(0, line.size() - 1)
                                                                          : std::string_view(line));
    }
    fuzz::check(total <= size, "lines longer than the file");

    StructureParse::ModelRange range;
    try {
        range = StructureParse::find_best_model(lines);
    } catch (const korval::FatalError&) {
        return 0;
    }
    fuzz::check(range.start >= 0 && range.end >= range.start - 1 &&
                    range.end < static_cast<long long>(lines.size()),
                "model range outside the file");
    const std::vector<std::string> chains = StructureParse::chains_check_pdb(range.start, range.end, lines);

    // Every residue number of the file counts as a membrane residue.
    const StructureParse::MembraneResidues everything{{0, 9999}};
    StructureParse::ResidueTable table;
    double offset = 0;
    fuzz::NullStream out;
    for (const std::string& chain : chains) {
        fuzz::check(chain.size() <= 1, "chain id longer than one character");
        std::string first_num;
        try {
            first_num = StructureParse::chain_first_residue(range.start, lines, chain);
        } catch (const korval::FatalError&) {
            fuzz::broken("no first residue for a listed chain");
        }
        try {
            offset = StructureParse::get_coordinates(table, lines, chain, everything, range.start, range.end, first_num,
                                                     offset, "model.pdb", out);
        } catch (const korval::FatalError&) {
            return 0;  // a short line in the range
        }
    }
    return 0;
}
