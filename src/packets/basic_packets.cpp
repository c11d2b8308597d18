#include "packets/basic_packets.h"

#include "packets/packet_error.h"
#include "packets/packet_header.h"

namespace tessel {

// The empty defaults record that they ran, so that the version walk can tell a step
// that changed nothing.
void basic_packets::on_packet(std::uint32_t, std::uint32_t) { last_default_ = on_packet_default; }

#define TV_SLOT(P) \
    void basic_packets::on_##P(const P&) { last_default_ = type::P; }
#include "packets/handler_slots.def"
#undef TV_SLOT

void basic_packets::on_unknown(std::uint32_t, std::uint32_t, const word*, const word*) { last_default_ = type::unknown; }

void basic_packets::declare_handlers(const packet_selection& handled, bool uses_on_packet)
{
    declared_ |= handled;
    declared_on_packet_ = declared_on_packet_ || uses_on_packet;
}

void basic_packets::dispatch(word* begin, word* end)
{
    if (begin == end) return;
    const packet_header h = decode_header(begin, end, short_ids_);
    const id_entries& entries = entries_of(h.id);
    try_older_versions = true;
    // Versions from the header's down to 0; the step for version v is k = h.version - v.
    for (std::uint32_t version = h.version;; --version) {
        current_packet = {h.id, version};
        const unsigned t = entries.type_of(version);
        // Whether repeating this step could not change anything: an unselected type
        // calls nothing, a selected one only the empty defaults (and is not declared).
        bool repeat_is_empty = true;
        if (selection.test(t)) {
            repeat_is_empty = offer_step(t, h, version) && !declared_.test(t);
        } else if (t == type::void_data) {
            try_older_versions = false;
        }
        if (!try_older_versions || version == 0) break;
        // The steps down to `lowest` offer the same type again: when repeating this
        // step could not change anything, the walk goes on below them.
        const std::uint32_t lowest = entries.lowest_version_of(version);
        if (lowest < version && repeat_is_empty) {
            if (lowest == 0) {
                current_packet = {h.id, 0};
                break;
            }
            version = lowest;
        }
    }
}

bool basic_packets::offer_step(unsigned type_index, const packet_header& h, std::uint32_t version)
{
    last_default_ = no_default;
    on_packet(h.id, version);
    const bool quiet_on_packet = last_default_ == on_packet_default && !declared_on_packet_;
    last_default_ = no_default;
    offer(type_index, h);
    return quiet_on_packet && last_default_ == type_index;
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
