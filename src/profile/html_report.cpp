// The HTML report of a korval-rank run.
#include "profile/html_report.hpp"

#include <cstdio>

#include "profile/svg_plot.hpp"
#include "text.hpp"

namespace korval::profile {
namespace {

// Builds the whole page in one string from top to bottom: head with style and script, provenance
// list, table, then the plot sections. The table loop stores the sortable values in data-e, data-z
// and data-zperm attributes, which sortRanking reads in the browser, so the attribute names and
// the script's keys must change together. Both loops over the models number them by position in
// the list, and this is how a link in the table meets its section. Names, paths and messages pass
// through xml_escape, while the plots go in as markup.
constexpr const char* style = R"(body{font-family:sans-serif;margin:24px;color:#1a1a1a;background:#ffffff}
h1{font-size:22px;margin:0 0 8px 0}
dl.provenance{display:grid;grid-template-columns:max-content auto;gap:2px 16px;font-size:13px}
dl.provenance dt{font-weight:bold}
dl.provenance dd{margin:0;font-family:monospace}
table#ranking{border-collapse:collapse;margin:16px 0;font-size:13px}
table#ranking th,table#ranking td{border:1px solid #bbbbbb;padding:3px 8px;text-align:left}
table#ranking td.num{text-align:right;font-family:monospace}
table#ranking th button{font:inherit;font-weight:bold;cursor:pointer;border:1px solid #888888;background:#eef2f8}
tr.error td{color:#a01010}
section.model{margin:24px 0}
section.model h2{font-size:15px;margin:0 0 4px 0}
)";

// Sorts the table by the numbers in a column's data attribute, lowest first, rows without a
// number last and in their previous order.
constexpr const char* script = R"(//<![CDATA[
function sortRanking(key) {
  var body = document.getElementById('ranking').tBodies[0];
  var rows = Array.prototype.slice.call(body.rows);
  rows.forEach(function (row, i) { row.dataset.before = i; });
  rows.sort(function (a, b) {
    var x = a.dataset[key], y = b.dataset[key];
    var hx = x !== '', hy = y !== '';
    if (hx !== hy) return hx ? -1 : 1;
    if (hx && Number(x) !== Number(y)) return Number(x) - Number(y);
    return Number(a.dataset.before) - Number(b.dataset.before);
  });
  rows.forEach(function (row, i) { row.cells[0].textContent = i + 1; body.appendChild(row); });
  document.getElementById('sorted').textContent = 'sorted by ' + (key === 'zperm' ? 'Zperm' : key.toUpperCase());
}
// An address ending in #sort-e, #sort-z or #sort-zperm opens the page sorted so.
window.addEventListener('DOMContentLoaded', function () {
  var asked = /^#sort-(e|z|zperm)$/.exec(window.location.hash);
  if (asked) sortRanking(asked[1]);
});
//]]>)";

std::string fixed_or_na(const std::optional<double>& value, int places) {
    return value ? format_fixed(*value, places) : std::string("NA");
}

}  // namespace

std::string html_report(const rank::HeaderInfo& header, const std::string& version, int window, int places,
                        const std::vector<ReportModel>& models) {
    std::string page;
    // An XML parser needs the xmlns to see these elements as XHTML, and a void element such as
    // meta needs its closing slash.
    page += "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n";
    page += "<meta charset=\"utf-8\"/>\n<title>korval-rank report</title>\n<style>\n";
    // The style has no CDATA wrapper, so the page stays well-formed only while the style holds no
    // < or &. The script contains && and therefore brings its own CDATA lines, hidden from
    // JavaScript behind //.
    page += style;
    page += "</style>\n<script>\n";
    page += script;
    page += "\n</script>\n</head>\n<body>\n";
    page += "<h1>korval-rank report</h1>\n<dl class=\"provenance\">\n";
    // Appends straight to page, so the order of the calls is the order on the page.
    const auto item = [&page](const std::string& name, const std::string& value) {
        page += "<dt>" + xml_escape(name) + "</dt><dd>" + xml_escape(value) + "</dd>\n";
    };
    item("version", version);
    item("table", header.table_path);
    item("table SHA-256", header.table_sha256);
    item("annotation", header.xml);
    item("seed", std::to_string(header.seed));
    item("Z-score", header.zscore ? "yes, " + header.number + " decoys, probability " + header.probability : "no");
    item("smoothing window", std::to_string(window) + " standard numbers");
    item("models", std::to_string(models.size()));
    page += "</dl>\n";

    page += "<p>Click E, Z or Zperm to rank the models by that value, lowest first. <span id=\"sorted\"></span></p>\n";
    page += "<table id=\"ranking\">\n<thead><tr><th>rank</th><th>model</th><th>status</th><th>chains</th>"
            "<th>residues</th><th><button type=\"button\" onclick=\"sortRanking('e')\">E</button></th>"
            "<th><button type=\"button\" onclick=\"sortRanking('z')\">Z</button></th>"
            "<th><button type=\"button\" onclick=\"sortRanking('zperm')\">Zperm</button></th><th>absent keys</th>"
            "<th>message</th></tr></thead>\n<tbody>\n";
    // The rank written here is only the initial one: sortRanking overwrites the first cell of each
    // row after a sort, so the rank must stay the first column.
    for (std::size_t m = 0; m < models.size(); ++m) {
        const rank::Row& row = *models[m].row;
        const std::optional<double> z =
            row.decoys ? std::optional<double>(row.decoys->z) : std::optional<double>();
        // The same rounded text serves the cell and the sort attribute. With two places, -1.231
        // and -1.234 both become -1.23, and the script treats them as a tie.
        const std::string e_text = fixed_or_na(row.E, places);
        const std::string z_text = fixed_or_na(z, places);
        const std::optional<double> zperm = rank::row_zperm(row);
        const std::string zperm_text = fixed_or_na(zperm, places);
        // A missing value gives an empty attribute, not NA: the script recognises a gap by the
        // empty string, and Number('NA') would be NaN, which breaks the comparison.
        page += std::string("<tr class=\"") + (row.ok ? "ok" : "error") + "\" data-e=\"" +
                (row.E ? e_text : std::string()) + "\" data-z=\"" + (z ? z_text : std::string()) +
                "\" data-zperm=\"" + (zperm ? zperm_text : std::string()) + "\">";
        page += "<td class=\"num\">" + std::to_string(m + 1) + "</td>";
        // The anchor comes from the position, not the path, because two models may have the same
        // path.
        const std::string anchor = "model-" + std::to_string(m + 1);
        // Links only a model that has a plot. The section loop below skips by the same test, so
        // each link has a target.
        page += "<td>" + (models[m].plot_svg->empty() ? xml_escape(row.model)
                                                     : "<a href=\"#" + anchor + "\">" + xml_escape(row.model) + "</a>") +
                "</td>";
        page += std::string("<td>") + (row.ok ? "ok" : "error") + "</td>";
        page += "<td class=\"num\">" + (row.chains ? std::to_string(*row.chains) : std::string("NA")) + "</td>";
        page += "<td class=\"num\">" + (row.residues ? std::to_string(*row.residues) : std::string("NA")) + "</td>";
        page += "<td class=\"num\">" + e_text + "</td>";
        page += "<td class=\"num\">" + z_text + "</td>";
        page += "<td class=\"num\">" + zperm_text + "</td>";
        page += "<td class=\"num\">" + (row.absent ? std::to_string(*row.absent) : std::string("NA")) + "</td>";
        page += "<td>" + xml_escape(row.message) + "</td></tr>\n";
    }
    page += "</tbody>\n</table>\n";

    // Here m is again the position in the full list, not a count of sections: if the second of
    // three models has no plot, the ids are model-1 and model-3.
    for (std::size_t m = 0; m < models.size(); ++m) {
        if (models[m].plot_svg->empty()) continue;
        page += "<section class=\"model\" id=\"model-" + std::to_string(m + 1) + "\">\n<h2>" +
                xml_escape(models[m].row->model) + "</h2>\n";
        page += *models[m].plot_svg;
        page += "</section>\n";
    }
    page += "</body>\n</html>\n";
    return page;
}

}  // namespace korval::profile
