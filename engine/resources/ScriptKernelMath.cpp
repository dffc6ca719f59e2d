/*
 * Supplies random-number and quaternion arithmetic for scripts. The caller keeps the random state:
 * RandStep advances it, and the other Rand functions only map a given state to a range, as the
 * Seeded ones do with a number passed in. Quaternion calls convert to the engine's type and back,
 * except LerpQuaternion, which computes directly.
 */
#include "engine/resources/ScriptKernelMath.h"

#include <algorithm>
#include <cmath>

#include "engine/kernel/Math.h"

namespace Keystone::ScriptMath
{

namespace
{

Keystone::Quaternion ToEngine(const Quat& q)
{
    return Keystone::Quaternion{q.x, q.y, q.z, q.w};
}

Quat FromEngine(const Keystone::Quaternion& q)
{
    return Quat{q.x, q.y, q.z, q.w};
}

// Row i of the rotation matrix: the image of the x (0), y (1) or z (2) axis.
void Row(const Quat& q, int i, float out[3])
{
    const Keystone::Matrix3 m = Keystone::QuaternionToMatrix3(ToEngine(q));
    out[0] = m[i][0];
    out[1] = m[i][1];
    out[2] = m[i][2];
}

} // namespace

int32_t RandStep(int32_t& state)
{
    // Zero would shift to zero for good, so it is replaced first.
    if (state == 0)
    {
        state = kRandZeroSeed;
    }
    int32_t s = state;
    // State 5 is odd, becomes 92165 and halves to 46082; an even 6 simply gives 3. States from 1
    // to 65535 stay in that range.
    if (s & 1)
    {
        s ^= 0x16800;
    }
    state = s >> 1; // arithmetic: the sign is kept
    return state;
}

float RandUnit(int32_t state)
{
    return static_cast<float>(static_cast<int64_t>(state) - 1) * 1.5259255e-05f;
}

int64_t RandUpTo(int32_t state, int32_t n)
{
    const uint32_t width = static_cast<uint32_t>(n);
    if (width == 0)
    {
        return 0;
    }
    return static_cast<int64_t>(static_cast<uint32_t>(state) % width) + 1;
}

int64_t RandBetween(int32_t state, int32_t a, int32_t b)
{
    const int64_t lo = std::min(a, b);
    // Widened so that far-apart bounds cannot overflow. Bounds 3 and 7 give width 4, and state
    // 46082 leaves 2, so the result is 6; the lower bound itself is never returned.
    const uint32_t width = static_cast<uint32_t>(std::llabs(static_cast<int64_t>(b) - a));
    if (width == 0)
    {
        return a;
    }
    return lo + 1 + static_cast<int64_t>(static_cast<uint32_t>(state) % width);
}

float SeededUnit(int32_t next)
{
    return static_cast<float>(next) / 32767.0f;
}

int64_t SeededUpTo(int32_t next, int32_t b)
{
    if (b == 0)
    {
        return 0;
    }
    // C remainder: the sign follows the dividend, so a negative bound still gives 1..|b|.
    return static_cast<int64_t>(next) % b + 1;
}

int64_t SeededBetween(int32_t next, int32_t b, int32_t c)
{
    const int64_t width = std::llabs(static_cast<int64_t>(c) - b);
    if (width == 0)
    {
        return b;
    }
    return static_cast<int64_t>(std::min(b, c)) + static_cast<int64_t>(next) % width + 1;
}

Quat QuaternionFromEulerDegrees(float yaw, float pitch, float roll)
{
    return FromEngine(Keystone::QuaternionFromEulerDegrees(yaw, pitch, roll));
}

void QuaternionToEulerDegrees(const Quat& q, float* yaw, float* pitch, float* roll)
{
    Keystone::QuaternionToEuler(ToEngine(q), yaw, pitch, roll);
}

Quat LerpQuaternion(const Quat& from, const Quat& to, float t)
{
    Quat dest = to;
    const float dot = from.x * to.x + from.y * to.y + from.z * to.z + from.w * to.w;
    // A quaternion and its negation are the same rotation, so flipping the target takes the
    // shorter way round.
    if (dot < 0.0f)
    {
        dest = {-to.x, -to.y, -to.z, -to.w};
    }
    Quat r{from.x + (dest.x - from.x) * t, from.y + (dest.y - from.y) * t, from.z + (dest.z - from.z) * t,
           from.w + (dest.w - from.w) * t};
    const float len = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w);
    // A blend of length zero is returned unscaled to avoid dividing by zero.
    if (len > 0.0f)
    {
        r = {r.x / len, r.y / len, r.z / len, r.w / len};
    }
    return r;
}

void QuaternionForward(const Quat& q, float out[3])
{
    Row(q, 2, out);
}

void QuaternionUp(const Quat& q, float out[3])
{
    Row(q, 1, out);
}

void QuaternionRight(const Quat& q, float out[3])
{
    Row(q, 0, out);
}

} // namespace Keystone::ScriptMath
