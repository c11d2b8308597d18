/*
 * Writes a stream's facts as one JSON object, straight to the output through a single json_writer
 * that the helpers share. A helper writes its key and then exactly one value for it, so it may
 * only be called inside an open object, and the order of calls is the order of the keys. Absent
 * facts become null under their key, so scripts find the same keys in every job.
 */
#include "facts_output.h"

#include "json_writer.h"

#include <optional>

namespace tervox_info {

namespace {

// A key and its value; an empty optional is null.
template <class T>
void put(json_writer& w, const char* name, const T& v)
{
    w.key(name);
    w.value(v);
}

// Overload resolution prefers this more specialised template for an optional, so callers use put()
// alike for values that may be absent and for those that may not.
template <class T>
void put(json_writer& w, const char* name, const std::optional<T>& v)
{
    w.key(name);
    if (v)
        w.value(*v);
    else
        w.null();
}

void put_xyz(json_writer& w, const char* name, const xyz& v)
{
    w.key(name);
    w.begin_array(true);
    for (double c : v) w.value(c);
    w.end_array();
}

// The key is written before the test, because null still needs it. Units that are present can hold
// a null of their own, as amplitude_unit is optional.
void put_units(json_writer& w, const std::optional<unit_facts>& u)
{
    w.key("units");
    if (!u) return w.null();
    w.begin_object();
    put(w, "range_unit", u->range_unit);
    put(w, "line_circle_count", u->line_circle_count);
    put(w, "frame_circle_count", u->frame_circle_count);
    put(w, "time_unit", u->time_unit);
    put(w, "amplitude_unit", u->amplitude_unit);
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
    put(w, "line_angle_offset", g->line_angle_offset);
    // Facets carry no number of their own: the position in the array, from 0, is the facet's
    // index, as in the text output.
    w.key("facets");
    w.begin_array();
    for (const facet_facts& f : g->facets) {
        w.begin_object();
        put_xyz(w, "normal", f.normal);
        put(w, "distance", f.distance);
        put(w, "angle_to_axis_degrees", f.angle_to_axis_degrees);
        w.end_object();
    }
    w.end_array();
    w.end_object();
}

// Writes two keys into the open job object. Known packet types have a name that serves as the key
// of their count; unknown ones have none, so they go into an array with id and version.
void put_packets(json_writer& w, const job_facts& j)
{
    w.key("packets");
    w.begin_object();
    for (const auto& [name, n] : j.packets) put(w, name.c_str(), n);
    w.end_object();
    w.key("unknown_packets");
    w.begin_array();
    for (const unknown_packets& u : j.unknown) {
        w.begin_object();
        put(w, "id", u.id);
        put(w, "version", u.version);
        put(w, "count", u.count);
        w.end_object();
    }
    w.end_array();
}

void put_time(json_writer& w, const job_facts& j)
{
    w.key("pps");
    w.begin_object();
    put(w, "pulses", j.pps_pulses);
    put(w, "referenced", j.pps_referenced);
    w.end_object();
    w.key("time");
    // first_time stands for both ends: last_time is read without a test of its own, so whoever
    // fills the facts must set the two together. Times of 10.0 and 12.5 give a span of 2.5.
    if (!j.first_time) return w.null();
    w.begin_object();
    put(w, "first", *j.first_time);
    put(w, "last", *j.last_time);
    put(w, "span", *j.last_time - *j.first_time);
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

// The number is the job's index in facts.jobs, counted from 0.
void put_job(json_writer& w, const job_facts& j, std::size_t number)
{
    w.begin_object();
    put(w, "number", number);
    put(w, "name", j.name);
    put(w, "description", j.description);
    w.key("header_texts");
    w.begin_object();
    // The order must match the indices of header_texts: 0 instrument, 1 serial number, 2 software.
    // print_instrument() in the text output relies on the same order.
    const char* const text_names[] = {"instrument_type", "serial_number", "software"};
    for (std::size_t t = 0; t < 3; ++t) {
        put(w, text_names[t], j.header_texts[t]);
    }
    w.end_object();
    put_units(w, j.units);
    put_geometry(w, j.geometry);
    put(w, "frames", j.frames);
    put(w, "frames_ended", j.frames_ended);
    put(w, "lines", j.lines);
    put(w, "shots", j.shots);
    put(w, "time_steps_back", j.time_steps_back);
    put(w, "points", j.points);
    put(w, "measurement_ended", j.measurement_ended);
    w.key("echoes_per_shot");
    w.begin_array(true);
    // The index is the number of echoes: [5, 20, 3] means 5 shots without an echo, 20 with one and
    // 3 with two.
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
    put(w, "uri", facts.uri);
    put(w, "size", facts.size);
    put(w, "bytes_read", facts.bytes_read);
    put(w, "end", end_reason_name(facts.end));
    // This count can be higher than the number of entries in the failures array, so scripts should
    // take the total from here.
    put(w, "failure_count", facts.failure_count);
    w.key("failures");
    w.begin_array();
    for (const read_failure& f : facts.failures) {
        w.begin_object();
        put(w, "message", f.message);
        put(w, "bytes_read", f.bytes_read);
        w.end_object();
    }
    w.end_array();
    w.key("jobs");
    w.begin_array();
    for (std::size_t j = 0; j < facts.jobs.size(); ++j) put_job(w, facts.jobs[j], j);
    w.end_array();
    w.end_object();
    // Comes last, once the outermost object is closed.
    w.finish();
}

} // namespace tervox_info
