// The curves of the game camera: the shake envelope and the eased turn of the following view.
#pragma once

#include "engine/kernel/Math.h"

// The shake's strength at w = time left / duration: a cubic Bernstein curve of weights 0.5, 1,
// 1, 0 (0 as the shake starts, about 0.81 half-way, 0.5 as it ends).
float CameraShakeEnvelope(float w);
// The eased turn at v = elapsed / duration (Bernstein weights 0, 0.01, 0.99, 1), within 0..1.
float CameraTurnEase(float v);
// Moves `from` the fraction of the way to `to` component by component, through the nearer of
// `to` and its negative; the result is not normalised.
inline Keystone::Quaternion InterpolateRotation(const Keystone::Quaternion& from, const Keystone::Quaternion& to,
                                                float fraction)
{
    const float dot = from.x * to.x + from.y * to.y + from.z * to.z + from.w * to.w;
    const float sign = dot < 0.0f ? -1.0f : 1.0f;
    return Keystone::Quaternion{from.x + (sign * to.x - from.x) * fraction, from.y + (sign * to.y - from.y) * fraction,
                                from.z + (sign * to.z - from.z) * fraction, from.w + (sign * to.w - from.w) * fraction};
}
