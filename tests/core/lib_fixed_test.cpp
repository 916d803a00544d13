/*
 * Checks 16.16 fixed-point conversion and arithmetic with tables of inputs and exact results.
 * Values out of range are held at the nearest limit and do not wrap. Conversion to an integer
 * rounds to the nearest, while division drops the remainder.
 */
#include "lib/core/lib_fixed.h"

#include <gtest/gtest.h>

namespace {

TEST(Fixed, SignedConversionsSaturateAndRoundSymmetrically) {
    struct From {
        int32_t in;
        Fixed out;
    };
    for (const From& c : {From{0, 0}, From{1, 0x10000}, From{-1, -0x10000}, From{32767, 0x7FFF0000},
                          From{-32768, INT32_MIN}, From{32768, INT32_MAX}, From{40000, INT32_MAX},
                          From{-32769, INT32_MIN}, From{INT32_MIN, INT32_MIN}}) {
        EXPECT_EQ(Fixed_FromInt(c.in), c.out) << c.in;
    }
    struct To {
        Fixed in;
        int32_t out;
    };
    // Halves round away from zero on both sides: 0x18000 is 1.5 and gives 2, -0x18000 gives -2.
    // INT32_MAX is just under 32768 and rounds up to it, so the result can exceed what
    // Fixed_FromInt accepts without saturating.
    for (const To& c : {To{0x18000, 2}, To{-0x18000, -2}, To{0x10000, 1}, To{-0x10000, -1}, To{-0x20000, -2},
                        To{0x17FFF, 1}, To{-0x17FFF, -1}, To{0x8000, 1}, To{-0x8000, -1}, To{0x7FFF, 0},
                        To{-0x7FFF, 0}, To{INT32_MAX, 32768}, To{INT32_MIN, -32768}}) {
        EXPECT_EQ(Fixed_ToInt(c.in), c.out) << std::hex << c.in;
    }
}

TEST(Fixed, UnsignedConversionsAndArithmetic) {
    EXPECT_EQ(Fixed_FromUnsigned(65535), 0xFFFF0000u);
    EXPECT_EQ(Fixed_FromUnsigned(65536), 0xFFFFFFFFu);
    EXPECT_EQ(Fixed_FromUnsigned(44100), 44100u << 16);
    EXPECT_EQ(Fixed_ToUnsigned(0x18000), 2u);
    EXPECT_EQ(Fixed_ToUnsigned(0x17FFF), 1u);
    EXPECT_EQ(Fixed_ToUnsigned(0xFFFFFFFF), 65536u);

    struct Op {
        UnsignedFixed a, b, product, quotient;
    };
    // In the first row 2 / 3 is 43690.67 in units of 1/65536, cut to 43690 or 0xAAAA. In the
    // sixth, 2^24 * (2^24 - 1) shifted right by 16 is 0xFFFFFF00, which still fits.
    const Op ops[] = {
        {0x20000, 0x30000, 0x60000, 0xAAAA},           // 2 * 3, 2 / 3
        {0x8000, 0x8000, 0x4000, 0x10000},             // 0.5 * 0.5, 0.5 / 0.5
        {0, 0x30000, 0, 0},
        {0x30000, 0, 0, 0},                            // division by zero gives 0
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x10000},  // product needs more than 48 bits
        {0x01000000, 0x00FFFFFF, 0xFFFFFF00, 0x10000},  // product just below 2^48
        {0x01000000, 0x01000000, 0xFFFFFFFF, 0x10000},  // product exactly 2^48
        {0xFFFF0000, 0x100, 0xFFFF00, 0xFFFFFFFF},     // quotient does not fit 32 bits
    };
    for (const Op& o : ops) {
        EXPECT_EQ(Fixed_MulUnsigned(o.a, o.b), o.product) << std::hex << o.a << " " << o.b;
        EXPECT_EQ(Fixed_DivUnsigned(o.a, o.b), o.quotient) << std::hex << o.a << " " << o.b;
    }
}

}  // namespace
