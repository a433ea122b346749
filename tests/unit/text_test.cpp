// Numbers read from text and written as text.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "text.hpp"

namespace korval {
namespace {

TEST(NumericValue, LongestLeadingDecimalNumber) {
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"", 0},          {"abc", 0},      {".5", 0.5},        {"5.", 5},        {" \t-3.25x", -3.25},
        {"+4", 4},        {"1e2", 100},    {"1e", 1},          {"1e+", 1},       {"2.5E-1", 0.25},
        {"0x10", 0},      {"inf", 0},      {"nan", 0},         {"-", 0},         {".", 0},
        {"\v5", 0},       {"04", 4},       {"3x", 3},          {"-.5", -0.5},    {"1.2.3", 1.2},
    };
    for (const Case& c : cases) EXPECT_EQ(numeric_value(c.text), c.value) << '"' << c.text << '"';
    EXPECT_TRUE(std::isinf(numeric_value("1e999")));
    EXPECT_EQ(numeric_value("0.1"), 0.1);  // correctly rounded
}

TEST(NumberAsText, FifteenSignificantDigits) {
    EXPECT_EQ(number_as_text(0.05 + 0.1), "0.15");
    EXPECT_EQ(number_as_text(120), "120");
    EXPECT_EQ(number_as_text(-4), "-4");
    EXPECT_EQ(number_as_text(0.05 - 0.1), "-0.05");
}

TEST(FormatFixed, PlacesAfterThePoint) {
    EXPECT_EQ(format_fixed(1.23456, 4), "1.2346");
    EXPECT_EQ(format_fixed(-0.00001, 4), "-0.0000");
    EXPECT_EQ(format_fixed(0, 2), "0.00");
    EXPECT_EQ(format_fixed(2.5, 0), "2");
}

TEST(ByteClasses, ExactlyTheFiveWhiteSpaceBytesAndAsciiLettersAndDigits) {
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const bool space = b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == '\f';
        const bool digit = b >= '0' && b <= '9';
        const bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
        EXPECT_EQ(is_space(c), space) << b;
        EXPECT_EQ(is_digit(c), digit) << b;
        EXPECT_EQ(is_letter(c), letter) << b;
        EXPECT_EQ(is_alnum(c), letter || digit) << b;
        EXPECT_EQ(is_upper(c), b >= 'A' && b <= 'Z') << b;
    }
}

TEST(NumericValue, EdgesOfTheLeadingNumber) {
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {" \f\r\n\t5", 5}, {"\xA0" "5", 0}, {"+-1", 0},     {"--1", 0},      {"5e+2x", 500},
        {"1_000", 1},      {"0x1p3", 0},    {"infinity", 0}, {"1e-400", 0},  {"+.5e1", 5},
        {"12e", 12},       {"7.e", 7},      {"- 5", 0},      {"1 2", 1},     {"0010", 10},
    };
    for (const Case& c : cases) EXPECT_EQ(numeric_value(c.text), c.value) << '"' << c.text << '"';
    EXPECT_TRUE(std::signbit(numeric_value("-0")));
    // Correct rounding: a halfway case goes to even, a long decimal to its nearest double.
    EXPECT_EQ(numeric_value("9007199254740993"), 9007199254740992.0);
    EXPECT_EQ(numeric_value("0.1000000000000000055511151231257827"), 0.1);
    EXPECT_EQ(numeric_value("2.2250738585072011e-308"), 2.2250738585072011e-308);
}

TEST(Fields, RunsOfWhiteSpaceSeparate) {
    using Fields = std::vector<std::string_view>;
    EXPECT_EQ(split_fields(""), Fields{});
    EXPECT_EQ(split_fields(" \t\r\n\f"), Fields{});
    EXPECT_EQ(split_fields("  a\t\tbb \f c\r\n"), (Fields{"a", "bb", "c"}));
    EXPECT_EQ(split_fields("a\vb\xA0" "c d"), (Fields{"a\vb\xA0" "c", "d"}));

    // next_field walks the same fields one at a time and gives the empty view at the end.
    const std::string_view line = " x  yz\t";
    std::size_t pos = 0;
    EXPECT_EQ(next_field(line, pos), "x");
    EXPECT_EQ(next_field(line, pos), "yz");
    EXPECT_EQ(next_field(line, pos), "");
    EXPECT_EQ(pos, line.size());
    EXPECT_EQ(next_field(line, pos), "");
}

TEST(FormatFixed, ExactDecimalExpansionAtLargePrecision) {
    // 0.1 is stored as 0.1000000000000000055511151231257827021181583404541015625.
    EXPECT_EQ(format_fixed(0.1, 60), "0.100000000000000005551115123125782702118158340454101562500000");
    EXPECT_EQ(format_fixed(1.25, 10000), "1.25" + std::string(9998, '0'));
    EXPECT_EQ(format_fixed(-1e-300, 3), "-0.000");
    EXPECT_EQ(format_fixed(1e21, 1), "1000000000000000000000.0");
    EXPECT_EQ(format_fixed(0.125, 2), "0.12");  // exact tie: to even
}

TEST(AppendFixed, SameTextAsPrintf) {
    // Hand-picked: ties (to even, as printf), near-ties, signs of zero, and numbers outside
    // the fast path's reach.
    const double picked[] = {0.125, 0.375, 2.5, 3.5, -2.5, 1.0005, 1.00049999999999994, 0.0, -0.0, -1e-300,
                             1e-7, -0.00001, 999999.99999, 1e6, -1e6 + 0.5, 1e21, 123456.7890125,
                             std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min()};
    std::vector<double> values(std::begin(picked), std::end(picked));
    // Random numbers of every size the fast path takes, and numbers with few binary digits,
    // whose decimal expansions end exactly at a half.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int k = 0; k < 20000; ++k) values.push_back(uniform(random) * std::pow(10.0, k % 8 - 2));
    for (int k = -4000; k <= 4000; ++k) values.push_back(k / 1024.0);
    for (const double value : values)
        for (const int places : {0, 1, 2, 3, 4, 6, 9, 10, 17}) {
            std::string text = "x";  // appended to, not replaced
            append_fixed(text, value, places);
            ASSERT_EQ(text.front(), 'x');
            ASSERT_EQ(text.substr(1), format_fixed(value, places)) << value << " to " << places << " places";
        }
}

TEST(Utf8Sequence, ValidMultiByteSequencesOnly) {
    const struct {
        std::string_view bytes;
        std::size_t length;
    } cases[] = {
        {"a", 0},                       // ASCII is not a multi-byte sequence
        {"\xC3\xA9x", 2},               // U+00E9
        {"\xE2\x82\xAC", 3},             // U+20AC
        {"\xF0\x9F\x98\x80", 4},         // U+1F600
        {"\xE9", 0},                    // a Latin-1 byte alone
        {"\xC3", 0},                    // cut short
        {"\xC3\x41", 0},                // no continuation byte
        {"\xC0\xAF", 0},                // overlong
        {"\xE0\x80\xAF", 0},            // overlong
        {"\xED\xA0\x80", 0},            // surrogate
        {"\xF4\x90\x80\x80", 0},        // past U+10FFFF
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_sequence(c.bytes), c.length) << testing::PrintToString(std::string(c.bytes));
}

}  // namespace
}  // namespace korval
