// The exported function that attaches a waveform file writer to a point stream.

#include "interface/tervox.h"

#include "interface/frame.h"
#include "interface/point3dstream.h"
#include "wfm/wfmwriter.h"

#include <string>

using namespace tessel;

extern "C" TERVOX_API int TERVOX_CALL tervox_point3dstream_add_wave(point3dstream_handle handle, const char* file_name,
                                                                    int write_index)
{
    return guarded([&] {
        constexpr const char* function = "tervox_point3dstream_add_wave";
        require_argument(handle, function, "handle");
        const stream_in_use<point3dstream> stream(handle, function);
        stream->add_wave(file_name ? file_name : "", write_index != 0);
    });
}
