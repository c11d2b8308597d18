#pragma once
// The base of the per-type packet views: a window of a packet's words through which
// the generated accessors read and write fields at their static bit positions,
// and the one sequence that a packet may carry after its fixed part.

#include "packets/bit_field.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace tessel {

// A field locator: the packet's words and the bit where the view (or element) begins.
class field_window {
public:
    constexpr field_window() = default;
    constexpr field_window(word* begin, word* end, std::size_t bit_offset)
        : words_(begin), nwords_(static_cast<std::size_t>(end - begin)), offset_(bit_offset)
    {}

    word* words() const { return words_; }
    std::size_t word_count() const { return nwords_; }
    std::size_t bit_offset() const { return offset_; }

    template <class T>
    T get_unsigned(unsigned pos, unsigned width) const
    {
        return static_cast<T>(read_bits(words_, nwords_, offset_ + pos, width));
    }
    template <class T>
    T get_signed(unsigned pos, unsigned width) const
    {
        return static_cast<T>(sign_extend(read_bits(words_, nwords_, offset_ + pos, width), width));
    }
    float get_f32(unsigned pos) const { return read_f32(words_, nwords_, offset_ + pos); }
    double get_f64(unsigned pos) const { return read_f64(words_, nwords_, offset_ + pos); }

    void put_bits(unsigned pos, unsigned width, std::uint64_t v) const
    {
        write_bits(words_, nwords_, offset_ + pos, width, v);
    }
    void put_f32(unsigned pos, float v) const { write_f32(words_, nwords_, offset_ + pos, v); }
    void put_f64(unsigned pos, double v) const { write_f64(words_, nwords_, offset_ + pos, v); }

private:
    word* words_ = nullptr;
    std::size_t nwords_ = 0;
    std::size_t offset_ = 0;
};

// A text field of N bytes, NUL-padded when shorter.
template <std::size_t N>
struct text_value {
    char bytes[N] = {};
    // The characters up to the first NUL (all N when there is none).
    std::string_view view() const
    {
        std::size_t n = 0;
        while (n < N && bytes[n] != '\0') ++n;
        return {bytes, n};
    }
};

template <std::size_t N>
text_value<N> get_text(const field_window& w, unsigned pos)
{
    text_value<N> t;
    for (std::size_t i = 0; i < N; ++i)
        t.bytes[i] = static_cast<char>(w.get_unsigned<std::uint8_t>(static_cast<unsigned>(pos + 8 * i), 8));
    return t;
}

inline void put_text(const field_window& w, unsigned pos, std::size_t n, std::string_view text)
{
    for (std::size_t i = 0; i < n; ++i)
        w.put_bits(static_cast<unsigned>(pos + 8 * i), 8, i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
}

// The state of a packet's sequence: it runs from its fixed part to the end of the
// body, and its element count follows from the body's length.
struct sequence_state {
    std::size_t fixed_bits = 0;
    std::size_t element_bits = 0;
    std::size_t max_count = 0;
    std::size_t count = 0;
    mutable std::size_t highest_accessed = 0;
    mutable bool accessed = false;
};

// The generated views derive from this: a window over the body plus the sequence state.
// The body starts on a word boundary: the window's bit offset is always 0.
class packet_view {
public:
    static constexpr unsigned sequence_bit = 0;
    static constexpr unsigned sequence_element_bits = 0;

    packet_view(word* body_begin, word* body_end) : window_(body_begin, body_end, 0) {}

    // The field of Width bits at body bit Pos: a field inside one word is that word
    // shifted and masked (0 when the word lies past the body).
    template <unsigned Pos, unsigned Width>
    std::uint64_t field_bits() const noexcept
    {
        if constexpr (Pos % 32 + Width <= 32) {
            constexpr std::size_t index = Pos / 32;
            if (index >= window_.word_count()) return 0;
            return (std::uint64_t{window_.words()[index]} >> (Pos % 32)) & detail::low_mask(Width);
        } else {
            return read_bits(window_.words(), window_.word_count(), Pos, Width);
        }
    }

    const field_window& window() const { return window_; }
    word* body_begin() const { return window_.words(); }
    word* body_end() const { return window_.words() + window_.word_count(); }
    std::size_t body_words() const { return window_.word_count(); }
    const sequence_state& sequence_info() const { return seq_; }

    // Words the view needs: through the word holding the last bit of the fixed part,
    // and of the sequence's elements up to the highest one used.
    std::size_t required_words(std::size_t fixed_bits) const
    {
        std::size_t bits = fixed_bits;
        if (seq_.element_bits != 0 && seq_.accessed)
            bits = seq_.fixed_bits + (seq_.highest_accessed + 1) * seq_.element_bits;
        return (bits + 31) / 32;
    }

protected:
    void setup_sequence(std::size_t fixed_bits, std::size_t element_bits, bool whole_sequence_used)
    {
        const std::size_t body_bits = 32 * window_.word_count();
        if (body_bits < fixed_bits) throw std::range_error("Missing data for sequence.");
        seq_.fixed_bits = fixed_bits;
        seq_.element_bits = element_bits;
        seq_.max_count = seq_.count = (body_bits - fixed_bits) / element_bits;
        seq_.accessed = whole_sequence_used && seq_.count > 0;
        seq_.highest_accessed = whole_sequence_used && seq_.count > 0 ? seq_.count - 1 : 0;
    }

    field_window window_;
    sequence_state seq_;
};

// Access to the elements of a view's sequence; Element is the generated element view.
template <class Element>
class sequence_of {
public:
    sequence_of(const field_window& body, const sequence_state& state) : body_(body), state_(&state) {}

    std::size_t size() const
    {
        if (state_->count > state_->max_count) throw std::range_error("Sequence size is larger than maximum.");
        return state_->count;
    }

    Element operator[](std::size_t k) const
    {
        if (k >= state_->count) throw std::range_error("Sequence index is out of bounds.");
        state_->accessed = true;
        if (k > state_->highest_accessed) state_->highest_accessed = k;
        const std::size_t bit = state_->fixed_bits + k * state_->element_bits;
        return Element(field_window(body_.words(), body_.words() + body_.word_count(), body_.bit_offset() + bit));
    }

private:
    field_window body_;
    const sequence_state* state_;
};

// The generated element views derive from this.
class element_view {
public:
    explicit element_view(const field_window& w) : window_(w) {}
    const field_window& window() const { return window_; }

    // The field of Width bits at element bit Pos; elements may start inside a word.
    template <unsigned Pos, unsigned Width>
    std::uint64_t field_bits() const noexcept
    {
        return read_bits(window_.words(), window_.word_count(), window_.bit_offset() + Pos, Width);
    }

protected:
    field_window window_;
};

// Visits the elements of the sequence of `view` (a view of type View) in order until
// the visit returns false, each element read from a copy of its bits placed at bit 0,
// so that its fields are read at positions known when compiling. For sequences on
// the word grid: elements of whole words that begin on a word, or elements that
// each lie inside one word.
template <class View, class Element, class Visit>
void for_each_element(const View& view, const sequence_of<Element>& sequence, Visit visit)
{
    constexpr std::size_t first_bit = View::sequence_bit;
    constexpr std::size_t bits = View::sequence_element_bits;
    static_assert((bits % 32 == 0 && first_bit % 32 == 0) || (32 % bits == 0 && first_bit % bits == 0),
                  "the sequence's elements lie on the word grid");
    constexpr std::size_t words = bits % 32 == 0 ? bits / 32 : 1;
    const word* body = view.body_begin();
    const std::size_t count = sequence.size();
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t bit = first_bit + k * bits;
        word copy[words];
        if constexpr (bits % 32 == 0) {
            for (std::size_t i = 0; i < words; ++i) copy[i] = body[bit / 32 + i];
        } else {
            copy[0] = body[bit / 32] >> (bit % 32);
        }
        if (!visit(Element(field_window(copy, copy + words, 0)))) return;
    }
}

} // namespace tessel
