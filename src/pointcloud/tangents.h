#pragma once
// The tangents a beam needs, the mirror's and the frame's half angle: a vector tan
// where the build has one (1 ULP, chosen for the CPU at run time), else std::tan.
// Each tangent depends on its own angle alone, never on the angles computed with it,
// so a shot's beam is the same whether its tangents came in a batch or by themselves.

#include <cstddef>

namespace tessel {

struct tangent_pair {
    double mirror;
    double frame;
};

// out[i] = tan(angles[i]) for i < n.
void tangents(const double* angles, double* out, std::size_t n) noexcept;

inline tangent_pair tangents_of(double mirror_half_angle, double frame_half_angle) noexcept
{
    const double angles[2] = {mirror_half_angle, frame_half_angle};
    double t[2];
    tangents(angles, t, 2);
    return {t[0], t[1]};
}

} // namespace tessel
