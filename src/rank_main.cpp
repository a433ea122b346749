// korval-rank: scores and ranks many membrane protein models in one run.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "profile/profile_run.hpp"
#include "rank/atomic_file.hpp"
#include "rank/progress.hpp"
#include "rank/rank_options.hpp"
#include "rank/rank_run.hpp"

namespace {

// Parses the options, opens the outputs, runs the ranking and then puts the files in place,
// turning the result into an exit status. Both output files are opened before any model is scored,
// so an unusable path ends the run early. A signal only sets interrupted, which rank_models gets
// by pointer; main then discards the files instead of committing them. The HTML report is built
// last, from what the run gathered in setup.profiles.
constexpr int status_all_scored = 0;
constexpr int status_setup_error = 2;
constexpr int status_some_failed = 3;
// The status shells show for a program ended by SIGINT. SIGTERM leads to it too, since the handler
// does not record which signal came.
constexpr int status_interrupted = 130;

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

// Very little is allowed inside a signal handler, so printing and cleaning up are left to main.
extern "C" void on_signal(int) { interrupted.store(true); }

// The flags stay zero, without SA_RESTART, so a blocking call may return early with EINTR and
// loops around write have to retry.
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
        // While shown_ is false the wait does not apply, so the first call, and the first one
        // after clear(), draws at once.
        if (shown_ && done < total && now - drawn_ < std::chrono::milliseconds(100)) return;
        drawn_ = now;
        const double elapsed = std::chrono::duration<double>(now - began_).count();
        std::string line = korval::rank::progress_line(done, total, elapsed);
        // Erases to the end of the line, so that a shorter text leaves nothing of a longer one
        // before it.
        line += "\033[K";
        std::fputc('\r', stderr);
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        shown_ = true;
    }
    // Rows that go to a file or a pipe do not disturb the bar, which then stays in place.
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

void report_setup_error(const korval::FatalError& error) {
    std::cerr << "korval-rank: " << korval::rank::one_line(error.what()) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before any input or output. Standard output then has its own buffer, hence the
    // explicit flushes below.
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
        // A full disk or closed output shows up only at the flush, so its result decides the
        // status.
        return std::cout.flush() ? status_all_scored : status_setup_error;
    }
    if (options.version) {
        std::cout << korval::rank::rank_version_text();
        return std::cout.flush() ? status_all_scored : status_setup_error;
    }

    // Installed before the temporary files exist: from here on a signal no longer kills the
    // process outright, and the files can be removed on the way out.
    install_signal_handlers();
    korval::rank::RankSetup setup;
    // Declared outside the try block so that they live until main returns. If opening the second
    // fails, the destructor of the first removes its temporary file.
    std::optional<korval::rank::AtomicFile> file;
    std::optional<korval::rank::AtomicFile> report;
    try {
        setup = korval::rank::prepare_rank(options, std::cin);
        if (!options.output.empty()) file.emplace(options.output);
        if (!options.report.empty()) report.emplace(options.report);
    } catch (const korval::FatalError& error) {
        report_setup_error(error);
        return status_setup_error;
    }

    std::ostream& out = file ? file->stream() : std::cout;
    std::optional<ProgressBar> bar;
    // The bar needs a terminal on standard error. Its argument is true only when the rows go to
    // standard output and that is a terminal as well.
    if (options.progress && ::isatty(STDERR_FILENO) != 0) bar.emplace(!file && ::isatty(STDOUT_FILENO) != 0);
    const korval::rank::RankOutcome outcome =
        korval::rank::rank_models(setup, out, &interrupted, bar ? &*bar : nullptr);
    if (bar) bar->clear();

    if (outcome.interrupted) {
        if (file) file->discard();
        if (report) report->discard();
        std::cout.flush();
        // For both files the message ends like "; out.tsv and r.html were not written".
        std::string unwritten;
        if (file) unwritten = options.output;
        if (report) unwritten += (unwritten.empty() ? "" : " and ") + options.report;
        std::cerr << "korval-rank: interrupted"
                  << (unwritten.empty() ? std::string()
                                        : "; " + unwritten + (file && report ? " were" : " was") + " not written")
                  << "\n";
        return status_interrupted;
    }
    try {
        // The rows are committed before the report is built, so a failure in the report leaves the
        // finished ranking in place.
        if (file) file->commit();
        if (report) {
            report->stream() << setup.profiles->report_html(setup.header(), setup.places);
            report->commit();
        }
    } catch (const korval::FatalError& error) {
        report_setup_error(error);
        return status_setup_error;
    }
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "korval-rank: error writing standard output\n";
        return status_setup_error;
    }
    // Failed models do not hold back the output: by now the files are committed, and only the
    // status tells a script that some rows are errors.
    if (outcome.failed > 0) {
        std::cerr << "korval-rank: " << outcome.failed << " of " << outcome.failed + outcome.scored
                  << " models failed (status error)\n";
        return status_some_failed;
    }
    return status_all_scored;
}
