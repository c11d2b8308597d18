#pragma once
// The file header of a waveform data file: the instrument description, written together with
// the first record.

#include "bpl/bstream.h"

#include <array>
#include <string>
#include <vector>

namespace tessel {

// One mirror facet as the point cloud keeps it (rotation of the facet normal about the mirror
// axis, and the facet distance).
struct wfm_facet {
    std::array<double, 3> p{};
    std::array<double, 3> r{};
    std::array<double, 3> q{};
    double d = 0.0;
};

struct wfm_file_header {
    std::string header_text_1; // the first text of the stream header
    std::string header_text_3; // the third text of the stream header
    double speed_of_light = 0.0;
    double sample_interval = 0.0;
    bool pps_mode = false;
    double t0 = 0.0; // time of the first record
    double r0 = 0.0; // reference time of the first record
    std::array<double, 3> laser_origin{};
    std::array<double, 3> laser_direction{};
    std::array<double, 3> origin_minus_mirror_center{};
    std::vector<wfm_facet> facets; // at most wfm_format::max_header_facets are written
};

void write_file_header(bpl::obstream& out, const wfm_file_header& header);

} // namespace tessel
