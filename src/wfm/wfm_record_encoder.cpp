/*
 * Turns each shot into one or more records of bit fields. A shot is first cut into parts that fit
 * the field widths, the parts are grouped into records, and each record is written block by block.
 * The times of a record are coded as residuals from predictors that carry state from one record to
 * the next, so start has to come before the first write and the order of the records matters. The
 * scratch vectors are overwritten by each use, so what they hold is written out at once.
 */
#include "wfm/wfm_record_encoder.h"

#include "wfm/sample_compression.h"
#include "wfm/wfm_format.h"
#include "wfm/zigzag.h"

#include <algorithm>
#include <bit>

namespace tessel {

using bpl::bits;
using bpl::omega_code;

void wfm_record_encoder::start(double t0, double r0)
{
    time_.start(t0);
    reference_time_.start(r0);
}

void wfm_record_encoder::write(const shot_waveform& w, double sample_interval, bpl::obstream& data,
                               bpl::obstream* index)
{
    cut_into_parts(w, sample_interval);
    // The parts are views into the samples of w, which must stay unchanged until its last record
    // is written.
    const std::span<const block_part> all(parts_);
    std::size_t first = 0;
    // The body runs at least once, so a shot without blocks still gets a record, with block count
    // 0. With 70 parts the records hold 31, 31 and 8.
    do {
        const std::size_t count = std::min(all.size() - first, wfm_format::max_blocks_per_record);
        write_record(w, all.subspan(first, count), data, index);
        first += count;
    } while (first < all.size());
}

void wfm_record_encoder::cut_into_parts(const shot_waveform& w, double sample_interval)
{
    parts_.clear();
    for (const sample_block& block : w.blocks) {
        const std::span<const std::uint16_t> values(block.samples);
        // An empty block skips the compressor and is stored with word count 0.
        const bool as_is = block.compressed != 0 || values.empty();
        const std::size_t limit =
            block.compressed ? wfm_format::max_words_per_block : wfm_format::max_samples_per_block;
        std::size_t first = 0;
        // At least one part comes out of each block, even an empty one. 30000 plain samples give
        // parts of 13104, 13104 and 3792, the second 13104 sample intervals after the first.
        do {
            const std::size_t count = std::min(values.size() - first, limit);
            // Instrument-compressed words have no sample positions: their parts keep the block's time.
            const double time =
                block.compressed ? block.time : block.time + static_cast<double>(first) * sample_interval;
            parts_.push_back({time, block.channel, values.subspan(first, count), as_is});
            first += count;
        } while (first < values.size());
    }
}

void wfm_record_encoder::write_record(const shot_waveform& w, std::span<const block_part> parts, bpl::obstream& data,
                                      bpl::obstream* index)
{
    // Taken before the record's first field, so that the index entry points at the bit where the
    // record begins.
    const bpl::bit_position start = index ? data.tellp() : bpl::bit_position{};
    // Both predictors advance once per record, continuation records included, so a reader must
    // step them for those too.
    const time_predictor::step t = time_.next(w.time);
    const time_predictor::step r = reference_time_.next(w.reference_time);
    data << omega_code{zigzag(t.residual)} << omega_code{zigzag(r.residual)};
    if (index) {
        *index << bpl::f64(t.reconstructed) << bpl::f64(r.reconstructed)
               << bits(static_cast<std::uint64_t>(start.byte), wfm_format::index_offset_bits) // modulo 2^32
               << bits(start.bit, wfm_format::index_bit_index_bits);
    }
    data << bpl::f32(w.line_angle) << bpl::f32(w.frame_angle);
    data << bits(w.pps_locked ? 1 : 0, wfm_format::pps_locked_bits)
         << bits(std::min(w.facet, wfm_format::max_facet), wfm_format::facet_bits)
         << bits(parts.size(), wfm_format::block_count_bits);
    for (const block_part& part : parts) write_block(w, part, data);
    ++record_count_;
}

void wfm_record_encoder::write_block(const shot_waveform& w, const block_part& part, bpl::obstream& data)
{
    // Block times are relative to the shot and may be negative: 3 picoseconds are coded as 6, and
    // -3 as 5.
    data << omega_code{zigzag(truncated_picoseconds(part.time - w.time))}
         << bits(part.channel, wfm_format::channel_bits);
    std::span<const std::uint16_t> words = part.values;
    if (!part.as_is) {
        compress_samples(part.values, words_);
        words = words_;
    }
    // This counts stored 16-bit words, not samples; the limits applied in cut_into_parts keep it
    // within 14 bits.
    data << bits(words.size(), wfm_format::word_count_bits);
    write_words(words, data);
}

// The words as one run of bits: 16 bits each, least significant first, which is their
// little-endian byte order.
void wfm_record_encoder::write_words(std::span<const std::uint16_t> words, bpl::obstream& data)
{
    // An empty span may have a null data pointer, so no bit pointer is made from it.
    if (words.empty()) return;
    const unsigned char* bytes;
    if constexpr (std::endian::native == std::endian::little) {
        bytes = reinterpret_cast<const unsigned char*>(words.data());
    } else {
        // On other hosts the bytes are laid out by hand: 0x1234 becomes 0x34, 0x12.
        bytes_.resize(words.size() * 2);
        for (std::size_t i = 0; i < words.size(); ++i) {
            bytes_[2 * i] = static_cast<unsigned char>(words[i]);
            bytes_[2 * i + 1] = static_cast<unsigned char>(words[i] >> 8);
        }
        bytes = bytes_.data();
    }
    data << bpl::raw_bits{bpl::const_bit_pointer(bytes), words.size() * 16};
}

} // namespace tessel
