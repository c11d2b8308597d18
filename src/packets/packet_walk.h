#pragma once
// The version walk of one packet, written once for every consumer class: dispatch
// runs it with basic_packets, whose handlers are virtual; a consumer of a final class
// runs it with its own class, and its handlers are called directly.

#include "packets/basic_packets.h"
#include "packets/layout_table.h"
#include "packets/packet_error.h"
#include "packets/packet_header.h"

namespace tessel {

template <class Consumer>
void basic_packets::walk(Consumer& consumer, word* begin, word* end, bool cut_by_end_of_input)
{
    if (begin == end) return;
    basic_packets& self = consumer;
    const std::uint32_t kind = begin[0] & 0xFF;
    self.try_older_versions = true;
    packet_header h;
    const version_walk* w;
    if (kind == long_header_kind || kind == void_header_kind) {
        h = decode_header(begin, end, self.short_ids_);
        w = &self.walk_of_header(h);
    } else {
        w = &self.walk_of_short_id(kind);
        h = {w->id, w->versions[0], begin + 1, end};
    }
    for (std::uint32_t step = 0; step < w->steps; ++step) {
        const std::uint32_t version = w->versions[step];
        const unsigned t = w->types[step];
        self.current_packet = {h.id, version};
        // A packet that the end of the input cut off reaches a handler only with its type's fixed part.
        const bool whole =
            !cut_by_end_of_input || 32 * static_cast<std::size_t>(h.body_end - h.body_begin) >= layout_of(t).fixed_bits;
        if (self.selection.test(t) && whole) {
            consumer.on_packet(h.id, version);
            offer(consumer, t, h);
        } else if (t == type::void_data) {
            self.try_older_versions = false;
        }
        if (!self.try_older_versions) break;
    }
}

template <class View>
void basic_packets::prepare_view(const View& view, const packet_header& h)
{
    note_short_ids(view);
    if (strict_length && view.required_words(View::fixed_bits) > view.body_words())
        TESSEL_THROW_PACKET_ERROR(h.id, h.version, "missing packet data");
}

// A small function per type, reached through one table: each handler call costs a
// call of its own size, not the entry and exit of one function that holds them all.
template <class Consumer>
void basic_packets::offer(Consumer& consumer, unsigned type_index, const packet_header& h)
{
    using offer_function = void (*)(Consumer&, const packet_header&);
    static constexpr auto by_type = [] {
        std::array<offer_function, type_count> table{};
        table.fill([](Consumer&, const packet_header&) {});
#define TV_PACKET(P, fixed) \
    table[type::P] = [](Consumer& to, const packet_header& of) { \
        P view(of.body_begin, of.body_end, type::P != type::header); \
        static_cast<basic_packets&>(to).prepare_view(view, of); \
        to.on_##P(view); \
    };
#include "packets/layout_macros.h"
#include "packets/layouts.def"
#include "packets/layout_macros_end.h"
        return table;
    }();
    if (type_index == type::unknown) {
        consumer.on_unknown(h.id, h.version, h.body_begin, h.body_end);
        return;
    }
    if (type_index < type_count) by_type[type_index](consumer, h);
}

} // namespace tessel
