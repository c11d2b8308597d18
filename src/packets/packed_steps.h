#pragma once
// The running state of packed shots and echoes, and how each frame packet moves it:
// one definition for the expander that reads packed frames and the writer that makes
// them. A key packet sets the state; a shot frame moves it by the frame's steps for its
// first shot, and by the steps plus each element's deltas for every further one; an
// echo frame moves it by each element's deltas. All arithmetic wraps at the fields'
// widths, so the writer's differences are taken as the reader's wrapping state sees
// them.

#include <cstdint>

namespace tessel::packed {

// The shot values that frames step: time counter, line and frame angle counts.
struct shot_state {
    std::uint32_t systime = 0;
    std::uint32_t line_angle = 0;
    std::uint32_t frame_angle = 0;
    constexpr bool operator==(const shot_state&) const = default;
};

// A frame's steps, and an element's corrections to them (0 for the frame's first shot).
struct shot_move {
    std::int64_t systime = 0;
    std::int64_t line = 0;
    std::int64_t frame = 0;
};

// The echo values that frames step; echo_flags is carried whole by each element.
struct echo_state {
    std::uint32_t range = 0;
    std::uint16_t amplitude = 0;
    std::uint16_t reflectance = 0;
    std::uint16_t echo_flags = 0;
    std::uint16_t deviation = 0;
    constexpr bool operator==(const echo_state&) const = default;
};

struct echo_move {
    std::int64_t range = 0;
    std::int64_t amplitude = 0;
    std::int64_t reflectance = 0;
    std::int64_t deviation = 0;
};

// What the frames' fields hold (their widths in the layouts).
inline constexpr std::int64_t largest_systime_step = 255; // u8
inline constexpr std::int64_t largest_angle_step = 32767; // s16, line and frame
inline constexpr std::int64_t largest_systime_delta = 1; // s2, -2 taken
inline constexpr std::int64_t largest_angle_delta = 15; // s5
inline constexpr std::int64_t largest_range_delta = (1 << 22) - 1; // s23
inline constexpr std::int64_t largest_amplitude_delta = 8191; // s14, amplitude and reflectance
inline constexpr std::int64_t largest_deviation_delta = 255; // s9
inline constexpr std::uint16_t largest_echo_flags = 15; // u4
inline constexpr std::uint32_t largest_echo_count = 15; // u4
// A shots element with this time delta ends the frame.
inline constexpr int end_of_shots = -2;

template <class Field>
constexpr Field wrapping_add(Field value, std::int64_t difference)
{
    return static_cast<Field>(value + static_cast<Field>(difference));
}

// The state after one shot: the frame's steps plus the element's corrections.
constexpr shot_state advanced(const shot_state& s, const shot_move& step, const shot_move& delta = {})
{
    return {wrapping_add(s.systime, step.systime + delta.systime), wrapping_add(s.line_angle, step.line + delta.line),
            wrapping_add(s.frame_angle, step.frame + delta.frame)};
}

// How far `to` lies from `from` as the wrapping state sees it: time forward (0 to
// 2^32 - 1), angles either way (as 32-bit signed differences).
constexpr shot_move difference(const shot_state& to, const shot_state& from)
{
    return {static_cast<std::uint32_t>(to.systime - from.systime),
            static_cast<std::int32_t>(to.line_angle - from.line_angle),
            static_cast<std::int32_t>(to.frame_angle - from.frame_angle)};
}

constexpr bool within(std::int64_t v, std::int64_t largest) { return v >= -largest - 1 && v <= largest; }

// Whether a frame's steps can say the move.
constexpr bool fits_step(const shot_move& d)
{
    return d.systime >= 0 && d.systime <= largest_systime_step && within(d.line, largest_angle_step) &&
           within(d.frame, largest_angle_step);
}

// Whether an element's corrections can say how a move differs from the frame's steps
// (the time's -2 ends the frame, so it is no correction).
constexpr bool fits_delta(const shot_move& d, const shot_move& step)
{
    const std::int64_t t = d.systime - step.systime;
    return t >= -largest_systime_delta && t <= largest_systime_delta &&
           within(d.line - step.line, largest_angle_delta) && within(d.frame - step.frame, largest_angle_delta);
}

// The state after one echo element.
constexpr echo_state advanced(const echo_state& e, const echo_move& delta, std::uint16_t echo_flags)
{
    return {wrapping_add(e.range, delta.range), wrapping_add(e.amplitude, delta.amplitude),
            wrapping_add(e.reflectance, delta.reflectance), echo_flags, wrapping_add(e.deviation, delta.deviation)};
}

// 32-bit range and 16-bit others, each as a signed difference of its width.
constexpr echo_move difference(const echo_state& to, const echo_state& from)
{
    return {static_cast<std::int32_t>(to.range - from.range),
            static_cast<std::int16_t>(static_cast<std::uint16_t>(to.amplitude - from.amplitude)),
            static_cast<std::int16_t>(static_cast<std::uint16_t>(to.reflectance - from.reflectance)),
            static_cast<std::int16_t>(static_cast<std::uint16_t>(to.deviation - from.deviation))};
}

constexpr bool fits(const echo_move& d, std::uint16_t echo_flags)
{
    return within(d.range, largest_range_delta) && within(d.amplitude, largest_amplitude_delta) &&
           within(d.reflectance, largest_amplitude_delta) && within(d.deviation, largest_deviation_delta) &&
           echo_flags <= largest_echo_flags;
}

} // namespace tessel::packed
