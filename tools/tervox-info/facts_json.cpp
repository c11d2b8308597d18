#include "facts_output.h"

#include "json_writer.h"

namespace tervox_info {

namespace {

void put_xyz(json_writer& w, const char* name, const xyz& v)
{
    w.key(name);
    w.begin_array(true);
    for (double c : v) w.value(c);
    w.end_array();
}

void put_units(json_writer& w, const std::optional<unit_facts>& u)
{
    w.key("units");
    if (!u) return w.null();
    w.begin_object();
    w.key("range_unit");
    w.value(u->range_unit);
    w.key("line_circle_count");
    w.value(u->line_circle_count);
    w.key("frame_circle_count");
    w.value(u->frame_circle_count);
    w.key("time_unit");
    w.value(u->time_unit);
    w.key("amplitude_unit");
    if (u->amplitude_unit)
        w.value(*u->amplitude_unit);
    else
        w.null();
    w.end_object();
}

void put_geometry(json_writer& w, const std::optional<geometry_facts>& g)
{
    w.key("geometry");
    if (!g) return w.null();
    w.begin_object();
    put_xyz(w, "laser_origin", g->laser_origin);
    put_xyz(w, "laser_direction", g->laser_direction);
    put_xyz(w, "mirror_center", g->mirror_center);
    put_xyz(w, "mirror_axis", g->mirror_axis);
    w.key("line_angle_offset");
    w.value(g->line_angle_offset);
    w.key("facets");
    w.begin_array();
    for (const facet_facts& f : g->facets) {
        w.begin_object();
        put_xyz(w, "normal", f.normal);
        w.key("distance");
        w.value(f.distance);
        w.key("angle_to_axis_degrees");
        w.value(f.angle_to_axis_degrees);
        w.end_object();
    }
    w.end_array();
    w.end_object();
}

void put_count(json_writer& w, const char* name, std::uint64_t n)
{
    w.key(name);
    w.value(n);
}

void put_packets(json_writer& w, const job_facts& j)
{
    w.key("packets");
    w.begin_object();
    for (const auto& [name, n] : j.packets) put_count(w, name.c_str(), n);
    w.end_object();
    w.key("unknown_packets");
    w.begin_array();
    for (const unknown_packets& u : j.unknown) {
        w.begin_object();
        put_count(w, "id", u.id);
        put_count(w, "version", u.version);
        put_count(w, "count", u.count);
        w.end_object();
    }
    w.end_array();
}

void put_time(json_writer& w, const job_facts& j)
{
    w.key("pps");
    w.begin_object();
    put_count(w, "pulses", j.pps_pulses);
    w.key("referenced");
    w.value(j.pps_referenced);
    w.end_object();
    w.key("time");
    if (!j.first_time) return w.null();
    w.begin_object();
    w.key("first");
    w.value(*j.first_time);
    w.key("last");
    w.value(*j.last_time);
    w.key("span");
    w.value(*j.last_time - *j.first_time);
    w.end_object();
}

void put_bounds(json_writer& w, const std::optional<bounds>& box)
{
    w.key("bounds");
    if (!box) return w.null();
    w.begin_object();
    put_xyz(w, "min", box->low);
    put_xyz(w, "max", box->high);
    w.end_object();
}

void put_job(json_writer& w, const job_facts& j, std::size_t number)
{
    w.begin_object();
    put_count(w, "number", number);
    w.key("name");
    w.value(j.name);
    w.key("description");
    w.value(j.description);
    w.key("header_texts");
    w.begin_object();
    const char* const text_names[] = {"instrument_type", "serial_number", "software"};
    for (std::size_t t = 0; t < 3; ++t) {
        w.key(text_names[t]);
        w.value(j.header_texts[t]);
    }
    w.end_object();
    put_units(w, j.units);
    put_geometry(w, j.geometry);
    put_count(w, "frames", j.frames);
    put_count(w, "frames_ended", j.frames_ended);
    put_count(w, "lines", j.lines);
    put_count(w, "shots", j.shots);
    put_count(w, "points", j.points);
    w.key("measurement_ended");
    w.value(j.measurement_ended);
    w.key("echoes_per_shot");
    w.begin_array(true);
    for (std::uint64_t n : j.echoes_per_shot) w.value(n);
    w.end_array();
    put_packets(w, j);
    put_time(w, j);
    put_bounds(w, j.box);
    w.end_object();
}

} // namespace

void print_json(std::ostream& out, const stream_facts& facts)
{
    json_writer w(out);
    w.begin_object();
    w.key("uri");
    w.value(facts.uri);
    w.key("size");
    if (facts.size)
        w.value(*facts.size);
    else
        w.null();
    put_count(w, "bytes_read", facts.bytes_read);
    w.key("end");
    w.value(end_reason_name(facts.end));
    put_count(w, "failure_count", facts.failure_count);
    w.key("failures");
    w.begin_array();
    for (const read_failure& f : facts.failures) {
        w.begin_object();
        w.key("message");
        w.value(f.message);
        put_count(w, "bytes_read", f.bytes_read);
        w.end_object();
    }
    w.end_array();
    w.key("jobs");
    w.begin_array();
    for (std::size_t j = 0; j < facts.jobs.size(); ++j) put_job(w, facts.jobs[j], j);
    w.end_array();
    w.end_object();
    w.finish();
}

} // namespace tervox_info
