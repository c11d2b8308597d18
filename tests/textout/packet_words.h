#pragma once
// Packets built word by word for the text writer's tests, and the lines they give.

#include "textout/ostream_packets.h"

#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace textout_test {

using tessel::word;

// A packet with a long header: start word 0xFFFFFFFF, then id << 16 | version, then the body.
inline std::vector<word> long_packet(std::uint32_t id, std::uint32_t version, std::initializer_list<word> body = {})
{
    std::vector<word> words{0xFFFFFFFFu, id << 16 | version};
    words.insert(words.end(), body);
    return words;
}

inline void dispatch(tessel::basic_packets& handler, std::vector<word>& packet)
{
    handler.dispatch(packet.data(), packet.data() + packet.size());
}

// The text that a writer with `selection` gives for the packets, in order.
inline std::string lines_of(std::vector<std::vector<word>> packets,
                            const tessel::packet_selection& selection = tessel::packet_selection::all())
{
    std::ostringstream out;
    tessel::ostream_packets writer(&out);
    writer.selection = selection;
    for (auto& p : packets) dispatch(writer, p);
    return out.str();
}

inline std::string line_of(std::vector<word> packet) { return lines_of({std::move(packet)}); }

// IEEE 754 single bit patterns used in the tests.
inline constexpr word f32_one = 0x3F800000;          // 1.0
inline constexpr word f32_two = 0x40000000;          // 2.0
inline constexpr word f32_three = 0x40400000;        // 3.0
inline constexpr word f32_half = 0x3F000000;         // 0.5
inline constexpr word f32_minus_half = 0xBF000000;   // -0.5
inline constexpr word f32_quarter = 0x3E800000;      // 0.25
inline constexpr word f32_two_and_half = 0x40200000; // 2.5

} // namespace textout_test
