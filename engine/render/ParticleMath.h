// Small arithmetic shared by the particle systems, their trails and the key curves: colour and
// half-float packing, a direction turned into a rotation, a segment-sphere test and two matrix
// and vector helpers. Free functions without state or allocation.
#pragma once

#include <cstdint>

#include "engine/kernel/Math.h"
#include "engine/render/VertexFormats.h"

namespace Keystone
{

// Each channel clamped to 0..1, times 254, truncated; red in the low byte, alpha in the high.
// (The renderer's byte packing, which already clamps and packs NaN as 0.) These three run for
// every field of every particle each frame: inline.
inline uint32_t PackColorRGBA(const Vector4& color)
{
    return PackColorBytes(color.x, color.y, color.z, color.w);
}

// Half floats of particle records: nearest half, and -0 stored as +0 so that packed records
// compare byte for byte.
inline uint16_t FloatToHalfStore(float value, uint16_t* destination)
{
    uint16_t half = FloatToHalf(value);
    if (half == 0x8000u)
        half = 0;
    if (destination != nullptr)
        *destination = half;
    return half;
}
inline void Vector3ToHalf(const Vector3& v, uint16_t out[3])
{
    FloatToHalfStore(v.x, &out[0]);
    FloatToHalfStore(v.y, &out[1]);
    FloatToHalfStore(v.z, &out[2]);
}

// The rotation that turns +Z onto the unit direction (x, y, z); straight up or down is the
// identity.
Quaternion RotationFromDirection(float x, float y, float z);

// The parameter t along start + t (end - start) where the segment first meets the sphere, or -1
// when the line misses it. t may be negative or above 1: callers decide what counts as a hit.
float RaySphereIntersect(const Vector3& centre, const Vector3& end, const Vector3& start, float radius);

// The upper-left 3 x 3 block, row by row.
Matrix3 Matrix3FromMatrix4(const Matrix4& m);

// All four components exactly equal (0 equals -0, NaN equals nothing).
bool Vector4Equal(const Vector4& a, const Vector4& b);

} // namespace Keystone
