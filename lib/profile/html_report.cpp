// The HTML report of a korval-rank run.
#include "profile/html_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "profile/svg_plot.hpp"
#include "text.hpp"

namespace korval::embedded {
// The viewer's script, compiled in from third_party/3dmol (cmake/embed_text.cmake).
extern const std::string_view viewer_script;
}  // namespace korval::embedded

namespace korval::profile {
namespace {

constexpr const char* style = R"(body{font-family:sans-serif;margin:24px;color:#1a1a1a;background:#ffffff}
h1{font-size:22px;margin:0 0 8px 0}
h2{font-size:17px;margin:20px 0 6px 0}
dl.provenance{display:grid;grid-template-columns:max-content auto;gap:2px 16px;font-size:13px}
dl.provenance dt{font-weight:bold}
dl.provenance dd{margin:0;font-family:monospace}
div.guide{border:1px solid #c8d2e0;background:#f4f7fb;padding:8px 14px;max-width:900px;font-size:13px;line-height:1.45}
div.guide p{margin:4px 0}
div.overview-and-view{display:flex;flex-wrap:wrap;gap:16px;align-items:flex-start}
#overview circle{cursor:pointer}
#overview circle[data-selected="yes"]{stroke:#000000;stroke-width:2.5}
#viewer-box{border:1px solid #bbbbbb;width:520px}
#viewer{width:520px;height:380px;position:relative}
#viewer-caption{font-size:12px;padding:4px 8px;background:#f4f4f4}
table#ranking{border-collapse:collapse;margin:8px 0 16px 0;font-size:13px}
table#ranking th,table#ranking td{border:1px solid #bbbbbb;padding:3px 8px;text-align:left}
table#ranking td.num{text-align:right;font-family:monospace}
table#ranking th button{font:inherit;font-weight:bold;cursor:pointer;border:1px solid #888888;background:#eef2f8}
table#ranking tr[data-selected="yes"] td{background:#fff3c4}
tr.error td{color:#a01010}
#filter{font-size:13px;padding:3px 6px;width:320px}
section.model{margin:24px 0}
section.model h2{font-size:15px;margin:0 0 4px 0}
)";

// Sorting, filtering, selecting a model and its 3D view. The 3D view draws the selected
// model's C-alpha trace with 3Dmol.js, each residue coloured on the run's symmetric scale.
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
// Rows and points whose model path holds the text typed (any case) stay shown.
function filterModels(text) {
  var wanted = text.toLowerCase(), shown = 0;
  document.querySelectorAll('[data-model]').forEach(function (item) {
    var keep = item.getAttribute('data-name').toLowerCase().indexOf(wanted) >= 0;
    if (item.tagName.toLowerCase() === 'tr') shown += keep ? 1 : 0;
    item.style.display = keep ? '' : 'none';
  });
  document.getElementById('filter-count').textContent = shown + ' shown';
}
var korvalViewer = null;
// Blue for favourable energies, white for 0, red for unfavourable, full at the scale's ends.
function energyColour(energy) {
  var t = Math.max(-1, Math.min(1, energy / korvalColourLimit)), r, g, b;
  if (t < 0) { r = g = Math.round(255 * (1 + t)); b = 255; } else { r = 255; g = b = Math.round(255 * (1 - t)); }
  return 'rgb(' + r + ',' + g + ',' + b + ')';
}
function show3D(n) {
  var box = document.getElementById('viewer'), trace = document.getElementById('trace-' + n);
  var caption = document.getElementById('viewer-caption');
  var name = document.getElementById('row-' + n).getAttribute('data-name');
  if (!trace) { caption.textContent = name + ': no 3D view (the model was not scored)'; return; }
  if (typeof $3Dmol === 'undefined') { caption.textContent = 'the 3D viewer could not start'; return; }
  if (!korvalViewer) korvalViewer = $3Dmol.createViewer(box, { backgroundColor: 'white' });
  if (!korvalViewer) { caption.textContent = 'no 3D view: this browser has no WebGL'; return; }
  korvalViewer.clear();
  korvalViewer.addModel(trace.textContent, trace.textContent.lastIndexOf('data_', 0) === 0 ? 'cif' : 'pdb');
  var colour = function (atom) { return energyColour(atom.b); };
  korvalViewer.setStyle({}, { cartoon: { style: 'trace', thickness: 0.6, colorfunc: colour },
                               sphere: { radius: 0.7, colorfunc: colour } });
  korvalViewer.zoomTo();
  korvalViewer.render();
  box.setAttribute('data-shown', String(n));
  caption.textContent = name + ' (C-alpha trace; blue ' + (-korvalColourLimit) + ' kT, white 0, red +' +
                        korvalColourLimit + ' kT; drag to turn, scroll to zoom)';
}
function selectModel(n, jump) {
  document.querySelectorAll('[data-selected="yes"]').forEach(function (item) { item.removeAttribute('data-selected'); });
  document.querySelectorAll('[data-model="' + n + '"]').forEach(function (item) { item.setAttribute('data-selected', 'yes'); });
  document.body.setAttribute('data-selected-model', String(n));
  show3D(n);
  var section = document.getElementById('model-' + n);
  if (jump && section) document.getElementById('viewer-box').scrollIntoView();
}
window.addEventListener('DOMContentLoaded', function () {
  // An address ending in #sort-e, #sort-z or #sort-zperm opens the page sorted so.
  var asked = /^#sort-(e|z|zperm)$/.exec(window.location.hash);
  if (asked) sortRanking(asked[1]);
  document.querySelectorAll('#overview circle').forEach(function (point) {
    point.addEventListener('click', function () { selectModel(point.getAttribute('data-model'), true); });
  });
  var first = document.querySelector('table#ranking tr.ok');
  if (first) selectModel(first.getAttribute('data-model'), false);
});
//]]>)";

std::string fixed_or_na(const std::optional<double>& value, int places) {
    return value ? format_fixed(*value, places) : std::string("NA");
}

}  // namespace

namespace {

std::string num(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The overview: every scored model as a point, E across and Z up (or the model's place in the
// table up, without Z-scores); a click selects the model.
std::string overview_svg(const std::vector<ReportModel>& models, int places) {
    constexpr double width = 520, height = 380, left = 62, right = 14, top = 30, bottom = 46;
    bool have_z = false;
    double e_low = 0, e_high = 0, z_low = 0, z_high = 0;
    bool any = false;
    for (const ReportModel& model : models) {
        const rank::Row& row = *model.row;
        if (!row.ok || !row.E || !std::isfinite(*row.E)) continue;
        e_low = any ? std::min(e_low, *row.E) : *row.E;
        e_high = any ? std::max(e_high, *row.E) : *row.E;
        if (row.decoys && std::isfinite(row.decoys->z)) {
            z_low = have_z ? std::min(z_low, row.decoys->z) : row.decoys->z;
            z_high = have_z ? std::max(z_high, row.decoys->z) : row.decoys->z;
            have_z = true;
        }
        any = true;
    }
    if (!have_z) {
        z_low = 1;
        z_high = static_cast<double>(std::max<std::size_t>(models.size(), 2));
    }
    PlotScale x = plot_scale(e_low, e_high);
    PlotScale y = have_z ? plot_scale(z_low, z_high) : plot_scale(0, z_high);
    const double plot_w = width - left - right, plot_h = height - top - bottom;
    const auto x_of = [&](double v) { return left + (v - x.low) / (x.high - x.low) * plot_w; };
    // Z: lowest (best) at the top; places in the table: the first at the top.
    const auto y_of = [&](double v) { return top + (v - y.low) / (y.high - y.low) * plot_h; };
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"overview\" width=\"" + num(width) +
                      "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(width) + " " + num(height) +
                      "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    svg += "<rect x=\"0\" y=\"0\" width=\"" + num(width) + "\" height=\"" + num(height) + "\" fill=\"#ffffff\"/>\n";
    svg += std::string("<text x=\"") + num(left) + "\" y=\"16\" font-size=\"12\" font-weight=\"bold\">" +
           (have_z ? "E against Z of every model (best: low E, low Z, top left)" : "E of every model, in table order") +
           "</text>\n";
    for (double t = x.low; t <= x.high + x.step * 1e-6; t += x.step) {
        const double px = x_of(t);
        svg += "<line x1=\"" + num(px) + "\" x2=\"" + num(px) + "\" y1=\"" + num(top) + "\" y2=\"" + num(top + plot_h) +
               "\" stroke=\"" + (std::fabs(t) < x.step * 1e-6 ? "#888888" : "#e4e4e4") + "\"/>\n";
        svg += "<text x=\"" + num(px) + "\" y=\"" + num(top + plot_h + 14) + "\" text-anchor=\"middle\">" +
               tick_label(t, x.step) + "</text>\n";
    }
    for (double t = y.low; t <= y.high + y.step * 1e-6; t += y.step) {
        const double py = y_of(t);
        svg += "<line x1=\"" + num(left) + "\" x2=\"" + num(left + plot_w) + "\" y1=\"" + num(py) + "\" y2=\"" +
               num(py) + "\" stroke=\"" + (have_z && std::fabs(t) < y.step * 1e-6 ? "#888888" : "#e4e4e4") + "\"/>\n";
        svg += "<text x=\"" + num(left - 6) + "\" y=\"" + num(py + 3.5) + "\" text-anchor=\"end\">" +
               tick_label(t, y.step) + "</text>\n";
    }
    svg += "<rect x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" + num(plot_w) + "\" height=\"" +
           num(plot_h) + "\" fill=\"none\" stroke=\"#999999\"/>\n";
    svg += "<text x=\"" + num(left + plot_w / 2) + "\" y=\"" + num(height - 10) +
           "\" text-anchor=\"middle\">E, pseudo-energy (kT; lower is better)</text>\n";
    svg += std::string("<text transform=\"translate(16,") + num(top + plot_h / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">" +
           (have_z ? "Z-score (lower is better)" : "place in the table") + "</text>\n";
    for (std::size_t m = 0; m < models.size(); ++m) {
        const rank::Row& row = *models[m].row;
        if (!row.ok || !row.E || !std::isfinite(*row.E)) continue;
        double v = static_cast<double>(m + 1);
        if (have_z) {
            if (!row.decoys || !std::isfinite(row.decoys->z)) continue;
            v = row.decoys->z;
        }
        const std::string n = std::to_string(m + 1);
        svg += "<circle data-model=\"" + n + "\" data-name=\"" + xml_escape(row.model) + "\" cx=\"" +
               num(x_of(*row.E)) + "\" cy=\"" + num(y_of(v)) + "\" r=\"5\" fill=\"#3d6fb6\" fill-opacity=\"0.75\">" +
               "<title>" + xml_escape(row.model) + ": E " + format_fixed(*row.E, places) +
               (have_z ? ", Z " + format_fixed(v, places) : std::string()) + "</title></circle>\n";
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace

std::string html_report(const rank::HeaderInfo& header, const std::string& version, int window, int places,
                        double colour_limit, const std::vector<ReportModel>& models) {
    std::string page;
    page += "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n";
    page += "<meta charset=\"utf-8\"/>\n<title>korval-rank report</title>\n<style>\n";
    page += style;
    page += "</style>\n";
    // The viewer (3Dmol.js, BSD-3-Clause; its licence is installed with korval-rank), inline.
    page += "<script>\n//<![CDATA[\n";
    page += embedded::viewer_script;
    page += "\n//]]>\n</script>\n<script>\n";
    char limit[64];
    std::snprintf(limit, sizeof limit, "var korvalColourLimit = %g;\n", colour_limit > 0 ? colour_limit : 1.0);
    page += limit;
    page += script;
    page += "\n</script>\n</head>\n<body>\n";
    page += "<h1>korval-rank report</h1>\n<dl class=\"provenance\">\n";
    const auto item = [&page](const std::string& name, const std::string& value) {
        page += "<dt>" + xml_escape(name) + "</dt><dd>" + xml_escape(value) + "</dd>\n";
    };
    item("version", version);
    if (!header.date.empty()) item("date", header.date);
    item("table", header.table_path);
    item("table SHA-256", header.table_sha256);
    item("annotation", header.xml);
    for (const rank::HeaderInfo::Digest& annotation : header.annotations)
        item("annotation SHA-256", annotation.sha256 + "  " + annotation.path);
    item("seed", std::to_string(header.seed));
    item("Z-score", header.zscore ? "yes, " + header.number + " decoys, probability " + header.probability : "no");
    item("smoothing window", std::to_string(window) + " standard numbers");
    item("models", std::to_string(models.size()));
    page += "</dl>\n";

    page += R"(<div class="guide" id="guide">
<p><b>How to read this.</b> E is the model's pseudo-energy in kT, summed over C-alpha pairs of its membrane
residues: <b>lower is better</b>. Compare E only between models of one protein scored with one annotation
(E grows with the number of membrane residues). Z compares E with the energies of the same structure
carrying shuffled sequences: below 0 the sequence fits its structure better than chance, and the lower the
better; in cross-validation most native structures score Z below 0, typically around -2. Zperm makes the
same comparison, exactly, against every arrangement of the model's own membrane residues (no random
draws); it is usually further from 0 than Z, so compare Zperm with Zperm and Z with Z.</p>
<p>Click a point of the overview, or a model in the table, to see it in 3D coloured by residue energy
(blue favourable, white 0 or outside the membrane, red unfavourable, the same scale for every model). Each
model's plot below shows where along the sequence its energy lies; the numbered boxes are its worst windows,
at most three: the highest smoothed energies above 0 kT, so a model whose every window is favourable has none.
The colours and the plots share one fixed scale, -1.5 to +1.5 kT, in every run; an energy beyond it is drawn
at its end. Hover over a residue for its energy.</p>
</div>
)";

    page += "<h2>Overview</h2>\n<div class=\"overview-and-view\">\n";
    page += overview_svg(models, places);
    page += "<div id=\"viewer-box\"><div id=\"viewer\"></div><div id=\"viewer-caption\">no model selected</div></div>\n";
    page += "</div>\n";

    page += "<h2>Ranking</h2>\n<p>Click E, Z or Zperm to rank the models by that value, lowest first; click a model to see it. "
            "<span id=\"sorted\"></span></p>\n";
    page += "<p><label>Filter models: <input type=\"search\" id=\"filter\" placeholder=\"part of a path\" "
            "oninput=\"filterModels(this.value)\"/></label> <span id=\"filter-count\">" +
            std::to_string(models.size()) + " shown</span></p>\n";
    // With --sort none the rows keep the input order, and the first column says so.
    page += std::string("<table id=\"ranking\">\n<thead><tr><th>") +
            (header.sort == rank::SortKey::none ? "input order" : "rank") + "</th><th>model</th><th>status</th><th>chains</th>"
            "<th>residues</th><th><button type=\"button\" onclick=\"sortRanking('e')\">E</button></th>"
            "<th><button type=\"button\" onclick=\"sortRanking('z')\">Z</button></th>"
            "<th><button type=\"button\" onclick=\"sortRanking('zperm')\">Zperm</button></th><th>absent keys</th>"
            "<th>coverage</th>"
            "<th>message</th></tr></thead>\n<tbody>\n";
    for (std::size_t m = 0; m < models.size(); ++m) {
        const rank::Row& row = *models[m].row;
        const std::optional<double> z =
            row.decoys ? std::optional<double>(row.decoys->z) : std::optional<double>();
        const std::string e_text = fixed_or_na(row.E, places);
        const std::string z_text = fixed_or_na(z, places);
        const std::optional<double> zperm = rank::row_zperm(row);
        const std::string zperm_text = fixed_or_na(zperm, places);
        const std::string n = std::to_string(m + 1);
        page += std::string("<tr class=\"") + (row.ok ? "ok" : "error") + "\" id=\"row-" + n + "\" data-model=\"" + n +
                "\" data-name=\"" + xml_escape(row.model) + "\" data-e=\"" + (row.E ? e_text : std::string()) +
                "\" data-z=\"" + (z ? z_text : std::string()) +
                "\" data-zperm=\"" + (zperm ? zperm_text : std::string()) + "\">";
        page += "<td class=\"num\">" + n + "</td>";
        const std::string anchor = "model-" + n;
        page += "<td>" + (models[m].plot_svg->empty()
                              ? xml_escape(row.model)
                              : "<a href=\"#" + anchor + "\" onclick=\"selectModel(" + n + ", false)\">" +
                                    xml_escape(row.model) + "</a>") +
                "</td>";
        page += std::string("<td>") + (row.ok ? "ok" : "error") + "</td>";
        page += "<td class=\"num\">" + (row.chains ? std::to_string(*row.chains) : std::string("NA")) + "</td>";
        page += "<td class=\"num\">" + (row.residues ? std::to_string(*row.residues) : std::string("NA")) + "</td>";
        page += "<td class=\"num\">" + e_text + "</td>";
        page += "<td class=\"num\">" + z_text + "</td>";
        page += "<td class=\"num\">" + zperm_text + "</td>";
        page += "<td class=\"num\">" + (row.absent ? std::to_string(*row.absent) : std::string("NA")) + "</td>";
        page += "<td class=\"num\">" + (row.coverage ? format_fixed(*row.coverage * 100, 0) + " %" : std::string("NA")) +
                "</td>";
        page += "<td>" + xml_escape(row.message) + "</td></tr>\n";
    }
    page += "</tbody>\n</table>\n";

    // The traces the 3D view draws, as text the browser reads back (never shown).
    for (std::size_t m = 0; m < models.size(); ++m) {
        if (models[m].trace == nullptr || models[m].trace->empty() || !models[m].row->ok) continue;
        page += "<div hidden=\"hidden\" class=\"trace\" id=\"trace-" + std::to_string(m + 1) + "\">" +
                xml_escape(*models[m].trace) + "</div>\n";
    }

    page += "<h2>Residue energies along the sequence</h2>\n";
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
