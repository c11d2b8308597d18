/*
 * Drives a PPS clock with hand-picked counter values and checks the times it gives back. Pulses
 * pair a device counter with a reference time; conversions turn later counters into an internal
 * time, built on the nominal tick, and a reference time, extrapolated from the last pulse with the
 * measured tick. Call order matters, because pulses and conversions both change the clock's state:
 * a conversion can end synchronisation or count a wrap.
 */
#include "pointcloud/pps_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using tessel::pps_clock;

namespace {

constexpr double tick = 1e-7;
constexpr double modulus = 4294967295.0;

// A clock synchronised by two pulses 10^7 ticks (1 s) apart, the second at
// counter `at` with reference time `reftime` ms.
pps_clock synchronised_clock(std::uint32_t at, std::uint32_t reftime)
{
    pps_clock clock;
    clock.set_units(tick, 0.001);
    // The subtractions are unsigned, so `at` must be at least 10^7 and `reftime` at least 1000 for
    // the first pulse to lie before the second without a wrap.
    clock.pulse(at - 10000000u, reftime - 1000u);
    clock.pulse(at, reftime);
    return clock;
}

} // namespace

TEST(PpsClock, StartsUnsynchronisedWithNominalPeriods)
{
    pps_clock clock;
    EXPECT_FALSE(clock.synchronised());
    EXPECT_FALSE(clock.valid());
    EXPECT_DOUBLE_EQ(clock.tick_period(), 1e-7);
    EXPECT_DOUBLE_EQ(clock.reference_period(), 0.001);
    EXPECT_DOUBLE_EQ(clock.measured_period(), 1e-7);
    const auto r = clock.convert(20000000);
    EXPECT_DOUBLE_EQ(r.internal, 2.0);
    EXPECT_TRUE(std::isnan(r.reference));
}

TEST(PpsClock, SecondPulseSynchronisesAndMeasuresThePeriod)
{
    pps_clock clock;
    clock.set_units(tick, 0.001);
    clock.pulse(1000, 5000);
    EXPECT_FALSE(clock.synchronised());
    EXPECT_FALSE(clock.valid());
    EXPECT_TRUE(std::isnan(clock.convert(1500).reference));

    // 2 s of reference time over 10^7 ticks: the counter runs at 2e-7 s per tick.
    const auto pulse = clock.pulse(10001000, 7000);
    EXPECT_TRUE(clock.synchronised());
    EXPECT_TRUE(clock.valid());
    EXPECT_DOUBLE_EQ(clock.measured_period(), 2e-7);
    EXPECT_DOUBLE_EQ(clock.offset(), 7.0);
    EXPECT_DOUBLE_EQ(pulse.reference, 7.0);
    EXPECT_DOUBLE_EQ(pulse.internal, 10001000 * tick);

    // Internal time keeps the nominal tick; reference time interpolates with the measured one.
    const auto r = clock.convert(10001000 + 2500000);
    EXPECT_DOUBLE_EQ(r.internal, (10001000 + 2500000) * tick);
    // 2500000 ticks at the measured 2e-7 s add 0.5 s; the nominal tick would add only 0.25 s.
    EXPECT_DOUBLE_EQ(r.reference, 7.0 + 0.5);
}

TEST(PpsClock, LongGapLosesSynchronisationButStaysValid)
{
    pps_clock clock = synchronised_clock(20000000, 2000);
    const auto near = clock.convert(20000000 + 15000000); // 1.5 s is not yet a loss
    EXPECT_TRUE(clock.synchronised());
    EXPECT_DOUBLE_EQ(near.reference, 2.0 + 1.5);

    // Losing synchronisation does not stop extrapolation: 16000000 ticks at 1e-7 s still give 2.0
    // + 1.6 s.
    const auto late = clock.convert(20000000 + 16000000); // 1.6 s
    EXPECT_FALSE(clock.synchronised());
    EXPECT_TRUE(clock.valid());
    EXPECT_NEAR(late.reference, 2.0 + 1.6, 1e-12);

    // Two new pulses are needed.
    clock.pulse(40000000, 4000);
    EXPECT_FALSE(clock.synchronised());
    clock.pulse(50000000, 5000);
    EXPECT_TRUE(clock.synchronised());
}

TEST(PpsClock, ReferenceTimeWrapsAtTheEndOfADayOrAWeek)
{
    struct wrap_case {
        std::uint32_t before, after;
    };
    for (const auto c : {wrap_case{86399999, 5}, wrap_case{604799999, 5}}) {
        pps_clock clock;
        clock.pulse(1000, c.before);
        const auto accumulated = clock.accumulated_reference();
        clock.pulse(61000, c.after);
        // From 86399999 to 5 is one step to the wrap and five beyond it, 6 ms in total; over 60000
        // ticks that is 1e-7 s per tick. The offset keeps counting past the wrap: 86400.005 s, not
        // 0.005 s.
        EXPECT_EQ(clock.accumulated_reference() - accumulated, 6u) << c.before;
        EXPECT_DOUBLE_EQ(clock.measured_period(), 0.006 / 60000) << c.before;
        EXPECT_DOUBLE_EQ(clock.offset(), (c.before + 6.0) * 0.001) << c.before;
    }
}

TEST(PpsClock, PulseCounterWrapsOneShortOfTwoToThe32)
{
    pps_clock clock;
    clock.set_units(tick, 0.001);
    clock.pulse(4294967000u, 1000);
    // 4294967000 -> 9999705 is 295 + 9999705 = 10^7 ticks when the counter wraps at 4294967295.
    const auto r = clock.pulse(9999705, 2000);
    EXPECT_EQ(clock.pulse_wrap_count(), 1u);
    EXPECT_DOUBLE_EQ(clock.measured_period(), 1e-7);
    EXPECT_DOUBLE_EQ(r.internal, 1 * (tick * modulus) + 9999705 * tick);
}

TEST(PpsClock, CounterWrapBetweenConversionsAdvancesOneTick)
{
    pps_clock clock;
    const auto before = clock.convert(4294967294u);
    const auto after = clock.convert(0);
    EXPECT_EQ(clock.shot_wrap_count(), 1u);
    // A wrap length of 2^32 would give two ticks here. The tolerance covers rounding in two values
    // near 429 s and stays far below one tick.
    EXPECT_NEAR(after.internal - before.internal, tick, 1e-12);
}

TEST(PpsClock, FirstConversionAfterAPulseBeforeTheWrapCountsTheWrap)
{
    pps_clock clock = synchronised_clock(4294967000u, 2000);
    // No earlier conversion exists to compare with, so the drop from the pulse's 4294967000 to 100
    // reveals the wrap. The distance is 295 + 100 = 395 ticks.
    const auto r = clock.convert(100);
    EXPECT_EQ(clock.shot_wrap_count(), 1u);
    EXPECT_DOUBLE_EQ(r.internal, 1 * (tick * modulus) + 100 * tick);
    EXPECT_DOUBLE_EQ(r.reference, 2.0 + 395 * tick);

    // Later conversions while crossed still bridge the wrap, but count no second wrap.
    const auto next = clock.convert(200);
    EXPECT_EQ(clock.shot_wrap_count(), 1u);
    EXPECT_DOUBLE_EQ(next.reference, 2.0 + 495 * tick);
}

TEST(PpsClock, CrossedConversionAfterTheFirstCountsNoExtraWrap)
{
    pps_clock clock;
    clock.convert(10); // the first conversion, not crossed
    clock.pulse(4294967000u, 1000);
    clock.convert(100); // crossed, but only the first conversion counts a crossing as a wrap
    EXPECT_EQ(clock.shot_wrap_count(), 0u);
}

TEST(PpsClock, ZeroCounterDifferenceKeepsTheMeasuredPeriod)
{
    pps_clock clock = synchronised_clock(20000000, 2000);
    ASSERT_DOUBLE_EQ(clock.measured_period(), 1e-7);
    // The repeated counter leaves no ticks to divide the 1 s of reference time by, so the old
    // period stays while the offset moves on to 3.0 s.
    const auto r = clock.pulse(20000000, 3000);
    EXPECT_DOUBLE_EQ(clock.measured_period(), 1e-7);
    EXPECT_DOUBLE_EQ(r.reference, 3.0);
    EXPECT_TRUE(std::isfinite(clock.convert(20000100).reference));
}

TEST(PpsClock, SetUnitsResetsPeriodAndOffsetOnly)
{
    pps_clock clock = synchronised_clock(30000000, 3000);
    clock.set_units(2e-7, 0.002);
    EXPECT_DOUBLE_EQ(clock.tick_period(), 2e-7);
    EXPECT_DOUBLE_EQ(clock.reference_period(), 0.002);
    EXPECT_DOUBLE_EQ(clock.measured_period(), 2e-7);
    EXPECT_DOUBLE_EQ(clock.offset(), 0.0);
    EXPECT_TRUE(clock.synchronised());
    EXPECT_TRUE(clock.valid());
    // The last pulse's counter survives too: this is 1000 ticks past it at the new 2e-7 s, on an
    // offset of zero.
    EXPECT_DOUBLE_EQ(clock.convert(30000000 + 1000).reference, 1000 * 2e-7);
}
