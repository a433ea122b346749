// korval-rank end to end: the built program run on the bundled structures, beside KORVAL,
// whose E it must repeat to the last digit, and on the ways a run can go wrong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gemmi/cif.hpp>

#include "rank/model_file.hpp"
#include "structure_parse.hpp"
#include "launch.hpp"
#include "man_page.hpp"

extern char** environ;

namespace {

using namespace korval::testing_support;

namespace fs = std::filesystem;
using testing::HasSubstr;

// The tests that pass bare names such as "1afo.pdb" rely on this folder: rank_launch makes it the
// working directory of the started program. The test process itself does not change folder, so
// code that opens or copies a fixture here must put this path in front.
const std::string data = KORVAL_RANK_DATA_DIR;
const std::string examples = KORVAL_EXAMPLES_DIR;
// Both programs get this same table with -e wherever their energies are compared, in rank's
// arguments and inside korval(). A different table on one side would make the parity checks
// meaningless. Constants further down that are built from data and examples depend on those being
// defined earlier in this file, since initialisation follows that order.
const std::string table = std::string(KORVAL_TABLES_DIR) + "/full.intp";

// korval-rank, started in the rank fixtures' folder.
Launch rank_launch() {
    // The arguments are left empty for the caller. Tests that need standard input, a signal or a
    // terminal start from this and set the other fields before calling run; the rest go through
    // rank.
    Launch launch;
    launch.program = KORVAL_RANK_BINARY;
    launch.cwd = data;
    return launch;
}

// Runs the program once and hands back its output, errors and exit status without checking them,
// because many tests expect a failure. Messages repeat the paths as they were given, so a test
// that passes a relative name also expects the relative name in the text.
Outcome rank(std::vector<std::string> args) {
    Launch launch = rank_launch();
    launch.args = std::move(args);
    return run(launch);
}

// Rows of a TSV output by model (the header lines and the column names left out).
using Fields = std::vector<std::string>;
// Standard error without its last line when that is the run's verdict (the best model and
// the count of failed ones), which every complete run prints.
std::string without_verdict(const std::string& err) {
    // The search starts one character before the final newline, so that it finds the end of the
    // line before the last. For "a\nb\n", of size 4, it starts at 2 and finds 1; the last line
    // then starts at 2 and is "b\n". A single line has no earlier newline and starts at 0.
    const std::size_t start = err.rfind('\n', err.size() >= 2 ? err.size() - 2 : 0);
    const std::size_t line = start == std::string::npos || err.size() < 2 ? 0 : start + 1;
    const std::string last = err.substr(line);
    // Only these two beginnings count as a verdict. Other text stays in the result, so a test that
    // expects an empty string still fails on an unexpected warning, and a drawn seed's line stays
    // there to be read.
    if (last.starts_with("korval-rank: best of ") || last.starts_with("korval-rank: no model scored; "))
        return err.substr(0, line);
    return err;
}

// Splits the output into rows of text fields that Column can index. Values stay text, so that
// tests compare the printed digits and not rounded numbers. A line starting with "#" is dropped,
// so a model whose printed path began that way would not be seen.
std::vector<Fields> rows_of(const std::string& text) {
    std::vector<Fields> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("#") || line.starts_with("model\t")) continue;
        Fields fields;
        std::size_t at = 0;
        // Each turn takes the field that ends at the next tab; the last field has no tab after it
        // and is added after the loop. Empty fields are kept: "a\t\tb" gives three, and a row with
        // no message still has an empty last field, so rows[i][message] exists.
        for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
            fields.push_back(line.substr(at, tab - at));
        fields.push_back(line.substr(at));
        // A quoted field (one holding a double quote), read back as pandas and R read it.
        for (std::string& field : fields)
            if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
                // The outer quotes go first, then one quote of each doubled pair. The step past
                // the quote that stays is needed: without it, four quotes in a row would shrink to
                // one instead of two.
                field = field.substr(1, field.size() - 2);
                for (std::size_t q = 0; (q = field.find("\"\"", q)) != std::string::npos; ++q) field.erase(q, 1);
            }
        rows.push_back(fields);
    }
    return rows;
}

// Indexes into a row from rows_of, in the order of the output's column names, which the Output
// test spells out. A column added to the program must be added here at the same place. The enum is
// unscoped so that it can index directly; where a test has a local variable called E, it has to
// write Column::E.
enum Column {
    model, status, chains, residues, E, Z, Z_se, decoy_mean, decoy_sd, Zperm, perm_mean, perm_sd, absent_keys,
    seq_agreement, coverage, seconds, message
};

// The whole output with the seconds column blanked, the only one that changes between runs.
std::string without_seconds(const std::string& text) {
    // Works on the raw lines and not on parsed rows, so that quoting, column names and line order
    // are compared as well.
    std::string out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("#") && !line.starts_with("model\t")) {
            std::size_t at = 0;
            // Steps over as many tabs as there are columns before seconds, which is 15, and leaves
            // the position at the start of that field. It expects a full row: if a tab were
            // missing, find would return npos, and adding 1 would take the position back to 0.
            for (int field = 0; field < seconds; ++field) at = line.find('\t', at) + 1;
            line.replace(at, line.find('\t', at) - at, "-");
        }
        out += line + "\n";
    }
    return out;
}

// Collects the leading lines only and stops at the first row of data. The split-run test uses it
// to show that partial outputs carry the same heading as the whole.
std::vector<std::string> header_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line) && (line.starts_with("#") || line.starts_with("model\t"));)
        lines.push_back(line);
    return lines;
}

// What KORVAL prints for a structure: its chain lines, residue count and E.
struct Korval {
    // The residue count and E are kept as printed, so that they can be compared character by
    // character with the row's fields. They stay empty when the expected line was not found, and
    // the comparison with a row's number then fails.
    std::size_t chains = 0;
    std::string residues;
    std::string E;
};

// Runs KORVAL on one structure to get the reference values for a row. It starts in the same folder
// as korval-rank, so relative names mean the same file to both. A bad exit status is recorded with
// EXPECT, and the caller goes on with whatever was read.
Korval korval(const std::string& structure, const std::string& annotation, const std::string& digits) {
    Launch launch = rank_launch();
    launch.program = KORVAL_BINARY;
    launch.args = {"-i", structure, "-x", annotation, "-e", table, "-d", digits};
    const Outcome outcome = run(launch);
    EXPECT_EQ(outcome.status, 0) << structure << outcome.err;
    Korval k;
    std::smatch match;
    // The newlines at both ends of the pattern make it match a whole line. The same holds for E
    // below, so a line that only contains "E = " further along is not taken for the result.
    if (std::regex_search(outcome.out, match, std::regex("\n([0-9]+) residues in the lipid bilayer\n")))
        k.residues = match[1];
    if (std::regex_search(outcome.out, match, std::regex("\nE = (\\S+)\n"))) k.E = match[1];
    std::istringstream lines(outcome.out);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("Chain: ")) ++k.chains;
    return k;
}

// Gives KORVAL a plain text form of a fixture that is stored compressed. The unpacking is done by
// korval-rank's own gunzip, called directly, and the path of the copy is returned. The copy lies
// in the caller's temporary folder.
std::string gunzipped_copy(const TempDir& dir, const std::string& gz, const std::string& name) {
    return dir.write(name, korval::rank::gunzip(read_file(gz), gz));
}

// ---- The same E as KORVAL ------------------------------------------------------------

struct Bundled {
    std::string structure;
    std::string annotation;
};

// One row and one KORVAL run are made for each entry. The ensemble is scored with the annotation
// of 1afo, so the file name alone does not tell which annotation belongs to a model.
const std::vector<Bundled> bundled = {
    {examples + "/1a0s.pdb", examples + "/1a0s.xml"}, {data + "/1afo.pdb", data + "/1afo.xml"},
    {data + "/2l0j.pdb", data + "/2l0j.xml"},         {data + "/1qjp.pdb", data + "/1qjp.xml"},
    {data + "/4rlc.pdb", data + "/4rlc.xml"},         {data + "/ensemble.pdb", data + "/1afo.xml"},
};

// One korval-rank run scores the whole list, with two threads, while KORVAL is started once for
// each structure and number of digits. The list goes in through -x, which here names both the
// models and their annotations, one tab-separated pair to a line.
TEST(KorvalParity, RowsRepeatKorvalsEToEveryDigit) {
    TempDir dir;
    std::string list;
    for (const Bundled& b : bundled) list += b.structure + "\t" + b.annotation + "\n";
    const std::string pairs = dir.write("pairs.tsv", list);
    for (const std::string digits : {"4", "17"}) {
        // Without "--sort none" the rows would be ranked by E, and row i would no longer belong to
        // bundled[i]. The check with 17 digits leaves far less room for a difference in the last
        // bits than the one with 4.
        const Outcome ranked = rank({"-e", table, "-x", pairs, "-d", digits, "-j", "2", "--sort", "none"});
        ASSERT_EQ(ranked.status, 0) << ranked.err;
        // No decoys are asked for, so no seed is announced, and the verdict should be all there is
        // on standard error.
        EXPECT_EQ(without_verdict(ranked.err), "");
        const std::vector<Fields> rows = rows_of(ranked.out);
        // This must stop the test when it fails, because the loop below indexes rows by the length
        // of the list.
        ASSERT_EQ(rows.size(), bundled.size());
        for (std::size_t i = 0; i < bundled.size(); ++i) {
            const Korval k = korval(bundled[i].structure, bundled[i].annotation, digits);
            EXPECT_EQ(rows[i][model], bundled[i].structure);
            EXPECT_EQ(rows[i][status], "ok");
            EXPECT_EQ(rows[i][E], k.E) << bundled[i].structure << " -d " << digits;
            EXPECT_EQ(rows[i][residues], k.residues) << bundled[i].structure;
            EXPECT_EQ(rows[i][chains], std::to_string(k.chains)) << bundled[i].structure;
            EXPECT_EQ(rows[i][absent_keys], "0");
        }
    }
}

// ---- PDB, mmCIF and gzip give the same E ---------------------------------------------

TEST(FormatParity, PdbCifAndGzipGiveTheSameE) {
    TempDir dir;
    // Names that say nothing true of the content: it is the content that counts.
    std::filesystem::copy_file(data + "/1afo.cif", dir / "cif_named.pdb");
    std::filesystem::copy_file(data + "/1afo.pdb.gz", dir / "gzip_named.pdb");
    // KORVAL's reference run needs an uncompressed file, so the part is unpacked once. It serves
    // both as the first of the forms and as the file KORVAL reads.
    const std::string part = gunzipped_copy(dir, data + "/1a0s_part.pdb.gz", "1a0s_part.pdb");
    // Every form in a group must give the values that KORVAL prints for the group's pdb entry.
    // That entry has to be a plain PDB file, while the forms may be mmCIF, compressed or wrongly
    // named.
    const struct {
        std::vector<std::string> forms;
        std::string annotation;
        std::string pdb;  // the form KORVAL reads
    } groups[] = {
        {{"1afo.pdb", "1afo.cif", "1afo.pdb.gz", dir / "cif_named.pdb", dir / "gzip_named.pdb"}, "1afo.xml", "1afo.pdb"},
        {{"2l0j.pdb", "2l0j.cif", "2l0j.cif.gz"}, "2l0j.xml", "2l0j.pdb"},
        {{"1qjp.pdb", "1qjp.cif", "1qjp.pdb.gz"}, "1qjp.xml", "1qjp.pdb"},
        {{"4rlc.pdb", "4rlc_bare.pdb", "4rlc_bare.cif"}, "4rlc.xml", "4rlc.pdb"},  // AlphaFold-style forms
        {{"ensemble.pdb", "ensemble.cif"}, "1afo.xml", "ensemble.pdb"},              // the representative model
        {{part, "1a0s_part.pdb.gz", "1a0s_part.cif.gz"}, examples + "/1a0s.xml", part},  // all atoms
    };
    for (const auto& group : groups) {
        // The annotation of 1a0s comes from the examples folder and is already a full path. The
        // others are bare names in the fixtures' folder and get that folder in front.
        const std::string annotation = group.annotation.starts_with("/") ? group.annotation : data + "/" + group.annotation;
        // All forms of a group go into one run with one annotation. The rows are ranked by E here
        // and may come out in another order than the forms, which does no harm, as each row is
        // compared with the same reference.
        std::vector<std::string> args = {"-e", table, "-x", annotation, "-d", "17"};
        args.insert(args.end(), group.forms.begin(), group.forms.end());
        const Outcome ranked = rank(args);
        ASSERT_EQ(ranked.status, 0) << ranked.out << ranked.err;
        const Korval k = korval(group.pdb, annotation, "17");
        const std::vector<Fields> rows = rows_of(ranked.out);
        ASSERT_EQ(rows.size(), group.forms.size());
        for (const Fields& row : rows) {
            EXPECT_EQ(row[E], k.E) << row[model];
            EXPECT_EQ(row[residues], k.residues) << row[model];
            EXPECT_EQ(row[chains], std::to_string(k.chains)) << row[model];
        }
    }
}

// ---- Seeds: repeated runs, split runs ------------------------------------------------

const std::vector<std::string> seeded_models = {"1afo.pdb", "2l0j.cif.gz", "1qjp.pdb.gz", "4rlc_bare.cif",
                                                "1afo.cif", "ensemble.pdb", "2l0j.pdb",    "1qjp.cif"};

// Writes a list for -x that pairs each model with its annotation, and returns the list's path. The
// names stay relative, so the list works only for a program started in the fixtures' folder, as
// rank does.
std::string pairs_list(const TempDir& dir, const std::vector<std::string>& models, const std::string& name) {
    std::string list;
    for (const std::string& m : models) {
        // The first four letters of the name give the annotation: "2l0j.cif.gz" is paired with
        // "2l0j.xml". The ensemble has no annotation of its own, so its "ense" is turned into
        // "1afo".
        const std::string id = m.substr(0, 4) == "ense" ? "1afo" : m.substr(0, 4);
        list += m + "\t" + id + ".xml\n";
    }
    return dir.write(name, list);
}

// The decoys must depend on the seed and the model, and not on which thread takes which model or
// when. If a random generator were shared between threads, the comparisons with -j 2 and -j 8
// would be the ones to break.
TEST(Seeds, SeededRunsRepeatExactlyWhateverTheThreads) {
    TempDir dir;
    const std::string pairs = pairs_list(dir, seeded_models, "pairs.tsv");
    const std::vector<std::string> z = {"-e", table, "-x", pairs, "-z", "-n", "30", "--seed", "99"};
    // Starts from a fresh copy of the common arguments each time, so that the options of one run
    // do not pile up in the next.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = z;
        args.insert(args.end(), more.begin(), more.end());
        return rank(args);
    };
    const Outcome first = with({"-j", "1"});
    ASSERT_EQ(first.status, 0) << first.err;
    // If no Z-scores had been computed, all the outputs would agree trivially. This makes sure
    // that the comparisons below are about real decoys.
    for (const Fields& row : rows_of(first.out)) EXPECT_NE(row[Z], "NA") << row[model];
    // The first comparison repeats the single-threaded run unchanged. Only when that holds does a
    // difference at 2 or 8 threads point to the threading.
    EXPECT_EQ(without_seconds(with({"-j", "1"}).out), without_seconds(first.out));
    EXPECT_EQ(without_seconds(with({"-j", "2"}).out), without_seconds(first.out));
    EXPECT_EQ(without_seconds(with({"-j", "8"}).out), without_seconds(first.out));

    // Another seed, other decoys: the same E, other Z-scores.
    const Outcome other = rank({"-e", table, "-x", pairs, "-z", "-n", "30", "--seed", "100"});
    const std::vector<Fields> a = rows_of(first.out);
    const std::vector<Fields> b = rows_of(other.out);
    // Counts the rows whose Z is the same under both seeds. The test asks for at least one
    // difference, not for all of them, since a printed Z could agree by chance. The rows can be
    // compared by position because both runs are ranked by E, which the seed does not change.
    std::size_t same_z = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i][E], b[i][E]);
        same_z += a[i][Z] == b[i][Z];
    }
    EXPECT_LT(same_z, a.size());
}

// A run with -z and no --seed draws its own seed, so the user must be able to find it afterwards.
// The test reads the seed back from each of the two places where it is shown, runs again with it,
// and expects the same rows.
TEST(Seeds, ADrawnSeedIsShownAndRepeatsTheRun) {
    TempDir dir;
    const std::string pairs = pairs_list(dir, {"1afo.pdb", "2l0j.pdb"}, "pairs.tsv");
    // On standard error without -o, in the provenance file with it.
    const Outcome drawn = rank({"-e", table, "-x", pairs, "-z", "-n", "20"});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    std::smatch seed;
    const std::string told = without_verdict(drawn.err);
    // The \1 in the pattern demands that the number in the hint equals the number announced. The
    // match covers the whole remaining text, so a second message would also fail here.
    ASSERT_TRUE(std::regex_match(told, seed, std::regex("korval-rank: seed ([0-9]+) \\(--seed \\1 repeats the run\\)\n")))
        << drawn.err;
    const Outcome repeated = rank({"-e", table, "-x", pairs, "-z", "-n", "20", "--seed", seed[1]});
    // A seed given by the user is not announced again.
    EXPECT_EQ(without_verdict(repeated.err), "");
    EXPECT_EQ(without_seconds(repeated.out), without_seconds(drawn.out));

    const Outcome to_file = rank({"-e", table, "-x", pairs, "-z", "-n", "20", "-o", dir / "rows.tsv"});
    // With -o the seed goes into the provenance file, so nothing but the verdict may be left on
    // standard error.
    EXPECT_EQ(without_verdict(to_file.err), "");
    std::smatch recorded;
    const std::string meta = read_file(dir / "rows.tsv.meta.json");
    ASSERT_TRUE(std::regex_search(meta, recorded, std::regex("\n  \"seed\": ([0-9]+),\n"))) << meta;
    // Drawn below 2^53, so that JavaScript and jq read back the very number written.
    EXPECT_LE(std::stoull(recorded[1].str()), std::uint64_t{1} << 53);
    // The repeated run writes to standard output while the first wrote to a file. The comparison
    // therefore also shows that the destination does not influence the rows.
    const Outcome again = rank({"-e", table, "-x", pairs, "-z", "-n", "20", "--seed", recorded[1]});
    EXPECT_EQ(without_seconds(again.out), without_seconds(read_file(dir / "rows.tsv")));
}

// ---- The answer of a run -------------------------------------------------------------

TEST(Verdict, RowsRankedByEByDefaultAndOneLineNamesTheBestBySortKey) {
    TempDir dir;
    const std::string pairs = pairs_list(dir, {"1afo.pdb", "2l0j.pdb", "1qjp.pdb"}, "pairs.tsv");
    // The seed is fixed so that the three runs below hold the same numbers and differ only in
    // their order. That is what lets rows[0] of the first run serve as the expected best for the
    // unsorted one.
    const std::vector<std::string> z_run = {"-e", table, "-x", pairs, "-z", "-n", "20", "--seed", "7"};
    const Outcome by_e = rank(z_run);
    ASSERT_EQ(by_e.status, 0) << by_e.err;
    const std::vector<Fields> rows = rows_of(by_e.out);
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_LE(std::stod(rows[i - 1][E]), std::stod(rows[i][E]));
    // Builds the expected line from the fields of the row that should be named. The test thus
    // holds no energies of its own and needs no change when the table does. The count of 3 is
    // fixed and must follow the list above.
    const auto verdict = [](const Fields& best, const std::string& key, const std::string& failed) {
        return "korval-rank: best of 3 models by " + key + ": " + best[model] + " (E " + best[E] + ", Z " + best[Z] +
               ", Zperm " + best[Zperm] + "); " + failed + "\n";
    };
    // The comparison takes the whole of standard error, so it also shows that a run with --seed
    // prints nothing beside the verdict.
    EXPECT_EQ(by_e.err, verdict(rows[0], "E", "none failed"));

    std::vector<std::string> args = z_run;
    args.insert(args.end(), {"--sort", "Z"});
    const Outcome by_z = rank(args);
    // Here the best model is the first row of the run that was sorted by Z. The at() call throws
    // if there are no rows, which fails the test instead of reading past the end.
    EXPECT_EQ(by_z.err, verdict(rows_of(by_z.out).at(0), "Z", "none failed"));

    // In input order the rows keep their order, and the verdict still names the lowest E.
    args = z_run;
    // With "none" there is no sort key to name the best by, and the verdict is expected to fall
    // back on E.
    args.insert(args.end(), {"--sort", "none"});
    const Outcome unsorted = rank(args);
    const std::vector<Fields> in_order = rows_of(unsorted.out);
    ASSERT_EQ(in_order.size(), 3u);
    EXPECT_EQ(in_order[0][model], "1afo.pdb");
    EXPECT_EQ(in_order[2][model], "1qjp.pdb");
    EXPECT_EQ(unsorted.err, verdict(rows[0], "E", "none failed"));

    // Nothing scored: the line says so, and the status tells the failure.
    const Outcome none = rank({"-e", table, "-x", "1afo.xml", "absent.pdb", "1afo.xml"});
    // Status 3 means that the run was completed but some model failed. It differs from 2, where
    // the run did not get as far as scoring. One model here does not exist and the other is an
    // annotation file.
    EXPECT_EQ(none.status, 3);
    EXPECT_EQ(none.err, "korval-rank: no model scored; 2 of 2 failed (status error)\n");
}

TEST(Verdict, CoverageTellsAPartOfTheProteinFromTheWhole) {
    // The whole 1A0S covers its annotated membrane; a part of it, 74 of its 521 membrane
    // residues, is scored but warned about. Where the membrane is told by position there is no
    // annotated count to compare with.
    const std::string xml = std::string(KORVAL_EXAMPLES_DIR) + "/1a0s.xml";
    const Outcome ranked = rank({"-e", table, "-x", xml, "--sort", "none", std::string(KORVAL_EXAMPLES_DIR) + "/1a0s.pdb",
                                 "1a0s_part.pdb.gz", "1a0s_part.cif.gz"});
    ASSERT_EQ(ranked.status, 0) << ranked.err;
    const std::vector<Fields> rows = rows_of(ranked.out);
    ASSERT_EQ(rows.size(), 3u);
    // The first row is the whole structure because "--sort none" keeps the order of the command
    // line. Rows 1 and 2 are the PDB and the mmCIF form of the part.
    EXPECT_EQ(rows[0][coverage], "1.000");
    EXPECT_EQ(rows[0][message], "");
    for (const std::size_t part : {1u, 2u}) {
        EXPECT_EQ(rows[part][status], "ok");
        // The field holds the share with three decimals, and the message gives the same share in
        // percent: 74 / 521 = 0.14203, so 0.142 and 14.2 %. The status stays "ok", as low coverage
        // is a warning and the run still ends with 0.
        EXPECT_EQ(rows[part][coverage], "0.142");
        EXPECT_EQ(rows[part][message], "Warning: the model has only 14.2 % of the annotation's membrane residues "
                                       "(below 50 %): its E is not comparable with a whole model's");
    }
    const Outcome framed = rank({"-e", table, "--frame", "1afo.pdb"});
    EXPECT_EQ(rows_of(framed.out).at(0)[coverage], "NA");
}

// The digest in the provenance file stands for the list of models, so it must be the same for the
// same list and change when the list does. Each call writes over the same output file and reads
// the digest that belongs to its own run.
TEST(Verdict, ProvenanceNamesTheListOfModelsScored) {
    TempDir dir;
    const auto digest_of = [&dir](const std::vector<std::string>& models) {
        std::vector<std::string> args = {"-e", table, "-x", "1afo.xml", "-o", dir / "rows.tsv"};
        args.insert(args.end(), models.begin(), models.end());
        rank(args);
        std::smatch found;
        const std::string meta = read_file(dir / "rows.tsv.meta.json");
        // When no digest is found, the whole provenance text is returned. The length check of 64
        // below then fails and prints that text, which shows what the file held.
        if (!std::regex_search(meta, found, std::regex("\"model_list_sha256\": \"([0-9a-f]{64})\""))) return meta;
        return found[1].str();
    };
    const std::string first = digest_of({"1afo.pdb", "1afo.cif"});
    EXPECT_EQ(first.size(), 64u) << first;
    EXPECT_EQ(digest_of({"1afo.pdb", "1afo.cif"}), first);
    // The same two models in the other order count as another list, so the digest depends on the
    // order as well as on the names.
    EXPECT_NE(digest_of({"1afo.cif", "1afo.pdb"}), first);
    EXPECT_NE(digest_of({"1afo.pdb"}), first);
}

TEST(Seeds, AModelsRowDependsOnItsContentNotItsPath) {
    // The same bytes under their own path, copied under another name elsewhere, and gzipped.
    TempDir dir;
    // The new name has a space in it, and the file lies in another folder. If the seed of a
    // model's decoys were derived from its path, this row would get another Z than the original.
    const std::string copy = dir.write("renamed copy.pdb", read_file(data + "/1afo.pdb"));
    const Outcome out = rank({"-e", table, "-x", data + "/1afo.xml", "-z", "-n", "30", "--seed", "5", "--sort", "none",
                              data + "/1afo.pdb", copy, data + "/1afo.pdb.gz", data + "/ensemble.pdb"});
    ASSERT_EQ(out.status, 0) << out.err;
    std::vector<Fields> rows = rows_of(out.out);
    ASSERT_EQ(rows.size(), 4u);
    // Only the path and the time may differ between equal models. With these two blanked, whole
    // rows can be compared, which covers the columns a list of single checks might forget.
    for (Fields& row : rows) row[model] = row[seconds] = "-";
    EXPECT_EQ(rows[1], rows[0]);
    EXPECT_EQ(rows[2], rows[0]);
    // The ensemble is other content, so it gets other values. Without this check the equalities
    // above could also come from values that are the same for every model.
    EXPECT_NE(rows[3][Z], rows[0][Z]);
    // Every number is there: Z with its standard error, Zperm with its mean and sd.
    for (const Column c : {Z, Z_se, decoy_mean, decoy_sd, Zperm, perm_mean, perm_sd}) EXPECT_NE(rows[0][c], "NA");
    // Recomputes Zperm from the printed fields as (E - perm_mean) / perm_sd. The tolerance is
    // needed because the three inputs were rounded for printing before the division.
    EXPECT_NEAR(std::stod(rows[0][Zperm]),
                (std::stod(rows[0][E]) - std::stod(rows[0][perm_mean])) / std::stod(rows[0][perm_sd]), 1e-3);
}

// A long list can be divided over several runs with one seed and the pieces put together again.
// This holds only if a model's decoys do not depend on its place in the list or on the models
// beside it.
TEST(Seeds, SplitRunsGiveExactlyTheRowsOfTheWholeRun) {
    TempDir dir;
    const std::string pairs = pairs_list(dir, seeded_models, "pairs.tsv");
    std::string all, first_half, second_half;
    // The first three models go to one half and the other five to the second. The halves are
    // uneven, so a model has another position in its half than in the whole list.
    for (std::size_t i = 0; i < seeded_models.size(); ++i) {
        all += seeded_models[i] + "\n";
        (i < 3 ? first_half : second_half) += seeded_models[i] + "\n";
    }
    // The list given with -f decides which models are scored, while the same pairs list gives the
    // annotations in all three runs. The rows must stay in input order, or the two halves joined
    // would not be in the order of the whole.
    const auto run_list = [&](const std::string& list_text, const std::string& name) {
        return rank({"-e", table, "-x", pairs, "-z", "-n", "25", "--seed", "2024", "--sort", "none", "-f",
                     dir.write(name, list_text)});
    };
    const Outcome whole = run_list(all, "all.txt");
    const Outcome one = run_list(first_half, "one.txt");
    const Outcome two = run_list(second_half, "two.txt");
    ASSERT_EQ(whole.status, 0) << whole.err;
    // Equal headings mean that the rows of one piece can be put under the heading of another.
    EXPECT_EQ(header_lines(one.out), header_lines(whole.out));
    EXPECT_EQ(header_lines(two.out), header_lines(whole.out));
    std::vector<Fields> merged = rows_of(one.out);
    for (const Fields& row : rows_of(two.out)) merged.push_back(row);
    std::vector<Fields> expected = rows_of(whole.out);
    for (auto* rows : {&merged, &expected})
        for (Fields& row : *rows) row[seconds] = "-";
    EXPECT_EQ(merged, expected);
}

// ---- Failures stay local -------------------------------------------------------------

TEST(Failures, MissingCorruptAndChainlessModelsAreReportedAndTheOthersScored) {
    TempDir dir;
    const std::string list =
        dir.write("models.txt", "1afo.pdb\nabsent.pdb\n1afo.cif\ncorrupt.pdb.gz\n1afo_without_b.pdb\nensemble.cif\n");
    // Good and bad models alternate in the list, so a failure that stopped the run or disturbed
    // the next model would show in the rows that follow. Input order is kept so that row i belongs
    // to expected[i].
    const Outcome ranked = rank({"-e", table, "-x", "1afo.xml", "--sort", "none", "-f", list});
    EXPECT_EQ(ranked.status, 3);
    const std::vector<Fields> rows = rows_of(ranked.out);
    ASSERT_EQ(rows.size(), 6u);
    // The reference energies come from KORVAL, so the good rows are held to the same values as in
    // a run without failures.
    const Korval afo = korval("1afo.pdb", "1afo.xml", "4");
    const Korval ensemble = korval("ensemble.pdb", "1afo.xml", "4");
    // The verdict names the lowest E among the models scored, and counts the failed ones.
    ASSERT_LT(std::stod(ensemble.E), std::stod(afo.E));
    // Rows[5] is ensemble.cif, the last in the list. The verdict has no Z, since -z was not given,
    // but it has Zperm. The count of 6 includes the failed models: absent.pdb, corrupt.pdb.gz and
    // 1afo_without_b.pdb make up the 3.
    EXPECT_EQ(ranked.err, "korval-rank: best of 6 models by E: ensemble.cif (E " + ensemble.E + ", Zperm " +
                              rows[5][Zperm] + "); 3 failed (status error)\n");
    const struct {
        std::string model;
        std::string status;
        std::string E;
        std::string message;
    } expected[] = {
        {"1afo.pdb", "ok", afo.E, ""},
        {"absent.pdb", "error", "NA", "Error while reading absent.pdb: No such file or directory"},
        {"1afo.cif", "ok", afo.E, ""},
        {"corrupt.pdb.gz", "error", "NA", "Error: corrupt.pdb.gz is not a complete gzip file (unexpected end)"},
        {"1afo_without_b.pdb", "error", "NA",
         "Error: chain B of the annotation is not in 1afo_without_b.pdb, whose chains are A"},
        {"ensemble.cif", "ok", ensemble.E, ""},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][model], expected[i].model);
        EXPECT_EQ(rows[i][status], expected[i].status) << expected[i].model;
        EXPECT_EQ(rows[i][E], expected[i].E) << expected[i].model;
        EXPECT_EQ(rows[i][message], expected[i].message) << expected[i].model;
    }
}

TEST(Failures, NotAPdbFileAndANumberlessCountStayLocal) {
    // An annotation given as a model is no PDB file; everything else of the run goes on.
    const Outcome ranked = rank({"-e", table, "-x", "1afo.xml", "--sort", "none", "1afo.xml", "1afo.pdb"});
    EXPECT_EQ(ranked.status, 3);
    const std::vector<Fields> rows = rows_of(ranked.out);
    ASSERT_EQ(rows.size(), 2u);
    // The annotation comes first on the command line, so its row comes first too. The good model
    // after it shows that the run went on.
    EXPECT_EQ(rows[0][message], "Error: input probably not a proper PDB file");
    EXPECT_EQ(rows[1][status], "ok");
}

// These errors concern the whole run and not one model. They must be found before a row is
// written, which is why each case also expects an empty standard output besides status 2.
TEST(Failures, SetupErrorsStopTheRunWithStatusTwo) {
    TempDir dir;
    // The two names are separated by a space and not by a tab, so the line is no pair of model and
    // annotation.
    const std::string bad_pairs = dir.write("bad.tsv", "1afo.pdb 1afo.xml\n");
    const std::string try_help = "Try 'korval-rank --help' for more information.\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-e", "nothere.intp", "-x", "1afo.xml", "1afo.pdb"},
         "korval-rank: Error while reading nothere.intp: No such file or directory\n"},
        {{"-e", std::string(KORVAL_TABLES_DIR) + "/no_last_sentinel.intp", "-x", "1afo.xml", "1afo.pdb"},
         "korval-rank: Error: corrupted scoring table for -e argument\n"},
        {{"-e", table, "-x", "nothere.xml", "1afo.pdb"},
         "korval-rank: Error while reading nothere.xml: No such file or directory\n"},
        {{"-e", table, "-x", bad_pairs},
         "korval-rank: Error: -x " + bad_pairs +
             " is neither an annotation (PDBTM XML, a span file) nor a list of \"model<TAB>annotation\" lines (its "
             "line 1 is neither)\n"},
        {{"-e", table, "-x", "1afo.xml", "-f", "nothere.txt"},
         "korval-rank: Error while reading the model list nothere.txt: No such file or directory\n"},
        {{"-e", table, "-x", "1afo.xml", "1afo.pdb", "-o", "/nonexistent/out.tsv"},
         "korval-rank: Error: cannot create an output file next to /nonexistent/out.tsv: No such file or directory\n"},
        {{"-e", table, "-x", "1afo.xml", "1afo.pdb", "--bogus"},
         "korval-rank: Error: unknown option --bogus\n" + try_help},
        {{"-e", table, "-x", "1afo.xml"},
         "korval-rank: Error: no model given (paths, directories, -f LIST, or a -x list of models and "
         "annotations)\n" + try_help},
    };
    // The whole error text is compared. Only the last two cases, which are mistakes in the command
    // line itself, end with the pointer to the help; a file that cannot be used gets its message
    // alone.
    for (const auto& c : cases) {
        const Outcome outcome = rank(c.args);
        EXPECT_EQ(outcome.status, 2) << c.err;
        EXPECT_EQ(outcome.out, "") << c.err;
        EXPECT_EQ(outcome.err, c.err);
    }
}

// ---- Annotations that fit, and inputs that do not belong together ------------------------

const std::string annotations = std::string(KORVAL_DATA_DIR) + "/annotations/";

TEST(Annotations, BothPdbtmLayoutsGiveKorvalsResiduesAndE) {
    // The camelCase annotation of 1a0s, written from its CHAIN/REGION annotation, and a small
    // model whose annotation is written both ways.
    const struct {
        std::string structure, v3, v4;
    } pairs[] = {{examples + "/1a0s.pdb", examples + "/1a0s.xml", annotations + "1a0s_v4.xml"},
                 {annotations + "small.pdb", annotations + "small.xml", annotations + "small_v4.xml"}};
    for (const auto& p : pairs) {
        // KORVAL reads both layouts itself. Its answers are first compared with each other, and
        // then the one for v3 is the reference for both of korval-rank's runs.
        const Korval v3 = korval(p.structure, p.v3, "4");
        const Korval v4 = korval(p.structure, p.v4, "4");
        EXPECT_EQ(v3.residues, v4.residues);
        EXPECT_EQ(v3.E, v4.E);
        for (const std::string& annotation : {p.v3, p.v4}) {
            const Outcome ranked = rank({"-e", table, "-x", annotation, "-s", "1", p.structure});
            EXPECT_EQ(ranked.status, 0) << ranked.err;
            const std::vector<Fields> rows = rows_of(ranked.out);
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0][residues], v3.residues);
            EXPECT_EQ(rows[0][E], v3.E);
            EXPECT_EQ(rows[0][seq_agreement], "1.000") << annotation;
            EXPECT_EQ(rows[0][message], "");
        }
    }
}

// When the annotation can be read but does not suit the model, the trouble belongs to that model's
// row and the run is not stopped with status 2. Most cases are errors without an energy; a
// doubtful but usable pair is scored.
TEST(Annotations, RowsSayWhyInputsDoNotBelongTogether) {
    TempDir dir;
    const std::string not_tm = dir.write(
        "not_tm.xml", "<pdbtm xmlns=\"x\" transmembrane=\"no\">\n<rawData/>\n<chains/>\n</pdbtm>\n");
    const std::string not_tm_v3 = dir.write("not_tm_v3.xml", "<pdbtm ID=\"x\" TMP=\"no\">\n</pdbtm>\n");
    const std::string not_pdbtm = dir.write("other.xml", "<html><body>not an annotation</body></html>\n");
    // The region has residue numbers 500 to 509 in chain A. The chain exists in the small model
    // but none of its residues has such a number, so nothing can be placed in the membrane.
    const std::string elsewhere = dir.write(
        "elsewhere.xml", "<pdbtm>\n<CHAIN CHAINID=\"A\">\n"
                         "<REGION seq_beg=\"1\" pdb_beg=\"500\" seq_end=\"9\" pdb_end=\"509\" type=\"H\"/>\n</CHAIN>\n</pdbtm>\n");
    const std::string small = annotations + "small.pdb";
    // An agreement of "{low}" is a mark for the loop below and not a value of the output. It
    // selects the looser checks, because the exact share and the full warning are not written down
    // here.
    const struct {
        std::vector<std::string> args;
        std::string status, agreement, message;
    } cases[] = {
        {{"-x", not_tm, small}, "error", "NA",
         "Error: the annotation " + not_tm + " marks the protein as not transmembrane (transmembrane=\"no\")"},
        {{"-x", not_tm_v3, small}, "error", "NA",
         "Error: the annotation " + not_tm_v3 + " marks the protein as not transmembrane (TMP=\"no\")"},
        {{"-x", not_pdbtm, small}, "error", "NA", "Error: " + not_pdbtm + " is not a PDBTM annotation (no pdbtm element)"},
        {{"-x", elsewhere, small}, "error", "NA",
         "Error: no residue of chains A is numbered as the membrane regions of " + elsewhere},
        // Another protein's annotation whose chain letter the model has: scored, with a warning.
        {{"-x", "4rlc.xml", "1qjp.pdb"}, "ok", "{low}", "Warning: only "},
        {{"-x", "1afo.xml", "1afo_without_b.pdb"}, "error", "NA",
         "Error: chain B of the annotation is not in 1afo_without_b.pdb, whose chains are A"},
        {{"-x", annotations + "no_sequence_v4.xml", small}, "ok", "NA", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-e", table};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome ranked = rank(args);
        const std::vector<Fields> rows = rows_of(ranked.out);
        ASSERT_EQ(rows.size(), 1u) << c.message << ranked.err;
        EXPECT_EQ(rows[0][status], c.status) << c.message;
        // A warning leaves the exit status at 0; only a row with status "error" turns it into 3.
        EXPECT_EQ(ranked.status, c.status == "ok" ? 0 : 3) << c.message;
        if (c.agreement == "{low}") {
            // 1qjp is scored with the annotation of 4rlc, which has a chain of the same letter but
            // another sequence. The chain's letter alone does not reveal the mix-up; the low
            // agreement of the sequences does.
            EXPECT_LT(std::stod(rows[0][seq_agreement]), 0.3);
            EXPECT_THAT(rows[0][message], HasSubstr(c.message));
            EXPECT_THAT(rows[0][message], HasSubstr("is the annotation of this protein?"));
        } else {
            EXPECT_EQ(rows[0][seq_agreement], c.agreement) << c.message;
            EXPECT_EQ(rows[0][message], c.message);
        }
    }
}

// An annotation that cannot be understood at all stops the run with status 2 and no rows. This is
// the counterpart of the previous test, where the file was readable and only the model's row
// carried the error.
TEST(Annotations, AnUnreadableAnnotationStopsTheRun) {
    TempDir dir;
    // Neither line has a tab, and the text is neither XML nor a span file, so each reading that -x
    // allows has to be refused.
    const std::string neither = dir.write("notes.txt", "some notes\nnot a list\n");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-x", annotations + "unknown_letter_v4.xml", annotations + "small.pdb"},
         "korval-rank: Error: unknown region type \"Z\" in chain A of " + annotations + "unknown_letter_v4.xml\n"},
        {{"-x", neither, "1afo.pdb"},
         "korval-rank: Error: -x " + neither +
             " is neither an annotation (PDBTM XML, a span file) nor a list of \"model<TAB>annotation\" lines (its "
             "line 1 is neither)\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-e", table};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome outcome = rank(args);
        EXPECT_EQ(outcome.status, 2) << c.err;
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, c.err);
    }
}

TEST(Annotations, FoldersReadEveryModelExtensionAndAnEmptyOneIsAnError) {
    TempDir dir;
    // The names mix upper and lower case, "A.PDB" and "c.Pdb.GZ", because extensions must be
    // recognised in either. The text file beside them has to be passed over without a row and
    // without a failure: three rows and status 0.
    fs::create_directory(dir.path() / "models");
    fs::copy_file(data + "/1afo.pdb", dir.path() / "models" / "A.PDB");
    fs::copy_file(data + "/1afo.cif", dir.path() / "models" / "b.mmcif");
    fs::copy_file(data + "/1afo.pdb.gz", dir.path() / "models" / "c.Pdb.GZ");
    dir.write("models/readme.txt", "not a model\n");
    const Outcome ranked = rank({"-e", table, "-x", "1afo.xml", dir / "models"});
    EXPECT_EQ(ranked.status, 0) << ranked.err;
    EXPECT_EQ(rows_of(ranked.out).size(), 3u);

    fs::create_directory(dir.path() / "empty");
    // Only the end of the name counts. "model.pdb.txt" contains ".pdb" but ends in ".txt", so the
    // folder has an entry and still no model. The message counts it both as skipped and as lacking
    // a model extension.
    dir.write("empty/model.pdb.txt", "\n");
    const Outcome empty = rank({"-e", table, "-x", "1afo.xml", dir / "empty"});
    EXPECT_EQ(empty.status, 2);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "korval-rank: Error: the directory " + (dir / "empty") +
                             " holds no model file: 1 entries skipped, 1 of them without a model extension (.pdb, "
                             ".ent, .cif, .mmcif, or with .gz)\n");
}

TEST(Annotations, SpanFilesAndTheMembraneFrame) {
    TempDir dir;
    const std::string small = annotations + "small.pdb";
    // Residues counted from 1 over every chain: 3-5 and 7-9 are A 3, 4, 5 and 6, 7, 8 (5A is the
    // sixth), 11-13 are B 2 to 4: the residues of small.xml.
    const std::string span = dir.write("small.span", "small model\n3 15\nantiparallel\nn2c\n3 5 3 5\n7 9 7 9\n11 13 11 13\n");
    // The second line says 20 residues while the small model has 15, which gives the warning. Its
    // single span, 3 to 5, leaves three residues in the membrane, the number expected below.
    const std::string short_span = dir.write("short.span", "small model\n1 20\nparallel\nn2c\n3 5 3 5\n");
    const Korval v3 = korval(small, annotations + "small.xml", "4");
    // An E of "{any}" means that the value is not checked, as there is no KORVAL run with the same
    // residues to take it from. Only the span file that matches small.xml can be held to KORVAL's
    // energy.
    const struct {
        std::vector<std::string> args;
        std::string residues, E, message;
    } cases[] = {
        {{"-x", span, small}, v3.residues, v3.E, ""},
        {{"-x", short_span, small}, "3", "{any}", "Warning: the span file counts 20 residues, the model has 15"},
        {{"--frame", "--half-thickness", "6", small}, "4", "{any}", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-e", table};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome ranked = rank(args);
        EXPECT_EQ(ranked.status, 0) << ranked.err;
        const std::vector<Fields> rows = rows_of(ranked.out);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][residues], c.residues);
        if (c.E != "{any}") {
            EXPECT_EQ(rows[0][E], c.E);
        }
        // Neither a span file nor the frame says which amino acids to expect, so there is nothing
        // to compare the model's sequence with, and the field is NA.
        EXPECT_EQ(rows[0][seq_agreement], "NA");
        EXPECT_EQ(rows[0][message], c.message);
    }
    // Nothing in the slab: an error row that says so.
    const std::string high =
        dir.write("high.pdb", "ATOM      1  CA  ALA A   1       0.000   0.000  40.000  1.00  0.00           C\n");
    // The only atom lies at z = 40, outside a slab that reaches 15 to each side of z = 0. No
    // --half-thickness is given, so the 15 in the message is the default.
    const Outcome far = rank({"-e", table, "--frame", high});
    EXPECT_EQ(far.status, 3);
    EXPECT_THAT(rows_of(far.out).at(0)[message], HasSubstr("lies within 15 A of z = 0"));
    // The two options are two ways to say where the membrane is, and giving both is refused as a
    // mistake in the command line, before the model is looked at.
    EXPECT_EQ(rank({"-e", table, "--frame", "-x", "1afo.xml", "1afo.pdb"}).err,
              "korval-rank: Error: -x and --frame exclude each other\nTry 'korval-rank --help' for more information.\n");
}

// ---- Output ----------------------------------------------------------------------------

std::string sha256_of(const std::string& path) {
    // The digest is computed by the system's sha256sum, so that the program's own hashing is
    // checked against something independent. The path goes into a shell command without quotes and
    // must therefore have no spaces or characters special to the shell.
    FILE* pipe = ::popen(("sha256sum " + path).c_str(), "r");
    if (pipe == nullptr) return "";
    char digest[65] = {};
    // The command prints the 64 hex digits first and the file name after them; only the digits are
    // read. If the command fails, fewer bytes arrive, the result is shorter, and the comparison
    // with the provenance file fails.
    const std::size_t got = std::fread(digest, 1, 64, pipe);
    ::pclose(pipe);
    return std::string(digest, got);
}

TEST(Output, OneLineOfColumnsThenRowsTheProvenanceBeside) {
    TempDir dir;
    const std::string annotation = std::string(KORVAL_RANK_DATA_DIR) + "/1afo.xml";
    const Outcome ranked = rank({"-e", table, "-x", "1afo.xml", "-d", "6", "1afo.pdb", "absent.pdb", "--seed", "5",
                                 "-o", dir / "rows.tsv"});
    EXPECT_EQ(ranked.status, 3);
    const std::string rows = read_file(dir / "rows.tsv");
    EXPECT_THAT(rows, testing::StartsWith("model\tstatus\tchains\tresidues\tE\tZ\tZ_se\tdecoy_mean\tdecoy_sd\tZperm\t"
                                          "perm_mean\tperm_sd\tabsent_keys\tseq_agreement\tcoverage\tseconds\tmessage\n"
                                          "1afo.pdb\tok\t"));
    // Three line ends: the column names and one row for each of the two models. The model that
    // does not exist has a row as well.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 3);
    const std::string meta = read_file(dir / "rows.tsv.meta.json");
    // MatchesRegex has to match the whole text, so the pattern ends in ".*" to take in what
    // follows the date. The date is the part that changes from run to run, so it can only be
    // checked by its shape.
    EXPECT_THAT(meta, testing::MatchesRegex(
                          "\\{\n"
                          "  \"program\": \"korval-rank\",\n"
                          "  \"version\": \"" KORVAL_TEST_VERSION "\",\n"
                          "  \"date\": \"20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]Z\",\n"
                          ".*"));
    // Everything from the arguments on is the same in each run and can be compared exactly. The
    // part before it, which holds the date, was checked above.
    const std::string rest = meta.substr(meta.find("  \"arguments\""));
    // The arguments appear in the order they were given, even with options after the models. The
    // options list also shows values that were not given, such as 300 for number. The models'
    // digest is that of one "model<TAB>annotation" line for each model, which the expected text
    // rebuilds in a file of its own.
    EXPECT_EQ(rest, "  \"arguments\": [\"-e\", \"" + table + "\", \"-x\", \"1afo.xml\", \"-d\", \"6\", \"1afo.pdb\", "
                    "\"absent.pdb\", \"--seed\", \"5\", \"-o\", \"" + (dir / "rows.tsv") + "\"],\n"
                    "  \"options\": {\"xml\": \"1afo.xml\", \"digits\": \"6\", \"zscore\": false, \"number\": \"300\", "
                    "\"probability\": \"0.5\", \"sort\": \"E\", \"format\": \"tsv\"},\n"
                    "  \"output\": \"" + (dir / "rows.tsv") + "\",\n"
                    "  \"table\": {\"path\": \"" + table + "\", \"sha256\": \"" + sha256_of(table) + "\"},\n"
                    "  \"annotations\": [\n"
                    "    {\"path\": \"1afo.xml\", \"sha256\": \"" + sha256_of(annotation) + "\"}\n"
                    "  ],\n"
                    "  \"seed\": 5,\n"
                    "  \"models\": 2,\n"
                    "  \"model_list_sha256\": \"" + sha256_of(dir.write("models.txt", "1afo.pdb\t1afo.xml\nabsent.pdb\t1afo.xml\n")) +
                    "\"\n"
                    "}\n");
    // Python's parser reads it, integers as integers.
    if (std::system("/usr/bin/python3 -c 'pass' >/dev/null 2>&1") == 0) {
        // The script gets the path as sys.argv[1], and the line break inside the quotes separates
        // its statements. A parse error or a failed assertion ends Python with a status other than
        // 0, which std::system passes on.
        EXPECT_EQ(std::system(("/usr/bin/python3 -c 'import json,sys\nm=json.load(open(sys.argv[1]))\n"
                               "assert m[\"seed\"]==5 and m[\"models\"]==2' " + (dir / "rows.tsv.meta.json")).c_str()),
                  0);
    }
    // Nothing beside a device.
    const Outcome to_null = rank({"-e", table, "-x", "1afo.xml", "1afo.pdb", "--seed", "5", "-o", "/dev/null"});
    EXPECT_EQ(to_null.status, 0) << to_null.err;
    EXPECT_EQ(without_verdict(to_null.err), "");
}

// The rows load with the default calls of pandas and R, and with sort and awk: one line of
// names, one line per model, NA for a value not computed, a path holding '#' and a quote.
TEST(Output, RowsLoadWithTheDefaultCallsOfPandasAndR) {
    TempDir dir;
    // The name has a space, a "#" and double quotes. A reader that took "#" for a comment or did
    // not undo the quoting would cut or change the path, and the checks on the second model below
    // would fail.
    const std::string odd = dir / "odd #1 \"x\".pdb";
    std::filesystem::copy_file(std::string(KORVAL_RANK_DATA_DIR) + "/1afo.pdb", odd);
    const Outcome ranked = rank({"-e", table, "-x", "1afo.xml", "1afo.pdb", odd, "absent.pdb", "--seed", "5", "-z",
                                 "-n", "10", "-o", dir / "rows.tsv"});
    ASSERT_EQ(ranked.status, 3) << ranked.err;
    const std::string rows = dir / "rows.tsv";
    // Returns what the command prints and ignores its exit status. A command that fails therefore
    // shows up as missing or different text in the comparisons.
    const auto shell = [](const std::string& command) {
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string out;
        if (pipe == nullptr) return out;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
        return out;
    };
    EXPECT_EQ(shell("awk -F'\\t' 'NR > 1 {print $2}' '" + rows + "'"), "ok\nok\nerror\n");
    // The qualified name is required: the new variable E is already in scope in its own
    // initialiser, so a plain E would mean the string and not the column.
    const std::string E = rows_of(read_file(rows))[0][Column::E];
    // Takes the rows that were scored, sorts them by the fifth column as general numbers and
    // prints that column of the first. The result must be the E of the first row, as the program's
    // own order is by E. The separator is made with printf because sort needs a real tab
    // character.
    EXPECT_EQ(shell("awk -F'\\t' '$2 == \"ok\"' '" + rows + "' | sort -t \"$(printf '\\t')\" -k5,5g | head -1 | cut -f5"),
              E + "\n");

    if (std::system("/usr/bin/python3 -c 'import pandas' >/dev/null 2>&1") != 0) {
        // A missing pandas is counted as a failure and not skipped, and the same goes for R below.
        // Otherwise the promise that both can load the file could go unchecked without anyone
        // noticing.
        ADD_FAILURE() << "pandas not found (Debian package python3-pandas; tools/setup-deps.sh --tests installs it)";
    } else {
        // The E column must come out as float64 although the failed row holds NA, and the chains
        // of that row must count as missing. The path of the second model must return with its
        // quotes as they are on disk.
        EXPECT_EQ(shell("/usr/bin/python3 -c 'import pandas,sys\n"
                        "t = pandas.read_csv(sys.argv[1], sep=\"\\t\")\n"
                        "print(len(t), list(t.columns)[:5], t[\"E\"].dtype, t[\"chains\"].isna().tolist(), t[\"model\"][1])' '" +
                        rows + "'"),
                  "3 ['model', 'status', 'chains', 'residues', 'E'] float64 [False, False, True] " + odd + "\n");
    }
    if (std::system("Rscript -e 'q()' >/dev/null 2>&1") != 0) {
        ADD_FAILURE() << "R not found (Debian package r-base-core; tools/setup-deps.sh --tests installs it)";
    } else {
        // The dollar signs stay as they are because the script is in single quotes for the shell.
        // The function cat puts a space between its arguments, which is why the expected text has
        // one between the path and the line end.
        EXPECT_EQ(shell("Rscript -e 't <- read.delim(commandArgs(TRUE)[1]); "
                        "cat(nrow(t), class(t$E), is.na(t$chains), t$model[2], \"\\n\")' '" + rows + "'"),
                  "3 numeric FALSE FALSE TRUE " + odd + " \n");
    }
}

TEST(Output, OutputFileHoldsWhatStandardOutputWould) {
    TempDir dir;
    // The seed is given so that both runs draw the same numbers; without it they could differ for
    // reasons that have nothing to do with the destination.
    const std::vector<std::string> args = {"-e", table, "-x", "1afo.xml", "1afo.pdb", "absent.pdb", "--seed", "3"};
    const Outcome to_stdout = rank(args);
    std::vector<std::string> with_file = args;
    with_file.insert(with_file.end(), {"-o", dir / "rows.tsv"});
    const Outcome to_file = rank(with_file);
    EXPECT_EQ(to_file.status, 3);
    EXPECT_EQ(to_file.out, "");
    EXPECT_EQ(without_seconds(read_file(dir / "rows.tsv")), without_seconds(to_stdout.out));
    // The folder may hold the rows and their provenance file and nothing else, so a temporary file
    // left behind by the writing would be found here.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"rows.tsv", "rows.tsv.meta.json"}));
}

TEST(Output, JsonLines) {
    // The same run is made in both formats. The TSV output supplies the expected numbers for the
    // JSON, so no energies are written into the test.
    const Outcome tsv = rank({"-e", table, "-x", "1afo.xml", "1afo.pdb", "absent.pdb", "--seed", "3", "-z", "-n", "10"});
    const Outcome jsonl = rank({"-e", table, "-x", "1afo.xml", "1afo.pdb", "absent.pdb", "--seed", "3", "-z", "-n",
                                "10", "--format", "jsonl"});
    EXPECT_EQ(jsonl.status, 3);
    std::vector<std::string> lines;
    std::istringstream in(jsonl.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Rows only: one object per model.
    ASSERT_EQ(lines.size(), 2u);
    const std::vector<Fields> rows = rows_of(tsv.out);
    // Numbers must appear without quotes and with the same digits as in the TSV.
    EXPECT_THAT(lines[0], testing::StartsWith("{\"model\":\"1afo.pdb\",\"status\":\"ok\",\"chains\":2,\"residues\":48,"
                                              "\"E\":" + rows[0][E] + ",\"Z\":" + rows[0][Z] + ","));
    EXPECT_THAT(lines[0], HasSubstr(",\"absent_keys\":0,"));
    // What is NA in the TSV is null in JSON, so that a reader does not meet text in a column of
    // numbers.
    EXPECT_THAT(lines[1], testing::StartsWith("{\"model\":\"absent.pdb\",\"status\":\"error\",\"chains\":null,"));
    EXPECT_THAT(lines[1], testing::EndsWith("\"message\":\"Error while reading absent.pdb: No such file or directory\"}"));
    // Every line is a JSON document, as Python's parser sees it.
    if (std::system("python3 -c 'pass' >/dev/null 2>&1") == 0) {
        TempDir dir;
        const std::string file = dir.write("rows.jsonl", jsonl.out);
        EXPECT_EQ(std::system(("python3 -c 'import json,sys\nfor l in open(sys.argv[1]): json.loads(l)' " + file).c_str()), 0);
    }
}

TEST(Output, RankedByEOrZ) {
    TempDir dir;
    const std::string pairs = pairs_list(dir, seeded_models, "pairs.tsv");
    for (const char* key : {"E", "Z"}) {
        const Outcome ranked = rank({"-e", table, "-x", pairs, "-z", "-n", "20", "--seed", "1", "--sort", key, "-d", "10"});
        ASSERT_EQ(ranked.status, 0) << ranked.err;
        const std::vector<Fields> rows = rows_of(ranked.out);
        ASSERT_EQ(rows.size(), seeded_models.size());
        // Picks the column to check from the key's first letter. The neighbours are compared with
        // "less or equal" because the list holds 1afo both as PDB and as mmCIF, and these two have
        // the same E.
        const int column = key[0] == 'E' ? E : Z;
        for (std::size_t i = 1; i < rows.size(); ++i)
            EXPECT_LE(std::stod(rows[i - 1][column]), std::stod(rows[i][column])) << key << " row " << i;
    }
}

// ---- Inputs ------------------------------------------------------------------------------

TEST(Inputs, DirectoriesAndStandardInput) {
    TempDir dir;
    fs::create_directory(dir.path() / "models");
    for (const char* name : {"1afo.pdb", "1afo.cif", "1afo.pdb.gz", "1afo.xml", "README.md"})
        fs::copy_file(data + "/" + name, dir.path() / "models" / name);
    // The folder also holds an annotation and a README, which must not become models. The expected
    // rows are in order of name, so the result does not depend on the order in which the file
    // system lists the folder.
    const Outcome from_dir = rank({"-e", table, "-x", "1afo.xml", "--sort", "none", dir / "models"});
    ASSERT_EQ(from_dir.status, 0) << from_dir.err;
    std::vector<std::string> models;
    for (const Fields& row : rows_of(from_dir.out)) models.push_back(row[model]);
    EXPECT_EQ(models, (std::vector<std::string>{dir / "models/1afo.cif", dir / "models/1afo.pdb",
                                                dir / "models/1afo.pdb.gz"}));

    // A list from standard input cannot go through rank, which takes arguments only, so the launch
    // is filled in by hand. The "-f -" says to read the list there.
    Launch launch = rank_launch();
    launch.args = {"-e", table, "-x", "1afo.xml", "--sort", "none", "-f", "-", "ensemble.pdb"};
    // The empty line in the middle must be skipped and not taken for a model without a name.
    launch.input = dir.write("stdin.txt", "1afo.cif\n\n1afo.pdb\n");
    const Outcome from_stdin = run(launch);
    models.clear();
    for (const Fields& row : rows_of(from_stdin.out)) models.push_back(row[model]);
    // The models of the list come first and the one from the command line after them, although
    // both were given in the same run.
    EXPECT_EQ(models, (std::vector<std::string>{"1afo.cif", "1afo.pdb", "ensemble.pdb"}));
}

// ---- Ctrl-C, progress, help ----------------------------------------------------------------

TEST(Process, CtrlCLeavesNoOutputFile) {
    TempDir dir;
    // An earlier output under the same name must survive an interrupted run unchanged. That
    // requires the program not to open or empty the target before its results are complete.
    const std::string old_rows = dir.write("rows.tsv", "rows of an earlier run\n");
    Launch launch = rank_launch();
    // Enough decoys that the run is still going when the signal comes.
    launch.args = {"-e", table, "-x", "1afo.xml", "-z", "-n", "5000000", "-j", "2", "-o", old_rows,
                   "1afo.pdb", "ensemble.pdb", "1afo.cif"};
    // The 700 milliseconds give the program time to start and get into the scoring before it is
    // interrupted. A signal that came during the start would test something else.
    launch.ready_for_signal = after(std::chrono::milliseconds(700));
    const auto began = std::chrono::steady_clock::now();
    const Outcome outcome = run(launch);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20)) << "stopped promptly";
    // 130 is the shell's convention for a program ended by Ctrl-C: 128 plus 2, the number of
    // SIGINT.
    EXPECT_EQ(outcome.status, 130);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "korval-rank: interrupted; " + old_rows + " was not written\n");
    // Neither a temporary file nor a provenance file may remain, since provenance beside the old
    // rows would describe a run that did not make them.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"rows.tsv"});
    EXPECT_EQ(read_file(old_rows), "rows of an earlier run\n");
}

TEST(Process, ProgressBarOnlyOnATerminal) {
    // The progress bar is drawn only when standard error is a terminal, so the test needs a
    // pseudo-terminal. Where the system gives none, the test is skipped and the reason is told.
    if (const std::string why = no_pseudo_terminal(); !why.empty()) GTEST_SKIP() << why;
    Launch launch = rank_launch();
    launch.args = {"-e", table, "-x", "1afo.xml", "1afo.pdb", "1afo.cif"};
    launch.stderr_on_terminal = true;
    const Outcome on_terminal = run(launch);
    EXPECT_EQ(on_terminal.status, 0);
    // The last state of the bar must count both models, and the carriage return shows that it is
    // redrawn in place.
    EXPECT_THAT(on_terminal.err, HasSubstr("2/2 models"));
    EXPECT_THAT(on_terminal.err, HasSubstr("\r"));
    // Cleared at the end, before the verdict line.
    EXPECT_THAT(on_terminal.err, HasSubstr("\r\033[Kkorval-rank: best of 2 models by E: "));

    // On the same terminal, the option alone must suppress the bar, so that the verdict is the
    // first thing printed.
    launch.args.push_back("--no-progress");
    EXPECT_THAT(run(launch).err, testing::StartsWith("korval-rank: best of 2 models by E: "));
    launch.stderr_on_terminal = false;
    // Takes --no-progress off again. The last run thus has no option against the bar, and only the
    // missing terminal can be the reason that it does not appear.
    launch.args.pop_back();
    EXPECT_THAT(run(launch).err, testing::StartsWith("korval-rank: best of 2 models by E: "));
}

TEST(Process, HelpAndVersion) {
    const Outcome help = rank({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, testing::StartsWith("korval-rank " KORVAL_TEST_VERSION ": "));
    EXPECT_EQ(help.err, "");
    const Outcome version = rank({"-V"});
    EXPECT_EQ(version.out, "korval-rank " KORVAL_TEST_VERSION "\n");
}

TEST(Process, ManPageNamesEveryOptionOfTheHelp) {
    // The manual is found by going up from the examples folder, so the two must stay side by side
    // in the source tree.
    const std::string page = read_file(examples + "/../man/korval-rank.1");
    ASSERT_FALSE(page.empty());
    std::size_t options = 0;
    // The options are taken from the help text as the program prints it, and the call returns
    // those that the page does not mention. It also sets the number of options it found.
    EXPECT_THAT(options_missing_from_page(rank({"--help"}).out, page, options), testing::IsEmpty());
    // The count guards against a help text in which no options were recognised, for then nothing
    // would be missing either. It has to be changed whenever an option is added or removed.
    EXPECT_EQ(options, 22u);
}

// ---- Per-residue profiles and the report ------------------------------------------------

const std::string membrane_table = examples + "/../data/membrane-ca.intp";

// The fields of each line of a TSV profile, its column names left out.
std::vector<Fields> profile_lines(const std::string& text) {
    // The profile's column names begin with "chain", which rows_of does not know as a heading, so
    // the first line is taken off here. The checks for emptiness come first, as front() may not be
    // called on an empty vector.
    std::vector<Fields> lines = rows_of(text);
    if (!lines.empty() && !lines.front().empty() && lines.front().front() == "chain") lines.erase(lines.begin());
    return lines;
}

std::vector<std::string> lines_with_ends(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        // Takes each line together with its newline. When no newline is left, find gives npos, the
        // smaller value is the last index, and the line runs to the end: "ab\ncd" becomes "ab\n"
        // and "cd". The parts joined give the text back, so a missing final newline also shows up
        // in a comparison.
        const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

TEST(Profiles, EnergiesAddUpToEAndTheBFactorCopyKeepsEveryOtherByte) {
    TempDir dir;
    const std::string model = examples + "/1a0s.pdb";
    const Outcome outcome = rank({"-e", membrane_table, "-x", examples + "/1a0s.xml", "-d", "12", "--profile",
                                  dir / "profiles", model});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::vector<Fields> rows = rows_of(outcome.out);
    ASSERT_EQ(rows.size(), 1u);
    const double E = std::stod(rows[0][Column::E]);
    // The tolerance further down is a fraction of E. With an E of 0 it would be 0 too, and the
    // comparison of the sums would say little.
    ASSERT_NE(E, 0.0);
    EXPECT_THAT(TempDir::entries_of(dir / "profiles"),
                testing::ElementsAre(".korval-rank.sha256", "1a0s.bfactor.cxc", "1a0s.bfactor.pdb", "1a0s.bfactor.pml", "1a0s.profile.svg",
                                     "1a0s.profile.tsv"));

    // The residue energies, with 12 digits, add up to E.
    const std::string tsv = read_file(dir / "profiles/1a0s.profile.tsv");
    EXPECT_THAT(tsv, testing::StartsWith("chain\tresidue\tstd_num\tname\tenergy\tpartners\tsmoothed\n"));
    // Keyed by chain and residue number as text, just as they stand in the profile, so that the
    // atom lines of the copy can be looked up without converting numbers.
    std::map<std::pair<std::string, std::string>, double> energy;
    double sum = 0;
    for (const Fields& line : profile_lines(tsv)) {
        ASSERT_EQ(line.size(), 7u);
        energy[{line[0], line[1]}] = std::stod(line[4]);
        sum += std::stod(line[4]);
    }
    // The map's size must equal the residue count of the row. A residue listed twice would fill
    // one entry only and make the count too small.
    EXPECT_EQ(std::to_string(energy.size()), rows[0][Column::residues]);
    EXPECT_LE(std::fabs(sum - E), 1e-9 * std::fabs(E)) << sum << " vs " << E;

    // The plot's title gives the model's E and Zperm, as its row does.
    char title[128];
    // The title has four decimals while the row has 12 digits, so the row's values are rounded
    // here in the same way before the comparison.
    std::snprintf(title, sizeof title, "  E = %.4f kT  Zperm = %.4f</text>", E, std::stod(rows[0][Column::Zperm]));
    EXPECT_THAT(read_file(dir / "profiles/1a0s.profile.svg"), HasSubstr(title));

    // The copy: every line as in the input, but for columns 61-66 of the atom lines, which
    // hold the residue's energy (0.00 outside the membrane).
    const std::vector<std::string> in = lines_with_ends(read_file(model));
    const std::vector<std::string> out = lines_with_ends(read_file(dir / "profiles/1a0s.bfactor.pdb"));
    ASSERT_EQ(in.size(), out.size());
    std::size_t atoms = 0;
    std::size_t in_membrane = 0;
    for (std::size_t k = 0; k < in.size(); ++k) {
        if (!in[k].starts_with("ATOM  ") && !in[k].starts_with("HETATM")) {
            ASSERT_EQ(out[k], in[k]) << "line " << k + 1;
            continue;
        }
        ++atoms;
        // The line must keep its length. Otherwise columns would move, and the comparisons of the
        // parts before and after the B-factor would look at the wrong places.
        ASSERT_EQ(out[k].size(), in[k].size()) << "line " << k + 1;
        ASSERT_EQ(out[k].substr(0, 60), in[k].substr(0, 60)) << "line " << k + 1;
        ASSERT_EQ(out[k].substr(66), in[k].substr(66)) << "line " << k + 1;
        // Columns 23 to 26 hold the residue number, aligned to the right. The leading blanks are
        // removed so that "  71" is found under "71" in the map.
        std::string number = in[k].substr(22, 4);
        number.erase(0, number.find_first_not_of(' '));
        // Only ATOM lines are looked up. A HETATM line, such as water, can have a number that also
        // belongs to a membrane residue and must still get 0.00.
        const auto found = in[k].starts_with("ATOM") ? energy.find({in[k].substr(21, 1), number}) : energy.end();
        char expected[16];
        std::snprintf(expected, sizeof expected, "%6.2f", found == energy.end() ? 0.0 : found->second);
        // An energy such as -0.003 is rounded to " -0.00" by snprintf, and the copy is expected to
        // hold a plain zero in that case.
        ASSERT_EQ(out[k].substr(60, 6), std::string(expected) == " -0.00" ? "  0.00" : expected) << "line " << k + 1;
        if (found != energy.end()) ++in_membrane;
    }
    EXPECT_GT(atoms, 1000u);
    // More than four atoms on average for each membrane residue shows that the energy is written
    // on all atoms of a residue and not only on its C-alpha.
    EXPECT_GT(in_membrane, 4 * energy.size());
}

// The mmCIF copy holds the same B-factors as the PDB copy of the same model, read back.
TEST(Profiles, MmcifCopyHasTheSameEnergiesAsThePdbCopy) {
    TempDir dir;
    // Both files have the base name "part", so their outputs get the numbers of their places on
    // the command line: part_1 for the PDB and part_2 for the mmCIF form.
    const std::string pdb = gunzipped_copy(dir, data + "/1a0s_part.pdb.gz", "part.pdb");
    const std::string cif = gunzipped_copy(dir, data + "/1a0s_part.cif.gz", "part.cif");
    const std::string ensemble_pdb = data + "/ensemble.pdb";
    const std::string ensemble_cif = data + "/ensemble.cif";
    const Outcome outcome = rank({"-e", membrane_table, "-x", examples + "/1a0s.xml", "--profile", dir / "p", pdb, cif});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const Outcome ensembles =
        rank({"-e", membrane_table, "-x", data + "/1afo.xml", "--profile", dir / "e", ensemble_pdb, ensemble_cif});
    ASSERT_EQ(ensembles.status, 0) << ensembles.err;

    const auto trimmed = [](std::string text) {
        while (!text.empty() && text.front() == ' ') text.erase(0, 1);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    };
    // The atoms of the scored model, by chain, number, insertion code and atom name.
    const auto pdb_b_factors = [&](const std::string& path) {
        // The scored model is found with the program's own reading functions. The two line numbers
        // it gives are both part of the model, so the loop runs up to and including the end.
        // Taking all lines would mix the atoms of the ensemble's other models into the map.
        const korval::rank::ModelText text = korval::rank::read_model(path);
        const auto [start, end] = StructureParse::find_best_model(text.lines);
        std::map<std::string, std::string> b;
        for (long long k = start; k <= end; ++k) {
            const std::string& line = text.lines[static_cast<std::size_t>(k)];
            if (line.starts_with("ATOM") || line.starts_with("HETATM"))
                b[trimmed(line.substr(21, 1)) + "|" + trimmed(line.substr(22, 4)) + "|" + trimmed(line.substr(26, 1)) +
                  "|" + trimmed(line.substr(12, 4))] = trimmed(line.substr(60, 6));
        }
        return b;
    };
    const auto cif_b_factors = [](const std::string& path) {
        gemmi::cif::Document doc = gemmi::cif::read_file(path);
        gemmi::cif::Table atoms = doc.blocks.at(0).find(
            "_atom_site.", {"auth_asym_id", "auth_seq_id", "?pdbx_PDB_ins_code", "label_atom_id", "B_iso_or_equiv",
                            "?pdbx_PDB_model_num"});
        // The scored model: the representative conformer (ensemble.cif), else the only one.
        const std::string* representative = doc.blocks.at(0).find_value("_pdbx_nmr_representative.conformer_id");
        // Without a representative the model number of the first atom is used, which is enough
        // when the file has only one model.
        const std::string scored =
            representative != nullptr ? gemmi::cif::as_string(*representative) : gemmi::cif::as_string(atoms[0][5]);
        std::map<std::string, std::string> b;
        for (std::size_t r = 0; r < atoms.length(); ++r) {
            const auto row = atoms[r];
            // Leaves out the atoms of other conformers. Their atoms have the same chain, number
            // and name, and would overwrite the values of the scored one in the map.
            if (atoms.has_column(5) && gemmi::cif::as_string(row[5]) != scored) continue;
            // The key is built in the same form as for the PDB copy. The function as_string turns
            // the "?" and "." of mmCIF into an empty string, which equals the trimmed blank that
            // the PDB line has where there is no insertion code.
            b[gemmi::cif::as_string(row[0]) + "|" + gemmi::cif::as_string(row[1]) + "|" +
              (atoms.has_column(2) ? gemmi::cif::as_string(row[2]) : std::string()) + "|" + gemmi::cif::as_string(row[3])] =
                gemmi::cif::as_string(row[4]);
        }
        return b;
    };
    for (const std::string& stem : {std::string("p/part"), std::string("e/ensemble")}) {
        const auto from_pdb = pdb_b_factors(dir / (stem + "_1.bfactor.pdb"));
        const auto from_cif = cif_b_factors(dir / (stem + "_2.bfactor.cif"));
        EXPECT_GT(from_pdb.size(), 50u) << stem;
        // With equal sizes it is enough to look for each PDB atom in the mmCIF map; an extra atom
        // on the other side would change the size.
        EXPECT_EQ(from_pdb.size(), from_cif.size()) << stem;
        // The differences are gathered into one text, so that a failure reports them together
        // instead of one message for each atom.
        std::string differences;
        for (const auto& [atom, b] : from_pdb) {
            const auto found = from_cif.find(atom);
            if (found == from_cif.end() || found->second != b)
                differences += atom + ": " + b + " vs " + (found == from_cif.end() ? "none" : found->second) + "\n";
        }
        EXPECT_EQ(differences, "") << stem;
        // Two copies with zeros everywhere would agree as well. Asking for more than 20 other
        // values makes sure that energies were written.
        const auto non_zero = std::count_if(from_pdb.begin(), from_pdb.end(),
                                            [](const auto& entry) { return entry.second != "0.00"; });
        EXPECT_GT(non_zero, 20) << stem;
    }
}

TEST(Profiles, OneFixedScaleInEveryRunAndACartoonThatSuitsTheModel) {
    // A model's plot and scripts are the same bytes whether it is scored alone or beside a model
    // whose energies are far larger (the synthetic table gives 2l0j's residues up to several kT).
    TempDir dir;
    // This run has only 1afo; the second adds 2l0j and 1qjp. A colour scale fitted to the energies
    // of the run would make the files of 1afo differ between the two.
    const Outcome alone = rank({"-e", table, "-x", pairs_list(dir, {"1afo.pdb"}, "alone.tsv"), "--profile", dir / "alone"});
    ASSERT_EQ(alone.status, 0) << alone.err;
    const std::string pairs = pairs_list(dir, {"1afo.pdb", "2l0j.pdb", "1qjp.pdb"}, "pairs.tsv");
    const Outcome several = rank({"-e", table, "-x", pairs, "--profile", dir / "several"});
    ASSERT_EQ(several.status, 0) << several.err;
    for (const char* file : {"1afo.profile.svg", "1afo.bfactor.pml", "1afo.bfactor.cxc"})
        EXPECT_TRUE(read_file(dir / ("several/" + std::string(file))) == read_file(dir / ("alone/" + std::string(file))))
            << file;
    // The labels at the ends of the plot's scale are fixed at -1.5 and 1.5, whatever the energies
    // in the model are.
    const std::string svg = read_file(dir / "alone/1afo.profile.svg");
    EXPECT_THAT(svg, HasSubstr(">-1.5</text>"));
    EXPECT_THAT(svg, HasSubstr(">1.5</text>"));

    // The C-alpha trace of a C-alpha-only model (1afo here), PyMOL's own cartoon for an all-atom one.
    const Outcome all_atoms = rank({"-e", table, "-x", std::string(KORVAL_EXAMPLES_DIR) + "/1a0s.xml", "--profile",
                                    dir / "all_atoms", std::string(KORVAL_EXAMPLES_DIR) + "/1a0s.pdb"});
    ASSERT_EQ(all_atoms.status, 0) << all_atoms.err;
    EXPECT_THAT(read_file(dir / "alone/1afo.bfactor.pml"), HasSubstr("\nset cartoon_trace_atoms, 1, korval_model\n"));
    // A C-alpha model read from mmCIF must get the same setting, so the choice follows the atoms
    // and not the file format.
    const Outcome cif = rank({"-e", table, "-x", data + "/1afo.xml", "--profile", dir / "cif", data + "/1afo.cif"});
    ASSERT_EQ(cif.status, 0) << cif.err;
    EXPECT_THAT(read_file(dir / "cif/1afo.bfactor.pml"), HasSubstr("\nset cartoon_trace_atoms, 1, korval_model\n"));
    EXPECT_THAT(read_file(dir / "all_atoms/1a0s.bfactor.pml"), testing::Not(HasSubstr("cartoon_trace_atoms")));
}

// The heavy files (B-factor copy, plot, scripts) only for the best --profile-top models, the
// TSV for every model; a model pushed out of the best during the run, or left out of it by a
// later run, loses its heavy files, and the folder's list names what is there.
TEST(Profiles, HeavyFilesForTheBestOnlyTheRestRemoved) {
    TempDir dir;
    // Lists the folder's files without the TSV profiles and the list of digests. What remains are
    // the four heavy files of each model that kept them.
    const auto heavy = [&] {
        std::vector<std::string> names;
        for (const std::string& name : TempDir::entries_of(dir / "p"))
            if (!name.ends_with(".profile.tsv") && name != ".korval-rank.sha256") names.push_back(name);
        return names;
    };
    // Tells whether the folder's list names exactly the files that are there. Each line has 64 hex
    // digits, two separators, the name and a newline, so the name starts at 66 and is 67 shorter
    // than the line: a line of 72 characters holds a name of 5.
    const auto listed = [&] {
        std::vector<std::string> names;
        for (const std::string& line : lines_with_ends(read_file(dir / "p/.korval-rank.sha256")))
            names.push_back(line.substr(66, line.size() - 67));
        std::sort(names.begin(), names.end());
        std::vector<std::string> present = TempDir::entries_of(dir / "p");
        present.erase(std::remove(present.begin(), present.end(), ".korval-rank.sha256"), present.end());
        return names == present;
    };
    // The number in a name is the model's place in the input and not a count of equal names:
    // 1afo.pdb is first and 1afo.cif third, so there is a 1afo_3 but no 1afo_2. The ensemble's
    // name is unique and gets no number.
    const std::vector<std::string> tsvs = {"1afo_1.profile.tsv", "1afo_3.profile.tsv", "ensemble.profile.tsv"};
    const auto tsv_count = [&] {
        std::size_t count = 0;
        for (const std::string& name : tsvs) count += fs::exists(dir / ("p/" + name)) ? 1 : 0;
        return count;
    };
    // One thread: 1afo.pdb is the best when it is scored, then ensemble.pdb (lower E) pushes it out.
    const std::vector<std::string> models = {data + "/1afo.pdb", data + "/ensemble.pdb", data + "/1afo.cif"};
    // The three runs share one profile folder on purpose, as the test is also about what a later
    // run does with the files of an earlier one. A single thread keeps the order of scoring fixed.
    const auto run_top = [&](const std::string& top, std::vector<std::string> extra) {
        std::vector<std::string> args = {"-e", table, "-x", data + "/1afo.xml", "-j", "1", "--profile", dir / "p",
                                         "--profile-top", top};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), models.begin(), models.end());
        return rank(args);
    };
    Outcome outcome = run_top("1", {});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(heavy(), (std::vector<std::string>{"ensemble.bfactor.cxc", "ensemble.bfactor.pdb", "ensemble.bfactor.pml",
                                                 "ensemble.profile.svg"}));
    EXPECT_EQ(tsv_count(), 3u);
    EXPECT_TRUE(listed());
    outcome = run_top("all", {});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // Three models with four heavy files each: the copy, the plot and two scripts.
    EXPECT_EQ(heavy().size(), 12u);
    EXPECT_TRUE(listed());
    // Ranked by Z, the best by Z keeps its files; the earlier run's files of the others go.
    outcome = run_top("1", {"-z", "-n", "10", "-s", "1", "--sort", "Z", "-o", dir / "rows.tsv"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::vector<std::string> rows = lines_with_ends(read_file(dir / "rows.tsv"));
    ASSERT_EQ(rows.size(), 4u);
    const std::string best = rows[1].substr(0, rows[1].find('\t'));
    // Translates the model's path into the base of its file names. The copy keeps the format of
    // its model, so it ends in ".cif" for the third one and in ".pdb" for the others.
    const std::string stem = best == models[1] ? "ensemble" : best == models[0] ? "1afo_1" : "1afo_3";
    EXPECT_EQ(heavy(), (std::vector<std::string>{stem + ".bfactor.cxc", stem + (stem == "1afo_3" ? ".bfactor.cif" : ".bfactor.pdb"),
                                                 stem + ".bfactor.pml", stem + ".profile.svg"}));
    EXPECT_EQ(tsv_count(), 3u);
    EXPECT_TRUE(listed());
}

TEST(Profiles, SameBaseNamesAreNumberedAndAnUnusableDirectoryStopsTheRun) {
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    fs::copy_file(data + "/1afo.pdb", dir / "a/1afo.pdb");
    fs::copy_file(data + "/1afo.pdb.gz", dir / "b/1afo.pdb.gz");
    // The folder "out" does not exist yet, so both levels have to be made by the program. The two
    // 1afo files come from different folders but would write the same names into this one.
    const Outcome outcome =
        rank({"-e", table, "-x", data + "/1afo.xml", "--profile", dir / "out/deeper", dir / "a/1afo.pdb",
              dir / "b/1afo.pdb.gz", data + "/1qjp.pdb"});
    ASSERT_EQ(outcome.status, 3) << outcome.err;  // 1qjp lacks 1afo's chains
    EXPECT_THAT(TempDir::entries_of(dir / "out/deeper"),
                testing::ElementsAre(".korval-rank.sha256", "1afo_1.bfactor.cxc", "1afo_1.bfactor.pdb", "1afo_1.bfactor.pml",
                                     "1afo_1.profile.svg", "1afo_1.profile.tsv", "1afo_2.bfactor.cxc",
                                     "1afo_2.bfactor.pdb", "1afo_2.bfactor.pml", "1afo_2.profile.svg",
                                     "1afo_2.profile.tsv"));
    // Beside each copy, the PyMOL and ChimeraX scripts load it by its name and colour it on the
    // one fixed scale of every run.
    const std::string pml = read_file(dir / "out/deeper/1afo_2.bfactor.pml");
    const std::string cxc = read_file(dir / "out/deeper/1afo_2.bfactor.cxc");
    std::smatch limit;
    // The minus sign stands outside the first group, so both groups hold positive numbers. That
    // lets the same text be used for the ChimeraX line below.
    ASSERT_TRUE(std::regex_search(pml, limit, std::regex("\nspectrum b, blue_white_red, korval_model, minimum=-([0-9.]+), "
                                                         "maximum=([0-9.]+)\n")))
        << pml;
    EXPECT_EQ(limit[1], "1.5");
    EXPECT_EQ(limit[2], "1.5");
    EXPECT_THAT(pml, HasSubstr("\nload \"1afo_2.bfactor.pdb\", korval_model\n"));
    EXPECT_THAT(cxc, HasSubstr("\nopen \"1afo_2.bfactor.pdb\"\n"));
    EXPECT_THAT(cxc, HasSubstr("\ncolor bfactor #1 palette -" + limit[1].str() + ",blue:0,white:" + limit[1].str() + ",red\n"));
    // Replacing the one name by the other must turn the second script into the first, so the
    // scripts of equal models differ in nothing but the name of their copy.
    EXPECT_EQ(read_file(dir / "out/deeper/1afo_1.bfactor.pml"), std::regex_replace(pml, std::regex("1afo_2"), "1afo_1"));
    // The compressed model's copy is written uncompressed, with the same energies.
    EXPECT_EQ(read_file(dir / "out/deeper/1afo_1.bfactor.pdb"), read_file(dir / "out/deeper/1afo_2.bfactor.pdb"));

    // A plain file stands where the parent folder would have to be, so the folder cannot be
    // created. This fails for a privileged user as well, which a folder without write permission
    // might not.
    dir.write("blocker", "a file where the directory should be\n");
    const Outcome blocked =
        rank({"-e", table, "-x", data + "/1afo.xml", "--profile", dir / "blocker/sub", data + "/1afo.pdb"});
    // The trouble is found before the scoring: status 2 and no rows, so a long run is not lost for
    // want of a place to write its profiles.
    EXPECT_EQ(blocked.status, 2);
    EXPECT_EQ(blocked.out, "");
    EXPECT_THAT(blocked.err, testing::StartsWith("korval-rank: Error: cannot make the profile directory " +
                                                 (dir / "blocker/sub") + ": "));
    // Unlike the profile folder, the folder of a report is not created when it is missing; that is
    // an error at the start of the run.
    const Outcome no_report =
        rank({"-e", table, "-x", data + "/1afo.xml", "--report", dir / "missing/r.html", data + "/1afo.pdb"});
    EXPECT_EQ(no_report.status, 2);
    EXPECT_EQ(no_report.out, "");
    EXPECT_THAT(no_report.err, HasSubstr(dir / "missing/r.html"));
}

TEST(Profiles, CtrlCLeavesTheEarlierReportAsItWas) {
    TempDir dir;
    const std::string old_rows = dir.write("rows.tsv", "rows of an earlier run\n");
    // Rows and report are two separate outputs, and an interruption must spare both. The message
    // then has to name both files, and the folder must hold these two and no others.
    const std::string old_report = dir.write("report.html", "<p>an earlier report</p>\n");
    Launch launch = rank_launch();
    launch.args = {"-e", table, "-x", "1afo.xml", "-z", "-n", "5000000", "-j", "2", "-o", old_rows, "--report",
                   old_report, "1afo.pdb", "ensemble.pdb", "1afo.cif"};
    launch.ready_for_signal = after(std::chrono::milliseconds(700));
    const Outcome outcome = run(launch);
    EXPECT_EQ(outcome.status, 130);
    EXPECT_EQ(outcome.err, "korval-rank: interrupted; " + old_rows + " and " + old_report + " were not written\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"report.html", "rows.tsv"}));
    EXPECT_EQ(read_file(old_report), "<p>an earlier report</p>\n");
}

// ---- Well-formed SVG and HTML, and the report in a browser ------------------------------

const std::string xmllint = KORVAL_XMLLINT;
// Empty when the build found no browser; the test that needs one is then skipped. The same goes
// for xmllint above.
const std::string chromium = KORVAL_CHROMIUM;

// A model whose path has markup characters and a byte that is not UTF-8.
std::string awkward_model(const TempDir& dir) {
    // The escape \xE9 ends at the dot because a dot is no hex digit; a letter from a to f right
    // after it would be read as part of the number. A lone E9 byte before an ASCII character is
    // not valid UTF-8.
    const std::string path = dir / "a<b>&\"c'\xE9.pdb";
    fs::copy_file(data + "/1afo.pdb", path);
    return path;
}

TEST(Report, SvgAndHtmlAreWellFormedWhateverThePaths) {
    if (xmllint.empty()) GTEST_SKIP() << "xmllint not found (Debian package libxml2-utils)";
    TempDir dir;
    const std::string awkward = awkward_model(dir);
    // 1qjp lacks the chains of 1afo and fails. The report therefore has to show an error row too,
    // and only two of the three models get a plot.
    const Outcome outcome = rank({"-e", table, "-x", data + "/1afo.xml", "-z", "-n", "5", "-s", "1", "--profile",
                                  dir / "p", "--report", dir / "report.html", awkward, data + "/1afo.cif",
                                  data + "/1qjp.pdb"});
    ASSERT_EQ(outcome.status, 3) << outcome.err;
    std::vector<std::string> checked;
    for (const std::string& name : TempDir::entries_of(dir / "p"))
        if (name.ends_with(".svg")) checked.push_back(dir / ("p/" + name));
    ASSERT_EQ(checked.size(), 2u);
    checked.push_back(dir / "report.html");
    // xmllint reads the report as XML, so its HTML has to close every element and escape its text
    // as XML demands. With --noout it prints nothing for a well-formed file.
    for (const std::string& file : checked) {
        Launch launch = rank_launch();
        launch.program = xmllint;
        launch.args = {"--noout", file};
        const Outcome lint = run(launch);
        EXPECT_EQ(lint.status, 0) << file << "\n" << lint.err;
        EXPECT_EQ(lint.err, "") << file;
    }
    const std::string html = read_file(dir / "report.html");
    // The markup characters must appear as entities, and the byte that is not UTF-8 as U+FFFD,
    // whose three bytes in UTF-8 are EF BF BD.
    EXPECT_THAT(html, HasSubstr("a&lt;b&gt;&amp;&quot;c&#39;\xEF\xBF\xBD.pdb"));
    EXPECT_EQ(html.find("<b>&"), std::string::npos);
    // Nothing is fetched: outside the inline scripts, no address of another resource (the
    // browser test checks that no request is made at all).
    std::string markup = html;
    // Cuts out one script after another, from its opening tag to the end of its closing tag, which
    // is 9 characters long. The search begins anew each time because the text has become shorter.
    for (std::size_t at; (at = markup.find("<script>")) != std::string::npos;)
        markup.erase(at, markup.find("</script>", at) + 9 - at);
    EXPECT_EQ(markup.find("http:"), markup.find("http://www.w3.org/"));
    EXPECT_EQ(markup.find("https:"), std::string::npos);
    EXPECT_EQ(markup.find(" src="), std::string::npos);
    EXPECT_EQ(markup.find(" href=\"http"), std::string::npos);
    EXPECT_THAT(html, HasSubstr("<dd>korval-rank " KORVAL_TEST_VERSION "</dd>"));
}

// The pixels of a PNG picture as 8-bit samples, `channels` per pixel (what Chromium writes:
// 8-bit RGB or RGBA, not interlaced).
struct Picture {
    // The samples lie row by row from the top without padding, so a pixel starts at (y * width +
    // x) * channels.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;
    std::vector<unsigned char> pixels;
};

// PNG stores its numbers with the highest byte first: 00 00 04 B0 is 1200. Each byte goes through
// unsigned char, since a plain char may be negative and would then fill the upper bits. The caller
// must make sure that four bytes are there.
std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
    return (std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8) |
           std::uint32_t{static_cast<unsigned char>(bytes[at + 3])};
}

// Reads a picture in three steps: the chunks are walked to get the size and the compressed data,
// the data are inflated, and the row filters are undone. Forms that it does not know are refused
// with an exception, which fails the test that called it.
Picture read_png(const std::string& bytes) {
    Picture picture;
    if (bytes.size() < 8 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) throw std::runtime_error("not a PNG file");
    std::string compressed;
    // A chunk has 4 bytes of length, 4 of type, the data and a checksum of 4, so the next one is
    // 12 + length further on. The header chunk at 8 has 13 bytes of data, which puts the second
    // chunk at 33. The checksums are not verified.
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint32_t length = big_endian(bytes, at);
        const std::string type = bytes.substr(at + 4, 4);
        if (type == "IHDR") {
            picture.width = big_endian(bytes, at + 8);
            picture.height = big_endian(bytes, at + 12);
            const int depth = bytes[at + 16];
            const int colour = bytes[at + 17];
            // Accepts 8 bits a sample, colour type 2 (RGB) or 6 (RGBA), and no interlacing. The
            // code below relies on all three: one byte for each sample, 3 or 4 samples for each
            // pixel, and rows in their natural order.
            if (depth != 8 || (colour != 2 && colour != 6) || bytes[at + 20] != 0)
                throw std::runtime_error("PNG form not read here");
            picture.channels = colour == 2 ? 3 : 4;
        } else if (type == "IDAT") {
            // The data chunks are pieces of one zlib stream and can be cut at an arbitrary byte,
            // so they must be joined before they are inflated.
            compressed += bytes.substr(at + 8, length);
        }
        at += 12 + length;
    }
    const std::size_t stride = std::size_t{picture.width} * static_cast<std::size_t>(picture.channels);
    // Each row has one byte in front that names its filter, hence stride + 1. For 1200 pixels with
    // 3 channels that is 3601 bytes a row.
    std::string raw(std::size_t{picture.height} * (stride + 1), '\0');
    // The variable is the size of the buffer on the way in and the number of bytes written on the
    // way out. Comparing it afterwards catches data that inflate well but are too short for the
    // picture.
    uLongf raw_size = raw.size();
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size,
                   reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()) != Z_OK ||
        raw_size != raw.size())
        throw std::runtime_error("PNG data do not inflate");
    picture.pixels.assign(std::size_t{picture.height} * stride, 0);
    const std::size_t bpp = static_cast<std::size_t>(picture.channels);
    for (std::size_t y = 0; y < picture.height; ++y) {
        const int filter = raw[y * (stride + 1)];
        for (std::size_t x = 0; x < stride; ++x) {
            const int value = static_cast<unsigned char>(raw[y * (stride + 1) + 1 + x]);
            // The neighbours to the left, above, and above to the left, taken from the samples
            // already restored. The loops must therefore run from the top and from the left.
            // Outside the picture they count as 0.
            const int a = x >= bpp ? picture.pixels[y * stride + x - bpp] : 0;
            const int b = y > 0 ? picture.pixels[(y - 1) * stride + x] : 0;
            const int c = x >= bpp && y > 0 ? picture.pixels[(y - 1) * stride + x - bpp] : 0;
            int predicted = 0;
            if (filter == 1) predicted = a;
            if (filter == 2) predicted = b;
            if (filter == 3) predicted = (a + b) / 2;
            // The Paeth filter takes the neighbour nearest to a + b - c, and in a tie prefers a,
            // then b. With a = 10, b = 20 and c = 12, p is 18; the distances are 8, 2 and 6, so b
            // is taken.
            if (filter == 4) {
                const int p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            // The sum is taken modulo 256, as the filter wrapped round when the picture was
            // written: 250 + 10 gives 4.
            picture.pixels[y * stride + x] = static_cast<unsigned char>((value + predicted) & 0xff);
        }
    }
    return picture;
}

// Each start uses a browser profile inside the test's own folder, so the user's profile is neither
// read nor changed. The caller's arguments come last and end with the address to open.
Outcome run_chromium(const TempDir& profile, const std::vector<std::string>& args) {
    Launch launch = rank_launch();
    launch.program = chromium;
    launch.cwd = profile.path().string();
    launch.args = {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync", "--user-data-dir=" + (profile / "browser")};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    return run(launch);
}

TEST(Report, RendersInAHeadlessBrowserWithOneRowPerModel) {
    if (chromium.empty()) GTEST_SKIP() << "chromium not found: the report is not rendered";
    TempDir dir;
    {
        // An installed browser may still be unable to start, for instance in a container. An empty
        // page is tried first, so that such a machine skips the test and does not report a broken
        // page.
        const Outcome blank = run_chromium(dir, {"--dump-dom", "about:blank"});
        if (blank.out.find("<html") == std::string::npos)
            GTEST_SKIP() << "chromium cannot start here (status " << blank.status << "): "
                         << blank.err.substr(0, 400);
    }
    // Five models, one of them failing; ranked by E on the command line.
    const std::vector<std::string> models = {data + "/1afo.pdb", data + "/ensemble.pdb", data + "/1afo.cif",
                                             awkward_model(dir), data + "/1qjp.pdb"};
    std::vector<std::string> args = {"-e", table, "-x", data + "/1afo.xml", "-z", "-n", "5", "-s", "7",
                                     "--sort", "E", "--report", dir / "report.html"};
    args.insert(args.end(), models.begin(), models.end());
    const Outcome outcome = rank(args);
    ASSERT_EQ(outcome.status, 3) << outcome.err;
    const std::vector<Fields> rows = rows_of(outcome.out);
    ASSERT_EQ(rows.size(), models.size());

    // The table as the browser builds it: one row per model, in the run's order.
    const auto table_rows = [&](const std::string& fragment) {
        // The dump shows the document after its scripts have run, so the rows are those the page
        // has built and sorted. The fragment is put behind the file's address and reaches the
        // scripts that way.
        const Outcome dom = run_chromium(dir, {"--dump-dom", "file://" + (dir / "report.html") + fragment});
        EXPECT_EQ(dom.status, 0) << dom.err.substr(0, 400);
        std::vector<std::string> shown;
        // The third group is the model's name. It may stand inside a link, which the optional
        // second group takes in, and it ends at the next tag. The text is still escaped, so the
        // expected names have to be escaped in the same way.
        const std::regex row("<tr class=\"(ok|error)\"[^>]*><td class=\"num\">[0-9]+</td><td>(<a [^>]*>)?([^<]*)");
        for (std::sregex_iterator it(dom.out.begin(), dom.out.end(), row), end; it != end; ++it)
            shown.push_back((*it)[3]);
        return shown;
    };
    std::vector<std::string> ranked;
    for (const Fields& r : rows) {
        std::string name = r[Column::model];
        // The page shows the path escaped, the byte that is not UTF-8 (\xE9 in the rows) as U+FFFD.
        for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                 {"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"\\xE9", "\xEF\xBF\xBD"}})
            for (std::size_t at = 0; (at = name.find(from, at)) != std::string::npos; at += to.size())
                name.replace(at, from.size(), to);
        ranked.push_back(name);
    }
    EXPECT_EQ(table_rows(""), ranked);
    // Sorted by Z in the page (the address asks what the Z button does): lowest Z first,
    // the rows without a Z last.
    std::vector<std::pair<double, std::size_t>> by_z;
    // The rows without a Z get 1e300, which is larger than a real score, so they sort to the end.
    for (std::size_t k = 0; k < rows.size(); ++k)
        by_z.push_back({rows[k][Column::Z] == "NA" ? 1e300 : std::stod(rows[k][Column::Z]), k});
    // Equal values must keep the order of the run, hence the stable sort. Ties do occur here: the
    // model with the awkward name has the same bytes as 1afo.pdb and so the same Z.
    std::stable_sort(by_z.begin(), by_z.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> z_order;
    for (const auto& [z, k] : by_z) z_order.push_back(ranked[k]);
    EXPECT_EQ(table_rows("#sort-z"), z_order);

    // A screenshot that is not blank: the page's pixels are not all one colour, and enough
    // of them differ from the background to be text, table and plots.
    const Outcome shot =
        run_chromium(dir, {"--screenshot=" + (dir / "shot.png"), "--window-size=1200,1600", "--hide-scrollbars",
                           "file://" + (dir / "report.html")});
    EXPECT_EQ(shot.status, 0) << shot.err.substr(0, 400);
    const Picture picture = read_png(read_file(dir / "shot.png"));
    // The picture has the size of the window that was asked for. This also shows that the header
    // was read rightly before the pixels are judged.
    EXPECT_EQ(picture.width, 1200u);
    EXPECT_EQ(picture.height, 1600u);
    const std::size_t bpp = static_cast<std::size_t>(picture.channels);
    // Counts how often each colour occurs. The key has red, green and blue only, so an alpha
    // channel, where there is one, makes no difference.
    std::map<std::array<unsigned char, 3>, std::size_t> colours;
    for (std::size_t at = 0; at + bpp <= picture.pixels.size(); at += bpp)
        ++colours[{picture.pixels[at], picture.pixels[at + 1], picture.pixels[at + 2]}];
    const std::size_t total = picture.pixels.size() / bpp;
    // The most frequent colour is taken as the background, whatever it is, so the test does not
    // depend on the page's style.
    std::size_t background = 0;
    for (const auto& [colour, count] : colours) background = std::max(background, count);
    EXPECT_GT(colours.size(), 20u);
    // More than one pixel in 50 must differ from the background: of 1200 * 1600 = 1920000 pixels,
    // more than 38400.
    EXPECT_GT(total - background, total / 50) << "almost every pixel has the background colour";
}

}  // namespace
