#pragma once
// Integers coded as their difference (the corrector) to a prediction: a model per
// context says k, the number of bits the corrector needs, and a model per k says
// where in the interval of k bits it lies; the bits below the top 8 of a large k go
// raw. The k of the last integer is a context for the next field (the y
// coordinate's k follows the x coordinate's).

#include "arithmetic_encoder.h"

#include <bit>
#include <cstdint>
#include <vector>

namespace tervox_convert::laz {

class integer_coder {
public:
    // bits: the integers' width (16 or 32); contexts: models of k to choose from.
    integer_coder(unsigned bits, unsigned contexts) : bits_(bits), k_models_(contexts, symbol_model(bits + 1))
    {
        for (unsigned k = 1; k <= bits; ++k) correctors_.emplace_back(1u << (k < high_bits ? k : high_bits));
    }

    void compress(arithmetic_encoder& out, std::int32_t predicted, std::int32_t real, unsigned context)
    {
        std::int32_t corrector;
        if (bits_ == 32) {
            corrector =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(real) - static_cast<std::uint32_t>(predicted));
        } else {
            // Folded into [-2^(bits-1), 2^(bits-1) - 1].
            const std::int32_t range = 1 << bits_;
            corrector = real - predicted;
            if (corrector < -(range / 2))
                corrector += range;
            else if (corrector > range / 2 - 1)
                corrector -= range;
        }
        write_corrector(out, corrector, k_models_[context]);
    }

    unsigned k() const { return k_; }

private:
    static constexpr unsigned high_bits = 8;

    void write_corrector(arithmetic_encoder& out, std::int32_t c, symbol_model& k_model)
    {
        // k: the smallest with c in [-(2^k - 1), 2^k].
        const std::uint32_t magnitude = c <= 0 ? 0u - static_cast<std::uint32_t>(c) : static_cast<std::uint32_t>(c) - 1;
        k_ = static_cast<unsigned>(std::bit_width(magnitude));
        out.encode_symbol(k_model, k_);
        if (k_ == 0) {
            out.encode_bit(zero_or_one_, static_cast<std::uint32_t>(c));
            return;
        }
        if (k_ == 32) return; // the one corrector of 32 bits, the lowest integer
        // Into [0, 2^k - 1]: the negative half below, the positive half above.
        const std::uint32_t place =
            c < 0 ? static_cast<std::uint32_t>(static_cast<std::int64_t>(c) + ((std::int64_t{1} << k_) - 1))
                  : static_cast<std::uint32_t>(c) - 1;
        if (k_ <= high_bits) {
            out.encode_symbol(correctors_[k_ - 1], place);
        } else {
            const unsigned low = k_ - high_bits;
            out.encode_symbol(correctors_[k_ - 1], place >> low);
            out.write_bits(low, place & ((1u << low) - 1));
        }
    }

    unsigned bits_;
    std::vector<symbol_model> k_models_;
    bit_model zero_or_one_;
    std::vector<symbol_model> correctors_; // for k = 1 .. bits
    unsigned k_ = 0;
};

} // namespace tervox_convert::laz
