/*
 * Pins the results of the particle maths helpers to values worked out by hand: colour packing,
 * half floats, rotations, a segment against a sphere, and small matrix and vector helpers. Each
 * test builds its own inputs and shares no state, so they can run in any order. Results that must
 * be bit-exact are compared with EXPECT_EQ, and those that go through roots or trigonometry with a
 * tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/render/ParticleMath.h"
#include "engine/render/VertexFormats.h"

namespace Keystone::Test
{
namespace
{

TEST(ParticleMathTest, PackColorClampsEachChannelTo254WithRedLowest)
{
    // Full scale is 254, not 255: 0.5 packs as 0.5 * 254 = 127, and 2.0 is clamped to 1.0 before
    // scaling.
    EXPECT_EQ(PackColorRGBA({1.0f, 0.5f, 0.0f, 2.0f}), 254u | (127u << 8) | (0u << 16) | (254u << 24));
    EXPECT_EQ(PackColorRGBA({-0.3f, 0.0f, 0.0f, 1.0f}) & 0xFFu, 0u);
    // Converting NaN to an integer is undefined in C++, so the packer must turn it into 0 first.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(PackColorRGBA({nan, 0.0f, 0.0f, 0.0f}), 0u);
}

TEST(ParticleMathTest, HalvesRoundTripAndNegativeZeroIsStoredAsPositive)
{
    // Each value is exactly representable as a half, so equality needs no tolerance. 65504 is the
    // largest finite half and 0.000061035156 (2^-14) the smallest normal one.
    for (float value : {0.0f, 1.0f, -1.0f, 0.5f, 3.140625f, 65504.0f, -2.5f, 0.000061035156f})
    {
        uint16_t half = 0xFFFF;
        EXPECT_EQ(FloatToHalfStore(value, &half), half);
        EXPECT_EQ(HalfToFloat(half), value) << value;
    }
    // Checked on the bits, because -0.0f == 0.0f holds and a float comparison would miss a stored
    // 0x8000.
    uint16_t stored = 0xFFFF;
    FloatToHalfStore(-0.0f, &stored);
    EXPECT_EQ(stored, 0u);
    uint16_t v[3];
    Vector3ToHalf({-0.0f, 2.0f, -0.5f}, v);
    EXPECT_EQ(v[0], 0u);
    EXPECT_EQ(HalfToFloat(v[1]), 2.0f);
    EXPECT_EQ(HalfToFloat(v[2]), -0.5f);
    // Rounded to the nearest half, not truncated.
    EXPECT_NEAR(HalfToFloat(FloatToHalfStore(1.0f + 3.0f / 4096.0f, nullptr)), 1.0f + 1.0f / 1024.0f, 1e-7f);
}

TEST(ParticleMathTest, RotationFromDirectionTurnsPlusZOntoTheDirection)
{
    const Quaternion forward = RotationFromDirection(0, 0, 1);
    EXPECT_NEAR(forward.w, 1.0f, 1e-6f);
    EXPECT_NEAR(forward.y, 0.0f, 1e-6f);

    // A unit quaternion with |w| = 1 is the identity up to sign: straight down is expected to give
    // no turn, unlike the other directions here.
    const Quaternion down = RotationFromDirection(0, -1, 0);
    EXPECT_FLOAT_EQ(std::fabs(down.w), 1.0f);
    EXPECT_EQ(down.x, 0.0f);

    // Compared component by component, so the sign must match too, although q and -q are the same
    // rotation.
    const Quaternion right = RotationFromDirection(1, 0, 0);
    const Quaternion yaw90 = QuaternionFromEulerDegrees(90.0f, 0.0f, 0.0f);
    EXPECT_NEAR(right.x, yaw90.x, 1e-6f);
    EXPECT_NEAR(right.y, yaw90.y, 1e-6f);
    EXPECT_NEAR(right.z, yaw90.z, 1e-6f);
    EXPECT_NEAR(right.w, yaw90.w, 1e-6f);

    // Any direction: the rotated +Z is the direction itself.
    const Vector3 dir = Vector3Normalized({0.3f, -0.5f, 0.8f});
    const Matrix3 m = QuaternionToMatrix3(RotationFromDirection(dir.x, dir.y, dir.z));
    // Row 2 and column 2 are the image of +Z under the row-vector and column-vector conventions;
    // either one may match.
    const Vector3 z{m.m[2][0], m.m[2][1], m.m[2][2]};
    const Vector3 zc{m.m[0][2], m.m[1][2], m.m[2][2]};
    EXPECT_TRUE(Length(z - dir) < 1e-5f || Length(zc - dir) < 1e-5f);
}

TEST(ParticleMathTest, RaySphereIntersectGivesTheNearerSegmentParameter)
{
    struct Case
    {
        Vector3 start, end;
        float radius, expected;
    };
    const Case cases[] = {
        {{0, 0, -5}, {0, 0, 5}, 1.0f, 0.4f},   // enters one unit before the centre
        {{2, 0, -5}, {2, 0, 5}, 1.0f, -1.0f},  // passes two units beside it
        {{1, 0, -5}, {1, 0, 5}, 1.0f, 0.5f},   // grazes it: one root
        {{0, 0, 5}, {0, 0, 15}, 1.0f, -0.6f},  // the sphere lies behind the start
        {{0, 0, 0}, {0, 0, 0}, 1.0f, -1.0f},   // no segment at all
    };
    // The call takes the end before the start, and t runs from start to end. In the first case the
    // segment is 10 long and meets the sphere at z = -1, so t = 4 / 10 = 0.4. A hit behind the
    // start is not clamped (-6 / 10 = -0.6), while a miss gives -1.
    for (const Case& c : cases)
        EXPECT_NEAR(RaySphereIntersect({0, 0, 0}, c.end, c.start, c.radius), c.expected, 1e-5f);
}

TEST(ParticleMathTest, Matrix3AndVector4Helpers)
{
    Matrix4 m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.m[r][c] = static_cast<float>(r * 4 + c);
    // Each element holds r * 4 + c, so a transposed copy would show as 9 at [1][2] and 6 at
    // [2][1].
    const Matrix3 block = Matrix3FromMatrix4(m);
    EXPECT_EQ(block.m[0][0], 0.0f);
    EXPECT_EQ(block.m[1][2], 6.0f);
    EXPECT_EQ(block.m[2][1], 9.0f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(Vector4Equal({0, 1, 2, 3}, {-0.0f, 1, 2, 3}));
    EXPECT_FALSE(Vector4Equal({0, 1, 2, 3}, {0, 1, 2, 3.5f}));
    EXPECT_FALSE(Vector4Equal({nan, 1, 2, 3}, {nan, 1, 2, 3}));
}

} // namespace
} // namespace Keystone::Test
