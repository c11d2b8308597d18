// The beam's tangents: a value gets the same tangent whichever values it is computed
// with, so that a shot's beam does not depend on the batch its tangents came in.

#include "pointcloud/tangents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

TEST(Tangents, EachValueGetsTheSameTangentInAnyBatch)
{
    // Mirror and frame half angles, the large ones of counts that wrapped below the
    // line angle offset, and values beyond every real angle.
    const std::vector<double> angles = {0.0,
                                        1e-9,
                                        -0.3,
                                        0.7853981633974483,
                                        1.5707963267948966,
                                        3.1415,
                                        -2.9,
                                        3216.6,
                                        15.0,
                                        14.99,
                                        -3216.64,
                                        2e9,
                                        -7e12,
                                        0.12345,
                                        1e14,
                                        2.5e15,
                                        0.5};
    std::vector<double> alone(angles.size());
    for (std::size_t i = 0; i < angles.size(); ++i) tessel::tangents(&angles[i], &alone[i], 1);
    for (std::size_t i = 0; i < angles.size(); ++i)
        EXPECT_NEAR(alone[i], std::tan(angles[i]), 4e-16 * std::fabs(std::tan(angles[i])) + 1e-300) << angles[i];

    for (std::size_t first = 0; first < angles.size(); ++first) {
        for (std::size_t n = 1; first + n <= angles.size(); ++n) {
            std::vector<double> batch(n);
            tessel::tangents(&angles[first], batch.data(), n);
            for (std::size_t i = 0; i < n; ++i)
                EXPECT_TRUE(same_bits(batch[i], alone[first + i])) << angles[first + i] << " in a batch of " << n;
        }
    }
    const tessel::tangent_pair pair = tessel::tangents_of(-2.9, 3216.6);
    EXPECT_TRUE(same_bits(pair.mirror, alone[6]) && same_bits(pair.frame, alone[7]));
}
