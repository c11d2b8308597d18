// The exported functions of the job stream.

#include "interface/tervox.h"

#include "interface/frame.h"
#include "interface/qvsstream.h"

#include <stdexcept>
#include <string>
#include <vector>

using namespace tessel;

namespace {
// Valid only for a handle from tervox_qvsstream_open; a point stream's handle would be cast just
// as silently.
qvsstream& stream_of(qvsstream_handle handle) { return *static_cast<qvsstream*>(handle); }
} // namespace

extern "C" TERVOX_API int TERVOX_CALL tervox_qvsstream_open(const char* uri, int sync_to_pps, uint16_t job_count,
                                                            const char* const* job_names, qvsstream_handle* handle)
{
    *handle = nullptr;
    return guarded([&] {
        if (uri == nullptr) throw std::invalid_argument("no URI given (null)");
        // Copies the names, so the caller's strings need not outlive this call. A job_count of 0
        // gives an empty list. The count has 16 bits, so the constructor's narrowing of the list
        // size to its job limit loses nothing.
        std::vector<std::string> names(job_names, job_names + job_count);
        *handle = new qvsstream(uri, sync_to_pps != 0, std::move(names));
    });
}

extern "C" TERVOX_API int TERVOX_CALL tervox_qvsstream_read(qvsstream_handle handle, uint32_t want, float* xyz,
                                                            point_attributes* attributes, uint64_t* timestamps,
                                                            uint32_t* got, int32_t* end_of_frame, uint16_t* job)
{
    // read sets *end_of_frame and *job before it can throw, whereas *got changes only when it
    // returns.
    return guarded([&] { *got = stream_of(handle).read(want, xyz, attributes, timestamps, end_of_frame, job); });
}

extern "C" TERVOX_API int TERVOX_CALL tervox_qvsstream_get_jobname(qvsstream_handle handle, uint16_t job,
                                                                   const char** job_name)
{
    // The text lives in one string inside the stream, which the next successful lookup overwrites.
    // An unknown job number throws and leaves *job_name unchanged.
    return guarded([&] { *job_name = stream_of(handle).job_name(job); });
}

extern "C" TERVOX_API int TERVOX_CALL tervox_qvsstream_cancel(qvsstream_handle handle)
{
    if (handle == nullptr) return -1;
    // Repeating the call matters: the request flag is never reset, so the second call aborts the
    // connection.
    return cancel_guarded([&] { stream_of(handle).cancel(); });
}

extern "C" TERVOX_API int TERVOX_CALL tervox_qvsstream_close(qvsstream_handle handle)
{
    return close_handle<qvsstream>(handle);
}
