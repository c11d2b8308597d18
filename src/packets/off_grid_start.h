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
// there is none. sound_bytes: the bytes from the packet's start on that are known to
// lie on a sound grid, and more when this call finds more.
std::size_t believed_start_off_grid(const char* bytes, std::size_t packet_bytes, std::size_t known_bytes,
                                    const packet_fit_check& check, std::size_t& sound_bytes) noexcept;

} // namespace tessel
