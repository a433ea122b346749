// The command line: run settings, option syntax, help text and the tests of the settings.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "text.hpp"  // digits_places, max_digits

namespace korval {

/// One value per option, held as typed; nothing is converted while the command line is read.
struct RunSettings {
    bool opt_help = false;
    std::optional<std::string> entpdb;          // -i, --input
    std::optional<std::string> fileXML;         // -x, --xml
    std::optional<std::string> uniq_intp_file;  // -e, --energy
    std::string pId = "0.5";                    // -p, --probability
    bool blind = false;                         // -b, --blind
    std::string digits = "4";                   // -d, --digits
    std::string N = "50";                       // -n, --number
    bool Zoption = false;                       // -z, --zscore
};

/// Reads the argument list (without the program name) into run settings. Every problem
/// is a one-line warning on `err`; a bad option never stops the run by itself.
RunSettings parse_command_line(const std::vector<std::string>& args, std::ostream& err);

/// Writes the help text.
void display_help(std::ostream& out);

/// Tests the settings in their fixed order and throws the first failure's message;
/// then warns on `err` when the -i path has neither ".pdb" nor ".ent" in it.
void check_settings(const RunSettings& settings, std::ostream& err);

/// A path setting is missing when not given, empty, or exactly "0".
bool path_missing(const std::optional<std::string>& path);


}  // namespace korval
