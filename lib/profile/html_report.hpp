// The HTML report of a korval-rank run: one self-contained page (inline style, script, viewer
// and data, nothing fetched). It leads with the answer (the verdict and the best models), then
// every model as a row of a table that the page's script draws from compact data (only the
// rows in sight are in the document, so that sorting and filtering stay instant with 100,000
// models), an overview of all models drawn on a canvas, and a side panel that stays in sight
// with the 3D view and the plot of the selected model. Only the best models carry that detail;
// the provenance folds below.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "rank/report.hpp"

namespace korval::profile {

struct ReportModel {
    const rank::Row* row;
    const std::string* plot_svg;  // the plot; null or empty when the model has none
    const std::string* trace;     // its C-alpha trace as PDB lines with energies as B-factors; null or empty
};

/// The page; `models` in the order the table first shows them; `best` the places in `models`
/// of the models with detail, best first (by `ranked_by`); `colour_limit` the half-width (kT)
/// of the symmetric colour scale of the 3D view. The page is also well-formed XML, so that it
/// can be checked by an XML parser.
std::string html_report(const rank::HeaderInfo& header, const std::string& version, int window, int places,
                        double colour_limit, const std::vector<ReportModel>& models,
                        const std::vector<std::size_t>& best, rank::SortKey ranked_by);

}  // namespace korval::profile
