// Model files by content: gzip, mmCIF (the C-alpha atoms of one model) and PDB text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "error.hpp"
#include "rank/model_file.hpp"
#include "text.hpp"

namespace {

using namespace korval::rank;
namespace fs = std::filesystem;

// Makes gzip data in memory for the tests below. It must deflate in one call, because nothing
// loops to fetch further output.
std::string gzip(const std::string& text) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // wrapper; without it the result would not start with the bytes 1f 8b.
    deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size for the settings just chosen, so it has to come after
    // deflateInit2. With room for that much, the single Z_FINISH call can write the whole stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // Unused bytes at the end must go: the tests below cut the data at half its size and change a
    // byte counted from its end, so size() has to be the true length. total_out is read before
    // deflateEnd releases the stream.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Runs an action and returns the text of the FatalError it throws, so that a test can compare the
// whole message. "(no error)" matches none of the expected messages, so an action that wrongly
// succeeds fails the comparison. Exceptions of another type pass through and fail the test.
std::string message_of(const auto& action) {
    try {
        action();
    } catch (const korval::FatalError& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(Gzip, MagicNumber) {
    EXPECT_TRUE(is_gzip(gzip("x")));
    // The two magic bytes are enough, even with no complete header behind them; one byte alone is
    // not.
    EXPECT_TRUE(is_gzip("\x1f\x8b"));
    EXPECT_FALSE(is_gzip("\x1f"));
    EXPECT_FALSE(is_gzip("HEADER"));
    EXPECT_FALSE(is_gzip(""));
}

TEST(Gzip, RoundTripAndConcatenatedMembers) {
    // A long run of one letter compresses to a tiny fraction of its size, so the text cannot be
    // unpacked into a buffer sized after the input.
    const std::string text(200000, 'q');
    EXPECT_EQ(gunzip(gzip(text), "a.gz"), text);
    // Members placed one after another are valid gzip, and their texts are joined. Stopping at the
    // end of the first would silently lose "second\n".
    EXPECT_EQ(gunzip(gzip("first\n") + gzip("second\n"), "a.gz"), "first\nsecond\n");
    // Compressed empty text still has a header and a trailer, so it is a complete file that gives
    // "", not an unexpected end.
    EXPECT_EQ(gunzip(gzip(""), "a.gz"), "");
}

TEST(Gzip, IncompleteOrDamagedData) {
    const std::string whole = gzip(std::string(5000, 'z') + "tail");
    // Cut inside the compressed data. Whatever was unpacked before the cut is not returned: the
    // caller gets the error only.
    EXPECT_EQ(message_of([&] { gunzip(whole.substr(0, whole.size() / 2), "cut.gz"); }),
              "Error: cut.gz is not a complete gzip file (unexpected end)\n");
    // Just the magic number is left, so the data ends within the header, and the message is the
    // same as for a cut further on.
    EXPECT_EQ(message_of([&] { gunzip(whole.substr(0, 2), "cut.gz"); }),
              "Error: cut.gz is not a complete gzip file (unexpected end)\n");
    std::string damaged = whole;
    // A gzip member ends with four bytes of CRC-32 and four of length, so the sixth byte from the
    // end belongs to the CRC. XOR with a non-zero value is sure to change it, while the compressed
    // data before it still unpacks.
    damaged[damaged.size() - 6] ^= 0x55;  // the checksum at the end no longer matches
    EXPECT_EQ(message_of([&] { gunzip(damaged, "bad.gz"); }),
              "Error: bad.gz is not a complete gzip file (corrupt data)\n");
}

TEST(Gzip, DecompressedTextStopsAtTheLimit) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    const std::string bomb = gzip(std::string(3 * mib, 'x'));  // 3 MiB from a few kB
    // The limit is inclusive: text of exactly 3 MiB passes a limit of 3 MiB.
    EXPECT_EQ(gunzip(bomb, "a.gz", 3 * mib).size(), 3 * mib);
    // The message gives the limit in whole MiB, rounded down: 3 * 1048576 - 1 = 3145727 bytes is
    // shown as 2 MiB.
    EXPECT_EQ(message_of([&] { gunzip(bomb, "bomb.gz", 3 * mib - 1); }),
              "Error: bomb.gz holds more than 2 MiB of model text, more than korval-rank reads\n");
    // The first member holds a single byte and passes; the limit still stops the member that
    // follows it.
    EXPECT_EQ(message_of([&] { gunzip(gzip("a") + bomb, "two.gz", 2 * mib); }),
              "Error: two.gz holds more than 2 MiB of model text, more than korval-rank reads\n");
}

TEST(Cif, ToldByItsFirstText) {
    // Blanks, line ends and comment lines may come before the data_ heading, and its case does not
    // matter.
    for (const char* text : {"data_1abc\n", "DATA_x", "  \n\t data_x", "# comment\n#\ndata_x\nloop_", "Data_"})
        EXPECT_TRUE(looks_like_cif(text)) << text;
    // The heading must be the first text that is not a comment, underscore included: "data" and
    // "datax_" fail for want of "data_", and "REMARK data_x" because another word comes first.
    for (const char* text : {"HEADER    MEMBRANE PROTEIN", "ATOM      1  CA  ALA A   1", "data", "datax_",
                             "# only a comment", "", "REMARK data_x"})
        EXPECT_FALSE(looks_like_cif(text)) << text;
}

// The heading of a loop with 17 columns and no rows. Each row that ensemble() appends must have 17
// values in this order, so a column added here needs a value there too.
const std::string atom_site_loop =
    "loop_\n"
    "_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.label_atom_id\n"
    "_atom_site.label_alt_id\n_atom_site.label_comp_id\n_atom_site.label_asym_id\n_atom_site.label_entity_id\n"
    "_atom_site.label_seq_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
    "_atom_site.occupancy\n_atom_site.B_iso_or_equiv\n_atom_site.auth_seq_id\n_atom_site.auth_asym_id\n"
    "_atom_site.pdbx_PDB_model_num\n";

// Builds a file with one model for each character of `models`, in that order, the character being
// the model number. Each model has an alanine and a glycine, and only the alanine's x tells the
// models apart: 21.104 in model 2, 31.104 in model 3, 11.104 in others. `before_atoms` goes ahead
// of the loop and must end its own line.
std::string ensemble(const std::string& models, const std::string& before_atoms = "") {
    std::string text = "data_test\n" + before_atoms + atom_site_loop;
    for (char m : models)
        text += std::string("ATOM 1 C CA . ALA A 1 1 ") + (m == '2' ? "21.104" : m == '3' ? "31.104" : "11.104") +
                " 13.207 2.1 1 10 5 A " + m + "\n" + "ATOM 2 C CA . GLY A 1 2 -1.5 0.25 -3.0004 0.5 20.5 6 A " + m +
                "\n";
    return text;
}

// An atom as a text: chain, number, insertion code, residue name and coordinate texts.
std::string text_of(const korval::ModelAtom& atom) {
    // The coordinates are joined as the strings they are, so a comparison also checks their
    // spelling: 2.50 is not 2.5. An empty insertion code shows as two bars side by side.
    return atom.chain + "|" + std::to_string(atom.number) + "|" + atom.insertion + "|" + atom.residue + "|" + atom.x +
           "|" + atom.y + "|" + atom.z;
}

// Keeps the order of the atoms, so the tests check file order as well as content.
std::vector<std::string> texts_of(const korval::ModelAtoms& atoms) {
    std::vector<std::string> texts;
    for (const korval::ModelAtom& atom : atoms) texts.push_back(text_of(atom));
    return texts;
}

// The second atom of each model in ensemble(). Its number is 6, from auth_seq_id, although
// label_seq_id says 2.
const std::string glycine = "A|6||GLY|-1.5|0.25|-3.0004";

// The first atom of a model in ensemble(), with x left open because it shows which model was read.
// Its number 5 is again the auth_seq_id; the label_seq_id is 1.
std::string alanine(const std::string& x) { return "A|5||ALA|" + x + "|13.207|2.1"; }

TEST(Cif, OneModelAsItsCalphaAtoms) {
    EXPECT_THAT(texts_of(mmcif_atoms(ensemble("1"), "t.cif")), testing::ElementsAre(alanine("11.104"), glycine));
}

// A representative that is named and present wins, then model 1, then the first in the file. In
// "32" that is model 3: file order decides, not the lowest number.
TEST(Cif, TheModelChosen) {
    const struct {
        std::string models;
        std::string before;
        std::string x;
    } cases[] = {
        {"123", "", "11.104"},                                               // model 1
        {"123", "_pdbx_nmr_representative.conformer_id 2\n", "21.104"},     // the representative
        {"123", "_pdbx_nmr_representative.conformer_id '3'\n", "31.104"},
        {"123", "_pdbx_nmr_representative.conformer_id 7\n", "11.104"},     // named but absent: model 1
        {"123", "_pdbx_nmr_representative.conformer_id ?\n", "11.104"},
        {"32", "", "31.104"},                                                // no model 1: the first
    };
    // ElementsAre also fixes the count at two atoms, so atoms of a second model mixed in would
    // fail even if the right ones were there.
    for (const auto& c : cases)
        EXPECT_THAT(texts_of(mmcif_atoms(ensemble(c.models, c.before), "t.cif")),
                    testing::ElementsAre(alanine(c.x), glycine))
            << c.models << " " << c.before;
}

// One atom_site loop with the columns named, then its rows.
std::string atom_site(const std::string& columns, const std::vector<std::string>& rows, const std::string& before = "") {
    // `before` lands inside the data block but ahead of loop_, so it has to be complete items or
    // loops that end with a line feed.
    std::string text = "data_t\n" + before + "loop_\n";
    for (const std::string_view column : korval::split_fields(columns)) text += "_atom_site." + std::string(column) + "\n";
    // Rows are copied as given: each needs one value per column, and a value with a blank in it
    // needs quotes.
    for (const std::string& row : rows) text += row + "\n";
    return text;
}

// Nine columns, without a model number; rows written for them follow this order.
const std::string usual = "group_PDB label_atom_id label_comp_id auth_asym_id auth_seq_id pdbx_PDB_ins_code "
                          "Cartn_x Cartn_y Cartn_z";

// Without group_PDB the residue name and the entity decide: MSE and the calcium CA are not
// standard residues, GLY belongs to the non-polymer entity 2, while LEU stays although its entity
// 3 is not in the entity table. An insertion code or chain given as ? or . becomes empty, and a
// coordinate such as 2(3) keeps its bracket.
TEST(Cif, WhatIsReadOfEachRow) {
    const struct {
        std::string what;
        std::string text;
        std::vector<std::string> atoms;
    } cases[] = {
        {"whole chain names, numbers beyond four digits, the file's coordinate texts",
         atom_site(usual, {"ATOM CA ALA AAAA 123456 ? -150000.1234567 2.50 3", "ATOM CA GLY AA -99999 . 1e2 2(3) 3.0",
                           "ATOM CA GLY A 7 B 1 2 3"}),
         {"AAAA|123456||ALA|-150000.1234567|2.50|3", "AA|-99999||GLY|1e2|2(3)|3.0", "A|7|B|GLY|1|2|3"}},
        {"other atoms, HETATM records and other models left out",
         atom_site(usual + " pdbx_PDB_model_num",
                   {"ATOM N ALA A 1 ? 0 0 0 1", "HETATM CA MSE A 2 ? 0 0 0 1", "ATOM CA ALA A 3 ? 0 0 0 2",
                    "ATOM CA ALA A 4 ? 0 0 0 1", "HETATM CA CA A 5 ? 0 0 0 1"}),
         {"A|4||ALA|0|0|0"}},
        {"without group_PDB: standard amino acids of polymers",
         atom_site("label_atom_id label_comp_id label_entity_id auth_asym_id auth_seq_id Cartn_x Cartn_y Cartn_z",
                   {"CA ALA 1 A 1 0 0 0", "CA MSE 1 A 2 0 0 0", "CA GLY 2 A 3 0 0 0", "CA CA 1 A 4 0 0 0",
                    "CA UNK 1 A 5 0 0 0", "CA LEU 3 A 6 0 0 0"},
                   "loop_\n_entity.id\n_entity.type\n1 polymer\n2 non-polymer\n"),
         {"A|1||ALA|0|0|0", "A|5||UNK|0|0|0", "A|6||LEU|0|0|0"}},
        {"the auth_ columns before the label_ ones",
         atom_site("group_PDB label_atom_id auth_atom_id label_comp_id auth_comp_id label_asym_id auth_asym_id "
                   "label_seq_id auth_seq_id Cartn_x Cartn_y Cartn_z",
                   {"ATOM X CA XXX ALA B A 1 10 0 0 0"}),
         {"A|10||ALA|0|0|0"}},
        {"the label_ columns when the auth_ ones are missing; a blank chain",
         atom_site("group_PDB label_atom_id label_comp_id label_asym_id label_seq_id Cartn_x Cartn_y Cartn_z",
                   {"ATOM CA ALA B 1 0 0 0", "ATOM CA ALA ? 2 0 0 0"}),
         {"B|1||ALA|0|0|0", "|2||ALA|0|0|0"}},
    };
    for (const auto& c : cases) EXPECT_THAT(texts_of(mmcif_atoms(c.text, "t.cif")), testing::ElementsAreArray(c.atoms)) << c.what;
}

// A C-alpha row that cannot be read stops the whole file instead of being dropped, since a missing
// residue would go unnoticed in the result.
TEST(Cif, RowsThatCannotBeReadAsTheyAreGiveAnError) {
    // Puts a readable row before the one under test, so the error must come even when an atom has
    // already been read.
    const auto one = [](const std::string& row) { return atom_site(usual, {"ATOM CA ALA A 1 ? 0 0 0", row}); };
    // The limits tried: a number of 16 digits is one too long, 1e999 overflows a double and so is
    // not finite, and quotes keep '1 2' a single value. A table without Cartn_z gives the same
    // message as a file with no atom_site table.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {one("ATOM CA ALA A ? ? 0 0 0"), "Error: t.cif: a C-alpha atom of chain A has no residue number\n"},
        {one("ATOM CA ALA A 12A ? 0 0 0"),
         "Error: t.cif: the residue number '12A' of chain A is not a whole number of at most 15 digits\n"},
        {one("ATOM CA ALA A 1.5 ? 0 0 0"),
         "Error: t.cif: the residue number '1.5' of chain A is not a whole number of at most 15 digits\n"},
        {one("ATOM CA ALA A 1234567890123456 ? 0 0 0"),
         "Error: t.cif: the residue number '1234567890123456' of chain A is not a whole number of at most 15 "
         "digits\n"},
        {one("ATOM CA ALA A 2 ? ? 0 0"),
         "Error: t.cif: the C-alpha atom of residue 2 of chain A has no coordinates\n"},
        {one("ATOM CA ALA A 2 ? 0 x1 0"),
         "Error: t.cif: the C-alpha atom of residue 2 of chain A has the coordinate 'x1', not a finite number\n"},
        {one("ATOM CA ALA A 2 ? 0 0 1e999"),
         "Error: t.cif: the C-alpha atom of residue 2 of chain A has the coordinate '1e999', not a finite number\n"},
        {one("ATOM CA ALA A 2 ? 0 0 '1 2'"),
         "Error: t.cif: the C-alpha atom of residue 2 of chain A has the coordinate '1 2', not a finite number\n"},
        {one("ATOM CA ALA 'A B' 2 ? 0 0 0"),
         "Error: t.cif names a chain with a blank, a control character or a byte beyond ASCII ('A B'), which "
         "korval-rank does not read\n"},
        {one("ATOM CA ALA '\xc3\xa9' 2 ? 0 0 0"),
         "Error: t.cif names a chain with a blank, a control character or a byte beyond ASCII (a value that cannot "
         "be shown), which korval-rank does not read\n"},
        {atom_site("group_PDB label_atom_id auth_asym_id auth_seq_id Cartn_x Cartn_y Cartn_z", {"ATOM CA A 1 0 0 0"}),
         "Error: t.cif is not a readable mmCIF file: its atom_site table has no residue names (label_comp_id)\n"},
        {atom_site("group_PDB label_atom_id label_comp_id auth_seq_id Cartn_x Cartn_y Cartn_z", {"ATOM CA ALA 1 0 0 0"}),
         "Error: t.cif is not a readable mmCIF file: its atom_site table has no chain names (auth_asym_id)\n"},
        {atom_site("group_PDB label_atom_id label_comp_id auth_asym_id Cartn_x Cartn_y Cartn_z", {"ATOM CA ALA A 0 0 0"}),
         "Error: t.cif is not a readable mmCIF file: its atom_site table has no residue numbers (auth_seq_id)\n"},
        {atom_site("label_comp_id auth_asym_id auth_seq_id Cartn_x Cartn_y Cartn_z", {"ALA A 1 0 0 0"}),
         "Error: t.cif is not a readable mmCIF file: its atom_site table has no atom names (label_atom_id)\n"},
        {atom_site("group_PDB label_atom_id label_comp_id auth_asym_id auth_seq_id Cartn_x Cartn_y", {"ATOM CA ALA A 1 0 0"}),
         "Error: t.cif has no atom_site coordinates\n"},
        {"data_x\n_cell.length_a 10\n", "Error: t.cif has no atom_site coordinates\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of([&] { mmcif_atoms(c.text, "t.cif"); }), c.message) << c.text;
    // Rows of other atoms are not read at all.
    EXPECT_THAT(texts_of(mmcif_atoms(atom_site(usual, {"ATOM N ALA 'A B' ? ? ? ? ?"}), "t.cif")), testing::IsEmpty());
}

TEST(Cif, UnreadableText) {
    // Only the start is compared; the rest, which says where the syntax is broken, is left open.
    EXPECT_THAT(message_of([] { mmcif_atoms("data_x\nloop_\n_atom_site.id\n'unterminated\n", "bad.cif"); }),
                testing::StartsWith("Error: bad.cif is not a readable mmCIF file: "));
    // This text is well-formed mmCIF but holds no atoms, so its message is not the one for
    // unreadable syntax.
    EXPECT_EQ(message_of([] { mmcif_atoms("data_x\n_cell.length_a 10\n", "empty.cif"); }),
              "Error: empty.cif has no atom_site coordinates\n");
}

// Gives each test an empty directory of its own, so that files with the same name in two tests
// cannot meet.
class ModelFiles : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so the name must be a modifiable string.
        std::string name = (fs::temp_directory_path() / "korval-rank-model-XXXXXX").string();
        dir_ = ::mkdtemp(name.data());
    }
    // Runs after a failed assertion too, so no files are left behind.
    void TearDown() override { fs::remove_all(dir_); }
    // Writes or replaces a file and returns its full path. Binary mode keeps CR LF and gzip bytes
    // as given, and the temporary stream closes at the end of its statement, so the file is
    // complete before it is read.
    std::string write(const std::string& name, const std::string& bytes) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    fs::path dir_;
};

TEST_F(ModelFiles, FormTakenFromTheContentNotTheName) {
    // Three line endings in one text: LF, CR LF and none.
    const std::string pdb = "HEADER    X\nATOM      1  CA  ALA A   1       0.000   0.000   0.000\r\nEND";
    const struct {
        std::string name;
        std::string bytes;
        ModelFormat format;
        bool gzipped;
    } cases[] = {
        {"a.pdb", pdb, ModelFormat::pdb, false},
        {"a.cif", pdb, ModelFormat::pdb, false},
        {"a.txt", gzip(pdb), ModelFormat::pdb, true},
        {"a.pdb", ensemble("1"), ModelFormat::mmcif, false},
        {"a.pdb.gz", gzip(ensemble("1")), ModelFormat::mmcif, true},
    };
    for (const auto& c : cases) {
        // "a.pdb" occurs twice with different content, so each file is read before the next round
        // overwrites it.
        const ModelText model = read_model(write(c.name, c.bytes));
        EXPECT_EQ(model.format, c.format) << c.name;
        EXPECT_EQ(model.gzipped, c.gzipped) << c.name;
        // PDB text arrives as lines and mmCIF as atoms, so each format is checked through its own
        // member.
        if (c.format == ModelFormat::pdb)  // KORVAL's lines: CR LF read as LF, a last line without one
            EXPECT_THAT(model.lines, testing::ElementsAre("HEADER    X\n",
                                                          "ATOM      1  CA  ALA A   1       0.000   0.000   0.000\n",
                                                          "END"));
        else
            EXPECT_THAT(texts_of(model.atoms), testing::ElementsAre(alanine("11.104"), glycine));
    }
}

TEST_F(ModelFiles, TextLongerThanTheLimitIsRefusedWithoutReadingItAll) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    // One byte over 1 MiB: accepted with a limit of mib + 1, refused with mib.
    const std::string big = write("big.pdb", std::string(mib + 1, 'A'));
    EXPECT_EQ(read_model_bytes(big, mib + 1).size(), mib + 1);
    EXPECT_EQ(message_of([&] { read_model(big, false, mib); }),
              "Error: " + big + " holds more than 1 MiB of model text, more than korval-rank reads\n");
    // A device has no size: reading stops one piece past the limit.
    EXPECT_EQ(message_of([&] { read_model("/dev/zero", false, mib); }),
              "Error: /dev/zero holds more than 1 MiB of model text, more than korval-rank reads\n");
    // An empty source is no error at this level; it gives an empty string.
    EXPECT_EQ(read_model_bytes("/dev/null", mib), "");
    // Compressed, small on disk, too long once decompressed.
    EXPECT_EQ(message_of([&] { read_model(write("bomb.pdb.gz", gzip(std::string(2 * mib, ' '))), false, mib); }),
              "Error: " + (dir_ / "bomb.pdb.gz").string() +
                  " holds more than 1 MiB of model text, more than korval-rank reads\n");
}

TEST_F(ModelFiles, MissingFile) {
    EXPECT_EQ(message_of([&] { read_model((dir_ / "none.pdb").string()); }),
              "Error while reading " + (dir_ / "none.pdb").string() + ": No such file or directory\n");
    // On Linux a directory can be opened for reading and only the read itself fails, so an error
    // at that step must be reported as well as one at opening.
    EXPECT_EQ(message_of([&] { read_model(dir_.string()); }),
              "Error while reading " + dir_.string() + ": Is a directory\n");
}

}  // namespace
