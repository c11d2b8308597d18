/*
 * Checks the arithmetic of bit addresses, in memory and in a file. Both kinds pair a byte with a
 * bit index from 0 to 7, and moving by any signed number of bits has to carry into the byte and
 * keep the index in that range. The tables concentrate on steps across byte boundaries and on
 * negative values.
 */
#include "bpl/bit_pointer.h"
#include "bpl/bit_position.h"

#include <gtest/gtest.h>

using namespace bpl;

TEST(BitPointer, AdvancingCarriesWholeBytesAndKeepsTheIndexInRange)
{
    unsigned char bytes[8] = {};
    struct step {
        unsigned start_bit;
        std::ptrdiff_t delta;
        std::ptrdiff_t byte;
        unsigned bit;
    };
    // Start bits above 7 are folded into the byte as well: bit 35 less 11 is bit 24, which is byte
    // 3, bit 0.
    const step steps[] = {
        {0, 0, 0, 0},          {0, 7, 0, 7},           {0, 8, 1, 0},           {3, 13, 2, 0},          {5, 30, 4, 3},
        {0 + 8 * 4, -1, 3, 7}, {3 + 8 * 4, -11, 3, 0}, {1 + 8 * 4, -17, 2, 0}, {7 + 8 * 2, -23, 0, 0},
    };
    for (const auto& s : steps) {
        const bit_pointer start(bytes, s.start_bit);
        const bit_pointer moved = start + s.delta;
        EXPECT_EQ(moved.byte - bytes, s.byte) << s.start_bit << " " << s.delta;
        EXPECT_EQ(moved.bit, s.bit) << s.start_bit << " " << s.delta;
        EXPECT_EQ(moved - start, s.delta);
        EXPECT_EQ(moved - s.delta, start);
    }
}

TEST(BitPosition, BitCountsRoundDownIncludingNegativeOnes)
{
    struct conversion {
        std::int64_t bits;
        std::int64_t byte;
        unsigned bit;
    };
    // Division that rounds towards zero would fail here: -9 is byte -2, bit 7, since -16 + 7 = -9.
    const conversion cases[] = {
        {0, 0, 0},   {7, 0, 7},   {8, 1, 0},   {288, 36, 0}, {291, 36, 3}, {-1, -1, 7},
        {-7, -1, 1}, {-8, -1, 0}, {-9, -2, 7}, {-16, -2, 0}, {-17, -3, 7},
    };
    for (const auto& c : cases) {
        const bit_position p = bit_position::from_bits(c.bits);
        EXPECT_EQ(p.byte, c.byte) << c.bits;
        EXPECT_EQ(p.bit, c.bit) << c.bits;
        EXPECT_EQ(p.bits(), c.bits);
    }
    EXPECT_FALSE(bit_position::invalid().is_valid());
    EXPECT_EQ(bit_position::invalid().byte, -1);
    // Byte 36, bit 5 is bit 293; one byte and ten bits more is 311, or byte 38, bit 7.
    EXPECT_EQ(bit_position(36, 5).advanced(1, 10), bit_position(38, 7));
    EXPECT_EQ(bit_position(36, 5).advanced(0, -6), bit_position(35, 7));
}
