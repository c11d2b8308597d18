// A point stream on a stream file that holds the input, with packet text writers
// and waveform writers attached before the first read and after it; their files go
// to a folder that is removed after every input.

#include "fuzz_support.h"

using namespace tervox_fuzz;

namespace {

struct demultiplexer {
    const char* file;
    const char* packet_names;
    const char* class_names;
};

// Every packet; a few by name among names that are none, with runs of blanks; two
// classes; and, attached after the first read, the packets of a scan's structure.
constexpr demultiplexer before_reading[] = {
    {"all.txt", nullptr, "all"},
    {"chosen.txt", "  laser_shot_2angles echo   no_such_packet units_1 ", "status notify"},
};
constexpr demultiplexer after_first_read = {"late.txt", "frame_stop line_start_up frame_start_up", "scan wave"};

void attach(point3dstream_handle stream, const scratch_folder& outputs, const demultiplexer& d)
{
    const std::string file = outputs.file(d.file);
    succeeded(tervox_point3dstream_add_demultiplexer(stream, file.c_str(), d.packet_names, d.class_names),
              "tervox_point3dstream_add_demultiplexer returns 0 or -1");
}

void attach_wave(point3dstream_handle stream, const scratch_folder& outputs, const char* name, int write_index)
{
    const std::string file = outputs.file(name);
    succeeded(tervox_point3dstream_add_wave(stream, file.c_str(), write_index),
              "tervox_point3dstream_add_wave returns 0 or -1");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = input_as_file(data, size);
    const point3dstream_handle stream = open_point_stream(path, 0);
    if (stream == nullptr) return 0;
    const scratch_folder outputs;
    for (const auto& d : before_reading) attach(stream, outputs, d);
    attach_wave(stream, outputs, "first.wfm", static_cast<int>(size & 1));
    read_points(stream, 5, 0);
    attach(stream, outputs, after_first_read);
    // A second waveform writer replaces the first, whose files go.
    if (size % 4 == 3) attach_wave(stream, outputs, "second.wfm", 1);
    read_point_stream(stream, size);
    close_point_stream(stream);
    return 0;
}
