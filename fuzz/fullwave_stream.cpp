// The full-waveform stream on a stream file that holds the input.

#include "fuzz_support.h"

using namespace tervox_fuzz;

namespace {

read_result read_records(fullwavestream_handle stream, std::uint32_t want)
{
    std::uint32_t got = unwritten_count;
    const int result = tervox_fullwavestream_read(stream, want, &got);
    return checked_count(result, "tervox_fullwavestream_read returns 0 or -1", want, got);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = input_as_file(data, size);
    fullwavestream_handle stream = &stream; // the open must overwrite it, also when it fails
    const int result = tervox_fullwavestream_open(path.c_str(), &stream);
    if (!opened(result, stream, "tervox_fullwavestream_open returns 0 or -1")) return 0;
    read_to_end([&](std::uint32_t want) { return read_records(stream, want); }, size);
    require(tervox_fullwavestream_close(stream) == 0, "tervox_fullwavestream_close returns 0");
    return 0;
}
