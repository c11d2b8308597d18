#pragma once
// The datagrams that a dovy sender sends, in order, as pieces of the stream's
// bytes, with the faults applied.

#include "dovy_faults.h"
#include "wire/network_defaults.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tervox_tools {

struct planned_datagram {
    std::size_t offset = 0;
    std::size_t size = 0; // 0: an empty datagram
    bool junk = false; // the bytes complemented
};

// The stream of stream_size bytes cut into datagrams of datagram_size bytes
// (the last one shorter), the faults applied, then the empty datagram that
// ends the stream when end_datagram is set and lose_from loses nothing.
std::vector<planned_datagram> plan_datagrams(std::size_t stream_size, std::uint32_t datagram_size,
                                             const dovy_faults& faults, bool end_datagram);

using tessel::largest_udp_payload;

} // namespace tervox_tools
