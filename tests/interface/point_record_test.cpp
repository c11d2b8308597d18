// The conversions of a target's values into the caller's point record.

#include "interface/point_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using namespace tessel;

// Truncated toward zero to 32 bits, of which the low 16 bits are kept.
TEST(PointRecord, DeviationBitsAreTheLow16OfTheTruncated32BitValue)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float deviation;
        std::int16_t bits;
    } cases[] = {
        {0.0f, 0},
        {2.9f, 2},
        {-2.9f, -2},
        {-0.5f, 0},
        {32767.0f, 32767},
        {32768.0f, -32768},
        {70000.0f, 70000 - 65536},
        {-70000.0f, -70000 + 65536},
        {2147483520.0f, static_cast<std::int16_t>(0xFF80)}, // the largest float below 2^31
        {2147483648.0f, -1}, // clamped to 2^31 - 1
        {1e20f, -1},
        {-2147483648.0f, 0}, // -2^31
        {-1e20f, 0}, // clamped to -2^31
        {std::numeric_limits<float>::infinity(), -1},
        {-std::numeric_limits<float>::infinity(), 0},
        {nan, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(deviation_bits(c.deviation), c.bits) << c.deviation;
}

TEST(PointRecord, TimesAreTruncatedNanosecondsClampedToTheirRange)
{
    EXPECT_EQ(time_in_nanoseconds(1.5), 1500000000u);
    EXPECT_EQ(time_in_nanoseconds(1e-10), 0u);
    EXPECT_EQ(time_in_nanoseconds(-1.0), 0u);
    EXPECT_EQ(time_in_nanoseconds(std::nan("")), 0u);
    EXPECT_EQ(time_in_nanoseconds(1e11), std::numeric_limits<std::uint64_t>::max());
}
