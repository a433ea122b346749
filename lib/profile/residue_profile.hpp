// Per-residue energies of a scored model: each scored pair's term m x d + p shared half and
// half between its two residues, so that the residue energies add up to the model's E.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "rank/score_model.hpp"

namespace korval::profile {

/// One membrane residue of a scored model.
struct ResidueEnergy {
    std::string chain;       // the chain token ("" for a blank chain column)
    std::size_t chain_index = 0;  // its place among the chains processed
    double residue_number;   // as numbered in the file
    double std_num;          // the standard number
    std::string name;        // one-letter name, "" for a name outside the code map
    double energy = 0;       // the sum of its halves of the scored pair terms
    std::size_t partners = 0;  // scored pairs it takes part in whose key the table holds
    double smoothed = 0;     // mean energy over the centred window of standard numbers
};

/// The residues of a model in ascending standard number.
struct Profile {
    std::vector<std::string> chains;  // in the order processed
    std::vector<ResidueEnergy> residues;
    double E = 0;
    std::optional<double> zperm;  // the model's Zperm, shown beside E in the plot's title
    int window = 9;
};

/// Builds the profile of a model from its scoring detail. `window` is odd and at least 1:
/// a residue's smoothed energy is the mean energy of the residues of its chain whose standard
/// numbers lie within window / 2 of its own.
Profile residue_profile(const rank::ModelDetail& detail, double E, int window);

/// Recomputes the smoothed energies of `profile` for another window.
void smooth(Profile& profile, int window);

/// A region of high smoothed energy: the window centred on residue `centre` (an index into
/// `residues`), of `window` standard numbers.
struct WorstWindow {
    std::size_t centre;
    double smoothed;
};

/// Up to `count` windows with the highest smoothed energy, at least one window apart, highest
/// first; only unfavourable ones, whose smoothed energy is above 0: a native's most favourable
/// stretch is no fault to point at.
std::vector<WorstWindow> worst_windows(const Profile& profile, std::size_t count = 3);

/// The TSV of the profile: a header line, then one line per residue: chain, residue number,
/// standard number, name, energy, partners, smoothed energy (energies with `places` digits).
std::string profile_tsv(const Profile& profile, int places);

}  // namespace korval::profile
