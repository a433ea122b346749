// Structural decoys of a training structure.
#include "derive/derive_decoys.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include <Eigen/Dense>

#include "zscore.hpp"

namespace korval::derive {
namespace {

constexpr std::size_t min_segment = 6;    // shortest segment that moves as a whole
constexpr double max_step = 4.5;          // longest C-alpha step inside a segment
constexpr double min_rmsd = 0.1;         // a decoy closer than this to the native is left out
constexpr double step_tolerance = 0.1;    // a relaxed decoy's steps lie this close to the native's
constexpr int relax_rounds = 100;         // rounds of pushing apart and restoring steps, at most
constexpr int step_sweeps = 5;            // sweeps over the steps after each push
constexpr double push_margin = 0.01;      // a clashing pair is pushed this far beyond its floor
constexpr double degree = std::numbers::pi / 180;

Point operator+(const Point& a, const Point& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Point operator-(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Point operator*(double f, const Point& a) { return {f * a[0], f * a[1], f * a[2]}; }
double dot(const Point& a, const Point& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }
Point cross(const Point& a, const Point& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double length(const Point& a) { return std::sqrt(dot(a, a)); }
Point unit(const Point& a) {
    const double l = length(a);
    return l > 0 ? (1 / l) * a : Point{0, 0, 1};
}

Point centroid(const std::vector<Point>& xyz, std::size_t first, std::size_t last) {
    Point sum{0, 0, 0};
    for (std::size_t i = first; i < last; ++i) sum = sum + xyz[i];
    return last > first ? (1.0 / static_cast<double>(last - first)) * sum : sum;
}

// Rotation of v by `angle` about the unit vector `axis` (Rodrigues).
Point rotate(const Point& v, const Point& axis, double angle) {
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    return (c * v + s * cross(axis, v)) + ((1 - c) * dot(axis, v)) * axis;
}

// A standard normal draw (Box-Muller on the engine's own uniform draws, so the same seed
// gives the same numbers with every standard library).
double gaussian(RandomEngine& engine) {
    const double u1 = 1 - uniform_draw(engine);  // (0, 1]
    const double u2 = uniform_draw(engine);
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
}

Point random_unit(RandomEngine& engine) {
    for (;;) {
        const Point p{gaussian(engine), gaussian(engine), gaussian(engine)};
        if (length(p) > 1e-9) return unit(p);
    }
}

std::size_t random_index(RandomEngine& engine, std::size_t n) {
    return std::min(n - 1, static_cast<std::size_t>(uniform_draw(engine) * static_cast<double>(n)));
}

// The direction a segment runs in: from the centre of its first four C-alpha atoms to that
// of its last four (averaging over a helical turn).
Point segment_axis(const std::vector<Point>& xyz, const Segment& s) {
    const std::size_t span = std::min<std::size_t>(4, s.last - s.first);
    return unit(centroid(xyz, s.last - span, s.last) - centroid(xyz, s.first, s.first + span));
}

// Segments long enough to move as a whole.
std::vector<Segment> movable_segments(const std::vector<Segment>& segments) {
    std::vector<Segment> movable;
    for (const Segment& s : segments)
        if (s.last - s.first >= min_segment) movable.push_back(s);
    return movable;
}

// Each segment with probability one half, at least one.
std::vector<Segment> some_segments(const std::vector<Segment>& segments, RandomEngine& engine) {
    std::vector<Segment> chosen;
    for (const Segment& s : segments)
        if (uniform_draw(engine) < 0.5) chosen.push_back(s);
    if (chosen.empty() && !segments.empty()) chosen.push_back(segments[random_index(engine, segments.size())]);
    return chosen;
}

// Rigid-body move of one segment at strength `level` (0 to 1): a turn about its own axis of
// up to 180 degrees, a tilt of up to 25 degrees about its centre, a shift of up to 3 A in the
// membrane plane and up to 3 A along the normal.
void move_segment(std::vector<Point>& xyz, const Segment& s, double level, RandomEngine& engine) {
    const Point centre = centroid(xyz, s.first, s.last);
    const Point axis = segment_axis(xyz, s);
    const double spin = (uniform_draw(engine) < 0.5 ? -1 : 1) * level * 180 * degree * (0.5 + 0.5 * uniform_draw(engine));
    Point tilt_axis = cross(axis, random_unit(engine));
    tilt_axis = length(tilt_axis) > 1e-9 ? unit(tilt_axis) : unit(cross(axis, Point{1, 0, 0}));
    const double tilt = level * 25 * degree * (0.5 + 0.5 * uniform_draw(engine));
    const double direction = 2 * std::numbers::pi * uniform_draw(engine);
    const double lateral = level * 3 * (0.5 + 0.5 * uniform_draw(engine));
    const double normal = level * 3 * (2 * uniform_draw(engine) - 1);
    const Point shift{lateral * std::cos(direction), lateral * std::sin(direction), normal};
    for (std::size_t i = s.first; i < s.last; ++i)
        xyz[i] = (centre + rotate(rotate(xyz[i] - centre, axis, spin), tilt_axis, tilt)) + shift;
}

// The sequence slid by k positions along the segment (k > 0 towards its end): residue r takes
// the place of residue r + k. The residues pushed past an end continue the segment's own
// geometry there: each step beyond the end repeats the step four residues back, which follows
// a helix to within its turn and a strand exactly.
void shift_register(std::vector<Point>& xyz, const std::vector<Point>& native, const Segment& s, long k) {
    const long n = static_cast<long>(s.last - s.first);
    const long extra = std::labs(k);
    // Places -extra .. n + extra - 1 along the segment.
    std::vector<Point> places(static_cast<std::size_t>(n + 2 * extra));
    for (long r = 0; r < n; ++r) places[static_cast<std::size_t>(r + extra)] = native[s.first + static_cast<std::size_t>(r)];
    const long period = std::min<long>(4, n - 1);
    for (long j = 0; j < extra; ++j) {
        const auto after = static_cast<std::size_t>(extra + n + j);
        places[after] = places[after - static_cast<std::size_t>(period)] +
                        (places[after - 1] - places[after - 1 - static_cast<std::size_t>(period)]);
        const auto before = static_cast<std::size_t>(extra - 1 - j);
        places[before] = places[before + static_cast<std::size_t>(period)] -
                         (places[before + 1 + static_cast<std::size_t>(period)] - places[before + 1]);
    }
    for (long r = 0; r < n; ++r)
        xyz[s.first + static_cast<std::size_t>(r)] = places[static_cast<std::size_t>(r + k + extra)];
}

// The C-alpha steps along each segment brought back towards their lengths in `native` by
// sweeps of pairwise corrections.
void restore_steps(std::vector<Point>& xyz, const std::vector<Point>& native, const std::vector<Segment>& segments,
                   int sweeps) {
    for (int sweep = 0; sweep < sweeps; ++sweep)
        for (const Segment& s : segments)
            for (std::size_t i = s.first; i + 1 < s.last; ++i) {
                const double target = length(native[i + 1] - native[i]);
                const Point step = xyz[i + 1] - xyz[i];
                const double d = length(step);
                if (!(d > 0)) continue;
                const Point correction = ((d - target) / (2 * d)) * step;
                xyz[i] = xyz[i] + correction;
                xyz[i + 1] = xyz[i + 1] - correction;
            }
}

// Gaussian noise of `sigma` A on every coordinate, then the C-alpha steps along each segment
// brought back to their native lengths.
void add_noise(std::vector<Point>& xyz, const std::vector<Point>& native, const std::vector<Segment>& segments,
               double sigma, RandomEngine& engine) {
    for (Point& p : xyz)
        for (double& c : p) c += sigma * gaussian(engine);
    restore_steps(xyz, native, segments, 30);
}

// The largest difference between a step along a segment and its native length.
double worst_step(const std::vector<Point>& xyz, const std::vector<Point>& native, const std::vector<Segment>& segments) {
    double worst = 0;
    for (const Segment& s : segments)
        for (std::size_t i = s.first; i + 1 < s.last; ++i)
            worst = std::max(worst, std::fabs(length(xyz[i + 1] - xyz[i]) - length(native[i + 1] - native[i])));
    return worst;
}

struct Clash {
    std::size_t i;
    std::size_t j;
    double floor;
};

// The pairs of non-adjacent positions closer than their floor, in position order.
std::vector<Clash> find_clashes(const std::vector<Point>& xyz, const std::vector<Point>& native,
                                const std::vector<bool>& joined_next) {
    std::vector<Clash> clashes;
    const std::size_t n = xyz.size();
    // Sweep along x: only positions less than `min_ca_distance` apart in x can clash.
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return xyz[a][0] < xyz[b][0] || (xyz[a][0] == xyz[b][0] && a < b);
    });
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = a + 1; b < n && xyz[order[b]][0] - xyz[order[a]][0] < min_ca_distance; ++b) {
            const std::size_t i = std::min(order[a], order[b]);
            const std::size_t j = std::max(order[a], order[b]);
            if (j == i + 1 && joined_next[i]) continue;
            const double floor = clash_floor(native[i], native[j]);
            if (length(xyz[j] - xyz[i]) < floor - clash_tolerance) clashes.push_back({i, j, floor});
        }
    std::sort(clashes.begin(), clashes.end(),
              [](const Clash& a, const Clash& b) { return a.i < b.i || (a.i == b.i && a.j < b.j); });
    return clashes;
}

// Pushes clashing pairs apart and restores the steps, round after round, until no pair
// clashes and every step is near its native length. False when `relax_rounds` do not suffice.
// `moved` tells whether anything had to change.
bool relax(std::vector<Point>& xyz, const std::vector<Point>& native, const std::vector<Segment>& segments,
           bool& moved) {
    std::vector<bool> joined_next(xyz.size(), false);
    for (const Segment& s : segments)
        for (std::size_t i = s.first; i + 1 < s.last; ++i) joined_next[i] = true;
    moved = false;
    for (int round = 0; round < relax_rounds; ++round) {
        const std::vector<Clash> clashes = find_clashes(xyz, native, joined_next);
        if (clashes.empty() && worst_step(xyz, native, segments) <= step_tolerance) return true;
        moved = true;
        // Every pair's push is taken from the same coordinates, then all are applied.
        std::vector<Point> push(xyz.size(), Point{0, 0, 0});
        for (const Clash& c : clashes) {
            Point line = xyz[c.j] - xyz[c.i];
            const double d = length(line);
            // Two positions on one point part along the membrane normal, the later one up.
            line = d > 1e-9 ? (1 / d) * line : Point{0, 0, 1};
            const double half = (c.floor + push_margin - d) / 2;
            push[c.i] = push[c.i] - half * line;
            push[c.j] = push[c.j] + half * line;
        }
        for (std::size_t i = 0; i < xyz.size(); ++i) xyz[i] = xyz[i] + push[i];
        restore_steps(xyz, native, segments, step_sweeps);
    }
    return false;
}

// The strength of decoy k of n: evenly spread over (0, 1], jittered within its stratum.
double strength(int k, int n, RandomEngine& engine) {
    return std::max(0.05, (k + uniform_draw(engine)) / n);
}

}  // namespace

const char* decoy_kind_name(DecoyKind kind) {
    switch (kind) {
        case DecoyKind::segment_move: return "segment-move";
        case DecoyKind::segment_swap: return "segment-swap";
        case DecoyKind::register_shift: return "register-shift";
        case DecoyKind::scaled: return "scaled";
        case DecoyKind::mirror: return "mirror";
        case DecoyKind::noise: return "noise";
        case DecoyKind::low_resolution: return "low-resolution";
    }
    return "";
}

CaTrace membrane_trace(const MembraneStructure& structure) {
    return {structure.pairs.names, structure.pairs.std_nums, structure.coordinates};
}

double clash_floor(const Point& a, const Point& b) { return std::min(min_ca_distance, length(b - a)); }

std::vector<Segment> trace_segments(const CaTrace& trace) {
    std::vector<Segment> segments;
    const std::size_t n = trace.xyz.size();
    std::size_t first = 0;
    for (std::size_t i = 1; i <= n; ++i) {
        const bool joined = i < n && trace.std_nums[i] == trace.std_nums[i - 1] + 1 &&
                            length(trace.xyz[i] - trace.xyz[i - 1]) <= max_step;
        if (!joined) {
            if (i > first) segments.push_back({first, i});
            first = i;
        }
    }
    return segments;
}

const char* fold_class_name(FoldClass fold) { return fold == FoldClass::helical ? "helical" : "barrel"; }

std::optional<FoldClass> fold_class(const CaTrace& trace) {
    double sum = 0;
    std::size_t steps = 0;
    for (const Segment& s : trace_segments(trace))
        for (std::size_t i = s.first; i + 3 < s.last; ++i) {
            sum += length(trace.xyz[i + 3] - trace.xyz[i]);
            ++steps;
        }
    if (steps == 0) return std::nullopt;
    return sum / static_cast<double>(steps) < 7 ? FoldClass::helical : FoldClass::barrel;
}

double ca_rmsd(const std::vector<Point>& a, const std::vector<Point>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    if (n == 0) return 0;
    const Point ca = centroid(a, 0, n);
    const Point cb = centroid(b, 0, n);
    Eigen::Matrix3d h = Eigen::Matrix3d::Zero();
    double squares = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point p = a[i] - ca;
        const Point q = b[i] - cb;
        squares += dot(p, p) + dot(q, q);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) h(r, c) += p[static_cast<std::size_t>(r)] * q[static_cast<std::size_t>(c)];
    }
    // Kabsch: the best proper rotation gains twice the sum of the singular values of the
    // correlation matrix, the smallest taken negative when only a reflection would align.
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(h, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Vector3d s = svd.singularValues();
    const double sign = (svd.matrixU() * svd.matrixV().transpose()).determinant() < 0 ? -1 : 1;
    const double residual = squares - 2 * (s(0) + s(1) + sign * s(2));
    return std::sqrt(std::max(0.0, residual) / static_cast<double>(n));
}

std::vector<Decoy> structural_decoys(const CaTrace& native, std::uint64_t seed, const DecoySettings& settings) {
    std::vector<Decoy> decoys;
    const std::vector<Point>& start = native.xyz;
    if (start.empty() || settings.per_kind <= 0) return decoys;
    const std::vector<Segment> segments = trace_segments(native);
    const std::vector<Segment> movable = movable_segments(segments);
    const Point centre = centroid(start, 0, start.size());
    const int n = settings.per_kind;

    for (int kind_index = 0; kind_index < decoy_kind_count; ++kind_index) {
        const auto kind = static_cast<DecoyKind>(kind_index);
        // Each kind draws from its own engine: adding decoys of one kind leaves the others as they were.
        std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                               static_cast<std::uint32_t>(kind_index)};
        RandomEngine engine(sequence);
        if ((kind == DecoyKind::segment_move || kind == DecoyKind::register_shift ||
             kind == DecoyKind::low_resolution) && movable.empty())
            continue;
        if (kind == DecoyKind::segment_swap && movable.size() < 2) continue;
        for (int k = 0; k < n; ++k) {
            const double level = strength(k, n, engine);
            std::vector<Point> xyz = start;
            switch (kind) {
                case DecoyKind::segment_move:
                    for (const Segment& s : some_segments(movable, engine)) move_segment(xyz, s, level, engine);
                    break;
                case DecoyKind::segment_swap: {
                    const int swaps = 1 + static_cast<int>(level * 2.999);
                    for (int w = 0; w < swaps; ++w) {
                        // A segment and its nearest neighbour: packing that a model could get wrong.
                        const std::size_t i = random_index(engine, movable.size());
                        const Point ci = centroid(xyz, movable[i].first, movable[i].last);
                        std::size_t j = i;
                        double nearest = 0;
                        for (std::size_t o = 0; o < movable.size(); ++o) {
                            if (o == i) continue;
                            const double d = length(centroid(xyz, movable[o].first, movable[o].last) - ci);
                            if (j == i || d < nearest) {
                                j = o;
                                nearest = d;
                            }
                        }
                        const Point cj = centroid(xyz, movable[j].first, movable[j].last);
                        for (std::size_t r = movable[i].first; r < movable[i].last; ++r) xyz[r] = xyz[r] + (cj - ci);
                        for (std::size_t r = movable[j].first; r < movable[j].last; ++r) xyz[r] = xyz[r] + (ci - cj);
                    }
                    break;
                }
                case DecoyKind::register_shift: {
                    const long size = 1 + static_cast<long>(level * 3.999);
                    for (const Segment& s : some_segments(movable, engine))
                        shift_register(xyz, start, s, uniform_draw(engine) < 0.5 ? -size : size);
                    break;
                }
                case DecoyKind::scaled: {
                    // Packing swollen or compressed: every segment moved as a whole, its centre
                    // scaled about the structure's centre.
                    const double factor = 1 + (k % 2 == 0 ? 1 : -1) * (0.03 + 0.2 * level);
                    for (const Segment& s : segments) {
                        const Point c = centroid(start, s.first, s.last);
                        const Point shift = (factor - 1) * (c - centre);
                        for (std::size_t r = s.first; r < s.last; ++r) xyz[r] = xyz[r] + shift;
                    }
                    break;
                }
                case DecoyKind::mirror:
                    for (Point& p : xyz) p[0] = 2 * centre[0] - p[0];
                    if (k > 0) add_noise(xyz, start, segments, 1.5 * level, engine);
                    break;
                case DecoyKind::noise:
                    add_noise(xyz, start, segments, 0.3 + 2.7 * level, engine);
                    break;
                case DecoyKind::low_resolution: {
                    for (const Segment& s : some_segments(movable, engine)) move_segment(xyz, s, 0.5 * level, engine);
                    if (uniform_draw(engine) < level) {
                        const Segment& s = movable[random_index(engine, movable.size())];
                        const std::vector<Point> placed = xyz;
                        shift_register(xyz, placed, s, uniform_draw(engine) < 0.5 ? -1 : 1);
                    }
                    const std::vector<Point> placed = xyz;
                    add_noise(xyz, placed, segments, 0.5 + level, engine);
                    break;
                }
            }
            // Clashes pushed apart; a decoy that cannot be made clash-free is left out.
            bool relaxed = false;
            if (!relax(xyz, start, segments, relaxed)) continue;
            // A decoy that comes out the native again (a lone segment moved as a whole, a
            // symmetric pair swapped) is no decoy.
            const double rmsd = ca_rmsd(start, xyz);
            if (rmsd >= min_rmsd) decoys.push_back({kind, rmsd, relaxed, std::move(xyz)});
        }
    }
    return decoys;
}

std::vector<ThreadedDecoy> threaded_decoys(const CaTrace& native, const std::vector<const CaTrace*>& hosts, int count,
                                           std::uint64_t seed) {
    std::vector<ThreadedDecoy> decoys;
    const std::size_t length = native.xyz.size();
    std::vector<const CaTrace*> long_enough;
    for (const CaTrace* host : hosts)
        if (host->xyz.size() >= length) long_enough.push_back(host);
    if (length == 0 || long_enough.empty()) return decoys;
    // An engine of its own, apart from every structural kind's.
    std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32), 2000u};
    RandomEngine engine(sequence);
    for (int w = 0; w < count; ++w) {
        const std::vector<Point>& host = long_enough[random_index(engine, long_enough.size())]->xyz;
        const auto start = static_cast<std::ptrdiff_t>(random_index(engine, host.size() - length + 1));
        std::vector<Point> xyz(host.begin() + start, host.begin() + start + static_cast<std::ptrdiff_t>(length));
        const double rmsd = ca_rmsd(native.xyz, xyz);
        if (rmsd >= min_rmsd) decoys.push_back({rmsd, std::move(xyz)});
    }
    return decoys;
}

PairList trace_pairs(const CaTrace& trace, const std::vector<Point>& xyz) {
    PairList list;
    list.names = trace.names;
    list.std_nums = trace.std_nums;
    const std::size_t n = std::min(xyz.size(), trace.std_nums.size());
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t j = i + 1; j < n; ++j) {
            if (!(list.std_nums[j] > list.std_nums[i] + 4)) continue;
            const double dx = xyz[i][0] - xyz[j][0];
            const double dy = xyz[i][1] - xyz[j][1];
            const double dz = xyz[i][2] - xyz[j][2];
            const double squared = (dx * dx + dy * dy) + dz * dz;
            if (!(squared < 225)) continue;
            double d = std::sqrt(squared);
            if (!(d > 0 && d < 15)) continue;
            if (d > 14.95) d = 14.95;
            list.pairs.push_back({i, j, static_cast<std::uint32_t>(distance_class(d)), d});
        }
    return list;
}

}  // namespace korval::derive
