/*
 * Pins down the conventions of the math code as much as its results. Vectors are rows multiplied
 * from the left, so in a product the left matrix applies first, row i of a rotation is the image
 * of axis i, and translation sits in row 3. Euler angles are in degrees and passed as yaw, pitch,
 * roll. Expected values are worked by hand or built from the local Rx, Ry, Rz and Mul, which share
 * no code with the quaternion functions they check.
 */
#include "engine/kernel/Math.h"

#include "engine/kernel/Random.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace Keystone::Test
{

namespace
{
constexpr float kEps = 1e-5f;

// Compares component by component, so q and -q count as different although they are the same
// rotation. Callers must settle the sign first where it is open.
void ExpectQuat(const Quaternion& q, float x, float y, float z, float w, float eps = kEps)
{
    EXPECT_NEAR(q.x, x, eps);
    EXPECT_NEAR(q.y, y, eps);
    EXPECT_NEAR(q.z, z, eps);
    EXPECT_NEAR(q.w, w, eps);
}

// Plain row-vector rotation matrices, written out independently of the quaternion code.
Matrix3 Rx(float deg)
{
    // Sets four elements and relies on a new Matrix3 being the identity for the rest. At 90
    // degrees row 1 becomes (0, 0, 1), so y turns onto z.
    const float a = deg * kDegToRad, c = std::cos(a), s = std::sin(a);
    Matrix3 m;
    m[1][1] = c, m[1][2] = s, m[2][1] = -s, m[2][2] = c;
    return m;
}
Matrix3 Ry(float deg)
{
    // The signs are mirrored against Rx and Rz: at 90 degrees row 2 is (1, 0, 0), so z turns onto
    // x.
    const float a = deg * kDegToRad, c = std::cos(a), s = std::sin(a);
    Matrix3 m;
    m[0][0] = c, m[0][2] = -s, m[2][0] = s, m[2][2] = c;
    return m;
}
Matrix3 Rz(float deg)
{
    const float a = deg * kDegToRad, c = std::cos(a), s = std::sin(a);
    Matrix3 m;
    m[0][0] = c, m[0][1] = s, m[1][0] = -s, m[1][1] = c;
    return m;
}
// With row vectors the result applies a first and then b.
Matrix3 Mul(const Matrix3& a, const Matrix3& b)
{
    Matrix3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return r;
}
void ExpectMatrix3Near(const Matrix3& a, const Matrix3& b, float eps)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(a[i][j], b[i][j], eps) << "element " << i << "," << j;
}
} // namespace

TEST(Math, EulerZeroIsExactIdentity)
{
    const Quaternion q = QuaternionFromEulerDegrees(0, 0, 0);
    // Compared exactly, because the sine and cosine of 0 are exactly 0 and 1 and no rounding
    // should creep in.
    EXPECT_EQ(q, (Quaternion{0, 0, 0, 1}));
}

TEST(Math, Yaw90TurnsZOntoX)
{
    const Quaternion q = QuaternionFromEulerDegrees(90, 0, 0);
    // The quaternion holds the half angle: sin 45 = cos 45 = 0.7071, in y and w.
    ExpectQuat(q, 0, 0.70710677f, 0, 0.70710677f);
    const Matrix4 m = QuaternionToMatrix4(q);
    // Row 0 sends x to -z and row 2 sends z to x, the same turn as Ry(90).
    const float row0[4] = {0, 0, -1, 0}, row2[4] = {1, 0, 0, 0}, row3[4] = {0, 0, 0, 1};
    for (int j = 0; j < 4; ++j)
    {
        EXPECT_NEAR(m[0][j], row0[j], kEps);
        EXPECT_NEAR(m[2][j], row2[j], kEps);
        EXPECT_EQ(m[3][j], row3[j]);
    }
    const Vector3 p = Matrix4TransformPoint(m, {0, 0, 1});
    EXPECT_NEAR(p.x, 1, kEps);
    EXPECT_NEAR(p.z, 0, kEps);
}

// The matrix of the composed quaternion is Rz * Rx * Ry: roll first, then pitch, then yaw.
TEST(Math, EulerCompositionOrder)
{
    // Three different non-zero angles, so multiplying in another order gives a different matrix.
    const float yaw = 35, pitch = -20, roll = 50;
    const Matrix3 expected = Mul(Mul(Rz(roll), Rx(pitch)), Ry(yaw));
    ExpectMatrix3Near(QuaternionToMatrix3(QuaternionFromEulerDegrees(yaw, pitch, roll)), expected, 1e-5f);
}

TEST(Math, EulerDecomposeInvertsCompose)
{
    struct Case
    {
        float yaw, pitch, roll;
    } cases[] = {
        {30, 0, 0},    {0, 30, 0},     {0, 0, 30},    {0, -45, 0},    {0, 0, -90},   {-170, 0, 0},
        {20, 40, -60}, {-120, 15, 75}, {179, -80, 5}, {10, 85, -170}, {0, 89.5f, 0}, {90, -10, 180},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.yaw << " " << c.pitch << " " << c.roll);
        // Out-of-range start values, so an output that was not written fails the comparison.
        float yaw = 999, pitch = 999, roll = 999;
        QuaternionToEuler(QuaternionFromEulerDegrees(c.yaw, c.pitch, c.roll), &yaw, &pitch, &roll);
        EXPECT_NEAR(pitch, c.pitch, 1e-3f);
        // +-180 name the same turn.
        EXPECT_NEAR(std::remainder(yaw - c.yaw, 360.0f), 0.0f, 2e-3f);
        // In the last case roll may come back as -180 instead of 180: the difference is -360,
        // whose remainder by 360 is 0.
        EXPECT_NEAR(std::remainder(roll - c.roll, 360.0f), 0.0f, 2e-3f);
    }
}

// At the poles the angles are not unique, but rebuilding from them gives the same rotation,
// and replacing one angle keeps the others (what the scripts' yaw/pitch/roll setters do).
TEST(Math, EulerPolesRebuildTheSameRotation)
{
    const float cases[][3] = {{0, 90, 0}, {40, 90, 0}, {0, -90, 25}, {-60, 90, 30}};
    for (const auto& c : cases)
    {
        const Quaternion q = QuaternionFromEulerDegrees(c[0], c[1], c[2]);
        float yaw, pitch, roll;
        QuaternionToEuler(q, &yaw, &pitch, &roll);
        // At a pole yaw and roll turn about the same axis, so the decomposition puts the whole
        // turn into yaw and reports roll as exactly 0. For {-60, 90, 30} that is yaw -60 - 30 =
        // -90.
        EXPECT_EQ(std::fabs(pitch), 90.0f);
        EXPECT_EQ(roll, 0.0f);
        ExpectMatrix3Near(QuaternionToMatrix3(QuaternionFromEulerDegrees(yaw, pitch, roll)),
                          QuaternionToMatrix3(q), 1e-4f);
    }

    // Only the requested outputs are written.
    float yaw = 7;
    // Null pointers are allowed for unwanted angles. Yaw starts at 7, so the 0 must have been
    // written.
    QuaternionToEuler(QuaternionFromEulerDegrees(0, 0, 10), &yaw, nullptr, nullptr);
    EXPECT_NEAR(yaw, 0, kEps);
}

TEST(Math, MatrixToQuaternionBranches)
{
    // Half turn about Y: trace -1, the second branch with i = 1.
    Matrix4 m;
    // The elements not set here stay at the identity's 0. A half turn has w = cos 90 = 0, which
    // leaves the whole length of 1 in y.
    m[0][0] = -1, m[1][1] = 1, m[2][2] = -1;
    ExpectQuat(MatrixToQuaternion(m), 0, 1, 0, 0);

    // Round trips through each branch (positive trace, largest x, y or z).
    const Quaternion samples[] = {
        QuaternionFromEulerDegrees(20, 30, 40), QuaternionFromEulerDegrees(0, 170, 0),
        QuaternionFromEulerDegrees(160, 0, 0), QuaternionFromEulerDegrees(0, 0, 175)};
    // The trace is 1 + 2 cos(angle), so the single turns by 170, 160 and 175 degrees give about
    // -0.97, -0.88 and -0.99. They need the branches for the largest x, y and z in that order.
    for (Quaternion q : samples)
    {
        Quaternion r = MatrixToQuaternion(QuaternionToMatrix3(q));
        // A negative dot product means the matrix came back as -q, the same rotation, so the sign
        // is flipped before comparing components.
        if (r.w * q.w + r.x * q.x + r.y * q.y + r.z * q.z < 0)
            r = {-r.x, -r.y, -r.z, -r.w};
        ExpectQuat(r, q.x, q.y, q.z, q.w, 1e-5f);
    }
}

TEST(Math, QuaternionMultiplyMatchesMatrixProduct)
{
    const Quaternion a = QuaternionFromEulerDegrees(10, 20, 30), b = QuaternionFromEulerDegrees(-40, 5, 60);
    // QuaternionMultiply(a, b) applies a first, in step with the matrix product a * b.
    ExpectMatrix3Near(QuaternionToMatrix3(QuaternionMultiply(a, b)),
                      Mul(QuaternionToMatrix3(a), QuaternionToMatrix3(b)), 1e-5f);

    // A zero quaternion has no direction to keep. It must stay as it is, because dividing by its
    // length would give NaN.
    Quaternion z{0, 0, 0, 0};
    QuaternionNormalize(z);
    EXPECT_EQ(z, (Quaternion{0, 0, 0, 0}));
    // Length 5, so the result is 3/5 and 4/5.
    Quaternion n{0, 3, 0, 4};
    QuaternionNormalize(n);
    ExpectQuat(n, 0, 0.6f, 0, 0.8f);
}

TEST(Math, ForwardUpAndLerp)
{
    // The model's forward axis is +z, so facing +x with y up is the same as yaw 90.
    ExpectQuat(QuaternionFromForwardUp({1, 0, 0}, {0, 1, 0}), 0, 0.70710677f, 0, 0.70710677f);

    Quaternion q = Quaternion{};
    const Quaternion target = QuaternionFromEulerDegrees(90, 0, 0);
    QuaternionLerpByAxes(q, target, 1.0f);
    ExpectQuat(q, target.x, target.y, target.z, target.w, 1e-5f);
    q = Quaternion{};
    // The first argument is both start and result, hence the reset to identity above. Halfway from
    // 0 to 90 degrees must be 45.
    QuaternionLerpByAxes(q, target, 0.5f);
    float yaw;
    QuaternionToEuler(q, &yaw, nullptr, nullptr);
    EXPECT_NEAR(yaw, 45, 1e-3f);
}

TEST(Math, TransformsAndInverse)
{
    const Quaternion q = QuaternionFromEulerDegrees(30, 10, -20);
    // The arguments are rotation, scale (2, 3, 4) and translation (5, 6, 7); the last one lands in
    // row 3.
    const Matrix4 t = ComposeTransform(q, {2, 3, 4}, {5, 6, 7});
    EXPECT_EQ(t[3][0], 5);
    EXPECT_EQ(t[3][3], 1);
    EXPECT_EQ(t[0][3], 0);
    // Scale first: the x axis image is row 0 of the rotation times 2.
    const Matrix4 r = QuaternionToMatrix4(q);
    EXPECT_NEAR(t[0][1], r[0][1] * 2, kEps);
    EXPECT_NEAR(t[2][0], r[2][0] * 4, kEps);

    Matrix4 inv = t;
    // Inverts in place. It is an ASSERT because the product below means nothing if the inverse
    // failed.
    ASSERT_TRUE(Matrix4Invert(inv));
    const Matrix4 id = Matrix4Multiply(t, inv);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(id[i][j], i == j ? 1.0f : 0.0f, 1e-5f);
    const Vector3 p = Matrix4TransformPoint(inv, Matrix4TransformPoint(t, {1, -2, 3}));
    EXPECT_NEAR(p.x, 1, 1e-4f);
    EXPECT_NEAR(p.y, -2, 1e-4f);
    EXPECT_NEAR(p.z, 3, 1e-4f);

    // A singular matrix stays as it was.
    Matrix4 flat;
    // Clearing one diagonal element of the identity leaves a zero row, so the determinant is 0.
    flat[1][1] = 0;
    const Matrix4 before = flat;
    EXPECT_FALSE(Matrix4Invert(flat));
    EXPECT_EQ(flat, before);

    // In-place product: N := N * M; applies N first.
    Matrix4 n = Matrix4FromRotationTranslation(Quaternion{}, {1, 0, 0});
    // The second argument is the one changed. The origin first moves to (1, 0, 0), then yaw 90
    // turns x onto -z, giving (0, 0, -1). In the other order it would end at (1, 0, 0).
    Matrix4MultiplyInPlace(QuaternionToMatrix4(QuaternionFromEulerDegrees(90, 0, 0)), n);
    const Vector3 o = Matrix4TransformPoint(n, {0, 0, 0});
    EXPECT_NEAR(o.x, 0, kEps);
    EXPECT_NEAR(o.z, -1, kEps);
}

TEST(Math, TransformPointDividesByW)
{
    Matrix4 m;
    m[3][0] = 1;
    Vector3 p = Matrix4TransformPoint(m, {1, 2, 3});
    EXPECT_EQ(p, (Vector3{2, 2, 3}));
    // For z = 3, w is 3 + 1 = 4, so the moved point (2, 2, 3) is divided down to (0.5, 0.5, 0.75).
    m[2][3] = 1; // w = z + 1
    p = Matrix4TransformPoint(m, {1, 2, 3});
    EXPECT_NEAR(p.x, 0.5f, kEps);
    EXPECT_NEAR(p.y, 0.5f, kEps);
    EXPECT_NEAR(p.z, 0.75f, kEps);
}

TEST(Math, VectorHelpers)
{
    // Atan2Positive takes x first and lifts negative angles by a full turn: x = 0, y = -1 gives
    // 3/2 pi instead of -1/2 pi. Atan2 takes y first, so the same (1, 0) yields 0 in one and 1/2
    // pi in the other.
    EXPECT_NEAR(Atan2Positive(0, -1), 4.712389f, 1e-6f);
    EXPECT_NEAR(Atan2Positive(1, 0), 0.0f, 1e-6f);
    EXPECT_NEAR(Atan2(1, 0), 1.5707964f, 1e-6f);

    const Vector3 n = Vector3Normalized({3, 0, 4});
    EXPECT_NEAR(n.x, 0.6f, kEps);
    EXPECT_NEAR(n.z, 0.8f, kEps);
    // Zero vectors come back as zero, not as NaN from a division by length 0.
    EXPECT_EQ(Vector3Normalized({0, 0, 0}), (Vector3{0, 0, 0}));
    EXPECT_EQ(Vector2Normalized({0, 0}), (Vector2{0, 0}));
    EXPECT_NEAR(Vector2Normalized({0, -2}).y, -1.0f, kEps);
}

TEST(Math, RelativeDirection8)
{
    struct Case
    {
        Vector2 facing, other;
        // Quarter turns from facing towards +x count 2, 4, 6. The diagonal (1, 1) is expected as
        // 0, the same as straight ahead, and so are two zero vectors.
        int expected;
    } cases[] = {
        {{0, 1}, {1, 0}, 2},  {{0, 1}, {-1, 0}, 6}, {{0, 1}, {1, 1}, 0},
        {{0, 1}, {0, -1}, 4}, {{0, 1}, {0, 5}, 0},  {{0, 0}, {0, 0}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RelativeDirection8(c.facing, c.other), c.expected)
            << "other (" << c.other.x << ", " << c.other.y << ")";
}

TEST(Math, RandomRanges)
{
    // A fixed seed makes a failing draw repeatable.
    SeedRandom(1234);
    for (int i = 0; i < 2000; ++i)
    {
        const float u = RandomUnit();
        EXPECT_GE(u, 0.0f);
        EXPECT_LE(u, 0.9999f + 1e-6f);
        // The upper bound follows from the unit range stretched to both signs: 2 * 0.9999 - 1 =
        // 0.9998.
        const float s = RandomSigned();
        EXPECT_GE(s, -1.0f);
        EXPECT_LE(s, 0.9998f + 1e-6f);
    }
}

TEST(Math, BoundingBox)
{
    const Vector3 pts[5] = {{1, 2, 3}, {-4, 5, 0}, {2, -1, 7}, {0, 0, -2}, {200000, -300000, 1}};
    Vector3 mn, mx;
    ComputeBoundingBox(5, pts, mn, mx);
    // Each axis is taken on its own: here x comes from the second point, y from the fifth and z
    // from the fourth, so the corner is none of the points.
    EXPECT_EQ(mn, (Vector3{-4, -300000, -2}));
    EXPECT_EQ(mx, (Vector3{200000, 5, 7}));

    // Point by point gives the same box.
    Vector3 mn1{FLT_MAX, FLT_MAX, FLT_MAX}, mx1{-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (const Vector3& p : pts)
    {
        Vector3 a, b;
        ComputeBoundingBox(1, &p, a, b);
        for (int i = 0; i < 3; ++i)
            Axis(mn1, i) = std::fmin(Axis(mn1, i), Axis(a, i)),
                      Axis(mx1, i) = std::fmax(Axis(mx1, i), Axis(b, i));
    }
    EXPECT_EQ(mn, mn1);
    EXPECT_EQ(mx, mx1);

    // Far-away points are not clipped to some fixed world size.
    const Vector3 far[2] = {{150000, 150000, 150000}, {250000, 250000, 250000}};
    // Both points lie far out on the same side, so a search that started from a fixed smaller
    // bound would report that bound as the minimum instead of 150000.
    ComputeBoundingBox(2, far, mn, mx);
    EXPECT_EQ(mn.x, 150000.0f);
    EXPECT_EQ(mx.x, 250000.0f);

    // No points: the empty box, which any point then fills.
    ComputeBoundingBox(0, nullptr, mn, mx);
    EXPECT_EQ(mn, (Vector3{FLT_MAX, FLT_MAX, FLT_MAX}));
    EXPECT_EQ(mx, (Vector3{-FLT_MAX, -FLT_MAX, -FLT_MAX}));
}

TEST(Math, BoxCorners)
{
    Vector3 c[8];
    // The index works as three bits: 1 picks the maximum x, 2 the maximum y and 4 the maximum z.
    // Corner 4 is therefore (-1, -2, 3), and corner 7 has all three maxima.
    ComputeBoxCorners({-1, -2, -3}, {1, 2, 3}, c);
    EXPECT_EQ(c[0], (Vector3{-1, -2, -3}));
    EXPECT_EQ(c[1], (Vector3{1, -2, -3}));
    EXPECT_EQ(c[2], (Vector3{-1, 2, -3}));
    EXPECT_EQ(c[4], (Vector3{-1, -2, 3}));
    EXPECT_EQ(c[7], (Vector3{1, 2, 3}));
}

TEST(Math, SegmentBoxIntersect)
{
    const Vector3 mn{-1, -1, -1}, mx{1, 1, 1};
    struct Case
    {
        Vector3 a, b;
        bool hit;
        // How far along a to b the segment enters the box. The first case runs 4 units in x and
        // meets x = -1 after 2, so 0.5; the last runs 10 units and meets z = 1 after 4, so 0.4.
        float fraction;
    } cases[] = {
        {{-3, 0, 0}, {1, 0, 0}, true, 0.5f},   // enters halfway along
        {{0, 0, 0}, {5, 0, 0}, true, 0.0f},    // starts inside
        {{2, 0, 0}, {4, 0, 0}, false, 0},      // wholly beyond one face
        {{-3, 3, 0}, {3, 3, 0}, false, 0},     // passes above
        {{-3, -2, 0}, {1, 2, 0}, true, 0.5f},  // diagonal, enters through the x face
        {{-3, 0, 0}, {-0.5f, 5, 0}, false, 0}, // leaves through the top before reaching x = -1
        {{0, 0, 5}, {0, 0, -5}, true, 0.4f},   // through the +z face
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.a.x << "," << c.a.y << "," << c.a.z);
        float f = -1;
        EXPECT_EQ(SegmentBoxIntersect(mn, mx, c.a, c.b, &f), c.hit);
        // The fraction is compared for hits alone; for a miss the test sets no rule about it.
        if (c.hit)
        {
            EXPECT_NEAR(f, c.fraction, kEps);
        }
    }
    // The fraction output can be left out when just the yes or no matters.
    EXPECT_TRUE(SegmentBoxIntersect(mn, mx, {-3, 0, 0}, {3, 0, 0}));
}

TEST(Math, PointBoxDistanceSquared)
{
    const Vector3 mn{-1, -1, -1}, mx{1, 1, 1};
    EXPECT_EQ(PointBoxDistanceSquared({3, 0, 0}, mn, mx), 4.0f);
    EXPECT_EQ(PointBoxDistanceSquared({2, 2, 0}, mn, mx), 2.0f);
    EXPECT_EQ(PointBoxDistanceSquared({0.5f, 0, 0}, mn, mx), 0.0f);
    EXPECT_EQ(PointBoxDistanceSquared({1, 1, 1}, mn, mx), 0.0f);
    // Only the part beyond the box counts on each axis: 1, 2 and 3 units, squared and summed to
    // 14. Points inside or on the surface give 0.
    EXPECT_EQ(PointBoxDistanceSquared({-2, -3, -4}, mn, mx), 1.0f + 4.0f + 9.0f);
}

TEST(Math, Matrix4IsAligned)
{
    // Sixteen bytes is what aligned loads of four floats require; the size check rules out
    // padding, so the matrix can be treated as 16 consecutive floats.
    EXPECT_EQ(alignof(Matrix4), 16u);
    EXPECT_EQ(sizeof(Matrix4), 16 * sizeof(float));
}

} // namespace Keystone::Test
