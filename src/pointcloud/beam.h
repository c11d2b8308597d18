#pragma once
// The outgoing beam of a laser shot: the laser beam reflected by the mirror facet
// that the line angle selects, then turned about the frame axis (z) by the frame
// angle.

#include "pointcloud/instrument_state.h"
#include "pointcloud/tangents.h"

#include <cstdint>

namespace tessel {

struct beam {
    vec3 origin = {0.0, 0.0, 0.0};
    vec3 direction = {0.0, 0.0, 0.0};
    std::uint32_t facet = 0;
    double line_angle = 0.0; // radians
    double frame_angle = 0.0; // radians
};

// What the counts of a shot select: the facet and the two half angles whose
// tangents the beam needs.
struct shot_angles {
    std::uint32_t facet = 0;
    double mirror_half = 0.0; // radians
    double frame_half = 0.0; // radians
};

shot_angles angles_of_shot(const instrument_state& instrument, std::uint32_t line_angle_count,
                           std::uint32_t frame_angle_count);
// The beam from the tangents of the shot's half angles.
beam beam_of_angles(const instrument_state& instrument, const shot_angles& angles, const tangent_pair& tangents);

// The beam for line and frame angle counts; two tangents and no other trigonometry.
beam beam_of_shot(const instrument_state& instrument, std::uint32_t line_angle_count, std::uint32_t frame_angle_count);

// The precomputed rotation of a facet with normal n about the mirror axis.
facet_rotation facet_rotation_of(const vec3& normal, const vec3& mirror_axis, double distance);

} // namespace tessel
