/*
 * Collects points as one string each, together with the failure messages, while reading on through
 * a damaged stream. It opens the stream, reads batches of 500 until the stream ends, the
 * connection fails or the failure limit is hit, then closes it. The message of a failed call is
 * fetched before the next stream call, and its opening words decide whether another read is worth
 * trying.
 */
#include "point_stream_reader.h"

// The test links the library's static parts: the exported functions are called
// directly, not through a DLL's import table.
#if !defined(TERVOX_STATIC)
#define TERVOX_STATIC
#endif
#include "interface/tervox.h"

#include <algorithm>
#include <cstring>

namespace tervox_test {

namespace {

using steady = std::chrono::steady_clock;

constexpr std::uint32_t batch = 500;
// Bounds the loop when a stream fails on each read; only failures count, so a long good stream is
// not cut off.
constexpr std::size_t most_failures = 1000;

bool is_connection_failure(const std::string& message)
{
    // rfind from position 0 can match only at the start, so these names elsewhere in a message do
    // not count.
    return message.rfind("dovy_rconnection", 0) == 0 || message.rfind("handle_", 0) == 0;
}

struct point_arrays {
    std::vector<float> xyz = std::vector<float>(3 * batch);
    std::vector<point_attributes> attributes = std::vector<point_attributes>(batch);
    std::vector<std::uint64_t> times = std::vector<std::uint64_t>(batch);

    std::string point(std::uint32_t i) const
    {
        // xyz holds three floats a point, so point 2 starts at xyz[6].
        std::string bytes(reinterpret_cast<const char*>(&xyz[3 * i]), 3 * sizeof(float));
        bytes.append(reinterpret_cast<const char*>(&attributes[i]), sizeof(point_attributes));
        bytes.append(reinterpret_cast<const char*>(&times[i]), sizeof(std::uint64_t));
        return bytes;
    }
};

} // namespace

std::string library_last_error()
{
    char text[4096];
    std::uint32_t length = 0;
    if (tervox_get_last_error(text, sizeof text, &length) != 0) return "(no last error)";
    return text;
}

point_stream_outcome read_point_stream(const std::string& uri)
{
    point_stream_outcome outcome;
    point3dstream_handle handle = nullptr;
    auto started = steady::now();
    const int opened = tervox_point3dstream_open(uri.c_str(), 0, &handle);
    outcome.longest_call = steady::now() - started;
    if (opened != 0) {
        outcome.failures.push_back(library_last_error());
        return outcome;
    }
    outcome.opened = true;
    point_arrays arrays;
    // At the limit the loop leaves ended false, as it does after a connection failure.
    while (outcome.failures.size() < most_failures) {
        std::uint32_t got = 0;
        std::int32_t end_of_frame = 0;
        started = steady::now();
        const int status = tervox_point3dstream_read(handle, batch, arrays.xyz.data(), arrays.attributes.data(),
                                                     arrays.times.data(), &got, &end_of_frame);
        outcome.longest_call = std::max(outcome.longest_call, steady::now() - started);
        if (status != 0) {
            outcome.failures.push_back(library_last_error());
            if (is_connection_failure(outcome.failures.back())) break;
            continue;
        }
        for (std::uint32_t i = 0; i < got; ++i) outcome.points.push_back(arrays.point(i));
        if (got == 0 && end_of_frame == 0) {
            outcome.ended = true;
            break;
        }
    }
    tervox_point3dstream_close(handle);
    return outcome;
}

bool is_prefix(const std::vector<std::string>& part, const std::vector<std::string>& whole)
{
    // The size test must come first: equal reads part.size() elements from whole without checking
    // its end. An empty part is a prefix of anything.
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

} // namespace tervox_test
