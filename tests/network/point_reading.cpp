/*
 * Reads a whole point stream through the C interface into one flat byte string that tests can
 * compare bit for bit. The path is open, repeated batch reads into three parallel arrays, then
 * close; a failure leaves the points delivered before it in the outcome. The time taken spans the
 * open through the close, and a message is fetched right after its failing call.
 */
#include "point_reading.h"

#if !defined(TERVOX_STATIC)
#define TERVOX_STATIC
#endif
#include "interface/tervox.h"

#include <vector>

namespace tervox_test {

std::string last_error()
{
    std::vector<char> text(4096);
    std::uint32_t length = 0;
    if (tervox_get_last_error(text.data(), static_cast<std::uint32_t>(text.size()), &length) != 0)
        return "(no message)";
    return text.data();
}

stream_outcome read_point_stream(const std::string& uri, std::uint32_t batch)
{
    stream_outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    point3dstream_handle handle = nullptr;
    if (tervox_point3dstream_open(uri.c_str(), 0, &handle) != 0) {
        outcome.failed = true;
        outcome.message = last_error();
        outcome.took = std::chrono::steady_clock::now() - start;
        return outcome;
    }
    // Widening batch first keeps the product from wrapping at 32 bits.
    std::vector<float> xyz(3 * static_cast<std::size_t>(batch));
    std::vector<point_attributes> attributes(batch);
    std::vector<std::uint64_t> times(batch);
    for (;;) {
        std::uint32_t got = 0;
        std::int32_t end_of_frame = 0;
        if (tervox_point3dstream_read(handle, batch, xyz.data(), attributes.data(), times.data(), &got,
                                      &end_of_frame) != 0) {
            outcome.failed = true;
            outcome.message = last_error();
            break;
        }
        for (std::uint32_t i = 0; i < got; ++i) {
            outcome.points.append(reinterpret_cast<const char*>(&xyz[3 * i]), 3 * sizeof(float));
            outcome.points.append(reinterpret_cast<const char*>(&attributes[i]), sizeof(point_attributes));
            outcome.points.append(reinterpret_cast<const char*>(&times[i]), sizeof(std::uint64_t));
        }
        outcome.count += got;
        // An empty batch with end_of_frame set is only the end of a frame, so reading goes on.
        if (got == 0 && end_of_frame == 0) break;
    }
    tervox_point3dstream_close(handle);
    outcome.took = std::chrono::steady_clock::now() - start;
    return outcome;
}

} // namespace tervox_test
