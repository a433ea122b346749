// The energy profile of a model drawn along its sequence as a standalone SVG picture.
#include "profile/svg_plot.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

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

// A coordinate with one decimal written at `out` (at most 18 characters; a plot has
// thousands of them: no printf); returns the end.
char* put_num(char* out, double value) {
    const double scaled = value * 10;
    if (!(std::fabs(scaled) < 1e15)) {
        *out++ = '0';
        return out;
    }
    // Rounded half away from zero, as std::round does (the fraction of a number below 1e15
    // is exact).
    std::uint64_t whole = static_cast<std::uint64_t>(std::fabs(scaled));
    if (std::fabs(scaled) - static_cast<double>(whole) >= 0.5) ++whole;
    if (scaled < 0 && whole != 0) *out++ = '-';
    out = std::to_chars(out, out + 20, whole / 10).ptr;
    *out++ = '.';
    *out++ = static_cast<char>('0' + whole % 10);
    return out;
}

void append_num(std::string& out, double value) {
    char text[24];
    out.append(text, put_num(text, value));
}

std::string num(double value) {
    std::string text;
    append_num(text, value);
    return text;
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


PlotScale plot_scale(double low, double high) {
    low = std::min(low, 0.0);
    high = std::max(high, 0.0);
    if (!std::isfinite(low) || !std::isfinite(high)) low = -1, high = 1;
    if (high - low < 1e-12) {
        low = -1;
        high = 1;
    }
    // About five intervals of 1, 2 or 5 times a power of ten, the ends on whole intervals.
    const double rough = (high - low) / 5;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power * 10;
    for (const double factor : {1.0, 2.0, 5.0})
        if (power * factor >= rough) {
            step = power * factor;
            break;
        }
    return {std::floor(low / step - 1e-9) * step, std::ceil(high / step + -1e-9) * step, step};
}

PlotScale profile_scale(const Profile& profile) {
    double low = 0;
    double high = 0;
    for (const ResidueEnergy& residue : profile.residues) {
        low = std::min({low, residue.energy, residue.smoothed});
        high = std::max({high, residue.energy, residue.smoothed});
    }
    return plot_scale(low, high);
}

std::string profile_svg(const Profile& profile, std::string_view title) {
    return profile_svg(profile, title, profile_scale(profile));
}

std::string profile_svg(const Profile& profile, std::string_view title, const PlotScale& scale) {
    const std::vector<ResidueEnergy>& residues = profile.residues;
    // The chains that have membrane residues, each a run of `residues`.
    struct Panel {
        std::size_t chain_index;
        std::size_t first;
        std::size_t last;  // included
    };
    std::vector<Panel> panels;
    for (std::size_t k = 0; k < residues.size(); ++k) {
        if (panels.empty() || panels.back().chain_index != residues[k].chain_index)
            panels.push_back({residues[k].chain_index, k, k});
        else
            panels.back().last = k;
    }
    const std::vector<WorstWindow> worst = worst_windows(profile);

    // One energy scale for every panel (and, given by the run, for every model), so that
    // the plots compare at a glance.
    const double low = scale.low;
    const double high = scale.high;
    const double height = title_height + static_cast<double>(std::max<std::size_t>(panels.size(), 1)) *
                                              (panel_height + panel_gap) + 8;
    std::string svg;
    svg.reserve(8192 + residues.size() * 190);
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" + num(height) +
           "\" viewBox=\"0 0 " + num(width) + " " + num(height) + "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    svg += "<title>" + xml_escape(title) + "</title>\n";
    svg += "<rect x=\"0\" y=\"0\" width=\"" + num(width) + "\" height=\"" + num(height) + "\" fill=\"#ffffff\"/>\n";
    char head[160];
    if (profile.zperm)
        std::snprintf(head, sizeof head, "  E = %.4f kT  Zperm = %.4f", profile.E, *profile.zperm);
    else
        std::snprintf(head, sizeof head, "  E = %.4f kT", profile.E);
    svg += "<text x=\"8\" y=\"18\" font-size=\"13\" font-weight=\"bold\">" + xml_escape(title) + xml_escape(head) +
           "</text>\n";
    // The colour key.
    {
        std::string key = "<g class=\"key\" font-size=\"10.5\">\n";
        double x = 8;
        const double y = 36;
        const auto swatch = [&](const std::string& shape, const std::string& text, double text_width) {
            key += shape;
            key += "<text x=\"" + num(x + 16) + "\" y=\"" + num(y + 4) + "\">" + text + "</text>\n";
            x += 16 + text_width + 14;
        };
        swatch("<rect x=\"" + num(x) + "\" y=\"" + num(y - 5) + "\" width=\"12\" height=\"10\" fill=\"#d9735f\"/>",
               "residue energy above 0 (unfavourable)", 205);
        swatch("<rect x=\"" + num(x) + "\" y=\"" + num(y - 5) + "\" width=\"12\" height=\"10\" fill=\"#6f8fbf\"/>",
               "below 0 (favourable)", 115);
        swatch("<line x1=\"" + num(x) + "\" x2=\"" + num(x + 12) + "\" y1=\"" + num(y) + "\" y2=\"" + num(y) +
                   "\" stroke=\"#1a1a1a\" stroke-width=\"1.6\"/>",
               "smoothed (window " + std::to_string(profile.window) + ")", 110);
        swatch("<rect x=\"" + num(x) + "\" y=\"" + num(y - 5) + "\" width=\"12\" height=\"10\" fill=\"#f3e6b3\"/>",
               "membrane segment", 90);
        swatch("<rect x=\"" + num(x) + "\" y=\"" + num(y - 5) +
                   "\" width=\"12\" height=\"10\" fill=\"#e0301e\" fill-opacity=\"0.15\" stroke=\"#e0301e\" "
                   "stroke-dasharray=\"3,2\"/>",
               "worst windows", 73);
        key += "</g>\n";
        svg += key;
    }
    if (panels.empty()) {
        svg += "<text x=\"" + num(left) + "\" y=\"" + num(title_height + 20) + "\">no membrane residue</text>\n";
    }

    const double plot_width = width - left - right;
    for (std::size_t p = 0; p < panels.size(); ++p) {
        const Panel& panel = panels[p];
        const double top = title_height + static_cast<double>(p) * (panel_height + panel_gap) + 10;
        const double first = residues[panel.first].residue_number;
        const double last = residues[panel.last].residue_number;
        const double span = std::max(last - first + 1, 1.0);
        const double step = plot_width / span;
        const auto x_of = [&](double residue_number) { return left + (residue_number - first) * step; };
        const auto y_of = [&](double energy) { return top + (high - energy) / (high - low) * panel_height; };

        const std::string& chain = residues[panel.first].chain;
        svg += "<g class=\"chain\">\n";
        svg += "<text x=\"" + num(left) + "\" y=\"" + num(top - 4) + "\" font-weight=\"bold\">chain " +
               xml_escape(chain.empty() ? std::string("(blank)") : chain) + "</text>\n";
        svg += "<rect x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" + num(plot_width) + "\" height=\"" +
               num(panel_height) + "\" fill=\"none\" stroke=\"#999999\"/>\n";
        // Membrane segments: runs of consecutive standard numbers.
        std::size_t run = panel.first;
        for (std::size_t k = panel.first; k <= panel.last; ++k) {
            if (k == panel.last || residues[k + 1].std_num != residues[k].std_num + 1) {
                const double x0 = x_of(residues[run].residue_number) - step / 2;
                const double x1 = x_of(residues[k].residue_number) + step / 2;
                svg += "<rect class=\"membrane\" x=\"" + num(std::max(x0, left)) + "\" y=\"" + num(top) +
                       "\" width=\"" + num(std::min(x1, left + plot_width) - std::max(x0, left)) + "\" height=\"" +
                       num(panel_height) + "\" fill=\"#f3e6b3\"/>\n";
                run = k + 1;
            }
        }
        // The energy grid: a line at each tick, the zero line darker; the labels in the margin.
        for (double tick = low; tick <= high + scale.step * 1e-6; tick += scale.step) {
            const bool zero = std::fabs(tick) < scale.step * 1e-6;
            const double y = y_of(tick);
            svg += "<line x1=\"" + num(left - 4) + "\" x2=\"" + num(left + plot_width) + "\" y1=\"" + num(y) +
                   "\" y2=\"" + num(y) + (zero ? "\" stroke=\"#555555\" stroke-width=\"0.8\"/>\n"
                                               : "\" stroke=\"#dddddd\" stroke-width=\"0.5\"/>\n");
            svg += "<text class=\"energy-tick\" x=\"" + num(left - 6) + "\" y=\"" + num(y + 3.5) + "\" text-anchor=\"end\"" +
                   (zero ? " font-weight=\"bold\"" : "") + ">" + tick_label(tick, scale.step) + "</text>\n";
        }
        svg += "<text transform=\"translate(" + num(16) + "," + num(top + panel_height / 2) +
               ") rotate(-90)\" text-anchor=\"middle\">energy (kT)</text>\n";
        // The worst windows of this chain, each numbered above the panel; the numbers are a
        // window or more apart, so they never overlap. What they mark is listed below.
        std::string worst_list;
        for (std::size_t w = 0; w < worst.size(); ++w) {
            const ResidueEnergy& centre = residues[worst[w].centre];
            if (centre.chain_index != panel.chain_index) continue;
            const double half = profile.window / 2;
            const double x0 = std::max(x_of(centre.residue_number - half) - step / 2, left);
            const double x1 = std::min(x_of(centre.residue_number + half) + step / 2, left + plot_width);
            svg += "<rect class=\"worst\" x=\"" + num(x0) + "\" y=\"" + num(top) + "\" width=\"" + num(x1 - x0) +
                   "\" height=\"" + num(panel_height) +
                   "\" fill=\"#e0301e\" fill-opacity=\"0.15\" stroke=\"#e0301e\" stroke-dasharray=\"3,2\"/>\n";
            svg += "<text x=\"" + num((x0 + x1) / 2) + "\" y=\"" + num(top + 11) +
                   "\" text-anchor=\"middle\" font-weight=\"bold\" fill=\"#b0200e\">" + std::to_string(w + 1) +
                   "</text>\n";
            char mean[48];
            std::snprintf(mean, sizeof mean, " (%.2f kT)", worst[w].smoothed);
            worst_list += (worst_list.empty() ? "worst windows: " : ", ") + std::to_string(w + 1) + " at " +
                          xml_escape(centre.name) + number_as_text(centre.residue_number) + mean;
        }
        // The bars, one path for those above zero and one for the rest, and the smoothed
        // energy, a line along each membrane segment: a number or two a residue, written
        // straight into the text, which is first given room for the longest they can be.
        const std::size_t count = panel.last - panel.first + 1;
        const double bar = std::max(step * 0.7, 0.5);
        const double y0 = y_of(0);
        // Each bar: M x,y h width v height h -width z; the widths are the same for all.
        char widths[48];
        char* const widths_end = put_num(widths + 1, bar);
        widths[0] = 'h';
        const std::string_view forth(widths, static_cast<std::size_t>(widths_end - widths));
        char back[48] = "h-";
        char* const back_end = put_num(back + 2, bar);
        *back_end = 'z';
        const std::string_view back_text(back, static_cast<std::size_t>(back_end + 1 - back));
        constexpr std::size_t most_per_number = 24;  // put_num's 18 characters and more
        for (const bool above : {true, false}) {
            svg += above ? "<path class=\"bars\" fill=\"#d9735f\" d=\"" : "<path class=\"bars\" fill=\"#6f8fbf\" d=\"";
            const std::size_t at = svg.size();
            svg.resize(at + count * (3 * most_per_number + forth.size() + back_text.size() + 4));
            char* p = svg.data() + at;
            for (std::size_t k = panel.first; k <= panel.last; ++k) {
                if ((residues[k].energy > 0) != above) continue;
                const double y1 = y_of(residues[k].energy);
                *p++ = 'M';
                p = put_num(p, x_of(residues[k].residue_number) - bar / 2);
                *p++ = ',';
                p = put_num(p, std::min(y0, y1));
                std::memcpy(p, forth.data(), forth.size());
                p += forth.size();
                *p++ = 'v';
                p = put_num(p, std::max(std::fabs(y1 - y0), 0.5));
                std::memcpy(p, back_text.data(), back_text.size());
                p += back_text.size();
            }
            svg.resize(static_cast<std::size_t>(p - svg.data()));
            svg += "\"/>\n";
        }
        {
            static constexpr std::string_view opening =
                "<polyline class=\"smoothed\" fill=\"none\" stroke=\"#1a1a1a\" stroke-width=\"1.6\" points=\"";
            static constexpr std::string_view closing = "\"/>\n";
            const std::size_t at = svg.size();
            svg.resize(at + count * (opening.size() + closing.size() + 2 * most_per_number + 2));
            char* p = svg.data() + at;
            for (std::size_t k = panel.first; k <= panel.last; ++k) {
                const bool starts = k == panel.first || residues[k].std_num != residues[k - 1].std_num + 1;
                const bool ends = k == panel.last || residues[k + 1].std_num != residues[k].std_num + 1;
                if (starts) {
                    std::memcpy(p, opening.data(), opening.size());
                    p += opening.size();
                } else {
                    *p++ = ' ';
                }
                p = put_num(p, x_of(residues[k].residue_number));
                *p++ = ',';
                p = put_num(p, y_of(residues[k].smoothed));
                if (ends) {
                    std::memcpy(p, closing.data(), closing.size());
                    p += closing.size();
                }
            }
            svg.resize(static_cast<std::size_t>(p - svg.data()));
        }
        // Residue numbers at round intervals, at least 60 points apart.
        const double tick_step = residue_tick_step(60 / step);
        for (double tick = std::ceil(first / tick_step) * tick_step; tick <= last; tick += tick_step) {
            const double x = x_of(tick);
            svg += "<line x1=\"" + num(x) + "\" x2=\"" + num(x) + "\" y1=\"" + num(top + panel_height) + "\" y2=\"" +
                   num(top + panel_height + 4) + "\" stroke=\"#555555\"/>\n";
            svg += "<text class=\"residue-tick\" x=\"" + num(x) + "\" y=\"" + num(top + panel_height + 15) +
                   "\" text-anchor=\"middle\">" + number_as_text(tick) + "</text>\n";
        }
        svg += "<text x=\"" + num(left + plot_width) + "\" y=\"" + num(top + panel_height + 30) +
               "\" text-anchor=\"end\" fill=\"#555555\">residue number</text>\n";
        if (!worst_list.empty())
            svg += "<text x=\"" + num(left) + "\" y=\"" + num(top + panel_height + 30) + "\" fill=\"#b0200e\">" +
                   worst_list + "</text>\n";
        // A tooltip per residue: chain, number, name and energy, over the residue's column.
        svg += "<g class=\"residues\" fill=\"#000000\" fill-opacity=\"0\">\n";
        for (std::size_t k = panel.first; k <= panel.last; ++k) {
            const ResidueEnergy& residue = residues[k];
            char energy[64];
            std::snprintf(energy, sizeof energy, ": %.4f kT (smoothed %.4f)", residue.energy, residue.smoothed);
            svg += "<rect x=\"";
            append_num(svg, x_of(residue.residue_number) - step / 2);
            svg += "\" y=\"";
            append_num(svg, top);
            svg += "\" width=\"";
            append_num(svg, step);
            svg += "\" height=\"";
            append_num(svg, panel_height);
            svg += "\"><title>chain " + xml_escape(residue.chain) + " " + number_as_text(residue.residue_number) +
                   " " + xml_escape(residue.name.empty() ? std::string("X") : residue.name) + energy +
                   "</title></rect>\n";
        }
        svg += "</g>\n";
        svg += "</g>\n";
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace korval::profile
