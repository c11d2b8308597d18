#pragma once
// The word buffer of the kxt framing: a ring that the connection fills, followed
// by a headroom in which a packet that wraps at the ring end is made contiguous.

#include "wire/stream_words.h"
#include "packets/basic_buffer.h"

#include <cstdint>
#include <memory>

namespace tessel {

class basic_kxtmarker {
public:
    using word = std::uint32_t;

    // Growth never goes beyond this many words of buffer or of headroom.
    static constexpr std::uint32_t max_words = max_packet_words;

    // The ring is size_words - headroom_words words and holds at least two.
    basic_kxtmarker(std::uint32_t size_words, std::uint32_t headroom_words, bool with_preamble);
    virtual ~basic_kxtmarker() = default;

    basic_kxtmarker(const basic_kxtmarker&) = delete;
    basic_kxtmarker& operator=(const basic_kxtmarker&) = delete;

    // Sets the range to the next packet, start word first; empty once the input is exhausted.
    virtual void get(packet_range& packet) = 0;
    // Commits the words written into the region and sets it to the next free region.
    virtual void next_region(basic_buffer& region) = 0;

    // Grows the buffer to size_words with headroom_words of headroom, keeping the
    // words from tail to head and the headroom; the words from tail on and the
    // headroom move by the growth of the ring, and head, tail and the cursor with
    // them. Does nothing when either part would shrink; fails beyond max_words.
    void attempt_to_resize(std::uint32_t size_words, std::uint32_t headroom_words);

    std::uint32_t size_words() const { return size_words_; }
    std::uint32_t headroom_words() const { return headroom_words_; }

protected:
    std::uint32_t ring_end() const { return size_words_ - headroom_words_; }
    // One word stays free: the ring is full when head is one word behind tail.
    bool ring_full() const { return advanced(head_, 1) == tail_; }
    // The free words from head on that can be filled in one piece.
    basic_buffer free_region();
    // A ring position moved on by n words, wrapped at the ring end.
    std::uint32_t advanced(std::uint32_t position, std::uint32_t n) const;
    word* at(std::uint32_t position) const { return buffer_.get() + position; }

    std::uint32_t size_words_;
    std::uint32_t headroom_words_;
    std::unique_ptr<word[]> buffer_;
    // Next word written from the connection.
    std::uint32_t head_ = 0;
    // First word of the packet being assembled; the ring words from tail to head are in use.
    std::uint32_t tail_ = 0;
    // Next word to decode.
    std::uint32_t cursor_ = 0;
    bool input_ended_ = false;
    bool with_preamble_;
    // Region of the buffer being filled from the connection; emptied by a resize.
    basic_buffer fill_region_;
};

} // namespace tessel
