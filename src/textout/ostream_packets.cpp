/*
 * Writes each packet's line in two steps: on_packet puts down the head, then the handler of the
 * type, or on_unknown, adds the values and ends the line. line_open_ links the two steps, and a
 * stream that is null or not good gets nothing.
 */
#include "textout/ostream_packets.h"

#include "packets/catalogue.h"
#include "packets/layout_table.h"
#include "textout/field_text.h"
#include "textout/number_format_guard.h"

namespace tessel {

ostream_packets::ostream_packets(std::ostream* out) : out_(out) {}

void ostream_packets::on_packet(std::uint32_t id, std::uint32_t version)
{
    std::ostream* out = writable();
    if (out == nullptr) return;
    if (line_open_) end_line(*out);
    const number_format_guard format(*out, number_format_guard::field_flags, number_format_guard::field_precision);
    *out << type_name(id, version) << " (" << id << '.' << version << ')';
    line_open_ = true;
}

void ostream_packets::end_line(std::ostream& out)
{
    out << std::endl;
    line_open_ = false;
}

void ostream_packets::write_packet(unsigned type_index, const field_window& body, std::size_t element_count)
{
    // Set before the stream is checked, so the version walk ends even when the line cannot be
    // written.
    try_older_versions = false;
    std::ostream* out = writable();
    if (out == nullptr) return;
    const number_format_guard format(*out, number_format_guard::field_flags, number_format_guard::field_precision);
    write_fields(*out, layout_of(type_index), body, element_count);
    end_line(*out);
}

// Expands to one handler for each entry of the slot list, all of them passing through
// write_packet.
#define TV_SLOT(P) \
    void ostream_packets::on_##P(const P& packet) \
    { \
        write_packet(P::type_index, packet.window(), packet.sequence_info().count); \
    }
#include "packets/handler_slots.def"
#undef TV_SLOT

void ostream_packets::on_unknown(std::uint32_t, std::uint32_t, const word* body_begin, const word* body_end)
{
    try_older_versions = false;
    std::ostream* out = writable();
    if (out == nullptr) return;
    // Only the flags change here; the stream's own precision is passed back in.
    const number_format_guard format(*out, number_format_guard::word_flags, out->precision());
    for (const word* w = body_begin; w != body_end; ++w) *out << ", " << *w;
    end_line(*out);
}

} // namespace tessel
