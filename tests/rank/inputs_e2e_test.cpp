// korval-rank and korval-derive on inputs past what the older readers held: mmCIF models whose
// chain names, residue numbers or coordinates PDB columns cannot hold (the E of the same model
// as PDB, or an error row that says why, never another E with status ok), and annotations of
// tens of thousands of comments, a million nodes that are no elements, or elements nested a
// million deep (read, or refused with the reason; never a crash).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "launch.hpp"
#include "pdb_to_cif.hpp"

namespace {

using namespace korval::testing_support;
namespace fs = std::filesystem;
using testing::HasSubstr;

const std::string data = KORVAL_RANK_DATA_DIR;
const std::string derive_data = std::string(KORVAL_DATA_DIR) + "/derive/train";
const std::string table = std::string(KORVAL_TABLES_DIR) + "/full.intp";

// The report keeps each best model's plot and trace gzip-compressed, in base64, in its
// "korval-details" data: the trace of the first model, unpacked (empty when there is none).
std::string first_trace(const std::string& report) {
    const std::size_t data = report.find("id=\"korval-details\"><![CDATA[[[");
    if (data == std::string::npos) return {};
    std::size_t start = report.find(",\"", data);
    if (start == std::string::npos) return {};
    start += 2;
    const std::string packed = report.substr(start, report.find('"', start) - start);
    std::string bytes;
    unsigned value = 0;
    int bits = 0;
    for (const char c : packed) {
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = std::strchr(alphabet, c);
        if (c == '=' || at == nullptr) break;
        value = (value << 6) | static_cast<unsigned>(at - alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((value >> bits) & 0xff));
        }
    }
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return {};
    std::string text(bytes.size() * 20 + 4096, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(text.data());
    stream.avail_out = static_cast<uInt>(text.size());
    const int status = inflate(&stream, Z_FINISH);
    text.resize(stream.total_out);
    inflateEnd(&stream);
    return status == Z_STREAM_END ? text : std::string();
}

Outcome rank(std::vector<std::string> args) {
    Launch launch;
    launch.program = KORVAL_RANK_BINARY;
    launch.args = std::move(args);
    launch.cwd = data;
    launch.limit = std::chrono::minutes(2);
    return run(launch);
}

Outcome derive(std::vector<std::string> args) {
    Launch launch;
    launch.program = KORVAL_DERIVE_BINARY;
    launch.args = std::move(args);
    launch.cwd = derive_data;
    launch.limit = std::chrono::minutes(2);
    return run(launch);
}

// The rows of a TSV output by column name (the column line and comment lines left out).
std::vector<std::map<std::string, std::string>> rows_of(const std::string& text) {
    std::vector<std::map<std::string, std::string>> rows;
    std::vector<std::string> names;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        if (names.empty()) {
            names = fields;
            continue;
        }
        std::map<std::string, std::string> row;
        for (std::size_t k = 0; k < fields.size() && k < names.size(); ++k) row[names[k]] = fields[k];
        rows.push_back(std::move(row));
    }
    return rows;
}

// 1afo (chains A and B, 40 C-alpha atoms each, numbered 62 to 101) with a copy of chain A
// moved 40 A along x and named Z.
std::string afo_with_copy() {
    const std::string pdb = read_file(data + "/1afo.pdb");
    std::string copies;
    std::istringstream in(pdb);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("ATOM") || line.size() < 54 || line[21] != 'A') continue;
        char x[16];
        std::snprintf(x, sizeof x, "%8.3f", std::stod(line.substr(30, 8)) + 40);
        line.replace(30, 8, x);
        line[21] = 'Z';
        copies += line + "\n";
    }
    return pdb + copies;
}

// The membrane of 1afo's annotation (A: 74-95, B: 74-99, both H) in the camelCase layout, with
// chain names and numbers of one's choosing and `filler` before the chains.
std::string afo_v4(const std::string& a, const std::string& b, long long shift = 0, const std::string& filler = "") {
    const auto chain = [shift](const std::string& name, long long last) {
        return "    <chain authId=\"" + name + "\" labelId=\"" + name +
               "\" type=\"alpha\">\n      <regions>\n        <region startAuthId=\"" + std::to_string(74 + shift) +
               "\" endAuthId=\"" + std::to_string(last + shift) + "\" type=\"H\"/>\n      </regions>\n    </chain>\n";
    };
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<pdbtm pdbCode=\"1afo\" transmembrane=\"yes\">\n  <rawData/>\n" +
           filler + "  <chains>\n" + chain(a, 95) + chain(b, 99) + "  </chains>\n</pdbtm>\n";
}

// The same in the CHAIN/REGION layout.
std::string afo_v3(const std::string& a, const std::string& b) {
    const auto chain = [](const std::string& name, int last) {
        return "  <CHAIN CHAINID=\"" + name + "\" NUM_TM=\"1\" TYPE=\"alpha\">\n    <REGION seq_beg=\"13\" pdb_beg=\"74\" "
               "seq_end=\"34\" pdb_end=\"" + std::to_string(last) + "\" type=\"H\"/>\n  </CHAIN>\n";
    };
    return "<pdbtm ID=\"1afo\" TMP=\"yes\">\n" + chain(a, 95) + chain(b, 99) + "</pdbtm>\n";
}

TEST(MmcifBeyondPdb, EachModelGivesThePdbEOrAnErrorRowThatSaysWhy) {
    TempDir dir;
    const std::string afo = read_file(data + "/1afo.pdb");
    const std::string reference_xml = dir.write("reference.xml", afo_v3("A", "B"));
    const Outcome reference = rank({"-e", table, "-x", reference_xml, "-d", "6", "1afo.pdb"});
    ASSERT_EQ(reference.status, 0) << reference.err;
    const std::string E = rows_of(reference.out).at(0).at("E");
    ASSERT_NE(E, "NA");

    const struct {
        std::string name;
        std::string cif;
        std::string annotation;
        std::string message;  // empty: scored, with the reference E
    } cases[] = {
        {"moved_-2000", pdb_to_cif(afo, {.chain_names = {}, .x_shift = -2000}), afo_v3("A", "B"), ""},
        {"moved_20000", pdb_to_cif(afo, {.chain_names = {}, .x_shift = 20000}), afo_v3("A", "B"), ""},
        {"moved_150000", pdb_to_cif(afo, {.chain_names = {}, .x_shift = 150000}), afo_v3("A", "B"), ""},
        // A copy of chain A named AA is its own chain, not more of chain A.
        {"chains_A_AA_B", pdb_to_cif(afo_with_copy(), {.chain_names = {{"Z", "AA"}}}), afo_v3("A", "B"), ""},
        {"chains_AAA_BBBB_v4", pdb_to_cif(afo, {.chain_names = {{"A", "AAA"}, {"B", "BBBB"}}}), afo_v4("AAA", "BBBB"),
         ""},
        {"chains_AAA_BBBB_v3", pdb_to_cif(afo, {.chain_names = {{"A", "AAA"}, {"B", "BBBB"}}}), afo_v3("AAA", "BBBB"),
         ""},
        {"chains_A_AA", pdb_to_cif(afo, {.chain_names = {{"B", "AA"}}}), afo_v4("A", "AA"), ""},
        {"numbers_from_100062", pdb_to_cif(afo, {.chain_names = {}, .number_shift = 100000}), afo_v4("A", "B", 100000), ""},
        {"numbers_from_-99938", pdb_to_cif(afo, {.chain_names = {}, .number_shift = -100000}), afo_v4("A", "B", -100000), ""},
        {"everything_at_once",
         pdb_to_cif(afo, {.chain_names = {{"A", "1A"}, {"B", "1AA"}}, .number_shift = 123456, .x_shift = -99999}),
         afo_v4("1A", "1AA", 123456), ""},
        // What cannot be matched to the annotation says so.
        {"chain_A_renamed_AA", pdb_to_cif(afo, {.chain_names = {{"A", "AA"}}}), afo_v3("A", "B"),
         "Error: chain A of the annotation is not in {model}, whose chains are AA, B"},
        {"numbers_shifted_not_the_regions", pdb_to_cif(afo, {.chain_names = {}, .number_shift = 100000}), afo_v4("A", "B"),
         "Error: no residue of chains A, B is numbered as the membrane regions of {annotation}"},
        {"number_of_16_digits", pdb_to_cif(afo, {.chain_names = {}, .number_shift = 1000000000000000}), afo_v4("A", "B"),
         "Error: {model}: the residue number '1000000000000062' of chain A is not a whole number of at most 15 "
         "digits"},
        {"chain_name_with_a_blank", pdb_to_cif(afo, {.chain_names = {{"B", "B 1"}}}), afo_v4("A", "B"),
         "Error: {model} names a chain with a blank, a control character or a byte beyond ASCII ('B 1'), which "
         "korval-rank does not read"},
    };
    std::string pairs;
    for (const auto& c : cases) {
        const std::string model = dir.write(c.name + ".cif", c.cif);
        pairs += model + "\t" + dir.write(c.name + ".xml", c.annotation) + "\n";
    }
    const Outcome outcome = rank({"-e", table, "-x", dir.write("pairs.tsv", pairs), "-d", "6"});
    EXPECT_EQ(outcome.status, 3) << outcome.err;
    const auto rows = rows_of(outcome.out);
    ASSERT_EQ(rows.size(), std::size(cases));
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const auto& c = cases[k];
        std::string message = c.message;
        for (const auto& [field, value] : {std::pair<std::string, std::string>{"{model}", dir / (c.name + ".cif")},
                                           {"{annotation}", dir / (c.name + ".xml")}})
            if (const std::size_t at = message.find(field); at != std::string::npos) message.replace(at, field.size(), value);
        EXPECT_EQ(rows[k].at("status"), message.empty() ? "ok" : "error") << c.name;
        EXPECT_EQ(rows[k].at("E"), message.empty() ? E : "NA") << c.name;
        EXPECT_EQ(rows[k].at("message"), message) << c.name;
    }
}

TEST(MmcifBeyondPdb, ProfilesTheReportAndTheFrameWorkOnSuchModels) {
    TempDir dir;
    const std::string afo = read_file(data + "/1afo.pdb");
    const std::string model =
        dir.write("far.cif", pdb_to_cif(afo, {.chain_names = {{"A", "AAA"}, {"B", "B&<"}}, .number_shift = 100000,
                                              .x_shift = 150000}));
    const std::string xml = dir.write("far.xml", afo_v4("AAA", "B&amp;&lt;", 100000));
    const Outcome outcome =
        rank({"-e", table, "-x", xml, "-d", "6", "--profile", dir / "p", "--report", dir / "report.html", model});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const Outcome as_pdb = rank({"-e", table, "-x", dir.write("afo.xml", afo_v4("A", "B")), "-d", "6", "1afo.pdb"});
    EXPECT_EQ(rows_of(outcome.out).at(0).at("E"), rows_of(as_pdb.out).at(0).at("E"));

    // The profile names the chains and numbers whole.
    const std::string profile = read_file(dir / "p/far.profile.tsv");
    EXPECT_THAT(profile, HasSubstr("\nAAA\t100074\t"));
    EXPECT_THAT(profile, HasSubstr("\nB&<\t100099\t"));
    // The B-factor copy carries the energies on the scored residues.
    const std::string copy = read_file(dir / "p/far.bfactor.cif");
    EXPECT_THAT(copy, HasSubstr("AAA 100074"));
    // The plot escapes the chain name; the report holds the trace as mmCIF for its viewer.
    EXPECT_THAT(read_file(dir / "p/far.profile.svg"), HasSubstr("chain B&amp;&lt;"));
    const std::string trace = first_trace(read_file(dir / "report.html"));
    EXPECT_THAT(trace, testing::StartsWith("data_korval_trace"));
    EXPECT_THAT(trace, HasSubstr("ATOM 1 C CA "));

    // The membrane frame: the model moved along x only keeps its slab.
    const Outcome frame = rank({"-e", table, "--frame", "-d", "6", model, "1afo.pdb"});
    ASSERT_EQ(frame.status, 0) << frame.err;
    const auto rows = rows_of(frame.out);
    EXPECT_EQ(rows.at(0).at("E"), rows.at(1).at("E"));
    EXPECT_EQ(rows.at(0).at("residues"), rows.at(1).at("residues"));
}

// ---- Long annotations -----------------------------------------------------------------------

std::string repeated(const std::string& text, int times) {
    std::string out;
    out.reserve(text.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

std::string nested(int depth) { return repeated("<a>", depth) + "\n" + repeated("</a>", depth) + "\n"; }

// Annotations of 1afo that differ from the plain one only by what no reader should count.
const struct {
    std::string name;
    std::string filler;
} long_annotations[] = {
    {"comments_50000", repeated("<!---->", 50000) + "\n"},
    {"comments_on_lines_50000", repeated("<!-- a comment -->\n", 50000)},
    {"nodes_1000000", repeated("<!----><?x?><![CDATA[]]><!x>", 250000) + "\n"},
    {"nested_500", nested(500)},
};

TEST(LongAnnotations, KorvalRankScoresAsWithoutTheFillerOrStopsWithTheReason) {
    TempDir dir;
    const Outcome plain = rank({"-e", table, "-x", dir.write("plain.xml", afo_v4("A", "B")), "-z", "-n", "20", "--seed",
                                "1", "1afo.pdb", "1afo.cif"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const auto expected = rows_of(plain.out);
    for (const auto& annotation : long_annotations) {
        const std::string xml = dir.write(annotation.name + ".xml", afo_v4("A", "B", 0, annotation.filler));
        const Outcome outcome = rank({"-e", table, "-x", xml, "-z", "-n", "20", "--seed", "1", "1afo.pdb", "1afo.cif"});
        ASSERT_EQ(outcome.status, 0) << annotation.name << ": " << outcome.err;
        auto rows = rows_of(outcome.out);
        ASSERT_EQ(rows.size(), expected.size()) << annotation.name;
        for (std::size_t k = 0; k < rows.size(); ++k) {
            auto want = expected[k];
            rows[k].erase("seconds");
            want.erase("seconds");
            EXPECT_EQ(rows[k], want) << annotation.name;
        }
    }
    // Nested a million deep: the annotation is refused, and the run with it.
    const std::string deep = dir.write("deep.xml", afo_v4("A", "B", 0, nested(1000000)));
    const Outcome refused = rank({"-e", table, "-x", deep, "1afo.pdb"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "korval-rank: Error: " + deep +
                               " is not well-formed XML (line 4: elements nested more than 1000 deep)\n");
}

TEST(LongAnnotations, KorvalDeriveReadsThemOrLeavesTheStructureOutWithTheReason) {
    TempDir dir;
    // 1afo with its annotation in the camelCase layout, beside 1qjp and 2lzl as they are.
    const auto derive_with = [&](const std::string& name, const std::string& filler) {
        const std::string xml = dir.write(name + ".xml", afo_v4("A", "B", 0, filler));
        const std::string list = dir.write(
            name + ".list", derive_data + "/1afo.pdb\t" + xml + "\n" + derive_data + "/1qjp.pdb\t" + derive_data +
                                "/1qjp.xml\n" + derive_data + "/2lzl.pdb\t" + derive_data + "/2lzl.xml\n");
        return derive({"--list", list, "--method", "inverse-boltzmann", "-o", dir / (name + ".intp")});
    };
    const Outcome plain = derive_with("plain", "");
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_THAT(plain.err, HasSubstr("3 structures read (0 skipped)"));
    const std::string expected = read_file(dir / "plain.intp");
    ASSERT_FALSE(expected.empty());
    for (const auto& annotation : long_annotations) {
        const Outcome outcome = derive_with(annotation.name, annotation.filler);
        EXPECT_EQ(outcome.status, 0) << annotation.name << ": " << outcome.err;
        EXPECT_EQ(outcome.err, plain.err) << annotation.name;
        EXPECT_EQ(read_file(dir / (annotation.name + ".intp")), expected) << annotation.name;
    }
    // Nested a million deep: 1afo is left out with the reason; the others make the table.
    const Outcome deep = derive_with("deep", nested(1000000));
    EXPECT_EQ(deep.status, 0) << deep.err;
    EXPECT_THAT(deep.err, HasSubstr("korval-derive: skipped 1afo (" + derive_data + "/1afo.pdb): Error: " +
                                    dir / "deep.xml" +
                                    " is not well-formed XML (line 4: elements nested more than 1000 deep)\n"));
    EXPECT_THAT(deep.err, HasSubstr("2 structures read (1 skipped)"));
    EXPECT_FALSE(read_file(dir / "deep.intp").empty());
}

}  // namespace
