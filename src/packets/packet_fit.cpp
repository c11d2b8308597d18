#include "packets/packet_fit.h"

#include "packets/catalogue.h"
#include "packets/layout_table.h"
#include "packets/packet_header.h"
#include "packets/packet_views.h"

namespace tessel {

void assign_short_ids(short_id_table& short_ids, const header& packet)
{
    const auto ids = packet.packet_ids();
    for (std::size_t i = 0; i < ids.size(); ++i)
        short_ids.assign(static_cast<std::uint32_t>((i + 1) % 256), ids[i].id(), ids[i].version());
}

namespace {
// Most of the short ids that a sound header packet defines are of known types; one
// read off its word grid, or damaged in its list, defines ids that no catalogue holds.
bool defines_known_types(const header& packet)
{
    const auto ids = packet.packet_ids();
    std::size_t defined = 0, known = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i].id() == 0) continue;
        ++defined;
        if (type_index_of(ids[i].id(), ids[i].version()) != type::unknown) ++known;
    }
    return 2 * known >= defined;
}
} // namespace

packet_fit packet_fit_check::check(word* begin, word* end, int* certainty) noexcept
{
    if (begin == end) {
        if (certainty != nullptr) *certainty = 0;
        return packet_fit::fits;
    }
    const std::uint32_t kind = begin[0] & 0xFF;
    if (kind == void_header_kind) {
        if (certainty != nullptr) *certainty = 1;
        return static_cast<std::size_t>(end - begin) > longest_plain_void_words ? packet_fit::long_void
                                                                                : packet_fit::fits;
    }
    if (kind == long_header_kind && end - begin < 2) return packet_fit::wrong_length;
    if (kind != long_header_kind && short_ids_.lookup(kind).id == 0) return packet_fit::undefined_short_id;
    const packet_header h = decode_header(begin, end, short_ids_);
    const id_entries& entries = entries_of(h.id);
    const unsigned t = entries.type_of(h.version);
    if (t == type::unknown) return packet_fit::unknown_type;
    const packet_layout& layout = layout_of(t);
    const auto words = static_cast<std::size_t>(h.body_end - h.body_begin);
    if (32 * words < layout.fixed_bits)
        return layout.has_sequence ? packet_fit::short_sequence : packet_fit::wrong_length;
    // A newer version than the catalogue's may append fields.
    const bool exact_version = entries.count <= 1 ? h.version == catalogue_entry(t).version : h.version < entries.count;
    if (!layout.has_sequence && exact_version && words > (layout.fixed_bits + 31) / 32) return packet_fit::wrong_length;
    if (t == type::header) {
        const header packet(h.body_begin, h.body_end, false);
        if (!defines_known_types(packet)) return packet_fit::unknown_short_ids;
        assign_short_ids(short_ids_, packet);
        wrong_length_last_.reset();
        any_wrong_length_ = false;
        defined_wrong_ = false;
        handler_failed_last_.reset();
        handler_failures_ = 0;
        dropped_.reset();
        any_dropped_ = false;
    } else if (any_wrong_length_ && kind != long_header_kind) {
        wrong_length_last_.reset(kind);
    }
    // What certainty() finds: a header packet judged with the short ids it has just defined.
    if (certainty != nullptr)
        *certainty = t == type::header ? this->certainty(begin, end) : layout.has_sequence || !exact_version ? 1 : 2;
    return packet_fit::fits;
}

bool packet_fit_check::defined_wrong(std::uint32_t kind) noexcept
{
    if (kind == long_header_kind || kind == void_header_kind) return false;
    if (defined_wrong_ || wrong_length_last_.test(kind)) return defined_wrong_ = true;
    wrong_length_last_.set(kind);
    any_wrong_length_ = true;
    return false;
}

void packet_fit_check::handler_failed(std::uint32_t kind) noexcept
{
    if (kind == long_header_kind || kind == void_header_kind) return;
    if (!handler_failed_last_.test(kind)) {
        handler_failed_last_.set(kind);
        ++handler_failures_;
        return;
    }
    dropped_.set(kind);
    any_dropped_ = true;
    defined_wrong_ = true;
}

bool packet_fit_check::may_grow_to(const word* begin, std::size_t words) const noexcept
{
    if (words < 2) return true;
    const std::uint32_t kind = begin[0] & 0xFF;
    if (kind == void_header_kind) return words <= longest_plain_void_words;
    std::uint32_t id = 0, version = 0;
    std::size_t body = words - 1;
    if (kind == long_header_kind) {
        id = begin[1] >> 16;
        version = begin[1] & 0xFFFF;
        body = words - 2;
    } else {
        const id_version iv = short_ids_.lookup(kind);
        if (iv.id == 0) return false;
        id = iv.id;
        version = iv.version;
    }
    const id_entries& entries = entries_of(id);
    const unsigned t = entries.type_of(version);
    if (t == type::unknown) return false;
    const packet_layout& layout = layout_of(t);
    const bool exact_version = entries.count <= 1 ? version == catalogue_entry(t).version : version < entries.count;
    return layout.has_sequence || !exact_version || body <= (layout.fixed_bits + 31) / 32;
}

int packet_fit_check::certainty(const word* begin, const word* end) const noexcept
{
    if (end - begin < 1) return 0;
    return certainty_of(begin[0], end - begin > 1 ? begin[1] : 0, static_cast<std::size_t>(end - begin));
}

int packet_fit_check::certainty_of(word start, word second, std::size_t words) const noexcept
{
    const std::uint32_t kind = start & 0xFF;
    if (kind == void_header_kind) return words <= longest_plain_void_words ? 1 : 0;
    std::uint32_t id = 0, version = 0;
    std::size_t body = words - 1;
    if (kind == long_header_kind) {
        if (words < 2) return 0;
        id = second >> 16;
        version = second & 0xFFFF;
        body = words - 2;
    } else {
        const id_version iv = short_ids_.lookup(kind);
        if (iv.id == 0) return 0;
        id = iv.id;
        version = iv.version;
    }
    const id_entries& entries = entries_of(id);
    const unsigned t = entries.type_of(version);
    if (t == type::unknown) return 0;
    const packet_layout& layout = layout_of(t);
    if (32 * body < layout.fixed_bits) return 0;
    const bool exact_version = entries.count <= 1 ? version == catalogue_entry(t).version : version < entries.count;
    if (layout.has_sequence || !exact_version) return 1;
    return body == (layout.fixed_bits + 31) / 32 ? 2 : 0;
}

const char* fit_text(packet_fit fit) noexcept
{
    switch (fit) {
    case packet_fit::fits:
        return "a packet that fits its type";
    case packet_fit::unknown_type:
        return "a packet of no known type";
    case packet_fit::undefined_short_id:
        return "a packet of a short id that no header defined";
    case packet_fit::wrong_length:
    case packet_fit::short_sequence:
        return "a packet of a length that its type cannot have";
    case packet_fit::long_void:
        return "a void packet that holds bytes off its word grid";
    case packet_fit::unknown_short_ids:
        return "a header packet that defines short ids of no known type";
    }
    return "";
}

} // namespace tessel
