// Deriving a pseudo-energy table from annotated membrane structures: pair counts by
// distance class and letter pair, a reference state, the sparse-data correction, the
// inverse Boltzmann relation and the piecewise-linear table text that KORVAL reads.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "scorer.hpp"
#include "structure_parse.hpp"

namespace korval::derive {

/// The twenty letters (name indices 0 to 19) and their 210 unordered pairs.
inline constexpr int letter_count = 20;
inline constexpr int letter_pair_count = letter_count * (letter_count + 1) / 2;

/// The distance classes a table holds: scorer class indices 1 (0.05_0.15) to 149 (14.85_14.95).
inline constexpr int first_table_class = 1;
inline constexpr int table_class_count = 149;
inline constexpr int last_table_class = first_table_class + table_class_count - 1;

/// The index of the unordered letter pair {a, b} in table order: A_A, A_C, ..., A_Y, C_C, ..., Y_Y.
int letter_pair_index(int a, int b);

/// Lower and upper bound of a table class in A, as its key writes them (0.05 to 14.95).
double class_lower_bound(int distance_class);
double class_upper_bound(int distance_class);

/// The distances a table class collects: its bounds, except that the last class also holds
/// the pairs from 14.95 up to the 15 A cut-off (the scorer clamps their distance to 14.95).
double class_reach(int distance_class);

/// Observed pair counts by table class and letter pair.
class PairCounts {
public:
    PairCounts();
    std::uint64_t at(int distance_class, int pair) const { return n_[index(distance_class, pair)]; }
    void add_pair(int distance_class, int pair) { ++n_[index(distance_class, pair)]; }
    PairCounts& operator+=(const PairCounts& other);

    std::uint64_t pair_total(int pair) const;           // n_ab over every class
    std::uint64_t class_total(int distance_class) const;  // n(k) over every letter pair
    std::uint64_t total() const;                          // n

    /// Scored pairs left out: a residue without a one-letter code, or the class -0.05_0.05.
    std::uint64_t skipped = 0;

private:
    static std::size_t index(int distance_class, int pair) {
        return static_cast<std::size_t>((distance_class - first_table_class) * letter_pair_count + pair);
    }
    std::vector<std::uint64_t> n_;
};

/// Counts the scored pairs of one structure (the scorer's pair rule, classes and names).
PairCounts count_pairs(const PairList& structure);

/// How the expected count of a letter pair in a class is formed.
enum class Reference {
    average,       // the pair's share of all pairs in the class: n_ab * n(k) / n
    dfire,         // finite ideal gas: n_ab * V(k) / V, V(k) the integral of r^alpha dr over class k
    dfire_cutoff,  // the same, scaled to the pair's count in the last angstrom before the cut-off
};

/// The option text of a reference state ("average", "dfire", "dfire-cutoff") and back;
/// `parse_reference` returns false for any other text.
const char* reference_name(Reference reference);
bool parse_reference(const std::string& text, Reference& reference);

/// The defaults are the method of the shipped table, chosen by cross-validation.
struct Settings {
    Reference reference = Reference::average;
    double alpha = 1.61;     // exponent of the ideal-gas reference
    double sigma = 0.0001;   // sparse-data weight: the pair's own counts weigh m*sigma against 1
    double min_count = 0;   // a class observed fewer times than this for a pair takes the reference
    bool flat = false;      // step form: m = 0 and p = the class energy
};

/// The expected count of every letter pair in every class, [(class - 1) * 210 + pair].
std::vector<double> expected_counts(const PairCounts& counts, const Settings& settings);

/// The class energies in units of kT, [(class - 1) * 210 + pair]:
/// E = -ln(c / e), c = w e + (1 - w) n_ab(k), w = 1 / (1 + n_ab sigma), e the expected count.
/// A class whose expected count is 0, or whose observed count is below `min_count`, gets 0.
std::vector<double> class_energies(const PairCounts& counts, const Settings& settings);

/// Slope and intercept of each class: the potential at a bound shared by two classes is the
/// mean of their energies (at the outer bounds 0.05 and 14.95 the class's own energy), and
/// within a class it runs linearly between its two bounds. With `flat`, m = 0 and p = E.
struct LinearForm {
    double m;
    double p;
};
std::vector<LinearForm> linear_forms(const std::vector<double>& energies, bool flat);

/// The complete table text: 149 classes x 210 letter pairs in class order, then letter
/// order, states I I, bounds with two decimals, m and p with eight decimals.
std::string table_text(const std::vector<LinearForm>& forms);

/// Counts to table text in one step.
std::string derive_table(const PairCounts& counts, const Settings& settings);

// ---- Inputs -------------------------------------------------------------------------

/// A structure file with its PDBTM annotation; `id` is the structure file's name without
/// its extension (the entry's name in exclusion lists).
struct InputPair {
    std::string id;
    std::string structure;
    std::string annotation;
};

/// The entry name of a structure path: its file name up to the first dot.
std::string entry_id(const std::string& structure_path);

/// Reads a list file of "structure<TAB>annotation" lines. Blank lines and lines that begin
/// with '#' are passed over; relative paths are taken from the list file's folder. Throws
/// FatalError for a file that cannot be read or a line without a tab.
std::vector<InputPair> read_input_list(const std::string& list_path);

/// Pairs every file of `structures_dir` with the annotation of the same entry name in
/// `annotations_dir` (entry.xml), in entry-name order; a structure without one is reported
/// on `err` and left out. Throws FatalError for a folder that cannot be read.
std::vector<InputPair> match_folders(const std::string& structures_dir, const std::string& annotations_dir,
                                     std::ostream& err);

/// Reads an exclusion list: one entry name per line (first field), '#' starts a comment.
std::vector<std::string> read_exclusions(const std::string& path);

/// The inputs whose entry name (compared without regard to case) is not excluded.
std::vector<InputPair> without_excluded(const std::vector<InputPair>& inputs, const std::vector<std::string>& excluded);

/// One structure read through the tool's readers: its membrane residue table, reduced to
/// the scorer's pair list, and the membrane sequence of each chain (name indices).
struct MembraneStructure {
    std::string id;
    PairList pairs;
    std::vector<std::array<double, 3>> coordinates;  // C-alpha x, y, z of each position of `pairs`
    std::vector<std::vector<int>> chain_sequences;
};

/// Reads a structure and its annotation as a KORVAL run does (best model, chains, membrane
/// residues), with the chain status lines discarded. Throws FatalError as the readers do, and
/// for inputs that do not belong together: no membrane residue, or residue types that agree
/// with the annotation's sequence no better than another protein's would.
MembraneStructure load_structure(const InputPair& input);

/// Loads every input; one whose reading fails is reported on `err` ("skipped ID: message")
/// and left out.
std::vector<MembraneStructure> load_structures(const std::vector<InputPair>& inputs, std::ostream& err);

}  // namespace korval::derive
