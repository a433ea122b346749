// korval-rank: scores and ranks many membrane protein models in one run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "error.hpp"
#include "file_io.hpp"
#include "installed_data.hpp"
#include "profile/profile_run.hpp"
#include "rank/atomic_file.hpp"
#include "rank/progress.hpp"
#include "rank/rank_options.hpp"
#include "rank/rank_run.hpp"
#include "rank/report.hpp"
#include "text.hpp"

namespace {

constexpr int status_all_scored = 0;
constexpr int status_setup_error = 2;
constexpr int status_some_failed = 3;
constexpr int status_interrupted = 130;

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void on_signal(int) { interrupted.store(true); }

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// The bar on standard error, redrawn in place; cleared before rows reach the same terminal.
class ProgressBar : public korval::rank::Progress {
public:
    explicit ProgressBar(bool rows_on_terminal) : rows_on_terminal_(rows_on_terminal) {}
    void update(std::size_t done, std::size_t total) override {
        // Redrawn ten times a second at most, and once more at the end.
        const auto now = std::chrono::steady_clock::now();
        if (shown_ && done < total && now - drawn_ < std::chrono::milliseconds(100)) return;
        drawn_ = now;
        const double elapsed = std::chrono::duration<double>(now - began_).count();
        std::string line = korval::rank::progress_line(done, total, elapsed);
        line += "\033[K";
        std::fputc('\r', stderr);
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        shown_ = true;
    }
    void before_output() override {
        if (rows_on_terminal_) clear();
    }
    void clear() {
        if (!shown_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }

private:
    bool rows_on_terminal_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point drawn_;
};

void report_setup_error(const korval::FatalError& error) { std::cerr << korval::error_line("korval-rank", error); }

// Standard input, output and error closed when the program starts: each descriptor is held
// by /dev/null opened for reading, so that no file opened later takes its number (the rows
// would otherwise go into the table or the temporary output file), and a write to a closed
// standard output still fails. Whether standard input was closed is remembered for -f -.
bool reserve_standard_descriptors() {
    bool input_closed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int held = ::open("/dev/null", O_RDONLY);
        if (held >= 0 && held != fd) ::close(held);
        if (fd == 0) input_closed = true;
    }
    return input_closed;
}

// Standard input as -f - reads it: it waits a tenth of a second at a time, so that Ctrl-C
// stops the reading, and a read error stops the run with its reason instead of ending the
// list early.
class StandardInput : public std::streambuf {
public:
    explicit StandardInput(bool closed) : closed_(closed) {}

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (closed_) cannot_read(EBADF);
        for (;;) {
            if (interrupted.load()) throw korval::rank::Interrupted{};
            pollfd wait{STDIN_FILENO, POLLIN, 0};
            const int ready = ::poll(&wait, 1, 100);
            if (ready < 0 && errno != EINTR && errno != EAGAIN) cannot_read(errno);
            if (ready <= 0) continue;
            const ssize_t got = ::read(STDIN_FILENO, buffer_, sizeof buffer_);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got < 0) cannot_read(errno);
            if (got == 0) return traits_type::eof();
            setg(buffer_, buffer_, buffer_ + got);
            return traits_type::to_int_type(*gptr());
        }
    }

private:
    [[noreturn]] static void cannot_read(int error) {
        throw korval::FatalError("Error while reading the model list from standard input", {},
                                 korval::system_error_text(error), korval::Layout::one_line);
    }
    bool closed_;
    char buffer_[1 << 16];
};

int interrupted_exit(const korval::rank::RankOptions& options, bool file, bool report) {
    std::cout.flush();
    std::string unwritten;
    if (file) unwritten = options.output;
    if (report) unwritten += (unwritten.empty() ? "" : " and ") + options.report;
    std::cerr << "korval-rank: interrupted"
              << (unwritten.empty() ? std::string()
                                    : "; " + unwritten + (file && report ? " were" : " was") + " not written")
              << "\n";
    return status_interrupted;
}

int run(int argc, char** argv, bool input_closed);

}  // namespace

int main(int argc, char** argv) {
    const bool input_closed = reserve_standard_descriptors();
    // Whatever fails outside a model's own row (memory, threads) ends the run with one line
    // and status 2; the output files in hand are removed on the way out.
    try {
        return run(argc, argv, input_closed);
    } catch (const korval::FatalError& error) {
        report_setup_error(error);
    } catch (const std::bad_alloc&) {
        std::cerr << "korval-rank: Error: out of memory\n";
    } catch (const std::exception& error) {
        std::cerr << "korval-rank: Error: " << korval::one_line(error.what()) << "\n";
    }
    return status_setup_error;
}

namespace {

int run(int argc, char** argv, bool input_closed) {
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

    korval::rank::RankOptions options;
    try {
        options = korval::rank::parse_rank_options(args);
    } catch (const korval::FatalError& error) {
        report_setup_error(error);
        std::cerr << "Try 'korval-rank --help' for more information.\n";
        return status_setup_error;
    }
    if (options.help) {
        std::cout << korval::rank::rank_help_text();
        return std::cout.flush() ? status_all_scored : status_setup_error;
    }
    if (options.version) {
        std::cout << korval::rank::rank_version_text();
        return std::cout.flush() ? status_all_scored : status_setup_error;
    }

    if (options.table.empty()) {
        // The default potential installed beside the program.
        try {
            std::error_code error;
            const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
            options.table = korval::find_default_table(error || self.empty() ? (argc > 0 ? argv[0] : "") : self.string());
        } catch (const korval::FatalError& failure) {
            report_setup_error(failure);
            return status_setup_error;
        }
    }

    install_signal_handlers();
    korval::rank::RankSetup setup;
    // The per-residue output (--profile, --report), told of each model by the run; null when
    // neither is asked.
    std::unique_ptr<korval::profile::ProfileBook> profiles;
    std::optional<korval::rank::AtomicFile> file;
    std::optional<korval::rank::AtomicFile> report;
    std::optional<korval::rank::AtomicFile> meta;
    try {
        StandardInput input_buffer(input_closed);
        std::istream input(&input_buffer);
        setup = korval::rank::prepare_rank(options, input);
        profiles = korval::profile::profile_book(setup);
        if (interrupted.load()) return interrupted_exit(options, false, false);
        // Every output is checked before the first model is scored: a run is not lost to an
        // output that cannot be written, no input is written over, no output replaces another,
        // and no file of the profile folder that korval-rank did not write is replaced.
        const std::vector<std::string> inputs = korval::rank::input_paths(setup);
        std::vector<korval::rank::OutputFile> outputs;
        std::string meta_path;
        if (!options.output.empty()) {
            outputs.push_back({options.output, "-o"});
            // The provenance beside a file of rows (not beside a device or pipe such as /dev/null).
            struct stat info {};
            const bool device = ::stat(options.output.c_str(), &info) == 0 && !S_ISREG(info.st_mode) &&
                                !S_ISDIR(info.st_mode);
            if (!device) {
                meta_path = korval::rank::provenance_path(options.output);
                outputs.push_back({meta_path, "the provenance of -o " + options.output + ","});
            }
        }
        if (!options.report.empty()) outputs.push_back({options.report, "--report"});
        if (profiles) {
            profiles->refuse_profile_names(outputs);
            std::vector<korval::rank::OutputFile> files = profiles->output_files();
            outputs.insert(outputs.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
        }
        korval::rank::refuse_clashing_outputs(outputs, inputs);
        if (profiles) profiles->refuse_foreign_files();
        if (!options.output.empty()) file.emplace(options.output);
        if (!meta_path.empty()) meta.emplace(meta_path);
        if (!options.report.empty()) report.emplace(options.report);
    } catch (const korval::rank::Interrupted&) {
        return interrupted_exit(options, false, false);
    } catch (const korval::FatalError& error) {
        report_setup_error(error);
        return status_setup_error;
    }

    std::ostream& out = file ? file->stream() : std::cout;
    std::optional<ProgressBar> bar;
    if (options.progress && ::isatty(STDERR_FILENO) != 0) bar.emplace(!file && ::isatty(STDOUT_FILENO) != 0);
    const korval::rank::RankOutcome outcome =
        korval::rank::rank_models(setup, out, &interrupted, bar ? &*bar : nullptr, profiles.get());
    if (bar) bar->clear();

    if (outcome.interrupted) {
        if (file) file->discard();
        if (meta) meta->discard();
        if (report) report->discard();
        return interrupted_exit(options, file.has_value(), report.has_value());
    }
    try {
        if (profiles) profiles->finish();
        // The rows, their provenance and the report appear together, all of this run, or
        // none of them: the earlier ones stay.
        if (meta) meta->stream() << korval::rank::provenance_json(setup.header());
        if (report) report->stream() << profiles->report_html(setup.header(), setup.places);
        korval::rank::commit_together({file ? &*file : nullptr, meta ? &*meta : nullptr, report ? &*report : nullptr});
    } catch (const korval::FatalError& error) {
        report_setup_error(error);
        return status_setup_error;
    }
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "korval-rank: error writing standard output\n";
        return status_setup_error;
    }
    // Without a file of rows there is no provenance file: a drawn seed, which chose the
    // decoys, is told here, so that the run can be repeated.
    if (!meta && !options.seed && options.zscore)
        std::cerr << "korval-rank: seed " << setup.seed << " (--seed " << setup.seed << " repeats the run)\n";
    std::cerr << korval::rank::verdict_line(outcome, setup.places);
    return outcome.failed > 0 ? status_some_failed : status_all_scored;
}

}  // namespace
