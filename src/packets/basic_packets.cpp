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
}

} // namespace tessel
