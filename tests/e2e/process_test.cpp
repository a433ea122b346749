// End-to-end tests of the program as a process among others: interrupted by Ctrl-C, its
// reader gone (| head -1), its standard output on a full disk, its input a pipe as process
// substitution gives (-i <(zcat model.pdb.gz)), its input file unreadable. Each starts the
// built program with the fixtures of tests/data/hostile and watches it from outside.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string program() {
    if (const char* override_path = std::getenv("KORVAL_E2E_BINARY")) return override_path;
    return KORVAL_BINARY;
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// A run of the program, its standard output and error read through pipes.
class Process {
public:
    struct Options {
        std::string stdout_path;               // standard output to this file instead of a pipe
        bool no_reader = false;                // standard output a pipe whose reader is gone
        std::vector<std::pair<int, int>> fds;  // extra descriptors: (descriptor in the child, ours)
        bool keep_ignored_signals = false;     // start with this process's ignored signals
    };

    Process(const std::vector<std::string>& args, const Options& options) {
        int out_pipe[2] = {-1, -1};
        int err_pipe[2];
        if (options.stdout_path.empty() && pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        if (options.no_reader) {
            close(out_pipe[0]);
            out_pipe[0] = -1;
        }
        if (pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (options.stdout_path.empty())
            posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, options.stdout_path.c_str(), O_WRONLY | O_TRUNC, 0);
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
        for (const auto& [child_fd, our_fd] : options.fds) posix_spawn_file_actions_adddup2(&actions, our_fd, child_fd);
        posix_spawn_file_actions_addchdir_np(&actions, KORVAL_DATA_DIR);

        // Ctrl-C and a closed pipe act as they do at a terminal, whatever the test runner set.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        if (!options.keep_ignored_signals) sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        std::vector<std::string> words{program()};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (out_pipe[1] >= 0) close(out_pipe[1]);
        close(err_pipe[1]);
        if (spawned != 0) throw std::runtime_error("cannot start " + words[0]);
        out_fd_ = out_pipe[0];
        err_fd_ = err_pipe[0];
    }

    ~Process() {
        if (!status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close_out();
        if (err_fd_ >= 0) close(err_fd_);
    }

    /// Reads both outputs until standard output holds `text` `count` times, the outputs end
    /// or the time runs out; true when the text was seen.
    bool read_until(const std::string& text, int count, Clock::duration limit) {
        const auto deadline = Clock::now() + limit;
        while (occurrences(text) < count && Clock::now() < deadline && (out_fd_ >= 0 || err_fd_ >= 0)) pump(100);
        return occurrences(text) >= count;
    }

    /// Closes our end of the standard output pipe: the reader goes away.
    void close_out() {
        if (out_fd_ >= 0) close(out_fd_);
        out_fd_ = -1;
    }

    /// Waits for the end of the process, reading its outputs meanwhile; the wait status, or
    /// nothing when it is still running after `limit`.
    std::optional<int> wait(Clock::duration limit) {
        const auto deadline = Clock::now() + limit;
        while (!status_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
                break;
            }
            if (Clock::now() >= deadline) return std::nullopt;
            if (!pump(10)) usleep(1000);
        }
        while (pump(0)) {
        }
        return status_;
    }

    pid_t pid() const { return pid_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    int occurrences(const std::string& text) const {
        int n = 0;
        for (std::size_t at = out_.find(text); at != std::string::npos; at = out_.find(text, at + 1)) ++n;
        return n;
    }

    // One poll of both outputs; true when something was read.
    bool pump(int timeout_ms) {
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        if (out_fd_ < 0 && err_fd_ < 0) return false;
        if (poll(fds, 2, timeout_ms) <= 0) return false;
        bool any = false;
        std::string* sinks[2] = {&out_, &err_};
        int* owners[2] = {&out_fd_, &err_fd_};
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            char buffer[65536];
            const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[k]->append(buffer, static_cast<std::size_t>(got));
                any = true;
            } else {
                close(*owners[k]);
                *owners[k] = -1;
            }
        }
        return any;
    }

    pid_t pid_ = 0;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    std::optional<int> status_;
};

bool killed_by(const std::optional<int>& status, int signal_number) {
    return status && WIFSIGNALED(*status) && WTERMSIG(*status) == signal_number;
}

bool exited_with(const std::optional<int>& status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// Three membrane residues whose decoys are quick to score: -n 1e9 runs for many minutes;
// 2e7 runs for seconds, its first progress line after 140,000 decoys. (Every decoy of this
// structure has the same energy: a run that goes to its end stops with a fatal error.)
const std::vector<std::string> endless_z_run{"-i", "hostile/three.pdb", "-x", "hostile/three.xml",
                                             "-e", "hostile/pairs.intp", "-z", "-n", "1e9"};
const std::vector<std::string> long_z_run{"-i", "hostile/three.pdb", "-x", "hostile/three.xml",
                                          "-e", "hostile/pairs.intp", "-z", "-n", "2e7"};
const std::vector<std::string> base_run{"-i", "hostile/base.pdb", "-x", "hostile/base.xml", "-e",
                                        "hostile/pairs.intp"};
const std::string base_report =
    "\nFile: hostile/base.pdb\n\nChain: A ... OK\n\n2 residues in the lipid bilayer\n\nE = 9.0000\n\n";
const std::string output_failure = "KORVAL: error writing standard output\n";

// ---- Ctrl-C

TEST(Interrupt, ProgressOfALongZScoreRunMovesAndCtrlCEndsItWithinASecond) {
    Process run(endless_z_run, {});
    // The first line comes at 0.7 % of the decoys, the next 0.7 % later.
    ASSERT_TRUE(run.read_until(" generated]\r", 2, 300s)) << "stdout so far: " << run.out();
    EXPECT_NE(run.out().find(" 1% [random sequence decoys: 7000000/1e9 generated]\r"), std::string::npos);
    EXPECT_NE(run.out().find("% [random sequence decoys: 14000000/1e9 generated]\r"), std::string::npos);
    const auto sent = Clock::now();
    kill(run.pid(), SIGINT);
    const std::optional<int> status = run.wait(1s);
    EXPECT_TRUE(killed_by(status, SIGINT)) << "still running or ended otherwise, "
                                           << std::chrono::duration<double>(Clock::now() - sent).count() << " s";
    EXPECT_EQ(run.err(), "");
}

// ---- The reader goes away (| head -1)

TEST(ClosedPipe, ReaderGoneDuringAZScoreRunEndsTheRunQuietly) {
    for (const bool ignored_by_parent : {false, true}) {
        SCOPED_TRACE(ignored_by_parent ? "SIGPIPE ignored by the parent" : "SIGPIPE as at a terminal");
        struct sigaction previous {};
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        if (ignored_by_parent) sigaction(SIGPIPE, &ignore, &previous);
        Process::Options options;
        options.keep_ignored_signals = ignored_by_parent;
        Process run(long_z_run, options);
        if (ignored_by_parent) sigaction(SIGPIPE, &previous, nullptr);
        ASSERT_TRUE(run.read_until("\n", 1, 60s));
        run.close_out();  // head -1 has its line
        const std::optional<int> status = run.wait(120s);
        EXPECT_TRUE(killed_by(status, SIGPIPE)) << "status " << (status ? *status : -1);
        EXPECT_EQ(run.err(), "");
    }
}

TEST(ClosedPipe, ReaderGoneBeforeTheReportEndsTheRunQuietly) {
    Process::Options options;
    options.no_reader = true;
    Process run(base_run, options);
    const std::optional<int> status = run.wait(60s);
    EXPECT_TRUE(killed_by(status, SIGPIPE)) << "status " << (status ? *status : -1);
    EXPECT_EQ(run.err(), "");
}

// ---- Standard output on a full disk

TEST(FullDisk, ARunWhoseReportCannotBeWrittenFails) {
    Process::Options options;
    options.stdout_path = "/dev/full";
    Process run(base_run, options);
    const std::optional<int> status = run.wait(60s);
    EXPECT_TRUE(exited_with(status, 2)) << "status " << (status ? *status : -1);
    EXPECT_EQ(run.err(), output_failure);
}

TEST(FullDisk, ALongZScoreRunStopsAtOnce) {
    Process::Options options;
    options.stdout_path = "/dev/full";
    Process run(long_z_run, options);
    // The report up to E is flushed before the first decoy: the failure shows there.
    const std::optional<int> status = run.wait(10s);
    EXPECT_TRUE(exited_with(status, 2)) << "status " << (status ? *status : -1);
    EXPECT_EQ(run.err(), output_failure);
}

// ---- A pipe as input path (-i <(zcat model.pdb.gz))

TEST(PipePath, StructureAndTableReadFromPipesLikeFiles) {
    int structure[2];
    int table[2];
    ASSERT_EQ(pipe2(structure, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(table, O_CLOEXEC), 0);
    // Our read ends out of the way of the child's descriptors 3 and 4.
    for (int* fd : {&structure[0], &table[0]}) {
        const int moved = fcntl(*fd, F_DUPFD_CLOEXEC, 100);
        ASSERT_GE(moved, 0);
        close(*fd);
        *fd = moved;
    }
    Process::Options options;
    options.fds = {{3, structure[0]}, {4, table[0]}};
    Process run({"-i", "/dev/fd/3", "-x", "hostile/base.xml", "-e", "/dev/fd/4"}, options);
    close(structure[0]);
    close(table[0]);
    // More than a pipe holds at once: 3,000 REMARK lines before the coordinates.
    std::string contents;
    for (int i = 0; i < 3000; ++i)
        contents += "REMARK 999 A LINE OF REMARKS THAT IS LONG ENOUGH TO BE READ BY COLUMNS        \n";
    contents += file_text(fs::path(KORVAL_DATA_DIR) / "hostile/base.pdb");
    const std::string table_text = file_text(fs::path(KORVAL_DATA_DIR) / "hostile/pairs.intp");
    ASSERT_EQ(write(table[1], table_text.data(), table_text.size()), static_cast<ssize_t>(table_text.size()));
    close(table[1]);
    std::size_t written = 0;
    while (written < contents.size()) {
        const ssize_t got = write(structure[1], contents.data() + written, contents.size() - written);
        ASSERT_GT(got, 0);
        written += static_cast<std::size_t>(got);
    }
    close(structure[1]);
    const std::optional<int> status = run.wait(60s);
    EXPECT_TRUE(exited_with(status, 0)) << "status " << (status ? *status : -1);
    EXPECT_EQ(run.out(),
              "\nFile: /dev/fd/3\n\nChain: A ... OK\n\n2 residues in the lipid bilayer\n\nE = 9.0000\n\n");
    EXPECT_EQ(run.err(), "\nWarning: unexpected file extension for -i argument\n");
}

// ---- An unreadable file (no read permission)

// Runs the program as an unprivileged user when this process is root (root reads every
// file); the wait status and both outputs, or nothing when that cannot be done here.
struct Unprivileged {
    int status = -1;
    std::string out;
    std::string err;
};

std::optional<Unprivileged> run_unprivileged(const std::vector<std::string>& args) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return std::nullopt;
    const std::string binary = program();
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        signal(SIGPIPE, SIG_DFL);
        if (chdir("/") != 0) _exit(125);
        if (geteuid() == 0) {
            constexpr uid_t nobody = 65534;
            if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
                std::fputs("@@ cannot drop privileges", stderr);
                _exit(125);
            }
        }
        std::vector<std::string> words{binary};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        std::fputs("@@ cannot run the program", stderr);
        _exit(125);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    Unprivileged result;
    char buffer[4096];
    for (ssize_t got; (got = read(out_pipe[0], buffer, sizeof buffer)) > 0;)
        result.out.append(buffer, static_cast<std::size_t>(got));
    for (ssize_t got; (got = read(err_pipe[0], buffer, sizeof buffer)) > 0;)
        result.err.append(buffer, static_cast<std::size_t>(got));
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 125 && result.err.starts_with("@@")) return std::nullopt;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

class Unreadable : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "korval-unreadable-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
        for (const char* name : {"base.pdb", "base.xml", "pairs.intp"}) {
            fs::copy_file(fs::path(KORVAL_DATA_DIR) / "hostile" / name, folder_ / name);
            unlock(name);
        }
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    std::string path(const char* name) const { return (folder_ / name).string(); }
    void lock(const char* name) const { fs::permissions(folder_ / name, fs::perms::none); }
    void unlock(const char* name) const {
        fs::permissions(folder_ / name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }

    fs::path folder_;
};

TEST_F(Unreadable, TableWithoutReadPermission) {
    lock("pairs.intp");
    const auto run = run_unprivileged({"-i", path("base.pdb"), "-x", path("base.xml"), "-e", path("pairs.intp")});
    if (!run) GTEST_SKIP() << "cannot run the program as an unprivileged user here";
    EXPECT_EQ(run->status, 2);
    EXPECT_EQ(run->out, "");
    EXPECT_EQ(run->err, "\nError while reading " + path("pairs.intp") + ":\n\tPermission denied\n");
}

TEST_F(Unreadable, StructureOrAnnotationWithoutReadPermission) {
    for (const char* name : {"base.pdb", "base.xml"}) {
        lock(name);
        const auto run =
            run_unprivileged({"-i", path("base.pdb"), "-x", path("base.xml"), "-e", path("pairs.intp")});
        if (!run) GTEST_SKIP() << "cannot run the program as an unprivileged user here";
        EXPECT_EQ(run->status, 2) << name;
        EXPECT_EQ(run->out, "\nFile: " + path("base.pdb") + "\n\n") << name;
        EXPECT_EQ(run->err, "\nError in " + fs::canonical(program()).string() + " while reading " + path(name) +
                                ":\n\tPermission denied\n")
            << name;
        unlock(name);
    }
}

}  // namespace
