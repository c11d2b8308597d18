/*
 * Builds scenes out of planes, boxes and spheres, and follows beams through them. A surface is
 * known by its index: planes count first, then boxes, then spheres, and trace hands out indices in
 * the order in which distance_to decodes them. Adding a plane therefore moves the index of every
 * box and sphere by one. trace feeds each surface that the beam meets to a hit_collector, whose
 * limit shrinks with every opaque hit, and finish then sorts out what the beam sees. Plane
 * distances come from flat copies of the plane list, which index_planes must rebuild after any
 * change.
 */
#include "simulator/scene.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace tervox_sim {
namespace {

plane_surface plane(vec3 normal, double offset, material look)
{
    plane_surface p;
    p.normal = normal;
    p.offset = offset;
    p.look = look;
    return p;
}

plane_surface bounded_plane(vec3 normal, double offset, region bounds, material look)
{
    plane_surface p = plane(normal, offset, look);
    p.bounded = true;
    p.bounds = bounds;
    return p;
}

region shifted(region r, vec3 offset) { return {r.min + offset, r.max + offset}; }

} // namespace

scene scene::room()
{
    scene s;
    // Floor 1.6 m below the scanner head, ceiling 1.4 m above it; the walls end at
    // the room's edges, so what leaves through an opening finds nothing.
    const region walls{{-3.21, -2.51, -1.61}, {4.81, 3.51, 1.41}};
    // The region reaches 0.01 m past each wall, so rounding in a computed hit point cannot put it
    // outside its own wall. Normals point into the room, which makes the offsets negative: the
    // ceiling's -z = -1.4 is the plane z = 1.4.
    s.add(bounded_plane({0, 0, 1}, -1.6, walls, {0.35, 0}));
    plane_surface ceiling = bounded_plane({0, 0, -1}, -1.4, walls, {0.8, 0});
    ceiling.holed = true;
    // A hole is tested as a volume, so it needs some thickness on both sides of its plane, here z
    // from 1.3 to 1.5 around 1.4.
    ceiling.hole = {{-1.0, -0.6, 1.3}, {0.4, 0.5, 1.5}}; // skylight
    s.add(ceiling);
    s.add(bounded_plane({1, 0, 0}, -3.2, walls, {0.6, 0}));
    plane_surface window_wall = bounded_plane({-1, 0, 0}, -4.8, walls, {0.55, 0});
    window_wall.holed = true;
    window_wall.hole = {{4.7, 0.0, -0.6}, {4.9, 1.8, 0.9}}; // open window
    s.add(window_wall);
    s.add(bounded_plane({0, 1, 0}, -2.5, walls, {0.5, 0}));
    s.add(bounded_plane({0, -1, 0}, -3.5, walls, {0.7, 0}));
    // A glass pane and a net curtain: weak echoes, most of the beam goes on.
    s.add(bounded_plane({0, 1, 0}, -1.2, {{0.6, -1.25, -1.6}, {3.4, -1.15, 0.8}}, {0.08, 0.85}));
    s.add(bounded_plane({1, 0, 0}, 3.9, {{3.85, -2.5, -1.6}, {3.95, -0.5, 1.4}}, {0.2, 0.5}));
    s.add(box_surface{{{1.5, 1.0, -1.6}, {2.7, 1.8, -0.85}}, {0.45, 0}}); // table
    s.add(box_surface{{{-3.2, -2.5, -1.6}, {-2.6, -1.3, 0.4}}, {0.3, 0}}); // cabinet
    s.add(sphere_surface{{-1.4, 1.9, -1.15}, 0.45, {0.9, 0}}); // ball on the floor
    return s;
}

scene scene::spheres()
{
    scene s;
    s.add(plane({0, 0, 1}, -1.6, {0.25, 0}));
    const vec3 centers[] = {{4, 0, -0.6}, {-3, 3, -0.9}, {0, -5, 0.4}, {6, 6, 1.0}, {-7, -2, -0.1}, {2, 3.5, -1.1}};
    const double radii[] = {1.0, 0.7, 2.0, 2.6, 1.5, 0.5};
    // Every centre lies its radius above the ground at z = -1.6, so the spheres rest on it: the
    // third has 0.4 - 2.0 = -1.6.
    for (int i = 0; i < 6; ++i) s.add(sphere_surface{centers[i], radii[i], {0.3 + 0.1 * i, 0}});
    // The plane 0.6x + 0.8y = -4 passes 4 m from the origin; the x bounds cut it to the stretch
    // from (-6, -0.5) to (1, -5.75).
    s.add(bounded_plane({0.6, 0.8, 0}, -4.0, {{-6, -8, -1.6}, {1, 0, 0.4}}, {0.15, 0.6})); // fence
    return s;
}

scene scene::empty() { return {}; }

void scene::add(const plane_surface& p)
{
    // The limit counts all kinds together, because trace and hit_collector keep fixed arrays of
    // max_surfaces entries and do not check their bounds.
    if (surface_count() >= max_surfaces) throw std::invalid_argument("scene: at most 64 surfaces");
    planes_.push_back(p);
    index_planes();
}

void scene::index_planes()
{
    plane_nx_.clear();
    plane_ny_.clear();
    plane_nz_.clear();
    plane_offset_.clear();
    for (const plane_surface& p : planes_) {
        plane_nx_.push_back(p.normal.x);
        plane_ny_.push_back(p.normal.y);
        plane_nz_.push_back(p.normal.z);
        plane_offset_.push_back(p.offset);
    }
}

void scene::add(const box_surface& b)
{
    if (surface_count() >= max_surfaces) throw std::invalid_argument("scene: at most 64 surfaces");
    boxes_.push_back(b);
}

void scene::add(const sphere_surface& s)
{
    if (surface_count() >= max_surfaces) throw std::invalid_argument("scene: at most 64 surfaces");
    spheres_.push_back(s);
}

scene scene::translated(vec3 offset) const
{
    scene s = *this;
    for (auto& p : s.planes_) {
        // A moved point p + offset satisfies dot(normal, p + offset) = old offset + dot(normal,
        // offset). A floor at -1.6 moved by (0, 0, 0.5) gets -1.1.
        p.offset += dot(p.normal, offset);
        p.bounds = shifted(p.bounds, offset);
        p.hole = shifted(p.hole, offset);
    }
    // The copied arrays still hold the old offsets, and trace takes its plane distances from them.
    s.index_planes();
    for (auto& b : s.boxes_) b.extent = shifted(b.extent, offset);
    for (auto& sp : s.spheres_) sp.center = sp.center + offset;
    return s;
}

namespace {

// The surfaces met so far: the nearest opaque one, and the partly transparent
// ones before it, which the trace reports first.
class hit_collector {
public:
    explicit hit_collector(double max_range) : limit_(max_range) {}

    // Beyond the nearest opaque hit nothing can be seen.
    double limit() const { return limit_; }
    // An opaque hit replaces the previous one without a comparison, so the caller must have
    // checked that range is below limit(). Each surface may be added once at most, which keeps
    // seen_ within its size. The stored pointer to look is valid only while the scene's surface
    // lists stay unchanged.
    void add(double range, double cos_incidence, std::uint32_t surface, const material& look)
    {
        if (look.transmittance > 0) {
            seen_[n_++] = {range, cos_incidence, surface, &look};
        } else {
            limit_ = range;
            opaque_ = {range, cos_incidence, surface, &look};
            has_opaque_ = true;
        }
    }
    // The nearest max_hits, nearest first.
    unsigned finish(scene_hit* hits, unsigned max_hits) const
    {
        unsigned out = 0;
        for (unsigned i = 0; i < n_; ++i) {
            const scene_hit& h = seen_[i];
            // Partly transparent hits may have been added before a nearer opaque one was found, so
            // they are checked against the final limit here. The rest is an insertion sort that
            // keeps max_hits entries: ranges 5, 2, 4 with room for two give 5, then 2 5, then 2 4.
            // With max_hits 0 nothing is stored.
            if (h.range >= limit_ || (out == max_hits && (out == 0 || h.range >= hits[out - 1].range))) continue;
            unsigned j = out < max_hits ? out++ : out - 1; // when full, the farthest makes room
            for (; j > 0 && hits[j - 1].range > h.range; --j) hits[j] = hits[j - 1];
            hits[j] = h;
        }
        // Every hit kept so far is nearer than the opaque one, so it goes last, and is left out
        // when the array is full.
        if (has_opaque_ && out < max_hits) hits[out++] = opaque_;
        return out;
    }

private:
    double limit_;
    unsigned n_ = 0;
    bool has_opaque_ = false;
    scene_hit opaque_;
    scene_hit seen_[scene::max_surfaces]; // left uninitialised: filled up to n_
};

} // namespace

unsigned scene::trace(vec3 o, vec3 d, double min_range, double max_range, scene_hit* hits, unsigned max_hits) const
{
    hit_collector found(max_range);
    // Every plane's distance along the beam first (no branches: vectorisable), then the checks.
    const std::size_t planes = planes_.size();
    double along[max_surfaces], facing[max_surfaces];
    for (std::size_t i = 0; i < planes; ++i) {
        facing[i] = plane_nx_[i] * d.x + plane_ny_[i] * d.y + plane_nz_[i] * d.z;
        along[i] = (plane_offset_[i] - (plane_nx_[i] * o.x + plane_ny_[i] * o.y + plane_nz_[i] * o.z)) / facing[i];
    }
    for (std::size_t i = 0; i < planes; ++i) {
        const double t = along[i], nd = facing[i];
        // A beam parallel to the plane gives an infinite or undefined t, which fails here.
        if (!(t > min_range && t < found.limit())) continue;
        const plane_surface& p = planes_[i];
        if (p.bounded || p.holed) {
            const vec3 q = o + t * d;
            if (p.bounded && !p.bounds.contains(q)) continue;
            // A beam straight up from the room's origin has facing -1 and t = -1.4 / -1 = 1.4; its
            // point (0, 0, 1.4) lies in the skylight, so the ceiling returns nothing.
            if (p.holed && p.hole.contains(q)) continue;
        }
        found.add(t, nd < 0 ? -nd : nd, static_cast<std::uint32_t>(i), p.look);
    }
    std::uint32_t index = static_cast<std::uint32_t>(planes);
    // Boxes by the slab method: a component of d that is 0 gives infinite slab
    // distances, which the min and max handle.
    const vec3 inv{1.0 / d.x, 1.0 / d.y, 1.0 / d.z};
    for (const box_surface& b : boxes_) {
        const std::uint32_t surface = index++;
        const double x0 = (b.extent.min.x - o.x) * inv.x, x1 = (b.extent.max.x - o.x) * inv.x;
        const double y0 = (b.extent.min.y - o.y) * inv.y, y1 = (b.extent.max.y - o.y) * inv.y;
        const double z0 = (b.extent.min.z - o.z) * inv.z, z1 = (b.extent.max.z - o.z) * inv.z;
        const double nx = std::min(x0, x1), ny = std::min(y0, y1), nz = std::min(z0, z1);
        const double fx = std::max(x0, x1), fy = std::max(y0, y1), fz = std::max(z0, z1);
        const double t_in = std::max({nx, ny, nz}), t_out = std::min({fx, fy, fz});
        // The beam is inside the box only while it is inside all three slabs, from the last entry
        // to the first exit; if that exit comes before the entry, it misses.
        if (!(t_in <= t_out)) continue;
        // From outside the box the beam meets its entry face; from inside, the exit face.
        const bool entering = t_in > min_range;
        // An entry face at or below min_range also counts as passed: with t_in 0.1, t_out 0.9 and
        // min_range 0.3 the hit is at 0.9. A box wholly behind the origin has a negative t_out and
        // fails the next check.
        const double t = entering ? t_in : t_out;
        if (t <= min_range || t >= found.limit()) continue;
        // The faces are axis-aligned, so the cosine is the beam's component along the axis that
        // set t. Exact comparison works because t_in and t_out are copies of one of the three
        // values.
        const double c = entering ? (t_in == nx   ? d.x
                                     : t_in == ny ? d.y
                                                  : d.z)
                                  : (t_out == fx   ? d.x
                                     : t_out == fy ? d.y
                                                   : d.z);
        found.add(t, c < 0 ? -c : c, surface, b.look);
    }
    for (const sphere_surface& s : spheres_) {
        const std::uint32_t surface = index++;
        const vec3 oc = o - s.center;
        const double b = dot(oc, d);
        // With d of unit length the hits solve t² + 2bt + (|oc|² - r²) = 0, so t = -b ±
        // sqrt(disc). For a sphere 5 m ahead with radius 2, b = -5 and disc = 25 - 21 = 4: the
        // near hit is at 3, the far one at 7, used when the near one is within min_range.
        const double disc = b * b - (dot(oc, oc) - s.radius * s.radius);
        if (disc < 0) continue;
        const double root = std::sqrt(disc);
        double t = -b - root;
        if (t <= min_range) t = -b + root;
        if (t <= min_range || t >= found.limit()) continue;
        const double c = dot(o + t * d - s.center, d) / s.radius;
        found.add(t, c < 0 ? -c : c, surface, s.look);
    }
    return found.finish(hits, max_hits);
}

double scene::distance_to(std::uint32_t surface, vec3 p) const
{
    // Each kind's count is subtracted only once the index is known to be at least that large, so
    // the unsigned value cannot wrap. An index past the last sphere gives infinity.
    if (surface < planes_.size()) {
        const plane_surface& pl = planes_[surface];
        return std::fabs(dot(pl.normal, p) - pl.offset);
    }
    surface -= static_cast<std::uint32_t>(planes_.size());
    if (surface < boxes_.size()) {
        const region& r = boxes_[surface].extent;
        if (!r.contains(p)) {
            // Clamping gives the nearest point of the box: 0.1 m above the room's table top, only
            // z changes and the distance is 0.1.
            const vec3 q{std::clamp(p.x, r.min.x, r.max.x), std::clamp(p.y, r.min.y, r.max.y),
                         std::clamp(p.z, r.min.z, r.max.z)};
            return norm(p - q);
        }
        // From inside, the nearest face is the smallest of the six gaps.
        return std::min({p.x - r.min.x, r.max.x - p.x, p.y - r.min.y, r.max.y - p.y, p.z - r.min.z, r.max.z - p.z});
    }
    surface -= static_cast<std::uint32_t>(boxes_.size());
    if (surface < spheres_.size()) return std::fabs(norm(p - spheres_[surface].center) - spheres_[surface].radius);
    return std::numeric_limits<double>::infinity();
}

} // namespace tervox_sim
