#include "point_files.h"

#include <cstring>
#include <sstream>
#include <stdexcept>

namespace convert_test {

namespace {

// Splits at the separator; strtof reads "nan" and the shortest float forms back exactly.
std::vector<std::string> fields_of(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator)) fields.push_back(field);
    return fields;
}

float to_float(const std::string& text) { return std::strtof(text.c_str(), nullptr); }
std::uint64_t to_u64(const std::string& text) { return std::stoull(text); }

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

template <class T>
T read_little_endian(const char* bytes)
{
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) bits |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    T value;
    if constexpr (sizeof(T) == 8) {
        std::memcpy(&value, &bits, 8);
    } else if constexpr (sizeof(T) == 4) {
        const auto narrow = static_cast<std::uint32_t>(bits);
        std::memcpy(&value, &narrow, 4);
    } else {
        const auto narrow = static_cast<std::uint16_t>(bits);
        std::memcpy(&value, &narrow, 2);
    }
    return value;
}

} // namespace

std::vector<csv_point> parse_csv(const std::string& text, std::string& header)
{
    std::vector<std::string> lines = lines_of(text);
    if (lines.empty()) throw std::runtime_error("CSV without a header line");
    header = lines.front();
    std::vector<csv_point> points;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = fields_of(lines[i], ',');
        if (f.size() != 12) throw std::runtime_error("CSV line " + std::to_string(i + 1) + " has not 12 fields: " + lines[i]);
        csv_point p;
        p.x = to_float(f[0]);
        p.y = to_float(f[1]);
        p.z = to_float(f[2]);
        p.amplitude = to_float(f[3]);
        p.reflectance = to_float(f[4]);
        p.deviation = std::stoi(f[5]);
        p.flags = static_cast<unsigned>(std::stoul(f[6]));
        p.temperature = to_float(f[7]);
        p.time_ns = to_u64(f[8]);
        p.echo = static_cast<unsigned>(std::stoul(f[9]));
        p.facet = static_cast<unsigned>(std::stoul(f[10]));
        p.frame = to_u64(f[11]);
        points.push_back(p);
    }
    return points;
}

std::vector<csv_point> parse_xyz(const std::string& text)
{
    std::vector<csv_point> points;
    for (const std::string& line : lines_of(text)) {
        const std::vector<std::string> f = fields_of(line, ' ');
        if (f.size() != 3) throw std::runtime_error("xyz line without 3 fields: " + line);
        csv_point p;
        p.x = to_float(f[0]);
        p.y = to_float(f[1]);
        p.z = to_float(f[2]);
        points.push_back(p);
    }
    return points;
}

ply_file parse_ply(const std::string& bytes)
{
    constexpr char end_of_header[] = "end_header\n";
    const std::size_t end = bytes.find(end_of_header);
    if (end == std::string::npos) throw std::runtime_error("PLY without end_header");
    ply_file ply;
    ply.header = bytes.substr(0, end + std::strlen(end_of_header));
    ply.body_bytes = bytes.size() - ply.header.size();
    constexpr std::size_t vertex_bytes = 32;
    const char* at = bytes.data() + ply.header.size();
    for (std::size_t i = 0; i + vertex_bytes <= ply.body_bytes; i += vertex_bytes, at += vertex_bytes) {
        ply_vertex v;
        v.x = read_little_endian<float>(at);
        v.y = read_little_endian<float>(at + 4);
        v.z = read_little_endian<float>(at + 8);
        v.amplitude = read_little_endian<float>(at + 12);
        v.reflectance = read_little_endian<float>(at + 16);
        v.deviation = read_little_endian<std::int16_t>(at + 20);
        v.flags = read_little_endian<std::uint16_t>(at + 22);
        v.time = read_little_endian<double>(at + 24);
        ply.vertices.push_back(v);
    }
    return ply;
}

} // namespace convert_test
