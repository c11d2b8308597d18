#pragma once
// Bytes lost or inserted move the stream off its word grid: the packets after the
// damage begin at bytes that the decoder's words straddle. Such a start word shows
// in the bytes of the packet that took them in, and it is believed when what follows
// it is packets that fit: one of a type of one length that has that length, or two.
// Data holds start-like bytes off its grid too, but seldom followed by such packets.

#include "packets/packet_fit.h"

#include <cstddef>

namespace tessel {

// In the stream bytes of a packet (start word first) and the bytes known after it,
// the first byte off the packet's word grid where such a start word begins; npos when
// there is none. When more bytes may follow the known ones, more_bytes_needed instead
// of an answer that they could change: a packet followed goes on past them.
std::size_t believed_start_off_grid(const char* bytes, std::size_t packet_bytes, std::size_t known_bytes,
                                    const packet_fit_check& check, bool more_may_follow = false) noexcept;

inline constexpr std::size_t more_bytes_needed = static_cast<std::size_t>(-2);

} // namespace tessel
