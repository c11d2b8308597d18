#pragma once
// The fixed parts of a LAS 1.4 file of point data record format 6 with Extra
// Bytes: the public header block, the Extra Bytes record that names and types the
// attributes after the core record, and the places of the record's fields.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tervox_convert::las {

constexpr std::size_t header_bytes = 375;
constexpr std::size_t core_record_bytes = 30; // point data record format 6
// amplitude, reflectance (float), deviation (short), flags (ushort), temperature
// (float), frame (ulong)
constexpr std::size_t extra_bytes = 4 + 4 + 2 + 2 + 4 + 4;
constexpr std::size_t record_bytes = core_record_bytes + extra_bytes;
constexpr std::size_t extra_bytes_fields = 6;
constexpr std::size_t vlr_header_bytes = 54;
constexpr std::size_t extra_bytes_descriptor_bytes = 192;
constexpr std::size_t point_data_offset =
    header_bytes + vlr_header_bytes + extra_bytes_fields * extra_bytes_descriptor_bytes;

// 0.1 mm: the coordinates are scaled 32-bit integers of this unit.
constexpr double scale = 0.0001;
constexpr int max_returns = 15;

// Places in a point record.
constexpr std::size_t x_at = 0, y_at = 4, z_at = 8, intensity_at = 12, returns_at = 14, flags_at = 15,
                      classification_at = 16, user_data_at = 17, scan_angle_at = 18, point_source_at = 20,
                      gps_time_at = 22, extra_at = 30;

// What the header holds besides its fixed values.
struct header_values {
    std::uint64_t points = 0;
    std::array<std::uint64_t, max_returns> points_by_return{};
    double offset[3] = {0, 0, 0};
    double low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
    bool compressed = false; // the points are LAZ chunks: the point format's compression bit
};

// A variable length record besides the Extra Bytes record.
struct variable_length_record {
    std::string user_id;
    std::uint16_t record_id = 0;
    std::string description;
    std::string payload;
};

// The public header block followed by the Extra Bytes record: everything before
// the first point, point_data_offset bytes; or with more records before and after
// the Extra Bytes record, as many bytes as the text returned has.
std::string header_and_records(const header_values& values, const std::vector<variable_length_record>& before = {},
                               const std::vector<variable_length_record>& after = {});

} // namespace tervox_convert::las
