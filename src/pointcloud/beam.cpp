#include "pointcloud/beam.h"

#include "pointcloud/tangents.h"

namespace tessel {

namespace {

double dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// cos 2a and sin 2a from t = tan a.
struct double_angle {
    double cos2;
    double sin2;
};
double_angle double_angle_of_tangent(double t)
{
    const double t2 = t * t;
    return {(1.0 - t2) / (1.0 + t2), 2.0 * t / (1.0 + t2)};
}

// Turns a vector about the z axis.
vec3 turn_about_z(const vec3& v, const double_angle& turn)
{
    return {turn.cos2 * v[0] - turn.sin2 * v[1], turn.cos2 * v[1] + turn.sin2 * v[0], v[2]};
}

} // namespace

shot_angles angles_of_shot(const instrument_state& in, std::uint32_t line_angle_count, std::uint32_t frame_angle_count)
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

beam beam_of_angles(const instrument_state& in, const shot_angles& s, const tangent_pair& tangents)
{
    beam b;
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
    return b;
}

beam beam_of_shot(const instrument_state& in, std::uint32_t line_angle_count, std::uint32_t frame_angle_count)
{
    const shot_angles s = angles_of_shot(in, line_angle_count, frame_angle_count);
    return beam_of_angles(in, s, tangents_of(s.mirror_half, s.frame_half));
}

facet_rotation facet_rotation_of(const vec3& normal, const vec3& g, double distance)
{
    facet_rotation f;
    const double s = dot(normal, g);
    for (int i = 0; i < 3; ++i) {
        f.along[i] = s * g[i];
        f.across[i] = normal[i] - f.along[i];
    }
    f.cross = {g[1] * normal[2] - g[2] * normal[1], g[2] * normal[0] - g[0] * normal[2],
               g[0] * normal[1] - g[1] * normal[0]};
    f.distance = distance;
    return f;
}

} // namespace tessel
