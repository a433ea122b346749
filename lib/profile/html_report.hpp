// The HTML report of a korval-rank run: one self-contained page (inline style, script, viewer
// and pictures, nothing fetched) with the run's provenance, a short guide to reading it, an
// overview plot of all models, the ranking table with a filter, a 3D view of the selected
// model coloured by residue energy, and each model's plot.
#pragma once

#include <string>
#include <vector>

#include "rank/report.hpp"

namespace korval::profile {

struct ReportModel {
    const rank::Row* row;
    const std::string* plot_svg;  // the plot; empty when the model has none
    const std::string* trace;     // its C-alpha trace as PDB lines with energies as B-factors; may be empty
};

/// The page; `models` in the order the table first shows them; `colour_limit` the half-width
/// (kT) of the symmetric colour scale of the 3D view. The page is also well-formed XML, so
/// that it can be checked by an XML parser.
std::string html_report(const rank::HeaderInfo& header, const std::string& version, int window, int places,
                        double colour_limit, const std::vector<ReportModel>& models);

}  // namespace korval::profile
