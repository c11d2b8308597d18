/*
 * Turns chosen field values into packets and lets a test feed them one at a time to a point cloud
 * whose hooks leave a readable trace. Each helper returns the words of one packet, so a test can
 * script a scan as a row of feed() calls. The hooks append to one event list, which keeps shots,
 * targets and pulse changes in the order they were called; target values go to a second list.
 * Nothing here clears the lists, so they grow until the test empties them.
 */
#pragma once
// A point cloud that records what it reports, and the packets that drive it.

#include "packet_builder.h"
#include "pointcloud/pointcloud.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cloud_test {

// Records callbacks as short words and keeps a copy of every reported target.
class collector : public tessel::pointcloud {
public:
    // Entry n of reports belongs to the nth "target" event, as on_target fills both lists in the
    // same call.
    struct reported {
        tessel::target t;
        std::uint32_t echo_position;
    };

    // With true, nothing is reported until two pulses have come, so such a test must feed two pps
    // packets before it expects targets.
    explicit collector(bool sync_to_pps = false) : pointcloud(sync_to_pps) {}

    std::vector<std::string> events;
    std::vector<reported> reports;

    using pointcloud::complete_pending_shot;

    // By value, so a helper's result can be passed straight in, as in feed(shot_packet(5)).
    void feed(packet_words p) { p.dispatch_to(*this); }

protected:
    void on_shot() override { events.push_back("shot"); }
    void on_shot_end() override { events.push_back("end"); }
    void on_target(std::uint32_t echo_position) override
    {
        events.push_back("target " + std::to_string(echo_position));
        // Copied during the callback, so the entry keeps its values when a later target replaces
        // last_target().
        reports.push_back({last_target(), echo_position});
    }
    void on_pps_locked() override { events.push_back("locked"); }
    void on_pps_lost() override { events.push_back("lost"); }
};

inline packet_words units_packet(float range_unit, std::uint32_t line_circle_count, std::uint32_t frame_circle_count,
                                 float time_unit = 1e-7f)
{
    return make_packet<tessel::units>([&](const auto& v) {
        v.set_range_unit(range_unit);
        v.set_line_circle_count(line_circle_count);
        v.set_frame_circle_count(frame_circle_count);
        v.set_time_unit(time_unit);
    });
}

// Sets the same four fields as units_packet plus the amplitude unit, and has no defaults.
inline packet_words units_1_packet(float range_unit, std::uint32_t line_circle_count, std::uint32_t frame_circle_count,
                                   float time_unit, float amplitude_unit)
{
    return make_packet<tessel::units_1>([&](const auto& v) {
        v.set_range_unit(range_unit);
        v.set_line_circle_count(line_circle_count);
        v.set_frame_circle_count(frame_circle_count);
        v.set_time_unit(time_unit);
        v.set_amplitude_unit(amplitude_unit);
    });
}

struct facet_values {
    float normal[3];
    float distance;
};

// The beam starts at the origin along +z, and the mirror axis passes through the origin along +z.
// num_facets and facets are independent: by default one facet is announced and none is listed, and
// adding four entries to facets leaves num_facets at 1.
struct geometry_values {
    float origin[3] = {0, 0, 0};
    float direction[3] = {0, 0, 1};
    float mirror_center[3] = {0, 0, 0};
    float mirror_axis[3] = {0, 0, 1};
    std::int32_t line_angle_offset = 0;
    unsigned num_facets = 1;
    std::vector<facet_values> facets;
};

inline packet_words device_geometry_packet(const geometry_values& g)
{
    return make_packet<tessel::device_geometry>(
        [&](const tessel::device_geometry& v) {
            for (unsigned i = 0; i < 3; ++i) {
                v.set_laser_origin(i, g.origin[i]);
                v.set_laser_direction(i, g.direction[i]);
                v.set_mirror_center(i, g.mirror_center[i]);
                v.set_mirror_axis(i, g.mirror_axis[i]);
            }
            v.set_line_angle_offset(g.line_angle_offset);
            // The cast keeps the low 8 bits: 256 would go out as 0.
            v.set_num_facets(static_cast<std::uint8_t>(g.num_facets));
            const auto seq = v.facets();
            // Bounded by the list and not by num_facets, because the packet is made with
            // g.facets.size() entries. A larger num_facets must not lead to writes behind them.
            for (std::size_t k = 0; k < g.facets.size(); ++k) {
                for (unsigned i = 0; i < 3; ++i) seq[k].set_facet_normal(i, g.facets[k].normal[i]);
                seq[k].set_facet_distance(g.facets[k].distance);
            }
        },
        g.facets.size());
}

inline packet_words shot_packet(std::uint32_t systime)
{
    return make_packet<tessel::laser_shot>([&](const auto& v) { v.set_systime(systime); });
}

inline packet_words shot_2angles_packet(std::uint32_t systime, std::uint32_t line_angle, std::uint32_t frame_angle)
{
    return make_packet<tessel::laser_shot_2angles>([&](const auto& v) {
        v.set_systime(systime);
        v.set_line_angle(line_angle);
        v.set_frame_angle(frame_angle);
    });
}

inline packet_words shot_rad_packet(std::uint32_t systime, std::uint32_t line_angle, std::uint32_t frame_angle,
                                    std::uint16_t radiation)
{
    return make_packet<tessel::laser_shot_2angles_rad>([&](const auto& v) {
        v.set_systime(systime);
        v.set_line_angle(line_angle);
        v.set_frame_angle(frame_angle);
        v.set_radiation(radiation);
    });
}

inline packet_words laser_echo_packet(std::int32_t range, std::uint16_t amplitude = 0)
{
    return make_packet<tessel::laser_echo>([&](const auto& v) {
        v.set_range(range);
        v.set_amplitude(amplitude);
    });
}

// Flags go in as raw bits. The ground truth test expects bit 0 in echo_flag0 and bit 2 in
// echo_flag2 of the target, so 5 sets both.
inline packet_words echo_packet(std::int32_t range, std::uint16_t amplitude = 0, std::int16_t reflectance = 0,
                                std::uint16_t flags = 0, std::int16_t deviation = 0)
{
    return make_packet<tessel::echo>([&](const auto& v) {
        v.set_range(range);
        v.set_amplitude(amplitude);
        v.set_reflectance(reflectance);
        v.set_echo_flags(flags);
        v.set_deviation(deviation);
    });
}

inline packet_words pps_packet(std::uint32_t systime, std::uint32_t reftime)
{
    return make_packet<tessel::pps_sync>([&](const auto& v) {
        v.set_systime(systime);
        v.set_reftime(reftime);
    });
}

inline packet_words frame_stop_packet() { return make_packet<tessel::frame_stop>(); }

} // namespace cloud_test
