#include "pointcloud/tangents.h"

#include <cmath>

#if defined(TERVOX_HAVE_SLEEF)
#include <immintrin.h>
#include <sleef.h>
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
// The header declares the wider functions only to code built for their instructions;
// here only the two functions marked for those instructions below call them.
extern "C" {
__m256d Sleef_tand4_u10(__m256d);
__m512d Sleef_tand8_u10(__m512d);
}
#define TERVOX_WIDE_TANGENTS 1
#endif
#endif

namespace tessel {

#if defined(TERVOX_HAVE_SLEEF)

namespace {

// Below this bound the vector tan reduces each lane alike whatever the other lanes
// hold (its costly reduction for huge arguments starts far above), so a lane's result
// does not depend on the others: also the large angles of counts that wrapped below
// the line angle offset stay in it. An angle beyond it is computed in a call of its own.
constexpr double same_reduction_limit = 1e9;

constexpr std::size_t max_lanes = 8;
using lanes_function = void (*)(const double*, double*);

void two_lanes(const double* in, double* out) { _mm_storeu_pd(out, Sleef_tand2_u10(_mm_loadu_pd(in))); }

#if defined(TERVOX_WIDE_TANGENTS)
__attribute__((target("avx2"))) void four_lanes(const double* in, double* out)
{
    _mm256_storeu_pd(out, Sleef_tand4_u10(_mm256_loadu_pd(in)));
}
__attribute__((target("avx512f"))) void eight_lanes(const double* in, double* out)
{
    _mm512_storeu_pd(out, Sleef_tand8_u10(_mm512_loadu_pd(in)));
}
#endif

struct lanes_choice {
    lanes_function run;
    std::size_t width;
};

// One width for the whole process, so that every tangent comes from the same code.
lanes_choice widest_lanes()
{
#if defined(TERVOX_WIDE_TANGENTS)
    if (__builtin_cpu_supports("avx512f")) return {eight_lanes, 8};
    if (__builtin_cpu_supports("avx2")) return {four_lanes, 4};
#endif
    return {two_lanes, 2};
}

bool all_within_limit(const double* angles, std::size_t n)
{
    bool within = true;
    for (std::size_t i = 0; i < n; ++i) within &= std::fabs(angles[i]) < same_reduction_limit;
    return within;
}

} // namespace

void tangents(const double* angles, double* out, std::size_t n) noexcept
{
    static const lanes_choice lanes = widest_lanes();
    double in[max_lanes] = {};
    double result[max_lanes];
    if (all_within_limit(angles, n)) {
        std::size_t done = 0;
        for (; done + lanes.width <= n; done += lanes.width) lanes.run(angles + done, out + done);
        if (done == n) return;
        for (std::size_t i = done; i < n; ++i) in[i - done] = angles[i];
        lanes.run(in, result);
        for (std::size_t i = done; i < n; ++i) out[i] = result[i - done];
        return;
    }
    for (std::size_t done = 0; done < n;) {
        std::size_t taken = 0;
        std::size_t lane = 0;
        // A run of angles within the limit fills the lanes; an angle beyond it goes alone.
        while (done + taken < n && lane < lanes.width) {
            const double a = angles[done + taken];
            const bool alone = !(std::fabs(a) < same_reduction_limit);
            if (alone && lane != 0) break;
            in[lane++] = a;
            ++taken;
            if (alone) break;
        }
        for (std::size_t i = lane; i < lanes.width; ++i) in[i] = 0.0;
        lanes.run(in, result);
        for (std::size_t i = 0; i < taken; ++i) out[done + i] = result[i];
        done += taken;
    }
}

#else

void tangents(const double* angles, double* out, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i) out[i] = std::tan(angles[i]);
}

#endif

} // namespace tessel
