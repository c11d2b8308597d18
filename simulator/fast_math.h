#pragma once
// Cheap arithmetic for the per-shot path, made of plain operations so that it gives
// the same results wherever IEEE doubles do.

#include <algorithm>
#include <bit>
#include <cstdint>

namespace tervox_sim {

// log2 of a positive normal number to about 1e-7: exponent plus a series in the mantissa.
inline double fast_log2(double x)
{
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
    const double m = std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull); // [1, 2)
    // log2(m) = 2 / ln 2 * atanh(t), t = (m - 1) / (m + 1) in [0, 1/3).
    const double t = (m - 1) / (m + 1), t2 = t * t;
    const double series = t * (1 + t2 * (1.0 / 3 + t2 * (1.0 / 5 + t2 * (1.0 / 7 + t2 * (1.0 / 9 + t2 * (1.0 / 11))))));
    return exponent + 2.8853900817779268 * series;
}

// 10 log10(x), in decibels.
inline double decibels(double x) { return 3.0102999566398120 * fast_log2(x); }

// Rounds half away from zero, like llround, without the library call. Adding 0.5
// differs from llround only at 0.49999999999999994, which rounds to 1; the streams
// that the simulator has written depend on these bits, so they stay.
// NOLINTBEGIN(bugprone-incorrect-roundings)
inline std::int64_t round_to_integer(double x)
{
    return x >= 0 ? static_cast<std::int64_t>(x + 0.5) : -static_cast<std::int64_t>(-x + 0.5);
}
// NOLINTEND(bugprone-incorrect-roundings)

// v clamped to [low, high] and rounded half away from zero, as a T.
template <class T>
T clamped(double v, double low, double high)
{
    return static_cast<T>(round_to_integer(std::clamp(v, low, high)));
}

struct cos_sin {
    double c, s;
};

// Cosine and sine of |x| <= pi/4 (to about 1e-16): Taylor series to x^16 and x^15.
inline cos_sin cos_sin_small(double x)
{
    const double x2 = x * x;
    const double s =
        x * (1 + x2 * (-1.0 / 6 +
                       x2 * (1.0 / 120 +
                             x2 * (-1.0 / 5040 + x2 * (1.0 / 362880 +
                                                       x2 * (-1.0 / 39916800 + x2 * (1.0 / 6227020800 +
                                                                                     x2 * (-1.0 / 1307674368000))))))));
    const double c =
        1 + x2 * (-1.0 / 2 +
                  x2 * (1.0 / 24 +
                        x2 * (-1.0 / 720 +
                              x2 * (1.0 / 40320 + x2 * (-1.0 / 3628800 + x2 * (1.0 / 479001600 +
                                                                               x2 * (-1.0 / 87178291200 +
                                                                                     x2 * (1.0 / 20922789888000))))))));
    return {c, s};
}

// Cosine and sine of any angle of moderate size (|x| below about 1e6), by quarter turns.
inline cos_sin cos_sin_of(double x)
{
    if (x >= -0.78539816339744828 && x <= 0.78539816339744828) return cos_sin_small(x);
    constexpr double quarter_hi = 1.5707963267948966; // pi / 2 rounded to a double
    constexpr double quarter_lo = 6.123233995736766e-17; // pi / 2 minus quarter_hi
    const double q = x * 0.63661977236758134; // x / (pi / 2)
    const double k = static_cast<double>(round_to_integer(q));
    const cos_sin r = cos_sin_small((x - k * quarter_hi) - k * quarter_lo);
    switch (static_cast<std::int64_t>(k) & 3) {
    case 0:
        return r;
    case 1:
        return {-r.s, r.c};
    case 2:
        return {-r.c, -r.s};
    default:
        return {r.s, -r.c};
    }
}

} // namespace tervox_sim
