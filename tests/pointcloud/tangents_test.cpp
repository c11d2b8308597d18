// The beam's tangents: a value gets the same tangent whichever values it is computed
// with, so that a shot's beam does not depend on the batch its tangents came in.

#include "pointcloud/prefetched_beams.h"
#include "pointcloud/tangents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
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

// A run keeps the beams looked ahead at for its first shots and computes the rest; a
// look ahead that matches none of its shots is dropped. Each shot gets the beam that
// it gets computed alone, in the run's order.
TEST(PrefetchedBeams, ARunKeepsTheMatchingEntriesAndComputesTheOthers)
{
    tessel::instrument_state instrument;
    instrument.line_circle_count = 1u << 16;
    instrument.counts_per_facet = instrument.line_circle_count / instrument.num_facets;
    instrument.line_half_step = 3.141592653589793 / instrument.line_circle_count;
    instrument.frame_half_step = 3.141592653589793 / 1000000;
    const auto counts_of = [](std::size_t shot) {
        return std::pair{static_cast<std::uint32_t>(1000 + 977 * shot), static_cast<std::uint32_t>(31 * shot)};
    };
    const auto same_beam = [](const tessel::beam& a, const tessel::beam& b) {
        for (int i = 0; i < 3; ++i)
            if (!same_bits(a.origin[i], b.origin[i]) || !same_bits(a.direction[i], b.direction[i])) return false;
        return a.facet == b.facet && same_bits(a.line_angle, b.line_angle) && same_bits(a.frame_angle, b.frame_angle);
    };
    const std::size_t n = tessel::prefetched_beams::capacity;
    struct case_ {
        const char* name;
        std::size_t looked_ahead_from; // the first shot looked ahead at
        std::size_t taken_alone; // shots taken one by one before the run
        std::size_t run_from; // the run's first shot
    };
    const case_ cases[] = {
        {"the look ahead began with the shot before the run", 0, 1, 1},
        {"the look ahead holds exactly the run", 0, 0, 0},
        {"some shots of the look ahead were taken", 0, 5, 5},
        {"the look ahead holds other shots", 200, 0, 0},
    };
    for (const case_& c : cases) {
        tessel::prefetched_beams beams;
        for (std::size_t i = 0; i < n; ++i)
            beams.add(counts_of(c.looked_ahead_from + i).first, counts_of(c.looked_ahead_from + i).second);
        beams.compute(instrument);
        for (std::size_t i = 0; i < c.taken_alone; ++i)
            ASSERT_NE(beams.take(counts_of(i).first, counts_of(i).second), nullptr) << c.name;

        const auto run_counts = [&](std::size_t i) { return counts_of(c.run_from + i); };
        beams.make_next(n, run_counts, instrument);
        EXPECT_TRUE(beams.next_are(n, run_counts)) << c.name;
        for (std::size_t i = 0; i < n; ++i) {
            const auto [line, frame] = run_counts(i);
            const tessel::beam* b = beams.take(line, frame);
            ASSERT_NE(b, nullptr) << c.name << ", shot " << i;
            EXPECT_TRUE(same_beam(*b, tessel::beam_of_shot(instrument, line, frame))) << c.name << ", shot " << i;
        }
        EXPECT_TRUE(beams.used_up()) << c.name;
    }
}
