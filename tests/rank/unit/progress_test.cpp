// The progress line: bar, counts, rate and time left.
#include <gtest/gtest.h>

#include "rank/progress.hpp"

namespace {

using korval::rank::clock_text;
using korval::rank::progress_line;

TEST(Progress, Lines) {
    EXPECT_EQ(progress_line(0, 10, 0.0, 10), "[----------]  0/10 models");
    // 5 done in 2 s: 2.5 models a second, 5 more take 2 s.
    EXPECT_EQ(progress_line(5, 10, 2.0, 10), "[#####-----]  5/10 models  2.5/s  0:02 left");
    EXPECT_EQ(progress_line(10, 10, 4.0, 10), "[##########] 10/10 models  2.5/s  0:00 left");
    EXPECT_EQ(progress_line(1, 3, 1.0, 3), "[#--] 1/3 models  1.0/s  0:02 left");
    EXPECT_EQ(progress_line(0, 0, 0.0, 4), "[####] 0/0 models");
}

TEST(Progress, Clock) {
    EXPECT_EQ(clock_text(0), "0:00");
    EXPECT_EQ(clock_text(59.4), "0:59");
    EXPECT_EQ(clock_text(61), "1:01");
    EXPECT_EQ(clock_text(3725), "1:02:05");
    EXPECT_EQ(clock_text(-3), "0:00");
}

}  // namespace
