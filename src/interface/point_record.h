#pragma once
// A target as the caller receives it: position, attribute record and time stamp.

#include "interface/tervox.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace tessel {

struct buffered_point {
    float x = 0, y = 0, z = 0;
    point_attributes attributes{};
    std::uint64_t time = 0;
};

// Seconds to nanoseconds, truncated; clamped to 0 below and to all bits set at 2^64 and above.
inline std::uint64_t time_in_nanoseconds(double seconds) noexcept
{
    const double ns = seconds * 1e9;
    if (!(ns >= 0.0)) return 0; // negative or NaN
    if (ns >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ns);
}

// The deviation truncated toward zero to 32 bits, of which the low 16 are kept.
inline std::int16_t deviation_bits(float deviation) noexcept
{
    if (std::isnan(deviation)) return 0;
    // The conversion truncates toward zero; no float lies between the clamps and the
    // range it converts.
    const double d = deviation;
    const std::int32_t v = d >= 2147483648.0    ? std::numeric_limits<std::int32_t>::max()
                           : d <= -2147483648.0 ? std::numeric_limits<std::int32_t>::min()
                                                : static_cast<std::int32_t>(d);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(v)));
}

// Bits 0-1 and 4 of the flags from the echo position: none (4) is bit 4 alone in the
// point stream; the job stream leaves it 0.
inline std::uint16_t echo_position_flags(std::uint32_t echo_position, bool none_as_bit4) noexcept
{
    if (echo_position <= 3) return static_cast<std::uint16_t>(echo_position);
    if (echo_position == 4 && none_as_bit4) return TERVOX_FLAG_NO_ECHO;
    return 0;
}

// Writes point n of a batch into the caller's arrays; null arrays are skipped.
inline void copy_point(const buffered_point& p, std::uint32_t n, float* xyz, point_attributes* attributes,
                       std::uint64_t* timestamps) noexcept
{
    if (xyz) {
        xyz[3 * static_cast<std::size_t>(n)] = p.x;
        xyz[3 * static_cast<std::size_t>(n) + 1] = p.y;
        xyz[3 * static_cast<std::size_t>(n) + 2] = p.z;
    }
    if (attributes) attributes[n] = p.attributes;
    if (timestamps) timestamps[n] = p.time;
}

} // namespace tessel
