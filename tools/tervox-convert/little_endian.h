#pragma once
// Numbers as little-endian bytes into a writer's buffer, whatever the machine's order.

#include <bit>
#include <cstdint>
#include <type_traits>

namespace tervox_convert {

template <class Integer>
char* put_little_endian(char* out, Integer value)
{
    using bits = std::make_unsigned_t<Integer>;
    const auto u = static_cast<bits>(value);
    for (std::size_t i = 0; i < sizeof u; ++i) out[i] = static_cast<char>(u >> (8 * i));
    return out + sizeof u;
}

inline char* put_little_endian(char* out, float value)
{
    return put_little_endian(out, std::bit_cast<std::uint32_t>(value));
}
inline char* put_little_endian(char* out, double value)
{
    return put_little_endian(out, std::bit_cast<std::uint64_t>(value));
}

} // namespace tervox_convert
