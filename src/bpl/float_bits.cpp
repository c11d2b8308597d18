/*
 * Converts between a double and a bit pattern through frexp, ldexp and integer fields, without
 * inspecting the double's own layout. encode_float settles NaN, infinity and zero first, then
 * chooses between subnormal, overflow and normal; decode_float chooses by the exponent field. Both
 * need widths that valid_float_widths accepts, which keep the shift counts in range.
 */
#include "bpl/float_bits.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace bpl {
namespace {

constexpr std::uint64_t low_bits(unsigned count)
{
    // Shifting by 64 would be undefined, hence the separate case.
    return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

std::uint64_t compose(bool negative, std::uint64_t exponent, std::uint64_t fraction, unsigned total,
                      unsigned significand)
{
    const unsigned fraction_bits = significand - 1;
    const unsigned exponent_bits = total - significand;
    return (fraction & low_bits(fraction_bits)) | ((exponent & low_bits(exponent_bits)) << fraction_bits) |
           (std::uint64_t{negative} << (total - 1));
}

// A power of two for ldexp; beyond this range every double is 0 or infinite anyway.
int scale(std::int64_t power) { return static_cast<int>(std::clamp<std::int64_t>(power, -100000, 100000)); }

} // namespace

std::uint64_t encode_float(double v, unsigned total, unsigned significand)
{
    const unsigned exponent_bits = total - significand;
    const std::uint64_t all_ones = low_bits(exponent_bits);
    // The top fraction bit is set to tell NaN from infinity; the NaN's sign is dropped.
    if (std::isnan(v)) return compose(false, all_ones, std::uint64_t{1} << (significand - 2), total, significand);
    if (std::isinf(v)) return compose(v < 0, all_ones, 0, total, significand);
    // -0.0 also compares equal to 0, so its sign is dropped.
    if (v == 0) return 0;

    const bool negative = v < 0;
    int e = 0;
    const double f = std::frexp(std::fabs(v), &e); // |v| = f * 2^e, f in [0.5, 1)
    const std::int64_t half = std::int64_t{1} << (exponent_bits - 1);
    const std::int64_t biased = half + e;
    const int m = static_cast<int>(significand);
    // f is half of the usual 1.x significand, so the stored exponent is biased - 2 and a normal
    // number needs biased >= 3. With (32, 24), 2^-149 has e = -148 and biased = -20, so scaled is
    // 0.5 * 2^1 = 1.
    if (biased < 3) {
        // Subnormal: the exponent field is 0 and the significand carries the scale.
        const double scaled = std::trunc(std::ldexp(f, static_cast<int>(biased) + m - 3));
        return compose(negative, 0, static_cast<std::uint64_t>(scaled), total, significand);
    }
    if (e > half) return compose(negative, all_ones, 0, total, significand);
    // Subtracting 0.5 removes the hidden bit. For 1.5 with (32, 24), f = 0.75 and e = 1 give
    // fraction 0.25 * 2^24 = 0x400000 and exponent 129 - 2 = 127.
    const double fraction = std::trunc(std::ldexp(f - 0.5, m));
    return compose(negative, static_cast<std::uint64_t>(biased - 2), static_cast<std::uint64_t>(fraction), total,
                   significand);
}

double decode_float(std::uint64_t bits, unsigned total, unsigned significand)
{
    const unsigned fraction_bits = significand - 1;
    const unsigned exponent_bits = total - significand;
    const std::uint64_t fraction = bits & low_bits(fraction_bits);
    const std::uint64_t exponent = (bits >> fraction_bits) & low_bits(exponent_bits);
    const bool negative = ((bits >> (total - 1)) & 1) != 0;
    const std::int64_t bias = (std::int64_t{1} << (exponent_bits - 1)) - 1;
    const int fraction_scale = -static_cast<int>(fraction_bits);
    double magnitude;
    // Exponent field 0 has no hidden 1 and shares the scale of field 1: with (32, 24), pattern 1
    // decodes to 2^(1 - 127 - 23) = 2^-149.
    if (exponent == low_bits(exponent_bits))
        magnitude = fraction != 0 ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
    else if (exponent == 0)
        magnitude = std::ldexp(static_cast<double>(fraction), scale(1 - bias) + fraction_scale);
    else
        magnitude = std::ldexp(1.0 + std::ldexp(static_cast<double>(fraction), fraction_scale),
                               scale(static_cast<std::int64_t>(exponent) - bias));
    return negative ? -magnitude : magnitude;
}

} // namespace bpl
