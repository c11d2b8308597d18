#pragma once
// The range coder of LAZ and its adaptive models. The coder keeps a 32-bit base and
// length; a symbol narrows the interval by its share of the model's distribution,
// and whenever the length falls below 2^24 the top byte of the base is final and
// goes out (a carry may still ripple back into bytes already out). The models count
// what they code and recompute their distributions at growing intervals, so a
// decoder that keeps the same counts follows the encoder exactly: every rule here is
// part of the format.

#include <cstdint>
#include <vector>

namespace tervox_convert::laz {

// A model of a binary choice.
class bit_model {
public:
    bit_model() { reset(); }
    void reset()
    {
        zeros_ = 1;
        total_ = 2;
        zero_probability_ = 1u << (length_shift - 1);
        cycle_ = until_update_ = 4;
    }

private:
    friend class arithmetic_encoder;
    static constexpr unsigned length_shift = 13;
    static constexpr std::uint32_t max_count = 1u << length_shift;

    void counted()
    {
        if (--until_update_ == 0) update();
    }
    void update()
    {
        if ((total_ += cycle_) > max_count) {
            total_ = (total_ + 1) >> 1;
            zeros_ = (zeros_ + 1) >> 1;
            if (zeros_ == total_) ++total_;
        }
        zero_probability_ = (zeros_ * (0x80000000u / total_)) >> (31 - length_shift);
        cycle_ = (5 * cycle_) >> 2;
        if (cycle_ > 64) cycle_ = 64;
        until_update_ = cycle_;
    }

    std::uint32_t zeros_, total_, zero_probability_, cycle_, until_update_;
};

// A model of symbols 0 .. symbols - 1.
class symbol_model {
public:
    explicit symbol_model(std::uint32_t symbols = 2) : symbols_(symbols) {}
    // Back to equal counts of every symbol; made on first use, so that the many
    // models a chunk never uses cost nothing.
    void reset()
    {
        distribution_.assign(symbols_, 0);
        counts_.assign(symbols_, 1);
        total_ = 0;
        cycle_ = symbols_;
        update();
        cycle_ = until_update_ = (symbols_ + 6) >> 1;
    }
    bool ready() const { return !counts_.empty(); }

private:
    friend class arithmetic_encoder;
    static constexpr unsigned length_shift = 15;
    static constexpr std::uint32_t max_count = 1u << length_shift;

    void update()
    {
        if ((total_ += cycle_) > max_count) {
            total_ = 0;
            for (std::uint32_t& count : counts_) total_ += (count = (count + 1) >> 1);
        }
        const std::uint32_t scale = 0x80000000u / total_;
        std::uint32_t sum = 0;
        for (std::uint32_t k = 0; k < symbols_; ++k) {
            distribution_[k] = (scale * sum) >> (31 - length_shift);
            sum += counts_[k];
        }
        cycle_ = (5 * cycle_) >> 2;
        const std::uint32_t max_cycle = (symbols_ + 6) << 3;
        if (cycle_ > max_cycle) cycle_ = max_cycle;
        until_update_ = cycle_;
    }

    std::uint32_t symbols_;
    std::vector<std::uint32_t> distribution_, counts_;
    std::uint32_t total_ = 0, cycle_ = 0, until_update_ = 0;
};

class arithmetic_encoder {
public:
    void encode_bit(bit_model& m, std::uint32_t bit)
    {
        const std::uint32_t x = m.zero_probability_ * (length_ >> bit_model::length_shift);
        if (bit == 0) {
            length_ = x;
            ++m.zeros_;
        } else {
            advance(x);
            length_ -= x;
        }
        if (length_ < min_length) renormalise();
        m.counted();
    }

    void encode_symbol(symbol_model& m, std::uint32_t symbol)
    {
        if (!m.ready()) m.reset();
        std::uint32_t x;
        if (symbol == m.symbols_ - 1) {
            x = m.distribution_[symbol] * (length_ >> symbol_model::length_shift);
            advance(x);
            length_ -= x;
        } else {
            length_ >>= symbol_model::length_shift;
            x = m.distribution_[symbol] * length_;
            advance(x);
            length_ = m.distribution_[symbol + 1] * length_ - x;
        }
        if (length_ < min_length) renormalise();
        ++m.counts_[symbol];
        if (--m.until_update_ == 0) m.update();
    }

    // bits (1 to 32) raw bits of value.
    void write_bits(unsigned bits, std::uint32_t value)
    {
        if (bits > 19) {
            write_short(static_cast<std::uint16_t>(value));
            value >>= 16;
            bits -= 16;
        }
        length_ >>= bits;
        advance(value * length_);
        if (length_ < min_length) renormalise();
    }
    void write_short(std::uint16_t value)
    {
        length_ >>= 16;
        advance(value * length_);
        if (length_ < min_length) renormalise();
    }
    void write_int(std::uint32_t value)
    {
        write_short(static_cast<std::uint16_t>(value));
        write_short(static_cast<std::uint16_t>(value >> 16));
    }

    // Sets the last bytes so that the interval is pinned, and three zero bytes that
    // a decoder reading ahead finds instead of the next layer.
    void finish()
    {
        const std::uint32_t before = base_;
        if (length_ > 2 * min_length) {
            base_ += min_length;
            length_ = min_length >> 1;
        } else {
            base_ += min_length >> 1;
            length_ = min_length >> 9;
        }
        if (before > base_) carry();
        renormalise();
        bytes_.insert(bytes_.end(), 3, 0);
    }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    // Bytes written so far; a coder that encoded nothing still finishes with some.
    std::size_t size() const { return bytes_.size(); }

private:
    static constexpr std::uint32_t min_length = 0x01000000u;

    void advance(std::uint32_t x)
    {
        const std::uint32_t before = base_;
        base_ += x;
        if (before > base_) carry();
    }
    void carry()
    {
        std::size_t at = bytes_.size();
        while (bytes_[--at] == 0xFF) bytes_[at] = 0;
        ++bytes_[at];
    }
    void renormalise()
    {
        do {
            bytes_.push_back(static_cast<std::uint8_t>(base_ >> 24));
            base_ <<= 8;
        } while ((length_ <<= 8) < min_length);
    }

    std::uint32_t base_ = 0, length_ = 0xFFFFFFFFu;
    std::vector<std::uint8_t> bytes_;
};

} // namespace tervox_convert::laz
