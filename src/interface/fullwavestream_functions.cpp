// The exported functions of the full-waveform stream.

#include "interface/tervox.h"

#include "interface/frame.h"
#include "interface/fullwavestream.h"

#include <memory>
#include <stdexcept>

using namespace tessel;

extern "C" TERVOX_API int TERVOX_CALL tervox_fullwavestream_open(const char* uri, fullwavestream_handle* handle)
{
    return open_handle<fullwavestream>(handle, "tervox_fullwavestream_open", [&] {
        if (uri == nullptr) throw std::invalid_argument("no URI given (null)");
        return std::make_shared<fullwavestream>(uri);
    });
}

extern "C" TERVOX_API int TERVOX_CALL tervox_fullwavestream_read(fullwavestream_handle handle, uint32_t want,
                                                                 uint32_t* got)
{
    return guarded([&] {
        constexpr const char* function = "tervox_fullwavestream_read";
        require_argument(handle, function, "handle");
        require_argument(got, function, "got");
        const stream_in_use<fullwavestream> stream(handle, function);
        *got = stream->read(want);
    });
}

extern "C" TERVOX_API int TERVOX_CALL tervox_fullwavestream_cancel(fullwavestream_handle handle)
{
    return cancel_handle<fullwavestream>(handle, "tervox_fullwavestream_cancel");
}

extern "C" TERVOX_API int TERVOX_CALL tervox_fullwavestream_close(fullwavestream_handle handle)
{
    return close_handle<fullwavestream>(handle, "tervox_fullwavestream_close");
}
