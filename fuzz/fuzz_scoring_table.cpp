// Fuzz target: the pseudo-energy table reader. The input is the table file's contents.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "error.hpp"
#include "fuzz_support.hpp"
#include "scoring_table.hpp"

// The parser must accept any bytes without throwing, and its table is then held to limits counted
// from the raw text; only check_scoring_table may refuse it with a FatalError.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view contents(reinterpret_cast<const char*>(data), size);
    const korval::ScoringTable table = korval::parse_scoring_table(contents);
    std::size_t lines = 0;
    for (char c : contents) lines += c == '\n';
    // A last line without a line feed still counts: "a\nb" makes 2, "a\n" stays at 1.
    if (!contents.empty() && contents.back() != '\n') ++lines;
    fuzz::check(table.size() <= lines, "more entries than lines");
    for (const auto& [key, value] : table) {
        std::size_t underscores = 0;
        for (char c : key) underscores += c == '_';
        fuzz::check(underscores >= 5, "key with fewer than five underscores");
        fuzz::check(value.find(' ') != std::string::npos, "value without its joining blank");
    }
    try {
        korval::check_scoring_table(table);
        // A failed check aborts instead of throwing, so the catch below cannot hide it.
        fuzz::check(table.contains(std::string(korval::first_sentinel_key)) &&
                        table.contains(std::string(korval::last_sentinel_key)),
                    "a table without its sentinel keys passed");
    } catch (const korval::FatalError&) {
    }
    return 0;
}
