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
    buffered_point p;
    p.x = t.x;
    p.y = t.y;
    p.z = t.z;
    p.attributes.amplitude = t.amplitude;
    p.attributes.reflectance = t.reflectance;
    p.attributes.deviation = deviation_bits(t.deviation);
    std::uint16_t flags = echo_position_flags(echo_position, none_as_bit4_);
    if (t.echo_flag0) flags |= TERVOX_FLAG_ECHO_FLAG0;
    if (t.echo_flag2) flags |= TERVOX_FLAG_ECHO_FLAG2;
    if (t.sw_echo) flags |= TERVOX_FLAG_SOFTWARE_ECHO;
    if (sync_to_pps()) {
        flags |= TERVOX_FLAG_PPS_TIME;
        if (t.pps_locked) flags |= TERVOX_FLAG_PPS_LOCKED;
    }
    flags |= static_cast<std::uint16_t>((t.facet % 4) << TERVOX_FLAG_FACET_SHIFT);
    p.attributes.flags = flags;
    p.attributes.temperature = t.temperature;
    p.time = time_in_nanoseconds(t.time);
    if (window_.filled < window_.size)
        copy_point(p, window_.filled++, window_.xyz, window_.attributes, window_.timestamps);
    else
        points.push_back(p);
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
