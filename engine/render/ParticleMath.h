// Small arithmetic shared by the particle systems, their trails and the key curves: colour and
// half-float packing, a direction turned into a rotation, a segment-sphere test and two matrix
// and vector helpers. Free functions without state or allocation.
#pragma once

#include <cstdint>

#include "engine/kernel/Math.h"

namespace Keystone
{

// Each channel clamped to 0..1, times 254, truncated; red in the low byte, alpha in the high.
uint32_t PackColorRGBA(const Vector4& color);

// Half floats of particle records: nearest half, and -0 stored as +0 so that packed records
// compare byte for byte.
uint16_t FloatToHalfStore(float value, uint16_t* destination);
void Vector3ToHalf(const Vector3& v, uint16_t out[3]);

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
