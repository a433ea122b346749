// The HTML report of a korval-rank run.
#include "profile/html_report.hpp"

#include <cmath>
#include <cstdio>
#include <string_view>

#include <zlib.h>

#include <climits>

#include "error.hpp"
#include "profile/svg_plot.hpp"
#include "text.hpp"

namespace korval::embedded {
// The viewer's script, compiled in from third_party/3dmol (cmake/embed_text.cmake).
extern const std::string_view viewer_script;
}  // namespace korval::embedded

namespace korval::profile {
namespace {

// Builds the report page as one string. html_report packs the plot and trace of the best models,
// then writes the styles, the scripts, the data and the body. The models travel as JSON, not as
// table markup: rows_data writes them, and the page's script reads them back by position after
// loading and draws the table, overview and side panel. Packing comes before the rows, because a
// row carries the place of its model's detail. Paths and messages are escaped on the way in, by
// append_data_string for JSON and xml_escape for markup, and the markup is kept well-formed for
// XML as well as HTML.
constexpr const char* style = R"(body{font-family:sans-serif;margin:16px 24px;color:#1a1a1a;background:#ffffff}
h1{font-size:22px;margin:0 0 8px 0}
h2{font-size:17px;margin:14px 0 6px 0}
p.verdict{font-size:15px;margin:4px 0 8px 0}
#best{max-height:190px;overflow:auto;margin:0;padding:4px 8px 4px 40px;border:1px solid #c8d2e0;font-size:13px;max-width:900px}
#best li{margin:1px 0}
#best a{cursor:pointer}
#best .num{font-family:monospace;color:#444444}
dl.provenance{display:grid;grid-template-columns:max-content auto;gap:2px 16px;font-size:13px}
dl.provenance dt{font-weight:bold}
dl.provenance dd{margin:0;font-family:monospace}
details.provenance{margin:16px 0;font-size:13px}
div.guide{border:1px solid #c8d2e0;background:#f4f7fb;padding:8px 14px;max-width:900px;font-size:13px;line-height:1.45}
div.guide p{margin:4px 0}
div.main{display:flex;gap:16px;align-items:flex-start}
div.models{flex:1 1 auto;min-width:0}
#side{position:sticky;top:8px;flex:0 0 522px;width:522px;max-height:calc(100vh - 16px);overflow:auto}
#overview{border:1px solid #bbbbbb;cursor:crosshair;display:block}
#viewer-box{border:1px solid #bbbbbb;width:520px}
#viewer{width:520px;height:380px;position:relative}
#viewer-caption{font-size:12px;padding:4px 8px;background:#f4f4f4}
#detail-plot{width:520px;font-size:12px}
#detail-plot svg{width:100%;height:auto;display:block}
#table-box{max-height:440px;overflow:auto;border:1px solid #bbbbbb}
table#ranking{border-collapse:collapse;font-size:13px;width:100%}
table#ranking th{position:sticky;top:0;background:#eef2f8;z-index:1}
table#ranking th,table#ranking td{border:1px solid #bbbbbb;padding:0 8px;text-align:left;white-space:nowrap;height:21px}
table#ranking td.num{text-align:right;font-family:monospace}
table#ranking td:nth-child(2){max-width:320px;overflow:hidden;text-overflow:ellipsis}
table#ranking td:nth-child(11){max-width:260px;overflow:hidden;text-overflow:ellipsis}
table#ranking tr.spacer td{border:0;padding:0}
table#ranking tbody tr.ok,table#ranking tbody tr.error{cursor:pointer}
table#ranking th button{font:inherit;font-weight:bold;cursor:pointer;border:1px solid #888888;background:#eef2f8}
table#ranking tr[data-selected="yes"] td{background:#fff3c4}
span.has-detail{color:#3d6fb6;font-size:11px}
tr.error td{color:#a01010}
#filter{font-size:13px;padding:3px 6px;width:320px}
)";

// The page's script: the table drawn from the rows' data (only the rows in sight, so that
// sorting and filtering 100,000 models stay instant), the overview on a canvas, and the side
// panel with the selected model's 3D view (3Dmol.js, its C-alpha trace coloured on the run's
// symmetric scale) and plot.
constexpr const char* script = R"(//<![CDATA[
// A row: [path, ok, chains, residues, E, Z, Zperm, absent keys, coverage %, message, detail];
// E, Z and Zperm as the rows print them (null for NA); detail: the place of the model's trace
// and plot in korvalDetails, or -1.
var korvalRows = [], korvalDetails = [];
var rowHeight = 22;
var tableOrder = [], shownOrder = [], placeOf = null, lowerNames = null, filterText = '';
var selectedPlace = -1, korvalViewer = null, overviewFrame = null;
var columnOf = { e: 4, z: 5, zperm: 6 };
function readData(id) {
  // Parsed as HTML the CDATA markers are part of the text; parsed as XML they are not.
  var text = document.getElementById(id).textContent;
  return JSON.parse(text.replace(/^\s*<!\[CDATA\[/, '').replace(/\]\]>\s*$/, ''));
}
function numberOf(text) { return text === null ? NaN : Number(text); }
function sortRanking(key) {
  var column = columnOf[key], count = korvalRows.length;
  var values = new Float64Array(count);
  for (var k = 0; k < count; ++k) values[k] = numberOf(korvalRows[k][column]);
  // Lowest first, the rows without the value last, ties in the run's order. The values are
  // sorted by the browser's own numeric sort (NaN last); each row then goes to the first free
  // place of its value, the rows taken in the run's order: no comparison function is called,
  // which keeps 100,000 rows well under a frame's time.
  var sorted = values.slice().sort(), filled = new Int32Array(count), order = new Int32Array(count);
  var numbers = 0;
  while (numbers < count && sorted[numbers] === sorted[numbers]) ++numbers;
  for (var r = 0; r < count; ++r) {
    var v = values[r], low = numbers;
    if (v === v) {
      low = 0;
      for (var high = numbers; low < high;) {
        var middle = (low + high) >> 1;
        if (sorted[middle] < v) low = middle + 1; else high = middle;
      }
    }
    order[low + filled[low]++] = r;
  }
  tableOrder = order;
  numberPlaces();
  document.getElementById('sorted').textContent = 'sorted by ' + (key === 'zperm' ? 'Zperm' : key.toUpperCase());
  // The same models stay shown: the overview does not change.
  applyFilter(true, false);
}
function numberPlaces() {
  placeOf = new Int32Array(korvalRows.length);
  for (var i = 0; i < tableOrder.length; ++i) placeOf[tableOrder[i]] = i + 1;
}
// Rows and points whose model path holds the text typed (any case) stay shown.
function filterModels(text) {
  filterText = text.toLowerCase();
  applyFilter(true, true);
}
function applyFilter(toTop, redraw) {
  if (filterText === '') {
    shownOrder = tableOrder;
  } else {
    if (!lowerNames) lowerNames = korvalRows.map(function (row) { return row[0].toLowerCase(); });
    shownOrder = tableOrder.filter(function (k) { return lowerNames[k].indexOf(filterText) >= 0; });
  }
  document.getElementById('filter-count').textContent = shownOrder.length + ' shown';
  if (toTop) document.getElementById('table-box').scrollTop = 0;
  renderTable();
  if (redraw) drawOverview();
}
function cell(tr, text, kind) {
  var td = document.createElement('td');
  if (kind) td.className = kind;
  td.textContent = text;
  tr.appendChild(td);
  return td;
}
function spacer(body, height) {
  var tr = document.createElement('tr'), td = document.createElement('td');
  tr.className = 'spacer';
  td.colSpan = 11;
  td.style.height = height + 'px';
  tr.appendChild(td);
  body.appendChild(tr);
}
// Only the rows in sight (and a few around them) are in the document; spacers keep the
// scroll bar true to the whole table.
function renderTable() {
  var box = document.getElementById('table-box'), body = document.getElementById('rows');
  var first = Math.max(0, Math.floor(box.scrollTop / rowHeight) - 10);
  var last = Math.min(shownOrder.length, first + Math.ceil(box.clientHeight / rowHeight) + 30);
  var fragment = document.createDocumentFragment();
  if (first > 0) spacer(fragment, first * rowHeight);
  for (var i = first; i < last; ++i) {
    var k = shownOrder[i], row = korvalRows[k], n = String(k + 1), tr = document.createElement('tr');
    tr.className = row[1] ? 'ok' : 'error';
    tr.id = 'row-' + n;
    tr.setAttribute('data-model', n);
    tr.setAttribute('data-name', row[0]);
    if (k === selectedPlace) tr.setAttribute('data-selected', 'yes');
    cell(tr, String(placeOf[k]), 'num');
    var name = cell(tr, row[0]);
    if (row[10] >= 0) {
      var mark = document.createElement('span');
      mark.className = 'has-detail';
      mark.textContent = ' 3D';
      name.appendChild(mark);
    }
    cell(tr, row[1] ? 'ok' : 'error');
    cell(tr, row[2] === null ? 'NA' : String(row[2]), 'num');
    cell(tr, row[3] === null ? 'NA' : String(row[3]), 'num');
    cell(tr, row[4] === null ? 'NA' : row[4], 'num');
    cell(tr, row[5] === null ? 'NA' : row[5], 'num');
    cell(tr, row[6] === null ? 'NA' : row[6], 'num');
    cell(tr, row[7] === null ? 'NA' : String(row[7]), 'num');
    cell(tr, row[8] === null ? 'NA' : row[8] + ' %', 'num');
    cell(tr, row[9]);
    fragment.appendChild(tr);
  }
  if (last < shownOrder.length) spacer(fragment, (shownOrder.length - last) * rowHeight);
  body.textContent = '';
  body.appendChild(fragment);
}
// The overview's frame: E across, Z up (lowest, best, at the top) or, without Z-scores, the
// model's place in the run's order; both axes fitted to the models' values.
function niceStep(span) {
  var raw = span / 6, power = Math.pow(10, Math.floor(Math.log10(raw))), unit = raw / power;
  return power * (unit < 1.5 ? 1 : unit < 3.5 ? 2 : unit < 7.5 ? 5 : 10);
}
function fitted(low, high) {
  if (!(high > low)) { low -= 1; high += 1; }
  var pad = (high - low) * 0.04;
  return { low: low - pad, high: high + pad, step: niceStep(high - low + 2 * pad) };
}
function frameOverview() {
  var haveZ = korvalRows.some(function (row) { return row[1] && row[5] !== null; });
  var xs = new Float64Array(korvalRows.length), ys = new Float64Array(korvalRows.length);
  var xl = Infinity, xh = -Infinity, yl = Infinity, yh = -Infinity;
  for (var k = 0; k < korvalRows.length; ++k) {
    var row = korvalRows[k], x = row[1] ? numberOf(row[4]) : NaN, y = haveZ ? numberOf(row[5]) : k + 1;
    if (!isFinite(x) || !isFinite(y)) { xs[k] = NaN; ys[k] = NaN; continue; }
    xs[k] = x; ys[k] = y;
    xl = Math.min(xl, x); xh = Math.max(xh, x); yl = Math.min(yl, y); yh = Math.max(yh, y);
  }
  if (xl > xh) { xl = -1; xh = 1; yl = 0; yh = 1; }
  return { haveZ: haveZ, xs: xs, ys: ys, x: fitted(xl, xh), y: fitted(yl, yh),
           left: 62, top: 30, width: 520 - 62 - 14, height: 380 - 30 - 46 };
}
function overviewX(f, v) { return f.left + (v - f.x.low) / (f.x.high - f.x.low) * f.width; }
function overviewY(f, v) { return f.top + (v - f.y.low) / (f.y.high - f.y.low) * f.height; }
function tickText(v, step) {
  var places = Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
  var text = v.toFixed(places);
  return Number(text) === 0 ? '0' : text;
}
// The frame and the shown models' points are drawn once per filter into a picture of their
// own; a selection copies it and draws the selected point over it.
var overviewBase = null;
function drawOverview() {
  var canvas = document.getElementById('overview');
  if (!overviewBase) {
    overviewBase = document.createElement('canvas');
    overviewBase.width = canvas.width;
    overviewBase.height = canvas.height;
  }
  var c = overviewBase.getContext('2d');
  if (!overviewFrame) overviewFrame = frameOverview();
  var f = overviewFrame;
  c.clearRect(0, 0, canvas.width, canvas.height);
  c.fillStyle = '#ffffff';
  c.fillRect(0, 0, canvas.width, canvas.height);
  c.font = '11px sans-serif';
  c.lineWidth = 1;
  c.fillStyle = '#1a1a1a';
  c.textAlign = 'center';
  for (var t = Math.ceil(f.x.low / f.x.step) * f.x.step; t <= f.x.high; t += f.x.step) {
    var px = Math.round(overviewX(f, t)) + 0.5;
    c.strokeStyle = Math.abs(t) < f.x.step * 1e-6 ? '#888888' : '#e4e4e4';
    c.beginPath(); c.moveTo(px, f.top); c.lineTo(px, f.top + f.height); c.stroke();
    c.fillText(tickText(t, f.x.step), px, f.top + f.height + 14);
  }
  c.textAlign = 'right';
  for (var u = Math.ceil(f.y.low / f.y.step) * f.y.step; u <= f.y.high; u += f.y.step) {
    var py = Math.round(overviewY(f, u)) + 0.5;
    c.strokeStyle = f.haveZ && Math.abs(u) < f.y.step * 1e-6 ? '#888888' : '#e4e4e4';
    c.beginPath(); c.moveTo(f.left, py); c.lineTo(f.left + f.width, py); c.stroke();
    c.fillText(tickText(u, f.y.step), f.left - 6, py + 3.5);
  }
  c.strokeStyle = '#999999';
  c.strokeRect(f.left + 0.5, f.top + 0.5, f.width, f.height);
  c.textAlign = 'center';
  c.fillText('E, pseudo-energy (kT; lower is better)', f.left + f.width / 2, 380 - 10);
  c.save(); c.translate(16, f.top + f.height / 2); c.rotate(-Math.PI / 2);
  c.fillText(f.haveZ ? 'Z-score (lower is better)' : 'place in the run\'s order', 0, 0);
  c.restore();
  c.textAlign = 'left';
  c.font = 'bold 12px sans-serif';
  c.fillText(f.haveZ ? 'E against Z of every model (best: low E, low Z, top left)' : 'E of every model, in the run\'s order',
             f.left, 16);
  // Many points are drawn smaller and fainter, so that where they crowd reads as density.
  var count = shownOrder.length, radius = count > 20000 ? 1.3 : count > 2000 ? 2 : count > 200 ? 3 : 4.5;
  c.save();
  c.beginPath(); c.rect(f.left, f.top, f.width, f.height); c.clip();
  c.globalAlpha = count > 20000 ? 0.25 : count > 2000 ? 0.4 : 0.7;
  c.fillStyle = '#3d6fb6';
  c.beginPath();
  for (var i = 0; i < count; ++i) {
    var k = shownOrder[i];
    if (f.xs[k] !== f.xs[k]) continue;
    var x = overviewX(f, f.xs[k]), y = overviewY(f, f.ys[k]);
    // Past a few thousand points, squares: as readable at that size, and far quicker to draw.
    if (count > 2000) {
      c.fillRect(x - radius, y - radius, 2 * radius, 2 * radius);
    } else {
      c.moveTo(x + radius, y);
      c.arc(x, y, radius, 0, 2 * Math.PI);
    }
  }
  c.fill();
  c.restore();
  paintOverview();
}
function paintOverview() {
  var f = overviewFrame, c = document.getElementById('overview').getContext('2d');
  c.drawImage(overviewBase, 0, 0);
  // The selected model on top of the rest.
  if (selectedPlace >= 0 && f.xs[selectedPlace] === f.xs[selectedPlace]) {
    var sx = overviewX(f, f.xs[selectedPlace]), sy = overviewY(f, f.ys[selectedPlace]);
    c.fillStyle = '#f2a900'; c.strokeStyle = '#000000'; c.lineWidth = 2;
    c.beginPath(); c.arc(sx, sy, 6, 0, 2 * Math.PI); c.fill(); c.stroke();
  }
}
// Where the point of model n (from 1) is on the screen, or null when it is not drawn.
function overviewPoint(n) {
  var f = overviewFrame, k = n - 1, box = document.getElementById('overview').getBoundingClientRect();
  if (!f || !(k >= 0 && k < korvalRows.length) || f.xs[k] !== f.xs[k]) return null;
  return { x: box.left + 1 + overviewX(f, f.xs[k]), y: box.top + 1 + overviewY(f, f.ys[k]) };
}
function pickPoint(event) {
  var f = overviewFrame, box = event.target.getBoundingClientRect();
  var x = event.clientX - box.left - 1, y = event.clientY - box.top - 1, best = -1, nearest = 64;
  for (var i = 0; i < shownOrder.length; ++i) {
    var k = shownOrder[i];
    if (f.xs[k] !== f.xs[k]) continue;
    var dx = overviewX(f, f.xs[k]) - x, dy = overviewY(f, f.ys[k]) - y, d = dx * dx + dy * dy;
    if (d < nearest) { nearest = d; best = k; }
  }
  if (best >= 0) selectModel(best + 1);
}
// Blue for favourable energies, white for 0, red for unfavourable, full at the scale's ends.
function energyColour(energy) {
  var t = Math.max(-1, Math.min(1, energy / korvalColourLimit)), r, g, b;
  if (t < 0) { r = g = Math.round(255 * (1 + t)); b = 255; } else { r = 255; g = b = Math.round(255 * (1 - t)); }
  return 'rgb(' + r + ',' + g + ',' + b + ')';
}
// The detail's texts are stored gzip-compressed, in base64: a few times smaller, unpacked by
// the browser when the model is selected.
var unpacked = {};
function unpack(text) {
  if (!(text in unpacked)) {
    var bytes = Uint8Array.from(atob(text), function (c) { return c.charCodeAt(0); });
    unpacked[text] = new Response(new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'))).text();
  }
  return unpacked[text];
}
var selections = 0;
function showDetail(n) {
  var box = document.getElementById('viewer'), caption = document.getElementById('viewer-caption');
  var panel = document.getElementById('detail-plot'), row = korvalRows[n - 1], name = row[0];
  var detail = row[10] >= 0 ? korvalDetails[row[10]] : null, selection = ++selections;
  box.setAttribute('data-shown', '');
  panel.setAttribute('data-shown', '');
  if (!detail) {
    if (korvalViewer) { korvalViewer.clear(); korvalViewer.render(); }
    caption.textContent = name + (row[1] ? ': no 3D view; the report holds the detail of the best ' + korvalDetails.length +
                                  ' models (korval-rank --report-top)' : ': no 3D view (the model was not scored)');
    panel.textContent = row[1] ? '' : row[9];
    return;
  }
  if (typeof DecompressionStream === 'undefined') {
    caption.textContent = 'no 3D view: this browser cannot unpack it (it has no DecompressionStream)';
    return;
  }
  caption.textContent = name + ': unpacking';
  Promise.all([detail[0] ? unpack(detail[0]) : null, detail[1] ? unpack(detail[1]) : null]).then(function (texts) {
    if (selection !== selections) return;
    panel.innerHTML = texts[0] || '';
    panel.setAttribute('data-shown', texts[0] ? String(n) : '');
    show3D(n, name, texts[1]);
  }, function (error) {
    if (selection === selections) caption.textContent = name + ': the detail could not be unpacked (' + error + ')';
  });
}
function show3D(n, name, trace) {
  var box = document.getElementById('viewer'), caption = document.getElementById('viewer-caption');
  if (!trace) { caption.textContent = name + ': no 3D view (the model was not scored)'; return; }
  if (typeof $3Dmol === 'undefined') { caption.textContent = 'the 3D viewer could not start'; return; }
  if (!korvalViewer) korvalViewer = $3Dmol.createViewer(box, { backgroundColor: 'white' });
  if (!korvalViewer) { caption.textContent = 'no 3D view: this browser has no WebGL'; return; }
  korvalViewer.clear();
  korvalViewer.addModel(trace, trace.lastIndexOf('data_', 0) === 0 ? 'cif' : 'pdb');
  var colour = function (atom) { return energyColour(atom.b); };
  korvalViewer.setStyle({}, { cartoon: { style: 'trace', thickness: 0.6, colorfunc: colour },
                               sphere: { radius: 0.7, colorfunc: colour } });
  korvalViewer.zoomTo();
  korvalViewer.render();
  box.setAttribute('data-shown', String(n));
  caption.textContent = name + ' (C-alpha trace; blue ' + (-korvalColourLimit) + ' kT, white 0, red +' +
                        korvalColourLimit + ' kT; drag to turn, scroll to zoom)';
}
function selectModel(n) {
  n = Number(n);
  if (!(n >= 1 && n <= korvalRows.length)) return;
  selectedPlace = n - 1;
  document.querySelectorAll('#ranking [data-selected="yes"]').forEach(function (item) { item.removeAttribute('data-selected'); });
  var tr = document.getElementById('row-' + n);
  if (tr) tr.setAttribute('data-selected', 'yes');
  document.body.setAttribute('data-selected-model', String(n));
  if (overviewBase) paintOverview();
  showDetail(n);
}
// Brings model n's row into the table's sight, and selects it.
function showRow(n) {
  var at = shownOrder.indexOf(n - 1);
  if (at < 0) { document.getElementById('filter').value = ''; filterModels(''); at = shownOrder.indexOf(n - 1); }
  var box = document.getElementById('table-box');
  box.scrollTop = Math.max(0, at * rowHeight - box.clientHeight / 3);
  renderTable();
  selectModel(n);
}
window.addEventListener('DOMContentLoaded', function () {
  korvalRows = readData('korval-rows');
  korvalDetails = readData('korval-details');
  for (var k = 0; k < korvalRows.length; ++k) tableOrder.push(k);
  numberPlaces();
  var box = document.getElementById('table-box'), pending = false;
  box.addEventListener('scroll', function () {
    if (pending) return;
    pending = true;
    window.requestAnimationFrame(function () { pending = false; renderTable(); });
  });
  document.getElementById('rows').addEventListener('click', function (event) {
    var tr = event.target.closest('tr[data-model]');
    if (tr) selectModel(tr.getAttribute('data-model'));
  });
  document.getElementById('overview').addEventListener('click', pickPoint);
  // An address ending in #sort-e, #sort-z or #sort-zperm opens the page sorted so.
  var asked = /^#sort-(e|z|zperm)$/.exec(window.location.hash);
  if (asked) sortRanking(asked[1]);
  applyFilter(false, true);
  var best = document.querySelector('#best [data-model]');
  var first = best ? best.getAttribute('data-model') : null;
  if (!first) for (var i = 0; i < tableOrder.length && !first; ++i) if (korvalRows[tableOrder[i]][1]) first = tableOrder[i] + 1;
  // The 3D view starts after the page's first frame: starting WebGL takes a while.
  if (first) window.requestAnimationFrame(function () { window.setTimeout(function () { selectModel(first); }, 0); });
});
//]]>)";

// A JSON string that can stand inside the page's data in both of the page's readings (in HTML
// the data end at "</script", in XML at "]]>"): written with no '<', '>' or '&' at all, so that
// no reading of the page finds markup in a path. JSON reads the escapes back as the same text.
void append_data_string(std::string& out, std::string_view text) {
    // The quotes come with json_string's result, none are added here. JSON's own syntax uses none
    // of the three replaced characters, so they can stand only inside the quotes, and going over
    // the whole text leaves valid JSON.
    const std::string json = rank::json_string(text);
    for (const char c : json) {
        if (c == '<' || c == '>' || c == '&') {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[static_cast<unsigned char>(c) >> 4];
            out += hex[c & 15];
        } else {
            out += c;
        }
    }
}

// A number as the rows print it, as a JSON string (the page shows it as it is), or null.
void append_printed(std::string& out, const std::optional<double>& value, int places) {
    // JSON has no literal for NaN or infinity, so these are written like a missing value. The
    // script shows null as NA, sorts it after the numbers and leaves its point out of the
    // overview.
    if (!value || !std::isfinite(*value)) {
        out += "null";
        return;
    }
    // Quoted, because a JSON number would lose its trailing zeros when read back (-1.50 would show
    // as -1.5). The script converts the text with Number to sort and plot, so two models whose
    // printed values agree are ties there, even if they differ in later digits.
    out += '"';
    out += format_fixed(*value, places);
    out += '"';
}

// The test is for presence, not for zero: a count of 0 is written as 0, and a missing one as null,
// which the table shows as NA.
template <typename Count>
void append_count(std::string& out, const std::optional<Count>& value) {
    out += value ? std::to_string(*value) : std::string("null");
}

// Every model's row as one JSON array of arrays (see the script for the fields).
std::string rows_data(const std::vector<ReportModel>& models, const std::vector<long>& detail_of, int places) {
    std::string out = "[";
    // A model's place in this array is its identity in the page: the script calls it model m + 1
    // and builds row ids, selections and the links of the best list on that. Failed models
    // therefore keep their row too, and sorting in the page reorders a list of places, not these
    // rows.
    for (std::size_t m = 0; m < models.size(); ++m) {
        // The pointer is followed without a test, so a ReportModel has to carry a row, which must
        // outlive the building of the page.
        const rank::Row& row = *models[m].row;
        if (m > 0) out += ",\n";
        out += '[';
        // From here the order of the fields is a contract with the script, which reads them by
        // number: 0 is the path, 4 to 6 are E, Z and Zperm (columnOf), 10 is the detail. A field
        // put in or moved here needs the same change in columnOf, renderTable, frameOverview and
        // showDetail.
        append_data_string(out, row.model);
        // 1 or 0, which the script uses as a truth value: it sets the row's class and status text,
        // and a row with 0 gets no point in the overview.
        out += row.ok ? ",1," : ",0,";
        append_count(out, row.chains);
        out += ',';
        append_count(out, row.residues);
        out += ',';
        append_printed(out, row.E, places);
        out += ',';
        // Z exists only for a row with decoys. If no scored row has one, the overview puts the
        // place in the run's order on its vertical axis instead.
        append_printed(out, row.decoys ? std::optional<double>(row.decoys->z) : std::nullopt, places);
        out += ',';
        append_printed(out, rank::row_zperm(row), places);
        out += ',';
        append_count(out, row.absent);
        out += ',';
        // The coverage is held as a fraction and written as a whole percentage without quotes:
        // 0.93 gives 93, to which the script adds the percent sign. A missing or non-finite value
        // becomes null.
        if (row.coverage && std::isfinite(*row.coverage))
            out += format_fixed(*row.coverage * 100, 0);
        else
            out += "null";
        out += ',';
        append_data_string(out, row.message);
        // The last field is the index into korvalDetails, or -1 when the model has none; the
        // script tests it for >= 0 before it marks the row 3D or looks up the detail.
        out += ',' + std::to_string(detail_of[m]) + ']';
    }
    return out + "]";
}

// The text gzip-compressed, in base64: how the page holds the detail's larger texts.
std::string gzip_base64(std::string_view text) {
    // zlib counts the bytes of a call in uInt. The output buffer made below can be a little larger
    // than the text, so stopping at half the range keeps both sizes within what avail_in and
    // avail_out can hold.
    if (text.size() > UINT_MAX / 2) fail("Error: a text of the report is too large to pack\n");
    // The braces zero the struct, which zlib relies on: it reads zalloc, zfree and opaque during
    // initialisation, and null there selects its own allocator.
    z_stream stream{};
    // 15 + 16: a gzip wrapper, which the browser's DecompressionStream("gzip") reads.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        fail("Error: cannot pack the report's detail (zlib)\n");
    // The bound depends on the level and wrapper chosen, so it is asked for after deflateInit2. A
    // buffer of this size lets a single deflate call with Z_FINISH take the whole text, which is
    // why there is no loop around it.
    std::string packed(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    // zlib declares its input pointer without const by default, though deflate does not write
    // through it; the cast leaves the caller's text unchanged.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    // Z_FINISH gives Z_STREAM_END once all input is consumed and the gzip trailer is written. Any
    // other status means an incomplete stream and is treated as a failure below.
    const int status = deflate(&stream, Z_FINISH);
    // Cuts the buffer from the upper bound to the bytes really written; the zeros left over would
    // otherwise be encoded after the end of the gzip stream.
    packed.resize(stream.total_out);
    // The status is kept and judged after this call, so that zlib's memory is released on the
    // failing path as well.
    deflateEnd(&stream);
    if (status != Z_STREAM_END) fail("Error: cannot pack the report's detail (zlib)\n");
    // The standard base64 alphabet, in which a digit's position is its 6-bit value; the page
    // decodes with atob, so the order and the last two characters are fixed.
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The exact length, since a started group of three bytes still gives four digits: 4 packed
    // bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((packed.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < packed.size(); i += 3) {
        const std::size_t left = packed.size() - i;
        // Three bytes are joined into 24 bits, with zeros for those past the end. The cast to
        // unsigned char comes first because char may be signed: a byte such as 0x8b would
        // otherwise be extended with ones and spoil the bits of its neighbours.
        const unsigned value = static_cast<unsigned>(static_cast<unsigned char>(packed[i])) << 16 |
                               (left > 1 ? static_cast<unsigned>(static_cast<unsigned char>(packed[i + 1])) << 8 : 0) |
                               (left > 2 ? static_cast<unsigned>(static_cast<unsigned char>(packed[i + 2])) : 0);
        // The 24 bits are cut into four 6-bit values from the top. A gzip stream starts with 1f 8b
        // 08, which gives 7, 56, 44 and 8, so a packed text begins with H4sI.
        out += digits[value >> 18 & 63];
        out += digits[value >> 12 & 63];
        // One byte left fills two digits and takes two '=' signs, two bytes left fill three digits
        // and take one; the text length thus stays a multiple of four.
        out += left > 1 ? digits[value >> 6 & 63] : '=';
        out += left > 2 ? digits[value & 63] : '=';
    }
    return out;
}

// The row must have an E, which is read here without a test; both callers check it first. Z and
// Zperm are added when present, so a text may read "E -12.30, Z -2.10" or stop after E.
std::string one_best(const rank::Row& row, int places) {
    std::string text = "E " + format_fixed(*row.E, places);
    if (row.decoys) text += ", Z " + format_fixed(row.decoys->z, places);
    if (const std::optional<double> zperm = rank::row_zperm(row)) text += ", Zperm " + format_fixed(*zperm, places);
    return text;
}

}  // namespace

std::string html_report(const rank::HeaderInfo& header, const std::string& version, int window, int places,
                        double colour_limit, const std::vector<ReportModel>& models,
                        const std::vector<std::size_t>& best, rank::SortKey ranked_by) {
    // The detail (trace and plot) of the best models, in their order.
    std::vector<long> detail_of(models.size(), -1);
    // This array and detail_of are filled together: the n-th entry written here is the one that a
    // row with detail n refers to.
    std::string details = "[";
    long detail_count = 0;
    // `best` holds indexes into models, and its order becomes the order of the details in the
    // page.
    for (const std::size_t m : best) {
        // An index beyond the models gets no detail, and a model that already has one is not
        // packed a second time.
        if (m >= models.size() || detail_of[m] >= 0) continue;
        const ReportModel& model = models[m];
        // A null pointer and an empty text both count as no plot, so a caller can leave either.
        const bool plot = model.plot_svg != nullptr && !model.plot_svg->empty();
        // A trace also needs a scored row, while a plot does not. A failed model with a plot is
        // still given an entry, and the side panel then shows the plot with a note in place of the
        // 3D view.
        const bool trace = model.trace != nullptr && !model.trace->empty() && model.row->ok;
        if (!plot && !trace) continue;
        // The comma depends on the entries written so far, not on the position in `best`, because
        // models without plot and trace are skipped above.
        details += detail_count > 0 ? ",\n[" : "[";
        // The plot comes first and the trace second, as showDetail expects: it puts the first text
        // into the plot panel and hands the second to the 3D viewer. Base64 uses no quote, '<',
        // '>' or '&', so the packed text can stand in the JSON and in the page without escaping.
        details += plot ? '"' + gzip_base64(*model.plot_svg) + '"' : std::string("null");
        details += ',';
        details += trace ? '"' + gzip_base64(*model.trace) + '"' : std::string("null");
        details += ']';
        // The model takes the place its entry has just been given, and the count moves on for the
        // next; after the loop detail_count is the number of entries.
        detail_of[m] = detail_count++;
    }
    details += "]";

    std::size_t failed = 0;
    // Counted over all models, not over `best`, since the verdict speaks of the whole run.
    for (const ReportModel& model : models) failed += model.row->ok ? 0 : 1;

    std::string page;
    // The namespace and the self-closed meta element are there for a reading as XML; an HTML
    // parser accepts both.
    page += "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n";
    page += "<meta charset=\"utf-8\"/>\n<title>korval-rank report</title>\n<style>\n";
    // The stylesheet stands in the page without CDATA marks, so a '<' or '&' added to it would
    // break the reading as XML. Its 21 px cell height goes with the script's rowHeight of 22, from
    // which the spacers and the rows in sight are worked out; the two have to be changed together.
    page += style;
    page += "</style>\n";
    // The viewer (3Dmol.js, BSD-3-Clause; its licence is installed with korval-rank), inline.
    page += "<script>\n//<![CDATA[\n";
    // Copied in unescaped: the text must contain neither "</script", which ends the element in
    // HTML, nor "]]>", which ends the section in XML. The slashes before the CDATA marks make them
    // comments to JavaScript.
    page += embedded::viewer_script;
    // The viewer and the page's own script are separate elements, so an error while the viewer
    // starts does not stop the table and overview from working; show3D tests whether $3Dmol exists
    // before using it.
    page += "\n//]]>\n</script>\n<script>\n";
    char limit[64];
    // The script divides energies by this limit, so zero, a negative value or NaN is replaced by
    // 1. With a limit of 1.5, an energy of -0.75 gives t = -0.5 in energyColour and the half blue
    // rgb(128,128,255).
    std::snprintf(limit, sizeof limit, "var korvalColourLimit = %g;\n", colour_limit > 0 ? colour_limit : 1.0);
    page += limit;
    page += script;
    page += "\n</script>\n";
    // The data the script draws the page from, read once it is loaded.
    page += "<script type=\"application/json\" id=\"korval-rows\"><![CDATA[";
    // Must follow the packing loop, which fills detail_of. As HTML the CDATA marks around the data
    // are part of its text, and readData strips them before parsing.
    page += rows_data(models, detail_of, places);
    page += "]]></script>\n<script type=\"application/json\" id=\"korval-details\"><![CDATA[";
    page += details;
    page += "]]></script>\n</head>\n<body>\n";

    // The answer first: the verdict and the best models.
    const std::string by = rank::sort_name(ranked_by);
    page += "<h1>korval-rank report</h1>\n<p class=\"verdict\" id=\"verdict\">";
    const std::string total = std::to_string(models.size()) + (models.size() == 1 ? " model" : " models");
    // The first entry of `best` is taken as the winner. E is tested along with the status because
    // one_best reads it without a check.
    if (!best.empty() && models[best.front()].row->ok && models[best.front()].row->E) {
        const rank::Row& top = *models[best.front()].row;
        // The path is data from the run and is escaped for markup here; in the rows the same path
        // goes through append_data_string instead, as JSON needs other escapes.
        page += "Best of " + total + " by " + by + ": <b>" + xml_escape(top.model) + "</b> (" + one_best(top, places) +
                "); " + (failed == 0 ? std::string("none failed") : std::to_string(failed) + " failed (status error)") +
                ".";
    } else {
        page += "No model scored; " + std::to_string(failed) + " of " + total + " failed (status error).";
    }
    page += "</p>\n";
    // Without any detail there is no list, and the script, finding no link in it at loading,
    // selects the first scored row of the table instead.
    if (detail_count > 0) {
        page += "<p>The best " + std::to_string(detail_count) + " by " + by +
                ", with their 3D view and plot (click one; every model is in the table below):</p>\n<ol id=\"best\">\n";
        for (const std::size_t m : best) {
            if (detail_of[m] < 0) continue;
            const rank::Row& row = *models[m].row;
            // Numbered from 1 as in the script, where showRow and selectModel subtract 1 again to
            // find the row: the model at index 0 calls showRow(1). The number is the place in
            // models, not the rank in this list.
            const std::string n = std::to_string(m + 1);
            // The list can hold a failed model that has a plot, so E is tested and the values are
            // left empty without it. The first link written here is also the model the page
            // selects when it opens.
            page += "<li><a data-model=\"" + n + "\" onclick=\"showRow(" + n + ")\">" + xml_escape(row.model) +
                    "</a> <span class=\"num\">" + (row.E ? one_best(row, places) : std::string()) + "</span></li>\n";
        }
        page += "</ol>\n";
    }

    // From here on the page is a frame for the script to fill through element ids, so an id
    // renamed here must be renamed there. The table's eleven headings match the cells renderTable
    // adds, the spacer's colSpan of 11 and the style rules for the second and eleventh column.
    page += "<div class=\"main\">\n<div class=\"models\">\n";
    // The empty span is filled by sortRanking; until a sort is asked for, the rows stand in the
    // run's order and nothing is said there.
    page += "<h2>All models</h2>\n<p>Click E, Z or Zperm to rank the models by that value, lowest first; click a model "
            "(a row, or a point of the overview) to see it beside. <span id=\"sorted\"></span></p>\n";
    // The count written here is a starting value for the page before its script runs; applyFilter
    // replaces it at loading and after each change of the filter.
    page += "<p><label>Filter models: <input type=\"search\" id=\"filter\" placeholder=\"part of a path\" "
            "oninput=\"filterModels(this.value)\"/></label> <span id=\"filter-count\">" +
            std::to_string(models.size()) + " shown</span></p>\n";
    // With --sort none the rows keep the input order, and the first column says so.
    page += std::string("<div id=\"table-box\"><table id=\"ranking\">\n<thead><tr><th>") +
            (header.sort == rank::SortKey::none ? "input order" : "rank") +
            "</th><th>model</th><th>status</th><th>chains</th>"
            "<th>residues</th><th><button type=\"button\" onclick=\"sortRanking('e')\">E</button></th>"
            "<th><button type=\"button\" onclick=\"sortRanking('z')\">Z</button></th>"
            "<th><button type=\"button\" onclick=\"sortRanking('zperm')\">Zperm</button></th><th>absent keys</th>"
            "<th>coverage</th><th>message</th></tr></thead>\n<tbody id=\"rows\"></tbody>\n</table></div>\n";
    // The canvas size is repeated as numbers in frameOverview (520 less the left and right
    // margins, 380 less the top and bottom ones), so a new size has to be entered in both places.
    // The text inside shows in a browser without canvas support.
    page += "<h2>Overview</h2>\n<canvas id=\"overview\" width=\"520\" height=\"380\">the overview needs a browser "
            "that draws on a canvas</canvas>\n";
    // The viewer box and the plot panel start empty; showDetail fills them when a model is
    // selected and puts any reason for a missing view in the caption. The viewer itself is created
    // at the first trace and reused afterwards.
    page += "</div>\n<div id=\"side\">\n<div id=\"viewer-box\"><div id=\"viewer\"></div><div id=\"viewer-caption\">no "
            "model selected</div></div>\n<div id=\"detail-plot\"></div>\n</div>\n</div>\n";

    // Fixed text that does not follow the arguments: it states a scale of -1.5 to +1.5 kT, while
    // the colours use colour_limit, so a caller's change of that limit has to be made in these
    // words too. It goes into the page unescaped and must stay well-formed markup.
    page += R"(<h2>How to read this</h2>
<div class="guide" id="guide">
<p>E is the model's pseudo-energy in kT, summed over C-alpha pairs of its membrane
residues: <b>lower is better</b>. Compare E only between models of one protein scored with one annotation
(E grows with the number of membrane residues). Z compares E with the energies of the same structure
carrying shuffled sequences: below 0 the sequence fits its structure better than chance, and the lower the
better; in cross-validation most native structures score Z below 0, typically around -2. Zperm makes the
same comparison, exactly, against every arrangement of the model's own membrane residues (no random
draws); it is usually further from 0 than Z, so compare Zperm with Zperm and Z with Z.</p>
<p>Click a model, in the list of the best, in the table or in the overview, to see it beside the table in 3D
coloured by residue energy (blue favourable, white 0 or outside the membrane, red unfavourable, the same
scale for every model) with its plot along the sequence; the best models (marked 3D in the table) carry
that detail. The plot's numbered boxes are the model's worst windows, at most three: the highest smoothed
energies above 0 kT, so a model whose every window is favourable has none. The colours and the plots share
one fixed scale, -1.5 to +1.5 kT, in every run; an energy beyond it is drawn at its end. Hover over a
residue for its energy.</p>
</div>
)";

    // A details element is closed until the reader opens it, which keeps the run's settings in the
    // page without pushing the results down.
    page += "<details class=\"provenance\" id=\"provenance\"><summary>How the run was made (provenance)</summary>\n"
            "<dl class=\"provenance\">\n";
    // Both name and value are escaped here, so the calls below can pass paths and header texts as
    // they are. The lambda appends to page by reference, and the entries appear in the order of
    // the calls.
    const auto item = [&page](const std::string& name, const std::string& value) {
        page += "<dt>" + xml_escape(name) + "</dt><dd>" + xml_escape(value) + "</dd>\n";
    };
    item("version", version);
    // An empty date leaves the entry out altogether instead of showing a blank one.
    if (!header.date.empty()) item("date", header.date);
    item("table", header.table_path);
    item("table SHA-256", header.table_sha256);
    item("annotation", header.xml);
    // One entry per annotation file, with the digest, two blanks and the path: the layout
    // sha256sum prints, so a line can be compared with its output directly.
    for (const rank::HeaderInfo::Digest& annotation : header.annotations)
        item("annotation SHA-256", annotation.sha256 + "  " + annotation.path);
    item("seed", std::to_string(header.seed));
    // The number of decoys and their probability are shown just for a run with Z-scores; otherwise
    // the entry reads "no".
    item("Z-score", header.zscore ? "yes, " + header.number + " decoys, probability " + header.probability : "no");
    item("smoothing window", std::to_string(window) + " standard numbers");
    item("models", std::to_string(models.size()));
    // The order of the rows as the run wrote them, which sorting in the page does not change.
    item("sorted by", rank::sort_name(header.sort));
    page += "</dl>\n</details>\n</body>\n</html>\n";
    return page;
}

}  // namespace korval::profile
