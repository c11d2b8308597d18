#include "interface/points_trafo.h"

namespace tessel {

point_buffering_trafo::point_buffering_trafo(bool sync_to_pps, bool none_as_bit4)
    : basic_packets(), pointcloud(sync_to_pps), none_as_bit4_(none_as_bit4)
{
}

void point_buffering_trafo::on_frame_stop(const frame_stop& packet)
{
    pointcloud::on_frame_stop(packet);  // completes the pending shot, which may add points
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
    if (t.echo_flag0) flags |= 4;
    if (t.echo_flag2) flags |= 8;
    if (t.sw_echo) flags |= 32;
    if (sync_to_pps()) {
        flags |= 128;
        if (t.pps_locked) flags |= 64;
    }
    flags |= static_cast<std::uint16_t>((t.facet % 4) << 8);
    p.attributes.flags = flags;
    p.attributes.temperature = t.temperature;
    p.time = time_in_nanoseconds(t.time);
    points.push_back(p);
}

} // namespace tessel
