#pragma once
// LAZ for LAS 1.4 point data record format 6 with Extra Bytes: the compression of
// one chunk of records (the point14 item over the 30-byte core record, the byte14
// item over the bytes after it, each field in a layer of its own), the LAZ record
// that tells a reader the items and the chunk size, and the chunk table that
// follows the last chunk. Chunks are independent of each other, so they can be
// compressed side by side and in any order.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tervox_convert::laz {

// Points a chunk of a file of fixed chunks.
constexpr std::uint32_t chunk_points = 50000;
// The chunk size of a file whose chunks differ in size (the chunk table gives each count).
constexpr std::uint32_t variable_chunks = 0xFFFFFFFF;

// The variable length record that describes the compression.
constexpr std::string_view vlr_user_id = "laszip encoded";
constexpr std::uint16_t vlr_record_id = 22204;
// The point data format's bit that says the records are compressed.
constexpr std::uint8_t compressed_format_bit = 0x80;

// One chunk of point_count records of record_length bytes each: the 30-byte core of
// record format 6, then record_length - 30 extra bytes. A chunk of no points is
// empty. Throws std::invalid_argument when the sizes do not agree.
std::vector<std::uint8_t> compress_laz_chunk(std::span<const std::uint8_t> records, std::size_t point_count,
                                             std::uint16_t record_length);

// The body of the LAZ record for records of format 6 with extra_byte_count extra
// bytes, in chunks of chunk_size points (variable_chunks: sizes in the chunk table).
std::vector<std::uint8_t> laz_vlr_payload(std::uint16_t extra_byte_count, std::uint32_t chunk_size);

struct chunk_entry {
    std::uint32_t points;
    std::uint32_t bytes; // the compressed chunk's length
};

// The chunk table written after the last chunk; the 64-bit offset before the first
// chunk points to it. With variable_sizes the point count of every chunk is in it too.
std::vector<std::uint8_t> laz_chunk_table(std::span<const chunk_entry> chunks, bool variable_sizes);

} // namespace tervox_convert::laz
