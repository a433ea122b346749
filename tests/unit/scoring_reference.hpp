// Scoring straight from the rule, for tests: the class rule in its own arithmetic, the plain
// double loop over all residue pairs and text lookups in the table, pair by pair.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "scorer.hpp"
#include "scoring_table.hpp"
#include "structure_parse.hpp"
#include "text.hpp"

namespace korval::reference {

using StructureParse::ResidueTable;
using StructureParse::residue_record;

inline std::string bound_text(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15g", v);
    return buffer;
}

// k = integer part of 10 d, mark = (k + 0.5) / 10, bounds on the side of the mark that holds d.
inline std::string literal_class(double d) {
    const int k = static_cast<int>(d * 10);
    const double mark = (k + 0.5) / 10;
    if (d > mark) return bound_text(mark) + "_" + bound_text(mark + 0.1);
    return bound_text(mark - 0.1) + "_" + bound_text(mark);
}

// The scored pairs of the plain double loop over positions in ascending standard number.
struct ReferencePair {
    std::size_t i, j;
    std::string class_text;
    double d;
};

inline std::vector<ReferencePair> reference_pairs(const ResidueTable& table) {
    struct Point {
        double num, x, y, z;
    };
    std::vector<Point> points;
    for (const auto& [num, rec] : table)
        points.push_back({num, numeric_value(rec.x), numeric_value(rec.y), numeric_value(rec.z)});
    std::vector<ReferencePair> out;
    for (std::size_t i = 0; i < points.size(); ++i)
        for (std::size_t j = i + 1; j < points.size(); ++j) {
            if (!(points[j].num > points[i].num + 4)) continue;
            const double dx = points[i].x - points[j].x;
            const double dy = points[i].y - points[j].y;
            const double dz = points[i].z - points[j].z;
            double d = std::sqrt((dx * dx + dy * dy) + dz * dz);
            if (!(0 < d && d < 15)) continue;
            if (d > 14.95) d = 14.95;
            out.push_back({i, j, literal_class(d), d});
        }
    return out;
}

// E by text lookups in the pair order; the warnings for absent keys are appended to `warnings`.
inline double reference_score(const ResidueTable& table, const ScoringTable& intp, std::string& warnings) {
    std::vector<const residue_record*> records;
    for (const auto& [num, rec] : table) records.push_back(&rec);
    const auto alphabet = StructureParse::all_atoms_or_CA();
    double E = 0;
    for (const ReferencePair& pair : reference_pairs(table)) {
        const std::string& a1 = records[pair.i]->res_name;
        const std::string& a2 = records[pair.j]->res_name;
        const bool in_order =
            StructureParse::residue_position(a1, alphabet) <= StructureParse::residue_position(a2, alphabet);
        const std::string key = pair.class_text + "_I_I_" + (in_order ? a1 + "_" + a2 : a2 + "_" + a1);
        const auto found = intp.find(key);
        if (found == intp.end())
            warnings += "Warning! Unexpected residue or atom: " + key + "\n";
        else
            E = calcul_energy(found->second, pair.d, E);
    }
    return E;
}

}  // namespace korval::reference
