#pragma once
// A shot and an echo as the simulator hands them to the packet writers.

#include <cstdint>

namespace tervox_sim {

struct shot_record {
    std::uint32_t systime = 0;
    std::uint32_t line_count = 0;
    std::uint32_t frame_count = 0;
    std::uint16_t radiation = 0;
    std::uint8_t echo_count = 0;
};

// Plain values without defaults: the simulator fills arrays of them for every shot.
struct echo_record {
    std::int32_t range; // range counts
    std::uint16_t amplitude; // amplitude counts
    std::int16_t reflectance; // amplitude-unit counts
    std::uint16_t echo_flags;
    std::int16_t deviation;
};

} // namespace tervox_sim
