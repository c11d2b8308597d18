#pragma once
// The layout of waveform data files and their index files: magic numbers, field widths and
// the limits those widths set.

#include "wfm/sample_compression.h"
#include "wire/stream_preamble.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tessel::wfm_format {

// The preamble of layout 0x0D, then sixteen bytes of the file kind.
inline constexpr std::array<unsigned char, 32> data_magic = [] {
    constexpr std::array<unsigned char, 16> kind = {0x0C, 0x1C, 0x1F, 0xB2, 0xFD, 0xBF, 0x42, 0x81,
                                                    0x81, 0xCD, 0x3F, 0x6D, 0x87, 0x9C, 0x25, 0x80};
    std::array<unsigned char, 32> magic{};
    const preamble_bytes preamble = preamble_of(0x0D);
    for (std::size_t i = 0; i < preamble_size; ++i) magic[i] = preamble[i];
    for (std::size_t i = 0; i < kind.size(); ++i) magic[preamble_size + i] = kind[i];
    return magic;
}();

// The index file's magic differs from the data file's in the last byte only.
inline constexpr std::array<unsigned char, 32> index_magic = [] {
    auto magic = data_magic;
    magic[31] = 0x82;
    return magic;
}();

inline constexpr unsigned magic_bits = 256;

// The third header text: the data files carry no value for it.
inline constexpr const char* third_text = "UNKNOWN";

// File header fields.
inline constexpr unsigned pps_mode_bits = 1;
inline constexpr unsigned num_facets_bits = 3;
// The point cloud keeps the geometry of four facets; further facets (up to what the field
// holds) are written with NaN geometry.
inline constexpr unsigned known_facets = 4;
inline constexpr unsigned max_header_facets = (1u << num_facets_bits) - 1;

// Record fields.
inline constexpr unsigned pps_locked_bits = 1;
inline constexpr unsigned facet_bits = 3;
inline constexpr unsigned block_count_bits = 5;
inline constexpr unsigned channel_bits = 2;
inline constexpr unsigned word_count_bits = 14;
inline constexpr std::uint32_t max_facet = (1u << facet_bits) - 1;
inline constexpr std::size_t max_blocks_per_record = (1u << block_count_bits) - 1;
inline constexpr std::size_t max_words_per_block = (1u << word_count_bits) - 1;
// Samples of one stored block part: compressed (at most 124 bits per group of 8, plus the end
// mark) or plain (one word more than samples), either form stays within max_words_per_block.
inline constexpr std::size_t max_samples_per_block = 13104;

// Index file: magic, entry size in bits, entry count, entries.
inline constexpr std::uint32_t index_entry_bits = 163;
inline constexpr unsigned index_offset_bits = 32;
inline constexpr unsigned index_bit_index_bits = 3;
inline constexpr std::int64_t index_count_bit = 288; // byte 36
inline constexpr std::int64_t index_entries_bit = 320;

static_assert(max_samples_per_block % 8 == 0);
static_assert(max_compressed_words(max_samples_per_block) <= max_words_per_block);
static_assert(index_entry_bits == 64 + 64 + index_offset_bits + index_bit_index_bits);

} // namespace tessel::wfm_format
