#pragma once
// The scene that the simulated scanner sees, in scanner coordinates (metres, z up):
// planes (optionally bounded, optionally with a rectangular hole), boxes and spheres.
// Each surface has a reflectance and a transmittance: a partly transparent surface
// returns an echo and lets the beam go on.

#include "simulator/vec3.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tervox_sim {

struct material {
    double reflectance = 0.5; // 0 to 1: the fraction sent back
    double transmittance = 0.0; // 0 opaque; else the fraction that goes on through
};

// An axis-aligned region.
struct region {
    vec3 min, max;
    bool contains(vec3 p) const
    {
        return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z && p.z <= max.z;
    }
};

struct plane_surface {
    vec3 normal; // unit
    double offset = 0; // the plane is dot(normal, p) == offset
    bool bounded = false;
    region bounds; // when bounded, only points inside belong to the plane
    bool holed = false;
    region hole; // points inside do not belong to the plane (an open window)
    material look;
};

struct box_surface {
    region extent;
    material look;
};

struct sphere_surface {
    vec3 center;
    double radius = 1;
    material look;
};

// Where a beam meets a surface. Plain values without defaults: traces fill
// arrays of them for every shot.
struct scene_hit {
    double range; // along the beam direction
    double cos_incidence;
    std::uint32_t surface; // index in the scene's surface order (planes, boxes, spheres)
    const material* look; // the surface's, owned by the scene
};

class scene {
public:
    static constexpr unsigned max_surfaces = 64;

    // A room of 8 m by 6 m by 3 m with a table, a cabinet, a ball, a glass pane and a
    // net curtain (both partly transparent), an open window and a skylight (beams
    // through them return nothing).
    static scene room();
    // Open ground with spheres and a partly transparent fence; the sky returns nothing.
    static scene spheres();
    // Nothing at all: every shot goes without an echo.
    static scene empty();

    void add(const plane_surface& p);
    void add(const box_surface& b);
    void add(const sphere_surface& s);
    // The same scene seen from a scanner standing at -offset.
    scene translated(vec3 offset) const;

    // The echoes of a beam from origin along the unit direction: every surface met
    // between min_range and max_range, nearest first, up to and including the first
    // opaque one, at most max_hits. Returns their number.
    unsigned trace(vec3 origin, vec3 direction, double min_range, double max_range, scene_hit* hits,
                   unsigned max_hits) const;

    // Distance of p from the surface (its unbounded plane, box faces or sphere).
    double distance_to(std::uint32_t surface, vec3 p) const;
    std::size_t surface_count() const { return planes_.size() + boxes_.size() + spheres_.size(); }

private:
    void index_planes();

    std::vector<plane_surface> planes_;
    // The planes' normals and offsets side by side, so that all their distances
    // along a beam are computed in one vectorisable loop.
    std::vector<double> plane_nx_, plane_ny_, plane_nz_, plane_offset_;
    std::vector<box_surface> boxes_;
    std::vector<sphere_surface> spheres_;
};

} // namespace tervox_sim
