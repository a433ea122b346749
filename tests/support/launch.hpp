// Running a program of the project from a test: its standard output, standard error and exit
// status captured whole, with the conditions the end-to-end tests set up (a working folder,
// standard input from a file or an open pipe, standard error on a pseudo-terminal, shell
// limits before the program starts, a signal once the program is ready for it).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace korval::testing_support {

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;  // the exit status, or 128 + the signal that ended the program
};

struct Launch {
    std::string program;
    std::vector<std::string> args;
    std::string cwd = ".";
    std::string input = "/dev/null";
    bool input_pipe = false;          // standard input a pipe that stays open and empty
    bool stderr_on_terminal = false;  // standard error a pseudo-terminal
    // Shell commands run before the program takes over the process (ulimit, trap, exec <&-).
    std::string shell;
    // Checked every 20 ms while the program runs; once it holds, `signal` is sent once.
    std::function<bool(pid_t)> ready_for_signal;
    int signal = SIGINT;
    // A run that has not ended by then is killed (and the test fails on its status).
    std::chrono::milliseconds limit{std::chrono::minutes(5)};
};

/// Runs the program to its end. Ctrl-C and SIGTERM act as at a terminal, whatever the test
/// runner set.
Outcome run(const Launch& launch);

/// Why a pseudo-terminal cannot be opened here (a root without /dev/pts mounted, say), or
/// empty when one can: a test that needs standard error on a terminal skips with the reason.
std::string no_pseudo_terminal();

/// Ready for the signal once `delay` has passed since the first check.
std::function<bool(pid_t)> after(std::chrono::milliseconds delay);

/// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    /// Writes `text` to the file `name` in the folder; its path.
    std::string write(const std::string& name, const std::string& text) const;
    /// The names in the folder, sorted.
    std::vector<std::string> entries() const { return entries_of(path_.string()); }
    static std::vector<std::string> entries_of(const std::string& directory);

private:
    std::filesystem::path path_;
};

/// The bytes of a file (empty when it cannot be read).
std::string read_file(const std::string& path);

}  // namespace korval::testing_support
