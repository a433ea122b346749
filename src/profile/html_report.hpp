// The HTML report of a korval-rank run: one self-contained page (inline style, script and
// pictures, nothing fetched) with the run's provenance, the ranking table and each model's plot.
#pragma once

#include <string>
#include <vector>

#include "rank/report.hpp"

namespace korval::profile {

struct ReportModel {
    const rank::Row* row;
    const std::string* plot_svg;  // the plot; empty when the model has none
};

/// The page; `models` in the order the table first shows them. The page is also well-formed
/// XML, so that it can be checked by an XML parser.
std::string html_report(const rank::HeaderInfo& header, const std::string& version, int window, int places,
                        const std::vector<ReportModel>& models);

}  // namespace korval::profile
