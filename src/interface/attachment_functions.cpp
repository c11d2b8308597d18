// The exported functions that attach side outputs to a point stream.

#include "interface/tervox.h"

#include "interface/frame.h"
#include "interface/point3dstream.h"
#include <string>

using namespace tessel;

extern "C" TERVOX_API int TERVOX_CALL tervox_point3dstream_add_demultiplexer(point3dstream_handle handle,
                                                                             const char* file_name,
                                                                             const char* packet_names,
                                                                             const char* class_names)
{
    return guarded([&] {
        constexpr const char* function = "tervox_point3dstream_add_demultiplexer";
        require_argument(handle, function, "handle");
        const stream_in_use<point3dstream> stream(handle, function);
        const auto text = [](const char* t) { return t ? std::string(t) : std::string(); };
        stream->add_demultiplexer(text(file_name), text(packet_names), text(class_names));
    });
}
