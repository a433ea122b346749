// The pseudo-energy E of a membrane residue table: a sum over C-alpha pairs of m x d + p.
#include "scorer.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "text.hpp"

namespace korval {
namespace {

const std::vector<std::string>& alphabet() {
    static const std::vector<std::string> letters = StructureParse::all_atoms_or_CA();
    return letters;
}

std::string_view name_text(int name) {
    return name < static_cast<int>(alphabet().size()) ? std::string_view(alphabet()[static_cast<std::size_t>(name)])
                                                      : std::string_view();
}

// The class texts, built by the scorer's own arithmetic: class k is the class of a d at or
// below the mark (k + 0.5) / 10, with the bounds mark - 0.1 and mark written as numbers in
// text. A d above the mark goes to class k + 1, whose text is also what mark and mark + 0.1
// give when written out, for every k.
std::vector<std::string> build_class_texts() {
    std::vector<std::string> texts(class_count);
    for (int k = 0; k < class_count; ++k) {
        const double mark = (k + 0.5) / 10;
        texts[static_cast<std::size_t>(k)] = number_as_text(mark - 0.1) + "_" + number_as_text(mark);
    }
    return texts;
}

struct Position {
    double x, y, z;
};

}  // namespace

int distance_class(double d) {
    const int k = static_cast<int>(d * 10);
    const double mark = (k + 0.5) / 10;
    return d > mark ? k + 1 : k;
}

const std::string& class_text(int distance_class) {
    static const std::vector<std::string> texts = build_class_texts();
    return texts[static_cast<std::size_t>(distance_class)];
}

std::string pair_key(int distance_class, int name_a, int name_b) {
    if (name_a > name_b) std::swap(name_a, name_b);
    std::string key = class_text(distance_class);
    key += "_I_I_";
    key += name_text(name_a);
    key += '_';
    key += name_text(name_b);
    return key;
}

namespace {

// The index of a name field of a key: a letter of the alphabet, 20 for the empty name, -1
// for anything else.
int key_name_index(std::string_view field) {
    static const std::array<signed char, 256> letters = [] {
        std::array<signed char, 256> index{};
        index.fill(-1);
        for (std::size_t k = 0; k < alphabet().size(); ++k)
            index[static_cast<unsigned char>(alphabet()[k][0])] = static_cast<signed char>(k);
        return index;
    }();
    if (field.empty()) return name_count - 1;
    if (field.size() != 1) return -1;
    return letters[static_cast<unsigned char>(field[0])];
}

// numeric_value, quicker for the usual texts: a plain decimal of at most 15 digits and at
// most 22 after its point is its digits as a whole number, exact in a double, divided by
// an exact power of ten: one correctly rounded operation, which gives the double nearest
// to the text, as reading the text in full does. Any other text is read in full.
double fast_numeric_value(std::string_view field) {
    static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    std::size_t i = 0;
    while (i < field.size() && is_space(field[i])) ++i;
    const bool negative = i < field.size() && field[i] == '-';
    if (i < field.size() && (field[i] == '-' || field[i] == '+')) ++i;
    std::uint64_t digits = 0;
    int count = 0;
    int scale = 0;  // value = digits x 10^scale
    bool any = false;
    for (; i < field.size() && is_digit(field[i]); ++i, any = true) {
        if (++count > 15) return numeric_value(field);
        digits = digits * 10 + static_cast<std::uint64_t>(field[i] - '0');
    }
    if (i < field.size() && field[i] == '.') {
        for (++i; i < field.size() && is_digit(field[i]); ++i, any = true) {
            if (++count > 15) return numeric_value(field);
            digits = digits * 10 + static_cast<std::uint64_t>(field[i] - '0');
            --scale;
        }
    }
    if (!any) return numeric_value(field);
    if (i < field.size() && (field[i] == 'e' || field[i] == 'E')) return numeric_value(field);
    if (scale < -22) return numeric_value(field);
    // Whatever follows the number is not part of it, as in numeric_value.
    const double whole = static_cast<double>(digits);
    const double value = scale == 0 ? whole : whole / powers[-scale];
    return negative ? -value : value;
}

// The class whose text a key's first two fields could be: from the lower bound, read as
// hundredths (a sign, digits, a point and two digits), the class k with lower bound
// (10 k - 5) hundredths; -1 when the bound has another form, which no class text has.
int class_of_lower_bound(std::string_view bound) {
    std::size_t i = 0;
    const bool negative = !bound.empty() && bound[0] == '-';
    if (negative) ++i;
    int hundredths = 0;
    const std::size_t point = bound.size() - 3;
    if (bound.size() < i + 4 || bound[point] != '.') return -1;
    for (; i < bound.size(); ++i) {
        if (i == point) continue;
        if (!is_digit(bound[i]) || hundredths > 100000) return -1;
        hundredths = hundredths * 10 + (bound[i] - '0');
    }
    if (negative) hundredths = -hundredths;
    if ((hundredths + 5) % 10 != 0) return -1;
    const int k = (hundredths + 5) / 10;
    return k >= 0 && k < class_count ? k : -1;
}

}  // namespace

namespace {

// Content numbers: each thread takes blocks of them from one shared counter, so that setting
// the keys of a large table does not contend for it.
std::uint64_t next_content_id() {
    constexpr std::uint64_t block_size = std::uint64_t{1} << 32;
    static std::atomic<std::uint64_t> next_block{1};
    thread_local std::uint64_t next = 0, end = 0;
    if (next == end) {
        next = next_block.fetch_add(1, std::memory_order_relaxed) * block_size;
        end = next + block_size;
    }
    return next++;
}

}  // namespace

EnergyTable::EnergyTable()
    : entries_(static_cast<std::size_t>(class_count * name_count * name_count), Entry{0, 0, false}),
      content_id_(next_content_id()) {}

EnergyTable::EnergyTable(const ScoringTable& hash_intp) : EnergyTable() {
    // One pass over the table instead of a lookup for each of the 150 x 231 keys the scorer
    // can form.
    for (const auto& [key, value] : hash_intp)
        if (const std::optional<Cell> cell = cell_of_key(key)) {
            const SlopeIntercept mp = slope_intercept(value);
            set(*cell, mp.m, mp.p);
        }
}

std::optional<EnergyTable::Cell> EnergyTable::cell_of_key(std::string_view text) {
    // A key is taken when it reads exactly class text, "_I_I_", name, "_", name, the first
    // name not after the second: the text that pair_key writes. A class text holds one
    // underscore and a name none, so such a key has exactly five.
    std::size_t cut[5];
    std::size_t cuts = 0;
    for (std::size_t i = 0; i < text.size() && cuts <= 5; ++i)
        if (text[i] == '_') {
            if (cuts < 5) cut[cuts] = i;
            ++cuts;
        }
    if (cuts != 5) return std::nullopt;
    const int c = class_of_lower_bound(text.substr(0, cut[0]));
    if (c < 0 || text.substr(0, cut[1]) != class_text(c)) return std::nullopt;
    if (cut[2] != cut[1] + 2 || cut[3] != cut[1] + 4 || text[cut[1] + 1] != 'I' || text[cut[1] + 3] != 'I')
        return std::nullopt;
    const int a = key_name_index(text.substr(cut[3] + 1, cut[4] - cut[3] - 1));
    const int b = key_name_index(text.substr(cut[4] + 1));
    if (a < 0 || b < 0 || a > b) return std::nullopt;
    return Cell{c, a, b};
}

void EnergyTable::set(const Cell& cell, double m, double p) {
    const Entry entry{m, p, true};
    entries_[index(cell.distance_class, cell.name_a, cell.name_b)] = entry;
    entries_[index(cell.distance_class, cell.name_b, cell.name_a)] = entry;
    content_id_ = next_content_id();
}

namespace {

// The two bounds of each class text, the texts on either side of its underscore.
struct ClassBounds {
    std::string_view lower;
    std::string_view upper;
};

const std::array<ClassBounds, class_count>& class_bounds() {
    static const std::array<ClassBounds, class_count> bounds = [] {
        std::array<ClassBounds, class_count> out{};
        for (int k = 0; k < class_count; ++k) {
            const std::string_view text = class_text(k);
            const std::size_t cut = text.find('_');
            out[static_cast<std::size_t>(k)] = {text.substr(0, cut), text.substr(cut + 1)};
        }
        return out;
    }();
    return bounds;
}

// cell_of_key of a line's key, told from its fields without joining them: a class's two bounds,
// "I", "I" and two names, none of which holds an underscore, so that the fields are the key's
// texts between its five underscores, as cell_of_key cuts them.
// Texts of a few bytes compared in place.
bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

bool is_state_I(std::string_view field) { return field.size() == 1 && field[0] == 'I'; }

// `previous` is the class of the last line that had one: a table's lines come class by class.
std::optional<EnergyTable::Cell> plain_cell(const TableLine& fields, int& previous) {
    if (!is_state_I(fields[2]) || !is_state_I(fields[3]) || fields[4].size() > 1 || fields[5].size() > 1)
        return std::nullopt;
    int c = previous;
    if (c < 0 || !same_text(fields[0], class_bounds()[static_cast<std::size_t>(c)].lower) ||
        !same_text(fields[1], class_bounds()[static_cast<std::size_t>(c)].upper)) {
        c = class_of_lower_bound(fields[0]);
        if (c < 0) return std::nullopt;
        const ClassBounds& bounds = class_bounds()[static_cast<std::size_t>(c)];
        if (!same_text(fields[0], bounds.lower) || !same_text(fields[1], bounds.upper)) return std::nullopt;
        previous = c;
    }
    const int a = key_name_index(fields[4]);
    const int b = key_name_index(fields[5]);
    if (a < 0 || b < 0 || a > b) return std::nullopt;
    return EnergyTable::Cell{c, a, b};
}

}  // namespace

bool DenseScoringTable::contains(std::string_view key) const {
    if (const std::optional<EnergyTable::Cell> cell = EnergyTable::cell_of_key(key))
        return energies.at(cell->distance_class, cell->name_a, cell->name_b).present;
    return other_keys.contains(std::string(key));
}

DenseScoringTable parse_dense_scoring_table(std::string_view contents) {
    DenseScoringTable table;
    std::string key;
    std::string value;
    int previous_class = -1;
    for_each_table_line(contents, [&](const TableLine& fields) {
        // A key that cell_of_key takes has five underscores, and the joins of its six fields
        // give five: its fields hold none, so plain_cell sees the same texts and finds it.
        if (const std::optional<EnergyTable::Cell> cell = plain_cell(fields, previous_class)) {
            // m and p as slope_intercept reads them from the value text: a field holds no
            // white space, so the value's two fields are the line's seventh and eighth.
            table.energies.set(*cell, fast_numeric_value(fields[6]), fast_numeric_value(fields[7]));
            return;
        }
        table_key(fields, key);
        value.assign(fields[6]);
        value += ' ';
        value += fields[7];
        table.other_keys.insert_or_assign(key, value);
    });
    return table;
}

DenseScoringTable load_dense_scoring_table(const std::string& path) {
    return parse_dense_scoring_table(read_scoring_table_file(path));
}

void check_scoring_table(const DenseScoringTable& table) {
    check_sentinel_keys(table.contains(first_sentinel_key) && table.contains(last_sentinel_key));
}

PairList scored_pairs(const StructureParse::ResidueTable& hash_coord) {
    PairList list;
    const std::size_t n = hash_coord.size();
    std::vector<Position> positions;
    positions.reserve(n);
    list.names.reserve(n);
    list.std_nums.reserve(n);
    // Cells are only for coordinates of a sane size; anything else is paired exhaustively.
    constexpr double grid_limit = 1e6;
    bool gridable = true;
    for (const auto& [std_num, record] : hash_coord) {
        const Position p{fast_numeric_value(record.x), fast_numeric_value(record.y), fast_numeric_value(record.z)};
        for (double c : {p.x, p.y, p.z})
            if (!(std::fabs(c) < grid_limit)) gridable = false;
        positions.push_back(p);
        list.names.push_back(StructureParse::residue_position(record.res_name, alphabet()));
        list.std_nums.push_back(std_num);
    }

    // The rule's tests for positions i < j, in its order: standard numbers more than 4
    // apart, then 0 < d < 15, then the clamp. sqrt is correctly rounded and never decreasing
    // and sqrt(225) is 15, so a square of 225 or more never gives d < 15: those pairs are
    // dropped before the square root.
    auto consider = [&](std::uint32_t i, std::uint32_t j, std::vector<ScoredPair>& out) {
        if (!(list.std_nums[j] > list.std_nums[i] + 4)) return;
        const double dx = positions[i].x - positions[j].x;
        const double dy = positions[i].y - positions[j].y;
        const double dz = positions[i].z - positions[j].z;
        const double squared = (dx * dx + dy * dy) + dz * dz;
        if (!(squared < 225)) return;
        double d = std::sqrt(squared);
        if (!(d > 0 && d < 15)) return;
        if (d > 14.95) d = 14.95;
        out.push_back({i, j, static_cast<std::uint32_t>(distance_class(d)), d});
    };

    if (!gridable) {
        for (std::uint32_t i = 0; i < n; ++i)
            for (std::uint32_t j = i + 1; j < n; ++j) consider(i, j, list.pairs);
        return list;
    }

    // Cells wider than the 15 A cut-off: every partner lies in one of the 27 cells around.
    // A cell is known by one number, its three indices (below 2^20 in size, since the
    // coordinates are below 1e6 A) each shifted to be positive, z in the lowest bits, so the
    // three cells along z at given x and y are consecutive numbers.
    constexpr double cell_size = 16.0;
    constexpr std::int64_t bias = std::int64_t{1} << 20;
    auto cell_key = [](std::int64_t x, std::int64_t y, std::int64_t z) {
        return (static_cast<std::uint64_t>(x + bias) << 42) | (static_cast<std::uint64_t>(y + bias) << 21) |
               static_cast<std::uint64_t>(z + bias);
    };
    std::vector<std::pair<std::uint64_t, std::uint32_t>> order(n);  // (cell, position), sorted
    for (std::uint32_t i = 0; i < n; ++i)
        order[i] = {cell_key(static_cast<std::int64_t>(std::floor(positions[i].x / cell_size)),
                             static_cast<std::int64_t>(std::floor(positions[i].y / cell_size)),
                             static_cast<std::int64_t>(std::floor(positions[i].z / cell_size))),
                    i};
    std::sort(order.begin(), order.end());
    std::vector<std::uint64_t> cells;   // each occupied cell once, ascending
    std::vector<std::uint32_t> starts;  // its first entry in `order`; one more at the end
    for (std::uint32_t k = 0; k < n; ++k)
        if (k == 0 || order[k].first != order[k - 1].first) {
            cells.push_back(order[k].first);
            starts.push_back(k);
        }
    starts.push_back(static_cast<std::uint32_t>(n));

    // Pairs found cell by cell, each once (its first position in the home cell) ...
    std::vector<ScoredPair> found;
    constexpr std::uint64_t field = (std::uint64_t{1} << 21) - 1;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        const std::int64_t x = static_cast<std::int64_t>(cells[c] >> 42) - bias;
        const std::int64_t y = static_cast<std::int64_t>((cells[c] >> 21) & field) - bias;
        const std::int64_t z = static_cast<std::int64_t>(cells[c] & field) - bias;
        for (std::int64_t ox = -1; ox <= 1; ++ox)
            for (std::int64_t oy = -1; oy <= 1; ++oy) {
                const std::uint64_t last = cell_key(x + ox, y + oy, z + 1);
                for (auto it = std::lower_bound(cells.begin(), cells.end(), cell_key(x + ox, y + oy, z - 1));
                     it != cells.end() && *it <= last; ++it) {
                    // Positions ascend within a cell: the partners after each home position
                    // start further on in the other cell as the home position grows.
                    const std::size_t other = static_cast<std::size_t>(it - cells.begin());
                    std::uint32_t from = starts[other];
                    for (std::uint32_t a = starts[c]; a < starts[c + 1]; ++a) {
                        const std::uint32_t i = order[a].second;
                        while (from < starts[other + 1] && order[from].second <= i) ++from;
                        for (std::uint32_t b = from; b < starts[other + 1]; ++b) consider(i, order[b].second, found);
                    }
                }
            }
    }
    // ... then put in the rule's order: by first position, then by second.
    std::vector<std::uint32_t> next(n + 1, 0);
    for (const ScoredPair& pair : found) ++next[pair.i + 1];
    for (std::size_t i = 0; i < n; ++i) next[i + 1] += next[i];
    const std::vector<std::uint32_t> first = next;
    list.pairs.resize(found.size());
    for (const ScoredPair& pair : found) list.pairs[next[pair.i]++] = pair;
    for (std::size_t i = 0; i < n; ++i)
        std::sort(list.pairs.begin() + first[i], list.pairs.begin() + first[i + 1],
                  [](const ScoredPair& a, const ScoredPair& b) { return a.j < b.j; });
    return list;
}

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

SlopeIntercept slope_intercept(std::string_view value) {
    std::string_view fields[2];
    std::size_t i = 0;
    for (std::string_view& field : fields) {
        while (i < value.size() && is_space(value[i])) ++i;
        const std::size_t begin = i;
        while (i < value.size() && !is_space(value[i])) ++i;
        field = value.substr(begin, i - begin);
    }
    return {fast_numeric_value(fields[0]), fast_numeric_value(fields[1])};
}

double calcul_energy(std::string_view value, double d, double E) {
    const SlopeIntercept mp = slope_intercept(value);
    return E + ((mp.m * d) + mp.p);
}

double calcul_score(const PairList& structure, const EnergyTable& hash_intp, std::ostream& err) {
    return pair_energy_sum(structure.pairs, structure.names, hash_intp, err);
}

double calcul_score(const StructureParse::ResidueTable& hash_coord, const ScoringTable& hash_intp,
                    std::ostream& err) {
    return calcul_score(scored_pairs(hash_coord), EnergyTable(hash_intp), err);
}

}  // namespace korval
