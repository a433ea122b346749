// Per-residue energies of a scored model.
#include "profile/residue_profile.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "text.hpp"

namespace korval::profile {

Profile residue_profile(const rank::ModelDetail& detail, double E, int window) {
    Profile profile;
    profile.E = E;
    for (const rank::ChainNumbering& chain : detail.chains) profile.chains.push_back(chain.chain);

    // The residues in ascending standard number, as the pair list holds them; each one's chain
    // is the last chain whose numbering offset lies below its standard number. The residue
    // table is in the same order, so its records are met walking along it.
    const PairList& structure = detail.structure;
    std::vector<double> first_numbers;
    first_numbers.reserve(detail.chains.size());
    for (const rank::ChainNumbering& chain : detail.chains) first_numbers.push_back(numeric_value(chain.first_num));
    profile.residues.reserve(structure.std_nums.size());
    std::size_t chain = 0;
    auto record = detail.membrane_residues.begin();
    for (std::size_t k = 0; k < structure.std_nums.size(); ++k) {
        const double std_num = structure.std_nums[k];
        while (chain + 1 < detail.chains.size() && detail.chains[chain + 1].offset < std_num) ++chain;
        ResidueEnergy& residue = profile.residues.emplace_back();
        if (!detail.chains.empty()) {
            const rank::ChainNumbering& numbering = detail.chains[chain];
            residue.chain = numbering.chain;
            residue.chain_index = chain;
            residue.residue_number = std_num - 1 - numbering.offset + first_numbers[chain];
        } else {
            residue.residue_number = std_num;
        }
        residue.std_num = std_num;
        if (record == detail.membrane_residues.end() || record->first != std_num)
            record = detail.membrane_residues.find(std_num);
        if (record != detail.membrane_residues.end()) {
            residue.name = record->second.res_name;
            ++record;
        }
        if (k < detail.residue_energy.size()) residue.energy = detail.residue_energy[k];
        if (k < detail.residue_partners.size()) residue.partners = detail.residue_partners[k];
    }
    smooth(profile, window);
    return profile;
}

void smooth(Profile& profile, int window) {
    profile.window = window;
    const double half = window / 2;
    std::vector<ResidueEnergy>& residues = profile.residues;
    // Two moving ends over the residues in ascending standard number; a window never crosses
    // into another chain.
    std::size_t low = 0;
    std::size_t high = 0;
    for (std::size_t k = 0; k < residues.size(); ++k) {
        while (residues[low].chain_index != residues[k].chain_index || residues[low].std_num < residues[k].std_num - half) ++low;
        if (high < k) high = k;
        while (high + 1 < residues.size() && residues[high + 1].chain_index == residues[k].chain_index &&
               residues[high + 1].std_num <= residues[k].std_num + half)
            ++high;
        double sum = 0;
        for (std::size_t m = low; m <= high; ++m) sum += residues[m].energy;
        residues[k].smoothed = sum / static_cast<double>(high - low + 1);
    }
}

std::vector<WorstWindow> worst_windows(const Profile& profile, std::size_t count) {
    // Each time the highest smoothed energy (the first such residue on ties) whose window
    // does not overlap one already taken.
    const std::vector<ResidueEnergy>& residues = profile.residues;
    std::vector<WorstWindow> worst;
    while (worst.size() < count) {
        std::size_t best = residues.size();
        for (std::size_t k = 0; k < residues.size(); ++k) {
            if (!(residues[k].smoothed > 0)) continue;
            if (best != residues.size() && !(residues[k].smoothed > residues[best].smoothed)) continue;
            const bool overlaps = std::any_of(worst.begin(), worst.end(), [&](const WorstWindow& w) {
                const ResidueEnergy& other = residues[w.centre];
                return other.chain_index == residues[k].chain_index &&
                       std::abs(other.std_num - residues[k].std_num) < profile.window;
            });
            if (!overlaps) best = k;
        }
        if (best == residues.size()) break;
        worst.push_back({best, residues[best].smoothed});
    }
    return worst;
}

namespace {

// A residue or standard number as number_as_text writes it; whole numbers without printf.
void append_number(std::string& out, double value) {
    if (value == std::trunc(value) && std::fabs(value) < 1e15 && !(value == 0 && std::signbit(value))) {
        char text[32];
        const std::to_chars_result result = std::to_chars(text, text + sizeof text, static_cast<long long>(value));
        out.append(text, result.ptr);
    } else {
        out += number_as_text(value);
    }
}

}  // namespace

std::string profile_tsv(const Profile& profile, int places) {
    std::string out = "chain\tresidue\tstd_num\tname\tenergy\tpartners\tsmoothed\n";
    out.reserve(out.size() + profile.residues.size() * 48);
    for (const ResidueEnergy& residue : profile.residues) {
        out += residue.chain;
        out += '\t';
        append_number(out, residue.residue_number);
        out += '\t';
        append_number(out, residue.std_num);
        out += '\t';
        out += residue.name.empty() ? "X" : residue.name;
        out += '\t';
        append_fixed(out, residue.energy, places);
        out += '\t';
        out += std::to_string(residue.partners);
        out += '\t';
        append_fixed(out, residue.smoothed, places);
        out += '\n';
    }
    return out;
}

}  // namespace korval::profile
