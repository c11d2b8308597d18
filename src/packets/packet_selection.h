/*
 * Keeps a fixed-size bit set over the catalogue's type indices, usable in constant expressions.
 * Type t is bit t % 32 of word t / 32, so type 37 is bit 5 of word 1.
 */
#pragma once
// A set of packet types, one bit per catalogue type index.

#include <cstdint>

namespace tessel {

// The number of type indices: the rows of the catalogue, "unknown" included.
inline constexpr unsigned type_count = 0
#define TV_TYPE(name, id, version, classes) +1
#include "packets/catalogue.def"
#undef TV_TYPE
    ;

class packet_selection {
public:
    // Rounds up to whole words: 33 types take (33 + 31) / 32 = 2.
    static constexpr unsigned word_count = (type_count + 31) / 32;

    constexpr packet_selection() = default;

    static constexpr packet_selection all()
    {
        packet_selection s;
        // Goes type by type so that the spare bits of the last word stay 0; operator== compares
        // whole words.
        for (unsigned t = 0; t < type_count; ++t) s.set(t);
        return s;
    }

    // The index is not checked here or in set and reset: it must be below type_count.
    constexpr bool test(unsigned type) const { return (words_[type / 32] >> (type % 32)) & 1u; }
    constexpr void set(unsigned type) { words_[type / 32] |= 1u << (type % 32); }
    constexpr void reset(unsigned type) { words_[type / 32] &= ~(1u << (type % 32)); }

    constexpr unsigned count() const
    {
        unsigned n = 0;
        for (unsigned t = 0; t < type_count; ++t) n += test(t);
        return n;
    }
    constexpr bool none() const { return count() == 0; }

    constexpr packet_selection& operator|=(const packet_selection& other)
    {
        for (unsigned i = 0; i < word_count; ++i) words_[i] |= other.words_[i];
        return *this;
    }
    constexpr bool operator==(const packet_selection&) const = default;

    constexpr std::uint32_t word(unsigned i) const { return words_[i]; }

private:
    std::uint32_t words_[word_count] = {};
};

} // namespace tessel
