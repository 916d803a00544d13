/*
 * Checks that converting a double to a 32-bit integer drops the fraction, clamps what is out of
 * range and turns NaN into 0.
 */
#include "lib/core/real_to_int.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(RealToInt, TruncatesTowardZeroAndSaturates) {
    struct Case { double in; int32_t out; };
    for (auto c : {Case{2.9, 2}, Case{-2.9, -2}, Case{0.0, 0}, Case{-0.5, 0}, Case{NAN, 0},
                   Case{INFINITY, INT32_MAX}, Case{-INFINITY, INT32_MIN}, Case{3e9, INT32_MAX},
                   Case{-3e9, INT32_MIN}, Case{2147483646.7, 2147483646}, Case{-2147483648.0, INT32_MIN}}) {
        EXPECT_EQ(truncToInt32(c.in), c.out) << c.in;
    }
}

TEST(RealToInt, UnsignedClampsNegativesToZero) {
    EXPECT_EQ(truncToUInt32(-1.0), 0u);
    EXPECT_EQ(truncToUInt32(NAN), 0u);
    // Lies above the largest uint32_t, yet truncation and clamping both give 4294967295.
    EXPECT_EQ(truncToUInt32(4294967295.5), 4294967295u);
    EXPECT_EQ(truncToUInt32(7.99), 7u);
}

}  // namespace
