#include "wfm/sample_compression.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace tessel;

namespace {

using words = std::vector<std::uint16_t>;

words compressed(const words& samples)
{
    words out;
    compress_samples(samples, out);
    return out;
}

// The samples padded with copies of the last one to a multiple of 8.
words padded(words samples)
{
    while (samples.size() % 8 != 0) samples.push_back(samples.back());
    return samples;
}

} // namespace

TEST(SampleCompression, ThreeEqualSamplesTakeFiveWords)
{
    // Padded to 8 samples; deltas 100, 0 x 7 need width 8: 4-bit 8, eight 8-bit deltas, 4-bit 0
    // = 72 bits. Word 0: width 8 in bits 0-3, delta 100 (0x64) in bits 4-11; all else 0.
    EXPECT_EQ(compressed({100, 100, 100}), (words{0x0648, 0, 0, 0, 0}));
}

TEST(SampleCompression, GroupWidthsAndTheirPacking)
{
    // Group 1: deltas 1, 1, -2, 0, 0, 0, 0, 0 -> width 2.
    // Group 2 (repeats of the last sample): width 1, all deltas 0. Then the end mark.
    // Word 0: width 2 (bits 0-3), deltas 1 (bits 4-5), 1 (6-7), -2 = 10b (8-9), zeros to bit 19;
    // word 1: width 1 in bits 20-23 (bit 4 of the word), eight 1-bit zeros; word 2: the end mark.
    EXPECT_EQ(compressed({1, 2, 0, 0, 0, 0, 0, 0, 0}), (words{0x0252, 0x0010, 0x0000}));
}

TEST(SampleCompression, DeltaWidths)
{
    const std::pair<std::int32_t, unsigned> widths[] = {
        {0, 1},    {-1, 1},     {1, 2},       {-2, 2},     {100, 8},     {127, 8},    {128, 9},    {-128, 8},
        {-129, 9}, {16383, 15}, {-16384, 15}, {16384, 16}, {-16385, 16}, {32767, 16}, {65535, 17}, {-65535, 17},
    };
    for (const auto& [delta, width] : widths) EXPECT_EQ(delta_width(delta), width) << delta;
}

TEST(SampleCompression, DifferencesBeyondFifteenBitsAreStoredPlainly)
{
    // 16384 from 0 needs 16 bits; a jump of 40000 needs 17. A first word 0 marks the plain form.
    EXPECT_EQ(compressed({16384}), (words{0, 16384}));
    EXPECT_EQ(compressed({5, 40005, 5}), (words{0, 5, 40005, 5}));
    EXPECT_EQ(compressed({16383}).size(), (4 + 8 * 15 + 4 + 15) / 16u); // still fits: compressed
    words back;
    ASSERT_TRUE(decompress_samples(words{0, 5, 40005, 5}, back));
    EXPECT_EQ(back, (words{5, 40005, 5})); // plain blocks keep their exact sample count
    EXPECT_TRUE(compressed({}).empty());
}

TEST(SampleCompression, RandomBlocksDecompressToThePaddedSamples)
{
    std::mt19937 random(3);
    words out, back;
    for (int round = 0; round < 3000; ++round) {
        const std::size_t n = 1 + random() % 300;
        const int step = 1 << (random() % 17); // smooth to wild
        words samples(n);
        std::int32_t s = static_cast<std::int32_t>(random() % 65536);
        for (auto& v : samples) {
            s = std::clamp<std::int32_t>(s + static_cast<std::int32_t>(random() % (2 * step + 1)) - step, 0, 65535);
            v = static_cast<std::uint16_t>(s);
        }
        compress_samples(samples, out);
        ASSERT_LE(out.size(), max_compressed_words(n));
        ASSERT_TRUE(decompress_samples(out, back)) << round;
        if (out[0] == 0)
            ASSERT_EQ(back, samples);
        else
            ASSERT_EQ(back, padded(samples));
    }
}

TEST(SampleCompression, DamagedWordsAreNoBlock)
{
    words back;
    EXPECT_FALSE(decompress_samples(words{0x0648, 0, 0}, back)) << "cut short: no end mark";
    EXPECT_FALSE(decompress_samples(words{0x0648, 0, 0, 0, 0, 0}, back)) << "a word after the end mark";
    EXPECT_FALSE(decompress_samples(words{0x0010, 1}, back)) << "4-bit 0 first but not a plain block";
    EXPECT_FALSE(decompress_samples(words{0xFFF1, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, back)) << "below sample 0";
    EXPECT_TRUE(decompress_samples(words{}, back));
    EXPECT_TRUE(back.empty());
}
