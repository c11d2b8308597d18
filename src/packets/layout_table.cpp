/*
 * Builds the array that layout_of reads, during constant evaluation. layouts.def is expanded
 * twice: first into one field array per packet type, then into assignments that pass each array to
 * make_layout and store the result under its type index. The layouts hold spans into those arrays,
 * which have static storage, so the spans stay valid for the whole run.
 */
#include "packets/layout_table.h"

#include <array>

namespace tessel {
namespace {

using fk = field_kind;

#define TV_PACKET(P, fixed) constexpr field_layout P##_fields[] = {
// The closing entry keeps the array from being empty for a type without fields; make_layout leaves
// it out of the fields it exposes.
#define TV_PACKET_END(P) \
    { \
        "", fk::sequence_end, 0, 0, 0, false \
    } \
    } \
    ;
#define TV_U(P, name, bit, width) {#name, fk::unsigned_int, bit, width, 1, false},
#define TV_S(P, name, bit, width) {#name, fk::signed_int, bit, width, 1, false},
#define TV_F32(P, name, bit) {#name, fk::f32, bit, 32, 1, false},
#define TV_F64(P, name, bit) {#name, fk::f64, bit, 64, 1, false},
#define TV_TEXT(P, name, bit, bytes) {#name, fk::text, bit, 8, bytes, false},
#define TV_ARRAY_U(P, name, bit, count, width) {#name, fk::array_unsigned, bit, width, count, false},
#define TV_ARRAY_F32(P, name, bit, count) {#name, fk::array_f32, bit, 32, count, false},
#define TV_SEQUENCE(P, name, bit, element_bits) {#name, fk::sequence, bit, element_bits, 1, false},
#define TV_SEQUENCE_END(P, name) {#name, fk::sequence_end, 0, 0, 0, false},
#define TV_ELEMENT_U(P, name, bit, width) {#name, fk::unsigned_int, bit, width, 1, true},
#define TV_ELEMENT_S(P, name, bit, width) {#name, fk::signed_int, bit, width, 1, true},
#define TV_ELEMENT_F32(P, name, bit) {#name, fk::f32, bit, 32, 1, true},
#define TV_ELEMENT_F64(P, name, bit) {#name, fk::f64, bit, 64, 1, true},
#define TV_ELEMENT_ARRAY_F32(P, name, bit, count) {#name, fk::array_f32, bit, 32, count, true},
#include "packets/layout_macros.h"
#include "packets/layouts.def"
#include "packets/layout_macros_end.h"

// Every table ends with one terminator entry that is not a field.
constexpr packet_layout make_layout(unsigned type_index, unsigned fixed_bits, std::span<const field_layout> all)
{
    packet_layout l;
    l.type_index = type_index;
    l.fixed_bits = fixed_bits;
    l.fields = all.first(all.size() - 1);
    for (std::size_t i = 0; i < l.fields.size(); ++i) {
        if (l.fields[i].kind != fk::sequence) continue;
        l.has_sequence = true;
        l.sequence_bit = l.fields[i].bit;
        l.sequence_element_bits = l.fields[i].width;
        // The element's fields lie between the sequence entry and its end marker: with the
        // sequence at 2 and the marker at 5, subspan(3, 2) takes entries 3 and 4.
        std::size_t end = i + 1;
        while (l.fields[end].kind != fk::sequence_end) ++end;
        l.element_fields = l.fields.subspan(i + 1, end - i - 1);
    }
    return l;
}

constexpr std::array<packet_layout, type_count> make_table()
{
    // A type that layouts.def does not list keeps this default layout, with no fields.
    std::array<packet_layout, type_count> t{};
#define TV_PACKET(P, fixed) t[type::P] = make_layout(type::P, fixed, P##_fields);
#include "packets/layout_macros.h"
#include "packets/layouts.def"
#include "packets/layout_macros_end.h"
    return t;
}

constexpr std::array<packet_layout, type_count> table = make_table();

} // namespace

// An index at or past type_count gets entry 0.
const packet_layout& layout_of(unsigned type_index) noexcept { return table[type_index < type_count ? type_index : 0]; }

} // namespace tessel
