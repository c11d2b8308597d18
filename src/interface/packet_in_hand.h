#pragma once
// The packet a stream holds between reads. It leaves the hand before it is handled:
// a packet whose handling fails is dropped rather than failing every later read, and
// a fetch that fails leaves nothing behind that points into a buffer the decoder
// may have moved or freed while it grew.

#include "packets/basic_buffer.h"

#include <utility>

namespace tessel {

inline packet_range take_packet(packet_range& in_hand) { return std::exchange(in_hand, packet_range()); }

} // namespace tessel
