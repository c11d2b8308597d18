/*
 * Checks the lowest layer of packet access: a word buffer of fixed capacity, and fields of 1 to 64
 * bits read and written at any bit position. Bit n of a packet is bit n % 32 of word n / 32,
 * counted from the least significant. Reads are compared with a slow bit-by-bit reference, and
 * writes are checked by reading back and by comparing the bits around the field. The random tests
 * use fixed seeds, so a failure repeats.
 */
#include "packets/basic_buffer.h"
#include "packets/bit_field.h"
#include "packets/packet_view.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tessel;

namespace {

// The field as it stands in the words, computed bit by bit: the reference for read_bits.
std::uint64_t reference_bits(const std::vector<word>& words, std::size_t pos, unsigned width)
{
    // Has no bounds check: pos + width must stay within 32 times the number of words.
    std::uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) {
        const std::size_t b = pos + i;
        v |= std::uint64_t{(words[b / 32] >> (b % 32)) & 1u} << i;
    }
    return v;
}

// Width 64 is a case of its own because shifting a 64-bit value by 64 is undefined. Width 9 gives
// 512 - 1 = 511.
std::uint64_t mask_of(unsigned width) { return width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1; }

} // namespace

TEST(BasicBuffer, ResizeGrowsWithFillShrinksAndKeepsCapacity)
{
    std::array<word, 6> memory{7, 7, 7, 7, 7, 7};
    // The three pointers are the start, the current end and the end of capacity: 2 words in use
    // out of 5. memory[5] lies outside the buffer.
    basic_buffer b(memory.data(), memory.data() + 2, memory.data() + 5);
    EXPECT_EQ(b.size(), 2u);
    EXPECT_EQ(b.capacity(), 5u);

    b.resize(4, 0xABCDu);
    EXPECT_EQ(b.size(), 4u);
    EXPECT_EQ(memory[1], 7u) << "existing words stay";
    EXPECT_EQ(memory[2], 0xABCDu);
    EXPECT_EQ(memory[3], 0xABCDu);
    EXPECT_EQ(memory[4], 7u) << "words past the new end stay untouched";

    b.resize(1, 0);
    EXPECT_EQ(b.size(), 1u);
    EXPECT_EQ(memory[2], 0xABCDu) << "shrinking only moves the end";

    b.resize(5, 1);
    EXPECT_EQ(b.size(), 5u);
    EXPECT_EQ(b.end(), b.capacity_end());
}

TEST(BasicBuffer, ResizeBeyondCapacityIsOutOfRange)
{
    std::array<word, 4> memory{};
    basic_buffer b(memory.data(), memory.data() + 1, memory.data() + 3);
    try {
        // Four words exceed the capacity of three, and the check must come before any fill, as the
        // expectations below on size and contents show.
        b.resize(4, 9);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "basic_buffer::resize");
    }
    EXPECT_EQ(b.size(), 1u) << "a failed resize changes nothing";
    EXPECT_EQ(memory[1], 0u);
}

TEST(BitField, SignedAndUnsignedNineBits)
{
    const word words[] = {0x1FFu};
    EXPECT_EQ(read_bits(words, 1, 0, 9), 511u);
    // Bit 8 is the sign bit of a nine-bit field, so 511 becomes 511 - 512 = -1.
    EXPECT_EQ(sign_extend(read_bits(words, 1, 0, 9), 9), -1);
    // The window takes pointers to writable words. The array itself is const, so only getters may
    // be used on this window.
    const field_window w(const_cast<word*>(words), const_cast<word*>(words) + 1, 0);
    EXPECT_EQ(w.get_signed<std::int16_t>(0, 9), -1);
    EXPECT_EQ(w.get_unsigned<std::uint16_t>(0, 9), 511u);
    EXPECT_EQ(w.get_signed<std::int16_t>(0, 10), 511) << "a zero sign bit keeps the value positive";
}

TEST(BitField, SixteenBitsAtBit24SpanTwoWords)
{
    const word words[] = {0xAB000000u, 0xFFFFFFCDu};
    // The low byte comes from the top of word 0 (0xAB), the high byte from the bottom of word 1
    // (0xCD). The ones above it in word 1 must be masked off.
    EXPECT_EQ(read_bits(words, 2, 24, 16), 0xCDABu);
}

TEST(BitField, ReadMatchesBitByBitReferenceForEveryWidthAndOffset)
{
    // Starts run from bit 32 to 63. The widest field at the last start covers bits 63 to 126 and
    // so touches three words, the hardest case for a reader that joins two.
    std::mt19937_64 random(12345);
    std::vector<word> words(6);
    for (auto& w : words) w = static_cast<word>(random());
    for (unsigned width = 1; width <= 64; ++width)
        for (std::size_t pos = 0; pos < 32; ++pos)
            ASSERT_EQ(read_bits(words.data(), words.size(), pos + 32, width), reference_bits(words, pos + 32, width))
                << "width " << width << " at bit " << pos + 32;
}

TEST(BitField, WriteThenReadRoundTripsAndKeepsNeighbours)
{
    std::mt19937_64 random(987);
    for (unsigned width = 1; width <= 64; ++width) {
        for (std::size_t pos = 0; pos < 32; ++pos) {
            std::vector<word> words(4);
            for (auto& w : words) w = static_cast<word>(random());
            const std::vector<word> before = words;
            const std::uint64_t value = random() & mask_of(width);

            // Ones are set above the field's width on purpose: a writer that did not mask its
            // value would spill them into the next bits.
            write_bits(words.data(), words.size(), pos + 16, width, value | ~mask_of(width)); // excess bits ignored
            ASSERT_EQ(read_bits(words.data(), words.size(), pos + 16, width), value) << width << " at " << pos;

            // Every bit outside the field is as it was.
            for (std::size_t b = 0; b < 32 * words.size(); ++b) {
                if (b >= pos + 16 && b < pos + 16 + width) continue;
                ASSERT_EQ((words[b / 32] >> (b % 32)) & 1u, (before[b / 32] >> (b % 32)) & 1u)
                    << "bit " << b << " changed by width " << width << " at " << pos + 16;
            }

            // Signed: the same bits read back sign-extended.
            const std::int64_t expected = sign_extend(value, width);
            // Offset pos in the window plus position 16 in the call names the same bits as pos +
            // 16 above.
            const field_window w(words.data(), words.data() + words.size(), pos);
            ASSERT_EQ(w.get_signed<std::int64_t>(16, width), expected);
            ASSERT_EQ(w.get_unsigned<std::uint64_t>(16, width), value) << "dynamic offset plus static position";
        }
    }
}

TEST(BitField, FloatsAreBitCastsAtAnyPosition)
{
    for (std::size_t pos : {0u, 8u, 13u, 31u, 32u, 40u}) {
        // Words full of ones show that a write also clears bits. The last position, 40, needs 40 +
        // 32 + 64 = 136 bits of the 160 here.
        std::vector<word> words(5, 0xFFFFFFFFu);
        write_f32(words.data(), words.size(), pos, -1.5f);
        EXPECT_EQ(read_f32(words.data(), words.size(), pos), -1.5f) << pos;
        EXPECT_EQ(read_bits(words.data(), words.size(), pos, 32), 0xBFC00000u);
        write_f64(words.data(), words.size(), pos + 32, 3.0e-300);
        EXPECT_EQ(read_f64(words.data(), words.size(), pos + 32), 3.0e-300) << pos;
        EXPECT_EQ(read_f32(words.data(), words.size(), pos), -1.5f) << "a neighbouring write keeps the float";
    }
}

TEST(BitField, NothingIsReadOrWrittenPastTheWordsGiven)
{
    // Word 2 stands for memory past the field's packet: it must stay unread and untouched.
    std::array<word, 3> memory{0x11111111u, 0x22222222u, 0xFFFFFFFFu};
    // Bits 48 to 63 are the upper half of word 1. The other 16 bits would be in word 2, which the
    // length of 2 excludes.
    EXPECT_EQ(read_bits(memory.data(), 2, 48, 32), 0x2222u) << "the bits past the end read as 0";
    EXPECT_EQ(read_bits(memory.data(), 2, 64, 16), 0u);
    write_bits(memory.data(), 2, 48, 32, 0);
    EXPECT_EQ(memory[1], 0x00002222u);
    EXPECT_EQ(memory[2], 0xFFFFFFFFu);
}

TEST(BitField, TextsAreBytesFromAByteBoundaryAndStopAtNul)
{
    std::array<word, 4> words{0x000000EEu, 0x55555555u, 0xAAAAAAAAu, 0};
    const field_window w(words.data(), words.data() + words.size(), 0);
    // Nine bytes from bit 8 cover bits 8 to 79: three bytes of word 0, all of word 1 and the lower
    // half of word 2.
    put_text(w, 8, 9, "ABC");
    EXPECT_EQ(words[0], 0x434241EEu) << "bytes in order, least significant first";
    EXPECT_EQ(words[1], 0u) << "the rest of the field is NUL";
    EXPECT_EQ(words[2], 0xAAAA0000u) << "the field ends after 9 bytes";
    const auto t = get_text<9>(w, 8);
    EXPECT_EQ(t.view(), "ABC");

    // All nine bytes are used and no NUL is stored, so the view has to end at the field's length.
    put_text(w, 8, 9, "123456789xyz"); // longer than the field: cut at its length
    EXPECT_EQ(get_text<9>(w, 8).view(), "123456789");
    EXPECT_EQ(words[2] >> 16, 0xAAAAu) << "the bytes after the field stay";
}
