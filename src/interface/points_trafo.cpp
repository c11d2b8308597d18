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
    points.push_back(p);
}

} // namespace tessel
