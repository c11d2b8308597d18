#pragma once
// Loopback UDP ports for the dovy tests, which cannot hand the receiver port 0: the
// sender must know the port before the receiver binds it.

#include <cstdint>
#include <string>

namespace tervox_test {

// A UDP port that was free a moment ago.
std::uint16_t free_udp_port();

// True once somebody has bound the port (a bind of our own fails).
bool port_taken(std::uint16_t port);

// True when a receiver's failure says that another program took its port first
// (wine gives that error, 10048, no text).
bool port_stolen(const std::string& failure);

} // namespace tervox_test
