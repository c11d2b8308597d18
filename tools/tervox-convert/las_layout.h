#pragma once
// The fixed parts of a LAS file: by default LAS 1.4 of point data record format 6
// with Extra Bytes (the public header block, the Extra Bytes record that names and
// types the attributes after the core record, and the places of the record's
// fields); on request LAS 1.2 of record format 1 with the same attributes appended
// to each record, and an OGC WKT coordinate system record.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tervox_convert::las {

// What the writer is asked for beside the points.
struct settings {
    double scale = 0.0001; // metres a coordinate unit: 0.1 mm
    std::string crs_wkt; // an OGC WKT coordinate system; empty: none
    unsigned minor_version = 4; // 4: LAS 1.4, record format 6; 2: LAS 1.2, record format 1
};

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

// 0.1 mm: the coordinates are scaled 32-bit integers of this unit unless the settings say otherwise.
constexpr double scale = 0.0001;
constexpr int max_returns = 15;

// Places in a point record.
constexpr std::size_t x_at = 0, y_at = 4, z_at = 8, intensity_at = 12, returns_at = 14, flags_at = 15,
                      classification_at = 16, user_data_at = 17, scan_angle_at = 18, point_source_at = 20,
                      gps_time_at = 22, extra_at = 30;

// LAS 1.2, point data record format 1: the core record, then the attributes in the
// order and types of the Extra Bytes above (1.2 has no record to describe them).
namespace format1 {
constexpr std::size_t header_bytes = 227;
constexpr std::size_t core_record_bytes = 28;
constexpr std::size_t record_bytes = core_record_bytes + extra_bytes;
constexpr int max_returns = 7;
constexpr std::size_t legacy_returns = 5; // the header's counts of points by return
constexpr std::size_t returns_at = 14, classification_at = 15, scan_angle_at = 16, user_data_at = 17,
                      point_source_at = 18, gps_time_at = 20, extra_at = 28;
} // namespace format1

// The coordinate system record: "LASF_Projection", 2112, the WKT and a zero.
constexpr std::size_t most_wkt_bytes = 65535 - 1;

// The layout that the settings give: the size of a record, where the points begin,
// the highest return number.
std::size_t record_bytes_of(const settings& s);
std::size_t point_data_offset_of(const settings& s);
int max_returns_of(const settings& s);

// What the header holds besides its fixed values.
struct header_values {
    std::uint64_t points = 0;
    std::array<std::uint64_t, max_returns> points_by_return{};
    double offset[3] = {0, 0, 0};
    double low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
    las::settings settings;
    bool compressed = false; // the points are LAZ chunks: the point format's compression bit
};

// A variable length record besides the Extra Bytes and coordinate system records.
struct variable_length_record {
    std::string user_id;
    std::uint16_t record_id = 0;
    std::string description;
    std::string payload;
};

// The public header block followed by the variable length records: everything
// before the first point, point_data_offset_of(values.settings) bytes; or with more
// records before and after those of the settings, as many bytes as the text
// returned has. A record longer than its 16-bit length field is refused
// (std::length_error).
std::string header_and_records(const header_values& values, const std::vector<variable_length_record>& before = {},
                               const std::vector<variable_length_record>& after = {});

// Why a text is no OGC WKT coordinate system, by a light look: it opens with a
// coordinate system keyword and its bracket, its brackets pair and close at the
// end, its quotes close. Empty when it may be one.
std::string wkt_problem(std::string_view text);

} // namespace tervox_convert::las
