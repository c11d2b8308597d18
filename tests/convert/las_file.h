#pragma once
// Reading back a LAS 1.4 file of point data record format 6 as tervox-convert
// writes it, by the layout of the format's documentation: the header's counts,
// scale, offset and bounds, the variable length records, and every record's
// fields, the Extra Bytes by the names that their record gives them. A LAS 1.2 file
// of record format 1 is read by the same fields where 1.2 has them, its attributes
// after the core record by the layout the README gives.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace convert_test {

struct las_point {
    double x = 0, y = 0, z = 0; // scaled and offset
    unsigned intensity = 0;
    unsigned return_number = 0, number_of_returns = 0;
    unsigned classification_flags = 0, scanner_channel = 0;
    unsigned classification = 0, user_data = 0, point_source = 0;
    double gps_time = 0;
    std::map<std::string, double> extra; // by the Extra Bytes record's names
};

struct las_vlr {
    std::string user;
    unsigned id = 0;
    std::string payload;
};

struct las_file {
    std::string signature;
    unsigned version_major = 0, version_minor = 0;
    unsigned global_encoding = 0;
    unsigned header_size = 0, point_format = 0, record_length = 0;
    std::uint32_t point_offset = 0, vlr_count = 0;
    std::uint32_t legacy_points = 0;
    std::uint64_t points = 0;
    std::array<std::uint64_t, 15> points_by_return{};
    double scale[3] = {}, offset[3] = {}, low[3] = {}, high[3] = {};
    std::vector<las_vlr> vlrs;
    std::vector<std::string> extra_names;
    std::vector<las_point> records;
};

las_file parse_las(const std::string& bytes);

} // namespace convert_test
