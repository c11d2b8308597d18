#include "pointcloud/fullwave.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace tessel {

namespace {

// Truncation toward zero that stays defined for every double: NaN gives 0 and
// values beyond the 64-bit range saturate.
std::int64_t truncate_to_int64(double v)
{
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (std::isnan(v)) return 0;
    if (v >= limit) return INT64_MAX;
    if (v <= -limit) return INT64_MIN;
    return static_cast<std::int64_t>(v);
}

// The first index from i on, below end, whose sample exceeds level; end when there
// is none. Most samples of a waveform lie below the floor, so blocks of them are
// passed over with one test that the compiler vectorises.
std::int64_t next_above(const std::uint16_t* y, std::int64_t i, std::int64_t end, std::uint16_t level)
{
    constexpr std::int64_t block = 16;
    for (; end - i >= block; i += block) {
        bool any = false;
        for (std::int64_t k = 0; k < block; ++k) any |= y[i + k] > level;
        if (any) break;
    }
    while (i < end && y[i] <= level) ++i;
    return i;
}

// Word 3 of the body holds the first two samples: the sequence begins at bit 96.
constexpr std::size_t first_sample_word = 3;

} // namespace

fullwave::fullwave() = default;

template <class View>
void fullwave::load_levels(channel_buffer& channel, const View& packet)
{
    channel.fine_offset = packet.fine_offset();
    channel.baseline = packet.baseline();
    channel.window_offset = packet.window_offset();
}

// Samples beyond the buffer are dropped and the packet is counted as truncated:
// one oversized waveform costs its tail, not the stream.
template <class View>
void fullwave::load_samples(channel_buffer& channel, const View& packet)
{
    const std::size_t count = packet.samples().size();
    if (count > max_waveform_samples) ++truncated_waveforms_;
    const std::size_t n = std::min(count, max_waveform_samples);
    const word* words = packet.body_begin() + first_sample_word;
    if constexpr (std::endian::native == std::endian::little) {
        // Two samples to a word, the first in the low half: the bytes are already in order.
        std::memcpy(channel.samples, words, n * sizeof(std::uint16_t));
    } else {
        for (std::size_t i = 0; i < n; ++i)
            channel.samples[i] = static_cast<std::uint16_t>(words[i / 2] >> (16 * (i % 2)));
    }
    channel.sample_count = static_cast<std::uint32_t>(n);
}

void fullwave::on_wfm_dg_lp(const wfm_dg_lp& packet)
{
    load_levels(low_power_, packet);
    low_power_.second_byte = 0;
    low_power_.second_level = packet.field_2();
    low_power_.fourth_level = packet.field_4();
    load_samples(low_power_, packet);
    low_power_present_ = 1;
}

void fullwave::on_wfm_dg_hp(const wfm_dg_hp& packet)
{
    load_levels(high_power_, packet);
    high_power_.second_byte = 0;
    high_power_.second_level = packet.field_2();
    high_power_.fourth_level = packet.field_4();
    load_samples(high_power_, packet);
    high_power_present_ = 1;
}

void fullwave::on_wfm_dg_shp(const wfm_dg_shp& packet)
{
    load_levels(super_high_power_, packet);
    super_high_power_.second_byte = packet.field_1();
    super_high_power_.second_level = packet.field_3();
    super_high_power_.fourth_level = packet.field_5();
    load_samples(super_high_power_, packet);
    super_high_power_present_ = 1;
}

void fullwave::on_range_calc(const range_calc& packet)
{
    range_per_sample_ = packet.range_per_sample();
    amplitude_divisor_ = packet.amplitude_divisor();
    range_calc_field_4_ = packet.field_4();
    range_calc_field_5_ = packet.field_5();
}

void fullwave::on_laser_shot(const laser_shot&) { extract_echoes(); }
void fullwave::on_laser_shot_1angle(const laser_shot_1angle&) { extract_echoes(); }
void fullwave::on_laser_shot_2angles(const laser_shot_2angles&) { extract_echoes(); }
void fullwave::on_laser_shot_2angles_rad(const laser_shot_2angles_rad&) { extract_echoes(); }

void fullwave::extract_echoes()
{
    if (!low_power_present_ || detection_threshold_ == 0) return;
    const channel_buffer& c = low_power_;
    const std::uint16_t* y = c.samples;
    // Wider than the operands, so that a large threshold cannot wrap the floor.
    const std::uint64_t floor = std::uint64_t{c.baseline} / 16 + detection_threshold_;
    if (floor >= 0xFFFF) return; // no sample exceeds it
    const auto level = static_cast<std::uint16_t>(floor);
    const std::int64_t window = 2 * std::int64_t{c.window_offset};
    const std::int64_t first = std::max<std::int64_t>(std::int64_t{zero_range_sample_} - window, 0) + 1;
    const std::int64_t end = std::int64_t{c.sample_count} - 1;
    for (std::int64_t i = next_above(y, first, end, level); i < end; i = next_above(y, i + 1, end, level)) {
        if (!(y[i - 1] < y[i] && y[i] >= y[i + 1])) continue;
        const echo_record record = echo_at_peak(static_cast<std::uint32_t>(i));
        word body[2] = {record.range, record.amplitude};
        on_laser_echo_sw(laser_echo_sw(body, body + 2));
    }
}

// The vertex of the parabola through the peak and its neighbours gives the
// fractional sample position and the height of the echo.
fullwave::echo_record fullwave::echo_at_peak(std::uint32_t p) const
{
    const channel_buffer& c = low_power_;
    const double y0 = c.samples[p - 1];
    const double y1 = c.samples[p];
    const double y2 = c.samples[p + 1];
    // An integer division, as the format defines the level.
    const double level = c.baseline / 16; // NOLINT(bugprone-integer-division)
    const double window = 2.0 * c.window_offset;
    // Never zero at a peak: y1 > y0 and y1 >= y2.
    const double delta = (y2 - y0) * 0.5 / (2 * y1 - y0 - y2);
    const double height = y1 + 0.25 * delta * (y2 - y0);
    const double range = (p + delta + window + (c.fine_offset % 32) * 0.0625 - zero_range_sample_) * range_per_sample_;

    echo_record record;
    record.range = static_cast<word>(truncate_to_int64(range));
    // Without a divisor the quotient is undefined: such an echo keeps its range and
    // gets amplitude 0.
    if (amplitude_divisor_ != 0)
        record.amplitude =
            static_cast<word>(truncate_to_int64((height - level) * 65536 / amplitude_divisor_)) & 0xFFFFu;
    return record;
}

} // namespace tessel
