// korval-rank and korval-derive as processes under faults a shared machine brings: memory and
// file size limits, Ctrl-C and SIGTERM while a wait or a long decoy is under way, FIFOs
// without a writer, closed standard input, NUL bytes in lists, outputs that are folders or
// inputs. Each run is watched from outside; a signal is sent once the program is seen to be
// ready for it (its handler installed, its processor time spent), never after a fixed delay
// alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include "launch.hpp"
#include "man_page.hpp"

extern char** environ;

namespace {

using namespace korval::testing_support;

namespace fs = std::filesystem;
using testing::HasSubstr;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string data = KORVAL_RANK_DATA_DIR;
const std::string table = std::string(KORVAL_TABLES_DIR) + "/full.intp";

std::string rank_binary() {
    if (const char* other = std::getenv("KORVAL_RANK_E2E_BINARY")) return other;
    return KORVAL_RANK_BINARY;
}

std::string derive_binary() {
    if (const char* other = std::getenv("KORVAL_DERIVE_E2E_BINARY")) return other;
    return KORVAL_DERIVE_BINARY;
}

// The processor time of a process so far, in clock ticks.
long long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t after_name = text.rfind(')');
    if (after_name == std::string::npos) return 0;
    std::istringstream fields(text.substr(after_name + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    return utime + stime;
}

// Whether the process catches `signal` (its handler is installed).
bool catches(pid_t pid, int signal) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// Ready once the handler is installed and then `settle` has passed (for a wait that cannot
// be seen from outside: the program then waits at it, or has not reached it yet).
std::function<bool(pid_t)> handler_then(std::chrono::milliseconds settle) {
    auto since = std::make_shared<std::optional<Clock::time_point>>();
    return [since, settle](pid_t pid) {
        if (!*since && catches(pid, SIGINT)) *since = Clock::now();
        return *since && Clock::now() - **since >= settle;
    };
}

// korval-rank (or the build named by KORVAL_RANK_E2E_BINARY), started in the rank fixtures'
// folder, stopped after two minutes.
Launch rank_launch() {
    Launch launch;
    launch.program = rank_binary();
    launch.cwd = data;
    launch.limit = std::chrono::minutes(2);
    return launch;
}

Outcome rank(std::vector<std::string> args, std::string shell = {}) {
    Launch launch = rank_launch();
    launch.args = std::move(args);
    launch.shell = std::move(shell);
    return run(launch);
}

// The rows of a TSV output, each split at its tabs (the lines of "#" and the column names left out).
std::vector<std::vector<std::string>> rows_of(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#' || line.rfind("model\t", 0) == 0) continue;
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        rows.push_back(fields);
    }
    return rows;
}

// The status and message columns of each row.
std::vector<std::pair<std::string, std::string>> statuses(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> result;
    for (const auto& row : rows_of(text)) result.emplace_back(row.at(1), row.back());
    return result;
}

// A run under a memory or thread limit cannot work under the sanitizers, which reserve
// terabytes of address space for their own bookkeeping.
bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return std::getenv("ASAN_OPTIONS") != nullptr;
}

// ---- 1. A failure outside a model's row: one line, status 2, no temporary file ----------

TEST(Aborts, MemoryRunningOutWhileReadingTheInputsEndsWithOneLineAndStatusTwo) {
    if (sanitized()) GTEST_SKIP() << "address space limits do not work under the sanitizers";
    TempDir dir;
    const std::string out = dir / "rows.tsv";
    const std::string limit = "ulimit -v 400000";  // 400 MB: less than endless zeros
    const std::vector<std::vector<std::string>> cases = {
        {"-e", "/dev/zero", "-x", "1afo.xml", "1afo.pdb", "-o", out},   // the table
        {"-e", table, "-x", "/dev/zero", "-o", out},                     // the annotation list
        {"-e", table, "-x", "1afo.xml", "-f", "/dev/zero", "-o", out},   // the model list
    };
    for (const auto& args : cases) {
        const Outcome outcome = rank(args, limit);
        EXPECT_EQ(outcome.status, 2) << args[1] << args[3];
        EXPECT_EQ(outcome.err, "korval-rank: Error: out of memory\n");
        EXPECT_EQ(outcome.out, "");
        EXPECT_TRUE(dir.entries().empty());
    }
}

TEST(Aborts, ThreadsThatCannotStartEndTheRunWithOneLineAndStatusTwo) {
    if (sanitized()) GTEST_SKIP() << "address space limits do not work under the sanitizers";
    TempDir dir;
    std::string list;
    for (int i = 0; i < 4096; ++i) list += "1afo.pdb\n";
    const std::string models = dir.write("models.txt", list);
    const std::string out = dir / "rows.tsv";
    // Each thread's stack is 8 MiB of address space: 4096 of them do not fit in 1 GB.
    const Outcome outcome =
        rank({"-e", table, "-x", "1afo.xml", "-f", models, "-j", "4096", "-o", out}, "ulimit -s 8192; ulimit -v 1000000");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_THAT(outcome.err, testing::MatchesRegex("korval-rank: Error: cannot start thread [0-9]+ of the 4096 asked "
                                                   "for: Resource temporarily unavailable\n"));
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"models.txt"});
}

TEST(Aborts, ClosedOrUnreadableStandardInputAsTheModelList) {
    TempDir dir;
    const struct {
        std::string shell;
        std::string input;
        std::string reason;
    } cases[] = {
        {"exec <&-", "/dev/null", "Bad file descriptor"},  // closed
        {"", "/", "Is a directory"},                        // a directory on standard input
    };
    for (const auto& c : cases) {
        Launch launch = rank_launch();
        launch.args = {"-e", table, "-x", "1afo.xml", "-f", "-", "-o", dir / "rows.tsv"};
        launch.shell = c.shell;
        launch.input = c.input;
        const Outcome outcome = run(launch);
        EXPECT_EQ(outcome.status, 2) << c.reason;
        EXPECT_EQ(outcome.err, "korval-rank: Error while reading the model list from standard input: " + c.reason + "\n");
        EXPECT_TRUE(dir.entries().empty());
    }
}

// ---- 2. Ctrl-C and SIGTERM: every wait ends, status 130, nothing half-written ------------

// A model whose decoys cannot reach the identity asked but by the one arrangement in
// 10^29 that swaps every residue name: its first decoy's swapping goes on and on.
std::string endless_decoy_model(const TempDir& dir) {
    std::string pdb;
    for (int i = 1; i <= 101; ++i) {
        const double angle = i * 100.0 * M_PI / 180.0;
        char line[100];
        std::snprintf(line, sizeof line, "ATOM  %5d  CA  %s A%4d    %8.3f%8.3f%8.3f  1.00  0.00           C\n", i,
                      i % 2 == 0 ? "ALA" : "LEU", i, 2.3 * std::cos(angle), 2.3 * std::sin(angle), 1.5 * i);
        pdb += line;
    }
    pdb += "END\n";
    dir.write("endless.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<pdbtm ID=\"endless\" TMP=\"yes\">\n"
              "  <CHAIN CHAINID=\"A\" NUM_TM=\"1\" TYPE=\"alpha\">\n"
              "    <REGION seq_beg=\"1\" pdb_beg=\"1\" seq_end=\"101\" pdb_end=\"101\" type=\"H\"/>\n"
              "  </CHAIN>\n</pdbtm>\n");
    return dir.write("endless.pdb", pdb);
}

TEST(Signals, CtrlCAndSigtermStopADecoyWhoseSwappingRunsLong) {
    TempDir dir;
    const std::string model = endless_decoy_model(dir);
    const std::string out = dir.write("rows.tsv", "rows of an earlier run\n");
    for (const int signal : {SIGINT, SIGTERM}) {
        Launch launch = rank_launch();
        // The identity can fall to 1/101 (the last position keeps its name) and no further.
        launch.args = {"-e", table, "-x", dir / "endless.xml", "-z", "-n", "3", "-p", "0.0099011", "-o", out, model};
        launch.signal = signal;
        // A second of processor time: the model's E is long done, its first decoy under way.
        launch.ready_for_signal = [](pid_t pid) { return catches(pid, SIGINT) && cpu_ticks(pid) >= sysconf(_SC_CLK_TCK); };
        const Outcome outcome = run(launch);
        EXPECT_EQ(outcome.status, 130) << signal;
        EXPECT_EQ(outcome.err, "korval-rank: interrupted; " + out + " was not written\n");
        EXPECT_EQ(read_file(out), "rows of an earlier run\n");
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"endless.pdb", "endless.xml", "rows.tsv"}));
    }
}

TEST(Signals, CtrlCStopsTheWaitForAFifoWithoutAWriter) {
    TempDir dir;
    const std::string fifo = dir / "model.pdb";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string out = dir / "rows.tsv";
    Launch launch = rank_launch();
    launch.args = {"-e", table, "-x", "1afo.xml", "-o", out, fifo};
    launch.ready_for_signal = handler_then(1500ms);
    const Outcome outcome = run(launch);
    EXPECT_EQ(outcome.status, 130);
    EXPECT_EQ(outcome.err, "korval-rank: interrupted; " + out + " was not written\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"model.pdb"});
}

TEST(Signals, CtrlCStopsTheReadingOfTheModelListFromStandardInput) {
    TempDir dir;
    Launch launch = rank_launch();
    launch.args = {"-e", table, "-x", "1afo.xml", "-f", "-", "-o", dir / "rows.tsv"};
    launch.input_pipe = true;  // open, and nothing comes
    launch.ready_for_signal = handler_then(1000ms);
    const Outcome outcome = run(launch);
    EXPECT_EQ(outcome.status, 130);
    EXPECT_EQ(outcome.err, "korval-rank: interrupted\n");
    EXPECT_TRUE(dir.entries().empty());
}

TEST(Signals, AFifoWithAWriterIsStillReadWhole) {
    TempDir dir;
    const std::string fifo = dir / "model.pdb";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The writer comes after the program has opened the FIFO and waits at it.
    Launch launch = rank_launch();
    launch.args = {"-e", table, "-x", "1afo.xml", "--seed", "1", fifo, "1afo.pdb"};
    launch.shell = "(sleep 1; cat 1afo.pdb > '" + fifo + "') &";
    const Outcome outcome = run(launch);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto rows = rows_of(outcome.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(rows[0].begin() + 1, rows[0].begin() + 5),
              std::vector<std::string>(rows[1].begin() + 1, rows[1].begin() + 5));
}

// ---- 3. No silent wrong row ------------------------------------------------------------------

TEST(WrongRows, ANulByteInAListedPathMakesAnErrorRow) {
    TempDir dir;
    const std::string nul_path = std::string("1afo.pdb\0.old", 13);
    const std::string models = dir.write("models.txt", nul_path + "\n1afo.pdb\n");
    const Outcome from_list = rank({"-e", table, "-x", "1afo.xml", "--sort", "none", "-f", models});
    EXPECT_EQ(from_list.status, 3);
    const auto rows = statuses(from_list.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], std::make_pair(std::string("error"),
                                      std::string("Error: the model path holds a NUL byte, which no file name can hold")));
    EXPECT_EQ(rows[1].first, "ok");

    // In the annotation list: the model's path, and the annotation's.
    const std::string pairs = dir.write("pairs.tsv", nul_path + "\t1afo.xml\n1afo.pdb\t1afo.xml" + std::string("\0x", 2) + "\n");
    const Outcome from_pairs = rank({"-e", table, "-x", pairs});
    EXPECT_EQ(from_pairs.status, 2);
    EXPECT_THAT(from_pairs.err, HasSubstr("NUL byte"));
}

// ---- 4. No lost work, no input written over ------------------------------------------------

TEST(LostWork, OutputsThatAreFoldersOrInputsAreRefusedBeforeAnyModelIsRead) {
    TempDir dir;
    // A model that would hold the run at its first read: only a check made before scoring
    // lets these runs end.
    const std::string fifo = dir / "waiting.pdb";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir.path() / "folder");
    const std::string model = dir.write("model.pdb", read_file(data + "/1afo.pdb"));
    const std::string list = dir.write("models.txt", fifo + "\n" + model + "\n");
    const std::string table_copy = dir.write("table.intp", read_file(table));
    const std::string link = dir / "link.pdb";
    fs::create_symlink(model, link);
    const struct {
        std::vector<std::string> outputs;
        std::string err;
    } cases[] = {
        {{"-o", dir / "folder"}, "korval-rank: Error: cannot write " + dir / "folder" + ": Is a directory\n"},
        {{"--report", dir / "folder"}, "korval-rank: Error: cannot write " + dir / "folder" + ": Is a directory\n"},
        {{"-o", model}, "korval-rank: Error: -o " + model + " is an input of the run; it would be written over\n"},
        {{"-o", link},
         "korval-rank: Error: -o " + link + " is the same file as the input " + model + "; it would be written over\n"},
        {{"-o", list}, "korval-rank: Error: -o " + list + " is an input of the run; it would be written over\n"},
        {{"--report", table_copy},
         "korval-rank: Error: --report " + table_copy + " is an input of the run; it would be written over\n"},
        {{"-o", dir / "same", "--report", dir / "same"}, ""},  // one file for both
        {{"-o", dir / "new", "--report", dir / "new"}, ""},
    };
    const std::string before = read_file(model);
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-e", table_copy, "-x", "1afo.xml", "-f", list};
        args.insert(args.end(), c.outputs.begin(), c.outputs.end());
        if (c.err.empty()) {
            // One file for both outputs, there or not yet: the second would replace the first.
            std::ofstream(dir / "same") << "earlier\n";
            const Outcome outcome = rank(args);
            EXPECT_EQ(outcome.status, 2);
            EXPECT_EQ(outcome.err, "korval-rank: Error: -o " + c.outputs[1] + " and --report " + c.outputs[3] +
                                       " are one file; the one would be written over by the other\n");
            continue;
        }
        Launch launch = rank_launch();
        launch.args = args;
        launch.limit = 60s;
        const Outcome outcome = run(launch);
        EXPECT_EQ(outcome.status, 2) << c.err;
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(outcome.out, "");
    }
    EXPECT_EQ(read_file(model), before);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"folder", "link.pdb", "model.pdb", "models.txt", "same",
                                                       "table.intp", "waiting.pdb"}));
}

TEST(LostWork, AnOutputFileKeepsItsModeAndASymbolicLinkStays) {
    TempDir dir;
    const std::string out = dir.write("rows.tsv", "earlier\n");
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                    fs::perm_options::replace);
    const std::string link = dir / "latest.tsv";
    fs::create_symlink("rows.tsv", link);
    const Outcome outcome = rank({"-e", table, "-x", "1afo.xml", "1afo.pdb", "-o", link});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "rows.tsv");
    EXPECT_THAT(read_file(out), HasSubstr("1afo.pdb\tok\t"));
    EXPECT_EQ(fs::status(out).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The provenance goes beside the path given to -o.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"latest.tsv", "latest.tsv.meta.json", "rows.tsv"}));
}

TEST(LostWork, AFailedWriteLeavesTheEarlierFileAndNoTemporaryFile) {
    TempDir dir;
    std::string list;
    for (int i = 0; i < 40; ++i) list += "1afo.pdb\n";  // rows well beyond the size limit below
    const std::string models = dir.write("models.txt", list);
    const std::string out = dir.write("rows.tsv", "earlier\n");
    // Writes beyond 1024 bytes fail (EFBIG), SIGXFSZ ignored as a shell may leave it.
    const Outcome outcome =
        rank({"-e", table, "-x", "1afo.xml", "-f", models, "-o", out}, "trap '' XFSZ; ulimit -f 2");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "korval-rank: Error: cannot write " + out + ": File too large\n");
    EXPECT_EQ(read_file(out), "earlier\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"models.txt", "rows.tsv"}));
}

// ---- 6. Memory bounded by what a real model needs -----------------------------------------

TEST(Memory, AChainListedThousandsOfTimesIsRefusedNotMultiplied) {
    TempDir dir;
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<pdbtm ID=\"1afo\" TMP=\"yes\">\n";
    for (int i = 0; i < 2000; ++i)
        xml += "  <CHAIN CHAINID=\"A\" NUM_TM=\"1\" TYPE=\"alpha\">\n"
               "    <REGION seq_beg=\"1\" pdb_beg=\"62\" seq_end=\"40\" pdb_end=\"101\" type=\"H\"/>\n  </CHAIN>\n";
    xml += "</pdbtm>\n";
    const std::string annotation = dir.write("many.xml", xml);
    // Without the bound, this model's pairs would need some 9 GB: the limit keeps the test
    // from taking the machine's memory should the bound be lost.
    const Outcome outcome =
        rank({"-e", table, "-x", annotation, "1afo.pdb"}, sanitized() ? std::string() : "ulimit -v 2000000");
    EXPECT_EQ(outcome.status, 3);
    EXPECT_THAT(statuses(outcome.out),
                testing::ElementsAre(std::make_pair(
                    std::string("error"), "Error: " + annotation +
                                              " lists chain A 2000 times; korval-rank scores a chain listed at most 4 "
                                              "times")));
}

// ---- 7. One rule in both programs -----------------------------------------------------------

TEST(Agreement, DigitsAboveTenThousandAreRefusedAsKorvalRefusesThem) {
    for (const std::string digits : {"10001", "1e9"}) {
        const Outcome outcome = rank({"-e", table, "-x", "1afo.xml", "-d", digits, "1afo.pdb"});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.err,
                  "korval-rank: Error: -d argument must be <=10000\nTry 'korval-rank --help' for more information.\n");
    }
    EXPECT_EQ(rank({"-e", table, "-x", "1afo.xml", "-d", "10000", "1afo.pdb"}).status, 0);
}

// ---- korval-derive ----------------------------------------------------------------------------

const std::string derive_data = std::string(KORVAL_DATA_DIR) + "/derive/train";

Outcome derive(std::vector<std::string> args, std::string shell = {}) {
    Launch launch = rank_launch();
    launch.program = derive_binary();
    launch.args = std::move(args);
    launch.shell = std::move(shell);
    launch.cwd = derive_data;
    return run(launch);
}

TEST(Derive, ASymbolicLinkLoopAmongTheStructuresIsLeftOutWithAMessage) {
    TempDir dir;
    fs::create_directory(dir.path() / "structures");
    for (const auto& entry : fs::directory_iterator(derive_data))
        if (entry.path().extension() == ".pdb") fs::copy_file(entry.path(), dir.path() / "structures" / entry.path().filename());
    fs::create_symlink("loop.pdb", dir.path() / "structures" / "loop.pdb");
    const Outcome outcome = derive({"--structures", dir / "structures", "--annotations", derive_data, "-o", dir / "t.intp"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_THAT(outcome.err, HasSubstr("korval-derive: cannot read " + dir / "structures/loop.pdb" +
                                       ": Too many levels of symbolic links, left out\n"));
    EXPECT_TRUE(fs::is_regular_file(dir / "t.intp"));
}

TEST(Derive, ABadCommandLineIsOneLineWithAPointerToHelpAndStatus2) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "no inputs"},
        {{"--bogus"}, "unknown option \"--bogus\""},
        {{"--structures", ".", "--annotations", ".", "--cross-validate", "--folds", "1e10"}, "--folds is out of range: 1e10"},
        {{"--structures", ".", "--annotations", ".", "--cross-validate", "--family-score", "1e10"},
         "--family-score is out of range: 1e10"},
        {{"--structures", ".", "--annotations", ".", "--cross-validate", "--seed", "1e30"}, "--seed is out of range: 1e30"},
        {{"--structures", ".", "--annotations", ".", "--threading", "101"}, "--threading is out of range: 101"},
        {{"--structures", ".", "--annotations", ".", "--method", "magic"}, "unknown method \"magic\""},
        {{"--structures", "."}, "--structures and --annotations go together"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = derive(c.args);
        EXPECT_EQ(outcome.status, 2) << c.message;
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "korval-derive: Error: " + c.message + "\nTry 'korval-derive --help' for more information.\n");
    }
}

TEST(Derive, HelpAndVersionGoToStandardOutputWithStatus0) {
    const Outcome help = derive({"--structures", ".", "--help", "--bogus"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, testing::StartsWith("korval-derive: derives a pseudo-energy table"));
    EXPECT_EQ(help.err, "");
    const Outcome version = derive({"-V"});
    EXPECT_EQ(version.status, 0);
    EXPECT_THAT(version.out, testing::MatchesRegex("korval-derive [0-9.]+\n"));
    EXPECT_EQ(version.err, "");
}

TEST(Derive, ManPageNamesEveryOptionOfTheHelp) {
    const std::string page = read_file(std::string(KORVAL_EXAMPLES_DIR) + "/../man/korval-derive.1");
    ASSERT_FALSE(page.empty());
    std::size_t options = 0;
    EXPECT_THAT(options_missing_from_page(derive({"--help"}).out, page, options), testing::IsEmpty());
    EXPECT_GE(options, 20u);
}

TEST(Derive, AFailedWriteKeepsTheEarlierTableAndItsMode) {
    TempDir dir;
    const std::string out = dir.write("table.intp", "an earlier table\n");
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    const Outcome failed = derive({"--structures", ".", "--annotations", ".", "-o", out}, "trap '' XFSZ; ulimit -f 2");
    EXPECT_EQ(failed.status, 2);
    EXPECT_THAT(failed.err, HasSubstr("Error while writing " + out));
    EXPECT_EQ(read_file(out), "an earlier table\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"table.intp"});

    const Outcome written = derive({"--structures", ".", "--annotations", ".", "-o", out});
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_THAT(read_file(out), testing::Not(HasSubstr("earlier")));
    EXPECT_EQ(fs::status(out).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace

namespace {

// The installed tree of a korval-derive copied into `dir` (bin/ and share/korval/), with `table`
// as its default potential.
std::string installed_derive(const TempDir& dir, const std::string& table_text) {
    fs::create_directories(dir.path() / "bin");
    fs::create_directories(dir.path() / "share" / "korval");
    const std::string program = dir / "bin/korval-derive";
    fs::copy_file(derive_binary(), program);
    dir.write("share/korval/membrane-ca.intp", table_text);
    return program;
}

TEST(Derive, CheckDefaultWithoutInputsComparesTheInstalledTableWithTheOneBuiltIn) {
    const std::string shipped = read_file(std::string(KORVAL_EXAMPLES_DIR) + "/../data/membrane-ca.intp");
    ASSERT_FALSE(shipped.empty());
    TempDir dir;
    Launch launch = rank_launch();
    launch.program = installed_derive(dir, shipped);
    launch.args = {"--check-default"};

    const Outcome same = run(launch);
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_THAT(same.out, testing::MatchesRegex(".*/share/korval/membrane-ca.intp: sentinel keys present; SHA-256 "
                                                "[0-9a-f]{64}, the default potential this korval-derive was built "
                                                "with\n"));
    EXPECT_EQ(same.err, "");

    // One line more (a repeated entry): the table still loads, but it is not the one shipped.
    const std::string last_line = shipped.substr(shipped.rfind('\n', shipped.size() - 2) + 1);
    dir.write("share/korval/membrane-ca.intp", shipped + last_line);
    const Outcome changed = run(launch);
    EXPECT_EQ(changed.status, 3) << changed.err;
    EXPECT_THAT(changed.out, testing::MatchesRegex(".*: sentinel keys present; SHA-256 [0-9a-f]{64} differs from "
                                                   "[0-9a-f]{64}, the default potential this korval-derive was "
                                                   "built with\n"));

    // A table without its sentinel keys is refused as KORVAL refuses it.
    dir.write("share/korval/membrane-ca.intp", last_line);
    const Outcome broken = run(launch);
    EXPECT_EQ(broken.status, 2);
    EXPECT_EQ(broken.out, "");
    EXPECT_THAT(broken.err, testing::StartsWith("korval-derive: Error"));
}

}  // namespace
