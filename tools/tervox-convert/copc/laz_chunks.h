#pragma once
// What the cloud-optimised writer takes from the LAZ compressor: one chunk of
// records compressed on its own, the LAZ record that describes the items (chunks
// of varying size), and the table of the chunks' point counts and sizes.

#include <cstdint>
#include <string>
#include <vector>

namespace tervox_convert::copc {

struct chunk_size {
    std::uint64_t points = 0;
    std::uint64_t bytes = 0;
};

std::string compress_chunk(const char* records, std::size_t count, std::size_t record_length);
// The LAZ VLR's payload for records of this length, chunks of varying size.
std::string laz_record_payload(std::size_t record_length);
// The chunk table that follows the last chunk.
std::string chunk_table(const std::vector<chunk_size>& chunks);

} // namespace tervox_convert::copc
