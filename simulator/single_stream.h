#pragma once
// The single layout: a 16-byte preamble, then packets. The qvs single layout and
// the kxt framing are the same bytes.
//
//   std::string bytes;
//   tervox_sim::string_sink sink(bytes);
//   tervox_sim::single_stream stream(sink);
//   stream.write(tervox_sim::packet_builder("units").set("range_unit", 0.001));
//   stream.finish();

#include "simulator/byte_sink.h"
#include "simulator/packet_encoder.h"

namespace tervox_sim {

class single_stream final : public packet_encoder {
public:
    // Writes the single preamble first unless told not to (for a stream that
    // continues another one, or a test that wants its own first bytes).
    explicit single_stream(byte_sink& sink, bool write_preamble = true, std::size_t block_bytes = 1 << 16);
    // Hands buffered bytes to the sink; failures are dropped here, so call finish
    // or flush to see them.
    ~single_stream() override;

    // Hands every buffered byte to the sink.
    void flush();
    // Writes the end marker (a void start word) and flushes.
    void finish();

private:
    void drain() override;

    byte_sink& sink_;
};

} // namespace tervox_sim
