// The packed frames' running state: the writer's differences, applied the way the
// expander applies them, give back the values, across every wrap; and what the
// frames' fields hold is what their layouts make room for.

#include "packets/catalogue.h"
#include "packets/layout_table.h"
#include "packets/packed_steps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

using namespace tessel;

namespace {

// The largest value of the field's kind and width: 2^(w-1) - 1 signed, 2^w - 1 unsigned.
std::int64_t largest_of(unsigned type_index, std::string_view name)
{
    for (const field_layout& f : layout_of(type_index).fields)
        if (f.name == name && f.kind != field_kind::sequence_end)
            return f.kind == field_kind::signed_int ? (std::int64_t{1} << (f.width - 1)) - 1
                                                    : (std::int64_t{1} << f.width) - 1;
    ADD_FAILURE() << "no field " << name << " in " << type_name(type_index);
    return 0;
}

} // namespace

TEST(PackedSteps, TheFieldsHoldWhatTheLayoutsMakeRoomFor)
{
    using namespace packed;
    EXPECT_EQ(largest_systime_step, largest_of(type::packed_frame_laser_shot_2angles, "systime_step"));
    EXPECT_EQ(largest_angle_step, largest_of(type::packed_frame_laser_shot_2angles, "line_step"));
    EXPECT_EQ(largest_angle_step, largest_of(type::packed_frame_laser_shot_2angles_rad, "frame_step"));
    EXPECT_EQ(largest_systime_delta, largest_of(type::packed_frame_laser_shot_2angles, "systime_delta"));
    EXPECT_EQ(largest_angle_delta, largest_of(type::packed_frame_laser_shot_2angles, "line_delta"));
    EXPECT_EQ(largest_angle_delta, largest_of(type::packed_frame_laser_shot_2angles_rad, "frame_delta"));
    EXPECT_EQ(std::int64_t{largest_echo_count}, largest_of(type::packed_frame_laser_shot_2angles, "echo_count"));
    EXPECT_EQ(largest_range_delta, largest_of(type::packed_frame_echo, "range_delta"));
    EXPECT_EQ(largest_amplitude_delta, largest_of(type::packed_frame_echo, "amplitude_delta"));
    EXPECT_EQ(largest_amplitude_delta, largest_of(type::packed_frame_echo, "reflectance_delta"));
    EXPECT_EQ(largest_deviation_delta, largest_of(type::packed_frame_echo, "deviation_delta"));
    EXPECT_EQ(std::int64_t{largest_echo_flags}, largest_of(type::packed_frame_echo, "echo_flags"));
}

TEST(PackedSteps, DifferencesAppliedGiveTheValuesBackAcrossWraps)
{
    using namespace packed;
    constexpr std::uint32_t top = std::numeric_limits<std::uint32_t>::max();
    const struct {
        shot_state from, to;
    } shots[] = {
        {{10, 20, 30}, {11, 19, 30}},
        {{top, 0, top}, {3, top, 0}}, // time and angles across the wrap, either way
        {{0, 5, 0}, {top, 5, 1}}, // time steps back by one: forward by 2^32 - 1
    };
    for (const auto& c : shots) {
        const shot_move d = difference(c.to, c.from);
        EXPECT_GE(d.systime, 0);
        EXPECT_EQ(advanced(c.from, d), c.to);
        // Split into a frame's steps and an element's corrections, it lands the same.
        EXPECT_EQ(advanced(c.from, {d.systime - 1, d.line + 2, d.frame}, {1, -2, 0}), c.to);
    }
    EXPECT_TRUE(fits_step(difference(shot_state{top, 0, 0}, shot_state{top - 255, 32767, 0})));
    EXPECT_FALSE(fits_step(difference(shot_state{0, 0, 0}, shot_state{1, 0, 0})));
    EXPECT_FALSE(fits_step({0, 32768, 0}));
    EXPECT_TRUE(fits_step({0, -32768, -32768}));
    EXPECT_TRUE(fits_delta({11, -16, 15}, {10, 0, 0}));
    EXPECT_FALSE(fits_delta({12, 0, 0}, {10, 0, 0}));
    EXPECT_FALSE(fits_delta({8, 0, 0}, {10, 0, 0})) << "-2 ends the frame";
    EXPECT_FALSE(fits_delta({10, 16, 0}, {10, 0, 0}));

    const struct {
        echo_state from, to;
    } echoes[] = {
        {{100, 5, 7, 0, 9}, {90, 6, 0xFFFF, 3, 0}},
        {{top, 0xFFFF, 0, 1, 0xFFFF}, {0, 0, 0xFFFF, 2, 0}},
    };
    for (const auto& c : echoes) EXPECT_EQ(advanced(c.from, difference(c.to, c.from), c.to.echo_flags), c.to);
    EXPECT_TRUE(fits(echo_move{-(1 << 22), -8192, 8191, -256}, 15));
    EXPECT_FALSE(fits(echo_move{1 << 22, 0, 0, 0}, 0));
    EXPECT_FALSE(fits(echo_move{0, 0, 0, 256}, 0));
    EXPECT_FALSE(fits(echo_move{}, 16));
}
