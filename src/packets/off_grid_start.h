#pragma once
// Bytes lost or inserted move the stream off its word grid: the packets after the
// damage begin at bytes that the decoder's words straddle. Such a start word shows
// in the bytes of the packet that took them in, and it is believed when what follows
// it is packets that fit: one of a type of one length that has that length, or two.
// Data holds start-like bytes off its grid too, but seldom followed by such packets.

#include "packets/packet_fit.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace tessel {

// The packets last followed on a grid, by the stream position of their start: each
// is followed once, and what is found of it is the same whoever asks.
class followed_packets {
public:
    struct packet {
        std::uint64_t start = ~std::uint64_t{0};
        std::uint64_t end = 0;
        bool fits = false;
    };
    const packet* find(std::uint64_t start) const noexcept
    {
        for (const packet& p : packets_)
            if (p.start == start) return &p;
        return nullptr;
    }
    void add(const packet& p) noexcept { packets_[next_++ % std::size(packets_)] = p; }
    void clear() noexcept { *this = followed_packets(); }

private:
    packet packets_[8];
    std::size_t next_ = 0;
};

inline constexpr std::size_t more_bytes_needed = static_cast<std::size_t>(-2);
// Packets longer than this (in words, start word included) are not followed far
// enough to be believed, and no sound grid is taken to have made them.
inline constexpr std::size_t longest_followed_words = 256;

// In the stream bytes of a packet (start word first, at stream position `at`) and the
// bytes known after it, the first byte off the packet's word grid where such a start
// word begins; npos when there is none. When more bytes may follow the known ones,
// more_bytes_needed instead of an answer that they could change. `input_ends`: the
// known bytes are the last of the stream.
std::size_t believed_start_off_grid(const char* bytes, std::size_t packet_bytes, std::size_t known_bytes,
                                    const packet_fit_check& check, std::uint64_t at, followed_packets& followed,
                                    bool more_may_follow = false, bool input_ends = false) noexcept;

} // namespace tessel
