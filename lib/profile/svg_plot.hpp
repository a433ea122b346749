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

/// The axis that holds `low` to `high` and zero, its ends and ticks on round numbers.
PlotScale plot_scale(double low, double high);

/// The axis of one profile's residue and smoothed energies.
PlotScale profile_scale(const Profile& profile);

/// The plot: one panel per chain with the residue energies as bars and the smoothed energy as
/// a line over the residue numbers; the membrane segments (runs of consecutive standard
/// numbers) shaded, and the worst windows marked and numbered; residue numbers at round
/// intervals, the energy axis titled with its unit, a colour key, and a tooltip per residue.
/// `title` heads the picture; `scale` is the energy axis (one for all the plots of a run).
/// The result is a complete SVG document (without an XML declaration, so that it can also be
/// placed inline in an HTML page).
std::string profile_svg(const Profile& profile, std::string_view title, const PlotScale& scale);

/// The same on the profile's own scale.
std::string profile_svg(const Profile& profile, std::string_view title);

}  // namespace korval::profile
