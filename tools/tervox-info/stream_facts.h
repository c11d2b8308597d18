#pragma once
// What tervox-info found in a stream, as plain figures: per job the instrument's
// texts, units and geometry, the scan's counts, times and bounds; for the stream
// the bytes read and how reading ended.

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tervox_info {

using xyz = std::array<double, 3>;

struct unit_facts {
    double range_unit = 0; // metres per range count
    std::uint32_t line_circle_count = 0;
    std::uint32_t frame_circle_count = 0;
    double time_unit = 0; // seconds per time counter tick
    std::optional<double> amplitude_unit; // units_1 and newer
};

struct facet_facts {
    xyz normal{};
    double distance = 0;
    // Between the facet's normal and the mirror axis.
    double angle_to_axis_degrees = 0;
};

struct geometry_facts {
    xyz laser_origin{}, laser_direction{}, mirror_center{}, mirror_axis{};
    std::int32_t line_angle_offset = 0;
    std::vector<facet_facts> facets;
};

struct bounds {
    xyz low{}, high{};
};

// Packets of a type outside the catalogue, by the (id, version) of their header.
struct unknown_packets {
    std::uint32_t id = 0;
    std::uint32_t version = 0;
    std::uint64_t count = 0;
};

struct job_facts {
    std::string name;
    std::string description;
    std::array<std::string, 3> header_texts; // instrument type, serial number, software
    std::optional<unit_facts> units;
    std::optional<geometry_facts> geometry;
    std::uint64_t frames = 0; // frame starts
    std::uint64_t frames_ended = 0; // frame stops
    std::uint64_t lines = 0; // line starts
    std::uint64_t shots = 0; // completed shots
    // Shots whose time is before the time of the shot before them: a shot sent twice
    // or out of order, or a damaged time counter (a wrap of the counter is no step back).
    std::uint64_t time_steps_back = 0;
    std::uint64_t points = 0; // targets, as the point stream gives them
    bool measurement_ended = false; // a meas_stop for every meas_start
    // Element n: the completed shots with n echoes.
    std::vector<std::uint64_t> echoes_per_shot;
    std::map<std::string, std::uint64_t> packets; // by catalogue name
    std::vector<unknown_packets> unknown;
    std::uint64_t pps_pulses = 0;
    bool pps_referenced = false; // the pulses established a reference time
    std::optional<double> first_time, last_time; // seconds of the scanner's clock, of points
    std::optional<bounds> box; // of points
};

// A failed read: the library's message (with the byte position where it says one)
// and the stream bytes read when it came.
struct read_failure {
    std::string message;
    std::uint64_t bytes_read = 0;
};

enum class end_reason { end_of_input, interrupted, failure };

struct stream_facts {
    std::string uri;
    std::optional<std::uint64_t> size; // bytes of a stream file
    std::uint64_t bytes_read = 0;
    end_reason end = end_reason::end_of_input;
    std::vector<read_failure> failures; // the first ones, up to a limit
    std::uint64_t failure_count = 0;
    std::vector<job_facts> jobs;
};

const char* end_reason_name(end_reason reason);

} // namespace tervox_info
