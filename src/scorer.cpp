// The pseudo-energy E of a membrane residue table: a sum over C-alpha pairs of m x d + p.
#include "scorer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "text.hpp"

namespace korval {
namespace {

// Positions in this list are the name numbers used throughout the scorer; the static keeps it
// alive, so views into its letters stay valid.
const std::vector<std::string>& alphabet() {
    static const std::vector<std::string> letters = StructureParse::all_atoms_or_CA();
    return letters;
}

// residue_position gives the alphabet's size for a name it does not find, and that number turns
// into empty text here instead of an index past the end.
std::string_view name_text(int name) {
    return name < static_cast<int>(alphabet().size()) ? std::string_view(alphabet()[static_cast<std::size_t>(name)])
                                                      : std::string_view();
}

// The class texts, built by the scorer's own arithmetic: the mark (k + 0.5) / 10, and the
// bounds mark - 0.1 and mark, or mark and mark + 0.1, each written as a number in text.
std::vector<std::string> build_class_texts() {
    std::vector<std::string> texts(class_count);
    for (int k = 0; k < class_count; ++k) {
        const double mark = (k + 0.5) / 10;
        // The class is named by its upper bound: k = 149 gives mark 14.95 and the text
        // "14.85_14.95", the distance part of last_sentinel_key.
        texts[static_cast<std::size_t>(k)] = number_as_text(mark - 0.1) + "_" + number_as_text(mark);
    }
    return texts;
}

struct Position {
    double x, y, z;
};

}  // namespace

// Truncation picks a tenth, then its midpoint decides between two classes. 3.82 gives k = 38 and
// mark 3.85, so class 38; 3.87 has the same k but lies above the mark, so class 39. A distance
// equal to the mark stays in the lower class.
int distance_class(double d) {
    const int k = static_cast<int>(d * 10);
    const double mark = (k + 0.5) / 10;
    return d > mark ? k + 1 : k;
}

// The index is not checked, so callers must pass a class from 0 to class_count - 1.
const std::string& class_text(int distance_class) {
    static const std::vector<std::string> texts = build_class_texts();
    return texts[static_cast<std::size_t>(distance_class)];
}

// The smaller name number goes first, so both orders of a pair give one key: class 38 with names 2
// and 0 becomes "3.75_3.85_I_I_A_D".
std::string pair_key(int distance_class, int name_a, int name_b) {
    if (name_a > name_b) std::swap(name_a, name_b);
    std::string key = class_text(distance_class);
    key += "_I_I_";
    key += name_text(name_a);
    key += '_';
    key += name_text(name_b);
    return key;
}

// Resolves the text keys once, so that scoring a pair needs no string building or hashing. Only
// slots with a <= b are filled, matching the order pair_key imposes; a combination without a key
// keeps present = false.
EnergyTable::EnergyTable(const ScoringTable& hash_intp)
    : entries_(static_cast<std::size_t>(class_count * name_count * name_count), Entry{0, 0, false}) {
    for (int c = 0; c < class_count; ++c)
        for (int a = 0; a < name_count; ++a)
            for (int b = a; b < name_count; ++b) {
                const auto found = hash_intp.find(pair_key(c, a, b));
                if (found == hash_intp.end()) continue;
                const std::vector<std::string_view> fields = split_fields(found->second);
                Entry& entry = entries_[static_cast<std::size_t>(c * name_count * name_count + a * name_count + b)];
                entry.m = numeric_value(fields.size() > 0 ? fields[0] : std::string_view());
                entry.p = numeric_value(fields.size() > 1 ? fields[1] : std::string_view());
                entry.present = true;
            }
}

// Pairs are tried only with j after i, so the table has to iterate in ascending standard number; a
// partner with a lower number at a later index would be dropped.
PairList scored_pairs(const StructureParse::ResidueTable& hash_coord) {
    PairList list;
    const std::size_t n = hash_coord.size();
    std::vector<Position> positions;
    positions.reserve(n);
    list.names.reserve(n);
    list.std_nums.reserve(n);
    // The negated test below also catches NaN, which, like a huge value, could not be converted to
    // an integer cell index.
    bool gridable = true;
    for (const auto& [std_num, record] : hash_coord) {
        const Position p{numeric_value(record.x), numeric_value(record.y), numeric_value(record.z)};
        // Cells are only for coordinates of a sane size; anything else is paired exhaustively.
        for (double c : {p.x, p.y, p.z})
            if (!(std::fabs(c) < 1e9)) gridable = false;
        positions.push_back(p);
        list.names.push_back(StructureParse::residue_position(record.res_name, alphabet()));
        list.std_nums.push_back(std_num);
    }

    // Numbers must differ by more than 4: 10 and 14 are skipped, 10 and 15 are kept.
    // get_coordinates adds 4 between chains, so a chain ending at 120 can still pair with a next
    // chain starting at 125.
    auto consider = [&](std::uint32_t i, std::uint32_t j, std::vector<ScoredPair>& out) {
        if (!(list.std_nums[j] > list.std_nums[i] + 4)) return;
        const double dx = positions[i].x - positions[j].x;
        const double dy = positions[i].y - positions[j].y;
        const double dz = positions[i].z - positions[j].z;
        double d = std::sqrt((dx * dx + dy * dy) + dz * dz);
        // Written as a negation so that a NaN distance is rejected along with coinciding atoms.
        if (!(d > 0 && d < 15)) return;
        // Without the clamp, 14.97 would fall in class 150, past the table's last key. The clamped
        // distance also enters the energy.
        if (d > 14.95) d = 14.95;
        out.push_back({i, j, static_cast<std::uint32_t>(distance_class(d)), d});
    };

    if (!gridable) {
        for (std::uint32_t i = 0; i < n; ++i)
            for (std::uint32_t j = i + 1; j < n; ++j) consider(i, j, list.pairs);
        return list;
    }

    // Cells wider than the 15 A cut-off: every partner lies in one of the 27 cells around.
    constexpr double cell_size = 16.0;
    struct Cell {
        std::int64_t x, y, z;
        auto operator<=>(const Cell&) const = default;
    };
    std::vector<std::pair<Cell, std::uint32_t>> cells(n);
    for (std::uint32_t i = 0; i < n; ++i)
        cells[i] = {Cell{static_cast<std::int64_t>(std::floor(positions[i].x / cell_size)),
                         static_cast<std::int64_t>(std::floor(positions[i].y / cell_size)),
                         static_cast<std::int64_t>(std::floor(positions[i].z / cell_size))},
                    i};
    // The unsorted copy stays indexed by residue for the home cell lookup, while this one puts
    // residues of the same cell side by side.
    std::vector<std::pair<Cell, std::uint32_t>> sorted = cells;
    std::sort(sorted.begin(), sorted.end());

    std::vector<ScoredPair> partners;
    for (std::uint32_t i = 0; i < n; ++i) {
        partners.clear();
        const Cell& home = cells[i].first;
        for (std::int64_t ox = -1; ox <= 1; ++ox)
            for (std::int64_t oy = -1; oy <= 1; ++oy)
                for (std::int64_t oz = -1; oz <= 1; ++oz) {
                    const Cell cell{home.x + ox, home.y + oy, home.z + oz};
                    // Index 0 sorts before or equal to every entry of the cell, so the search
                    // lands on its first residue.
                    auto it = std::lower_bound(sorted.begin(), sorted.end(), std::pair{cell, std::uint32_t{0}});
                    for (; it != sorted.end() && it->first == cell; ++it)
                        if (it->second > i) consider(i, it->second, partners);
                }
        // Cells are visited in spatial order; sorting by j restores the order of the exhaustive
        // loop, which keeps the floating-point sum and the order of warnings the same on both
        // paths.
        std::sort(partners.begin(), partners.end(), [](const ScoredPair& a, const ScoredPair& b) { return a.j < b.j; });
        list.pairs.insert(list.pairs.end(), partners.begin(), partners.end());
    }
    return list;
}

// Names come separately from the pairs, so one pair list can score other sequences on the same
// structure; each pair index must be valid in names. A pair without an entry adds nothing to E but
// is reported, and counted if absent is given. The count is added to, not reset.
double pair_energy_sum(const std::vector<ScoredPair>& pairs, const std::vector<int>& names,
                       const EnergyTable& table, std::ostream& err, std::size_t* absent) {
    double E = 0;
    for (const ScoredPair& pair : pairs) {
        const int a = names[pair.i];
        const int b = names[pair.j];
        const EnergyTable::Entry& entry = table.at(static_cast<int>(pair.distance_class), a, b);
        if (entry.present) {
            E = E + ((entry.m * pair.d) + entry.p);
        } else {
            err << "Warning! Unexpected residue or atom: " << pair_key(static_cast<int>(pair.distance_class), a, b)
                << "\n";
            if (absent != nullptr) ++*absent;
        }
    }
    return E;
}

// Adds one pair's term to a running total: "-0.2 1.5" with d = 5 and E = 3 gives 3 + (-1 + 1.5) =
// 3.5.
double calcul_energy(std::string_view value, double d, double E) {
    const std::vector<std::string_view> fields = split_fields(value);
    const double m = numeric_value(fields.size() > 0 ? fields[0] : std::string_view());
    const double p = numeric_value(fields.size() > 1 ? fields[1] : std::string_view());
    return E + ((m * d) + p);
}

// Builds the pair list and the energy table anew on each call; for repeated scoring, keep both and
// call pair_energy_sum, as run does.
double calcul_score(const StructureParse::ResidueTable& hash_coord, const ScoringTable& hash_intp,
                    std::ostream& err) {
    const PairList list = scored_pairs(hash_coord);
    return pair_energy_sum(list.pairs, list.names, EnergyTable(hash_intp), err);
}

}  // namespace korval
