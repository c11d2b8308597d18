/*
 * Generates one struct per packet type by expanding layouts.def with macros that turn each row
 * into accessors. Positions and widths are compile-time constants; reads decode straight from the
 * packet's words and setters write into them. A view holds pointers to those words, not a copy, so
 * setters are const and the words must outlive the view.
 */
#pragma once
// The packet views, one per packet type and named after it (tessel::device_geometry),
// made from the layout table: read accessors name(), write accessors set_name(v),
// arrays as name(i) with name_count, texts as text_value<N>, and the sequence as
// name() returning sequence_of<name_element>.

#include "packets/catalogue.h"
#include "packets/packet_view.h"

#include <bit>
#include <cstdint>
#include <string_view>

namespace tessel {

// Serves packets and sequence elements alike, since both bases provide field_bits and window_; an
// element's window adds the element's own bit offset.
#define TV_FIELD_U(name, bit, width) \
    uint_for<width> name() const { return static_cast<uint_for<width>>(field_bits<bit, width>()); } \
    void set_##name(uint_for<width> v) const { window_.put_bits(bit, width, v); }
// The setter widens through int64 to copy the sign into the upper bits: -2 reaches put_bits as
// 0xFFFFFFFFFFFFFFFE, whatever the field's width.
#define TV_FIELD_S(name, bit, width) \
    int_for<width> name() const { return static_cast<int_for<width>>(sign_extend(field_bits<bit, width>(), width)); } \
    void set_##name(int_for<width> v) const \
    { \
        window_.put_bits(bit, width, static_cast<std::uint64_t>(static_cast<std::int64_t>(v))); \
    }
#define TV_FIELD_F32(name, bit) \
    float name() const { return std::bit_cast<float>(static_cast<std::uint32_t>(field_bits<bit, 32>())); } \
    void set_##name(float v) const { window_.put_f32(bit, v); }
#define TV_FIELD_F64(name, bit) \
    double name() const { return std::bit_cast<double>(field_bits<bit, 64>()); } \
    void set_##name(double v) const { window_.put_f64(bit, v); }
#define TV_FIELD_ARRAY_F32(name, bit, count) \
    static constexpr unsigned name##_count = count; \
    float name(unsigned i) const { return window_.get_f32(bit + 32 * i); } \
    void set_##name(unsigned i, float v) const { window_.put_f32(bit + 32 * i, v); }

#define TV_PACKET(P, fixed) \
    struct P : packet_view { \
        static constexpr unsigned type_index = type::P; \
        static constexpr unsigned fixed_bits = fixed; \
        static constexpr std::string_view type_name = #P;
// Without a sequence, sequence_element_bits is the 0 inherited from packet_view and the setup is
// skipped. With one, a body shorter than the fixed part throws std::range_error. Passing false for
// whole_sequence_used makes required_words count elements only up to the highest one accessed.
#define TV_PACKET_END(P) \
    P(word* body_begin, word* body_end, bool whole_sequence_used = true) : packet_view(body_begin, body_end) \
    { \
        if constexpr (sequence_element_bits != 0) \
            setup_sequence(sequence_bit, sequence_element_bits, whole_sequence_used); \
    } \
    } \
    ;
#define TV_U(P, name, bit, width) TV_FIELD_U(name, bit, width)
#define TV_S(P, name, bit, width) TV_FIELD_S(name, bit, width)
#define TV_F32(P, name, bit) TV_FIELD_F32(name, bit)
#define TV_F64(P, name, bit) TV_FIELD_F64(name, bit)
// The setter fills the whole field: a shorter text is padded with NULs, a longer one is cut at the
// field's size.
#define TV_TEXT(P, name, bit, bytes) \
    static constexpr unsigned name##_bytes = bytes; \
    text_value<bytes> name() const { return get_text<bytes>(window_, bit); } \
    void set_##name(std::string_view t) const { put_text(window_, bit, bytes, t); }
// Value i starts at bit + width * i, so with bit 32 and width 8, value 3 is at bit 56. The index
// is not checked against name_count.
#define TV_ARRAY_U(P, name, bit, count, width) \
    static constexpr unsigned name##_count = count; \
    uint_for<width> name(unsigned i) const { return window_.get_unsigned<uint_for<width>>(bit + (width)*i, width); } \
    void set_##name(unsigned i, uint_for<width> v) const { window_.put_bits(bit + (width)*i, width, v); }
#define TV_ARRAY_F32(P, name, bit, count) TV_FIELD_ARRAY_F32(name, bit, count)
// These constants hide the zeros of packet_view. The element struct stays open so that the element
// rows that follow become its members.
#define TV_SEQUENCE(P, name, bit, element_bits) \
    static constexpr unsigned sequence_bit = bit; \
    static constexpr unsigned sequence_element_bits = element_bits; \
    struct name##_element : element_view { \
        using element_view::element_view;
// The returned object points to this view's seq_ and records there which elements were accessed,
// so it must not outlive the view.
#define TV_SEQUENCE_END(P, name) \
    } \
    ; \
    sequence_of<name##_element> name() const { return {window_, seq_}; }
#define TV_ELEMENT_U(P, name, bit, width) TV_FIELD_U(name, bit, width)
#define TV_ELEMENT_S(P, name, bit, width) TV_FIELD_S(name, bit, width)
#define TV_ELEMENT_F32(P, name, bit) TV_FIELD_F32(name, bit)
#define TV_ELEMENT_F64(P, name, bit) TV_FIELD_F64(name, bit)
#define TV_ELEMENT_ARRAY_F32(P, name, bit, count) TV_FIELD_ARRAY_F32(name, bit, count)

#include "packets/layout_macros.h"
#include "packets/layouts.def"
#include "packets/layout_macros_end.h"

#undef TV_FIELD_U
#undef TV_FIELD_S
#undef TV_FIELD_F32
#undef TV_FIELD_F64
#undef TV_FIELD_ARRAY_F32

} // namespace tessel
