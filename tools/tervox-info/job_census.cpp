#include "job_census.h"

#include "packets/catalogue.h"
#include "packets/packet_header.h"

#include <algorithm>
#include <cmath>

namespace tervox_info {

namespace {

using tessel::type_index_of;
namespace type = tessel::type;

template <class Array>
xyz xyz_of(const Array& a)
{
    return {a(0), a(1), a(2)};
}

double angle_degrees(const xyz& a, const xyz& b)
{
    const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    const double lengths =
        std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) * std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    if (lengths == 0) return 0;
    return std::acos(std::clamp(dot / lengths, -1.0, 1.0)) * 180 / std::acos(-1.0);
}

} // namespace

// The point cloud runs without PPS synchronisation, as the point stream does by
// default: every target is counted, at the scanner's own time.
job_census::job_census() : basic_packets(), pointcloud(false) {}

void job_census::take(tessel::word* begin, tessel::word* end, bool cut_by_end_of_input)
{
    // At the end of the input the decoder gives each job one last one-word packet:
    // the start word that arrived last (cut off by the end), or, when none is held,
    // a void word of its own that is no packet of the stream. Any other void packet
    // is followed by the start word that ended it, so only the last one can be that.
    last_may_be_end_of_job_ = !cut_by_end_of_input && end - begin == 1 && *begin == tessel::void_start_word;
    count(begin, end);
    dispatch(begin, end, cut_by_end_of_input);
}

void job_census::count(tessel::word* begin, tessel::word* end)
{
    if (begin == end) return;
    // The short ids as the dispatch of this packet will read them.
    const tessel::packet_header h = tessel::decode_header(begin, end, short_ids());
    const unsigned t = type_index_of(h.id, h.version);
    ++by_type_[t];
    if (t == type::unknown) ++unknown_[{h.id, h.version}];
}

void job_census::on_units(const tessel::units& packet)
{
    pointcloud::on_units(packet);
    unit_facts u = units_.value_or(unit_facts{});
    u.range_unit = packet.range_unit();
    u.line_circle_count = packet.line_circle_count();
    u.frame_circle_count = packet.frame_circle_count();
    u.time_unit = packet.time_unit();
    units_ = u;
}

// Newer units reach on_units too, through the older versions.
void job_census::on_units_1(const tessel::units_1& packet)
{
    pointcloud::on_units_1(packet);
    if (!units_) units_.emplace();
    units_->amplitude_unit = packet.amplitude_unit();
}

void job_census::on_device_geometry(const tessel::device_geometry& packet)
{
    pointcloud::on_device_geometry(packet); // throws for a geometry it refuses
    geometry_facts g;
    g.laser_origin = xyz_of([&](int i) { return packet.laser_origin(i); });
    g.laser_direction = xyz_of([&](int i) { return packet.laser_direction(i); });
    g.mirror_center = xyz_of([&](int i) { return packet.mirror_center(i); });
    g.mirror_axis = xyz_of([&](int i) { return packet.mirror_axis(i); });
    g.line_angle_offset = static_cast<std::int32_t>(packet.line_angle_offset());
    const auto facets = packet.facets();
    for (std::size_t k = 0; k < packet.num_facets(); ++k) {
        const auto f = facets[k];
        facet_facts facet;
        facet.normal = xyz_of([&](int i) { return f.facet_normal(i); });
        facet.distance = f.facet_distance();
        facet.angle_to_axis_degrees = angle_degrees(facet.normal, g.mirror_axis);
        g.facets.push_back(facet);
    }
    geometry_ = g;
}

void job_census::on_shot()
{
    echoes_of_shot_ = 0;
    const double time = shot().internal_time;
    if (previous_shot_time_ && time < *previous_shot_time_) ++time_steps_back_;
    previous_shot_time_ = time;
}

void job_census::on_shot_end()
{
    ++shots_;
    if (echoes_per_shot_.size() <= echoes_of_shot_) echoes_per_shot_.resize(std::size_t{echoes_of_shot_} + 1, 0);
    ++echoes_per_shot_[echoes_of_shot_];
}

void job_census::on_target(std::uint32_t echo_position)
{
    if (echo_position != tessel::echo_positions::none) ++echoes_of_shot_;
    ++points_;
    add_to_extent(last_target());
}

void job_census::add_to_extent(const tessel::target& t)
{
    const xyz p{t.x, t.y, t.z};
    if (!box_) box_ = bounds{p, p};
    for (int k = 0; k < 3; ++k) {
        box_->low[k] = std::min(box_->low[k], p[k]);
        box_->high[k] = std::max(box_->high[k], p[k]);
    }
    first_time_ = std::min(first_time_.value_or(t.time), t.time);
    last_time_ = std::max(last_time_.value_or(t.time), t.time);
}

job_facts job_census::facts() const
{
    job_facts f;
    f.header_texts = {header_text_1(), header_text_2(), header_text_3()};
    f.units = units_;
    f.geometry = geometry_;
    f.frames = packets_of(type::frame_start) + packets_of(type::frame_start_up) + packets_of(type::frame_start_dn);
    f.frames_ended = packets_of(type::frame_stop);
    f.lines = packets_of(type::line_start) + packets_of(type::line_start_up) + packets_of(type::line_start_dn);
    f.shots = shots_;
    f.time_steps_back = time_steps_back_;
    f.points = points_;
    f.measurement_ended =
        packets_of(type::meas_start) != 0 && packets_of(type::meas_stop) >= packets_of(type::meas_start);
    f.echoes_per_shot = echoes_per_shot_;
    auto by_type = by_type_;
    if (last_may_be_end_of_job_) --by_type[type::void_data];
    for (unsigned t = 1; t < tessel::type_count; ++t)
        if (by_type[t] != 0) f.packets.emplace(tessel::type_name(t), by_type[t]);
    for (const auto& [id_version, n] : unknown_) f.unknown.push_back({id_version.first, id_version.second, n});
    f.pps_pulses = packets_of(type::pps_sync) + packets_of(type::pps_sync_ext);
    f.pps_referenced = pps().valid();
    f.first_time = first_time_;
    f.last_time = last_time_;
    f.box = box_;
    return f;
}

} // namespace tervox_info
