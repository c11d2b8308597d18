#pragma once
// The simulated instrument: its units and its mirror geometry as the units and
// device_geometry packets carry them (single floats), and the beam of a shot
// computed from them by the simulator's own geometry.
//
// The geometry: the laser at the origin points up (+z) into a polygon mirror that
// turns about the x axis; each facet faces down and towards +y at 45 degrees, so
// the beam leaves horizontally along +y when the facet is at the middle of its
// turn and sweeps a vertical fan as the mirror turns (beam angle twice the mirror
// angle). The frame rotation about z turns the fan round the scanner.

#include "simulator/vec3.h"

#include <array>
#include <cstdint>

namespace tervox_sim {

struct instrument_units {
    float range_unit = 0.00025f; // metres per range count
    std::uint32_t line_circle_count = 1u << 22; // line angle counts per mirror turn
    std::uint32_t frame_circle_count = 1u << 22; // frame angle counts per frame turn
    float time_unit = 1e-7f; // seconds per time counter tick
    float amplitude_unit = 0.01f; // per amplitude and reflectance count
};

struct facet_geometry {
    std::array<float, 3> normal{}; // outward, at the middle of the facet's turn
    float distance = 0; // of the facet plane from the mirror centre
};

struct mirror_geometry {
    std::array<float, 3> laser_origin{};
    std::array<float, 3> laser_direction{};
    std::array<float, 3> mirror_center{};
    std::array<float, 3> mirror_axis{};
    std::int32_t line_angle_offset = 0; // line counts from a facet's start to its middle
    std::uint8_t num_facets = 1;
    std::array<facet_geometry, 4> facets{};
};

// The polygon of 1 to 4 facets described above, each facet slightly different
// (small tilts and distance errors, as a real polygon has).
mirror_geometry polygon_mirror(unsigned facets, const instrument_units& units);

struct beam {
    vec3 origin; // the laser origin reflected in the facet, rotated by the frame angle
    vec3 direction; // unit length up to the single-float rounding of the geometry
    std::uint32_t facet = 0;
};

// The beam for the encoder counts of a shot: the facet normal turned about the
// mirror axis by the in-facet angle (Rodrigues), the laser reflected in the facet
// plane, then both rotated about z by the frame angle.
class beam_model {
public:
    beam_model(const instrument_units& units, const mirror_geometry& mirror);
    beam beam_of(std::uint32_t line_count, std::uint32_t frame_count) const;
    // The same for a line count already split into its facet and the count within
    // the facet (line_count = facet * counts_per_facet() + count_in_facet).
    beam beam_in_facet(std::uint32_t facet, std::uint32_t count_in_facet, std::uint32_t frame_count) const;

    std::uint32_t counts_per_facet() const { return counts_per_facet_; }

private:
    // Per facet, the normal split for its turn about the mirror axis G (Rodrigues):
    // n(turn) = along + across cos(turn) + side sin(turn), with along = (N.G) G,
    // across = N - along, side = G x N.
    struct facet_turn {
        vec3 along, across, side;
    };
    vec3 laser_origin_, laser_direction_, mirror_center_;
    std::array<facet_turn, 4> turns_;
    std::array<double, 4> distances_{};
    unsigned facets_;
    std::uint32_t counts_per_facet_;
    std::int64_t offset_;
    double line_step_; // mirror turn per line count, radians
    double frame_step_; // frame turn per frame count, radians
};

} // namespace tervox_sim
