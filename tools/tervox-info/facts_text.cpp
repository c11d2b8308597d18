/*
 * Prints a stream's facts as aligned lines of text: the stream and how its reading ended, then for
 * each job its instrument, scan figures and packet counts. Numbers that need a set precision go
 * through formatted(), while texts of unknown length, such as names and messages, are mostly
 * streamed directly. Labels are padded by hand to a common column, so a new line has to keep that
 * width.
 */
#include "facts_output.h"

#include <cstdio>
#include <ostream>
#include <string>

namespace tervox_info {

namespace {

std::string formatted(const char* format, auto... values)
{
    // Longer results are cut to 255 characters. The values pass through C variadic arguments, so
    // their types must match the format exactly: strings go in as c_str(), and sizes and counts
    // are cast.
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

std::string xyz_text(const xyz& v) { return formatted("(%.6g, %.6g, %.6g)", v[0], v[1], v[2]); }

void print_instrument(std::ostream& out, const job_facts& j)
{
    out << "  instrument:   " << j.header_texts[0] << "\n";
    out << "  serial:       " << j.header_texts[1] << "\n";
    out << "  software:     " << j.header_texts[2] << "\n";
    if (j.units) {
        const unit_facts& u = *j.units;
        out << formatted("  units:        range %.9g m, time %.9g s, line circle %u, frame circle %u", u.range_unit,
                         u.time_unit, u.line_circle_count, u.frame_circle_count);
        // An absent amplitude unit is left out of the line, where the JSON output writes null.
        if (u.amplitude_unit) out << formatted(", amplitude %.9g", *u.amplitude_unit);
        out << "\n";
    } else {
        out << "  units:        none announced\n";
    }
    // The early return skips only the geometry lines, which is why geometry has to stay the last
    // part of this function.
    if (!j.geometry) {
        out << "  geometry:     none announced\n";
        return;
    }
    const geometry_facts& g = *j.geometry;
    out << "  geometry:     laser at " << xyz_text(g.laser_origin) << " towards " << xyz_text(g.laser_direction)
        << ", mirror at " << xyz_text(g.mirror_center) << " about " << xyz_text(g.mirror_axis) << ", line angle offset "
        << g.line_angle_offset << "\n";
    for (std::size_t k = 0; k < g.facets.size(); ++k) {
        const facet_facts& f = g.facets[k];
        out << formatted("  facet %u:      normal ", static_cast<unsigned>(k)) << xyz_text(f.normal)
            << formatted(", distance %.6g m, %.4f degrees to the axis\n", f.distance, f.angle_to_axis_degrees);
    }
}

void print_scan(std::ostream& out, const job_facts& j)
{
    out << "  frames:       " << j.frames << " (" << j.frames_ended << " ended)\n";
    out << "  lines:        " << j.lines << "\n";
    out << "  shots:        " << j.shots << "\n";
    out << "  points:       " << j.points << "\n";
    if (!j.measurement_ended) out << "  measurement:  not ended (no meas_stop after its meas_start)\n";
    // Each entry brings its own leading space, and its index is the number of echoes: counts of 5
    // and 20 print as "0: 5 1: 20".
    out << "  echoes/shot: ";
    for (std::size_t n = 0; n < j.echoes_per_shot.size(); ++n) out << " " << n << ": " << j.echoes_per_shot[n];
    out << (j.echoes_per_shot.empty() ? " none\n" : "\n");
    out << "  PPS:          " << j.pps_pulses << " pulses, times " << (j.pps_referenced ? "" : "not ")
        << "PPS-referenced\n";
    out << "  time counter: " << j.time_steps_back << (j.time_steps_back == 1 ? " step" : " steps") << " back\n";
    // A set first_time vouches for last_time, which is read untested. Nine decimals show the times
    // to the nanosecond.
    if (j.first_time)
        out << formatted("  time span:    %.9f .. %.9f s (%.9f s)\n", *j.first_time, *j.last_time,
                         *j.last_time - *j.first_time);
    if (j.box)
        out << formatted("  bounding box: x %.3f .. %.3f m, y %.3f .. %.3f m, z %.3f .. %.3f m\n", j.box->low[0],
                         j.box->high[0], j.box->low[1], j.box->high[1], j.box->low[2], j.box->high[2]);
}

void print_packets(std::ostream& out, const job_facts& j)
{
    out << "  packets:\n";
    // Names are padded to 36 characters so that the counts line up; a longer name is not cut but
    // pushes its count to the right.
    for (const auto& [name, n] : j.packets)
        out << formatted("    %-36s %llu\n", name.c_str(), static_cast<unsigned long long>(n));
    for (const unknown_packets& u : j.unknown) {
        // Built as one string first, so that the padding covers all of it: "unknown (id 7, version
        // 2)" has 25 characters and gets 11 spaces.
        const std::string name = formatted("unknown (id %u, version %u)", u.id, u.version);
        out << formatted("    %-36s %llu\n", name.c_str(), static_cast<unsigned long long>(u.count));
    }
}

void print_end(std::ostream& out, const stream_facts& facts)
{
    out << "read:         " << facts.bytes_read << " bytes";
    // A live stream has no size, so only the bytes read are given.
    if (facts.size) out << " of " << *facts.size;
    out << ", " << end_reason_name(facts.end);
    out << "\n";
    for (const read_failure& f : facts.failures)
        out << "failure:      after " << f.bytes_read << " bytes: " << f.message << "\n";
    // The list may hold fewer failures than occurred. The total appears only then: with 12 counted
    // and 10 listed, the line says 12 in all.
    if (facts.failure_count > facts.failures.size()) out << "failures:     " << facts.failure_count << " in all\n";
}

} // namespace

void print_text(std::ostream& out, const stream_facts& facts)
{
    out << "stream:       " << facts.uri << "\n";
    print_end(out, facts);
    out << "jobs:         " << facts.jobs.size() << "\n";
    for (std::size_t n = 0; n < facts.jobs.size(); ++n) {
        const job_facts& j = facts.jobs[n];
        // Formatted twice: the inner call makes "job 3:", the outer pads it to 14 characters, the
        // width of the "stream:" label with its spaces, whatever the number of digits up to that
        // width.
        out << formatted("%-14s", formatted("job %u:", static_cast<unsigned>(n)).c_str()) << j.name;
        // The description is left out when it would only repeat the name.
        if (!j.description.empty() && j.description != j.name) out << " (" << j.description << ")";
        out << "\n";
        print_instrument(out, j);
        print_scan(out, j);
        print_packets(out, j);
    }
}

} // namespace tervox_info
