/*
 * Starts a program as a child process and collects what it writes and how it ended, with helpers
 * for the files such a test needs. run connects the child's three standard streams, spawns it,
 * then drains its output in one poll loop that also sends the requested signal and enforces the
 * time limit, and finally reads the exit status. A test that wants standard error on a terminal
 * should ask no_pseudo_terminal first, because run throws where none can be opened.
 */
#include "launch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>

namespace korval::testing_support {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string no_pseudo_terminal() {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return "no pseudo-terminal can be opened here (is /dev/pts mounted?)";
    std::string why;
    // The other side can be opened only after it is granted and unlocked, so the checks follow the
    // order in which run needs these steps.
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        why = "the pseudo-terminal cannot be unlocked here";
    } else if (const char* name = ptsname(master); name == nullptr) {
        why = "the pseudo-terminal has no name here";
    } else if (const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC); slave < 0) {
        why = std::string("the pseudo-terminal ") + name + " cannot be opened here (is /dev/pts mounted?)";
    } else {
        close(slave);
    }
    close(master);
    return why;
}

Outcome run(const Launch& launch) {
    // Close-on-exec keeps these descriptors out of the program. The copies that dup2 places on 0,
    // 1 and 2 do not inherit the flag and survive.
    int out_pipe[2];
    int err_pipe[2];
    int in_pipe[2] = {-1, -1};
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (launch.input_pipe && pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::string terminal;
    if (launch.stderr_on_terminal) {
        close(err_pipe[0]);
        close(err_pipe[1]);
        err_pipe[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (err_pipe[0] < 0 || grantpt(err_pipe[0]) != 0 || unlockpt(err_pipe[0]) != 0)
            throw std::runtime_error("no pseudo-terminal");
        terminal = ptsname(err_pipe[0]);
        // The master side takes the place of the pipe's read end. There is no write end to close
        // here, as the child opens the terminal by name.
        err_pipe[1] = -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (launch.input_pipe)
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, launch.input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    if (launch.stderr_on_terminal)
        posix_spawn_file_actions_addopen(&actions, 2, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // File actions run in the order they were added, so a relative input path is opened from the
    // test's own folder, before the change to cwd.
    posix_spawn_file_actions_addchdir_np(&actions, launch.cwd.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // An ignored signal stays ignored across exec, and so does a blocked one. Resetting both lets
    // SIGINT and SIGTERM end a program that does not handle them.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> words;
    // The shell takes the first word after the script as $0 and the rest as $@, so the quoted exec
    // passes arguments with spaces intact. As exec keeps the process id, the signal and the kill
    // reach the program itself.
    if (!launch.shell.empty()) words = {"/bin/sh", "-c", launch.shell + "\nexec \"$0\" \"$@\""};
    words.push_back(launch.program);
    words.insert(words.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    // These pointers lead into words, which must not change from here until the spawn.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent must give up its write ends, or the reads would never meet end of file and the
    // loop would not finish. The write end of the input pipe stays open until the program has
    // ended, so its standard input blocks instead of ending.
    close(out_pipe[1]);
    if (err_pipe[1] >= 0) close(err_pipe[1]);
    if (in_pipe[0] >= 0) close(in_pipe[0]);
    if (spawned != 0) throw std::runtime_error("cannot start " + words[0]);

    Outcome outcome;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    const auto began = Clock::now();
    // Without a predicate the signal counts as already sent.
    bool signalled = !launch.ready_for_signal;
    int status = 0;
    bool exited = false;
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (!signalled && launch.ready_for_signal(pid)) {
            kill(pid, launch.signal);
            signalled = true;
        }
        if (Clock::now() - began > launch.limit) kill(pid, SIGKILL);
        // The 20 ms timeout brings the loop back to the signal and limit checks even when the
        // program is silent.
        if (poll(fds, 2, 20) > 0) {
            for (int k = 0; k < 2; ++k) {
                // Any event counts, since a closed pipe may report only a hang-up; the read then
                // tells data from the end. poll skips an entry whose descriptor is -1.
                if (fds[k].fd < 0 || fds[k].revents == 0) continue;
                char buffer[65536];
                const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
                if (got > 0) {
                    sinks[k]->append(buffer, static_cast<std::size_t>(got));
                } else {  // end of the pipe; on a terminal, EIO once the program has closed it
                    close(fds[k].fd);
                    fds[k].fd = -1;
                }
            }
        }
        // A pseudo-terminal stays readable without end of file until every copy is closed.
        if (!exited && launch.stderr_on_terminal && waitpid(pid, &status, WNOHANG) == pid) {
            // The status is now collected, so the waitpid after the loop must be skipped.
            exited = true;
            if (fds[1].fd >= 0) {
                char buffer[65536];
                // Text written just before the exit may still be waiting in the terminal, so it is
                // read out before closing.
                for (ssize_t got; (got = read(fds[1].fd, buffer, sizeof buffer)) > 0;)
                    outcome.err.append(buffer, static_cast<std::size_t>(got));
                close(fds[1].fd);
                fds[1].fd = -1;
            }
        }
    }
    if (!exited) waitpid(pid, &status, 0);
    if (in_pipe[1] >= 0) close(in_pipe[1]);
    // A program ended by SIGINT, signal 2, gives 130, and one killed at the limit gives 137.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

std::function<bool(pid_t)> after(std::chrono::milliseconds delay) {
    // The start time is shared because copies of a std::function would otherwise each keep their
    // own. It is set at the first check, so time spent before the launch does not count.
    auto since = std::make_shared<std::optional<Clock::time_point>>();
    return [since, delay](pid_t) {
        if (!*since) *since = Clock::now();
        return Clock::now() - **since >= delay;
    };
}

TempDir::TempDir() {
    std::string name = (fs::temp_directory_path() / "korval-test-XXXXXX").string();
    // mkdtemp replaces the six X in place, so name holds the real folder only after this call.
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = name;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken rights away from the folder, and its entries cannot be removed without
    // them. The error codes keep the destructor from throwing.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the path is returned.
    std::ofstream(path_ / name, std::ios::binary) << text;
    return (path_ / name).string();
}

std::vector<std::string> TempDir::entries_of(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace korval::testing_support
