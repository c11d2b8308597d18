#pragma once
// Helpers of the tests that use the library only through its exported functions.

#include "tervox.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace capi_test {

inline std::string last_error()
{
    char text[2048];
    std::uint32_t length = 0;
    tervox_get_last_error(text, sizeof text, &length);
    return text;
}

// One point as a read delivers it.
struct point {
    float x, y, z;
    point_attributes attributes;
    std::uint64_t time;
};

// Every bit of two points the same.
inline bool same_point(const point& a, const point& b)
{
    const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
    return bits(a.x) == bits(b.x) && bits(a.y) == bits(b.y) && bits(a.z) == bits(b.z) &&
           std::memcmp(&a.attributes, &b.attributes, sizeof(point_attributes)) == 0 && a.time == b.time;
}

struct batch {
    std::vector<point> points;
    bool end_of_frame = false;
    std::uint16_t job = 0;
};

// Reads one batch of at most want points from a point stream; fails the test on -1.
inline batch read_batch(point3dstream_handle h, std::uint32_t want)
{
    std::vector<float> xyz(3 * static_cast<std::size_t>(want) + 3);
    std::vector<point_attributes> attributes(want + 1);
    std::vector<std::uint64_t> times(want + 1);
    std::uint32_t got = 0;
    std::int32_t end_of_frame = 0;
    batch b;
    if (tervox_point3dstream_read(h, want, xyz.data(), attributes.data(), times.data(), &got, &end_of_frame) != 0)
        throw std::runtime_error("read failed: " + last_error());
    for (std::uint32_t i = 0; i < got; ++i)
        b.points.push_back({xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2], attributes[i], times[i]});
    b.end_of_frame = end_of_frame != 0;
    return b;
}

// All batches of a point stream until a read returns no point.
inline std::vector<batch> read_all(point3dstream_handle h, std::uint32_t want)
{
    std::vector<batch> all;
    for (;;) {
        batch b = read_batch(h, want);
        if (b.points.empty()) {
            if (b.end_of_frame) all.push_back(b);
            return all;
        }
        all.push_back(std::move(b));
    }
}

inline std::vector<point> concatenated(const std::vector<batch>& batches)
{
    std::vector<point> all;
    for (const auto& b : batches) all.insert(all.end(), b.points.begin(), b.points.end());
    return all;
}

} // namespace capi_test
