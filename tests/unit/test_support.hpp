// Small helpers shared by the unit tests: fatal messages, lines, files and the full table.
#pragma once

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "error.hpp"
#include "scoring_table.hpp"
#include "structure_parse.hpp"

namespace korval::testing_support {

/// The message of the fatal error that `f` throws, or "(none)".
inline std::string fatal_message(const std::function<void()>& f) {
    try {
        f();
    } catch (const korval::FatalError& e) {
        return e.message();
    }
    return "(none)";
}

/// Lines given without their line feeds; each gets one.
inline StructureParse::Lines lines_of(const std::vector<std::string>& texts) {
    StructureParse::Lines lines;
    for (const std::string& t : texts) lines.push_back(t + "\n");
    return lines;
}

/// The bytes of a file.
inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

/// The generated table with every key of the twenty letters.
inline const ScoringTable& full_table() {
    static const ScoringTable table = parse_scoring_table(read_text(std::string(KORVAL_TABLES_DIR) + "/full.intp"));
    return table;
}

}  // namespace korval::testing_support
