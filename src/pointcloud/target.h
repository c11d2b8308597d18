#pragma once
// One echo of a laser shot turned into a point, with its time and attributes.

#include <cstdint>
#include <limits>

namespace tessel {

struct target {
    // Point in scanner coordinates, metres.
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    // Shot time, seconds: PPS-referenced when the point cloud synchronises to PPS.
    double time = 0.0;
    float amplitude = 0.0f;
    // NaN for echo packets that carry none.
    float reflectance = 0.0f;
    float deviation = 0.0f;
    // Radiation reading of the shot, NaN when none.
    float temperature = std::numeric_limits<float>::quiet_NaN();
    std::uint8_t sw_echo = 0; // from laser_echo_sw, found in the waveform by software
    std::uint8_t echo_flag0 = 0; // bit 0 of the echo's flags
    std::uint8_t echo_flag2 = 0; // bit 2 of the echo's flags
    std::uint8_t pps_locked = 0; // PPS synchronisation established when the target was made
    std::uint32_t facet = 0; // mirror facet of the shot
};

// The position of a target among the echoes of its shot, as on_target reports it.
namespace echo_positions {
inline constexpr std::uint32_t single = 0;
inline constexpr std::uint32_t first = 1;
inline constexpr std::uint32_t interior = 2;
inline constexpr std::uint32_t last = 3;
// A synthetic target of a shot without echoes that carries a radiation reading.
inline constexpr std::uint32_t none = 4;
} // namespace echo_positions

} // namespace tessel
