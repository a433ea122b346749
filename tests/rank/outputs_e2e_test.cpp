// korval-rank and korval-derive with file names chosen to do harm and with outputs that would
// take the place of an input or of each other: no name runs code in a viewer script or breaks
// the format of an output, no output replaces an input or another output, and a run's rows
// and their provenance always come from that one run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "launch.hpp"

namespace {

using namespace korval::testing_support;

namespace fs = std::filesystem;
using testing::HasSubstr;
using namespace std::chrono_literals;

const std::string data = KORVAL_RANK_DATA_DIR;
const std::string table = std::string(KORVAL_TABLES_DIR) + "/full.intp";
const std::string derive_data = std::string(KORVAL_DATA_DIR) + "/derive/train";
const std::string xmllint = KORVAL_XMLLINT;

Outcome rank_in(const std::string& cwd, std::vector<std::string> args, std::string shell = {}) {
    Launch launch;
    launch.program = KORVAL_RANK_BINARY;
    launch.cwd = cwd;
    launch.args = std::move(args);
    launch.shell = std::move(shell);
    launch.limit = 120s;
    return run(launch);
}

Outcome derive_in(const std::string& cwd, std::vector<std::string> args) {
    Launch launch;
    launch.program = KORVAL_DERIVE_BINARY;
    launch.cwd = cwd;
    launch.args = std::move(args);
    launch.limit = 120s;
    return run(launch);
}

// Runs a Python program on the arguments; its standard output, or "status N" when it fails.
std::string python(const std::string& program, const std::vector<std::string>& args) {
    Launch launch;
    launch.program = "/usr/bin/python3";
    launch.args = {"-c", program};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    const Outcome outcome = run(launch);
    return outcome.status == 0 ? outcome.out : "status " + std::to_string(outcome.status) + ": " + outcome.err;
}

bool has_python_module(const std::string& module) {
    return std::system(("/usr/bin/python3 -c 'import " + module + "' >/dev/null 2>&1").c_str()) == 0;
}

// The lines of a TSV output split at their tabs, the line of column names left out.
std::vector<std::vector<std::string>> rows_of(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("model\t", 0) == 0) continue;
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        rows.push_back(fields);
    }
    return rows;
}

// The rows without their seconds column, the one that changes from run to run.
std::string without_seconds(const std::string& text) {
    std::string out;
    for (std::vector<std::string> row : rows_of(text)) {
        row.at(15) = "-";  // the seconds column
        for (const std::string& field : row) out += field + "|";
        out += "\n";
    }
    return out;
}

bool safe_name(const std::string& name) {
    return !name.empty() && name.front() != '-' &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._+-") ==
               std::string::npos;
}

// ---- File names that try to run code or break an output's format ------------------------

// Names a model file may have on a POSIX system: line ends that would start a command of its
// own in a script, quotes and backslashes that would end a quoted name, the viewers' command
// and comment separators, control bytes, bytes that are not UTF-8, Unicode line separators,
// a leading '-' or '.', shell substitutions.
const std::vector<std::string> hostile_names = {
    "m\nrun evil.py\n.pdb",
    "m\npython\nopen('PWNED', 'w')\npython end\n.pdb",
    "q\"; run evil.py; \".pdb",
    "back\\\" slash\\.pdb",
    "semi;colon #hash.pdb",
    "cr\rrun evil.py.pdb",
    "tab\tname.pdb",
    std::string("ctl\x01\x1b[31m\x7f", 9) + ".pdb",
    "latin1 caf\xE9.pdb",
    "\xFF\xFE.pdb",
    "ls\xE2\x80\xA8nel\xC2\x85.pdb",
    "-o evil.pdb",
    ".hidden.pdb",
    "$(touch INJECTED)`touch INJECTED2`.pdb",
    "a,b=c [1] {x} 'y'.pdb",
};

TEST(HostileNames, NoNameRunsCodeInAScriptOrBreaksTheFormatOfAnOutput) {
    TempDir dir;
    fs::create_directory(dir.path() / "models");
    std::vector<std::string> models = {dir / "models/plain.pdb"};
    for (const std::string& name : hostile_names) models.push_back(dir / ("models/" + name));
    for (const std::string& model : models) fs::copy_file(data + "/1afo.pdb", model);
    std::vector<std::string> args = {"-e", table, "-x", data + "/1afo.xml", "-s", "3", "-z", "-n", "5",
                                     "--profile", dir / "p", "--report", dir / "report.html", "-o", dir / "rows.tsv"};
    args.insert(args.end(), models.begin(), models.end());
    const Outcome outcome = rank_in(dir.path().string(), args);
    ASSERT_EQ(outcome.status, 0) << outcome.err;

    // The profile folder: names of safe bytes only, one script pair per model, each naming its
    // own copy and nothing else: the plain model's scripts with the stem changed.
    const std::vector<std::string> entries = TempDir::entries_of(dir / "p");
    for (const std::string& name : entries) EXPECT_TRUE(safe_name(name)) << name;
    const std::string plain_pml = read_file(dir / "p/plain.bfactor.pml");
    const std::string plain_cxc = read_file(dir / "p/plain.bfactor.cxc");
    ASSERT_THAT(plain_pml, HasSubstr("load \"plain.bfactor.pdb\", korval_model\n"));
    std::size_t scripts = 0;
    for (const std::string& name : entries) {
        if (!name.ends_with(".bfactor.pml")) continue;
        ++scripts;
        const std::string stem = name.substr(0, name.size() - std::string(".bfactor.pml").size());
        EXPECT_TRUE(fs::exists(dir / ("p/" + stem + ".bfactor.pdb"))) << stem;
        for (const auto& [ending, plain] : {std::pair{".bfactor.pml", plain_pml}, std::pair{".bfactor.cxc", plain_cxc}}) {
            std::string script = read_file(dir / ("p/" + stem + ending));
            for (std::size_t at = 0; (at = script.find("\"" + stem + ".bfactor.", at)) != std::string::npos; at += 6)
                script.replace(at, stem.size() + 1, "\"plain");
            EXPECT_EQ(script, plain) << stem;
        }
    }
    EXPECT_EQ(scripts, models.size());
    EXPECT_FALSE(fs::exists(dir / "INJECTED"));
    EXPECT_FALSE(fs::exists(dir / "INJECTED2"));

    // The rows: valid UTF-8, one line per model, read whole by pandas' default call.
    const std::string check_rows =
        "import sys\n"
        "text = open(sys.argv[1], 'rb').read().decode('utf-8')\n"
        "print(len(text.split('\\n')) - 2)\n";
    EXPECT_EQ(python(check_rows, {dir / "rows.tsv"}), std::to_string(models.size()) + "\n");
    if (has_python_module("pandas")) {
        EXPECT_EQ(python("import pandas, sys\nt = pandas.read_csv(sys.argv[1], sep='\\t')\n"
                         "print(len(t), (t['status'] == 'ok').all(), t['model'][9])\n",
                         {dir / "rows.tsv"}),
                  std::to_string(models.size()) + " True " + dir / "models/latin1 caf\\xE9.pdb" + "\n");
    } else {
        ADD_FAILURE() << "pandas not found (Debian package python3-pandas)";
    }
    // The provenance: JSON in valid UTF-8.
    EXPECT_EQ(python("import json, sys\nm = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8'))\n"
                     "print(m['models'])\n",
                     {dir / "rows.tsv.meta.json"}),
              std::to_string(models.size()) + "\n");

    // JSON Lines: one valid document per model.
    std::vector<std::string> jsonl_args = {"-e", table, "-x", data + "/1afo.xml", "--format", "jsonl",
                                           "-o", dir / "rows.jsonl"};
    jsonl_args.insert(jsonl_args.end(), models.begin(), models.end());
    ASSERT_EQ(rank_in(dir.path().string(), jsonl_args).status, 0);
    EXPECT_EQ(python("import json, sys\nlines = open(sys.argv[1], 'rb').read().decode('utf-8').split('\\n')\n"
                     "print(len([json.loads(l) for l in lines if l]))\n",
                     {dir / "rows.jsonl"}),
              std::to_string(models.size()) + "\n");

    // The report and the plots: well-formed XML.
    if (!xmllint.empty()) {
        std::vector<std::string> checked = {dir / "report.html"};
        for (const std::string& name : entries)
            if (name.ends_with(".svg")) checked.push_back(dir / ("p/" + name));
        EXPECT_EQ(checked.size(), models.size() + 1);
        for (const std::string& file : checked) {
            Launch launch;
            launch.program = xmllint;
            launch.args = {"--noout", file};
            const Outcome lint = run(launch);
            EXPECT_EQ(lint.status, 0) << file << "\n" << lint.err;
        }
    }
}

// ---- Outputs that would replace an input or each other ----------------------------------

struct Clash {
    std::string name;
    std::vector<std::string> args;  // after -e TABLE -x 1afo.xml, run in the case's folder
    std::string err;                // after "korval-rank: Error: "
};

TEST(Clashes, AnOutputThatWouldReplaceAnInputOrAnotherOutputIsRefusedBeforeScoring) {
    const std::string x = data + "/1afo.xml";
    const Clash cases[] = {
        {"report over the rows", {"-o", "r.out", "--report", "./r.out", "m.pdb"},
         "-o r.out and --report ./r.out are one file; the one would be written over by the other\n"},
        {"report over the provenance", {"-o", "r2", "--report", "r2.meta.json", "m.pdb"},
         "the provenance of -o r2, r2.meta.json and --report r2.meta.json are one file; the one would be written "
         "over by the other\n"},
        {"provenance over a model", {"-o", "q.tsv", "m.pdb", "q.tsv.meta.json"},
         "the provenance of -o q.tsv, q.tsv.meta.json is an input of the run; it would be written over\n"},
        {"rows over a profile file", {"--profile", "pm", "-o", "pm/m.profile.tsv", "m.pdb"},
         "-o pm/m.profile.tsv and the profile file of the model m.pdb, pm/m.profile.tsv are one file; the one would "
         "be written over by the other\n"},
        {"a copy over a model of the run", {"--profile", "pm", "pm/"},
         "the profile file of the model pm/x.pdb, pm/x.bfactor.pdb is an input of the run; it would be written over\n"},
        {"a copy over the user's own file", {"--profile", "pm", "other/x.pdb"},
         "pm/x.bfactor.pdb was not written by korval-rank (or was changed since), and the profile of other/x.pdb "
         "would be written over it: move it away or choose another --profile folder\n"},
    };
    for (const Clash& c : cases) {
        TempDir dir;
        const std::string model = read_file(data + "/1afo.pdb");
        dir.write("m.pdb", model);
        dir.write("q.tsv.meta.json", model);
        fs::create_directories(dir.path() / "pm");
        fs::create_directories(dir.path() / "other");
        dir.write("pm/x.pdb", model);
        dir.write("other/x.pdb", model);
        dir.write("pm/x.bfactor.pdb", "the user's own file\n");
        std::vector<std::string> args = {"-e", table, "-x", x};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome outcome = rank_in(dir.path().string(), args);
        EXPECT_EQ(outcome.status, 2) << c.name;
        EXPECT_EQ(outcome.err, "korval-rank: Error: " + c.err) << c.name;
        EXPECT_EQ(outcome.out, "") << c.name;
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"m.pdb", "other", "pm", "q.tsv.meta.json"})) << c.name;
        EXPECT_EQ(TempDir::entries_of(dir / "pm"), (std::vector<std::string>{"x.bfactor.pdb", "x.pdb"})) << c.name;
        EXPECT_EQ(read_file(dir / "q.tsv.meta.json"), model) << c.name;
        EXPECT_EQ(read_file(dir / "pm/x.bfactor.pdb"), "the user's own file\n") << c.name;
    }
}

TEST(Clashes, ProfilesOfAnEarlierRunAreReplacedAndTheScriptsLoadThisRunsCopy) {
    TempDir dir;
    dir.write("m.cif", read_file(data + "/1afo.cif"));
    dir.write("m.pdb", read_file(data + "/1afo.pdb"));
    const std::vector<std::string> base = {"-e", table, "-x", data + "/1afo.xml", "--profile", "pm"};
    for (const char* model : {"m.cif", "m.pdb", "m.pdb"}) {
        std::vector<std::string> args = base;
        args.push_back(model);
        const Outcome outcome = rank_in(dir.path().string(), args);
        ASSERT_EQ(outcome.status, 0) << model << outcome.err;
    }
    // Both copies are there; the scripts load the one the last run wrote.
    EXPECT_TRUE(fs::exists(dir / "pm/m.bfactor.cif"));
    EXPECT_THAT(read_file(dir / "pm/m.bfactor.pml"), HasSubstr("\nload \"m.bfactor.pdb\", korval_model\n"));
    EXPECT_THAT(read_file(dir / "pm/m.bfactor.cxc"), HasSubstr("\nopen \"m.bfactor.pdb\"\n"));
    // A file korval-rank wrote and the user changed since is the user's.
    std::ofstream(dir / "pm/m.profile.tsv", std::ios::app) << "a note\n";
    std::vector<std::string> args = base;
    args.push_back("m.pdb");
    const Outcome changed = rank_in(dir.path().string(), args);
    EXPECT_EQ(changed.status, 2);
    EXPECT_THAT(changed.err, HasSubstr("pm/m.profile.tsv was not written by korval-rank (or was changed since)"));
}

// ---- korval-derive's table ----------------------------------------------------------------

TEST(Clashes, KorvalDeriveRefusesAnInputOrAFolderAsItsTableBeforeTheWork) {
    TempDir dir;
    for (const char* name : {"1afo.pdb", "1afo.xml", "1qjp.pdb", "1qjp.xml"})
        fs::copy_file(derive_data + "/" + name, dir / name);
    const std::string list = dir.write("list.tsv", "1afo.pdb\t1afo.xml\n1qjp.pdb\t1qjp.xml\n");
    fs::create_directory(dir.path() / "folder");
    fs::create_symlink("1qjp.xml", dir.path() / "link.xml");
    const struct {
        std::string output;
        std::string err;
    } cases[] = {
        {dir / "1afo.pdb",
         "korval-derive: Error: -o " + dir / "1afo.pdb" + " is an input of the run; it would be written over\n"},
        {dir / "link.xml",
         "korval-derive: Error: -o " + dir / "link.xml" + " is the same file as the input " + dir / "1qjp.xml" +
             "; it would be written over\n"},
        {list, "korval-derive: Error: -o " + list + " is an input of the run; it would be written over\n"},
    };
    const std::string structure = read_file(dir / "1afo.pdb");
    for (const auto& c : cases) {
        const Outcome outcome = derive_in(dir.path().string(), {"--list", list, "-o", c.output});
        EXPECT_EQ(outcome.status, 2) << c.output;
        EXPECT_EQ(outcome.err, c.err);
    }
    EXPECT_EQ(read_file(dir / "1afo.pdb"), structure);
    // A folder is refused before any structure is read.
    const Outcome folder = derive_in(dir.path().string(), {"--list", list, "-o", dir / "folder"});
    EXPECT_EQ(folder.status, 2);
    EXPECT_THAT(folder.err, HasSubstr(dir / "folder"));
    EXPECT_THAT(folder.err, HasSubstr("Is a directory"));
    EXPECT_THAT(folder.err, testing::Not(HasSubstr("structures read")));
}

// ---- Rows and provenance from one run ---------------------------------------------------

TEST(OneRun, AProvenanceThatCannotBeWrittenKeepsTheEarlierRowsAndProvenance) {
    TempDir dir;
    const std::string rows = dir.write("rows.tsv", "earlier rows\n");
    const std::string meta = dir.write("rows.tsv.meta.json", "{\"earlier\": true}\n");
    // Writes beyond 512 bytes fail: the rows of one model fit, their provenance does not.
    const Outcome outcome = rank_in(dir.path().string(), {"-e", table, "-x", data + "/1afo.xml", "-o", rows,
                                                          data + "/1afo.pdb"},
                                    "trap '' XFSZ; ulimit -f 1");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "korval-rank: Error: cannot write " + meta + ": File too large\n");
    EXPECT_EQ(read_file(rows), "earlier rows\n");
    EXPECT_EQ(read_file(meta), "{\"earlier\": true}\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"rows.tsv", "rows.tsv.meta.json"}));
}

TEST(OneRun, RunsStartedTogetherOnOneOutputLeaveRowsAndProvenanceOfOneRun) {
    TempDir dir;
    const std::string rows = dir / "rows.tsv";
    const std::string args = "-e '" + table + "' -x '" + data + "/1afo.xml' -z -n 30 -o '" + rows + "' '" + data +
                             "/1afo.pdb' '" + data + "/ensemble.pdb'";
    // The rows each seed gives.
    std::map<std::string, std::string> expected;
    for (int seed = 1; seed <= 6; ++seed) {
        const Outcome alone = rank_in(dir.path().string(), {"-e", table, "-x", data + "/1afo.xml", "-z", "-n", "30",
                                                            "-s", std::to_string(seed), data + "/1afo.pdb",
                                                            data + "/ensemble.pdb"});
        ASSERT_EQ(alone.status, 0) << alone.err;
        expected[std::to_string(seed)] = without_seconds(alone.out);
    }
    const std::regex seed_line("\n  \"seed\": ([0-9]+),\n");
    for (int round = 0; round < 8; ++round) {
        std::string script;
        for (int seed = 1; seed <= 6; ++seed)
            script += "'" + std::string(KORVAL_RANK_BINARY) + "' " + args + " -s " + std::to_string(seed) + " & ";
        script += "wait";
        ASSERT_EQ(std::system(script.c_str()), 0);
        std::smatch seed;
        const std::string provenance = read_file(rows + ".meta.json");
        ASSERT_TRUE(std::regex_search(provenance, seed, seed_line)) << provenance;
        EXPECT_EQ(without_seconds(read_file(rows)), expected[seed[1]]) << "round " << round << ", seed " << seed[1];
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"rows.tsv", "rows.tsv.meta.json"}));
}

// ---- Lists --------------------------------------------------------------------------------

TEST(Lists, AModelListedTwiceWithTwoAnnotationsGivesARowForEachLineInListOrder) {
    TempDir dir;
    const std::string list =
        dir.write("pairs.tsv", data + "/1afo.pdb\t" + data + "/1afo.xml\n" + data + "/1qjp.pdb\t" + data +
                                   "/1qjp.xml\n" + data + "/1afo.pdb\t" + data + "/1qjp.xml\n");
    const Outcome outcome = rank_in(dir.path().string(), {"-e", table, "-x", list});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const auto rows = rows_of(outcome.out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], data + "/1afo.pdb");
    EXPECT_EQ(rows[1][0], data + "/1qjp.pdb");
    EXPECT_EQ(rows[2][0], data + "/1afo.pdb");
    // The second pairing is scored against its own annotation: other residues, another E.
    EXPECT_NE(rows[2][3], rows[0][3]);
    EXPECT_NE(rows[2][4], rows[0][4]);
    // The same when the model is named on the command line: a row for each of its lines.
    const Outcome named = rank_in(dir.path().string(), {"-e", table, "-x", list, data + "/1afo.pdb"});
    const auto named_rows = rows_of(named.out);
    ASSERT_EQ(named_rows.size(), 2u);
    EXPECT_EQ(named_rows[0][4], rows[0][4]);
    EXPECT_EQ(named_rows[1][4], rows[2][4]);
}

TEST(Lists, KorvalDeriveExclusionsWithAByteOrderMarkOrCrLfAndANulByteInAPath) {
    TempDir dir;
    std::string lines;
    for (const char* entry : {"1afo", "1qjp", "2lzl"})
        lines += derive_data + "/" + entry + ".pdb\t" + derive_data + "/" + entry + ".xml\n";
    const std::string list = dir.write("list.tsv", lines);
    const struct {
        std::string exclude;
        std::string read;
    } cases[] = {
        {"1afo\n2lzl\n", "1 structures read (0 skipped)"},
        {"\xEF\xBB\xBF" "1afo\n2lzl\n", "1 structures read (0 skipped)"},
        {"1afo\r\n2lzl\r\n", "1 structures read (0 skipped)"},
        {"\xEF\xBB\xBF" "1AFO\r\n# a comment\r\n2lzl", "1 structures read (0 skipped)"},
    };
    for (const auto& c : cases) {
        const std::string exclude = dir.write("exclude.txt", c.exclude);
        const Outcome outcome = derive_in(derive_data, {"--list", list, "--exclude", exclude, "--check-table", table});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_THAT(outcome.err, HasSubstr(c.read)) << c.exclude;
    }
    // The list itself with a byte-order mark and CR LF line ends.
    std::string crlf = "\xEF\xBB\xBF";
    for (const char* entry : {"1afo", "1qjp", "2lzl"})
        crlf += derive_data + "/" + entry + ".pdb\t" + derive_data + "/" + entry + ".xml\r\n";
    const Outcome windows_list = derive_in(derive_data, {"--list", dir.write("crlf.tsv", crlf), "--check-table", table});
    EXPECT_EQ(windows_list.status, 0) << windows_list.err;
    EXPECT_THAT(windows_list.err, HasSubstr("3 structures read (0 skipped)"));

    // A NUL byte in a path: that structure is left out with the reason, not read under the
    // part of its name before the NUL.
    dir.write("nul.tsv", derive_data + "/1afo.pdb" + std::string(1, '\0') + ".junk\t" + derive_data + "/1afo.xml\n" +
                             derive_data + "/1qjp.pdb\t" + derive_data + "/1qjp.xml\n");
    const Outcome nul = derive_in(derive_data, {"--list", dir / "nul.tsv", "--check-table", table});
    EXPECT_EQ(nul.status, 0) << nul.err;
    EXPECT_THAT(nul.err, HasSubstr("1 structures read (1 skipped)"));
    EXPECT_THAT(nul.err, HasSubstr("holds a NUL byte"));
}

// ---- Messages that name what is missing ----------------------------------------------------

// The membrane frame and a span file place the model's C-alpha atoms themselves: a model with
// none that can be read is told so, not that its atoms lie outside the membrane.
TEST(Messages, TheFrameAndSpanFilesSayWhenNoCalphaLineCanBeRead) {
    TempDir dir;
    const std::string atom = "ATOM      1  CA  ALA A   1      11.104   6.134  -0.501  1.00  0.00           C\n";
    const std::string span = dir.write("model.span", "model\n1 2\nparallel\nn2c\n1 2 1 2\n");
    const struct {
        std::string name;
        std::string text;
    } models[] = {
        {"short.pdb", "ATOM      1  CA  ALA A   1      11.104   6.134\nEND\n"},  // no z coordinate
        {"hetatm.pdb", "HETATM" + atom.substr(6) + "END\n"},
        {"no_ca.pdb", "ATOM      1  N   ALA A   1      11.104   6.134  -0.501  1.00  0.00           N\nEND\n"},
    };
    for (const auto& model : models) {
        const std::string path = dir.write(model.name, model.text);
        for (const std::vector<std::string>& annotation : {std::vector<std::string>{"--frame"},
                                                            std::vector<std::string>{"-x", span}}) {
            std::vector<std::string> args = {"-e", table, path};
            args.insert(args.end(), annotation.begin(), annotation.end());
            const Outcome outcome = rank_in(dir.path().string(), args);
            EXPECT_EQ(outcome.status, 3) << model.name;
            const auto rows = rows_of(outcome.out);
            ASSERT_EQ(rows.size(), 1u) << model.name;
            EXPECT_EQ(rows[0].back(),
                      "Error: no C-alpha atom of the model can be read: no ATOM line with the atom name CA and its "
                      "coordinates (columns 31-54)")
                << model.name << " " << annotation[0];
        }
    }
}

}  // namespace
