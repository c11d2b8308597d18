// The exported functions that attach side outputs to a point stream.

#include "interface/tervox.h"

#include "interface/frame.h"
#include "interface/name_list.h"
#include "interface/point3dstream.h"
#include "packets/catalogue.h"
#include "textout/file_packets.h"

using namespace tessel;

namespace {

std::string text_or_empty(const char* text) { return text ? std::string(text) : std::string(); }

// Classes first, then the named types (a name that is no type selects "unknown"),
// and always the header type, whose packets define the short ids.
packet_selection selection_of(const std::vector<std::string>& packet_names, const std::vector<std::string>& class_names)
{
    packet_selection s;
    for (const auto& c : class_names) s |= class_selection(c);
    for (const auto& n : packet_names) {
        const id_version iv = id_version_of(n);
        s.set(type_index_of(iv.id, iv.version));
    }
    s.set(type::header);
    return s;
}

} // namespace

extern "C" TERVOX_API int TERVOX_CALL tervox_point3dstream_add_demultiplexer(point3dstream_handle handle,
                                                                             const char* file_name,
                                                                             const char* packet_names,
                                                                             const char* class_names)
{
    return guarded([&] {
        constexpr const char* function = "tervox_point3dstream_add_demultiplexer";
        require_argument(handle, function, "handle");
        const stream_in_use<point3dstream> stream(handle, function);
        const auto packets = split_names(text_or_empty(packet_names));
        const auto classes = split_names(text_or_empty(class_names));
        if (packets.empty() && classes.empty()) return;
        // A file that cannot be created fails the call instead of losing every line.
        auto writer = file_packets::open_or_throw(text_or_empty(file_name));
        writer->selection = selection_of(packets, classes);
        stream->add_demultiplexer(std::move(writer));
    });
}
