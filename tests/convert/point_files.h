#pragma once
// Reading back what tervox-convert wrote: CSV rows, xyz lines and PLY files.

#include <cstddef>
#include <cstdint>
#include <map>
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
    unsigned job = 0; // the last column of a stream of several jobs
};

// The points of a binary file with named fields (PLY, PCD): one column a field,
// each value as a double (which holds every float and integer field exactly).
struct field_table {
    std::string header; // up to and including the line that ends it
    std::vector<std::string> names;
    // Each field's type as the header gives it ("float", "int"; PCD: the TYPE letter and
    // the SIZE, "F4", "U2").
    std::vector<std::string> types;
    // The other header lines by their first word: the rest of the line ("element" ->
    // "vertex 12", "WIDTH" -> "12"); comments left out.
    std::map<std::string, std::string> declared;
    // The bytes of one binary record, the sum of the fields' sizes.
    std::size_t record_bytes = 0;
    std::vector<std::vector<double>> rows;
    std::size_t body_bytes = 0;

    // The column of the name; throws when there is none.
    std::size_t column(const std::string& name) const;
};

// The header line, checked by the caller, and the rows below it.
std::vector<csv_point> parse_csv(const std::string& text, std::string& header);
std::vector<csv_point> parse_xyz(const std::string& text);
// Binary little-endian PLY with one vertex element of scalar properties.
field_table parse_ply(const std::string& bytes);
// PCD 0.7, ascii or binary, every field of count 1.
field_table parse_pcd(const std::string& bytes);

} // namespace convert_test
