// The per-residue output of a korval-rank run: for each model a profile TSV and, for the best
// models, the model with its residue energies as B-factors, an SVG plot and the viewers'
// colouring scripts (--profile DIR); and one HTML report of the whole run (--report FILE.html)
// with every model's row and the detail of the best.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "rank/atomic_file.hpp"
#include "rank/model_file.hpp"
#include "rank/rank_run.hpp"
#include "rank/report.hpp"
#include "rank/score_model.hpp"
#include "profile/residue_profile.hpp"
#include "profile/svg_plot.hpp"

namespace korval::profile {

struct ProfileSettings {
    std::string directory;  // where each model's files go; empty for none
    bool report = false;    // whether the plots are kept for a report
    int window = 9;         // standard numbers in a smoothing window (odd)
    int places = 4;         // digits after the decimal point in the TSV and the ranking
    rank::SortKey sort = rank::SortKey::E;  // what "best" means: the run's sort key (E for none)
    std::size_t report_top = 50;   // models with detail in the report (3D view, plot); 0 for all
    std::size_t profile_top = 50;  // models with the heavy profile files; 0 for all
};

/// The best models of a run as it goes: at most `limit` (0 for no limit) model numbers,
/// ranked by a key (lowest first; ties by model number). Adding a model past the limit
/// drops the worst.
class BestSet {
public:
    explicit BestSet(std::size_t limit) : limit_(limit) {}
    /// Whether a model with this key would be kept now.
    bool would_keep(double key, std::size_t index) const;
    /// Adds the model; true when it is kept, with `dropped` the model it pushed out, if any.
    bool add(double key, std::size_t index, std::optional<std::size_t>& dropped);
    bool contains(std::size_t index) const;
    /// The models kept, best first.
    std::vector<std::size_t> ranked() const;

private:
    std::size_t limit_;
    std::set<std::pair<double, std::size_t>> kept_;
    std::set<std::size_t> members_;
};

/// The file name stem of each model: its base name without .gz and a .pdb/.ent/.cif ending,
/// each run of bytes other than letters, digits, '.', '_', '-' and '+' written as one '_' and a
/// leading '.', '-' or '+' as '_' (so that no name needs quoting where the scripts name the copy);
/// stems that two models would share get "_N" added, N the model's place in the list (from 1).
std::vector<std::string> output_stems(const std::vector<std::string>& paths);

/// Writes `contents` to `path` (created or truncated); throws FatalError naming the file when
/// it cannot. Safe to call from several threads at once.
void write_text_file(const std::string& path, std::string_view contents);

/// The same with the contents given in pieces, written one after another.
void write_text_file(const std::string& path, std::initializer_list<std::string_view> pieces);

/// The list korval-rank keeps in a profile folder of the files it wrote there, one line
/// "SHA-256  NAME" each (as sha256sum writes them; the last line of a name counts): a file of
/// the folder is replaced by a later run only when the list holds it with its present digest.
inline constexpr std::string_view written_list_name = ".korval-rank.sha256";

/// Collects what the run's models give, told by the scoring threads.
class ProfileBook : public rank::ModelObserver {
public:
    /// Makes the profile directory (and its parents) and checks that files can be written in
    /// it; throws FatalError when not.
    ProfileBook(ProfileSettings settings, const std::vector<std::string>& model_paths);
    ~ProfileBook() override;
    ProfileBook(const ProfileBook&) = delete;
    ProfileBook& operator=(const ProfileBook&) = delete;

    /// The files of the profile folder that the run may replace and that are there now (a
    /// model's copy under both its endings, as the model's format is known only once read),
    /// and the list of written files, for the run's check of its outputs against its inputs
    /// and each other. The files still to be made cannot be inputs, and cannot clash with one
    /// another (the stems differ, and no ending ends another): refuse_profile_names checks
    /// them against the run's other outputs.
    std::vector<rank::OutputFile> output_files() const;

    /// Throws FatalError, naming both paths, when one of `others` (the run's other outputs)
    /// leads to a file that a model's profile would write.
    void refuse_profile_names(const std::vector<rank::OutputFile>& others) const;

    /// Throws FatalError, naming the file and the model, when a file that a model's profile
    /// would replace is there and korval-rank did not write it (it is not in the folder's list
    /// of written files with its present digest): the user's own file, or one changed since.
    void refuse_foreign_files() const;

    const ProfileSettings& settings() const { return settings_; }

    /// With a profile directory, each model as read: the B-factor copy of the best is made from it.
    bool wants_model_text() const override { return !settings_.directory.empty(); }

    /// Makes the profile of model `index` from its scoring detail and writes its TSV when a
    /// directory is set. What the best models need besides (the B-factor copy, the report's
    /// trace and plot) is made when the model may be among them, and kept until its row
    /// tells. `model` is the model as read, its bytes (and an mmCIF model's document) kept;
    /// they become the B-factor copy. Throws FatalError when a file cannot be written.
    void model_scored(std::size_t index, const std::string& path, rank::ModelText& model,
                      const rank::ModelDetail& detail, double E) override;

    /// Keeps the row of model `index` for the report and, when the model is among the best so
    /// far, its detail and its B-factor copy (the copy of the model it pushes out of the best is
    /// removed, as is its own when it is not among them).
    void row_made(std::size_t index, const rank::Row& row) override;

    /// Once every model is scored: for the best models, the plots of the profile directory,
    /// all on the residue energy scale, with a PyMOL and a ChimeraX script beside each B-factor
    /// copy that colour it on the same scale; the heavy files that earlier runs left for the
    /// other models are removed. Throws FatalError when a file cannot be written.
    void finish() const;

    /// The HTML report of the rows and details kept, ranked as the header's sort asks.
    std::string report_html(const rank::HeaderInfo& header, int places) const;

private:
    // Writes a file of the profile folder and adds it to the folder's list of written files.
    void write_profile_file(const std::string& name, std::initializer_list<std::string_view> pieces) const;
    // The folder's list with each name once, for the files still there.
    void tidy_written_list() const;

    // What model_scored makes for a model that may be among the best, until its row tells.
    struct Pending {
        std::optional<Profile> profile;  // for the report
        std::string trace;               // for the report
        bool copy = false;               // whether its B-factor copy was written
    };
    // The report's detail of one of the best models.
    struct Detail {
        Profile profile;
        std::string trace;
    };
    // The key a model is ranked by among the best: its sort value, E for no sort; failed
    // rows and rows without the value after the others.
    double best_key(const rank::Row& row) const;
    // The key known once the model is scored, before its row: none with --sort Z or Zperm.
    std::optional<double> early_key(double E) const;
    // Removes the heavy files of model k, where they are; throws FatalError when one cannot
    // be removed and `or_fail`.
    void remove_heavy_files(std::size_t k, bool or_fail) const;

    ProfileSettings settings_;
    std::vector<std::string> stems_;
    mutable std::mutex mutex_;
    std::vector<rank::Row> rows_;              // every model's row, for the report
    std::vector<char> has_row_;
    std::vector<char> profiled_;               // whether the model's profile TSV was written
    std::vector<double> energies_;             // each model's E, for the plots' titles
    std::vector<std::optional<double>> zperms_; // and its Zperm
    std::vector<std::string> paths_;
    std::vector<char> ca_only_;                // whether the model has C-alpha atoms alone
    std::vector<char> mmcif_copy_;             // whether the model's B-factor copy is mmCIF
    std::map<std::size_t, Pending> pending_;   // at most one per scoring thread
    BestSet report_best_;                      // the models with detail in the report
    std::map<std::size_t, Detail> details_;    // their detail
    BestSet profile_best_;                     // the models with heavy profile files
    int folder_ = -1;                          // the profile folder, locked while its list is written
    mutable std::mutex list_mutex_;
};

/// The book of a korval-rank run set up as `setup`: null when it asks for neither profiles
/// nor a report. Throws FatalError as ProfileBook's constructor does.
std::unique_ptr<ProfileBook> profile_book(const rank::RankSetup& setup);

/// A profile as its TSV (profile_tsv) gives it back, with the model's E and the window.
Profile parse_profile_tsv(std::string_view text, double E, int window);

/// The PyMOL script that loads `model_file` (a name beside the script) and colours it by
/// B-factor from -limit (blue) through 0 (white) to +limit (red). A model of C-alpha atoms
/// alone (`ca_only`) is drawn as a cartoon through its C-alpha atoms; an all-atom model as
/// PyMOL draws any cartoon.
std::string pymol_script(const std::string& model_file, double limit, bool ca_only);

/// The same for ChimeraX (which draws a C-alpha-only model as a cartoon by itself).
std::string chimerax_script(const std::string& model_file, double limit);

/// Whether every atom line (ATOM or HETATM) of the model range is a C-alpha atom's.
bool ca_atoms_only(const StructureParse::Lines& lines, StructureParse::ModelRange range);

}  // namespace korval::profile
