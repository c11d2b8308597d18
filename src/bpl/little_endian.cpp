#include "bpl/little_endian.h"

#include <algorithm>
#include <cstring>

namespace bpl {
namespace {

// Up to 8 bits starting at p; reads the following byte only when the bits reach into it.
unsigned extract(const_bit_pointer p, unsigned count)
{
    unsigned value = static_cast<unsigned>(p.byte[0]) >> p.bit;
    if (p.bit + count > 8) value |= static_cast<unsigned>(p.byte[1]) << (8 - p.bit);
    return value & ((1u << count) - 1);
}

// Stores count bits (at most up to the end of p's byte) and keeps the byte's other bits.
void deposit(bit_pointer p, unsigned value, unsigned count)
{
    const unsigned field = ((1u << count) - 1) << p.bit;
    *p.byte = static_cast<unsigned char>((*p.byte & ~field) | ((value << p.bit) & field));
}

void copy_same_index(const_bit_pointer src, bit_pointer dst, std::size_t n)
{
    if (dst.bit != 0) {
        const auto head = static_cast<unsigned>(std::min<std::size_t>(n, 8 - dst.bit));
        deposit(dst, extract(src, head), head);
        src += head;
        dst += head;
        n -= head;
        if (n == 0) return;
    }
    const std::size_t bytes = n / 8;
    std::memcpy(dst.byte, src.byte, bytes);
    const auto tail = static_cast<unsigned>(n % 8);
    if (tail != 0) deposit(bit_pointer(dst.byte + bytes), extract(const_bit_pointer(src.byte + bytes), tail), tail);
}

} // namespace

void little_endian::copy(const_bit_pointer src, bit_pointer dst, std::size_t n)
{
    if (n == 0) return;
    if (src.bit == dst.bit) {
        copy_same_index(src, dst, n);
        return;
    }
    // 64 bits at a time from up to 9 source bytes (all inside the run), then the rest with one
    // step per destination byte: the bits that fit into it, from one or two source bytes.
    while (n >= 64) {
        std::uint64_t v = little_endian::unpack(src.byte, 64) >> src.bit;
        if (src.bit != 0) v |= std::uint64_t{src.byte[8]} << (64 - src.bit);
        little_endian::deposit(dst, v, 64);
        src += 64;
        dst += 64;
        n -= 64;
    }
    while (n != 0) {
        const auto count = static_cast<unsigned>(std::min<std::size_t>(n, 8 - dst.bit));
        deposit(dst, extract(src, count), count);
        src += count;
        dst += count;
        n -= count;
    }
}

} // namespace bpl
