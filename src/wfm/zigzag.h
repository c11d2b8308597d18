#pragma once
// Signed residuals as unsigned numbers with small magnitudes near 0: 0, -1, 1, -2, ... map to
// 0, 1, 2, 3, ...

#include <cstdint>

namespace tessel {

constexpr std::uint64_t zigzag(std::int64_t v)
{
    const auto u = static_cast<std::uint64_t>(v);
    return v >= 0 ? u << 1 : ~(u << 1); // -2v - 1 without overflow
}

constexpr std::int64_t unzigzag(std::uint64_t z)
{
    return (z & 1) == 0 ? static_cast<std::int64_t>(z >> 1) : static_cast<std::int64_t>(~(z >> 1));
}

} // namespace tessel
