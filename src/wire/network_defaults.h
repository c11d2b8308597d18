#pragma once
// The numbers that the live streams' peers agree on without saying them: the port
// that a kelm server listens on and a dovy sender sends to when none is given, and
// the most that one UDP datagram over IPv4 carries.

#include <cstdint>

namespace tessel {

inline constexpr std::uint16_t default_stream_port = 20001;
// The same port as a URI's service text.
inline constexpr const char* default_stream_service = "20001";
// 65535 bytes less the IPv4 and UDP headers (20 and 8 bytes).
inline constexpr std::uint32_t largest_udp_payload = 65507;

} // namespace tessel
