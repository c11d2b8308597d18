#pragma once
// The object behind a fullwavestream_handle: a kxt stream's connection, its decoder
// and the handler that runs the point cloud and the full-waveform extraction.

#include "connection/basic_connection.h"
#include "framing/decoder_kxtmarker.h"
#include "interface/fullwave_trafo.h"
#include "packets/basic_buffer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace tessel {

class fullwavestream {
public:
    // Opens the connection and reads the first packet, which checks the preamble.
    explicit fullwavestream(const std::string& uri);
    ~fullwavestream();

    fullwavestream(const fullwavestream&) = delete;
    fullwavestream& operator=(const fullwavestream&) = delete;

    // Dispatches packets until want full-waveform records are complete or the input
    // has ended; returns the number of records completed.
    std::uint32_t read(std::uint32_t want);
    // The first request ends the stream at a clean point, every later one stops it at once.
    void cancel();
    // Closes the connection; failures are discarded.
    void close() noexcept;

private:
    std::shared_ptr<basic_rconnection> connection_;
    std::shared_ptr<decoder_kxtmarker> decoder_;
    packet_range current_;
    std::shared_ptr<fullwave_trafo> trafo_;
    std::atomic<bool> cancel_requested_ = false;
};

} // namespace tessel
