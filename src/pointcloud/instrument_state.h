#pragma once
// What the units and device_geometry packets announce about the instrument: the
// units of ranges, amplitudes and angles, and the geometry of the laser and of the
// rotating polygon mirror that deflects it.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace tessel {

using vec3 = std::array<double, 3>;

// A facet's normal N rotated about the mirror axis G by an angle 2a is
// along + across cos 2a + cross sin 2a (Rodrigues form), with the pieces
// precomputed once per geometry.
struct facet_rotation {
    vec3 along = {0.0, 0.0, 0.0}; // (N . G) G, the part of the normal along the axis
    vec3 across = {0.0, 0.0, 0.0}; // N minus along
    vec3 cross = {0.0, 0.0, 0.0}; // G x N
    double distance = 0.0; // of the facet plane from the mirror centre
};

inline constexpr std::size_t facet_table_size = 4;

// The facet of an instrument without device geometry: it deflects a beam along +z
// into +x. Its normal's components are 0.5 sqrt(2) rounded to single precision.
inline facet_rotation default_facet()
{
    const double s = static_cast<float>(0.5f * std::sqrt(2.0f));
    facet_rotation f;
    f.across = {s, 0.0, -s};
    f.cross = {-s, 0.0, s};
    return f;
}

struct instrument_state {
    double range_unit = 1.0; // metres per range count
    double amplitude_unit = 0.01;
    double reflectance_unit = 0.01;
    std::uint32_t line_circle_count = 360; // line angle steps per full turn
    double line_half_step = 0.0; // half a line angle step, radians
    double frame_half_step = 0.0; // half a frame angle step, radians
    std::uint32_t num_facets = 1;
    // Line angle steps per facet, fixed when the device geometry arrives; never 0.
    std::uint32_t counts_per_facet = 1;
    std::uint32_t line_angle_offset = 0;
    vec3 laser_origin = {0.0, 0.0, 0.0};
    vec3 laser_direction = {0.0, 0.0, 1.0};
    vec3 origin_from_mirror_center = {0.0, 0.0, 0.0}; // laser origin minus mirror centre
    std::array<facet_rotation, facet_table_size> facets = {default_facet(), default_facet(), default_facet(),
                                                           default_facet()};
};

} // namespace tessel
