#pragma once
// The two tangents a beam needs, the mirror's and the frame's half angle, taken in
// one call: a vector tan where the build has one (1 ULP, chosen for the CPU at run
// time), else std::tan. Both values of a shot are always computed together, so a
// shot's result never depends on which shots are computed with it.

namespace tessel {

struct tangent_pair {
    double mirror;
    double frame;
};

tangent_pair tangents_of(double mirror_half_angle, double frame_half_angle) noexcept;

} // namespace tessel
