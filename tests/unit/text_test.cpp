// Numbers read from text and written as text.
#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
}  // namespace korval
