// The exported functions of the point stream.

#include "interface/tervox.h"

#include "interface/frame.h"
#include "interface/point3dstream.h"

#include <stdexcept>

using namespace tessel;

namespace {
// The cast is unchecked, so the handle must be one that tervox_point3dstream_open stored and that
// has not been closed.
point3dstream& stream_of(point3dstream_handle handle) { return *static_cast<point3dstream*>(handle); }
} // namespace

extern "C" TERVOX_API int TERVOX_CALL tervox_point3dstream_open(const char* uri, int sync_to_pps,
                                                                point3dstream_handle* handle)
{
    *handle = nullptr;
    // A null URI throws inside the lambda, so it takes the same path through guarded as a failing
    // constructor. The handle is assigned only once construction has finished; until then it keeps
    // the null set above.
    return guarded([&] {
        if (uri == nullptr) throw std::invalid_argument("no URI given (null)");
        *handle = new point3dstream(uri, sync_to_pps != 0);
    });
}

extern "C" TERVOX_API int TERVOX_CALL tervox_point3dstream_read(point3dstream_handle handle, uint32_t want, float* xyz,
                                                                point_attributes* attributes, uint64_t* timestamps,
                                                                uint32_t* got, int32_t* end_of_frame)
{
    // An exception from read skips the assignment, leaving *got as the caller had it.
    return guarded([&] { *got = stream_of(handle).read(want, xyz, attributes, timestamps, end_of_frame); });
}

extern "C" TERVOX_API int TERVOX_CALL tervox_point3dstream_cancel(point3dstream_handle handle)
{
    // Tested first because stream_of dereferences the handle.
    if (handle == nullptr) return -1;
    return cancel_guarded([&] { stream_of(handle).cancel(); });
}

extern "C" TERVOX_API int TERVOX_CALL tervox_point3dstream_close(point3dstream_handle handle)
{
    return close_handle<point3dstream>(handle);
}
