/*
 * Packs samples as groups of differences with a common bit width, and unpacks them again.
 * compress_samples feeds the widths and differences from group_deltas to word_packer, and starts
 * over with store_plainly when a group is too wide. decompress_samples picks the form from the
 * first word, then sums the differences read through word_unpacker, rejecting words that do not
 * fit.
 */
#include "wfm/sample_compression.h"

#include <algorithm>

namespace tessel {
namespace {

constexpr std::size_t group_size = 8;

// Bits into 16-bit words, least significant first.
class word_packer {
public:
    explicit word_packer(std::vector<std::uint16_t>& words) : words_(words) {}

    void put(std::uint32_t value, unsigned width)
    {
        // The mask keeps the low bits of a negative difference: -3 in 3 bits is stored as 101,
        // that is 5.
        pending_ |= static_cast<std::uint64_t>(value & ((1u << width) - 1)) << pending_bits_;
        pending_bits_ += width;
        while (pending_bits_ >= 16) {
            words_.push_back(static_cast<std::uint16_t>(pending_));
            pending_ >>= 16;
            pending_bits_ -= 16;
        }
    }
    // The complete words plus one for a partly filled last word.
    void finish()
    {
        // The unused high bits of this last word are 0.
        if (pending_bits_ > 0) words_.push_back(static_cast<std::uint16_t>(pending_));
        pending_ = 0;
        pending_bits_ = 0;
    }

private:
    std::vector<std::uint16_t>& words_;
    std::uint64_t pending_ = 0;
    unsigned pending_bits_ = 0;
};

// Bits out of 16-bit words, least significant first.
class word_unpacker {
public:
    explicit word_unpacker(std::span<const std::uint16_t> words) : words_(words) {}

    bool get(unsigned width, std::uint32_t& value)
    {
        while (pending_bits_ < width) {
            // Running out of words leaves value as it was.
            if (next_ == words_.size()) return false;
            pending_ |= static_cast<std::uint64_t>(words_[next_++]) << pending_bits_;
            pending_bits_ += 16;
        }
        value = static_cast<std::uint32_t>(pending_ & ((1u << width) - 1));
        pending_ >>= width;
        pending_bits_ -= width;
        return true;
    }
    bool all_words_used() const { return next_ == words_.size(); }

private:
    std::span<const std::uint16_t> words_;
    std::size_t next_ = 0;
    std::uint64_t pending_ = 0;
    unsigned pending_bits_ = 0;
};

std::uint16_t padded_sample(std::span<const std::uint16_t> samples, std::size_t i)
{
    // Needs at least one sample for back(); compress_samples returns early on none.
    return i < samples.size() ? samples[i] : samples.back();
}

// The differences of group g to the sample before each; previous is the sample before the
// group and becomes its last sample. Returns the widest difference's width.
unsigned group_deltas(std::span<const std::uint16_t> samples, std::size_t g, std::int32_t& previous,
                      std::int32_t (&deltas)[group_size])
{
    unsigned widest = 1;
    for (std::size_t i = 0; i < group_size; ++i) {
        const std::int32_t s = padded_sample(samples, g * group_size + i);
        deltas[i] = s - previous;
        widest = std::max(widest, delta_width(deltas[i]));
        previous = s;
    }
    return widest;
}

void store_plainly(std::span<const std::uint16_t> samples, std::vector<std::uint16_t>& words)
{
    words.clear();
    words.reserve(samples.size() + 1);
    words.push_back(0);
    words.insert(words.end(), samples.begin(), samples.end());
}

} // namespace

void compress_samples(std::span<const std::uint16_t> samples, std::vector<std::uint16_t>& words)
{
    words.clear();
    if (samples.empty()) return;
    words.reserve(max_compressed_words(samples.size()));
    // Rounded up: 10 samples make 2 groups, the second ending in 6 copies of the last sample.
    const std::size_t groups = (samples.size() + group_size - 1) / group_size;
    word_packer out(words);
    std::int32_t previous = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        std::int32_t deltas[group_size];
        const unsigned width = group_deltas(samples, g, previous, deltas);
        if (width > max_delta_width) {
            // Groups packed so far are thrown away by the clear, and the packer's leftover bits
            // are never written because finish is skipped.
            store_plainly(samples, words); // rare: a jump of 16384 or more
            return;
        }
        // The width is at least 1, so a group cannot be taken for the terminator. Eight samples of
        // 5 give differences 5, 0, 0 and so on at width 4: 4 + 32 + 4 bits with the terminator, in
        // 3 words.
        out.put(width, 4);
        for (const std::int32_t d : deltas) out.put(static_cast<std::uint32_t>(d), width);
    }
    out.put(0, 4);
    out.finish();
}

bool decompress_samples(std::span<const std::uint16_t> words, std::vector<std::uint16_t>& samples)
{
    samples.clear();
    if (words.empty()) return true;
    if ((words[0] & 0xF) == 0) {
        // Low four bits of 0 with higher bits set fit neither form.
        if (words[0] != 0) return false;
        samples.assign(words.begin() + 1, words.end());
        return true;
    }
    word_unpacker in(words);
    std::int32_t previous = 0;
    for (;;) {
        std::uint32_t width = 0;
        if (!in.get(4, width)) return false;
        if (width == 0) break;
        for (std::size_t i = 0; i < group_size; ++i) {
            std::uint32_t raw = 0;
            if (!in.get(width, raw)) return false;
            // Extends the sign: width 3 and raw 5 are shifted up by 29 and back down to -3. Width
            // is 1 to 15 here, so the shift stays below 32.
            const std::int32_t delta = static_cast<std::int32_t>(raw << (32 - width)) >> (32 - width);
            previous += delta;
            // A sum outside 16 bits cannot come from real samples; on this return samples still
            // holds those decoded so far.
            if (previous < 0 || previous > 0xFFFF) return false;
            samples.push_back(static_cast<std::uint16_t>(previous));
        }
    }
    // The terminator lies in the last word: nothing follows it but padding.
    return in.all_words_used();
}

} // namespace tessel
