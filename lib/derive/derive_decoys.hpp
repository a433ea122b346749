// Structural decoys of a training structure: C-alpha traces of the same sequence placed
// wrongly, of several kinds and at a range of distances from the native, each with its
// C-alpha RMSD to the native. A table that ranks models must score the native below them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "derive/derive.hpp"
#include "scorer.hpp"

namespace korval::derive {

using Point = std::array<double, 3>;

/// The membrane residues of a structure as KORVAL scores them: name index, standard number
/// and C-alpha coordinates, by position (ascending standard number). Coordinates are in
/// the membrane frame of the annotation: z along the membrane normal.
struct CaTrace {
    std::vector<int> names;
    std::vector<double> std_nums;
    std::vector<Point> xyz;
};

/// The trace of a loaded training structure.
CaTrace membrane_trace(const MembraneStructure& structure);

/// The kinds of decoy, in report order.
enum class DecoyKind {
    segment_move,    // whole membrane segments shifted, tilted and turned about their axis
    segment_swap,    // two segments exchange their places, each keeping its own shape
    register_shift,  // the sequence slid by 1 to 4 residues along segments (the trace
                     // kept, and continued past the segment's ends)
    scaled,          // the packing swollen or compressed: each segment moved as a whole, its
                     // centre scaled about the structure's centre
    mirror,          // the mirror image (x -> -x), with some noise on all but the first
    noise,           // every C-alpha moved at random, steps along segments kept at 3.8 A
    low_resolution,  // segment moves, a register shift and noise together, as in rough models
};
inline constexpr int decoy_kind_count = 7;

/// The report name of a kind ("segment-move", "segment-swap", "register-shift", "scaled",
/// "mirror", "noise", "low-resolution").
const char* decoy_kind_name(DecoyKind kind);

/// One decoy: the coordinates each residue of the native takes (same order, same names and
/// standard numbers), the C-alpha RMSD to the native after the best superposition (taken
/// after relaxation), and whether clashes or steps had to be relaxed.
struct Decoy {
    DecoyKind kind{};
    double rmsd = 0;
    bool relaxed = false;
    std::vector<Point> xyz;
};

/// Clashes. Two C-alpha atoms that do not follow each other along a segment clash when they
/// come closer than their floor: `min_ca_distance`, or their distance in the native when that
/// is smaller (a native's own close contacts stay allowed), less `clash_tolerance`.
/// 3.85 A is the 1st percentile of each membrane residue's nearest non-adjacent C-alpha
/// distance over the 207 training structures (0.1st: 3.66 A; median 4.99 A).
inline constexpr double min_ca_distance = 3.85;
inline constexpr double clash_tolerance = 1e-6;
double clash_floor(const Point& native_a, const Point& native_b);

struct DecoySettings {
    int per_kind = 8;  // decoys of each kind, at evenly spread strengths from weak to strong
};

/// The segments of a trace, as [first, last) position ranges: runs of positions whose
/// standard numbers follow each other and whose C-alpha atoms are at most 4.5 A apart.
struct Segment {
    std::size_t first;
    std::size_t last;
};
std::vector<Segment> trace_segments(const CaTrace& trace);

/// The fold of a trace, from the shape of its segments: helical when the C-alpha atoms of
/// residues three apart along a segment are on average closer than 7 A (about 5 A in a helix,
/// 10 A in a strand), a barrel of strands when they are farther; none without a segment of
/// four residues.
enum class FoldClass { helical, barrel };
inline constexpr int fold_class_count = 2;
const char* fold_class_name(FoldClass fold);
std::optional<FoldClass> fold_class(const CaTrace& trace);

/// Gapless threading decoys: the native's names on windows of as many consecutive membrane
/// C-alpha atoms of other structures (compact, protein-like and wrong), `count` draws of a
/// host among those at least as long as the native and of a window in it, each with its RMSD
/// to the native; a window closer than 0.1 A is left out. The same seed gives the same windows.
struct ThreadedDecoy {
    double rmsd = 0;
    std::vector<Point> xyz;
};
std::vector<ThreadedDecoy> threaded_decoys(const CaTrace& native, const std::vector<const CaTrace*>& hosts, int count,
                                           std::uint64_t seed);

/// The C-alpha RMSD of two coordinate sets of the same residues after the rotation and
/// translation that bring them closest (a reflection is not allowed). 0 for empty sets.
double ca_rmsd(const std::vector<Point>& a, const std::vector<Point>& b);

/// The decoys of a native, up to `per_kind` of each kind in kind order. A kind the structure
/// cannot give has none (segment moves, swaps, register shifts and rough models need
/// segments of at least 6 residues, swaps two of them), and a decoy less than 0.1 A from the
/// native after superposition is left out (a lone segment moved as a whole). A swap exchanges
/// a segment with its nearest neighbour. Each decoy is then relaxed: clashing pairs pushed
/// apart and the steps along segments brought back to their native lengths (within 0.1 A),
/// for at most 100 rounds; a decoy still clashing after them is left out. The same native and
/// seed give the same decoys.
std::vector<Decoy> structural_decoys(const CaTrace& native, std::uint64_t seed, const DecoySettings& settings = {});

/// The scored pairs of the trace's residues placed at `xyz` (one point per position), by
/// the scorer's pair rule: standard numbers more than 4 apart, 0 < d < 15, d clamped to 14.95.
PairList trace_pairs(const CaTrace& trace, const std::vector<Point>& xyz);

}  // namespace korval::derive
