/*
 * Evaluates a shot's beam from its two angle counts through one pair of half-angle tangents, and
 * splits a facet normal into the three vectors that make_beam_of_angles combines.
 */
#include "pointcloud/beam.h"

#include "pointcloud/tangents.h"

namespace tessel {

beam beam_of_shot(const instrument_state& in, std::uint32_t line_angle_count, std::uint32_t frame_angle_count)
{
    const shot_angles s = angles_of_shot(in, line_angle_count, frame_angle_count);
    return beam_of_angles(in, s, tangents_of(s.mirror_half, s.frame_half));
}

facet_rotation facet_rotation_of(const vec3& normal, const vec3& g, double distance)
{
    facet_rotation f;
    const double s = beam_detail::dot(normal, g);
    for (int i = 0; i < 3; ++i) {
        // g must have unit length, since only then is s * g the normal's projection onto the axis.
        f.along[i] = s * g[i];
        f.across[i] = normal[i] - f.along[i];
    }
    f.cross = {g[1] * normal[2] - g[2] * normal[1], g[2] * normal[0] - g[0] * normal[2],
               g[0] * normal[1] - g[1] * normal[0]};
    f.distance = distance;
    return f;
}

} // namespace tessel
