/*
 * Appends a packet to a string by growing it to the worst-case size, encoding in place and cutting
 * off the unused tail.
 */
#include "simulator/stream_encoding.h"

namespace tervox_sim {

void append_escaped(std::string& out, std::span<const word> packet_words)
{
    const std::size_t old_size = out.size();
    out.resize(old_size + max_encoded_bytes(packet_words.size()));
    char* end = encode_packet(out.data() + old_size, packet_words);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

} // namespace tervox_sim
