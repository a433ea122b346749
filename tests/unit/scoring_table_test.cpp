// The pseudo-energy table: entries made from lines, the sentinel test, and the file reading
// with its open failures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "error.hpp"
#include "scorer.hpp"
#include "scoring_table.hpp"

namespace korval {
namespace {

namespace fs = std::filesystem;

using Entries = std::map<std::string, std::string>;

Entries sorted(const ScoringTable& table) { return Entries(table.begin(), table.end()); }

std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

TEST(ParseScoringTable, EveryLineMakesOneEntry) {
    struct Case {
        std::string contents;
        Entries entries;
    };
    const Case cases[] = {
        {"", {}},
        {"0.05 0.15 I I A A -0.2 1.3", {{"0.05_0.15_I_I_A_A", "-0.2 1.3"}}},
        // Any run of the five white-space bytes separates; none at either end makes a field.
        {" \t 0.05\t\t0.15  I\fI \r A\tA   -0.2 \t1.3 \t\r", {{"0.05_0.15_I_I_A_A", "-0.2 1.3"}}},
        // Blank lines and lines of white space only: five underscores, value one space.
        {"\n", {{"_____", " "}}},
        {"  \t\f\r\n", {{"_____", " "}}},
        // The last line feed ends a line; it opens no further one.
        {"a b c d e f 1 2\n", {{"a_b_c_d_e_f", "1 2"}}},
        {"a b c d e f 1 2\n\n", {{"a_b_c_d_e_f", "1 2"}, {"_____", " "}}},
        {"a b c d e f 1 2\ng h i j k l 3 4", {{"a_b_c_d_e_f", "1 2"}, {"g_h_i_j_k_l", "3 4"}}},
        // Short lines: missing fields are empty text in their places.
        {"a", {{"a_____", " "}}},
        {"a b c d e", {{"a_b_c_d_e_", " "}}},
        {"a b c d e f", {{"a_b_c_d_e_f", " "}}},
        {"a b c d e f g", {{"a_b_c_d_e_f", "g "}}},
        // Fields after the eighth have no effect.
        {"a b c d e f g h i j", {{"a_b_c_d_e_f", "g h"}}},
        // The same key again: the later value stays.
        {"a b c d e f 1 2\nx y z\na b c d e f 3\n", {{"a_b_c_d_e_f", "3 "}, {"x_y_z___", " "}}},
        // CR LF line ends read like LF ones.
        {"a b c d e f\r\ng h i j k l 3 4\r\n", {{"a_b_c_d_e_f", " "}, {"g_h_i_j_k_l", "3 4"}}},
        // A carriage return alone ends no line: the file is one line, its first eight fields used.
        {"a b c d e f 1 2\rg h i j k l 3 4\r", {{"a_b_c_d_e_f", "1 2"}}},
        // Bytes that are no white space belong to the field: a byte-order mark, a vertical
        // tab, a no-break space, a NUL.
        {"\xEF\xBB\xBF" "a b c d e f 1 2", {{"\xEF\xBB\xBF" "a_b_c_d_e_f", "1 2"}}},
        {"a\vb c d e f g 1 2", {{"a\vb_c_d_e_f_g", "1 2"}}},
        {"a\xA0" "b c d e f g 1 2", {{"a\xA0" "b_c_d_e_f_g", "1 2"}}},
        {std::string("a\0b c d e f g 1 2", 17), {{std::string("a\0b_c_d_e_f_g", 13), "1 2"}}},
        // Nothing else is examined: case, numbers, order.
        {"0.05 0.15 i I A A x y\n0.05 0.15 I I A A 1e2 .5",
         {{"0.05_0.15_i_I_A_A", "x y"}, {"0.05_0.15_I_I_A_A", "1e2 .5"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sorted(parse_scoring_table(c.contents)), c.entries) << printable(c.contents);
}

const std::string corrupted = "\nError: corrupted scoring table for -e argument\n";

std::string sentinel_failure(const std::string& contents) {
    try {
        check_scoring_table(parse_scoring_table(contents));
    } catch (const FatalError& e) {
        return e.what();
    }
    return "";
}

// The same test on the table read straight into the scorer's dense form.
std::string dense_sentinel_failure(const std::string& contents) {
    try {
        check_scoring_table(parse_dense_scoring_table(contents));
    } catch (const FatalError& e) {
        return e.what();
    }
    return "";
}

TEST(CheckScoringTable, BothSentinelKeysWhateverTheirValues) {
    struct Case {
        const char* contents;
        bool passes;
    };
    const Case cases[] = {
        {"0.05 0.15 I I A A 0 0\n14.85 14.95 I I Y Y 0 0\n", true},
        {"14.85 14.95 I I Y Y\n0.05 0.15 I I A A\n", true},  // short lines, any order
        {"", false},
        {"\n\n", false},
        {"0.05 0.15 I I A A 0 0\n", false},
        {"14.85 14.95 I I Y Y 0 0\n", false},
        {"0.050 0.150 I I A A 0 0\n14.850 14.950 I I Y Y 0 0\n", false},
        {"0.05 0.15 i i A A 0 0\n14.85 14.95 i i Y Y 0 0\n", false},
        {".05 .15 I I A A 0 0\n14.85 14.95 I I Y Y 0 0\n", false},
        {"0.05 0.15 I I A A 0 0\n14.85 14.95 I I y y 0 0\n", false},
        {"0.05 0.15 I I A A 0 0\r14.85 14.95 I I Y Y 0 0\r", false},
        {"\xEF\xBB\xBF" "0.05 0.15 I I A A 0 0\n14.85 14.95 I I Y Y 0 0\n", false},
        {"\xEF\xBB\xBF\n0.05 0.15 I I A A 0 0\n14.85 14.95 I I Y Y 0 0\n", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sentinel_failure(c.contents), c.passes ? "" : corrupted) << printable(c.contents);
        EXPECT_EQ(dense_sentinel_failure(c.contents), c.passes ? "" : corrupted) << printable(c.contents);
    }
}

// The eight-byte search for white space finds the first white-space byte, whatever bytes
// stand before it and wherever it starts and ends.
TEST(NextSpace, FirstWhiteSpaceByteLikeAByteByByteSearch) {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    for (int b = 255; b >= 0; b -= 3) bytes += static_cast<char>(b);
    std::mt19937 engine(5);
    std::string shuffled = bytes;
    std::shuffle(shuffled.begin(), shuffled.end(), engine);
    // Runs of bytes next to white space (0x1F, 0x21, 0x0B, 0x80, 0xA0, NUL) without any.
    const std::string near = std::string("\x1F\x21\x0B\x80\xA0\0\x7F\xFF\x1F\x21\x0B\x80\xA0\0abc", 17) + " x\t";
    for (const std::string& text : {bytes, shuffled, near, std::string(40, 'a')}) {
        const char* const end = text.data() + text.size();
        for (std::size_t from = 0; from <= text.size(); ++from)
            for (std::size_t cut = 0; cut <= std::min<std::size_t>(9, text.size() - from); ++cut) {
                const char* const stop = end - cut;
                const char* expected = text.data() + from;
                while (expected != stop && !is_space(*expected)) ++expected;
                ASSERT_EQ(next_space(text.data() + from, stop), expected) << from << " " << cut;
            }
    }
}

TEST(IntpToHash, GeneratedTables) {
    const std::string tables = KORVAL_TABLES_DIR;
    const ScoringTable full = intp_to_hash(tables + "/full.intp");
    EXPECT_EQ(full.size(), 149u * 210u);
    EXPECT_NO_THROW(check_scoring_table(full));
    EXPECT_TRUE(full.contains("7.15_7.25_I_I_A_C"));
    EXPECT_FALSE(full.contains("7.15_7.25_I_I_C_A"));
    EXPECT_FALSE(full.contains("-0.05_0.05_I_I_A_A"));

    const ScoringTable missing = intp_to_hash(tables + "/no_last_sentinel.intp");
    EXPECT_EQ(missing.size(), 149u * 210u - 1);
    EXPECT_THROW(check_scoring_table(missing), FatalError);

    // 150 classes times the 231 pairs of 21 names (the empty one included).
    const ScoringTable wide = intp_to_hash(tables + "/with_empty_names.intp");
    EXPECT_EQ(wide.size(), 150u * 231u);
    ASSERT_TRUE(wide.contains("-0.05_0.05_I_I_A_"));
    EXPECT_EQ(wide.at("-0.05_0.05_I_I_A_"), " ");
    ASSERT_TRUE(wide.contains("14.85_14.95_I_I__"));
    EXPECT_EQ(wide.at("14.85_14.95_I_I__"), " ");
}

// A folder of its own for files made by the tests.
class IntpToHashFiles : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("korval_table_test_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(dir_, fs::perms::owner_all, ignored);
        fs::remove_all(dir_, ignored);
    }
    std::string write(const std::string& name, const std::string& contents) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << contents;
        return path.string();
    }
    std::string open_failure(const std::string& path) {
        try {
            intp_to_hash(path);
        } catch (const FatalError& e) {
            return e.what();
        }
        return "";
    }
    fs::path dir_;
};

TEST_F(IntpToHashFiles, ReadsTheWholeFileAsBytes) {
    const std::string path = write("t.intp", "0.05 0.15 I I A A -0.2 1.3\r\n\n14.85 14.95 I I Y Y 5");
    EXPECT_EQ(sorted(intp_to_hash(path)),
              (Entries{{"0.05_0.15_I_I_A_A", "-0.2 1.3"}, {"_____", " "}, {"14.85_14.95_I_I_Y_Y", "5 "}}));
}

TEST_F(IntpToHashFiles, AnyNameAndExtension) {
    const std::string path = write("table.txt", "a b c d e f 1 2\n");
    EXPECT_EQ(sorted(intp_to_hash(path)), (Entries{{"a_b_c_d_e_f", "1 2"}}));
}

TEST_F(IntpToHashFiles, PathsThatCannotBeOpened) {
    const std::string file = write("t.intp", "x\n");
    const std::string folder = dir_.string();
    struct Case {
        std::string path;
        const char* reason;
    };
    const Case cases[] = {
        {folder + "/absent.intp", "No such file or directory"},
        {folder + "/absent/t.intp", "No such file or directory"},
        {folder, "Is a directory"},
        {folder + "/", "Is a directory"},
        {".", "Is a directory"},
        {file + "/t.intp", "Not a directory"},
        {std::string(5000, 'a'), "File name too long"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(open_failure(c.path), "\nError while reading " + c.path + ":\n\t" + c.reason + "\n")
            << c.path.substr(0, 80);
}

TEST_F(IntpToHashFiles, PathKeptExactlyAsGiven) {
    const std::string path = dir_.string() + "/./sub/../absent.intp";
    EXPECT_EQ(open_failure(path), "\nError while reading " + path + ":\n\tNo such file or directory\n");
}

TEST_F(IntpToHashFiles, FileWithoutReadPermission) {
    const std::string path = write("locked.intp", "x\n");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    if (::access(path.c_str(), R_OK) == 0) GTEST_SKIP() << "this user reads files of mode 000 (root)";
    EXPECT_EQ(open_failure(path), "\nError while reading " + path + ":\n\tPermission denied\n");
}

}  // namespace
}  // namespace korval
