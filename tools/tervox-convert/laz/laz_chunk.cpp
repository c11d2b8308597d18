/*
 * Builds the compressed chunk, the body of the record that describes the coding, and the chunk
 * table. A chunk is coded by running its points through point14_coder and, when records are longer
 * than the core, the remaining bytes through byte14_coder, with the context from the first
 * steering the second. The layer sizes stand before the layers, so the output is put together
 * after both coders have finished.
 */
#include "laz_chunk.h"

#include "byte14_coder.h"
#include "integer_coder.h"
#include "point14_coder.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace tervox_convert::laz {

namespace {

// Item types and the version of their coding.
constexpr std::uint16_t point14_item = 10, byte14_item = 14, item_version = 3;
// Layered, chunked compression with the arithmetic coder.
constexpr std::uint16_t layered_chunks = 3, arithmetic_coder = 0;

class byte_out {
public:
    explicit byte_out(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    template <class Number>
    void number(Number value)
    {
        // Lowest byte first on any machine, since the bytes come from shifts and not from memory:
        // 50000, or 0xC350, goes out as 50 C3. The argument's type sets the width, so callers cast
        // to the field's size.
        const auto bits = static_cast<std::make_unsigned_t<Number>>(value);
        for (std::size_t i = 0; i < sizeof bits; ++i) bytes_.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    void bytes(const std::uint8_t* from, std::size_t count) { bytes_.insert(bytes_.end(), from, from + count); }

private:
    std::vector<std::uint8_t>& bytes_;
};

} // namespace

std::vector<std::uint8_t> compress_laz_chunk(std::span<const std::uint8_t> records, std::size_t point_count,
                                             std::uint16_t record_length)
{
    if (record_length < point14_bytes || records.size() != point_count * record_length || point_count > 0xFFFFFFFFu)
        throw std::invalid_argument("LAZ chunk: " + std::to_string(records.size()) + " bytes are not " +
                                    std::to_string(point_count) + " records of " + std::to_string(record_length) +
                                    " bytes of at least " + std::to_string(point14_bytes));
    std::vector<std::uint8_t> chunk;
    if (point_count == 0) return chunk;
    const std::size_t extra = record_length - point14_bytes;
    const std::uint8_t* record = records.data();

    point14_coder points(point14::from(record));
    std::optional<byte14_coder> bytes;
    if (extra != 0) bytes.emplace(record + point14_bytes, extra, point14::from(record).channel);
    // Starts at 1 because the first record is stored raw and has already seeded both coders.
    for (std::size_t i = 1; i < point_count; ++i) {
        record += record_length;
        // The context comes from this same point's core, so the core is coded before its extra
        // bytes.
        const unsigned context = points.add(point14::from(record));
        if (bytes) bytes->add(record + point14_bytes, context);
    }
    // An arithmetic coder holds back its last bytes until it is finished, so the sizes are taken
    // after this.
    points.finish();
    if (bytes) bytes->finish();

    // The first record raw, the count, every layer's size, then the layers.
    std::size_t size = record_length + 4 + 4 * (point14_layers + extra);
    for (const arithmetic_encoder& layer : points.layers()) size += layer.size();
    if (bytes)
        for (const arithmetic_encoder& layer : bytes->layers()) size += layer.size();
    chunk.reserve(size);
    byte_out out(chunk);
    out.bytes(records.data(), record_length);
    out.number(static_cast<std::uint32_t>(point_count));
    for (const arithmetic_encoder& layer : points.layers()) out.number(static_cast<std::uint32_t>(layer.size()));
    if (bytes)
        for (const arithmetic_encoder& layer : bytes->layers()) out.number(static_cast<std::uint32_t>(layer.size()));
    for (const arithmetic_encoder& layer : points.layers()) out.bytes(layer.bytes().data(), layer.size());
    if (bytes)
        for (const arithmetic_encoder& layer : bytes->layers()) out.bytes(layer.bytes().data(), layer.size());
    return chunk;
}

std::vector<std::uint8_t> laz_vlr_payload(std::uint16_t extra_byte_count, std::uint32_t chunk_size)
{
    std::vector<std::uint8_t> payload;
    byte_out out(payload);
    out.number(layered_chunks);
    out.number(arithmetic_coder);
    // The coding's version: 3.4, revision 3.
    out.number(std::uint8_t{3});
    out.number(std::uint8_t{4});
    out.number(std::uint16_t{3});
    out.number(std::uint32_t{0}); // options
    out.number(chunk_size);
    out.number(std::int64_t{-1}); // special extended variable length records: none
    out.number(std::int64_t{-1});
    const bool has_bytes = extra_byte_count != 0;
    // The item count must match the entries that follow: one for the core, a second when there are
    // extra bytes.
    out.number(static_cast<std::uint16_t>(has_bytes ? 2 : 1));
    out.number(point14_item);
    out.number(static_cast<std::uint16_t>(point14_bytes));
    out.number(item_version);
    if (has_bytes) {
        out.number(byte14_item);
        out.number(extra_byte_count);
        out.number(item_version);
    }
    return payload;
}

std::vector<std::uint8_t> laz_chunk_table(std::span<const chunk_entry> chunks, bool variable_sizes)
{
    std::vector<std::uint8_t> table;
    byte_out out(table);
    out.number(std::uint32_t{0}); // the table's version
    out.number(static_cast<std::uint32_t>(chunks.size()));
    // Without chunks the table is these 8 bytes, with no coded part.
    if (chunks.empty()) return table;
    // Each count and length coded against the chunk's before.
    arithmetic_encoder coder;
    // Context 0 is for point counts and context 1 for byte lengths, which gives the two separate
    // models of k.
    integer_coder numbers(32, 2);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // The first entry is coded against zero: lengths 1000 and 1200 give correctors 1000 and
        // 200. Values above 2^31 - 1 turn negative in the casts below, but the 32-bit differences
        // wrap, so no information is lost.
        const chunk_entry before = i ? chunks[i - 1] : chunk_entry{0, 0};
        if (variable_sizes)
            numbers.compress(coder, static_cast<std::int32_t>(before.points),
                             static_cast<std::int32_t>(chunks[i].points), 0);
        numbers.compress(coder, static_cast<std::int32_t>(before.bytes), static_cast<std::int32_t>(chunks[i].bytes), 1);
    }
    coder.finish();
    out.bytes(coder.bytes().data(), coder.size());
    return table;
}

} // namespace tervox_convert::laz
