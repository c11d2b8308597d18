// The exported functions of the job stream.

#include "interface/tervox.h"

#include "interface/frame.h"
#include "interface/qvsstream.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tessel;

namespace {

// Copies the names, so the caller's array need not outlive the open.
std::vector<std::string> names_of(const char* const* job_names, std::uint16_t job_count, const char* function)
{
    // With a count of 0, job_names is not looked at and may be null.
    if (job_count == 0) return {};
    if (job_names == nullptr)
        throw std::invalid_argument(std::string(function) + ": job_names is null (job_count " +
                                    std::to_string(job_count) + ")");
    std::vector<std::string> names;
    names.reserve(job_count);
    for (std::uint16_t i = 0; i < job_count; ++i) {
        // Constructing a std::string from a null pointer is undefined behaviour, so the entry is
        // tested first.
        if (job_names[i] == nullptr)
            throw std::invalid_argument(std::string(function) + ": job_names[" + std::to_string(i) + "] is null");
        names.emplace_back(job_names[i]);
    }
    return names;
}

} // namespace

extern "C" TERVOX_API int TERVOX_CALL tervox_qvsstream_open(const char* uri, int sync_to_pps, uint16_t job_count,
                                                            const char* const* job_names, qvsstream_handle* handle)
{
    constexpr const char* function = "tervox_qvsstream_open";
    return open_handle<qvsstream>(handle, function, [&] {
        if (uri == nullptr) throw std::invalid_argument("no URI given (null)");
        // names_of runs before the constructor opens the connection, so a bad name fails with
        // nothing opened. The number of names also becomes the decoder's job limit.
        return std::make_shared<qvsstream>(uri, sync_to_pps != 0, names_of(job_names, job_count, function));
    });
}

// xyz, attributes and timestamps may each be null and are then skipped. *got is set only when the
// read returns: a failure after 3 points still gives those 3, and the next read with want above 0
// raises it.
extern "C" TERVOX_API int TERVOX_CALL tervox_qvsstream_read(qvsstream_handle handle, uint32_t want, float* xyz,
                                                            point_attributes* attributes, uint64_t* timestamps,
                                                            uint32_t* got, int32_t* end_of_frame, uint16_t* job)
{
    // Cleared ahead of the checks, so a call they reject leaves no earlier frame end standing; the
    // pointer itself is not yet checked here, hence the null test.
    if (end_of_frame != nullptr) *end_of_frame = 0;
    return guarded([&] {
        constexpr const char* function = "tervox_qvsstream_read";
        require_argument(handle, function, "handle");
        require_argument(got, function, "got");
        require_argument(end_of_frame, function, "end_of_frame");
        require_argument(job, function, "job");
        const stream_in_use<qvsstream> stream(handle, function);
        *got = stream->read(want, xyz, attributes, timestamps, end_of_frame, job);
    });
}

// The text lives in one string of the stream that the next lookup overwrites: a caller asking for
// jobs 0 and 1 must copy the first name before the second call. An unknown job number throws and
// leaves *job_name as it was.
extern "C" TERVOX_API int TERVOX_CALL tervox_qvsstream_get_jobname(qvsstream_handle handle, uint16_t job,
                                                                   const char** job_name)
{
    return guarded([&] {
        constexpr const char* function = "tervox_qvsstream_get_jobname";
        require_argument(handle, function, "handle");
        require_argument(job_name, function, "job_name");
        const stream_in_use<qvsstream> stream(handle, function);
        *job_name = stream->job_name(job);
    });
}

extern "C" TERVOX_API int TERVOX_CALL tervox_qvsstream_cancel(qvsstream_handle handle)
{
    return cancel_handle<qvsstream>(handle, "tervox_qvsstream_cancel");
}

// Ends the life of the text that tervox_qvsstream_get_jobname gave out, as the stream owns it.
extern "C" TERVOX_API int TERVOX_CALL tervox_qvsstream_close(qvsstream_handle handle)
{
    return close_handle<qvsstream>(handle, "tervox_qvsstream_close");
}
