#pragma once
// The assembly state of one substream (job) of a qvs stream: the word being
// put together from its bytes and the packet being put together from its words.

#include "wire/stream_preamble.h"
#include "framing/word_vector.h"

#include <cstdint>
#include <vector>

namespace tessel {

struct qvs_substream {
    explicit qvs_substream(std::uint16_t job_number) : job(job_number) {}

    std::uint16_t job;
    // The word being assembled, little-endian: byte i of the stream is bits 8i to 8i+7.
    std::uint32_t word = 0;
    std::uint8_t byte_count = 0;
    // Between packets: words are dropped until a start word.
    bool awaiting_start = true;
    // The held word (a start word that ended the last packet) opens the next one.
    bool reexamine = false;
    // Stream positions of the held word and of the packet being assembled, for errors.
    std::uint64_t held_start = 0;
    std::uint64_t packet_start = 0;
    // Bytes passed over in the search for a start word since the last one.
    std::uint64_t bytes_without_start = 0;
    // The previous word was the escape word.
    bool escape_pending = false;
    // The final packet at the end of the input has been delivered.
    bool flushed = false;
    // The substream's own single preamble has not been read yet.
    bool preamble_expected = true;
    // The packet being assembled, start word first; a delivered packet points into it.
    word_vector packet_words;
    // The stream bytes of the packet being assembled that have left the input buffer,
    // start word first: a packet that proves damaged is searched again byte by byte.
    std::vector<char> spilled;
    // The packet's length at which it is checked next.
    std::size_t next_length_check = 64;
    std::uint8_t preamble_count = 0;
    preamble_bytes preamble{};
};

} // namespace tessel
