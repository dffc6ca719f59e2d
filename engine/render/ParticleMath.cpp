/*
 * Stateless geometry helpers for particles: direction to rotation, line against sphere, matrix
 * reduction and exact vector comparison.
 */
#include "engine/render/ParticleMath.h"

#include <algorithm>
#include <cmath>

namespace Keystone
{

Quaternion RotationFromDirection(float x, float y, float z)
{
    // Yaw is undefined on the vertical axis. Both results are the same rotation, since negating a
    // quaternion does not change what it rotates.
    if (x == 0.0f && z == 0.0f)
        return y < 0.0f ? Quaternion{-0.0f, -0.0f, -0.0f, -1.0f} : Quaternion{};
    constexpr float kDegrees = 57.29578f;
    // The clamp keeps a component rounded just past 1 from making asin return NaN. Direction (1,
    // 0, 0) gives pitch 0 and yaw 90.
    const float pitch = std::asin(std::clamp(-y, -1.0f, 1.0f)) * kDegrees;
    const float yaw = std::atan2(x, z) * kDegrees;
    return QuaternionFromEulerDegrees(yaw, pitch, 0.0f);
}

float RaySphereIntersect(const Vector3& centre, const Vector3& end, const Vector3& start, float radius)
{
    const Vector3 d = end - start;
    const float a = Dot(d, d);
    if (a == 0.0f)
        return -1.0f; // a point, not a segment: no direction to solve along
    const Vector3 toStart = start - centre;
    const float b = 2.0f * Dot(toStart, d);
    const float c = Dot(toStart, toStart) - radius * radius;
    const float q = b * b - 4.0f * a * c;
    if (q < 0.0f)
        return -1.0f;
    if (q == 0.0f)
        return -b / (2.0f * a);
    const float root = std::sqrt(q);
    // The smaller root is the entry point: from z = -5 to 5 through a unit sphere at the origin,
    // the roots are 0.4 and 0.6.
    return std::min((-b - root) / (2.0f * a), (-b + root) / (2.0f * a));
}

Matrix3 Matrix3FromMatrix4(const Matrix4& m)
{
    Matrix3 out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out.m[r][c] = m.m[r][c];
    return out;
}

bool Vector4Equal(const Vector4& a, const Vector4& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

} // namespace Keystone
