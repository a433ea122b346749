// The energy profile of a model drawn along its sequence as a standalone SVG picture.
#include "profile/svg_plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "text.hpp"

namespace korval::profile {
namespace {

constexpr double width = 860;
constexpr double left = 84;
constexpr double right = 16;
constexpr double title_height = 52;  // the title and the colour key
constexpr double panel_height = 150;
constexpr double panel_gap = 52;     // residue numbers and the worst windows below each panel

// The interval of the residue-number ticks: 1, 2 or 5 times a power of ten, at least
// `least` residues apart.
double residue_tick_step(double least) {
    for (double power = 1;; power *= 10)
        for (const double factor : {1.0, 2.0, 5.0})
            if (power * factor >= least || power > 1e15) return power * factor;
}

// A coordinate with one decimal, rounded half away from zero (never "-0.0"); "0" for a
// value too large to be one or not a number.
std::string num(double value) {
    const double tenths = value * 10;
    if (!(std::fabs(tenths) < 1e15)) return "0";
    const auto whole = static_cast<std::uint64_t>(std::round(std::fabs(tenths)));
    std::string text = std::to_string(whole / 10);
    if (tenths < 0 && whole != 0) text.insert(0, 1, '-');
    text += '.';
    text += static_cast<char>('0' + whole % 10);
    return text;
}

// Appends each piece to `out` in turn.
template <class... Pieces>
void append(std::string& out, const Pieces&... pieces) {
    ((out += pieces), ...);
}

}  // namespace

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    for (std::size_t k = 0; k < text.size();) {
        const unsigned char c = byte(k);
        if (c < 0x80) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:
                // Control characters other than tab and line feed cannot appear in XML at all.
                if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f)
                    out += "\xEF\xBF\xBD";
                else
                    out += static_cast<char>(c);
            }
            ++k;
            continue;
        }
        // A valid UTF-8 sequence is kept; any other byte becomes U+FFFD, so that a path in
        // another encoding still gives a well-formed page.
        // The two non-characters U+FFFE and U+FFFF are not allowed in XML either.
        const std::size_t length = utf8_sequence(text.substr(k));
        const std::string_view sequence = text.substr(k, length);
        const bool valid = length != 0 && sequence != "\xEF\xBF\xBE" && sequence != "\xEF\xBF\xBF";
        if (valid) {
            out.append(text.substr(k, length));
            k += length;
        } else {
            out += "\xEF\xBF\xBD";
            ++k;
        }
    }
    return out;
}

std::string tick_label(double value, double step) {
    int decimals = 0;
    while (decimals < 6 && std::fabs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) > 1e-6)
        ++decimals;
    if (std::fabs(value) < step * 1e-6) value = 0;
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

PlotScale residue_scale() { return {-residue_scale_limit, residue_scale_limit, 0.5}; }

namespace {

// One chain's panel: its residues (a run of the profile's) and where they are drawn.
struct Panel {
    std::size_t chain_index = 0;
    std::size_t first = 0;  // its residues are profile.residues[first] to [last]
    std::size_t last = 0;
    double top = 0;           // the plot area's top edge
    double first_number = 0;  // the residue numbers at its left and right ends
    double last_number = 0;
    double step = 0;          // the width of one residue number
    double low = 0;           // the energy axis
    double high = 0;

    double x(double residue_number) const { return left + (residue_number - first_number) * step; }
    // An energy beyond the axis is drawn at its end.
    double y(double energy) const {
        return top + (high - std::clamp(energy, low, high)) / (high - low) * panel_height;
    }
};

constexpr double plot_width = width - left - right;

// A panel for each chain that has membrane residues, one below the other; every panel on the
// same energy axis (given by the run for all its models), so that the plots compare at a glance.
std::vector<Panel> chain_panels(const Profile& profile, const PlotScale& scale) {
    const std::vector<ResidueEnergy>& residues = profile.residues;
    std::vector<Panel> panels;
    for (std::size_t k = 0; k < residues.size(); ++k) {
        if (panels.empty() || panels.back().chain_index != residues[k].chain_index) {
            panels.emplace_back();
            panels.back().chain_index = residues[k].chain_index;
            panels.back().first = k;
        }
        panels.back().last = k;
    }
    for (std::size_t p = 0; p < panels.size(); ++p) {
        Panel& panel = panels[p];
        panel.top = title_height + static_cast<double>(p) * (panel_height + panel_gap) + 10;
        panel.first_number = residues[panel.first].residue_number;
        panel.last_number = residues[panel.last].residue_number;
        panel.step = plot_width / std::max(panel.last_number - panel.first_number + 1, 1.0);
        panel.low = scale.low;
        panel.high = scale.high;
    }
    return panels;
}

// The panel's membrane segments, runs of consecutive standard numbers: first and last residue.
std::vector<std::pair<std::size_t, std::size_t>> segments(const Profile& profile, const Panel& panel) {
    const std::vector<ResidueEnergy>& residues = profile.residues;
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t k = panel.first; k <= panel.last; ++k) {
        if (k == panel.first || residues[k].std_num != residues[k - 1].std_num + 1)
            runs.emplace_back(k, k);
        else
            runs.back().second = k;
    }
    return runs;
}

// The opening tag, the picture's title and background, and the heading with E (and Zperm).
std::string heading(const Profile& profile, std::string_view title, double height) {
    char figures[160];
    if (profile.zperm)
        std::snprintf(figures, sizeof figures, "  E = %.4f kT  Zperm = %.4f", profile.E, *profile.zperm);
    else
        std::snprintf(figures, sizeof figures, "  E = %.4f kT", profile.E);
    std::string svg;
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" + num(height) +
           "\" viewBox=\"0 0 " + num(width) + " " + num(height) + "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    svg += "<title>" + xml_escape(title) + "</title>\n";
    svg += "<rect x=\"0\" y=\"0\" width=\"" + num(width) + "\" height=\"" + num(height) + "\" fill=\"#ffffff\"/>\n";
    svg += "<text x=\"8\" y=\"18\" font-size=\"13\" font-weight=\"bold\">" + xml_escape(title) + xml_escape(figures) +
           "</text>\n";
    return svg;
}

// The colour key below the heading: a swatch and its meaning for each mark of the plot.
std::string colour_key(int window) {
    std::string key = "<g class=\"key\" font-size=\"10.5\">\n";
    double x = 8;
    const double y = 36;
    const auto entry = [&](const std::string& swatch, const std::string& text, double text_width) {
        key += swatch;
        key += "<text x=\"" + num(x + 16) + "\" y=\"" + num(y + 4) + "\">" + text + "</text>\n";
        x += 16 + text_width + 14;
    };
    const auto square = [&](const std::string& paint) {
        return "<rect x=\"" + num(x) + "\" y=\"" + num(y - 5) + "\" width=\"12\" height=\"10\" " + paint + "/>";
    };
    entry(square("fill=\"#d9735f\""), "residue energy above 0 (unfavourable)", 205);
    entry(square("fill=\"#6f8fbf\""), "below 0 (favourable)", 115);
    entry("<line x1=\"" + num(x) + "\" x2=\"" + num(x + 12) + "\" y1=\"" + num(y) + "\" y2=\"" + num(y) +
              "\" stroke=\"#1a1a1a\" stroke-width=\"1.6\"/>",
          "smoothed (window " + std::to_string(window) + ")", 110);
    entry(square("fill=\"#f3e6b3\""), "membrane segment", 90);
    entry(square("fill=\"#e0301e\" fill-opacity=\"0.15\" stroke=\"#e0301e\" stroke-dasharray=\"3,2\""),
          "worst windows (above 0)", 125);
    key += "</g>\n";
    return key;
}

// The chain's name above the panel and the panel's frame.
std::string frame(const Profile& profile, const Panel& panel) {
    const std::string& chain = profile.residues[panel.first].chain;
    std::string svg;
    svg += "<text x=\"" + num(left) + "\" y=\"" + num(panel.top - 4) + "\" font-weight=\"bold\">chain " +
           xml_escape(chain.empty() ? std::string("(blank)") : chain) + "</text>\n";
    svg += "<rect x=\"" + num(left) + "\" y=\"" + num(panel.top) + "\" width=\"" + num(plot_width) + "\" height=\"" +
           num(panel_height) + "\" fill=\"none\" stroke=\"#999999\"/>\n";
    return svg;
}

// Each membrane segment shaded across the panel's height.
std::string membrane_shading(const Profile& profile, const Panel& panel) {
    std::string svg;
    for (const auto& [first, last] : segments(profile, panel)) {
        const double x0 = panel.x(profile.residues[first].residue_number) - panel.step / 2;
        const double x1 = panel.x(profile.residues[last].residue_number) + panel.step / 2;
        svg += "<rect class=\"membrane\" x=\"" + num(std::max(x0, left)) + "\" y=\"" + num(panel.top) +
               "\" width=\"" + num(std::min(x1, left + plot_width) - std::max(x0, left)) + "\" height=\"" +
               num(panel_height) + "\" fill=\"#f3e6b3\"/>\n";
    }
    return svg;
}

// The energy grid: a line at each tick, the zero line darker, the labels in the left margin,
// and the axis title.
std::string energy_axis(const Panel& panel, const PlotScale& scale) {
    std::string svg;
    for (double tick = scale.low; tick <= scale.high + scale.step * 1e-6; tick += scale.step) {
        const bool zero = std::fabs(tick) < scale.step * 1e-6;
        const double y = panel.y(tick);
        svg += "<line x1=\"" + num(left - 4) + "\" x2=\"" + num(left + plot_width) + "\" y1=\"" + num(y) +
               "\" y2=\"" + num(y) +
               (zero ? "\" stroke=\"#555555\" stroke-width=\"0.8\"/>\n" : "\" stroke=\"#dddddd\" stroke-width=\"0.5\"/>\n");
        svg += "<text class=\"energy-tick\" x=\"" + num(left - 6) + "\" y=\"" + num(y + 3.5) + "\" text-anchor=\"end\"" +
               (zero ? " font-weight=\"bold\"" : "") + ">" + tick_label(tick, scale.step) + "</text>\n";
    }
    svg += "<text transform=\"translate(" + num(16) + "," + num(panel.top + panel_height / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">energy (kT)</text>\n";
    return svg;
}

// The worst windows that lie in this chain, with their numbers among all worst windows.
std::vector<std::size_t> chain_worst(const Profile& profile, const Panel& panel, const std::vector<WorstWindow>& worst) {
    std::vector<std::size_t> shown;
    for (std::size_t w = 0; w < worst.size(); ++w)
        if (profile.residues[worst[w].centre].chain_index == panel.chain_index) shown.push_back(w);
    return shown;
}

// Each of the chain's worst windows outlined and numbered above the panel; the numbers are a
// window or more apart, so they never overlap.
std::string worst_marks(const Profile& profile, const Panel& panel, const std::vector<WorstWindow>& worst) {
    std::string svg;
    for (const std::size_t w : chain_worst(profile, panel, worst)) {
        const double centre = profile.residues[worst[w].centre].residue_number;
        const double half = profile.window / 2;
        const double x0 = std::max(panel.x(centre - half) - panel.step / 2, left);
        const double x1 = std::min(panel.x(centre + half) + panel.step / 2, left + plot_width);
        svg += "<rect class=\"worst\" x=\"" + num(x0) + "\" y=\"" + num(panel.top) + "\" width=\"" + num(x1 - x0) +
               "\" height=\"" + num(panel_height) +
               "\" fill=\"#e0301e\" fill-opacity=\"0.15\" stroke=\"#e0301e\" stroke-dasharray=\"3,2\"/>\n";
        svg += "<text x=\"" + num((x0 + x1) / 2) + "\" y=\"" + num(panel.top + 11) +
               "\" text-anchor=\"middle\" font-weight=\"bold\" fill=\"#b0200e\">" + std::to_string(w + 1) + "</text>\n";
    }
    return svg;
}

// What the numbered windows mark, listed below the panel ("" when the chain has none).
std::string worst_list(const Profile& profile, const Panel& panel, const std::vector<WorstWindow>& worst) {
    std::string list;
    for (const std::size_t w : chain_worst(profile, panel, worst)) {
        const ResidueEnergy& centre = profile.residues[worst[w].centre];
        char mean[48];
        std::snprintf(mean, sizeof mean, " (%.2f kT)", worst[w].smoothed);
        list += (list.empty() ? "worst windows: " : ", ") + std::to_string(w + 1) + " at " + xml_escape(centre.name) +
                number_as_text(centre.residue_number) + mean;
    }
    if (list.empty()) return list;
    return "<text x=\"" + num(left) + "\" y=\"" + num(panel.top + panel_height + 30) + "\" fill=\"#b0200e\">" + list +
           "</text>\n";
}

// The residue energies as bars from the zero line, one path for those above zero and one for
// the rest.
std::string bars(const Profile& profile, const Panel& panel) {
    const double bar = std::max(panel.step * 0.7, 0.5);
    const double y0 = panel.y(0);
    std::string svg;
    for (const bool above : {true, false}) {
        svg += above ? "<path class=\"bars\" fill=\"#d9735f\" d=\"" : "<path class=\"bars\" fill=\"#6f8fbf\" d=\"";
        for (std::size_t k = panel.first; k <= panel.last; ++k) {
            const ResidueEnergy& residue = profile.residues[k];
            if ((residue.energy > 0) != above) continue;
            const double y1 = panel.y(residue.energy);
            append(svg, "M", num(panel.x(residue.residue_number) - bar / 2), ",", num(std::min(y0, y1)), "h", num(bar),
                   "v", num(std::max(std::fabs(y1 - y0), 0.5)), "h-", num(bar), "z");
        }
        svg += "\"/>\n";
    }
    return svg;
}

// The smoothed energy, a line along each membrane segment.
std::string smoothed_lines(const Profile& profile, const Panel& panel) {
    std::string svg;
    for (const auto& [first, last] : segments(profile, panel)) {
        svg += "<polyline class=\"smoothed\" fill=\"none\" stroke=\"#1a1a1a\" stroke-width=\"1.6\" points=\"";
        for (std::size_t k = first; k <= last; ++k) {
            const ResidueEnergy& residue = profile.residues[k];
            append(svg, k == first ? "" : " ", num(panel.x(residue.residue_number)), ",", num(panel.y(residue.smoothed)));
        }
        svg += "\"/>\n";
    }
    return svg;
}

// Residue numbers below the panel at round intervals, at least 60 points apart, and the axis
// title.
std::string residue_axis(const Panel& panel) {
    std::string svg;
    const double bottom = panel.top + panel_height;
    const double tick_step = residue_tick_step(60 / panel.step);
    for (double tick = std::ceil(panel.first_number / tick_step) * tick_step; tick <= panel.last_number;
         tick += tick_step) {
        const double x = panel.x(tick);
        svg += "<line x1=\"" + num(x) + "\" x2=\"" + num(x) + "\" y1=\"" + num(bottom) + "\" y2=\"" + num(bottom + 4) +
               "\" stroke=\"#555555\"/>\n";
        svg += "<text class=\"residue-tick\" x=\"" + num(x) + "\" y=\"" + num(bottom + 15) +
               "\" text-anchor=\"middle\">" + number_as_text(tick) + "</text>\n";
    }
    svg += "<text x=\"" + num(left + plot_width) + "\" y=\"" + num(bottom + 30) +
           "\" text-anchor=\"end\" fill=\"#555555\">residue number</text>\n";
    return svg;
}

// A tooltip per residue over its column: chain, number, name and energies.
std::string tooltips(const Profile& profile, const Panel& panel) {
    std::string svg = "<g class=\"residues\" fill=\"#000000\" fill-opacity=\"0\">\n";
    for (std::size_t k = panel.first; k <= panel.last; ++k) {
        const ResidueEnergy& residue = profile.residues[k];
        char energy[64];
        std::snprintf(energy, sizeof energy, ": %.4f kT (smoothed %.4f)", residue.energy, residue.smoothed);
        svg += "<rect x=\"" + num(panel.x(residue.residue_number) - panel.step / 2) + "\" y=\"" + num(panel.top) +
               "\" width=\"" + num(panel.step) + "\" height=\"" + num(panel_height) + "\"><title>chain " +
               xml_escape(residue.chain) + " " + number_as_text(residue.residue_number) + " " +
               xml_escape(residue.name.empty() ? std::string("X") : residue.name) + energy + "</title></rect>\n";
    }
    svg += "</g>\n";
    return svg;
}

// One chain's panel whole.
std::string chain_plot(const Profile& profile, const Panel& panel, const PlotScale& scale,
                       const std::vector<WorstWindow>& worst) {
    std::string svg = "<g class=\"chain\">\n";
    svg += frame(profile, panel);
    svg += membrane_shading(profile, panel);
    svg += energy_axis(panel, scale);
    svg += worst_marks(profile, panel, worst);
    svg += bars(profile, panel);
    svg += smoothed_lines(profile, panel);
    svg += residue_axis(panel);
    svg += worst_list(profile, panel, worst);
    svg += tooltips(profile, panel);
    svg += "</g>\n";
    return svg;
}

}  // namespace

std::string profile_svg(const Profile& profile, std::string_view title) {
    return profile_svg(profile, title, residue_scale());
}

std::string profile_svg(const Profile& profile, std::string_view title, const PlotScale& scale) {
    const std::vector<Panel> panels = chain_panels(profile, scale);
    const std::vector<WorstWindow> worst = worst_windows(profile);
    const double height = title_height + static_cast<double>(std::max<std::size_t>(panels.size(), 1)) *
                                             (panel_height + panel_gap) + 8;
    std::string svg;
    svg.reserve(8192 + profile.residues.size() * 190);
    svg += heading(profile, title, height);
    svg += colour_key(profile.window);
    if (panels.empty())
        svg += "<text x=\"" + num(left) + "\" y=\"" + num(title_height + 20) + "\">no membrane residue</text>\n";
    for (const Panel& panel : panels) svg += chain_plot(profile, panel, scale, worst);
    svg += "</svg>\n";
    return svg;
}

}  // namespace korval::profile
