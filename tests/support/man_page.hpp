// Checks that a program's manual page keeps up with its --help text.
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace korval::testing_support {

/// The options of a --help text (lines "  -x, --long ..." or "  --long ...") that the troff
/// page lacks: a long name missing from it, or a short form not given beside its long name as
/// ".BR \-x ", " \-\-long". `count` receives the number of options of the help text.
inline std::vector<std::string> options_missing_from_page(const std::string& help, const std::string& page,
                                                          std::size_t& count) {
    static const std::regex option_line("\n {2,6}(-([a-zA-Z]), )?--([a-z-]+)");
    std::vector<std::string> missing;
    count = 0;
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option_line); it != std::sregex_iterator(); ++it) {
        ++count;
        std::string long_name;  // as troff writes it: every '-' escaped
        for (char c : (*it)[3].str()) long_name += c == '-' ? std::string("\\-") : std::string(1, c);
        if (page.find("\\-\\-" + long_name) == std::string::npos) missing.push_back("--" + (*it)[3].str());
        if ((*it)[2].matched) {
            const std::string entry = ".BR \\-" + (*it)[2].str() + " \", \" \\-\\-" + long_name;
            if (page.find(entry) == std::string::npos) missing.push_back(entry);
        }
    }
    return missing;
}

}  // namespace korval::testing_support
