#include "packets/basic_packets.h"

#include <algorithm>

#include "packets/packet_fit.h"
#include "packets/packet_walk.h"

namespace tessel {

void basic_packets::dispatch(word* begin, word* end, bool cut_by_end_of_input)
{
    walk(*this, begin, end, cut_by_end_of_input);
}

void basic_packets::note_short_ids(const header& packet)
{
    assign_short_ids(short_ids_, packet);
    for (auto& w : short_id_walks_) w.made = false;
}

const basic_packets::version_walk& basic_packets::walk_of_header(const packet_header& h) noexcept
{
    header_walk_.make(h.id, h.version, entries_of(h.id));
    return header_walk_;
}

basic_packets::offered_types basic_packets::types_offered_for(unsigned type_index) noexcept
{
    const id_version iv = catalogue_entry(type_index);
    version_walk w;
    w.make(iv.id, iv.version, entries_of(iv.id));
    offered_types offered;
    offered.count = w.steps;
    std::copy(w.types, w.types + w.steps, offered.types);
    return offered;
}

void basic_packets::version_walk::make(std::uint32_t packet_id, std::uint32_t version,
                                       const id_entries& entries) noexcept
{
    const std::uint32_t lowest = entries.lowest_version_of(version);
    id = packet_id;
    // One step for the packet's own version, then one for each version below lowest: version 5 of
    // an id with versions 0 to 2 has lowest 2 and takes three steps, 5, 1, 0.
    steps = static_cast<std::uint8_t>(1 + lowest);
    for (std::uint32_t step = 0; step < steps; ++step) {
        versions[step] = step == 0 ? version : lowest - step;
        types[step] = static_cast<std::uint8_t>(entries.type_of(versions[step]));
    }
    made = true;
}

} // namespace tessel
