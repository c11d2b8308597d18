#include "interface/points_trafo.h"

#include <vector>

namespace tessel {

point_buffering_trafo::point_buffering_trafo(bool sync_to_pps, bool none_as_bit4)
    : basic_packets(), pointcloud(sync_to_pps), none_as_bit4_(none_as_bit4)
{}

void point_buffering_trafo::on_frame_stop(const frame_stop& packet)
{
    pointcloud::on_frame_stop(packet); // completes the pending shot, which may add points
    end_of_frame = true;
}

void point_buffering_trafo::on_target(std::uint32_t echo_position)
{
    const target& t = last_target();
    std::uint32_t flags = echo_position_flags(echo_position, none_as_bit4_);
    flags |= t.echo_flag0 ? TERVOX_FLAG_ECHO_FLAG0 : 0u;
    flags |= t.echo_flag2 ? TERVOX_FLAG_ECHO_FLAG2 : 0u;
    flags |= t.sw_echo ? TERVOX_FLAG_SOFTWARE_ECHO : 0u;
    if (sync_to_pps()) flags |= TERVOX_FLAG_PPS_TIME | (t.pps_locked ? TERVOX_FLAG_PPS_LOCKED : 0u);
    flags |= (t.facet % 4) << TERVOX_FLAG_FACET_SHIFT;
    const point_attributes attributes{t.amplitude, t.reflectance, deviation_bits(t.deviation),
                                      static_cast<std::uint16_t>(flags), t.temperature};
    const std::uint64_t time = time_in_nanoseconds(t.time);
    if (window_.filled < window_.size) {
        const std::size_t i = window_.filled++;
        float* const xyz = window_.xyz + 3 * i;
        xyz[0] = t.x;
        xyz[1] = t.y;
        xyz[2] = t.z;
        window_.attributes[i] = attributes;
        window_.timestamps[i] = time;
    } else {
        points.push_back({t.x, t.y, t.z, attributes, time});
    }
}

void point_buffering_trafo::open_window(float* xyz, point_attributes* attributes, std::uint64_t* timestamps,
                                        std::uint32_t filled, std::uint32_t size) noexcept
{
    window_ = {xyz, attributes, timestamps, filled, size};
}

void point_buffering_trafo::requeue_window_since(std::uint32_t from)
{
    std::vector<buffered_point> written;
    for (std::uint32_t i = from; i < window_.filled; ++i) {
        buffered_point p;
        p.x = window_.xyz[3 * static_cast<std::size_t>(i)];
        p.y = window_.xyz[3 * static_cast<std::size_t>(i) + 1];
        p.z = window_.xyz[3 * static_cast<std::size_t>(i) + 2];
        p.attributes = window_.attributes[i];
        p.time = window_.timestamps[i];
        written.push_back(p);
    }
    points.push_front(written);
    window_.filled = from;
}

} // namespace tessel
