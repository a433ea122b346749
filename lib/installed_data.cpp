// Where the programs find the default potential that is installed beside them.
#include "installed_data.hpp"

#include <filesystem>
#include <system_error>

#include "error.hpp"

namespace korval {

// Builds two candidate paths from the executable's path by text alone, then takes the first that
// is a regular file. For /opt/k/bin/prog they are /opt/k/share/korval/membrane-ca.intp and
// /opt/k/bin/share/korval/membrane-ca.intp.
std::vector<std::string> default_table_candidates(const std::string& executable) {
    const std::filesystem::path folder = std::filesystem::path(executable).parent_path();
    const std::filesystem::path table = std::filesystem::path("share") / "korval" / "membrane-ca.intp";
    // A bare program name has no folder, so both places are then relative to the working
    // directory.
    const std::filesystem::path base = folder.empty() ? std::filesystem::path(".") : folder;
    return {(base / ".." / table).lexically_normal().string(), (base / table).lexically_normal().string()};
}

std::string find_default_table(const std::string& executable) {
    const std::vector<std::string> candidates = default_table_candidates(executable);
    for (const std::string& candidate : candidates) {
        std::error_code error;
        // With an error code passed in, a missing or unreadable place gives false instead of
        // throwing, and the search goes on.
        if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    }
    std::string tried;
    for (const std::string& candidate : candidates) tried += (tried.empty() ? "" : " or ") + candidate;
    fail("Error: no pseudo-energy table given (-e) and no default potential installed (looked for " + tried + ")\n");
}

}  // namespace korval
