#pragma once
// The lines that the text writer gives for packets built word by word.

#include "support/packet_words.h"
#include "textout/ostream_packets.h"

#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace textout_test {

using packet_words::long_packet;
using tessel::word;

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
inline constexpr word f32_one = 0x3F800000; // 1.0
inline constexpr word f32_two = 0x40000000; // 2.0
inline constexpr word f32_three = 0x40400000; // 3.0
inline constexpr word f32_half = 0x3F000000; // 0.5
inline constexpr word f32_minus_half = 0xBF000000; // -0.5
inline constexpr word f32_quarter = 0x3E800000; // 0.25
inline constexpr word f32_two_and_half = 0x40200000; // 2.5

} // namespace textout_test
