#pragma once
// Faults that a dovy sender can put into its datagrams, for testing receivers.
// Datagrams count from 1 and are the stream's own: the first one carries the
// stream's first bytes.

#include <cstdint>
#include <set>
#include <string>

namespace tervox_tools {

struct dovy_faults {
    std::set<std::uint64_t> drop; // left out
    std::set<std::uint64_t> duplicate; // sent twice in a row
    std::set<std::uint64_t> reorder; // sent after the datagram that follows it
    std::set<std::uint64_t> junk; // preceded by a datagram of junk: its own bytes, complemented
    std::set<std::uint64_t> empty; // preceded by an empty datagram, which ends a stream early
    std::set<std::uint64_t> oversize; // holds the largest UDP payload of stream bytes (65507)
    // This datagram and all after it, the empty one at the end included, are
    // lost: the sender falls silent. 0: nothing is lost.
    std::uint64_t lose_from = 0;
    // When not empty, a second socket bound to this local address (on a port
    // of its own) sends each datagram again, right after the first socket.
    std::string second_sender;
};

} // namespace tervox_tools
