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

namespace beam_detail {

inline double dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// cos 2a and sin 2a from t = tan a.
struct double_angle {
    double cos2;
    double sin2;
};
inline double_angle double_angle_of_tangent(double t)
{
    const double t2 = t * t;
    return {(1.0 - t2) / (1.0 + t2), 2.0 * t / (1.0 + t2)};
}

// Turns a vector about the z axis.
inline vec3 turn_about_z(const vec3& v, const double_angle& turn)
{
    return {turn.cos2 * v[0] - turn.sin2 * v[1], turn.cos2 * v[1] + turn.sin2 * v[0], v[2]};
}

} // namespace beam_detail

// What the counts of a shot select; inline, like the beam, for the loops that make many.
inline shot_angles angles_of_shot(const instrument_state& in, std::uint32_t line_angle_count,
                                  std::uint32_t frame_angle_count)
{
    shot_angles s;
    const std::uint32_t facet_turns = line_angle_count / in.counts_per_facet;
    const std::uint32_t within_facet = line_angle_count % in.counts_per_facet;
    s.facet = facet_turns % in.num_facets;
    // Below the offset the difference wraps to a large unsigned count, as the
    // instrument's own arithmetic does.
    const std::uint32_t from_offset = within_facet - in.line_angle_offset;
    s.mirror_half = from_offset * in.line_half_step;
    s.frame_half = frame_angle_count * in.frame_half_step;
    return s;
}

// The beam from the tangents of the shot's half angles, written field by field into b:
// a beam made elsewhere and copied in is read back in pieces that the copy's stores
// cannot be forwarded to, which stalls.
inline void make_beam_of_angles(const instrument_state& in, const shot_angles& s, const tangent_pair& tangents, beam& b)
{
    using namespace beam_detail;
    b.facet = s.facet;
    b.line_angle = 2.0 * s.mirror_half;

    // The table holds four facets; an instrument announcing more reuses them in turn.
    const facet_rotation& f = in.facets[b.facet % facet_table_size];
    const double_angle mirror = double_angle_of_tangent(tangents.mirror);
    vec3 n;
    for (int i = 0; i < 3; ++i) n[i] = f.along[i] + f.across[i] * mirror.cos2 + f.cross[i] * mirror.sin2;

    const double along_normal = 2.0 * dot(in.laser_direction, n);
    const double to_plane = 2.0 * (dot(in.origin_from_mirror_center, n) - f.distance);
    vec3 r, o;
    for (int i = 0; i < 3; ++i) {
        r[i] = in.laser_direction[i] - along_normal * n[i];
        o[i] = in.laser_origin[i] - to_plane * n[i];
    }

    b.frame_angle = 2.0 * s.frame_half;
    const double_angle frame = double_angle_of_tangent(tangents.frame);
    b.direction = turn_about_z(r, frame);
    b.origin = turn_about_z(o, frame);
}

inline beam beam_of_angles(const instrument_state& in, const shot_angles& s, const tangent_pair& tangents)
{
    beam b;
    make_beam_of_angles(in, s, tangents, b);
    return b;
}

// The beam for line and frame angle counts; two tangents and no other trigonometry.
beam beam_of_shot(const instrument_state& instrument, std::uint32_t line_angle_count, std::uint32_t frame_angle_count);

// The precomputed rotation of a facet with normal n about the mirror axis.
facet_rotation facet_rotation_of(const vec3& normal, const vec3& mirror_axis, double distance);

} // namespace tessel
