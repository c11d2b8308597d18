#pragma once
// Delta compression of a block's 16-bit samples into 16-bit words, filled with bits least
// significant first. The samples are padded with copies of the last one to a multiple of 8;
// each group of 8 is stored as a 4-bit width W followed by the 8 differences to the previous
// sample (the first to 0) in W bits each; a 4-bit 0 ends the block.
//
// A difference of 16384 or more in magnitude needs 16 or 17 bits, more than a 4-bit width can
// say. Such a block is stored plainly: a first word 0 (which, read as a compressed block,
// would end it at once, so no decoder mistakes it for samples) followed by the samples as
// they are. Compressed blocks never begin with a 4-bit 0, so the two forms are told apart by
// the first word.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessel {

// The widest difference that a group can hold.
inline constexpr unsigned max_delta_width = 15;

// Bits of a difference in two's complement, sign included; 1 for 0 and -1.
constexpr unsigned delta_width(std::int32_t delta)
{
    const auto magnitude = static_cast<std::uint32_t>(delta >= 0 ? delta : ~delta);
    return static_cast<unsigned>(std::bit_width(magnitude)) + 1;
}

// Replaces words by the stored form of samples (no words for no samples).
void compress_samples(std::span<const std::uint16_t> samples, std::vector<std::uint16_t>& words);

// The words a block of n samples takes at most: groups of the widest width, or the plain form.
constexpr std::size_t max_compressed_words(std::size_t n)
{
    const std::size_t compressed = (4 + (n + 7) / 8 * (4 + 8 * max_delta_width) + 15) / 16;
    return compressed > n + 1 ? compressed : n + 1;
}

// Replaces samples by the samples of a stored block (compressed blocks come back padded to a
// multiple of 8); false when the words are not a block of either form.
bool decompress_samples(std::span<const std::uint16_t> words, std::vector<std::uint16_t>& samples);

} // namespace tessel
