// The exported functions of the full-waveform stream.

#include "interface/tervox.h"

#include "interface/frame.h"
#include "interface/fullwavestream.h"

#include <stdexcept>

using namespace tessel;

namespace {
fullwavestream& stream_of(fullwavestream_handle handle) { return *static_cast<fullwavestream*>(handle); }
} // namespace

// The handle is nulled ahead of the guarded part, so a failed open leaves a value that the close
// function ignores.
extern "C" TERVOX_API int TERVOX_CALL tervox_fullwavestream_open(const char* uri, fullwavestream_handle* handle)
{
    *handle = nullptr;
    return guarded([&] {
        if (uri == nullptr) throw std::invalid_argument("no URI given (null)");
        *handle = new fullwavestream(uri);
    });
}

extern "C" TERVOX_API int TERVOX_CALL tervox_fullwavestream_read(fullwavestream_handle handle, uint32_t want,
                                                                 uint32_t* got)
{
    // A read that throws leaves *got unwritten and returns -1.
    return guarded([&] { *got = stream_of(handle).read(want); });
}

extern "C" TERVOX_API int TERVOX_CALL tervox_fullwavestream_cancel(fullwavestream_handle handle)
{
    // Gives the same -1 as a delivered request, so callers can't tell the two apart.
    if (handle == nullptr) return -1;
    return cancel_guarded([&] { stream_of(handle).cancel(); });
}

// Deletes the stream, so the handle must not be used afterwards, nor by another thread during the
// call.
extern "C" TERVOX_API int TERVOX_CALL tervox_fullwavestream_close(fullwavestream_handle handle)
{
    return close_handle<fullwavestream>(handle);
}
