/*
 * Maps random numbers into the ranges asked for and blends quaternions. RandStep advances a state
 * the caller holds, which the other Rand functions map; the Seeded ones map a number passed in.
 * Mapping the same state twice gives the same result.
 */
#include "engine/script/detail/ScriptKernelMath.h"

#include <algorithm>
#include <cmath>

namespace Keystone::Detail::ScriptMath
{

int32_t RandStep(int32_t& state)
{
    // Zero would shift to zero for ever, so it is replaced first.
    if (state == 0)
    {
        state = kRandZeroSeed;
    }
    int32_t s = state;
    if (s & 1)
    {
        // State 1 becomes 0x16801 here, then 0xB400; states 1 to 65535 stay in that range.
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
    const uint32_t width = static_cast<uint32_t>(std::llabs(static_cast<int64_t>(b) - a));
    if (width == 0)
    {
        return a;
    }
    // Excludes the lower bound: state 7 with 3 and 8 gives 3 + 1 + 2 = 6.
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

Quaternion LerpQuaternion(const Quaternion& from, const Quaternion& to, float t)
{
    Quaternion dest = to;
    const float dot = from.x * to.x + from.y * to.y + from.z * to.z + from.w * to.w;
    // Negating a quaternion keeps its rotation, so this takes the shorter arc.
    if (dot < 0.0f)
    {
        dest = {-to.x, -to.y, -to.z, -to.w};
    }
    Quaternion r{from.x + (dest.x - from.x) * t, from.y + (dest.y - from.y) * t,
                 from.z + (dest.z - from.z) * t, from.w + (dest.w - from.w) * t};
    // The linear blend of unit quaternions can fall short of unit length.
    QuaternionNormalize(r);
    return r;
}

} // namespace Keystone::Detail::ScriptMath
