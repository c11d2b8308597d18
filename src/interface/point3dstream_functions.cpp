// The exported functions of the point stream.

#include "interface/tervox.h"

#include "interface/frame.h"
#include "interface/point3dstream.h"

#include <memory>
#include <stdexcept>

using namespace tessel;

extern "C" TERVOX_API int TERVOX_CALL tervox_point3dstream_open(const char* uri, int sync_to_pps,
                                                                point3dstream_handle* handle)
{
    return open_handle<point3dstream>(handle, "tervox_point3dstream_open", [&] {
        if (uri == nullptr) throw std::invalid_argument("no URI given (null)");
        return std::make_shared<point3dstream>(uri, sync_to_pps != 0);
    });
}

extern "C" TERVOX_API int TERVOX_CALL tervox_point3dstream_read(point3dstream_handle handle, uint32_t want, float* xyz,
                                                                point_attributes* attributes, uint64_t* timestamps,
                                                                uint32_t* got, int32_t* end_of_frame)
{
    if (end_of_frame != nullptr) *end_of_frame = 0;
    return guarded([&] {
        constexpr const char* function = "tervox_point3dstream_read";
        require_argument(handle, function, "handle");
        require_argument(got, function, "got");
        require_argument(end_of_frame, function, "end_of_frame");
        const stream_in_use<point3dstream> stream(handle, function);
        *got = stream->read(want, xyz, attributes, timestamps, end_of_frame);
    });
}

extern "C" TERVOX_API int TERVOX_CALL tervox_point3dstream_cancel(point3dstream_handle handle)
{
    return cancel_handle<point3dstream>(handle, "tervox_point3dstream_cancel");
}

extern "C" TERVOX_API int TERVOX_CALL tervox_point3dstream_close(point3dstream_handle handle)
{
    return close_handle<point3dstream>(handle, "tervox_point3dstream_close");
}
