/*
 * Computes both half-angle tangents of a shot, in two SLEEF lanes or with std::tan.
 */
#include "pointcloud/tangent_pair.h"

#if defined(TERVOX_HAVE_SLEEF)
#include <emmintrin.h>
#include <sleef.h>
#else
#include <cmath>
#endif

namespace tessel {

#if defined(TERVOX_HAVE_SLEEF)

tangent_pair tangents_of(double mirror_half_angle, double frame_half_angle) noexcept
{
    // _mm_set_pd takes the high lane first, so the mirror angle lands in lane 0.
    const __m128d t = Sleef_tand2_u10(_mm_set_pd(frame_half_angle, mirror_half_angle));
    // _mm_cvtsd_f64 reads only lane 0, so the frame's tangent is moved down first.
    return {_mm_cvtsd_f64(t), _mm_cvtsd_f64(_mm_unpackhi_pd(t, t))};
}

#else

tangent_pair tangents_of(double mirror_half_angle, double frame_half_angle) noexcept
{
    return {std::tan(mirror_half_angle), std::tan(frame_half_angle)};
}

#endif

} // namespace tessel
