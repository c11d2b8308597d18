/*
 * Builds a polygon mirror's geometry in single floats and computes beams from such a geometry in
 * doubles. The beam_model constructor checks the facet count and splits each facet normal once
 * into the parts that its turn needs. Each beam then costs two cosine and sine pairs and a few
 * vector operations: turn the normal, reflect the laser in the facet, rotate by the frame angle.
 */
#include "simulator/instrument.h"

#include "simulator/fast_math.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace tervox_sim {
namespace {

vec3 to_vec(const std::array<float, 3>& a) { return {a[0], a[1], a[2]}; }

} // namespace

mirror_geometry polygon_mirror(unsigned facets, const instrument_units& units)
{
    if (facets < 1 || facets > 4)
        throw std::invalid_argument("polygon_mirror: 1 to 4 facets, not " + std::to_string(facets));
    mirror_geometry m;
    m.laser_origin = {0, 0, 0};
    m.laser_direction = {0, 0, 1};
    m.mirror_center = {0, 0, 0.1f};
    m.mirror_axis = {1, 0, 0};
    m.num_facets = static_cast<std::uint8_t>(facets);
    const std::uint32_t counts_per_facet = units.line_circle_count / facets;
    // The division above drops a remainder: 4194304 counts over 3 facets give 1398101 per facet
    // and an offset of 699050.
    m.line_angle_offset = static_cast<std::int32_t>(counts_per_facet / 2);
    // Pyramidal tilt (an x component of the normal) and distance error per facet.
    const double tilts[4] = {0.0, 0.0021, -0.0016, 0.0011};
    const double distance_errors[4] = {0.0, 0.0004, -0.0003, 0.0002};
    for (unsigned k = 0; k < facets; ++k) {
        const vec3 n = normalized({tilts[k], std::numbers::sqrt2 / 2, -std::numbers::sqrt2 / 2});
        m.facets[k].normal = {static_cast<float>(n.x), static_cast<float>(n.y), static_cast<float>(n.z)};
        m.facets[k].distance = static_cast<float>(0.03 + distance_errors[k]);
    }
    return m;
}

beam_model::beam_model(const instrument_units& units, const mirror_geometry& mirror)
    : laser_origin_(to_vec(mirror.laser_origin)), laser_direction_(to_vec(mirror.laser_direction)),
      mirror_center_(to_vec(mirror.mirror_center)), facets_(mirror.num_facets),
      counts_per_facet_(mirror.num_facets ? units.line_circle_count / mirror.num_facets : 0),
      offset_(mirror.line_angle_offset), line_step_(2 * std::numbers::pi / units.line_circle_count),
      frame_step_(2 * std::numbers::pi / units.frame_circle_count)
{
    // The initializer list avoids dividing by zero facets, so that a bad count reaches this check.
    // A circle with fewer counts than facets fails here too.
    if (facets_ < 1 || facets_ > 4 || counts_per_facet_ == 0)
        throw std::invalid_argument("beam_model: 1 to 4 facets and at least one line count per facet");
    const vec3 axis = to_vec(mirror.mirror_axis); // unit, as the geometry gives it
    for (unsigned k = 0; k < facets_; ++k) {
        const vec3 n = to_vec(mirror.facets[k].normal);
        const vec3 along = dot(n, axis) * axis;
        turns_[k] = {along, n - along, cross(axis, n)};
        distances_[k] = mirror.facets[k].distance;
    }
}

beam beam_model::beam_of(std::uint32_t line_count, std::uint32_t frame_count) const
{
    // The modulo takes in counts left over by the division: with 3 facets of 1398101 counts, line
    // count 4194303 gives 3 % 3, the start of facet 0.
    return beam_in_facet((line_count / counts_per_facet_) % facets_, line_count % counts_per_facet_, frame_count);
}

beam beam_model::beam_in_facet(std::uint32_t facet, std::uint32_t count_in_facet, std::uint32_t frame_count) const
{
    beam b;
    b.facet = facet;
    // The facet normal turns by twice the in-facet angle; counts below the offset
    // are a turn backwards from the facet's middle.
    const double turn = static_cast<double>(static_cast<std::int64_t>(count_in_facet) - offset_) * line_step_;
    const cos_sin mirror = cos_sin_of(turn);
    const facet_turn& f = turns_[b.facet];
    const vec3 n = f.along + mirror.c * f.across + mirror.s * f.side;
    // Mirror reflection, which needs n at unit length. With the laser along +z and n = (0, 0.707,
    // -0.707) the result is (0, 1, 0), a horizontal beam.
    const vec3 r = laser_direction_ - (2 * dot(laser_direction_, n)) * n;
    // The bracket is the signed distance of the laser from the facet plane; moving by twice that
    // along n gives the mirror image, from which the reflected beam seems to come.
    const vec3 o = laser_origin_ - (2 * (dot(laser_origin_ - mirror_center_, n) - distances_[b.facet])) * n;
    const cos_sin frame = cos_sin_of(frame_count * frame_step_);
    b.direction = rotate_about_z(r, frame.c, frame.s);
    b.origin = rotate_about_z(o, frame.c, frame.s);
    return b;
}

} // namespace tervox_sim
