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
    const std::uint32_t lowest = entries.lowest_version_of(iv.version);
    w.id = iv.id;
    w.steps = static_cast<std::uint8_t>(1 + lowest);
    for (std::uint32_t step = 0; step < w.steps; ++step) {
        w.versions[step] = step == 0 ? iv.version : lowest - step;
        w.types[step] = static_cast<std::uint8_t>(entries.type_of(w.versions[step]));
    }
    w.made = true;
    return w;
}

} // namespace tessel
