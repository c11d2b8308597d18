/*
 * Builds the body of one packet from named fields. Each setter looks the field up in the type's
 * layout with find, works out its bit position and leaves the checks and the writing to put, which
 * refuses a value that the field cannot hold instead of cutting it. Elements of a sequence follow
 * each other from the layout's sequence_bit on, and the body grows as they are set. Errors throw
 * std::invalid_argument with the type, the field and the value in the text.
 */
#include "simulator/packet_builder.h"

#include "packets/bit_field.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace tervox_sim {
namespace {

using tessel::field_kind;
using tessel::field_layout;

// Rounds up to whole words: 33 bits need 2, 0 bits none.
std::size_t words_for_bits(std::size_t bits) { return (bits + 31) / 32; }

bool is_array(field_kind k) { return k == field_kind::array_unsigned || k == field_kind::array_f32; }

std::string kind_text(const field_layout& f)
{
    switch (f.kind) {
    case field_kind::unsigned_int:
    case field_kind::array_unsigned:
        return std::to_string(f.width) + " bits unsigned";
    case field_kind::signed_int:
        return std::to_string(f.width) + " bits signed";
    case field_kind::f32:
    case field_kind::array_f32:
        return "a single float";
    case field_kind::f64:
        return "a double float";
    case field_kind::text:
        return "a text of " + std::to_string(f.count) + " bytes";
    default:
        return "no value (a sequence)";
    }
}

// The value as an integer, when it is one; floating values must be whole numbers.
bool integer_of(const field_value& v, bool& negative, std::uint64_t& magnitude)
{
    // The sign and the magnitude are kept apart so that the full ranges of signed and unsigned
    // 64-bit values both pass through. A text is not an integer, so it returns false.
    switch (v.value_kind()) {
    case field_value::kind::unsigned_int:
        negative = false;
        magnitude = v.as_unsigned();
        return true;
    case field_value::kind::signed_int:
        negative = v.as_signed() < 0;
        // Negating in unsigned arithmetic also works for the lowest 64-bit value, whose magnitude
        // 2^63 has no signed form.
        magnitude =
            negative ? 0 - static_cast<std::uint64_t>(v.as_signed()) : static_cast<std::uint64_t>(v.as_signed());
        return true;
    case field_value::kind::floating: {
        const double d = v.as_double();
        // The bound is 2^64, the first magnitude that the cast below could not hold. So 3.0 is
        // taken as 3, while 3.5, infinities and NaN are turned away.
        if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) >= 18446744073709551616.0) return false;
        negative = d < 0;
        magnitude = static_cast<std::uint64_t>(std::fabs(d));
        return true;
    }
    default:
        return false;
    }
}

bool numeric(const field_value& v) { return v.value_kind() != field_value::kind::text; }

double double_of(const field_value& v)
{
    switch (v.value_kind()) {
    case field_value::kind::unsigned_int:
        return static_cast<double>(v.as_unsigned());
    case field_value::kind::signed_int:
        return static_cast<double>(v.as_signed());
    default:
        // Reads a text as a double too, so callers test numeric first.
        return v.as_double();
    }
}

} // namespace

std::string field_value::describe() const
{
    switch (kind_) {
    case kind::signed_int:
        return std::to_string(signed_);
    case kind::unsigned_int:
        return std::to_string(unsigned_);
    case kind::floating:
        return std::to_string(floating_);
    default:
        return std::string("\"").append(text_).append("\"");
    }
}

namespace {

unsigned checked_type_index(unsigned type_index)
{
    if (type_index >= tessel::type_count)
        throw std::invalid_argument("packet_builder: no packet type has the index " + std::to_string(type_index));
    return type_index;
}

unsigned type_index_named(std::string_view name)
{
    const tessel::id_version iv = tessel::id_version_of(name);
    const unsigned t = tessel::type_index_of(iv.id, iv.version);
    // The name is looked up by id and version and then compared with the catalogue's own name, so
    // only an exact spelling is accepted.
    if (t == tessel::type::unknown || tessel::type_name(t) != name)
        throw std::invalid_argument("packet_builder: no packet type is named \"" + std::string(name) + "\"");
    return t;
}

} // namespace

// The index is checked inside the initializer list, before the catalogue and the layout are looked
// up with it.
packet_builder::packet_builder(unsigned type_index)
    : type_index_(checked_type_index(type_index)), id_version_(tessel::catalogue_entry(type_index)),
      layout_(&tessel::layout_of(type_index))
{
    // The body starts as zeros and covers the fixed part, so fields that are not set read as zero.
    body_.assign(words_for_bits(layout_->fixed_bits), 0);
}

packet_builder::packet_builder(std::string_view type_name) : packet_builder(type_index_named(type_name)) {}

packet_builder& packet_builder::set(std::string_view field, field_value v)
{
    const field_layout& f = find(field, false);
    if (is_array(f.kind)) refuse(f, v, "is an array and needs an element index");
    put(f, f.bit, 0, v);
    return *this;
}

packet_builder& packet_builder::set(std::string_view field, std::size_t index, field_value v)
{
    const field_layout& f = find(field, false);
    if (!is_array(f.kind)) refuse(f, v, "is not an array");
    put(f, f.bit, index, v);
    return *this;
}

packet_builder& packet_builder::set_element(std::size_t k, std::string_view field, field_value v)
{
    const field_layout& f = find(field, true);
    if (is_array(f.kind)) refuse(f, v, "is an array and needs an element index");
    // Writing past the end makes the sequence longer: k = 2 on a new builder gives three elements,
    // the first two all zero bits.
    if (k >= sequence_size_) resize_sequence(k + 1);
    // f.bit counts from the start of an element here, so the start of the sequence and k whole
    // elements are added. With the sequence at bit 48 and elements of 16 bits, element 2 starts at
    // bit 80.
    put(f, layout_->sequence_bit + k * layout_->sequence_element_bits + f.bit, 0, v);
    return *this;
}

packet_builder& packet_builder::set_element(std::size_t k, std::string_view field, std::size_t index, field_value v)
{
    const field_layout& f = find(field, true);
    if (!is_array(f.kind)) refuse(f, v, "is not an array");
    if (k >= sequence_size_) resize_sequence(k + 1);
    put(f, layout_->sequence_bit + k * layout_->sequence_element_bits + f.bit, index, v);
    return *this;
}

packet_builder& packet_builder::resize_sequence(std::size_t elements)
{
    if (!layout_->has_sequence)
        throw std::invalid_argument("packet_builder: " + std::string(tessel::type_name(type_index_)) +
                                    " has no sequence");
    sequence_size_ = elements;
    const std::size_t bits = layout_->sequence_bit + elements * layout_->sequence_element_bits;
    // The body never gets shorter than the fixed part, even with no elements.
    const std::size_t words = std::max(words_for_bits(bits), words_for_bits(layout_->fixed_bits));
    // New words come in as zeros, but a word that stays keeps its old bits. Going from 3 to 2
    // elements of 16 bits after a 48-bit start still needs 3 words, so the old third element would
    // remain in the last one.
    body_.resize(words, 0);
    // Bits past the last element that an earlier, longer sequence set are cleared.
    if (bits < 32 * words)
        tessel::write_bits(body_.data(), body_.size(), bits, static_cast<unsigned>(32 * words - bits), 0);
    return *this;
}

packet_builder& packet_builder::raw_body(std::span<const word> body)
{
    // Any length is accepted, without regard to the layout. As the sequence counts as empty
    // afterwards, the next set_element gives the body the size for k + 1 elements again, which may
    // cut or lengthen it.
    body_.assign(body.begin(), body.end());
    sequence_size_ = 0;
    return *this;
}

packet_builder& packet_builder::set_id_version(tessel::id_version iv)
{
    id_version_ = iv;
    return *this;
}

const field_layout& packet_builder::find(std::string_view field, bool in_element) const
{
    // A name is matched only within its own scope, the fixed part or the element. The entries that
    // mark a sequence are passed over, as they hold no value.
    for (const field_layout& f : layout_->fields)
        if (f.in_element == in_element && f.name == field && f.kind != field_kind::sequence &&
            f.kind != field_kind::sequence_end)
            return f;
    throw std::invalid_argument("packet_builder: " + std::string(tessel::type_name(type_index_)) + " has no " +
                                (in_element ? "element field \"" : "field \"") + std::string(field) + "\"");
}

void packet_builder::refuse(const field_layout& f, const field_value& v, std::string_view why) const
{
    // This never returns, and the setters and put rely on that: what follows a refused check runs
    // only for a good value.
    throw std::invalid_argument("packet_builder: " + std::string(tessel::type_name(type_index_)) + "." +
                                std::string(f.name) + " (" + kind_text(f) + "): " + v.describe() + " " +
                                std::string(why));
}

void packet_builder::put(const field_layout& f, std::size_t bit, std::size_t index, const field_value& v)
{
    word* w = body_.data();
    const std::size_t n = body_.size();
    if (is_array(f.kind) && index >= f.count)
        refuse(f, v, "at index " + std::to_string(index) + ": the array has " + std::to_string(f.count) + " elements");
    // Single fields come with index 0 and stay where they are; index 2 of an array of 16-bit
    // values lies 32 bits further on.
    bit += index * f.width;
    switch (f.kind) {
    case field_kind::unsigned_int:
    case field_kind::array_unsigned: {
        bool negative = false;
        std::uint64_t m = 0;
        if (!integer_of(v, negative, m)) refuse(f, v, "is not an integer");
        // The width is tested first because shifting a 64-bit number by 64 is undefined. For 8
        // bits, 255 >> 8 is 0 and fits, 256 >> 8 is 1 and does not.
        if (negative || (f.width < 64 && m >> f.width != 0)) refuse(f, v, "does not fit");
        tessel::write_bits(w, n, bit, f.width, m);
        return;
    }
    case field_kind::signed_int: {
        bool negative = false;
        std::uint64_t m = 0;
        if (!integer_of(v, negative, m)) refuse(f, v, "is not an integer");
        const std::uint64_t limit = std::uint64_t{1} << (f.width - 1); // |min|; max is limit - 1
        // The negative side reaches one further: in 8 bits the limit is 128, so -128 and 127 fit
        // while -129 and 128 are refused.
        if (negative ? m > limit : m >= limit) refuse(f, v, "does not fit");
        // 0 - m is the two's complement form in 64 bits, whose low bits are the field: -3 in 8
        // bits is FD.
        tessel::write_bits(w, n, bit, f.width, negative ? 0 - m : m);
        return;
    }
    case field_kind::f32:
    case field_kind::array_f32:
        if (!numeric(v)) refuse(f, v, "is not a number");
        // Nothing checks the precision here: a number is rounded to the nearest single float.
        tessel::write_f32(w, n, bit, static_cast<float>(double_of(v)));
        return;
    case field_kind::f64:
        if (!numeric(v)) refuse(f, v, "is not a number");
        tessel::write_f64(w, n, bit, double_of(v));
        return;
    case field_kind::text: {
        if (v.value_kind() != field_value::kind::text) refuse(f, v, "is not a text");
        const std::string_view t = v.as_text();
        if (t.size() > f.count) refuse(f, v, "is too long");
        // The whole field is written, with zeros after the text, so a short text leaves nothing of
        // a longer one set before. A text that fills the field has no closing zero. The cast keeps
        // bytes above 127 from turning into negative numbers.
        for (std::size_t i = 0; i < f.count; ++i)
            tessel::write_bits(w, n, bit + 8 * i, 8, i < t.size() ? static_cast<unsigned char>(t[i]) : 0u);
        return;
    }
    default:
        refuse(f, v, "cannot be set");
    }
}

} // namespace tervox_sim
