// The energy profile of a model drawn along its sequence as a standalone SVG picture.
#pragma once

#include <string>
#include <string_view>

#include "profile/residue_profile.hpp"

namespace korval::profile {

/// Text made safe inside XML content and attribute values.
std::string xml_escape(std::string_view text);

/// The plot: one panel per chain with the residue energies as bars and the smoothed energy as
/// a line over the residue numbers; the membrane segments (runs of consecutive standard
/// numbers) shaded, and the worst windows marked and numbered. `title` heads the picture.
/// The result is a complete SVG document (without an XML declaration, so that it can also be
/// placed inline in an HTML page).
std::string profile_svg(const Profile& profile, std::string_view title);

}  // namespace korval::profile
