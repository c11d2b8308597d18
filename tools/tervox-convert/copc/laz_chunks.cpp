/*
 * Adapts the LAZ compressor's byte vectors and narrower integers to the strings and sizes that the
 * cloud-optimised writer works with; the functions share no state.
 */
#include "laz_chunks.h"

#include "laz_chunk.h"

#include "conversion_error.h"

#include <span>

namespace tervox_convert::copc {

namespace {

std::string bytes_of(const std::vector<std::uint8_t>& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

} // namespace

std::string compress_chunk(const char* records, std::size_t count, std::size_t record_length)
{
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(records), count * record_length);
    return bytes_of(laz::compress_laz_chunk(bytes, count, static_cast<std::uint16_t>(record_length)));
}

std::string laz_record_payload(std::size_t record_length)
{
    // A record of 50 bytes passes 20 here. The length must be at least 30, or the unsigned
    // subtraction wraps to a huge number.
    return bytes_of(laz::laz_vlr_payload(static_cast<std::uint16_t>(record_length - 30), laz::variable_chunks));
}

std::string chunk_table(const std::vector<chunk_size>& chunks)
{
    std::vector<laz::chunk_entry> entries;
    entries.reserve(chunks.size());
    for (const chunk_size& c : chunks) {
        // The table's entries have 32-bit fields, so a count or size above 4294967295 is refused
        // here instead of being cut by the casts below.
        if (c.points > UINT32_MAX || c.bytes > UINT32_MAX)
            throw tervox_tools::conversion_error("a chunk of " + std::to_string(c.points) + " points, " +
                                                 std::to_string(c.bytes) + " bytes, does not fit the LAZ chunk table");
        entries.push_back({static_cast<std::uint32_t>(c.points), static_cast<std::uint32_t>(c.bytes)});
    }
    return bytes_of(laz::laz_chunk_table(entries, true));
}

} // namespace tervox_convert::copc
