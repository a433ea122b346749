// The pseudo-energy E of a membrane residue table: a sum over C-alpha pairs of m x d + p.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "scoring_table.hpp"
#include "structure_parse.hpp"

namespace korval {

/// Residue names by index: the twenty letters, then the empty name (index 20).
inline constexpr int name_count = 21;
/// Distance classes by index: 0 is -0.05_0.05, k is the class with lower bound 0.05 + 0.1 (k - 1).
inline constexpr int class_count = 150;

/// The distance class of a (clamped) distance 0 < d <= 14.95, by the class mark rule.
int distance_class(double d);

/// The key text of a distance class, e.g. "7.15_7.25".
const std::string& class_text(int distance_class);

/// The table key of a pair: class, states "I_I", the two names in alphabet order.
std::string pair_key(int distance_class, int name_a, int name_b);

/// Every key text the scorer can form, found once in the text table: presence, m and p by
/// distance class and pair of name indices (either order).
class EnergyTable {
public:
    /// A table without any key.
    EnergyTable();

    /// Each table key of the exact form of pair_key gives its entry; no other key can match.
    explicit EnergyTable(const ScoringTable& hash_intp);

    /// The place of a key text of the exact form of pair_key (name_a not after name_b).
    struct Cell {
        int distance_class;
        int name_a;
        int name_b;
    };
    /// The cell of `key`, when it is a text that pair_key writes.
    static std::optional<Cell> cell_of_key(std::string_view key);

    /// Gives the key of `cell` the value m, p.
    void set(const Cell& cell, double m, double p);

    struct Entry {
        double m;
        double p;
        bool present;
    };
    const Entry& at(int distance_class, int name_a, int name_b) const {
        return entries_[index(distance_class, name_a, name_b)];
    }

    /// A number that no other table content has had in this process: new at construction and
    /// at every `set`, kept by a copy. What is computed from a table can be kept under it.
    std::uint64_t content_id() const { return content_id_; }

private:
    static std::size_t index(int distance_class, int name_a, int name_b) {
        return static_cast<std::size_t>((distance_class * name_count + name_a) * name_count + name_b);
    }
    std::vector<Entry> entries_;
    std::uint64_t content_id_;
};

/// A table file read straight into the scorer's form, with no map of texts in between: the keys
/// of pair_key's form in `energies`, and each other key (a name outside the alphabet, names in
/// the other order, other states, a class written otherwise) by its text, with its value text.
struct DenseScoringTable {
    EnergyTable energies;
    ScoringTable other_keys;

    /// Whether the table has a line with the key text `key`.
    bool contains(std::string_view key) const;
};

/// The table of table text, line by line as parse_scoring_table reads it (a later line with
/// the same key replaces the earlier value).
DenseScoringTable parse_dense_scoring_table(std::string_view contents);

/// Loads the table file at `path`; throws intp_to_hash's open-failure message when it cannot
/// be opened.
DenseScoringTable load_dense_scoring_table(const std::string& path);

/// Throws check_scoring_table's corrupted-table message unless both sentinel keys are present.
void check_scoring_table(const DenseScoringTable& table);

/// A pair that is scored: positions i < j in ascending standard-number order, more than 4
/// apart in standard number, 0 < d < 15; d is clamped to 14.95.
struct ScoredPair {
    std::uint32_t i;
    std::uint32_t j;
    std::uint32_t distance_class;
    double d;
};

/// A structure reduced to what scoring needs: the name index of each position (ascending
/// standard number) and the scored pairs in scoring order. Decoys change only the names.
struct PairList {
    std::vector<int> names;
    std::vector<double> std_nums;
    std::vector<ScoredPair> pairs;
};

/// Builds the pair list of a membrane residue table.
PairList scored_pairs(const StructureParse::ResidueTable& hash_coord);

/// E of the names `names` over the pairs, summed in pair order; each pair whose key the
/// table lacks writes a warning line on `err` (and is counted in `absent` when given).
double pair_energy_sum(const std::vector<ScoredPair>& pairs, const std::vector<int>& names,
                       const EnergyTable& table, std::ostream& err, std::size_t* absent = nullptr);

/// m and p of a table value: the numeric values of its first two white-space separated
/// fields, 0 for a field that is missing.
struct SlopeIntercept {
    double m;
    double p;
};
SlopeIntercept slope_intercept(std::string_view value);

/// E + ((m x d) + p), m and p the numeric values of the first two fields of `value`.
double calcul_energy(std::string_view value, double d, double E);

/// The pseudo-energy of a structure's pairs with the table read into the scorer's form: E of
/// a run, whose pair list then serves the decoys too.
double calcul_score(const PairList& structure, const EnergyTable& hash_intp, std::ostream& err);

/// The pseudo-energy of a membrane residue table.
double calcul_score(const StructureParse::ResidueTable& hash_coord, const ScoringTable& hash_intp,
                    std::ostream& err);

}  // namespace korval
