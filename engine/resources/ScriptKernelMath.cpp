#include "engine/resources/ScriptKernelMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Keystone::ScriptMath
{

namespace
{

constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.29578f;

Quat Multiply(const Quat& a, const Quat& b)
{
    Quat r;
    r.x = a.x * b.w + b.x * a.w + a.z * b.y - a.y * b.z;
    r.y = a.y * b.w + a.w * b.y + a.x * b.z - a.z * b.x;
    r.z = a.z * b.w + a.w * b.z + a.y * b.x - a.x * b.y;
    r.w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
    return r;
}

} // namespace

int32_t RandStep(int32_t& state)
{
    if (state == 0)
    {
        state = kRandZeroSeed;
    }
    int32_t s = state;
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
    Quat qx, qy, qz;
    if (pitch != 0.0f)
    {
        const double h = static_cast<double>(pitch * kDegToRad) * 0.5;
        qx = {static_cast<float>(std::sin(h)), 0.0f, 0.0f, static_cast<float>(std::cos(h))};
    }
    if (yaw != 0.0f)
    {
        const double h = static_cast<double>(yaw * kDegToRad) * 0.5;
        qy = {0.0f, static_cast<float>(std::sin(h)), 0.0f, static_cast<float>(std::cos(h))};
    }
    if (roll != 0.0f)
    {
        const double h = static_cast<double>(roll * kDegToRad) * 0.5;
        qz = {0.0f, 0.0f, static_cast<float>(std::sin(h)), static_cast<float>(std::cos(h))};
    }
    return Multiply(qz, Multiply(qx, qy));
}

void QuaternionToEulerDegrees(const Quat& q, float* yaw, float* pitch, float* roll)
{
    // Rows of the rotation matrix (row vectors, rows are the images of the axes). The composition
    // Rz * Rx * Ry has row 2 = (cos p sin y, -sin p, cos p cos y), m01 = sin r cos p and
    // m11 = cos r cos p, which gives the angles back directly.
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    const double m00 = 1.0 - 2.0 * (y * y + z * z);
    const double m01 = 2.0 * (x * y + w * z);
    const double m02 = 2.0 * (x * z - w * y);
    const double m11 = 1.0 - 2.0 * (x * x + z * z);
    const double m20 = 2.0 * (x * z + w * y);
    const double m21 = 2.0 * (y * z - w * x);
    const double m22 = 1.0 - 2.0 * (x * x + y * y);

    double p, yw, r;
    const double s = std::clamp(-m21, -1.0, 1.0);
    if (std::fabs(s) > 0.999999)
    {
        // Looking straight up or down: yaw and roll turn about the same axis; keep it all in yaw.
        p = s > 0 ? std::numbers::pi / 2 : -std::numbers::pi / 2;
        yw = std::atan2(-m02, m00);
        r = 0.0;
    }
    else
    {
        p = std::asin(s);
        yw = std::atan2(m20, m22);
        r = std::atan2(m01, m11);
    }
    if (yaw)
    {
        *yaw = static_cast<float>(yw) * kRadToDeg;
    }
    if (pitch)
    {
        *pitch = static_cast<float>(p) * kRadToDeg;
    }
    if (roll)
    {
        *roll = static_cast<float>(r) * kRadToDeg;
    }
}

Quat LerpQuaternion(const Quat& from, const Quat& to, float t)
{
    Quat dest = to;
    const float dot = from.x * to.x + from.y * to.y + from.z * to.z + from.w * to.w;
    if (dot < 0.0f)
    {
        dest = {-to.x, -to.y, -to.z, -to.w};
    }
    Quat r{from.x + (dest.x - from.x) * t, from.y + (dest.y - from.y) * t, from.z + (dest.z - from.z) * t,
           from.w + (dest.w - from.w) * t};
    const float len = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w);
    if (len > 0.0f)
    {
        r = {r.x / len, r.y / len, r.z / len, r.w / len};
    }
    return r;
}

void QuaternionForward(const Quat& q, float out[3])
{
    out[0] = 2.0f * (q.x * q.z + q.w * q.y);
    out[1] = 2.0f * (q.y * q.z - q.w * q.x);
    out[2] = 1.0f - 2.0f * (q.x * q.x + q.y * q.y);
}

void QuaternionUp(const Quat& q, float out[3])
{
    out[0] = 2.0f * (q.x * q.y - q.w * q.z);
    out[1] = 1.0f - 2.0f * (q.x * q.x + q.z * q.z);
    out[2] = 2.0f * (q.y * q.z + q.w * q.x);
}

void QuaternionRight(const Quat& q, float out[3])
{
    out[0] = 1.0f - 2.0f * (q.y * q.y + q.z * q.z);
    out[1] = 2.0f * (q.x * q.y + q.w * q.z);
    out[2] = 2.0f * (q.x * q.z - q.w * q.y);
}

} // namespace Keystone::ScriptMath
