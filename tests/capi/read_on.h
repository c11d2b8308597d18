#pragma once
// Reading a stream to its end through the exported functions, reading on after
// every failed read, as a caller that wants whatever a damaged recording holds.

#include "capi_helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace capi_test {

// One read call: 0 or -1 as the function returned, points appended to the batch.
using read_call = std::function<int(std::uint32_t want, batch& into)>;

struct read_on_result {
    std::vector<point> points;
    std::map<std::uint16_t, std::vector<point>> by_job;
    std::vector<std::string> failures;
    bool ended = false; // a read returned 0 points with success
};

// Reads until a read returns 0 points, and then twice more to see that nothing
// follows the end. Every call keeps the contract: 0 or -1, a message after -1,
// never more points than asked for. A stream that fails this many times in a row
// has stopped making progress, which fails the test.
inline read_on_result read_on(const read_call& read, std::uint32_t want, int max_failures_in_a_row = 64)
{
    read_on_result r;
    int failures_in_a_row = 0;
    while (!r.ended && failures_in_a_row < max_failures_in_a_row) {
        batch b;
        const int status = read(want, b);
        EXPECT_TRUE(status == 0 || status == -1) << status;
        EXPECT_LE(b.points.size(), want);
        if (status != 0) {
            const std::string message = last_error();
            EXPECT_FALSE(message.empty());
            r.failures.push_back(message);
            ++failures_in_a_row;
            continue;
        }
        failures_in_a_row = 0;
        if (b.points.empty()) r.ended = true;
        r.points.insert(r.points.end(), b.points.begin(), b.points.end());
        auto& job_points = r.by_job[b.job];
        job_points.insert(job_points.end(), b.points.begin(), b.points.end());
    }
    EXPECT_TRUE(r.ended) << "no end after " << max_failures_in_a_row
                         << " failed reads in a row: " << (r.failures.empty() ? "" : r.failures.back());
    for (int i = 0; r.ended && i < 2; ++i) {
        batch b;
        EXPECT_EQ(read(want, b), 0) << last_error();
        EXPECT_TRUE(b.points.empty()) << "points after the end";
    }
    return r;
}

// The caller's arrays of one read, and the points they hold afterwards.
struct read_arrays {
    explicit read_arrays(std::uint32_t want) : xyz(3 * std::size_t{want}), attributes(want), times(want) {}

    // A count above want shows as more points than asked for.
    void append_to(batch& into, std::uint32_t got) const
    {
        for (std::uint32_t i = 0; i < got && i < times.size(); ++i)
            into.points.push_back({xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2], attributes[i], times[i]});
        if (got > times.size()) into.points.resize(std::size_t{got});
    }

    std::vector<float> xyz;
    std::vector<point_attributes> attributes;
    std::vector<std::uint64_t> times;
};

inline read_call point_reader(point3dstream_handle h)
{
    return [h](std::uint32_t want, batch& into) {
        read_arrays a(want);
        std::uint32_t got = 0xFFFFFFFFu;
        std::int32_t end_of_frame = 0;
        const int status =
            tervox_point3dstream_read(h, want, a.xyz.data(), a.attributes.data(), a.times.data(), &got, &end_of_frame);
        if (status == 0) a.append_to(into, got);
        return status;
    };
}

inline read_call job_reader(qvsstream_handle h)
{
    return [h](std::uint32_t want, batch& into) {
        read_arrays a(want);
        std::uint32_t got = 0xFFFFFFFFu;
        std::int32_t end_of_frame = 0;
        std::uint16_t job = 0;
        const int status = tervox_qvsstream_read(h, want, a.xyz.data(), a.attributes.data(), a.times.data(), &got,
                                                 &end_of_frame, &job);
        if (status == 0) a.append_to(into, got);
        into.job = job;
        return status;
    };
}

} // namespace capi_test
