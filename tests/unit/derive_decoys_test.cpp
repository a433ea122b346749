// korval-derive's structural decoys: segments, the C-alpha RMSD, the pair rule on decoy
// coordinates, and what each kind of decoy does to a real membrane structure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "derive/derive.hpp"
#include "derive/derive_decoys.hpp"

namespace korval::derive {
namespace {

const std::string data_dir = std::string(KORVAL_DATA_DIR) + "/";

double distance(const Point& a, const Point& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// A right-handed helix-like trace of n residues: rise 1.5 A, 100 degrees a residue, radius 2.3 A.
std::vector<Point> helix(std::size_t n, Point start = {0, 0, 0}) {
    std::vector<Point> xyz;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) * 100 * 3.14159265358979 / 180;
        xyz.push_back({start[0] + 2.3 * std::cos(t), start[1] + 2.3 * std::sin(t), start[2] + 1.5 * static_cast<double>(i)});
    }
    return xyz;
}

const MembraneStructure& structure_1a0s() {
    static const MembraneStructure s = [] {
        std::ostringstream err;
        return load_structure({"1a0s", data_dir + "1a0s.pdb", data_dir + "1a0s.xml"});
    }();
    return s;
}

TEST(DecoyGeometry, RmsdAfterTheBestProperSuperposition) {
    const std::vector<Point> a = helix(12);
    // The same points turned by 40 degrees about z and about x, then moved.
    std::vector<Point> moved;
    const double c = std::cos(0.7), s = std::sin(0.7);
    for (const Point& p : a) {
        const Point r{c * p[0] - s * p[1], s * p[0] + c * p[1], p[2]};
        moved.push_back({r[0] + 5, c * r[1] - s * r[2] - 3, s * r[1] + c * r[2] + 11});
    }
    EXPECT_NEAR(ca_rmsd(a, moved), 0, 1e-6);
    // One point of four moved by 2 A off a square's plane, the rest kept: not 0, and less
    // than the plain RMSD of 1 A, since superposition spreads the move.
    const std::vector<Point> square{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}};
    std::vector<Point> bent = square;
    bent[2][2] = 2;
    EXPECT_GT(ca_rmsd(square, bent), 0.4);
    EXPECT_LT(ca_rmsd(square, bent), 1.0);
    // A mirror image of a helix cannot be turned onto it.
    std::vector<Point> mirror = a;
    for (Point& p : mirror) p[0] = -p[0];
    EXPECT_GT(ca_rmsd(a, mirror), 1.0);
    EXPECT_EQ(ca_rmsd({}, {}), 0);
}

TEST(DecoyGeometry, SegmentsBreakAtNumberGapsAndLongSteps) {
    CaTrace trace;
    trace.xyz = helix(12);
    trace.std_nums = {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13};  // a gap after 5
    trace.names.assign(12, 0);
    trace.xyz[9][0] += 20;  // 9 -> 10 and 10 -> 11 become long steps
    const std::vector<Segment> segments = trace_segments(trace);
    ASSERT_EQ(segments.size(), 4u);
    EXPECT_EQ(segments[0].first, 0u);
    EXPECT_EQ(segments[0].last, 5u);
    EXPECT_EQ(segments[1].first, 5u);
    EXPECT_EQ(segments[1].last, 9u);
    EXPECT_EQ(segments[2].first, 9u);
    EXPECT_EQ(segments[2].last, 10u);
    EXPECT_EQ(segments[3].first, 10u);
    EXPECT_EQ(segments[3].last, 12u);
}

// Helical bundles and barrels of strands told apart by the shape of their segments: a real
// porin (1A0S) and a real channel (2A79), an ideal helix and an extended strand (3.3 A a
// residue, zig-zag), and a trace too broken to tell.
TEST(DecoyGeometry, FoldClassFromTheSegmentsShape) {
    EXPECT_EQ(fold_class(membrane_trace(structure_1a0s())), FoldClass::barrel);
    EXPECT_EQ(fold_class(membrane_trace(load_structure({"2a79", data_dir + "2a79.pdb", data_dir + "2a79.xml"}))),
              FoldClass::helical);
    CaTrace trace;
    trace.xyz = helix(8);
    trace.std_nums = {1, 2, 3, 4, 5, 6, 7, 8};
    trace.names.assign(8, 0);
    EXPECT_EQ(fold_class(trace), FoldClass::helical);
    for (std::size_t i = 0; i < trace.xyz.size(); ++i)
        trace.xyz[i] = {3.3 * static_cast<double>(i), i % 2 == 0 ? 0.0 : 1.0, 0};
    EXPECT_EQ(fold_class(trace), FoldClass::barrel);
    trace.std_nums = {1, 2, 3, 5, 6, 7, 9, 10};  // no run of four
    EXPECT_EQ(fold_class(trace), std::nullopt);
    EXPECT_STREQ(fold_class_name(FoldClass::helical), "helical");
    EXPECT_STREQ(fold_class_name(FoldClass::barrel), "barrel");
}

TEST(DecoyGeometry, TracePairsFollowTheScorersPairRule) {
    const MembraneStructure& s = structure_1a0s();
    const CaTrace trace = membrane_trace(s);
    ASSERT_EQ(trace.xyz.size(), s.pairs.names.size());
    const PairList pairs = trace_pairs(trace, trace.xyz);
    ASSERT_EQ(pairs.pairs.size(), s.pairs.pairs.size());
    // The scorer may list pairs in another order; compare them sorted.
    auto key = [](const ScoredPair& p) { return std::make_tuple(p.i, p.j, p.distance_class, p.d); };
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, double>> mine, scorer;
    for (const ScoredPair& p : pairs.pairs) mine.push_back(key(p));
    for (const ScoredPair& p : s.pairs.pairs) scorer.push_back(key(p));
    std::sort(mine.begin(), mine.end());
    std::sort(scorer.begin(), scorer.end());
    EXPECT_EQ(mine, scorer);
}

// Threading windows: each decoy is a run of consecutive host positions as long as the native,
// with its RMSD; hosts too short give none, a window on the native's own shape (RMSD 0) is
// left out, and the same seed draws the same windows.
TEST(ThreadedDecoys, WindowsOfTheHostsLongEnough) {
    CaTrace native;
    native.xyz = helix(10);
    CaTrace twin;  // the native's own shape, moved: every window is the native again
    twin.xyz = helix(10, {30, 0, 0});
    CaTrace host;  // a longer chain of 40 positions bent at its middle
    host.xyz = helix(20);
    for (const Point& p : helix(20, {0, 0, 30})) host.xyz.push_back({p[2] - 30, p[1], p[0] + 30});
    CaTrace shorter;
    shorter.xyz = helix(9);

    const std::vector<ThreadedDecoy> decoys = threaded_decoys(native, {&twin, &host, &shorter}, 40, 5);
    EXPECT_GT(decoys.size(), 0u);
    EXPECT_LT(decoys.size(), 40u);  // about half the draws fall on the twin and are left out
    for (const ThreadedDecoy& d : decoys) {
        ASSERT_EQ(d.xyz.size(), native.xyz.size());
        const auto at = std::find(host.xyz.begin(), host.xyz.end(), d.xyz.front());
        ASSERT_NE(at, host.xyz.end());
        EXPECT_TRUE(std::equal(d.xyz.begin(), d.xyz.end(), at));
        EXPECT_GE(d.rmsd, 0.1);
        EXPECT_EQ(d.rmsd, ca_rmsd(native.xyz, d.xyz));
    }
    const std::vector<ThreadedDecoy> again = threaded_decoys(native, {&twin, &host, &shorter}, 40, 5);
    ASSERT_EQ(again.size(), decoys.size());
    for (std::size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].xyz, decoys[i].xyz);
    EXPECT_TRUE(threaded_decoys(native, {&shorter}, 40, 5).empty());
    EXPECT_TRUE(threaded_decoys(native, {}, 40, 5).empty());
    EXPECT_TRUE(threaded_decoys(CaTrace{}, {&host}, 40, 5).empty());
}

// Spearman-free check that strength orders the decoys: the stronger half of a kind lies
// farther from the native than the weaker half on average.
double half_mean(const std::vector<double>& v, bool upper) {
    const std::size_t h = v.size() / 2;
    double sum = 0;
    for (std::size_t i = upper ? v.size() - h : 0; i < (upper ? v.size() : h); ++i) sum += v[i];
    return sum / static_cast<double>(h);
}

TEST(StructuralDecoys, EveryKindOnARealStructure) {
    const MembraneStructure& s = structure_1a0s();
    const CaTrace native = membrane_trace(s);
    const std::vector<Segment> segments = trace_segments(native);
    ASSERT_GT(segments.size(), 2u);
    const std::vector<Decoy> decoys = structural_decoys(native, 7, DecoySettings{8});
    ASSERT_EQ(decoys.size(), 8u * decoy_kind_count);

    // Positions that follow each other along a segment: the only pairs a clash check passes over.
    std::vector<bool> joined_next(native.xyz.size(), false);
    for (const Segment& seg : segments)
        for (std::size_t i = seg.first; i + 1 < seg.last; ++i) joined_next[i] = true;

    std::map<DecoyKind, std::vector<double>> rmsds;
    std::size_t relaxed = 0;
    for (const Decoy& d : decoys) {
        ASSERT_EQ(d.xyz.size(), native.xyz.size());
        EXPECT_DOUBLE_EQ(d.rmsd, ca_rmsd(native.xyz, d.xyz));
        EXPECT_GT(d.rmsd, 0.1) << decoy_kind_name(d.kind);
        EXPECT_LT(d.rmsd, 25) << decoy_kind_name(d.kind);
        rmsds[d.kind].push_back(d.rmsd);
        if (d.relaxed) ++relaxed;

        // No clash: every pair of positions not following each other along a segment at least
        // 3.85 A apart, or as far apart as in the native when that is closer.
        for (std::size_t i = 0; i < native.xyz.size(); ++i)
            for (std::size_t j = i + 1; j < native.xyz.size(); ++j) {
                if (j == i + 1 && joined_next[i]) continue;
                const double floor = std::min(min_ca_distance, distance(native.xyz[i], native.xyz[j]));
                EXPECT_GE(distance(d.xyz[i], d.xyz[j]), floor - 1e-6)
                    << decoy_kind_name(d.kind) << " positions " << i << " and " << j;
            }

        for (const Segment& seg : segments) {
            for (std::size_t i = seg.first; i + 1 < seg.last; ++i) {
                // Chain steps kept near their native lengths by every kind.
                const double step = distance(d.xyz[i], d.xyz[i + 1]);
                const double native_step = distance(native.xyz[i], native.xyz[i + 1]);
                EXPECT_NEAR(step, native_step, 0.1 + 1e-9) << decoy_kind_name(d.kind);
                // Exactly, when rigid moves needed no relaxation.
                if (!d.relaxed && (d.kind == DecoyKind::segment_move || d.kind == DecoyKind::segment_swap ||
                                   d.kind == DecoyKind::scaled)) {
                    EXPECT_NEAR(step, native_step, 1e-9) << decoy_kind_name(d.kind);
                }
            }
            // Rigid moves keep every distance inside a segment.
            if (!d.relaxed && (d.kind == DecoyKind::segment_move || d.kind == DecoyKind::segment_swap ||
                               d.kind == DecoyKind::scaled)) {
                EXPECT_NEAR(distance(d.xyz[seg.first], d.xyz[seg.last - 1]),
                            distance(native.xyz[seg.first], native.xyz[seg.last - 1]), 1e-9);
            }
            // A register shift moves a segment's residues onto other places of the segment
            // (all but the 1 to 4 that run past an end), or leaves the segment as it was.
            if (d.kind == DecoyKind::register_shift && !d.relaxed) {
                std::size_t on_own = 0, on_other = 0;
                for (std::size_t r = seg.first; r < seg.last; ++r) {
                    if (d.xyz[r] == native.xyz[r]) ++on_own;
                    else if (std::find(native.xyz.begin() + static_cast<long>(seg.first),
                                       native.xyz.begin() + static_cast<long>(seg.last), d.xyz[r]) !=
                             native.xyz.begin() + static_cast<long>(seg.last))
                        ++on_other;
                }
                const std::size_t n = seg.last - seg.first;
                if (on_own != n && n >= 6) {
                    EXPECT_EQ(on_own, 0u);
                    EXPECT_GE(on_other + 4, n);
                }
            }
        }
        // Scaling moves the segments' centres apart or together by one factor.
        if (d.kind == DecoyKind::scaled && !d.relaxed) {
            auto centre = [](const std::vector<Point>& xyz, const Segment& seg) {
                Point c{0, 0, 0};
                for (std::size_t r = seg.first; r < seg.last; ++r)
                    for (std::size_t a = 0; a < 3; ++a) c[a] += xyz[r][a] / static_cast<double>(seg.last - seg.first);
                return c;
            };
            const Segment& a = segments.front();
            const Segment& b = segments[1];
            const Segment& c = segments.back();
            const double factor = distance(centre(d.xyz, a), centre(d.xyz, b)) / distance(centre(native.xyz, a), centre(native.xyz, b));
            EXPECT_GT(std::fabs(factor - 1), 0.02);
            EXPECT_NEAR(distance(centre(d.xyz, b), centre(d.xyz, c)), factor * distance(centre(native.xyz, b), centre(native.xyz, c)), 1e-9);
        }
    }
    // Some decoys needed relaxing, and some did not.
    EXPECT_GT(relaxed, 0u);
    EXPECT_LT(relaxed, decoys.size());
    // Stronger decoys lie farther from the native.
    for (DecoyKind kind : {DecoyKind::segment_move, DecoyKind::noise, DecoyKind::low_resolution,
                           DecoyKind::register_shift})
        EXPECT_GT(half_mean(rmsds[kind], true), half_mean(rmsds[kind], false)) << decoy_kind_name(kind);
}

TEST(StructuralDecoys, SameSeedSameDecoysOtherSeedOthers) {
    const CaTrace native = membrane_trace(structure_1a0s());
    const std::vector<Decoy> a = structural_decoys(native, 3, DecoySettings{3});
    const std::vector<Decoy> b = structural_decoys(native, 3, DecoySettings{3});
    const std::vector<Decoy> c = structural_decoys(native, 4, DecoySettings{3});
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.size(), c.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].xyz, b[i].xyz);
        EXPECT_EQ(a[i].rmsd, b[i].rmsd);
        if (a[i].xyz != c[i].xyz) ++differ;
    }
    // The exact mirror image does not depend on the seed; every other decoy does.
    EXPECT_EQ(differ, a.size() - 1);
}

TEST(StructuralDecoys, ShortOrEmptyTracesGiveOnlyTheKindsTheyCan) {
    EXPECT_TRUE(structural_decoys(CaTrace{}, 1).empty());
    // One short segment: no segment moves, swaps, register shifts or rough models, and
    // scaling the packing of a lone segment gives the native back.
    CaTrace short_trace;
    short_trace.xyz = helix(5);
    short_trace.std_nums = {1, 2, 3, 4, 5};
    short_trace.names.assign(5, 0);
    const std::vector<Decoy> decoys = structural_decoys(short_trace, 1, DecoySettings{2});
    ASSERT_EQ(decoys.size(), 4u);
    for (const Decoy& d : decoys) EXPECT_TRUE(d.kind == DecoyKind::mirror || d.kind == DecoyKind::noise);
    // One long segment: no swap, and moving or scaling the segment as a whole gives the
    // native back.
    CaTrace one;
    one.xyz = helix(20);
    for (int i = 1; i <= 20; ++i) one.std_nums.push_back(i);
    one.names.assign(20, 0);
    std::map<DecoyKind, int> kinds;
    for (const Decoy& d : structural_decoys(one, 1, DecoySettings{2})) ++kinds[d.kind];
    EXPECT_EQ(kinds, (std::map<DecoyKind, int>{{DecoyKind::register_shift, 2}, {DecoyKind::mirror, 2},
                                               {DecoyKind::noise, 2}, {DecoyKind::low_resolution, 2}}));
}

}  // namespace
}  // namespace korval::derive
