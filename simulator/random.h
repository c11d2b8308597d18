#pragma once
// The simulator's deterministic random numbers: xoshiro256** seeded through
// splitmix64, so that one seed gives the same stream on every platform.

#include <cstdint>

namespace tervox_sim {

class random_source {
public:
    explicit random_source(std::uint64_t seed)
    {
        for (auto& s : state_) {
            seed += 0x9E3779B97F4A7C15ull;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            s = z ^ (z >> 31);
        }
    }

    std::uint64_t next()
    {
        const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
        const std::uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotl(state_[3], 45);
        return result;
    }

    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double uniform(double low, double high) { return low + (high - low) * uniform(); }
    // Triangular in (-1, 1): a cheap bell-shaped noise.
    double noise() { return uniform() + uniform() - 1.0; }
    bool chance(double p) { return uniform() < p; }
    // Four uniform numbers in [0, 1) of 16 bits each from one draw, for noise that
    // need not be fine-grained.
    struct quartet {
        double a, b, c, d;
    };
    quartet coarse_uniforms()
    {
        const std::uint64_t r = next();
        constexpr double scale = 1.0 / 65536;
        return {(r & 0xFFFF) * scale, (r >> 16 & 0xFFFF) * scale, (r >> 32 & 0xFFFF) * scale, (r >> 48) * scale};
    }
    // Uniform integer in [0, n).
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(((next() >> 32) * n) >> 32); }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t state_[4];
};

} // namespace tervox_sim
