/*
 * Tests the arithmetic behind the script functions for random numbers and blending, without a Lua
 * state. The random helpers are split in two: RandStep advances a state in place, and the range
 * functions turn a given state or seed value into a result without changing it. The quaternion
 * tests check that a blend takes the short way round and survives zero input.
 */
#include "engine/script/detail/ScriptKernelMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace Keystone::Test
{

using namespace Keystone::Detail::ScriptMath;

TEST(ScriptKernelRand, ZeroSeedSelectsTheDefaultAndStepsIt)
{
    int32_t state = 0;
    RandStep(state);
    int32_t expected = kRandZeroSeed;
    // An odd state is XORed before the shift, an even one is only shifted. By this rule zero would
    // stay zero for ever, which is why a default replaces it.
    expected = ((expected & 1) ? (expected ^ 0x16800) : expected) >> 1;
    EXPECT_EQ(state, expected);
}

TEST(ScriptKernelRand, SixteenBitStatesRunThroughThePeriod)
{
    // Once below 65536 the state is the 16-bit Galois register with taps 0xB400: every non-zero
    // state appears once before the sequence repeats.
    int32_t state = 1;
    // 1 ^ 0x16800 is 0x16801, and shifted right by one that is 0xB400.
    EXPECT_EQ(RandStep(state), 0xB400);
    std::set<int32_t> seen;
    int32_t s = 1;
    for (int i = 0; i < 65535; ++i)
    {
        RandStep(s);
        ASSERT_GT(s, 0);
        ASSERT_LT(s, 65536);
        seen.insert(s);
    }
    EXPECT_EQ(s, 1);
    EXPECT_EQ(seen.size(), 65535u);
}

TEST(ScriptKernelRand, RangesStayWithinTheirBounds)
{
    int32_t state = 1;
    std::set<int64_t> dice, tens, negative;
    for (int i = 0; i < 2000; ++i)
    {
        RandStep(state);
        dice.insert(RandUpTo(state, 6));
        // The lower bound is excluded and the upper one included, so 10 to 20 gives the ten values
        // from 11. The bounds may come in either order: -3, -7 gives -6 to -3.
        tens.insert(RandBetween(state, 10, 20));
        negative.insert(RandBetween(state, -3, -7));
        const float unit = RandUnit(state);
        ASSERT_GE(unit, 0.0f);
        ASSERT_LE(unit, 1.0001f);
    }
    EXPECT_EQ(dice, (std::set<int64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(*tens.begin(), 11);
    EXPECT_EQ(*tens.rbegin(), 20);
    EXPECT_EQ(tens.size(), 10u);
    EXPECT_EQ(negative, (std::set<int64_t>{-6, -5, -4, -3}));
}

TEST(ScriptKernelRand, ZeroWidthAnswersTheBound)
{
    struct Case
    {
        int64_t got;
        int64_t want;
    };
    const Case cases[] = {
        {RandUpTo(12345, 0), 0},   {RandBetween(12345, 7, 7), 7},   {RandBetween(12345, -4, -4), -4},
        {SeededUpTo(30000, 0), 0}, {SeededBetween(30000, 9, 9), 9}, {SeededBetween(30000, -2, -2), -2},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(ScriptKernelRand, WideRangesDoNotOverflow)
{
    // The width is 2^32 - 1, more than an int32_t holds, so the sum has to be done in 64 bits.
    const int64_t v = RandBetween(-1, INT32_MIN, INT32_MAX);
    EXPECT_GT(v, static_cast<int64_t>(INT32_MIN));
    EXPECT_LE(v, static_cast<int64_t>(INT32_MAX));
    const int64_t s = SeededBetween(32767, INT32_MAX, INT32_MIN);
    EXPECT_GT(s, static_cast<int64_t>(INT32_MIN));
    EXPECT_LE(s, static_cast<int64_t>(INT32_MAX));
}

TEST(ScriptKernelRand, SeededRangesFollowTheFifteenBitValue)
{
    EXPECT_FLOAT_EQ(SeededUnit(32767), 1.0f);
    EXPECT_FLOAT_EQ(SeededUnit(0), 0.0f);
    // 13 % 6 + 1 = 2, and for 20 and 10 it is 10 + 13 % 10 + 1 = 14. A C++ remainder takes the
    // sign of the dividend, so 13 % -6 is 1 and -6 gives 2 as well.
    EXPECT_EQ(SeededUpTo(13, 6), 2);
    EXPECT_EQ(SeededBetween(13, 20, 10), 14);
    EXPECT_EQ(SeededUpTo(13, -6), 2);
}

namespace
{

// Compares components, not rotations: q and -q count as different here, so the sign of a result is
// tested too.
void ExpectQuat(const Keystone::Quaternion& q, float x, float y, float z, float w, float eps = 1e-5f)
{
    EXPECT_NEAR(q.x, x, eps);
    EXPECT_NEAR(q.y, y, eps);
    EXPECT_NEAR(q.z, z, eps);
    EXPECT_NEAR(q.w, w, eps);
}

} // namespace

TEST(ScriptKernelLerp, OppositeHemispheresBlendTheSameRotation)
{
    using Keystone::Quaternion;
    // q and -q are the same rotation: the blend must stay that rotation, not pass through zero.
    const Quaternion q = Keystone::QuaternionFromEulerDegrees(40, 0, 0);
    const Quaternion negQ{-q.x, -q.y, -q.z, -q.w};
    ExpectQuat(LerpQuaternion(q, negQ, 0.5f), q.x, q.y, q.z, q.w);

    const Quaternion a = Keystone::QuaternionFromEulerDegrees(0, 0, 0);
    const Quaternion b = Keystone::QuaternionFromEulerDegrees(90, 0, 0);
    const Quaternion bNeg{-b.x, -b.y, -b.z, -b.w};
    const Quaternion viaNeg = LerpQuaternion(a, bNeg, 0.5f);
    const Quaternion direct = LerpQuaternion(a, b, 0.5f);
    ExpectQuat(viaNeg, direct.x, direct.y, direct.z, direct.w);
    // Half of the 90 degree turn is 45 degrees, and a quaternion stores half the angle: 22.5
    // degrees, or 0.3926991 radians.
    ExpectQuat(direct, 0, std::sin(0.3926991f), 0, std::cos(0.3926991f));
}

TEST(ScriptKernelLerp, ZeroBlendIsLeftAlone)
{
    // Dividing by a zero length would give NaN, which fails EXPECT_NEAR.
    ExpectQuat(LerpQuaternion(Keystone::Quaternion{0, 0, 0, 0}, Keystone::Quaternion{0, 0, 0, 0}, 0.5f), 0, 0,
               0, 0);
}

} // namespace Keystone::Test
