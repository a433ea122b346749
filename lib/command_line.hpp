// The command line: run settings, option syntax, help text and the tests of the settings.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "text.hpp"  // TypedNumber, digits_places, max_digits

namespace korval {

/// One value per option, held as typed; a number keeps its text beside its value, read once.
struct RunSettings {
    bool opt_help = false;
    std::optional<std::string> entpdb;          // -i, --input
    std::optional<std::string> fileXML;         // -x, --xml
    std::optional<std::string> uniq_intp_file;  // -e, --energy
    TypedNumber pId = "0.5";                    // -p, --probability
    bool blind = false;                         // -b, --blind
    TypedNumber digits = "4";                   // -d, --digits
    TypedNumber N = "50";                       // -n, --number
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

/// A limit that KORVAL sets on the value of -n, -p or -d, shared by every program that takes
/// these options: the test, and the words that refuse a value failing it.
struct ValueLimit {
    bool (*accepts)(double value);
    std::string_view refusal;  // follows the option's name
    /// "Error: -d argument must be >0", the option named as the program names it.
    std::string refused(std::string_view option) const {
        return "Error: " + std::string(option) + " " + std::string(refusal);
    }
};

/// More than two decoys.
inline constexpr ValueLimit decoys_limit{[](double n) { return n > 2; }, "argument must be >2"};
/// A sequence identity strictly between 0 and 1.
inline constexpr ValueLimit identity_limit{[](double p) { return p > 0 && p < 1; }, "argument must belong to ]0;1["};
/// Places after the decimal point: more than none, and at most max_digits.
inline constexpr ValueLimit places_low_limit{[](double d) { return d > 0; }, "argument must be >0"};
inline constexpr ValueLimit places_high_limit{[](double d) { return !(d > max_digits); }, "argument must be <=10000"};


}  // namespace korval
