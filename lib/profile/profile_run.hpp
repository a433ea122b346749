// The per-residue output of a korval-rank run: for each model a profile TSV, the model with its
// residue energies as B-factors and an SVG plot (--profile DIR), and one HTML report of the
// whole run (--report FILE.html).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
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
    int places = 4;         // digits after the decimal point in the TSV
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

    /// With a profile directory, each model as read: its B-factor copy is made from it.
    bool wants_model_text() const override { return !settings_.directory.empty(); }

    /// Makes the profile of model `index` from its scoring detail, writes its files when a
    /// directory is set and keeps its plot when a report is asked. `model` is the model as
    /// read, its bytes (and an mmCIF model's document) kept; they become the B-factor copy.
    /// Throws FatalError when a file cannot be written.
    void model_scored(std::size_t index, const std::string& path, rank::ModelText& model,
                      const rank::ModelDetail& detail, double E) override;

    /// Keeps the row of model `index` for the report.
    void row_made(std::size_t index, const rank::Row& row) override;

    /// Once every model is scored: the plots of the profile directory, all on the residue
    /// energy scale, with a PyMOL and a ChimeraX script beside each B-factor copy that colour it
    /// on the same scale. Throws FatalError when a file cannot be written.
    void finish() const;

    /// The HTML report of the rows and plots kept, ranked as the header's sort asks.
    std::string report_html(const rank::HeaderInfo& header, int places) const;

private:
    // Writes a file of the profile folder and adds it to the folder's list of written files.
    void write_profile_file(const std::string& name, std::initializer_list<std::string_view> pieces) const;
    // The folder's list with each name once, for the files still there.
    void tidy_written_list() const;

    ProfileSettings settings_;
    std::vector<std::string> stems_;
    mutable std::mutex mutex_;
    std::vector<std::optional<rank::Row>> rows_;
    std::vector<char> profiled_;               // whether the model's profile files were written
    std::vector<double> energies_;             // each model's E, for the plots' titles
    std::vector<std::optional<double>> zperms_; // and its Zperm
    std::vector<std::optional<Profile>> kept_; // for the report
    std::vector<std::string> traces_;          // for the report: C-alpha traces with energies
    std::vector<std::string> paths_;
    std::vector<std::string> copies_;          // the B-factor copy each model wrote in this run
    std::vector<char> ca_only_;                // whether the model has C-alpha atoms alone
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
