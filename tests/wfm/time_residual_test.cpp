/*
 * Checks the arithmetic that turns time stamps into small stored numbers: the zigzag mapping, the
 * cut to whole picoseconds and the predictor behind the residuals. The predictor is driven in a
 * fixed order: start() with the first time, then next() once per record, beginning with that same
 * time. What next() returns is compared with the input time, so drift between the two sides would
 * show.
 */
#include "wfm/time_predictor.h"
#include "wfm/zigzag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace tessel;

TEST(Zigzag, MapsSignedToUnsignedAndBack)
{
    const std::pair<std::int64_t, std::uint64_t> cases[] = {
        {0, 0},
        {-1, 1},
        {1, 2},
        {-2, 3},
        {2, 4},
        {1000, 2000},
        {-1000, 1999},
        {std::numeric_limits<std::int64_t>::max(), ~std::uint64_t{1}},
        {std::numeric_limits<std::int64_t>::min(), ~std::uint64_t{0}},
    };
    for (const auto& [v, z] : cases) {
        EXPECT_EQ(zigzag(v), z) << v;
        EXPECT_EQ(unzigzag(z), v) << v;
    }
}

TEST(TruncatedPicoseconds, TruncatesTowardZeroAndSaturates)
{
    EXPECT_EQ(truncated_picoseconds(1.9e-12), 1);
    EXPECT_EQ(truncated_picoseconds(-1.9e-12), -1);
    // 19e-9 has no exact binary form, yet the cut must give 19000, not 18999.
    EXPECT_EQ(truncated_picoseconds(19e-9), 19000);
    EXPECT_EQ(truncated_picoseconds(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(truncated_picoseconds(std::numeric_limits<double>::infinity()), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(truncated_picoseconds(-1e30), std::numeric_limits<std::int64_t>::min());
}

TEST(TimePredictor, FirstRecordIsExactAndConstantRateNeedsNoResidualFromTheThird)
{
    for (const double step : {1e-3, 1.0 / 3.0 * 1e-5, 2.5e-6, 1.0000000116860974e-07 * 37}) {
        time_predictor p;
        const double t0 = 1234.5678;
        p.start(t0);
        const auto first = p.next(t0);
        EXPECT_EQ(first.residual, 0);
        EXPECT_EQ(first.reconstructed, t0); // exactly
        for (int i = 1; i < 1000; ++i) {
            const double t = t0 + i * step;
            const auto s = p.next(t);
            // A rate is known only after two records, so record 2 may still carry a residual.
            if (i >= 2) {
                ASSERT_EQ(s.residual, 0) << "record " << i + 1 << " step " << step;
            }
            ASSERT_NEAR(s.reconstructed, t, 1.5e-12 + 4 * std::abs(t) * 1e-16);
        }
    }
}

TEST(TimePredictor, IrregularTimesStayWithinAPicosecond)
{
    std::mt19937_64 random(9);
    time_predictor p;
    double t = 50.0;
    p.start(t);
    p.next(t);
    for (int i = 0; i < 10000; ++i) {
        t += 1e-6 * static_cast<double>(random() % 1000);
        const auto s = p.next(t);
        // The bound does not grow with i, so truncation errors must not add up.
        ASSERT_LE(std::abs(s.reconstructed - t), 1e-12 + 1e-13) << i; // truncation plus rounding
    }
}
