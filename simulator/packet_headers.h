#pragma once
// The header each packet type of a simulated stream gets: a short id when the
// stream's header packet defined one for it, else a long header.

#include "packets/catalogue.h"
#include "simulator/packet_encoder.h"

#include <array>
#include <cstdint>
#include <span>

namespace tervox_sim {

class packet_headers {
public:
    // Writes the stream's header packet: short ids for the given types (none when
    // the list is empty) and the three header texts.
    void write_header_packet(packet_encoder& out, std::span<const unsigned> short_id_types, const header_texts& texts)
    {
        out.define_short_ids(short_id_types, texts);
        short_ids_.fill(0);
        for (std::size_t i = 0; i < short_id_types.size(); ++i)
            short_ids_[short_id_types[i]] = static_cast<std::uint8_t>(i + 1);
    }

    void write(packet_encoder& out, unsigned type_index, std::span<const word> body) const
    {
        if (const std::uint8_t s = short_ids_[type_index]) {
            out.write_short(s, body);
        } else {
            const tessel::id_version iv = tessel::catalogue_entry(type_index);
            out.write_long(id_version_word(iv.id, iv.version), body);
        }
    }

private:
    std::array<std::uint8_t, tessel::type_count> short_ids_{};
};

} // namespace tervox_sim
