/*
 * Checks encode_float and decode_float, which pack a double into a layout of a chosen total width
 * and significand width and unpack it again. The significand width counts the implicit leading
 * bit, so (32, 24) is single precision and (64, 53) is double. Fixed patterns pin down truncation
 * and the special values, and random values are compared with the machine's own IEEE bits.
 */
#include "bpl/float_bits.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

using namespace bpl;

TEST(FloatBits, SinglePrecisionTruncatesInsteadOfRounding)
{
    // 0.1 rounds to 0x3DCCCCCD as a float; truncation keeps 0x3DCCCCCC.
    EXPECT_EQ(encode_float(0.1, 32, 24), 0x3DCCCCCCu);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(0.1f), 0x3DCCCCCDu);
    EXPECT_EQ(encode_float(-0.1, 32, 24), 0xBDCCCCCCu);
    EXPECT_EQ(encode_float(1.0, 32, 24), 0x3F800000u);
}

TEST(FloatBits, SpecialValues)
{
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(encode_float(std::numeric_limits<double>::quiet_NaN(), 32, 24), 0x7FC00000u);
    EXPECT_EQ(encode_float(-std::numeric_limits<double>::quiet_NaN(), 32, 24), 0x7FC00000u); // sign 0
    EXPECT_EQ(encode_float(inf, 32, 24), 0x7F800000u);
    EXPECT_EQ(encode_float(-inf, 32, 24), 0xFF800000u);
    EXPECT_EQ(encode_float(0.0, 32, 24), 0u);
    EXPECT_EQ(encode_float(-0.0, 32, 24), 0u); // either sign: all bits 0
    EXPECT_EQ(encode_float(1e39, 32, 24), 0x7F800000u); // beyond the largest float
    EXPECT_EQ(encode_float(-1e39, 32, 24), 0xFF800000u);
    EXPECT_EQ(encode_float(std::ldexp(1.0, -149), 32, 24), 0x00000001u); // smallest subnormal
    EXPECT_EQ(encode_float(std::ldexp(1.0, -150), 32, 24), 0u); // below it: truncated to 0
    EXPECT_EQ(encode_float(std::ldexp(1.0, -126), 32, 24), 0x00800000u); // smallest normal
    EXPECT_EQ(encode_float(std::ldexp(1.0, 127) * (2 - std::ldexp(1.0, -23)), 32, 24), 0x7F7FFFFFu);
}

// Double precision is an exact copy of the IEEE 754 bits; single precision equals the float
// conversion that rounds toward zero.
TEST(FloatBits, MatchesIeeeLayoutsForRandomValues)
{
    std::mt19937_64 random(11);
    for (int i = 0; i < 100000; ++i) {
        // Random bit patterns reach subnormals and infinities as well as ordinary numbers. NaNs
        // are skipped because their payload is not kept and they never compare equal.
        const double v = std::bit_cast<double>(random());
        if (std::isnan(v)) continue;
        // -0.0 encodes as all zero bits, so the expected value is +0.0 for both zeros.
        ASSERT_EQ(encode_float(v, 64, 53), std::bit_cast<std::uint64_t>(v == 0 ? 0.0 : v)) << v;
        ASSERT_EQ(decode_float(encode_float(v, 64, 53), 64, 53), v);

        // A 53-bit integer is exact in a double. The scale runs from 2^-253 to 2^46, so w stays
        // below 2^99 and cannot overflow a float, but it can underflow to a subnormal or 0.
        const double w = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 300) - 200 - 53);
        const std::uint64_t single = encode_float(w, 32, 24);
        const float f = static_cast<float>(decode_float(single, 32, 24));
        ASSERT_LE(std::fabs(f), std::fabs(w)) << w;
        if (std::isfinite(f) && f != 0) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(f), single);
            // With f <= w from above, this proves that f is the nearest float below or equal to w.
            ASSERT_GT(std::nextafter(f, std::numeric_limits<float>::infinity()), w) << w;
        }
    }
}

TEST(FloatBits, OtherWidthsDecodeToWhatWasEncoded)
{
    // A 16-bit half-precision layout and an odd 20-bit one.
    for (const auto& [total, significand] : {std::pair{16u, 11u}, std::pair{20u, 9u}}) {
        for (const double v : {1.0, -2.5, 0.333, 1000.0, 6e-5, -3e-7}) {
            const double back = decode_float(encode_float(v, total, significand), total, significand);
            EXPECT_LE(std::fabs(back), std::fabs(v));
            // A decoded value fits the layout exactly, so encoding it again must not truncate any
            // further.
            EXPECT_EQ(encode_float(back, total, significand), encode_float(v, total, significand)) << v;
        }
    }
    EXPECT_EQ(encode_float(1.0, 16, 11), 0x3C00u);
    EXPECT_EQ(encode_float(65504.0, 16, 11), 0x7BFFu);
    EXPECT_EQ(encode_float(65536.0, 16, 11), 0x7C00u);
}
