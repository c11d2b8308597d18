// The point stream on a stream file that holds the input.

#include "fuzz_support.h"

using namespace tervox_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = input_as_file(data, size);
    const point3dstream_handle stream = open_point_stream(path, static_cast<int>(size & 1));
    if (stream == nullptr) return 0;
    read_point_stream(stream, size);
    close_point_stream(stream);
    return 0;
}
