// The point stream's two ways to a caller: with every array given, points go straight
// into the arrays and the packets that lie whole in the input are handled in runs;
// without the time array they wait in a queue and come one packet at a time. Two
// streams over the same input, read in step with the same counts, must agree on every
// read's outcome, count, frame end and failure message, and on every point.

#include "fuzz_support.h"

#include <cstring>

using namespace tervox_fuzz;

namespace {

struct path_read {
    bool ok = false;
    std::uint32_t got = 0;
    std::int32_t end_of_frame = 0;
    std::string message;
};

path_read read_by_path(point3dstream_handle stream, std::uint32_t want, point_arrays& arrays, bool with_times)
{
    path_read r;
    std::uint32_t got = unwritten_count;
    const int result = tervox_point3dstream_read(stream, want, arrays.xyz_data(), arrays.attribute_data(),
                                                 with_times ? arrays.time_data() : nullptr, &got, &r.end_of_frame);
    const read_result checked = checked_count(result, "tervox_point3dstream_read returns 0 or -1", want, got);
    r.ok = checked.ok;
    r.got = checked.got;
    if (!r.ok) r.message = last_error_message();
    return r;
}

// The same bits: NaN attributes compare equal to themselves.
bool same_bytes(const void* a, const void* b, std::size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

read_result read_both(point3dstream_handle straight, point3dstream_handle queued, std::uint32_t want)
{
    point_arrays a(want, true), q(want, true);
    const path_read ra = read_by_path(straight, want, a, true);
    const path_read rq = read_by_path(queued, want, q, false);
    require(ra.ok == rq.ok, "both paths succeed or fail together");
    require(ra.message == rq.message, "both paths fail with the same message");
    if (!ra.ok) return {false, 0};
    require(ra.got == rq.got, "both paths give the same number of points");
    require(ra.end_of_frame == rq.end_of_frame, "both paths report the same frame end");
    require(same_bytes(a.xyz.data(), q.xyz.data(), 3 * sizeof(float) * ra.got), "both paths give the same points");
    require(same_bytes(a.attributes.data(), q.attributes.data(), sizeof(point_attributes) * ra.got),
            "both paths give the same attributes");
    return {true, ra.got};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = input_as_file(data, size);
    const int sync_to_pps = static_cast<int>(size & 1);
    const point3dstream_handle straight = open_point_stream(path, sync_to_pps);
    if (straight == nullptr) return 0;
    const point3dstream_handle queued = open_point_stream(path, sync_to_pps);
    require(queued != nullptr, "a stream that opened once opens again");
    read_to_end([&](std::uint32_t want) { return read_both(straight, queued, want); }, size);
    close_point_stream(straight);
    close_point_stream(queued);
    return 0;
}
