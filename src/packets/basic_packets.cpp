#include "packets/basic_packets.h"

#include "packets/layout_table.h"
#include "packets/packet_error.h"
#include "packets/packet_header.h"

namespace tessel {

void basic_packets::on_packet(std::uint32_t, std::uint32_t) {}

#define TV_SLOT(P) \
    void basic_packets::on_##P(const P&) {}
#include "packets/handler_slots.def"
#undef TV_SLOT

void basic_packets::on_unknown(std::uint32_t, std::uint32_t, const word*, const word*) {}

void basic_packets::dispatch(word* begin, word* end, bool cut_by_end_of_input)
{
    if (begin == end) return;
    const packet_header h = decode_header(begin, end, short_ids_);
    const id_entries& entries = entries_of(h.id);
    try_older_versions = true;
    // From the header's version down: each type under the newest version that maps to it.
    for (std::uint32_t version = h.version;;) {
        current_packet = {h.id, version};
        const unsigned t = entries.type_of(version);
        const bool whole = !cut_by_end_of_input ||
                           32 * static_cast<std::size_t>(h.body_end - h.body_begin) >= layout_of(t).fixed_bits;
        if (selection.test(t) && whole) {
            on_packet(h.id, version);
            offer(t, h);
        } else if (t == type::void_data) {
            try_older_versions = false;
        }
        const std::uint32_t lowest = entries.lowest_version_of(version);
        if (!try_older_versions || lowest == 0) break;
        version = lowest - 1;
    }
}

void basic_packets::note_short_ids(const header& packet)
{
    const auto ids = packet.packet_ids();
    for (std::size_t i = 0; i < ids.size(); ++i)
        short_ids_.assign(static_cast<std::uint32_t>((i + 1) % 256), ids[i].id(), ids[i].version());
}

void basic_packets::offer(unsigned type_index, const packet_header& h)
{
    if (type_index == type::unknown) {
        on_unknown(h.id, h.version, h.body_begin, h.body_end);
        return;
    }
    switch (type_index) {
#define TV_PACKET(P, fixed)                                                                 \
    case type::P: {                                                                         \
        P view(h.body_begin, h.body_end, type::P != type::header);                          \
        note_short_ids(view);                                                               \
        if (strict_length && view.required_words(P::fixed_bits) > view.body_words())        \
            TESSEL_THROW_PACKET_ERROR(h.id, h.version, "missing packet data");             \
        on_##P(view);                                                                       \
        break;                                                                              \
    }
#include "packets/layout_macros.h"
#include "packets/layouts.def"
#include "packets/layout_macros_end.h"
    default:
        break;
    }
}

} // namespace tessel
