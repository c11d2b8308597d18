#pragma once
// A 3-vector of doubles for the simulator's own geometry.

#include <cmath>

namespace tervox_sim {

struct vec3 {
    double x = 0, y = 0, z = 0;
};

constexpr vec3 operator+(vec3 a, vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr vec3 operator-(vec3 a, vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr vec3 operator*(double s, vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
constexpr double dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr vec3 cross(vec3 a, vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double norm(vec3 a) { return std::sqrt(dot(a, a)); }
inline vec3 normalized(vec3 a) { return (1.0 / norm(a)) * a; }

// Rotation of v about the unit axis k by the angle with this cosine and sine (Rodrigues).
constexpr vec3 rotate_about(vec3 v, vec3 k, double c, double s)
{
    return c * v + s * cross(k, v) + ((1 - c) * dot(k, v)) * k;
}

// Rotation about the z axis.
constexpr vec3 rotate_about_z(vec3 v, double c, double s) { return {c * v.x - s * v.y, s * v.x + c * v.y, v.z}; }

} // namespace tervox_sim
