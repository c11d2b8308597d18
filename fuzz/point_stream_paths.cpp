// The two ways to a caller of the point stream and of the job stream: with every
// array given, points go straight into the arrays and the packets that lie whole in
// the input are handled in runs; without the time array they wait in a queue and
// come one packet at a time. Two streams over the same input, read in step with the
// same counts, must agree on every read's outcome, count, frame end, job and failure
// message, and on every point.

#include "fuzz_support.h"

#include <cstring>

using namespace tervox_fuzz;

namespace {

struct path_read {
    bool ok = false;
    std::uint32_t got = 0;
    std::int32_t end_of_frame = 0;
    std::uint16_t job = 0;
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

path_read read_jobs_by_path(qvsstream_handle stream, std::uint32_t want, point_arrays& arrays, bool with_times)
{
    path_read r;
    std::uint32_t got = unwritten_count;
    const int result = tervox_qvsstream_read(stream, want, arrays.xyz_data(), arrays.attribute_data(),
                                             with_times ? arrays.time_data() : nullptr, &got, &r.end_of_frame, &r.job);
    const read_result checked = checked_count(result, "tervox_qvsstream_read returns 0 or -1", want, got);
    r.ok = checked.ok;
    r.got = checked.got;
    if (!r.ok) r.message = last_error_message();
    return r;
}

// The same bits: NaN attributes compare equal to themselves.
bool same_bytes(const void* a, const void* b, std::size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

// read(arrays, with_times) reads one stream's next batch.
template <class Read>
read_result read_both(Read&& straight, Read&& queued, std::uint32_t want)
{
    point_arrays a(want, true), q(want, true);
    const path_read ra = straight(a, true);
    const path_read rq = queued(q, false);
    require(ra.ok == rq.ok, "both paths succeed or fail together");
    require(ra.message == rq.message, "both paths fail with the same message");
    if (!ra.ok) return {false, 0};
    require(ra.got == rq.got, "both paths give the same number of points");
    require(ra.end_of_frame == rq.end_of_frame, "both paths report the same frame end");
    require(ra.job == rq.job, "both paths give the points of the same job");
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
    read_to_end(
        [&](std::uint32_t want) {
            const auto on = [&](point3dstream_handle stream) {
                return [&, stream](point_arrays& arrays, bool with_times) {
                    return read_by_path(stream, want, arrays, with_times);
                };
            };
            return read_both(on(straight), on(queued), want);
        },
        size);
    close_point_stream(straight);
    close_point_stream(queued);

    qvsstream_handle jobs_straight = nullptr, jobs_queued = nullptr;
    const int straight_opened = tervox_qvsstream_open(path.c_str(), sync_to_pps, 0, nullptr, &jobs_straight);
    if (!opened(straight_opened, jobs_straight, "tervox_qvsstream_open returns 0 or -1")) return 0;
    const int queued_opened = tervox_qvsstream_open(path.c_str(), sync_to_pps, 0, nullptr, &jobs_queued);
    require(opened(queued_opened, jobs_queued, "tervox_qvsstream_open returns 0 or -1"),
            "a job stream that opened once opens again");
    read_to_end(
        [&](std::uint32_t want) {
            const auto on = [&](qvsstream_handle stream) {
                return [&, stream](point_arrays& arrays, bool with_times) {
                    return read_jobs_by_path(stream, want, arrays, with_times);
                };
            };
            return read_both(on(jobs_straight), on(jobs_queued), want);
        },
        size);
    require(tervox_qvsstream_close(jobs_straight) == 0, "tervox_qvsstream_close returns 0");
    require(tervox_qvsstream_close(jobs_queued) == 0, "tervox_qvsstream_close returns 0");
    return 0;
}
