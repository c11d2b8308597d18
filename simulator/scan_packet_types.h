/*
 * Maps a configuration's shot and echo kinds to catalogue types, so that the preface's short list
 * and the set of types already made agree.
 */
#pragma once
// The catalogue types that a configuration writes its shots and echoes as.

#include "packets/catalogue.h"
#include "simulator/scanner_simulator.h"

namespace tervox_sim {

inline unsigned shot_type(const scanner_config& c)
{
    const bool rad = c.shots == shot_kind::laser_shot_2angles_rad;
    // The packed form also needs a frame type, which callers must name themselves.
    if (c.packed)
        return rad ? tessel::type::packed_key_laser_shot_2angles_rad : tessel::type::packed_key_laser_shot_2angles;
    return rad ? tessel::type::laser_shot_2angles_rad : tessel::type::laser_shot_2angles;
}

// Kinds without a case become the full echo.
inline unsigned echo_type(echo_kind k)
{
    switch (k) {
    case echo_kind::laser_echo:
        return tessel::type::laser_echo;
    case echo_kind::laser_echo_qual:
        return tessel::type::laser_echo_qual;
    case echo_kind::laser_echo_sw:
        return tessel::type::laser_echo_sw;
    default:
        return tessel::type::echo;
    }
}

} // namespace tervox_sim
