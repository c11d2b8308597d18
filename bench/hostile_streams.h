#pragma once
// Streams that a reader meets from a damaged recording or a hostile peer, each about
// `bytes` long and the same for the same size, next to an ordinary recording to
// compare them with. All are single-layout streams except the multiplexed one.

#include <cstddef>
#include <string>

namespace tervox_bench {

// A scan of the simulator's room: what a scanner really sends.
std::string ordinary_recording(std::size_t bytes);

// Echo and units packets of version 65535, unknown ids of version 65535 and void
// packets with bodies, between shots of the catalogue's own version.
std::string high_version_packets(std::size_t bytes);

// Header packets that define 255 short ids each, every one followed by a run of
// packets under short-id start words.
std::string short_id_headers(std::size_t bytes);

// Packets of several times the framing's longest packet (no start word inside
// them), each after a few ordinary packets: every long one fails a read.
std::string endless_packets(std::size_t bytes);

// Nothing but random words from the escape word up to the long start word.
std::string start_like_words(std::size_t bytes);

// Many jobs announced as the stream goes on, their packets in chunks of a few bytes.
std::string tiny_chunks_many_jobs(std::size_t bytes);

} // namespace tervox_bench
