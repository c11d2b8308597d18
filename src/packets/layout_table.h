#pragma once
// The layout table as data: for each packet type, its fields in layout order with
// name, bit position, width and kind. The text writer walks it to print any packet
// and the stream writer to build one; both read the same description as the views.

#include "packets/catalogue.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace tessel {

enum class field_kind : std::uint8_t {
    unsigned_int, // width 1 to 64
    signed_int, // two's complement, width 1 to 64
    f32,
    f64,
    text, // count bytes
    array_unsigned, // count elements of width bits
    array_f32, // count elements
    sequence, // width = element bits; the element's fields follow until sequence_end
    sequence_end,
};

struct field_layout {
    std::string_view name;
    field_kind kind;
    std::uint16_t bit; // from the start of the body, or of the element inside a sequence
    std::uint16_t width; // bits of one value (elements for arrays, the element size for a sequence)
    std::uint16_t count; // bytes of a text, elements of an array; 1 otherwise
    bool in_element; // a field of the sequence's element
};

struct packet_layout {
    unsigned type_index = 0;
    unsigned fixed_bits = 0;
    std::span<const field_layout> fields; // in layout order, sequence elements inline
    // The sequence, when the type has one: its bit and element size.
    bool has_sequence = false;
    unsigned sequence_bit = 0;
    unsigned sequence_element_bits = 0;
    std::span<const field_layout> element_fields;
};

// The layout of a type index from 1; the empty layout of "unknown" for 0.
const packet_layout& layout_of(unsigned type_index) noexcept;

} // namespace tessel
