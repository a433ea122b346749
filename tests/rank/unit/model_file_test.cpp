// Model files by content: gzip, mmCIF (one model turned into PDB lines) and PDB text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "error.hpp"
#include "rank/model_file.hpp"

namespace {

using namespace korval::rank;
namespace fs = std::filesystem;

std::string gzip(const std::string& text) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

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
    EXPECT_TRUE(is_gzip("\x1f\x8b"));
    EXPECT_FALSE(is_gzip("\x1f"));
    EXPECT_FALSE(is_gzip("HEADER"));
    EXPECT_FALSE(is_gzip(""));
}

TEST(Gzip, RoundTripAndConcatenatedMembers) {
    const std::string text(200000, 'q');
    EXPECT_EQ(gunzip(gzip(text), "a.gz"), text);
    EXPECT_EQ(gunzip(gzip("first\n") + gzip("second\n"), "a.gz"), "first\nsecond\n");
    EXPECT_EQ(gunzip(gzip(""), "a.gz"), "");
}

TEST(Gzip, IncompleteOrDamagedData) {
    const std::string whole = gzip(std::string(5000, 'z') + "tail");
    EXPECT_EQ(message_of([&] { gunzip(whole.substr(0, whole.size() / 2), "cut.gz"); }),
              "Error: cut.gz is not a complete gzip file (unexpected end)\n");
    EXPECT_EQ(message_of([&] { gunzip(whole.substr(0, 2), "cut.gz"); }),
              "Error: cut.gz is not a complete gzip file (unexpected end)\n");
    std::string damaged = whole;
    damaged[damaged.size() - 6] ^= 0x55;  // the checksum at the end no longer matches
    EXPECT_EQ(message_of([&] { gunzip(damaged, "bad.gz"); }),
              "Error: bad.gz is not a complete gzip file (corrupt data)\n");
}

TEST(Gzip, DecompressedTextStopsAtTheLimit) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    const std::string bomb = gzip(std::string(3 * mib, 'x'));  // 3 MiB from a few kB
    EXPECT_EQ(gunzip(bomb, "a.gz", 3 * mib).size(), 3 * mib);
    EXPECT_EQ(message_of([&] { gunzip(bomb, "bomb.gz", 3 * mib - 1); }),
              "Error: bomb.gz holds more than 2 MiB of model text, more than korval-rank reads\n");
    EXPECT_EQ(message_of([&] { gunzip(gzip("a") + bomb, "two.gz", 2 * mib); }),
              "Error: two.gz holds more than 2 MiB of model text, more than korval-rank reads\n");
}

TEST(Cif, ToldByItsFirstText) {
    for (const char* text : {"data_1abc\n", "DATA_x", "  \n\t data_x", "# comment\n#\ndata_x\nloop_", "Data_"})
        EXPECT_TRUE(looks_like_cif(text)) << text;
    for (const char* text : {"HEADER    MEMBRANE PROTEIN", "ATOM      1  CA  ALA A   1", "data", "datax_",
                             "# only a comment", "", "REMARK data_x"})
        EXPECT_FALSE(looks_like_cif(text)) << text;
}

const std::string atom_site_loop =
    "loop_\n"
    "_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.label_atom_id\n"
    "_atom_site.label_alt_id\n_atom_site.label_comp_id\n_atom_site.label_asym_id\n_atom_site.label_entity_id\n"
    "_atom_site.label_seq_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
    "_atom_site.occupancy\n_atom_site.B_iso_or_equiv\n_atom_site.auth_seq_id\n_atom_site.auth_asym_id\n"
    "_atom_site.pdbx_PDB_model_num\n";

std::string ensemble(const std::string& models, const std::string& before_atoms = "") {
    std::string text = "data_test\n" + before_atoms + atom_site_loop;
    for (char m : models)
        text += std::string("ATOM 1 C CA . ALA A 1 1 ") + (m == '2' ? "21.104" : m == '3' ? "31.104" : "11.104") +
                " 13.207 2.1 1 10 5 A " + m + "\n" + "ATOM 2 C CA . GLY A 1 2 -1.5 0.25 -3.0004 0.5 20.5 6 A " + m +
                "\n";
    return text;
}

// The ATOM lines only: the writer may add a TER line after a chain.
std::vector<std::string> atom_lines(const StructureParse::Lines& lines) {
    std::vector<std::string> atoms;
    for (const std::string& line : lines) {
        EXPECT_FALSE(line.starts_with("MODEL")) << "one model is written without MODEL lines";
        if (line.starts_with("ATOM") || line.starts_with("HETATM")) atoms.push_back(line);
    }
    return atoms;
}

// The PDB columns: serial 7-11, atom name 13-16, residue 18-20, chain 22, number 23-26,
// x y z 31-54 (%8.3f), occupancy 55-60, B 61-66, element 77-78; 80 characters.
const std::string glycine = "ATOM      2  CA  GLY A   6      -1.500   0.250  -3.000  0.50 20.50           C  \n";

std::string alanine(const std::string& x) {
    return "ATOM      1  CA  ALA A   5    " + x + "  13.207   2.100  1.00 10.00           C  \n";
}

TEST(Cif, OneModelAsPdbLines) {
    EXPECT_THAT(atom_lines(mmcif_to_pdb_lines(ensemble("1"), "t.cif")),
                testing::ElementsAre(alanine("  11.104"), glycine));
}

TEST(Cif, TheModelChosen) {
    const struct {
        std::string models;
        std::string before;
        std::string x;
    } cases[] = {
        {"123", "", "  11.104"},                                               // model 1
        {"123", "_pdbx_nmr_representative.conformer_id 2\n", "  21.104"},     // the representative
        {"123", "_pdbx_nmr_representative.conformer_id '3'\n", "  31.104"},
        {"123", "_pdbx_nmr_representative.conformer_id 7\n", "  11.104"},     // named but absent: model 1
        {"123", "_pdbx_nmr_representative.conformer_id ?\n", "  11.104"},
        {"32", "", "  31.104"},                                                // no model 1: the first
    };
    for (const auto& c : cases)
        EXPECT_THAT(atom_lines(mmcif_to_pdb_lines(ensemble(c.models, c.before), "t.cif")),
                    testing::ElementsAre(alanine(c.x), glycine))
            << c.models << " " << c.before;
}

TEST(Cif, UnreadableText) {
    EXPECT_THAT(message_of([] { mmcif_to_pdb_lines("data_x\nloop_\n_atom_site.id\n'unterminated\n", "bad.cif"); }),
                testing::StartsWith("Error: bad.cif is not a readable mmCIF file: "));
    EXPECT_EQ(message_of([] { mmcif_to_pdb_lines("data_x\n_cell.length_a 10\n", "empty.cif"); }),
              "Error: empty.cif has no atom_site coordinates\n");
}

class ModelFiles : public testing::Test {
protected:
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "korval-rank-model-XXXXXX").string();
        dir_ = ::mkdtemp(name.data());
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string write(const std::string& name, const std::string& bytes) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    fs::path dir_;
};

TEST_F(ModelFiles, FormTakenFromTheContentNotTheName) {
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
        const ModelText model = read_model(write(c.name, c.bytes));
        EXPECT_EQ(model.format, c.format) << c.name;
        EXPECT_EQ(model.gzipped, c.gzipped) << c.name;
        if (c.format == ModelFormat::pdb)  // KORVAL's lines: CR LF read as LF, a last line without one
            EXPECT_THAT(model.lines, testing::ElementsAre("HEADER    X\n",
                                                          "ATOM      1  CA  ALA A   1       0.000   0.000   0.000\n",
                                                          "END"));
        else
            EXPECT_THAT(atom_lines(model.lines), testing::ElementsAre(alanine("  11.104"), glycine));
    }
}

TEST_F(ModelFiles, TextLongerThanTheLimitIsRefusedWithoutReadingItAll) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    const std::string big = write("big.pdb", std::string(mib + 1, 'A'));
    EXPECT_EQ(read_model_bytes(big, mib + 1).size(), mib + 1);
    EXPECT_EQ(message_of([&] { read_model(big, false, mib); }),
              "Error: " + big + " holds more than 1 MiB of model text, more than korval-rank reads\n");
    // A device has no size: reading stops one piece past the limit.
    EXPECT_EQ(message_of([&] { read_model("/dev/zero", false, mib); }),
              "Error: /dev/zero holds more than 1 MiB of model text, more than korval-rank reads\n");
    EXPECT_EQ(read_model_bytes("/dev/null", mib), "");
    // Compressed, small on disk, too long once decompressed.
    EXPECT_EQ(message_of([&] { read_model(write("bomb.pdb.gz", gzip(std::string(2 * mib, ' '))), false, mib); }),
              "Error: " + (dir_ / "bomb.pdb.gz").string() +
                  " holds more than 1 MiB of model text, more than korval-rank reads\n");
}

TEST_F(ModelFiles, MissingFile) {
    EXPECT_EQ(message_of([&] { read_model((dir_ / "none.pdb").string()); }),
              "Error while reading " + (dir_ / "none.pdb").string() + ": No such file or directory\n");
    EXPECT_EQ(message_of([&] { read_model(dir_.string()); }),
              "Error while reading " + dir_.string() + ": Is a directory\n");
}

}  // namespace
