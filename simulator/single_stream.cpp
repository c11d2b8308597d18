/*
 * Hands what the packet encoder has buffered to a byte sink, and consumes it only after the write
 * returns, so a write that throws leaves the bytes buffered.
 */
#include "simulator/single_stream.h"

namespace tervox_sim {

single_stream::single_stream(byte_sink& sink, bool write_preamble, std::size_t block_bytes)
    : packet_encoder(block_bytes), sink_(sink)
{
    if (write_preamble) write_bytes(single_preamble);
}

single_stream::~single_stream()
{
    // An exception leaving the destructor would end the program.
    try {
        flush();
    } catch (...) {}
}

void single_stream::flush() { drain(); }

void single_stream::finish()
{
    write_end_marker();
    flush();
}

void single_stream::drain()
{
    const std::string_view bytes = buffered();
    if (bytes.empty()) return;
    sink_.write(bytes);
    consume(bytes.size());
}

} // namespace tervox_sim
