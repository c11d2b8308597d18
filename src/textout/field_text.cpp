#include "textout/field_text.h"

#include "packets/bit_field.h"

#include <cstdint>
#include <span>

namespace tessel {
namespace {

// Where a field's bit positions count from: the body, or one sequence element.
struct field_origin {
    const word* words;
    std::size_t word_count;
    std::size_t bit;

    std::uint64_t bits(std::size_t pos, unsigned width) const { return read_bits(words, word_count, bit + pos, width); }
};

// The bytes up to the first NUL (all of them when there is none), in quotes.
void write_text(std::ostream& out, const field_origin& at, const field_layout& f)
{
    char chunk[64];
    std::size_t filled = 0;
    out.put('"');
    for (std::size_t i = 0; i < f.count; ++i) {
        const char c = static_cast<char>(at.bits(f.bit + 8 * i, 8));
        if (c == '\0') break;
        chunk[filled++] = c;
        if (filled == sizeof chunk) {
            out.write(chunk, static_cast<std::streamsize>(filled));
            filled = 0;
        }
    }
    out.write(chunk, static_cast<std::streamsize>(filled));
    out.put('"');
}

void write_float_bits(std::ostream& out, std::uint64_t bits)
{
    // A float goes to the stream as a double, as a float argument would.
    out << static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
}

// "[ a, b, c ]": a blank inside each bracket.
void write_array(std::ostream& out, const field_origin& at, const field_layout& f)
{
    out << "[ ";
    for (std::size_t i = 0; i < f.count; ++i) {
        if (i != 0) out << ", ";
        const std::uint64_t bits = at.bits(f.bit + f.width * i, f.width);
        if (f.kind == field_kind::array_f32)
            write_float_bits(out, bits);
        else
            out << bits;
    }
    out << " ]";
}

void write_value(std::ostream& out, const field_origin& at, const field_layout& f)
{
    switch (f.kind) {
    case field_kind::unsigned_int:
        out << at.bits(f.bit, f.width); // 64-bit, so an 8-bit field is a number
        break;
    case field_kind::signed_int:
        out << sign_extend(at.bits(f.bit, f.width), f.width);
        break;
    case field_kind::f32:
        write_float_bits(out, at.bits(f.bit, 32));
        break;
    case field_kind::f64:
        out << std::bit_cast<double>(at.bits(f.bit, 64));
        break;
    case field_kind::text:
        write_text(out, at, f);
        break;
    case field_kind::array_unsigned:
    case field_kind::array_f32:
        write_array(out, at, f);
        break;
    case field_kind::sequence:
    case field_kind::sequence_end:
        break; // written by write_sequence
    }
}

// "[{a, b}, {c, d}]"; an element of one field is "{a}", no elements "[]".
void write_sequence(std::ostream& out, const field_origin& body, const field_layout& sequence,
                    std::span<const field_layout> element_fields, std::size_t element_count)
{
    out.put('[');
    for (std::size_t k = 0; k < element_count; ++k) {
        if (k != 0) out << ", ";
        const field_origin element{body.words, body.word_count, body.bit + sequence.bit + k * sequence.width};
        out.put('{');
        for (std::size_t i = 0; i < element_fields.size(); ++i) {
            if (i != 0) out << ", ";
            write_value(out, element, element_fields[i]);
        }
        out.put('}');
    }
    out.put(']');
}

} // namespace

void write_fields(std::ostream& out, const packet_layout& layout, const field_window& body, std::size_t element_count)
{
    const field_origin origin{body.words(), body.word_count(), body.bit_offset()};
    for (const field_layout& f : layout.fields) {
        if (f.in_element || f.kind == field_kind::sequence_end) continue; // inside write_sequence
        out << ", ";
        if (f.kind == field_kind::sequence)
            write_sequence(out, origin, f, layout.element_fields, element_count);
        else
            write_value(out, origin, f);
    }
}

} // namespace tessel
