// The per-residue output of a korval-rank run.
#include "profile/profile_run.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>

#include "error.hpp"
#include "file_io.hpp"
#include "profile/bfactor.hpp"
#include "profile/html_report.hpp"
#include "profile/residue_profile.hpp"
#include "profile/svg_plot.hpp"
#include "rank/rank_options.hpp"

namespace korval::profile {
namespace {

// Gives each model a distinct file stem, writes its profile files under that stem, and gathers
// rows and plots for the HTML page. ProfileBook addresses everything by the model's index in the
// path list, with mutex_ guarding rows_ and plots_. For one index add_row has to follow add_model,
// because it clears the plot of a failed model. report_html uses just the indexes that have a row.
// A stem loses its compression ending before its format ending, so a/m.pdb.gz gives m, while a
// file named just .pdb keeps its name.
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
    return name;
}

}  // namespace

// The result runs parallel to paths. For m.pdb, m.cif and m_2.pdb the stems are m, m and m_2; the
// first pass makes them m_1, m_2 and m_2, and the second turns the earlier m_2 into m_2_2, leaving
// m_1, m_2_2 and m_2.
std::vector<std::string> output_stems(const std::vector<std::string>& paths) {
    std::vector<std::string> stems;
    std::map<std::string, std::size_t> count;
    for (const std::string& path : paths) ++count[stems.emplace_back(stem_of(path))];
    // A numbered stem could itself be another model's stem ("m_2" beside two "m"): such a
    // model is numbered too.
    std::vector<std::string> out = stems;
    // The suffix is the position in the whole list, counted from 1, not a count per stem: a, m, m
    // becomes a, m_2, m_3.
    for (std::size_t k = 0; k < stems.size(); ++k)
        if (count[stems[k]] > 1) out[k].append(1, '_').append(std::to_string(k + 1));
    std::map<std::string, std::size_t> taken;
    for (const std::string& stem : out) ++taken[stem];
    for (std::size_t k = 0; k < out.size(); ++k)
        while (taken[out[k]] > 1) {
            // The old name is released before the new one is counted, so the last holder of a name
            // keeps it, and the loop then tests the new name for a clash as well.
            --taken[out[k]];
            out[k].append(1, '_').append(std::to_string(k + 1));
            ++taken[out[k]];
        }
    return out;
}

// The braces select the initializer_list overload; without them this function would call itself.
void write_text_file(const std::string& path, std::string_view contents) { write_text_file(path, {contents}); }

void write_text_file(const std::string& path, std::initializer_list<std::string_view> pieces) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) fail("Error: cannot write " + path + ": " + system_error_text(errno) + "\n");
    // One call for all the pieces when the system takes them all at once (it may write fewer
    // bytes: the rest goes in further calls).
    std::vector<iovec> rest;
    // Empty pieces are left out; if none remain, the loop below does not run and the file is
    // simply empty. writev only reads the data, so the const_cast changes nothing.
    for (const std::string_view piece : pieces)
        if (!piece.empty()) rest.push_back({const_cast<char*>(piece.data()), piece.size()});
    std::size_t first = 0;
    while (first < rest.size()) {
        // writev rejects more than IOV_MAX pieces in one call.
        const int count = static_cast<int>(std::min<std::size_t>(rest.size() - first, IOV_MAX));
        const ssize_t wrote = ::writev(fd, rest.data() + first, count);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            // Kept before close, which may change errno.
            const int error = errno;
            ::close(fd);
            fail("Error: cannot write " + path + ": " + system_error_text(error) + "\n");
        }
        // Drops the pieces that are fully written and moves the start of the next one. With pieces
        // of 40 and 100 bytes and 90 written, the first goes and the second continues at byte 50
        // with 50 left.
        std::size_t done = static_cast<std::size_t>(wrote);
        while (first < rest.size() && done >= rest[first].iov_len) done -= rest[first++].iov_len;
        if (first < rest.size()) {
            rest[first].iov_base = static_cast<char*>(rest[first].iov_base) + done;
            rest[first].iov_len -= done;
        }
    }
    // Some file systems report a failed write only at close.
    if (::close(fd) != 0) fail("Error: cannot write " + path + ": " + system_error_text(errno) + "\n");
}

// rows_ and plots_ get their full size here, so add_model and add_row can store by index in any
// order of models. An empty directory setting means that no files are written.
ProfileBook::ProfileBook(ProfileSettings settings, const std::vector<std::string>& model_paths)
    : settings_(std::move(settings)), stems_(output_stems(model_paths)), rows_(model_paths.size()),
      plots_(model_paths.size()) {
    if (settings_.directory.empty()) return;
    std::error_code error;
    std::filesystem::create_directories(settings_.directory, error);
    // is_directory runs only if create_directories reported no error, since it would overwrite
    // error.
    if (error || !std::filesystem::is_directory(settings_.directory, error))
        fail("Error: cannot make the profile directory " + settings_.directory + ": " +
             (error ? error.message() : std::string("a file of that name is in the way")) + "\n");
    // A directory that takes no files is found now rather than at the first model.
    const std::string probe = (std::filesystem::path(settings_.directory) / ".korval-rank-probe").string();
    // O_EXCL keeps an existing file of this name untouched. EEXIST is accepted, and the file is
    // then not unlinked, because this call did not create it.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST)
        fail("Error: cannot write in the profile directory " + settings_.directory + ": " +
             system_error_text(errno) + "\n");
    if (fd >= 0) {
        ::close(fd);
        ::unlink(probe.c_str());
    }
}

// Needs model.bytes filled, that is, a model read with keep_bytes. For PDB input the bytes are
// changed in place, so the caller's text is different afterwards. The computing and file writing
// happen outside the lock, which covers just the shared plots_.
void ProfileBook::add_model(std::size_t index, const std::string& path, rank::ModelText& model,
                            const rank::ModelDetail& detail, double E) {
    const Profile profile = residue_profile(detail, E, settings_.window);
    std::string svg = profile_svg(profile, path);
    if (!settings_.directory.empty()) {
        const std::string base = (std::filesystem::path(settings_.directory) / stems_[index]).string();
        write_text_file(base + ".profile.tsv", profile_tsv(profile, settings_.places));
        write_text_file(base + ".profile.svg", {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", svg});
        // The format was detected from the content, so the output's ending follows what the file
        // holds, whatever the input was called.
        if (model.format == rank::ModelFormat::mmcif)
            write_text_file(base + ".bfactor.cif", mmcif_with_energies(model.bytes, path, energy_by_residue(profile)));
        else {
            set_pdb_energies(model.bytes, profile, detail.range);
            write_text_file(base + ".bfactor.pdb", model.bytes);
        }
    }
    if (settings_.report) {
        const std::lock_guard lock(mutex_);
        // The move has to come after the file was written from svg above.
        plots_[index] = std::move(svg);
    }
}

void ProfileBook::add_row(std::size_t index, const rank::Row& row) {
    if (!settings_.report) return;
    const std::lock_guard lock(mutex_);
    rows_[index] = row;
    if (!row.ok) plots_[index].clear();
}

std::string ProfileBook::report_html(const rank::HeaderInfo& header, int places) const {
    const std::lock_guard lock(mutex_);
    std::vector<rank::Row> rows;
    std::vector<std::size_t> model_index;
    // Closes the gaps left by models without a row and remembers where each row came from: with
    // rows for inputs 0 and 2, model_index is {0, 2} and the second row finds plots_[2].
    for (std::size_t k = 0; k < rows_.size(); ++k)
        if (rows_[k]) {
            rows.push_back(*rows_[k]);
            model_index.push_back(k);
        }
    // The table first shows the rows as the run printed them: ranked as --sort asks, else in
    // input order. The copies that go through the ranking carry their place in `seconds`, so
    // that each finds its own plot again even when two models have the same path.
    std::vector<std::size_t> order(rows.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    if (header.sort != rank::SortKey::none) {
        // Only these copies lose their real seconds. For E of -1 and -3 the sorted copies carry 1
        // and 0, so order becomes {1, 0}.
        std::vector<rank::Row> sorted = rows;
        for (std::size_t k = 0; k < sorted.size(); ++k) sorted[k].seconds = static_cast<double>(k);
        rank::sort_rows(sorted, header.sort, places);
        for (std::size_t k = 0; k < sorted.size(); ++k) order[k] = static_cast<std::size_t>(sorted[k].seconds);
    }
    std::vector<ReportModel> models;
    models.reserve(order.size());
    // The entries point into rows and plots_, so rows must not grow from here on, and the lock is
    // held until the page is built.
    for (const std::size_t k : order) models.push_back({&rows[k], &plots_[model_index[k]]});
    std::string version = rank::rank_version_text();
    if (!version.empty() && version.back() == '\n') version.pop_back();
    return html_report(header, version, settings_.window, places, models);
}

}  // namespace korval::profile
