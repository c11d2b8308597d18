#pragma once
// Reading back what tervox-convert wrote: CSV rows, xyz lines and PLY files.

#include <cstdint>
#include <string>
#include <vector>

namespace convert_test {

struct csv_point {
    float x = 0, y = 0, z = 0;
    float amplitude = 0, reflectance = 0;
    int deviation = 0;
    unsigned flags = 0;
    float temperature = 0;
    std::uint64_t time_ns = 0;
    unsigned echo = 0, facet = 0;
    std::uint64_t frame = 0;
};

struct ply_vertex {
    float x = 0, y = 0, z = 0;
    float amplitude = 0, reflectance = 0;
    std::int16_t deviation = 0;
    std::uint16_t flags = 0;
    double time = 0;
};

struct ply_file {
    std::string header;  // up to and including "end_header\n"
    std::vector<ply_vertex> vertices;
    std::size_t body_bytes = 0;
};

// The header line, checked by the caller, and the rows below it.
std::vector<csv_point> parse_csv(const std::string& text, std::string& header);
std::vector<csv_point> parse_xyz(const std::string& text);
ply_file parse_ply(const std::string& bytes);

} // namespace convert_test
