#include "packets/basic_packets.h"

#include "packets/packet_walk.h"

namespace tessel {

void basic_packets::dispatch(word* begin, word* end, bool cut_by_end_of_input)
{
    walk(*this, begin, end, cut_by_end_of_input);
}

void basic_packets::note_short_ids(const header& packet)
{
    const auto ids = packet.packet_ids();
    for (std::size_t i = 0; i < ids.size(); ++i)
        short_ids_.assign(static_cast<std::uint32_t>((i + 1) % 256), ids[i].id(), ids[i].version());
    for (auto& w : short_id_walks_) w.made = false;
}

const basic_packets::short_id_walk& basic_packets::make_walk_of_short_id(std::uint32_t kind) noexcept
{
    short_id_walk& w = short_id_walks_[kind];
    const id_version iv = short_ids_.lookup(kind);
    const id_entries& entries = short_ids_.catalogue_entries(kind);
    w.id = iv.id;
    w.version = iv.version;
    w.lowest = entries.lowest_version_of(iv.version);
    w.types[0] = static_cast<std::uint8_t>(entries.type_of(iv.version));
    w.steps = static_cast<std::uint8_t>(1 + w.lowest);
    for (std::uint32_t j = 1; j < w.steps; ++j) w.types[j] = static_cast<std::uint8_t>(entries.type_of(w.lowest - j));
    w.made = true;
    return w;
}

} // namespace tessel
