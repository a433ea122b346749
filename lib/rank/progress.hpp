// The progress bar of korval-rank: models done of total, rate, time left.
#pragma once

#include <cstddef>
#include <string>

namespace korval::rank {

/// One line of progress, without line end, e.g.
/// "[##########----------]  500/1000 models  250.0/s  0:02 left". The bar is `width` cells wide;
/// rate and time left are shown once a model is done.
std::string progress_line(std::size_t done, std::size_t total, double elapsed_seconds, int width = 30);

/// Seconds as "M:SS", or "H:MM:SS" from an hour on.
std::string clock_text(double seconds);

}  // namespace korval::rank
