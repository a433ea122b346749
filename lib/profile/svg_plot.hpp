// The energy profile of a model drawn along its sequence as a standalone SVG picture.
#pragma once

#include <string>
#include <string_view>

#include "profile/residue_profile.hpp"

namespace korval::profile {

/// Text made safe inside XML content and attribute values.
std::string xml_escape(std::string_view text);

/// An energy axis: from `low` to `high` (kT), ticks every `step`; zero always a tick.
struct PlotScale {
    double low = -1;
    double high = 1;
    double step = 0.5;
};

/// A tick label of an axis with ticks every `step`: the fewest decimals that tell the ticks
/// apart, and 0 for a value that is zero but for rounding.
std::string tick_label(double value, double step);

/// The one scale of residue energies, the same in every run and for every model: the profile
/// plots, the report's 3D view and the PyMOL and ChimeraX colourings run from -1.5 kT (blue,
/// favourable) through 0 (white) to +1.5 kT (red, unfavourable), and an energy beyond it is
/// drawn at its end. Residue energies of native structures lie within it (1A0S: -2.5 to +0.9
/// kT, 98 % of them inside), so a good model shows its colours and one bad model in a run does
/// not wash out the others.
inline constexpr double residue_scale_limit = 1.5;

/// That scale as a plot axis: -1.5 to +1.5 kT, ticks every 0.5.
PlotScale residue_scale();

/// The plot: one panel per chain with the residue energies as bars and the smoothed energy as
/// a line over the residue numbers; the membrane segments (runs of consecutive standard
/// numbers) shaded, and the worst windows marked and numbered; residue numbers at round
/// intervals, the energy axis titled with its unit, a colour key, and a tooltip per residue.
/// `title` heads the picture; `scale` is the energy axis (one for all the plots of a run).
/// The result is a complete SVG document (without an XML declaration, so that it can also be
/// placed inline in an HTML page).
std::string profile_svg(const Profile& profile, std::string_view title, const PlotScale& scale);

/// The same on the residue energy scale, residue_scale().
std::string profile_svg(const Profile& profile, std::string_view title);

}  // namespace korval::profile
