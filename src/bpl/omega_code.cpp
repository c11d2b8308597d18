#include "bpl/omega_code.h"

#include <bit>

namespace bpl {
namespace {

// Appends width bits (0..64) of value.
void append(omega_bits& code, std::uint64_t value, unsigned width)
{
    if (width == 0) return;
    const unsigned at = code.count;
    if (at < 64) {
        code.low |= value << at;
        if (at + width > 64)
            code.high |= value >> (64 - at); // NOLINT(clang-analyzer-core.UndefinedBinaryOperatorResult): at > 0 here
    } else {
        // A code has at most 128 bits, so at - 64 is below 64.
        code.high |= value << (at - 64); // NOLINT(clang-analyzer-core.UndefinedBinaryOperatorResult)
    }
    code.count += width;
}

} // namespace

omega_bits encode_omega(std::uint64_t x)
{
    // The groups from the outermost (n itself) inwards; they are written innermost first.
    struct group {
        std::uint64_t number;
        unsigned length;
    };
    group groups[8];
    unsigned depth = 0;
    std::uint64_t n = x + 1;
    // n is 0 only after wrapping, when it stands for 2^64 (65 significant bits).
    unsigned length = n == 0 ? 65 : static_cast<unsigned>(std::bit_width(n));
    while (length > 1) {
        groups[depth++] = {n, length};
        n = length - 1;
        length = static_cast<unsigned>(std::bit_width(n));
    }
    omega_bits code;
    while (depth > 0) {
        const group& g = groups[--depth];
        append(code, 1, 1);
        const unsigned rest = g.length - 1;
        append(code, rest >= 64 ? g.number : g.number & ((std::uint64_t{1} << rest) - 1), rest);
    }
    append(code, 0, 1);
    return code;
}

} // namespace bpl
