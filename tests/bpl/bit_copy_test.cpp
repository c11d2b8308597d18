#include "bpl/little_endian.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

using namespace bpl;

namespace {

bool bit_of(const std::vector<unsigned char>& bytes, std::size_t k) { return (bytes[k / 8] >> (k % 8)) & 1; }

} // namespace

// Runs of every length at every pair of alignments, against a bit-by-bit reference; the bits
// around the destination run stay as they were.
TEST(LittleEndianCopy, MatchesBitByBitCopyAtAllAlignments)
{
    std::mt19937 random(7);
    std::vector<unsigned char> source(40), destination(40);
    for (auto& b : source) b = static_cast<unsigned char>(random());
    for (unsigned from = 0; from < 16; ++from)
        for (unsigned to = 0; to < 16; ++to)
            for (std::size_t n = 0; n < 200; n += (n < 20 ? 1 : 13)) {
                for (auto& b : destination) b = static_cast<unsigned char>(random());
                const auto before = destination;
                little_endian::copy(const_bit_pointer(source.data(), from), bit_pointer(destination.data(), to), n);
                for (std::size_t k = 0; k < destination.size() * 8; ++k) {
                    const bool expected = (k >= to && k < to + n) ? bit_of(source, from + (k - to)) : bit_of(before, k);
                    ASSERT_EQ(bit_of(destination, k), expected) << from << " " << to << " " << n << " bit " << k;
                }
            }
}

TEST(LittleEndianCopy, ReadsNoSourceByteBeyondTheRun)
{
    // A heap block of exactly the bytes the run touches: the sanitizer catches a read past it.
    auto source = std::make_unique<unsigned char[]>(2);
    source[0] = 0xF0;
    source[1] = 0x0F;
    unsigned char destination[3] = {};
    little_endian::copy(const_bit_pointer(source.get(), 4), bit_pointer(destination, 1), 12);
    EXPECT_EQ(destination[0], 0xFE);
    EXPECT_EQ(destination[1], 0x01);
}

TEST(LittleEndianPack, AlignedValuesAreOrdinaryLittleEndianBytes)
{
    unsigned char bytes[8] = {};
    little_endian::pack(0x0123456789ABCDEFull, 64, bytes);
    const unsigned char expected[8] = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], expected[i]);
    EXPECT_EQ(little_endian::unpack(bytes, 64), 0x0123456789ABCDEFull);
    EXPECT_EQ(little_endian::unpack(bytes, 12), 0xDEFu);
}
