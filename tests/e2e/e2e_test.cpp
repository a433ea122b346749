// End-to-end cases: each runs the built program with an argument list and compares its
// standard output, standard error and exit status byte for byte.
//
// Case files (tests/e2e/*.cases) hold blocks separated by blank lines:
//
//   case: name                      unique within the file
//   args: "-i" "a.pdb" ...          each argument a double-quoted, C-escaped string
//   status: 0
//   stdout: "..."                   C-escaped; more `stdout: "..."` lines are appended
//   stdout-file: expected/x.out     or the expected bytes from a file (relative to tests/data)
//   stderr: "..."  /  stderr-file: ...
//   stdin-file: x.pdb               optional: standard input from a file (else none)
//   skip-on-windows: reason         optional: the case cannot hold for winKORVAL.exe (e.g. the
//                                   system's text for a failure differs there); skipped, with
//                                   the reason shown, when KORVAL_E2E_PLATFORM=windows
//
// Arguments may hold {tables} (the generated tables' folder), {gen} (the folder of fixtures
// that tests/e2e/make_hostile.cpp writes at build time: large, binary or special files) and
// {data} (tests/data); so may the paths of stdout-file and stderr-file.
// Expected texts may hold {exe} (the program's full path), {tables}, {gen}, {data}, and {z}
// (any fixed-point number). The program runs with tests/data as its working folder.
//
// Environment: KORVAL_E2E_BINARY runs another build of the program, KORVAL_E2E_WRAPPER
// starts it through a launcher (e.g. wine). KORVAL_E2E_PLATFORM=windows skips the cases
// marked skip-on-windows. For the Windows executable, KORVAL_E2E_CRLF=1
// requires every line feed of both outputs to come as CR LF and compares them with CR LF
// turned back into LF, and KORVAL_E2E_EXE gives the text that {exe} stands for (the path
// as Windows reports it, Z:\...).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Case {
    std::string file;
    std::string name;
    std::vector<std::string> args;
    int status = 0;
    std::string out;
    std::string err;
    std::string stdin_file;
    std::string windows_skip;
};

std::string program() {
    if (const char* override_path = std::getenv("KORVAL_E2E_BINARY")) return override_path;
    return KORVAL_BINARY;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string substitute(std::string text) {
    text = replace_all(std::move(text), "{tables}", KORVAL_TABLES_DIR);
    text = replace_all(std::move(text), "{gen}", KORVAL_GENERATED_DIR);
    return replace_all(std::move(text), "{data}", KORVAL_DATA_DIR);
}

// Reads the double-quoted, C-escaped strings of `text`.
std::vector<std::string> quoted_strings(const std::string& text, const std::string& where) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        if (text[i] != '"') throw std::runtime_error(where + ": expected a quoted string");
        std::string value;
        for (++i; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] != '\\') {
                value += text[i];
                continue;
            }
            if (++i == text.size()) break;
            switch (text[i]) {
                case 'n': value += '\n'; break;
                case 't': value += '\t'; break;
                case 'r': value += '\r'; break;
                case 'f': value += '\f'; break;
                case 'v': value += '\v'; break;
                case '0': value += '\0'; break;
                case 'x': {
                    value += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                    break;
                }
                default: value += text[i]; break;
            }
        }
        if (i >= text.size()) throw std::runtime_error(where + ": unterminated string");
        ++i;
        out.push_back(value);
    }
    return out;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::vector<Case> load_cases() {
    std::vector<Case> cases;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(KORVAL_CASES_DIR))
        if (entry.path().extension() == ".cases") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::ifstream in(file);
        std::string line;
        Case current;
        bool open = false;
        int number = 0;
        auto finish = [&] {
            if (open) cases.push_back(current);
            current = Case{};
            open = false;
        };
        while (std::getline(in, line)) {
            ++number;
            const std::string where = file.filename().string() + ":" + std::to_string(number);
            if (line.empty()) {
                finish();
                continue;
            }
            if (line[0] == '#') continue;
            const std::size_t colon = line.find(": ");
            const std::string key = colon == std::string::npos ? line.substr(0, line.size() - 1) : line.substr(0, colon);
            const std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 2);
            open = true;
            current.file = file.stem().string();
            if (key == "case") current.name = value;
            else if (key == "args") current.args = quoted_strings(value, where);
            else if (key == "status") current.status = std::stoi(value);
            else if (key == "stdout") for (auto& s : quoted_strings(value, where)) current.out += s;
            else if (key == "stderr") for (auto& s : quoted_strings(value, where)) current.err += s;
            else if (key == "stdout-file") current.out += read_bytes(fs::path(KORVAL_DATA_DIR) / substitute(value));
            else if (key == "stderr-file") current.err += read_bytes(fs::path(KORVAL_DATA_DIR) / substitute(value));
            else if (key == "stdin-file") current.stdin_file = value;
            else if (key == "skip-on-windows") current.windows_skip = value;
            else throw std::runtime_error(where + ": unknown key " + key);
        }
        finish();
    }
    return cases;
}

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;
};

Outcome run_program(const Case& c) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string input = c.stdin_file.empty() ? "/dev/null" : c.stdin_file;
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
    posix_spawn_file_actions_addchdir_np(&actions, KORVAL_DATA_DIR);

    std::vector<std::string> words;
    if (const char* wrapper = std::getenv("KORVAL_E2E_WRAPPER")) words.emplace_back(wrapper);
    words.push_back(program());
    for (const std::string& a : c.args) words.push_back(substitute(a));
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned != 0) throw std::runtime_error("cannot start " + words[0]);

    Outcome outcome;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open_count = 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (open_count > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, 1000) <= 0) continue;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            char buffer[65536];
            const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[k]->append(buffer, static_cast<std::size_t>(got));
            } else {
                close(fds[k].fd);
                fds[k].fd = -1;
                --open_count;
            }
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

// The program's full path as it reports it.
std::string exe_text() {
    if (const char* text = std::getenv("KORVAL_E2E_EXE")) return text;
    return fs::canonical(program()).string();
}

bool on_windows() {
    const char* platform = std::getenv("KORVAL_E2E_PLATFORM");
    return platform != nullptr && std::string(platform) == "windows";
}

bool crlf_output() {
    const char* flag = std::getenv("KORVAL_E2E_CRLF");
    return flag != nullptr && std::string(flag) == "1";
}

// Output written in text mode, where each line feed became CR LF, turned back into what the
// program wrote; false when a line feed came without its carriage return.
bool undo_crlf(std::string& text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') return false;
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            plain += '\n';
            ++i;
        } else {
            plain += text[i];
        }
    }
    text = std::move(plain);
    return true;
}

// The expected text with its placeholders filled in, as a regular expression when it holds {z}.
bool matches(const std::string& expected_template, const std::string& actual) {
    std::string expected = replace_all(expected_template, "{exe}", exe_text());
    expected = substitute(expected);
    if (expected.find("{z}") == std::string::npos) return expected == actual;
    std::string pattern;
    std::size_t pos = 0;
    for (std::size_t at = expected.find("{z}"); at != std::string::npos; at = expected.find("{z}", pos)) {
        for (char ch : expected.substr(pos, at - pos)) {
            if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos) pattern += '\\';
            pattern += ch;
        }
        pattern += "-?[0-9]+\\.[0-9]+";
        pos = at + 3;
    }
    for (char ch : expected.substr(pos)) {
        if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos) pattern += '\\';
        pattern += ch;
    }
    return std::regex_match(actual, std::regex(pattern));
}

// A case shows as its file and name in test listings.
void PrintTo(const Case& c, std::ostream* os) { *os << c.file << ".cases: " << c.name; }

class EndToEnd : public testing::TestWithParam<Case> {};

TEST_P(EndToEnd, OutputErrorAndStatus) {
    const Case& c = GetParam();
    if (!c.windows_skip.empty() && on_windows()) GTEST_SKIP() << "not on Windows: " << c.windows_skip;
    Outcome outcome = run_program(c);
    if (crlf_output()) {
        EXPECT_TRUE(undo_crlf(outcome.out)) << "standard output has a line feed without CR:\n" << outcome.out;
        EXPECT_TRUE(undo_crlf(outcome.err)) << "standard error has a line feed without CR:\n" << outcome.err;
    }
    EXPECT_TRUE(matches(c.out, outcome.out)) << "standard output\n--- expected ---\n"
                                             << c.out << "\n--- actual ---\n" << outcome.out;
    EXPECT_TRUE(matches(c.err, outcome.err)) << "standard error\n--- expected ---\n"
                                             << c.err << "\n--- actual ---\n" << outcome.err;
    EXPECT_EQ(outcome.status, c.status);
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
    std::string name = info.param.file + "_" + info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, testing::ValuesIn(load_cases()), case_name);

}  // namespace
