#pragma once
// The header before each chunk of a multiplexed stream: the payload's length in
// bytes, then the chunk id, each 16 bits little-endian. The framing reads it and the
// simulator writes it through this one definition.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tessel {

inline constexpr std::size_t chunk_header_size = 4;
// The longest payload a header can give.
inline constexpr std::size_t largest_chunk_payload = 0xFFFF;

struct chunk_header {
    std::uint16_t length = 0; // payload bytes after the header; 0: an empty chunk
    std::uint16_t chunk_id = 0;
};

// The header whose chunk_header_size bytes begin at bytes.
template <class Byte>
constexpr chunk_header read_chunk_header(const Byte* bytes)
{
    const auto at = [bytes](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
    return {static_cast<std::uint16_t>(at(0) | at(1) << 8), static_cast<std::uint16_t>(at(2) | at(3) << 8)};
}

constexpr std::array<char, chunk_header_size> chunk_header_bytes(chunk_header h)
{
    return {static_cast<char>(h.length & 0xFF), static_cast<char>(h.length >> 8), static_cast<char>(h.chunk_id & 0xFF),
            static_cast<char>(h.chunk_id >> 8)};
}

} // namespace tessel
