// The progress bar of korval-rank.
#include "rank/progress.hpp"

#include <cmath>
#include <cstdio>

namespace korval::rank {

// Rounds to whole seconds before splitting them, so 59.5 gives "1:00" and not "0:60". Zero,
// negative and NaN input give "0:00".
std::string clock_text(double seconds) {
    const long long whole = seconds > 0 ? std::llround(seconds) : 0;
    char buffer[48];
    if (whole >= 3600)
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", whole / 60, whole % 60);
    return buffer;
}

std::string progress_line(std::size_t done, std::size_t total, double elapsed_seconds, int width) {
    const std::size_t cells = static_cast<std::size_t>(width > 0 ? width : 0);
    // Rounded down, so the bar is full only when all models are done: 999 of 1000 fills 29 of 30
    // cells. `done` must not exceed `total`, as the subtractions below are unsigned.
    const std::size_t filled = total == 0 ? cells : done * cells / total;
    std::string line = "[";
    line.append(filled, '#');
    line.append(cells - filled, '-');
    line += "] ";
    const std::string total_text = std::to_string(total);
    std::string done_text = std::to_string(done);
    // Padding on the left keeps the counts equally wide as they grow: "   5/1000".
    if (done_text.size() < total_text.size()) done_text.insert(0, total_text.size() - done_text.size(), ' ');
    line += done_text + "/" + total_text + " models";
    if (done > 0 && elapsed_seconds > 0) {
        const double rate = static_cast<double>(done) / elapsed_seconds;
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "  %.1f/s", rate);
        line += buffer;
        // 500 of 1000 done in 2 seconds is 250 a second, which leaves 2 seconds: "0:02 left".
        line += "  " + clock_text(static_cast<double>(total - done) / rate) + " left";
    }
    return line;
}

}  // namespace korval::rank
