#pragma once
// The multiplexed layout: the multiplex preamble, then chunks of u16 payload length,
// u16 chunk id and the payload. The first chunk of an id announces a job with the
// text "name,description"; the later chunks of that id carry the job's data, which
// begins with the job's own single preamble. Jobs buffer their data and emit a
// chunk whenever chunk_size bytes are ready, so jobs that are written in turn come
// out as interleaved chunks.
//
//   tervox_sim::multiplex_stream mux(sink, 512);
//   auto& a = mux.announce("scan_a", "first scan");
//   auto& b = mux.announce("scan_b", "second scan");
//   a.write(...); b.write(...); a.write(...);
//   mux.finish();

#include "simulator/byte_sink.h"
#include "simulator/packet_encoder.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace tervox_sim {

class multiplex_stream {
public:
    class job;

    // chunk_size: payload bytes of a full data chunk, 1 to 65535 (std::invalid_argument otherwise).
    explicit multiplex_stream(byte_sink& sink, std::size_t chunk_size = 4096);
    ~multiplex_stream(); // flushes; failures are dropped, call finish or flush to see them
    multiplex_stream(const multiplex_stream&) = delete;
    multiplex_stream& operator=(const multiplex_stream&) = delete;

    // Announces a job on the next chunk id (one above the highest used so far, 0
    // first) or on a chosen one, and writes its single preamble as its first data.
    // An id already in use, or a text longer than 65535 bytes, throws std::invalid_argument.
    job& announce(std::string_view name, std::string_view description);
    job& announce(std::uint16_t chunk_id, std::string_view name, std::string_view description);

    // A chunk of length 0 with this id; readers skip it.
    void write_empty_chunk(std::uint16_t chunk_id);
    // Any chunk as given (at most 65535 bytes), for broken or unusual streams.
    void write_raw_chunk(std::uint16_t chunk_id, std::string_view payload);

    // Emits every job's buffered data (a short chunk where less than chunk_size is
    // ready), in announcement order, and hands everything to the sink.
    void flush();
    // Writes each job's end marker, then flushes.
    void finish();

    std::size_t chunk_size() const { return chunk_size_; }

private:
    void emit_chunk(std::uint16_t chunk_id, std::string_view payload);
    void emit_output_if_full();

    byte_sink& sink_;
    std::size_t chunk_size_;
    std::string output_;
    std::deque<std::unique_ptr<job>> jobs_;
    int highest_id_ = -1;
};

// The packets of one job; written like a single_stream.
class multiplex_stream::job final : public packet_encoder {
public:
    std::uint16_t chunk_id() const { return chunk_id_; }
    // Emits the buffered data as chunks now, the last one possibly short.
    void flush();

private:
    friend class multiplex_stream;
    job(multiplex_stream& owner, std::uint16_t chunk_id);
    void drain() override;
    void emit(bool all);

    multiplex_stream& owner_;
    std::uint16_t chunk_id_;
};

} // namespace tervox_sim
