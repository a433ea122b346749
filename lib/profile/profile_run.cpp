// The per-residue output of a korval-rank run.
#include "profile/profile_run.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>

#include "error.hpp"
#include "file_io.hpp"
#include "permutation_moments.hpp"
#include "profile/bfactor.hpp"
#include "profile/html_report.hpp"
#include "profile/residue_profile.hpp"
#include "profile/svg_plot.hpp"
#include "rank/rank_options.hpp"
#include "rank/sha256.hpp"
#include "text.hpp"

namespace korval::profile {
namespace {

// The bytes a file name of the profile folder may hold: they need no quoting in a shell or in
// the viewers' command languages, so that a model's name cannot end the quoted name in a
// script, start a new command or a comment there, or reach a terminal as a control byte.
bool safe_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '+';
}

// The name with each run of other bytes as one '_', and a leading '.', '-' or '+' (a hidden
// file, an option to a viewer's command line) as '_'.
std::string safe_name(std::string_view name) {
    std::string out;
    bool in_run = false;
    for (const char c : name) {
        if (safe_name_byte(c)) {
            out += c;
            in_run = false;
        } else if (!in_run) {
            out += '_';
            in_run = true;
        }
    }
    if (!out.empty() && (out.front() == '.' || out.front() == '-' || out.front() == '+')) out.front() = '_';
    return out;
}

std::string stem_of(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    for (const std::string_view ending : {".gz", ".GZ"})
        if (name.size() > ending.size() && name.ends_with(ending)) name.resize(name.size() - ending.size());
    for (const std::string_view ending : {".pdb", ".ent", ".cif", ".mmcif", ".PDB", ".ENT", ".CIF"})
        if (name.size() > ending.size() && name.ends_with(ending)) {
            name.resize(name.size() - ending.size());
            break;
        }
    if (name.empty() || name == "." || name == "..") name = "model";
    return safe_name(name);
}

}  // namespace

std::vector<std::string> output_stems(const std::vector<std::string>& paths) {
    std::vector<std::string> stems;
    std::map<std::string, std::size_t> count;
    for (const std::string& path : paths) ++count[stems.emplace_back(stem_of(path))];
    // A numbered stem could itself be another model's stem ("m_2" beside two "m"): such a
    // model is numbered too.
    std::vector<std::string> out = stems;
    for (std::size_t k = 0; k < stems.size(); ++k)
        if (count[stems[k]] > 1) out[k].append(1, '_').append(std::to_string(k + 1));
    std::map<std::string, std::size_t> taken;
    for (const std::string& stem : out) ++taken[stem];
    for (std::size_t k = 0; k < out.size(); ++k)
        while (taken[out[k]] > 1) {
            --taken[out[k]];
            out[k].append(1, '_').append(std::to_string(k + 1));
            ++taken[out[k]];
        }
    return out;
}

void write_text_file(const std::string& path, std::string_view contents) { write_text_file(path, {contents}); }

void write_text_file(const std::string& path, std::initializer_list<std::string_view> pieces) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) fail("Error: cannot write " + path + ": " + system_error_text(errno) + "\n");
    // One call for all the pieces when the system takes them all at once (it may write fewer
    // bytes: the rest goes in further calls).
    std::vector<iovec> rest;
    for (const std::string_view piece : pieces)
        if (!piece.empty()) rest.push_back({const_cast<char*>(piece.data()), piece.size()});
    std::size_t first = 0;
    while (first < rest.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(rest.size() - first, IOV_MAX));
        const ssize_t wrote = ::writev(fd, rest.data() + first, count);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            fail("Error: cannot write " + path + ": " + system_error_text(error) + "\n");
        }
        std::size_t done = static_cast<std::size_t>(wrote);
        while (first < rest.size() && done >= rest[first].iov_len) done -= rest[first++].iov_len;
        if (first < rest.size()) {
            rest[first].iov_base = static_cast<char*>(rest[first].iov_base) + done;
            rest[first].iov_len -= done;
        }
    }
    if (::close(fd) != 0) fail("Error: cannot write " + path + ": " + system_error_text(errno) + "\n");
}

bool BestSet::would_keep(double key, std::size_t index) const {
    return limit_ == 0 || kept_.size() < limit_ || std::pair(key, index) < *kept_.rbegin();
}

bool BestSet::add(double key, std::size_t index, std::optional<std::size_t>& dropped) {
    dropped.reset();
    if (!would_keep(key, index) || members_.contains(index)) return false;
    kept_.insert({key, index});
    members_.insert(index);
    if (limit_ != 0 && kept_.size() > limit_) {
        const auto worst = std::prev(kept_.end());
        dropped = worst->second;
        members_.erase(worst->second);
        kept_.erase(worst);
    }
    return true;
}

bool BestSet::contains(std::size_t index) const { return members_.contains(index); }

std::vector<std::size_t> BestSet::ranked() const {
    std::vector<std::size_t> out;
    out.reserve(kept_.size());
    for (const auto& [key, index] : kept_) out.push_back(index);
    return out;
}

ProfileBook::ProfileBook(ProfileSettings settings, const std::vector<std::string>& model_paths)
    : settings_(std::move(settings)), stems_(output_stems(model_paths)),
      rows_(settings_.report ? model_paths.size() : 0), has_row_(rows_.size(), 0), profiled_(model_paths.size(), 0), energies_(model_paths.size(), 0),
      zperms_(model_paths.size()), paths_(model_paths), ca_only_(model_paths.size(), 0),
      mmcif_copy_(model_paths.size(), 0), report_best_(settings_.report_top), profile_best_(settings_.profile_top) {
    if (settings_.directory.empty()) return;
    std::error_code error;
    std::filesystem::create_directories(settings_.directory, error);
    if (error || !std::filesystem::is_directory(settings_.directory, error))
        fail("Error: cannot make the profile directory " + settings_.directory + ": " +
             (error ? error.message() : std::string("a file of that name is in the way")) + "\n");
    // A directory that takes no files is found now rather than at the first model.
    const std::string probe = (std::filesystem::path(settings_.directory) / ".korval-rank-probe").string();
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST)
        fail("Error: cannot write in the profile directory " + settings_.directory + ": " +
             system_error_text(errno) + "\n");
    if (fd >= 0) {
        ::close(fd);
        ::unlink(probe.c_str());
    }
    folder_ = ::open(settings_.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0)
        fail("Error: cannot open the profile directory " + settings_.directory + ": " + system_error_text(errno) + "\n");
}

ProfileBook::~ProfileBook() {
    if (folder_ >= 0) ::close(folder_);
}

namespace {

// The endings of a model's files in the profile folder.
constexpr std::string_view profile_endings[] = {".profile.tsv", ".bfactor.pdb", ".bfactor.cif",
                                                ".profile.svg", ".bfactor.pml", ".bfactor.cxc"};

// The folder's list of written files: the digest of each name, the last line of a name counting.
std::map<std::string, std::string> read_written_list(const std::string& path) {
    std::map<std::string, std::string> digests;
    std::string text;
    if (read_whole_file(path, text) != 0) return digests;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.size() > 66 && line.substr(64, 2) == "  ")
            digests[std::string(line.substr(66))] = std::string(line.substr(0, 64));
    }
    return digests;
}

// Holds the lock of a folder (flock on its descriptor) while in scope.
class FolderLock {
public:
    explicit FolderLock(int fd) : fd_(fd) {
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::flock(fd_, LOCK_UN);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

}  // namespace

std::vector<rank::OutputFile> ProfileBook::output_files() const {
    std::vector<rank::OutputFile> files;
    if (settings_.directory.empty()) return files;
    const std::filesystem::path folder(settings_.directory);
    for (std::size_t k = 0; k < stems_.size(); ++k)
        for (const std::string_view ending : profile_endings) {
            std::string path = (folder / (stems_[k] + std::string(ending))).string();
            struct stat info {};
            if (::lstat(path.c_str(), &info) == 0)
                files.push_back({std::move(path), "the profile file of the model " + paths_[k] + ","});
        }
    files.push_back({(folder / std::string(written_list_name)).string(), "the list of written files"});
    return files;
}

void ProfileBook::refuse_profile_names(const std::vector<rank::OutputFile>& others) const {
    if (settings_.directory.empty()) return;
    const std::string folder = rank::resolved_path(settings_.directory);
    for (const rank::OutputFile& other : others) {
        const std::string where = rank::resolved_path(other.path);
        const std::size_t slash = where.rfind('/');
        if (slash == std::string::npos || where.substr(0, slash) != folder) continue;
        const std::string_view name = std::string_view(where).substr(slash + 1);
        for (std::size_t k = 0; k < stems_.size(); ++k)
            for (const std::string_view ending : profile_endings)
                if (name.size() == stems_[k].size() + ending.size() && name.starts_with(stems_[k]) &&
                    name.ends_with(ending))
                    fail("Error: " + other.role + " " + other.path + " and the profile file of the model " +
                         paths_[k] + ", " +
                         (std::filesystem::path(settings_.directory) / std::string(name)).string() +
                         " are one file; the one would be written over by the other\n");
    }
}

void ProfileBook::refuse_foreign_files() const {
    if (settings_.directory.empty()) return;
    const std::filesystem::path folder(settings_.directory);
    const std::map<std::string, std::string> written = read_written_list((folder / std::string(written_list_name)).string());
    for (std::size_t k = 0; k < stems_.size(); ++k)
        for (const std::string_view ending : profile_endings) {
            const std::string name = stems_[k] + std::string(ending);
            const std::string path = (folder / name).string();
            struct stat info {};
            if (::lstat(path.c_str(), &info) != 0) continue;
            const auto listed = written.find(name);
            std::string bytes;
            const bool ours = S_ISREG(info.st_mode) && listed != written.end() && read_whole_file(path, bytes) == 0 &&
                              rank::sha256_hex(bytes) == listed->second;
            if (!ours)
                fail("Error: " + path + " was not written by korval-rank (or was changed since), and the profile of " +
                     paths_[k] + " would be written over it: move it away or choose another --profile folder\n");
        }
}

void ProfileBook::write_profile_file(const std::string& name, std::initializer_list<std::string_view> pieces) const {
    const std::filesystem::path folder(settings_.directory);
    write_text_file((folder / name).string(), pieces);
    rank::Sha256 digest;
    for (const std::string_view piece : pieces) digest.update(piece);
    std::string line;
    for (const std::uint8_t byte : digest.finish()) {
        static constexpr char hex[] = "0123456789abcdef";
        line += hex[byte >> 4];
        line += hex[byte & 15];
    }
    line += "  " + name + "\n";
    const std::string list = (folder / std::string(written_list_name)).string();
    const std::lock_guard lock(list_mutex_);
    const FolderLock folder_lock(folder_);
    const int fd = ::open(list.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) fail("Error: cannot write " + list + ": " + system_error_text(errno) + "\n");
    const bool whole = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    const int error = errno;
    if (::close(fd) != 0 || !whole) fail("Error: cannot write " + list + ": " + system_error_text(error) + "\n");
}

void ProfileBook::tidy_written_list() const {
    const std::filesystem::path folder(settings_.directory);
    const std::string list = (folder / std::string(written_list_name)).string();
    const std::lock_guard lock(list_mutex_);
    const FolderLock folder_lock(folder_);
    std::string text;
    for (const auto& [name, digest] : read_written_list(list)) {
        struct stat info {};
        if (::lstat((folder / name).c_str(), &info) == 0) text += digest + "  " + name + "\n";
    }
    std::string temporary = list + ".tmp-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return;  // the longer list stays: it says the same
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (::close(fd) != 0 || !whole || ::rename(temporary.c_str(), list.c_str()) != 0) ::unlink(temporary.c_str());
}

std::unique_ptr<ProfileBook> profile_book(const rank::RankSetup& setup) {
    const rank::RankOptions& options = setup.options;
    if (options.profile_dir.empty() && options.report.empty()) return nullptr;
    std::vector<std::string> model_paths;
    for (const rank::RankSetup::Model& model : setup.models) model_paths.push_back(model.path);
    return std::make_unique<ProfileBook>(ProfileSettings{options.profile_dir, !options.report.empty(), options.window,
                                                         setup.places, options.sort, options.report_top,
                                                         options.profile_top},
                                         model_paths);
}

double ProfileBook::best_key(const rank::Row& row) const {
    const rank::SortKey key = settings_.sort == rank::SortKey::none ? rank::SortKey::E : settings_.sort;
    const double value = row.ok ? rank::sort_value(row, key, settings_.places) : std::nan("");
    return std::isfinite(value) ? value : std::numeric_limits<double>::infinity();
}

std::optional<double> ProfileBook::early_key(double E) const {
    if (settings_.sort != rank::SortKey::E && settings_.sort != rank::SortKey::none) return std::nullopt;
    rank::Row row;
    row.ok = true;
    row.E = E;
    return best_key(row);
}

void ProfileBook::remove_heavy_files(std::size_t k, bool or_fail) const {
    for (const std::string_view ending : {".bfactor.pdb", ".bfactor.cif", ".profile.svg", ".bfactor.pml", ".bfactor.cxc"}) {
        const std::string path = (std::filesystem::path(settings_.directory) / (stems_[k] + std::string(ending))).string();
        if (::unlink(path.c_str()) != 0 && errno != ENOENT && or_fail)
            fail("Error: cannot remove " + path + ": " + system_error_text(errno) + "\n");
    }
}

void ProfileBook::model_scored(std::size_t index, const std::string& path, rank::ModelText& model,
                               const rank::ModelDetail& detail, double E) {
    Profile profile = residue_profile(detail, E, settings_.window);
    const bool ca_only = model.format == rank::ModelFormat::mmcif
                             ? model.document != nullptr && mmcif_ca_atoms_only(*model.document)
                             : ca_atoms_only(model.lines, detail.range);
    // Whether the model may be among the best: known now when the run ranks by E, else once
    // its row is made (a failed row ranks last, so the early key is a best case).
    bool for_report = settings_.report, for_copy = !settings_.directory.empty();
    if (const std::optional<double> key = early_key(E)) {
        const std::lock_guard lock(mutex_);
        for_report = for_report && report_best_.would_keep(*key, index);
        for_copy = for_copy && profile_best_.would_keep(*key, index);
    }
    Pending pending;
    if (for_report)
        pending.trace = model.format == rank::ModelFormat::mmcif
                            ? ca_trace_cif(model.atoms, energy_by_residue(profile))
                            : ca_trace_pdb(model.lines, detail.range, energy_by_residue(profile));
    if (!settings_.directory.empty())
        write_profile_file(stems_[index] + ".profile.tsv", {profile_tsv(profile, settings_.places)});
    // The copy is written now, so that a copy that cannot be written makes the model's row an
    // error; its row may then tell that it is not among the best after all, and it goes.
    if (for_copy) {
        const std::string& stem = stems_[index];
        if (model.format == rank::ModelFormat::mmcif) {
            if (model.document == nullptr) fail("Error: " + path + ": its mmCIF document was not kept for the copy\n");
            write_profile_file(stem + ".bfactor.cif",
                               {mmcif_with_energies(*model.document, path, energy_by_residue(profile))});
        } else {
            set_pdb_energies(model.bytes, profile, detail.range);
            write_profile_file(stem + ".bfactor.pdb", {model.bytes});
        }
        pending.copy = true;
    }
    if (for_report) pending.profile = std::move(profile);
    const std::lock_guard lock(mutex_);
    mmcif_copy_[index] = model.format == rank::ModelFormat::mmcif ? 1 : 0;
    profiled_[index] = 1;
    ca_only_[index] = ca_only ? 1 : 0;
    energies_[index] = E;
    if (for_report || for_copy) pending_[index] = std::move(pending);
}

void ProfileBook::row_made(std::size_t index, const rank::Row& row) {
    const std::lock_guard lock(mutex_);
    if (row.E && row.perm) zperms_[index] = permutation_z(*row.E, *row.perm);
    if (settings_.report) {
        rows_[index] = row;
        has_row_[index] = 1;
    }
    const auto found = pending_.find(index);
    if (found == pending_.end()) return;
    Pending pending = std::move(found->second);
    pending_.erase(found);
    const double key = best_key(row);
    std::optional<std::size_t> dropped;
    // A failed row has no detail in the report (nothing of it is drawn).
    if (pending.profile && row.ok && report_best_.add(key, index, dropped)) {
        details_[index] = {std::move(*pending.profile), std::move(pending.trace)};
        if (dropped) details_.erase(*dropped);
    }
    // The copies of the best so far are on disk, not in memory: a model pushed out of the
    // best, or found not to be among them, loses its copy at once, so that the folder holds
    // little more than the best while the run goes. (A copy that cannot be removed here stays
    // until finish, which removes it or stops.)
    if (pending.copy) {
        if (!profile_best_.add(key, index, dropped))
            remove_heavy_files(index, false);
        else if (dropped)
            remove_heavy_files(*dropped, false);
    }
}

void ProfileBook::finish() const {
    if (settings_.directory.empty()) return;
    const PlotScale axis = residue_scale();
    const double limit = residue_scale_limit;
    for (std::size_t k = 0; k < profiled_.size(); ++k) {
        if (!profiled_[k]) continue;
        if (!profile_best_.contains(k)) {
            // An earlier run may have left this model's heavy files: they would no longer match its TSV.
            remove_heavy_files(k, true);
            continue;
        }
        const std::string base = (std::filesystem::path(settings_.directory) / stems_[k]).string();
        const std::string tsv = read_or_fail(base + ".profile.tsv", Layout::one_line);
        Profile profile = parse_profile_tsv(tsv, energies_[k], settings_.window);
        profile.zperm = zperms_[k];
        write_profile_file(stems_[k] + ".profile.svg",
                           {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", profile_svg(profile, paths_[k], axis)});
        // The scripts load the copy this run wrote (an earlier run may have left the model's
        // copy in the other format beside it).
        const std::string copy = stems_[k] + (mmcif_copy_[k] ? ".bfactor.cif" : ".bfactor.pdb");
        write_profile_file(stems_[k] + ".bfactor.pml", {pymol_script(copy, limit, ca_only_[k] != 0)});
        write_profile_file(stems_[k] + ".bfactor.cxc", {chimerax_script(copy, limit)});
    }
    tidy_written_list();
}

Profile parse_profile_tsv(std::string_view text, double E, int window) {
    Profile profile;
    profile.E = E;
    profile.window = window;
    bool header = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (header) {
            header = false;
            continue;
        }
        // Six fields from the right; the chain token is what is left.
        std::string_view fields[6];
        bool whole = true;
        for (int f = 5; f >= 0; --f) {
            const std::size_t tab = line.rfind('\t');
            if (tab == std::string_view::npos) {
                whole = false;
                break;
            }
            fields[f] = line.substr(tab + 1);
            line = line.substr(0, tab);
        }
        if (!whole) continue;
        ResidueEnergy& residue = profile.residues.emplace_back();
        residue.chain = std::string(line);
        if (profile.chains.empty() || profile.chains.back() != residue.chain) profile.chains.push_back(residue.chain);
        residue.chain_index = profile.chains.size() - 1;
        residue.residue_number = numeric_value(std::string(fields[0]));
        residue.std_num = numeric_value(std::string(fields[1]));
        residue.name = fields[2] == "X" ? std::string() : std::string(fields[2]);
        residue.energy = numeric_value(std::string(fields[3]));
        residue.partners = static_cast<std::size_t>(std::max(0.0, numeric_value(std::string(fields[4]))));
        residue.smoothed = numeric_value(std::string(fields[5]));
    }
    return profile;
}

namespace {

std::string limit_text(double limit) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", limit);
    return text;
}

// A file name quoted for the scripts' command lines. Only names of the safe bytes are written
// (the profile files' names are made of them); any other name is refused rather than escaped,
// as the viewers' command languages differ in what ends a quoted name or a command.
std::string quoted(const std::string& name) {
    if (name.empty() || name.front() == '.' || name.front() == '-' || name.front() == '+' ||
        !std::all_of(name.begin(), name.end(), safe_name_byte))
        fail("Error: the file name " + one_line(name) + " cannot be written safely in a viewer script\n");
    return "\"" + name + "\"";
}

// The script's own name: the model's with its ending (.pdb or .cif) replaced.
std::string script_name(const std::string& model_file, const char* ending) {
    const std::size_t dot = model_file.rfind('.');
    return (dot == std::string::npos ? model_file : model_file.substr(0, dot)) + ending;
}

// The opening comment of a colouring script: what it shows, the run command of `viewer`
// with the script's own name (the model's with `ending`).
std::string script_header(const char* viewer, const char* command, const std::string& model_file,
                          const char* ending, const std::string& l) {
    return std::string("# ") + viewer + ": the model coloured by residue energy (kT), written by korval-rank.\n"
           "# Blue: favourable (-" + l + " or below), white: 0 or outside the membrane, red: unfavourable\n"
           "# (+" + l + " or above): one fixed scale, the same for every model and every run.\n"
           "# Run it in the folder that holds it and the model: " + command + " " +
           quoted(script_name(model_file, ending)) + "\n";
}

}  // namespace

std::string pymol_script(const std::string& model_file, double limit, bool ca_only) {
    const std::string l = limit_text(limit);
    // cartoon_trace_atoms threads the cartoon through every atom: right for a C-alpha trace,
    // a tangle for an all-atom model, which PyMOL draws as a cartoon by itself.
    return script_header("PyMOL", "pymol", model_file, ".pml", l) +
           "load " + quoted(model_file) + ", korval_model\n"
           "hide everything, korval_model\n" +
           (ca_only ? "set cartoon_trace_atoms, 1, korval_model\n" : "") +
           "show cartoon, korval_model\n"
           "spectrum b, blue_white_red, korval_model, minimum=-" + l + ", maximum=" + l + "\n"
           "ramp_new korval_scale, korval_model, [-" + l + ", 0, " + l + "], [blue, white, red]\n"
           "orient korval_model\n";
}

std::string chimerax_script(const std::string& model_file, double limit) {
    const std::string l = limit_text(limit);
    return script_header("ChimeraX", "chimerax", model_file, ".cxc", l) +
           "open " + quoted(model_file) + "\n"
           "cartoon #1\n"
           "color bfactor #1 palette -" + l + ",blue:0,white:" + l + ",red\n"
           "key blue:-" + l + " white:0 red:" + l + " pos 0.05,0.08 size 0.3,0.04\n"
           "2dlabels text \"residue energy (kT)\" xpos 0.05 ypos 0.13\n"
           "view\n";
}

bool ca_atoms_only(const StructureParse::Lines& lines, StructureParse::ModelRange range) {
    const long long first = std::max(range.start, 0LL);
    const long long last = std::min(range.end, static_cast<long long>(lines.size()) - 1);
    bool any = false;
    for (long long i = first; i <= last; ++i) {
        const std::string_view line = lines[static_cast<std::size_t>(i)];
        if (!line.starts_with("ATOM  ") && !line.starts_with("HETATM")) continue;
        if (line.size() < 16 || line.substr(12, 4) != " CA ") return false;
        any = true;
    }
    return any;
}

std::string ProfileBook::report_html(const rank::HeaderInfo& header, int places) const {
    const std::lock_guard lock(mutex_);
    // Every row is there once the run is complete; the report is written only then.
    std::vector<std::size_t> model_index;
    for (std::size_t k = 0; k < rows_.size(); ++k)
        if (has_row_[k]) model_index.push_back(k);
    std::vector<rank::Row> partial;
    if (model_index.size() != rows_.size())
        for (const std::size_t k : model_index) partial.push_back(rows_[k]);
    const std::vector<rank::Row>& rows = model_index.size() == rows_.size() ? rows_ : partial;
    // The table first shows the rows as the run printed them: ranked as --sort asks, else in
    // input order. The rows stay in place and are visited in ranked order, so that each keeps
    // its own detail even when two models have the same path.
    const std::vector<std::size_t> order = rank::ranked_order(rows, header.sort, places);
    std::vector<std::size_t> place_of(rows_.size(), 0);
    for (std::size_t m = 0; m < order.size(); ++m) place_of[model_index[order[m]]] = m;
    const PlotScale axis = residue_scale();
    std::map<std::size_t, std::string> plots;
    for (const auto& [k, detail] : details_) {
        Profile shown = detail.profile;
        shown.zperm = zperms_[k];
        plots[k] = profile_svg(shown, rows_[k].model, axis);
    }
    std::vector<ReportModel> models;
    models.reserve(order.size());
    for (const std::size_t r : order) {
        const std::size_t k = model_index[r];
        const auto plot = plots.find(k);
        const auto detail = details_.find(k);
        models.push_back({&rows[r], plot == plots.end() ? nullptr : &plot->second,
                          detail == details_.end() ? nullptr : &detail->second.trace});
    }
    std::vector<std::size_t> best;
    for (const std::size_t k : report_best_.ranked())
        if (has_row_[k]) best.push_back(place_of[k]);
    std::string version = rank::rank_version_text();
    if (!version.empty() && version.back() == '\n') version.pop_back();
    return html_report(header, version, settings_.window, places, residue_scale_limit, models, best,
                       settings_.sort == rank::SortKey::none ? rank::SortKey::E : settings_.sort);
}

}  // namespace korval::profile
