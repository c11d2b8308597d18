// The layout table checked as data (order, overlap, fixed parts, names, kinds), and
// the two things made from it checked to agree: every accessor of every packet view
// (what handlers read) reads the bits that the run-time table (what the text writer
// reads) names. Whether a row's bit positions are right is not checked here: both sides
// come from the same row. The hand-made streams of tests/data pin them (see
// tests/capi/fixture_streams_test.cpp).

#include "packets/layout_table.h"
#include "packets/packet_views.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

using namespace tessel;

namespace {

// Smallest standard integer size that holds the width: 9 bits need 16, 33 need 64.
constexpr unsigned holding_bits(unsigned width) { return width <= 8 ? 8 : width <= 16 ? 16 : width <= 32 ? 32 : 64; }

unsigned field_bits(const field_layout& f)
{
    switch (f.kind) {
    case field_kind::text:
    case field_kind::array_unsigned:
    case field_kind::array_f32:
        // Arrays and texts take count items of width bits with no gaps between them, so three
        // 10-bit items make 30 bits.
        return unsigned{f.width} * f.count;
    case field_kind::sequence:
    case field_kind::sequence_end:
        // How long a sequence is depends on the packet, so its rows add nothing to the fixed
        // extent.
        return 0;
    default:
        return f.width;
    }
}

// "field_7" -> 7; -1 for a name of another form.
int field_number(std::string_view name)
{
    // The bare prefix with no digits also counts as another form.
    if (name.substr(0, 6) != "field_" || name.size() == 6) return -1;
    int n = 0;
    for (char c : name.substr(6)) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Fields in ascending order, each starting at or after the end of the one before and
// (for elements) ending inside the element; field_k names numbered by position.
void expect_ordered_fields(std::string_view type, std::span<const field_layout> fields, unsigned limit)
{
    // One past the last bit used so far. Gaps between fields are allowed, overlaps are not.
    unsigned end = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const field_layout& f = fields[i];
        EXPECT_GE(f.bit, end) << type << "." << f.name << " overlaps the field before it";
        end = f.bit + field_bits(f);
        // A limit of 0 means that the list has no outer bound to keep to, as for top-level fields.
        if (limit != 0) {
            EXPECT_LE(end, limit) << type << "." << f.name << " runs past its element";
        }
        const int number = field_number(f.name);
        // Only numbered names are checked, and the count includes the named fields before them:
        // field_3 must be the fourth field, whatever the first three are called.
        if (number >= 0) {
            EXPECT_EQ(number, static_cast<int>(i)) << type << "." << f.name << " is field " << i;
        }
    }
}

const field_layout& named(const packet_layout& l, std::string_view name, bool in_element)
{
    // in_element separates a top-level field from an element field of the same name. End markers
    // are skipped because they describe no data.
    for (const field_layout& f : l.fields)
        if (f.name == name && f.in_element == in_element && f.kind != field_kind::sequence_end) return f;
    ADD_FAILURE() << "no field " << name << " in " << type_name(l.type_index);
    // ADD_FAILURE does not stop the test, so the caller still needs a valid reference. The static
    // object outlives the call.
    static const field_layout none{};
    return none;
}

} // namespace

TEST(LayoutTable, EveryTypeHasItsLayoutAndUnknownHasNone)
{
    EXPECT_TRUE(layout_of(type::unknown).fields.empty());
    EXPECT_EQ(layout_of(type::unknown).fixed_bits, 0u);
    for (unsigned t = 1; t < type_count; ++t) EXPECT_EQ(layout_of(t).type_index, t) << type_name(t);
    // An index that is too large gives the empty layout of unknown and does not read past the
    // table.
    EXPECT_EQ(layout_of(type_count).type_index, 0u) << "an index past the catalogue is unknown";
}

TEST(LayoutTable, FieldsAscendNeverOverlapAndAreNumberedByPosition)
{
    for (unsigned t = 1; t < type_count; ++t) {
        const packet_layout& l = layout_of(t);
        const std::string_view name = type_name(t);
        // Element fields are kept out because their positions count from the start of an element;
        // mixed with packet positions they would look like overlaps.
        std::vector<field_layout> top;
        for (const field_layout& f : l.fields)
            if (!f.in_element && f.kind != field_kind::sequence_end) top.push_back(f);
        expect_ordered_fields(name, top, 0);
        if (l.has_sequence) {
            // Nothing can follow the sequence, as its length varies and a later field would have
            // no fixed position.
            EXPECT_EQ(top.back().kind, field_kind::sequence) << name << ": the sequence comes last";
            EXPECT_FALSE(l.element_fields.empty()) << name;
            for (const field_layout& e : l.element_fields) EXPECT_TRUE(e.in_element) << name << "." << e.name;
            // Here the element size is the limit: a field running past it would read into the next
            // element.
            expect_ordered_fields(name, l.element_fields, l.sequence_element_bits);
        }
        unsigned sequences = 0;
        for (const field_layout& f : top) sequences += f.kind == field_kind::sequence;
        EXPECT_EQ(sequences, l.has_sequence ? 1u : 0u) << name << ": at most one sequence";
    }
}

TEST(LayoutTable, FixedPartEndsWhereTheFixedFieldsEnd)
{
    for (unsigned t = 1; t < type_count; ++t) {
        const packet_layout& l = layout_of(t);
        const std::string_view name = type_name(t);
        if (l.has_sequence) {
            // Strict length checks the fixed part, so a packet with a sequence is complete once it
            // reaches the first element.
            EXPECT_EQ(l.fixed_bits, l.sequence_bit) << name << ": the sequence follows the fixed part";
            continue;
        }
        unsigned end = 0;
        // Each pass overwrites the result, which is enough because the fields ascend: the last one
        // ends furthest. A type without fields stays at 0.
        for (const field_layout& f : l.fields) end = f.bit + field_bits(f);
        // The one type whose fixed part is larger than its fields: its data ends at bit 8, but 32
        // bits are required.
        if (t == type::range_finder_program) {
            EXPECT_EQ(end, 8u);
            EXPECT_EQ(l.fixed_bits, 32u) << "one byte of data in a word that must be there";
            continue;
        }
        EXPECT_EQ(l.fixed_bits, end) << name;
    }
}

TEST(LayoutTable, KindsAndWidthsAreThoseAFieldCanHold)
{
    for (unsigned t = 1; t < type_count; ++t) {
        for (const field_layout& f : layout_of(t).fields) {
            const std::string where = std::string(type_name(t)) + "." + std::string(f.name);
            switch (f.kind) {
            case field_kind::unsigned_int:
            case field_kind::signed_int:
                EXPECT_GE(f.width, 1u) << where;
                EXPECT_LE(f.width, 64u) << where;
                break;
            case field_kind::f32:
                EXPECT_EQ(f.width, 32u) << where;
                break;
            case field_kind::f64:
                EXPECT_EQ(f.width, 64u) << where;
                break;
            case field_kind::text:
                // Texts are made of whole bytes, in views as in the run-time table, so a start
                // between byte boundaries is not allowed.
                EXPECT_EQ(f.bit % 8, 0u) << where << ": texts start on a byte";
                EXPECT_GE(f.count, 1u) << where;
                break;
            case field_kind::array_unsigned:
            case field_kind::array_f32:
                // An array of one would be a plain field and should be declared as one.
                EXPECT_GE(f.count, 2u) << where;
                break;
            case field_kind::sequence:
                EXPECT_GE(f.width, 8u) << where;
                break;
            case field_kind::sequence_end:
                break;
            }
        }
    }
}

// Every accessor of every view, on random words, reads what the run-time table says it
// reads, in a holding type that fits the field's width and kind.
namespace {

// The size has to match exactly, not just be large enough: a 9-bit field must be returned in 16
// bits, neither 8 nor 32. Callers depend on that type.
template <class T>
constexpr bool holds_unsigned(unsigned width)
{
    return std::is_integral_v<T> && std::is_unsigned_v<T> && sizeof(T) * 8 == holding_bits(width);
}
template <class T>
constexpr bool holds_signed(unsigned width)
{
    return std::is_integral_v<T> && std::is_signed_v<T> && sizeof(T) * 8 == holding_bits(width);
}

// Random packet words with a reader that takes positions from the run-time table, so it shares no
// accessor code with the view it is compared to.
struct body_words {
    std::vector<word> w;
    std::uint64_t bits(std::size_t pos, unsigned width) const { return read_bits(w.data(), w.size(), pos, width); }
};

// Macro parameters end in an underscore: they must not replace the member names
// bit and width of field_layout inside the bodies.
#define TV_PACKET(P, F_) \
    void check_##P(body_words& b) \
    { \
        const P view(b.w.data(), b.w.data() + b.w.size()); \
        const packet_layout& layout = layout_of(type::P); \
        (void)layout;
// Closes the function that TV_PACKET opened; the field rows between the two supply its body. A
// type without fields leaves only the local variables, hence the cast to void there.
#define TV_PACKET_END(P) }
// The width is checked against the return type at compile time, the value at run time. The
// position comes from the table found by name, not from B_, so a view and a table that differ are
// caught.
#define TV_U(P, name, B_, W_) \
    { \
        static_assert(holds_unsigned<decltype(view.name())>(W_), #P "." #name); \
        const field_layout& f = named(layout, #name, false); \
        EXPECT_EQ(f.kind, field_kind::unsigned_int) << #P "." #name; \
        EXPECT_EQ(static_cast<std::uint64_t>(view.name()), b.bits(f.bit, f.width)) << #P "." #name; \
    }
// The raw bits are sign-extended by the table's width before comparing: nine ones must come back
// as -1, not 511.
#define TV_S(P, name, B_, W_) \
    { \
        static_assert(holds_signed<decltype(view.name())>(W_), #P "." #name); \
        const field_layout& f = named(layout, #name, false); \
        EXPECT_EQ(f.kind, field_kind::signed_int) << #P "." #name; \
        EXPECT_EQ(static_cast<std::int64_t>(view.name()), sign_extend(b.bits(f.bit, f.width), f.width)) \
            << #P "." #name; \
    }
// Compares bits, not values: random words can form a NaN, which is not equal even to itself.
#define TV_F32(P, name, B_) \
    { \
        static_assert(std::is_same_v<decltype(view.name()), float>, #P "." #name); \
        const field_layout& f = named(layout, #name, false); \
        EXPECT_EQ(f.kind, field_kind::f32) << #P "." #name; \
        EXPECT_EQ(std::bit_cast<std::uint32_t>(view.name()), b.bits(f.bit, 32)) << #P "." #name; \
    }
#define TV_F64(P, name, B_) \
    { \
        static_assert(std::is_same_v<decltype(view.name()), double>, #P "." #name); \
        const field_layout& f = named(layout, #name, false); \
        EXPECT_EQ(f.kind, field_kind::f64) << #P "." #name; \
        EXPECT_EQ(std::bit_cast<std::uint64_t>(view.name()), b.bits(f.bit, 64)) << #P "." #name; \
    }
// Compares every byte, including any after a NUL, since random text can hold one anywhere. The
// cast to unsigned char keeps bytes from 0x80 up from turning negative where char is signed.
#define TV_TEXT(P, name, B_, L_) \
    { \
        const field_layout& f = named(layout, #name, false); \
        EXPECT_EQ(f.count, L_) << #P "." #name; \
        static_assert(sizeof(view.name().bytes) == (L_)); \
        for (unsigned i = 0; i < (L_); ++i) \
            EXPECT_EQ(static_cast<unsigned char>(view.name().bytes[i]), b.bits(f.bit + 8 * i, 8)) \
                << #P "." #name << " byte " << i; \
    }
// Item i starts at bit + width * i. The item count is checked twice, in the view's constant at
// compile time and in the table at run time.
#define TV_ARRAY_U(P, name, B_, N_, W_) \
    { \
        static_assert(holds_unsigned<decltype(view.name(0))>(W_), #P "." #name); \
        static_assert(P::name##_count == (N_)); \
        const field_layout& f = named(layout, #name, false); \
        EXPECT_EQ(f.count, N_) << #P "." #name; \
        for (unsigned i = 0; i < (N_); ++i) \
            EXPECT_EQ(view.name(i), b.bits(f.bit + f.width * i, f.width)) << #P "." #name << i; \
    }
#define TV_ARRAY_F32(P, name, B_, N_) \
    { \
        static_assert(P::name##_count == (N_)); \
        const field_layout& f = named(layout, #name, false); \
        EXPECT_EQ(f.count, N_) << #P "." #name; \
        for (unsigned i = 0; i < (N_); ++i) \
            EXPECT_EQ(std::bit_cast<std::uint32_t>(view.name(i)), b.bits(f.bit + 32 * i, 32)) << #P "." #name << i; \
    }
// Opens a block and a loop that TV_SEQUENCE_END closes; the element rows between them use element,
// k and at. Only whole elements count: ten words with a sequence at bit 96 and 64-bit elements
// give (320 - 96) / 64 = 3, and the last 32 bits are ignored.
#define TV_SEQUENCE(P, name, B_, E_) \
    { \
        const auto sequence = view.name(); \
        EXPECT_EQ(sequence.size(), (32 * b.w.size() - (B_)) / (E_)); \
        for (std::size_t k = 0; k < sequence.size(); ++k) { \
            const auto element = sequence[k]; \
            const std::size_t at = (B_) + k * (E_); \
            EXPECT_EQ(element.window().bit_offset(), at);
// One brace ends the element loop, the other the block. Every TV_SEQUENCE row needs this partner,
// or the generated function does not compile.
#define TV_SEQUENCE_END(P, name) \
    } \
    }
// An element field's position counts from its element, so the element's own start is added. With
// at = 160 and a field at bit 8, bit 168 is read.
#define TV_ELEMENT_U(P, name, B_, W_) \
    { \
        static_assert(holds_unsigned<decltype(element.name())>(W_), #P "." #name); \
        const field_layout& f = named(layout, #name, true); \
        EXPECT_EQ(static_cast<std::uint64_t>(element.name()), b.bits(at + f.bit, f.width)) << #P "." #name << k; \
    }
// The extension uses the field's own width, so a negative value in a later element must not be
// affected by the field after it.
#define TV_ELEMENT_S(P, name, B_, W_) \
    { \
        static_assert(holds_signed<decltype(element.name())>(W_), #P "." #name); \
        const field_layout& f = named(layout, #name, true); \
        EXPECT_EQ(static_cast<std::int64_t>(element.name()), sign_extend(b.bits(at + f.bit, f.width), f.width)) \
            << #P "." #name << k; \
    }
// Element floats are compared as bits for the same reason as top-level ones.
#define TV_ELEMENT_F32(P, name, B_) \
    { \
        const field_layout& f = named(layout, #name, true); \
        EXPECT_EQ(std::bit_cast<std::uint32_t>(element.name()), b.bits(at + f.bit, 32)) << #P "." #name << k; \
    }
#define TV_ELEMENT_F64(P, name, B_) \
    { \
        const field_layout& f = named(layout, #name, true); \
        EXPECT_EQ(std::bit_cast<std::uint64_t>(element.name()), b.bits(at + f.bit, 64)) << #P "." #name << k; \
    }
// Three offsets add up here: the element's start, the array's start within the element, and 32
// bits for each item.
#define TV_ELEMENT_ARRAY_F32(P, name, B_, N_) \
    { \
        const field_layout& f = named(layout, #name, true); \
        for (unsigned i = 0; i < (N_); ++i) \
            EXPECT_EQ(std::bit_cast<std::uint32_t>(element.name(i)), b.bits(at + f.bit + 32 * i, 32)) \
                << #P "." #name << k << "." << i; \
    }
#include "packets/layout_macros.h"
#include "packets/layouts.def"
#include "packets/layout_macros_end.h"

using check_function = void (*)(body_words&);
// Pairs a type with its generated function, so that one loop can run them all.
struct type_check {
    unsigned type_index;
    check_function check;
};
// Built by a second pass over the layout rows in which TV_PACKET yields a table entry. A layout
// added there gets its check and its entry with no edit here.
constexpr type_check checks[] = {
#define TV_PACKET(P, fixed) {type::P, &check_##P},
#include "packets/layout_macros.h"
#include "packets/layouts.def"
#include "packets/layout_macros_end.h"
};

} // namespace

TEST(LayoutTable, EveryViewAccessorReadsTheBitsTheTextWriterReads)
{
    // Stops the build when a type has no layout. The one that is subtracted is unknown, which has
    // no view.
    static_assert(std::size(checks) == type_count - 1, "a layout for each type");
    std::mt19937 random(2024);
    for (const type_check& c : checks) {
        // The table's size decides how many words to make, so a type's check never works on a body
        // shorter than its fixed part.
        const packet_layout& l = layout_of(c.type_index);
        // The fixed part, then enough for three elements and a few spare bits.
        const unsigned bits = l.fixed_bits + (l.has_sequence ? 3 * l.sequence_element_bits + 24 : 0);
        for (int round = 0; round < 4; ++round) {
            body_words b;
            // Rounds up to whole words, so narrow elements can number more than three: 96 fixed
            // bits and 32-bit elements give 216 bits, 7 words and room for four. The sequence
            // check computes its count from the words for this reason.
            b.w.resize((bits + 31) / 32);
            for (word& w : b.w) w = random();
            // The checks report from inside generated functions; the trace adds the type's name to
            // each failure.
            SCOPED_TRACE(std::string(type_name(c.type_index)));
            c.check(b);
        }
    }
}
