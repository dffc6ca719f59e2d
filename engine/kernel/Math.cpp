/*
 * Implements the vector, rotation, matrix and box arithmetic as free functions that keep no state
 * of their own; the random helpers draw on generators defined elsewhere. Quaternions are the hub
 * for rotations: Euler angles become three axis quaternions joined by QuaternionMultiply, while
 * the way back goes through QuaternionToMatrix3. A forward/up pair is laid out as matrix rows and
 * read back by RotationToQuaternion. All of these share the row-vector convention, so a sign or an
 * operand order changed in one of them breaks its agreement with the others. The box functions
 * work axis by axis through Axis().
 */
#include "engine/kernel/Math.h"

#include "engine/kernel/Random.h"
#include "engine/kernel/RandomLooks.h"

#include <cfloat>
#include <cmath>

namespace Keystone
{

float Length(const Vector2& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y);
}
float Length(const Vector3& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

void Vector3Copy(Vector3& destination, const Vector3& source)
{
    destination = source;
}

Vector2 Vector2Normalized(const Vector2& v)
{
    float len = Length(v);
    // Dividing by 1 instead of 0 hands a zero vector back as zero rather than NaN.
    if (len == 0.0f)
        len = 1.0f;
    return {v.x / len, v.y / len};
}

Vector3 Vector3Normalized(const Vector3& v)
{
    float len = Length(v);
    if (len == 0.0f)
        len = 1.0f;
    return {v.x / len, v.y / len, v.z / len};
}

float Atan2(float y, float x)
{
    return std::atan2(y, x);
}

float Atan2Positive(float x, float y)
{
    // The arguments swap places here. For x = 0, y = -1 the angle is -pi/2, which the next step
    // moves to 3 pi/2, about 4.712.
    float a = Atan2(y, x);
    if (a < 0.0f)
        a += kTwoPi;
    return a;
}

// Compares the dot product e with the cross product d: whichever is larger in magnitude picks the
// axis, and its sign picks the end. Only 0, 2, 4 and 6 come out. With a = (0, 1) and b = (1, 0), e
// is 0 and d is 1, giving 2; with b = (1, 1) both are 1 and the tie gives 0. A zero vector also
// gives 0.
int RelativeDirection8(const Vector2& a, const Vector2& b)
{
    const float e = a.x * b.x + a.y * b.y;
    const float d = b.x * a.y - b.y * a.x;
    if (std::fabs(e) >= std::fabs(d))
        return e >= 0.0f ? 0 : 4;
    return d >= 0.0f ? 2 : 6;
}

namespace
{
// Two draws of the engine generator multiplied, reduced to 0..9999. Each draw is 15 bits, so
// the product fits a 32-bit int.
int32_t RandomTenThousand(int32_t (*draw)())
{
    const int32_t r1 = draw();
    const int32_t r2 = draw();
    // Not an even spread: the product is odd only when both draws are odd, and the remainder by
    // 10000 keeps that parity.
    return (r1 * r2) % 10000;
}
} // namespace

float RandomUnit()
{
    return static_cast<float>(RandomTenThousand(&Random)) * 0.0001f;
}
float RandomSigned()
{
    // Maps 0 to -1, 5000 to 0 and 9999 to 0.9998.
    return static_cast<float>(RandomTenThousand(&Random)) * 0.0002f - 1.0f;
}
// Same mapping as RandomSigned, but the draws come from RandomForLooks, so a call here makes no
// draw from Random.
float RandomSignedForLooks()
{
    return static_cast<float>(RandomTenThousand(&RandomForLooks)) * 0.0002f - 1.0f;
}

// In the usual Hamilton notation this is b * a, which under the row-vector convention means a
// first, then b. Swapping the operands flips the cross-product terms and so reverses the order of
// the rotations.
Quaternion QuaternionMultiply(const Quaternion& a, const Quaternion& b)
{
    Quaternion r;
    r.x = a.x * b.w + b.x * a.w + a.z * b.y - a.y * b.z;
    r.y = a.y * b.w + a.w * b.y + a.x * b.z - a.z * b.x;
    r.z = a.z * b.w + a.w * b.z + a.y * b.x - a.x * b.y;
    r.w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
    return r;
}

void QuaternionNormalize(Quaternion& q)
{
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (len == 0.0f)
        return;
    q.x /= len, q.y /= len, q.z /= len, q.w /= len;
}

// Builds one quaternion per axis from half the angle; yaw 90 alone gives about (0, 0.7071, 0,
// 0.7071). The axis quaternions start as the identity, so a skipped angle contributes nothing.
Quaternion QuaternionFromEulerDegrees(float yaw, float pitch, float roll)
{
    yaw *= kDegToRad;
    pitch *= kDegToRad;
    roll *= kDegToRad;
    // A zero angle keeps its exact identity factor: no sine or cosine rounding creeps in.
    Quaternion qx, qy, qz;
    if (pitch != 0.0f)
        qx = {static_cast<float>(std::sin(pitch * 0.5)), 0.0f, 0.0f,
              static_cast<float>(std::cos(pitch * 0.5))};
    if (yaw != 0.0f)
        qy = {0.0f, static_cast<float>(std::sin(yaw * 0.5)), 0.0f, static_cast<float>(std::cos(yaw * 0.5))};
    if (roll != 0.0f)
        qz = {0.0f, 0.0f, static_cast<float>(std::sin(roll * 0.5)), static_cast<float>(std::cos(roll * 0.5))};
    // Read from left to right this is roll, pitch, yaw. QuaternionToEuler takes its matrix terms
    // from exactly this order, so the two must change together.
    return QuaternionMultiply(qz, QuaternionMultiply(qx, qy));
}

// Angles outside the output ranges come back as an equivalent set: pitch 100 with no yaw or roll
// reads as pitch 80 with yaw and roll both a half turn.
void QuaternionToEuler(const Quaternion& q, float* yawOut, float* pitchOut, float* rollOut)
{
    // The rotation matrix of roll, then pitch, then yaw is Rz * Rx * Ry:
    //   row 0 = (cr cy + sr sp sy,  sr cp,  sr sp cy - cr sy)
    //   row 1 = (cr sp sy - sr cy,  cr cp,  sr sy + cr sp cy)
    //   row 2 = (cp sy,            -sp,     cp cy)
    // so pitch comes from row 2 and yaw and roll from the terms scaled by cos(pitch).
    const Matrix3 m = QuaternionToMatrix3(q);
    // The length of (cp sy, cp cy) is |cp|, never negative, which is what keeps pitch within 90
    // degrees either way.
    const double cosPitch = std::sqrt(double(m[2][0]) * m[2][0] + double(m[2][2]) * m[2][2]);
    double yaw, pitch, roll;
    // Below this limit the terms that hold yaw and roll are nearly zero, and atan2 on them would
    // return mostly rounding noise.
    if (cosPitch < 1e-3)
    {
        // At the poles yaw and roll turn about the same axis; give the whole turn to yaw.
        // With roll 0 row 0 is (cos yaw, 0, -sin yaw) for either pole.
        pitch = m[2][1] < 0.0f ? M_PI / 2 : -M_PI / 2;
        // At pitch +90 this yields yaw minus roll, at -90 yaw plus roll: yaw 50 with roll 20 at
        // +90 reads as yaw 30.
        yaw = std::atan2(-double(m[0][2]), double(m[0][0]));
        roll = 0.0;
    }
    else
    {
        pitch = std::atan2(-double(m[2][1]), cosPitch);
        yaw = std::atan2(double(m[2][0]), double(m[2][2]));
        roll = std::atan2(double(m[0][1]), double(m[1][1]));
    }
    if (yawOut)
        *yawOut = static_cast<float>(yaw) * kRadToDeg;
    if (pitchOut)
        *pitchOut = static_cast<float>(pitch) * kRadToDeg;
    if (rollOut)
        *rollOut = static_cast<float>(roll) * kRadToDeg;
}

// Row i is where axis i lands, the transpose of the column-vector layout found in many texts. For
// yaw 90 row 2 is (1, 0, 0): +Z turns onto +X. The result is a pure rotation only for a unit
// quaternion; an all-zero one gives the identity, since every product vanishes.
Matrix3 QuaternionToMatrix3(const Quaternion& q)
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    Matrix3 m;
    m[0][0] = 1.0f - 2.0f * (y * y + z * z);
    m[0][1] = 2.0f * (x * y + w * z);
    m[0][2] = 2.0f * (x * z - w * y);
    m[1][0] = 2.0f * (x * y - w * z);
    m[1][1] = 1.0f - 2.0f * (x * x + z * z);
    m[1][2] = 2.0f * (y * z + w * x);
    m[2][0] = 2.0f * (x * z + w * y);
    m[2][1] = 2.0f * (y * z - w * x);
    m[2][2] = 1.0f - 2.0f * (x * x + y * y);
    return m;
}

Matrix4 QuaternionToMatrix4(const Quaternion& q)
{
    const Matrix3 r = QuaternionToMatrix3(q);
    // Starts as the identity, so the last row and column are already right once the 3x3 block is
    // filled.
    Matrix4 m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = r[i][j];
    return m;
}

Matrix4 Matrix4FromRotationTranslation(const Quaternion& q, const Vector3& position)
{
    Matrix4 m = QuaternionToMatrix4(q);
    Matrix4SetTranslation(m, position);
    return m;
}

Matrix4 ComposeTransform(const Quaternion& rotation, const Vector3& scale, const Vector3& position)
{
    Matrix4 m = QuaternionToMatrix4(rotation);
    // Scaling whole rows stretches each axis before it is rotated; scaling columns would stretch
    // along the axes after rotation instead.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] *= Axis(scale, i);
    Matrix4SetTranslation(m, position);
    m[3][3] = 1.0f;
    return m;
}

namespace
{
// A template because Matrix3 and Matrix4 are both read as m[row][column]. Expects unit,
// perpendicular rows: scale left in the matrix distorts the trace and with it the result.
template <typename M>
Quaternion RotationToQuaternion(const M& m)
{
    float q[3];
    float w;
    const float trace = m[0][0] + m[1][1] + m[2][2];
    if (trace > 0.0f)
    {
        // For a rotation the trace is 4w² - 1, so s is 2w, and each difference below is 4w times a
        // component. The identity has trace 3, giving s = 2 and w = 1.
        const float s = std::sqrt(trace + 1.0f);
        w = s * 0.5f;
        const float f = 0.5f / s;
        q[0] = (m[1][2] - m[2][1]) * f;
        q[1] = (m[2][0] - m[0][2]) * f;
        q[2] = (m[0][1] - m[1][0]) * f;
    }
    else
    {
        // Here w is small and unfit as a divisor, so the largest diagonal element picks the
        // component to solve first. A half turn about X has diagonal (1, -1, -1): i is 0, s is 2,
        // and the result is (1, 0, 0, 0). The table keeps i, j, k in cyclic order, on which the
        // signs depend.
        static const int next[3] = {1, 2, 0};
        int i = m[0][0] < m[1][1] ? 1 : 0;
        if (m[2][2] > m[i][i])
            i = 2;
        const int j = next[i];
        const int k = next[j];
        const float s = std::sqrt(m[i][i] - m[j][j] - m[k][k] + 1.0f);
        q[i] = s * 0.5f;
        const float f = 0.5f / s;
        w = (m[j][k] - m[k][j]) * f;
        q[j] = (m[i][j] + m[j][i]) * f;
        q[k] = (m[i][k] + m[k][i]) * f;
    }
    return {q[0], q[1], q[2], w};
}
} // namespace

Quaternion MatrixToQuaternion(const Matrix4& m)
{
    return RotationToQuaternion(m);
}
Quaternion MatrixToQuaternion(const Matrix3& m)
{
    return RotationToQuaternion(m);
}

Quaternion QuaternionFromForwardUp(const Vector3& forward, const Vector3& up)
{
    const Vector3 f = Vector3Normalized(forward);
    const Vector3 u = Vector3Normalized(up);
    // Up cross forward gives the X axis (Y x Z = X); the reverse order would mirror the matrix.
    // Its length is the sine of the angle between the inputs, so it is a unit vector only when
    // they are perpendicular.
    const Vector3 s = Cross(u, f);
    Matrix3 m;
    m[0][0] = s.x, m[0][1] = s.y, m[0][2] = s.z;
    m[1][0] = u.x, m[1][1] = u.y, m[1][2] = u.z;
    m[2][0] = f.x, m[2][1] = f.y, m[2][2] = f.z;
    return MatrixToQuaternion(m);
}

namespace
{
// Row 2 of QuaternionToMatrix3, the image of +Z, without building the whole matrix; UpAxis is row
// 1. Both must follow any change of sign there.
Vector3 ForwardAxis(const Quaternion& q)
{
    return {2.0f * (q.x * q.z + q.w * q.y), 2.0f * (q.y * q.z - q.w * q.x),
            1.0f - 2.0f * (q.x * q.x + q.y * q.y)};
}
Vector3 UpAxis(const Quaternion& q)
{
    return {2.0f * (q.x * q.y - q.w * q.z), 1.0f - 2.0f * (q.x * q.x + q.z * q.z),
            2.0f * (q.y * q.z + q.w * q.x)};
}
} // namespace

void QuaternionLerpByAxes(Quaternion& q, const Quaternion& target, float t)
{
    // All four axes are taken before q is overwritten. The blended vectors are shorter than unit
    // length in general, and QuaternionFromForwardUp normalises them.
    const Vector3 f0 = ForwardAxis(q), f1 = ForwardAxis(target);
    const Vector3 u0 = UpAxis(q), u1 = UpAxis(target);
    q = QuaternionFromForwardUp(f0 + (f1 - f0) * t, u0 + (u1 - u0) * t);
}

Matrix4 Matrix4Multiply(const Matrix4& a, const Matrix4& b)
{
    // Each result row is the sum of B's rows scaled by the elements of A's row.
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
    return r;
}

void Matrix4MultiplyInPlace(const Matrix4& m, Matrix4& n)
{
    // With row vectors, m on the right takes effect after what n already does.
    n = Matrix4Multiply(n, m);
}

Vector3 Matrix4TransformVector(const Matrix4& m, const Vector3& v)
{
    Vector3 r;
    for (int j = 0; j < 3; ++j)
        Axis(r, j) = v.x * m[0][j] + v.y * m[1][j] + v.z * m[2][j];
    return r;
}

// Inverts by cofactors: inv collects the transposed cofactor matrix, which is then divided by the
// determinant. For a diagonal of 2, 2, 2, 1 the determinant is 8 and inv[0] is 4, so the first
// element becomes 0.5.
bool Matrix4Invert(Matrix4& mat)
{
    // Points into mat itself, at index 4 * row + column, so nothing may be written to mat until
    // all of inv and det are computed.
    const float* m = &mat.m[0][0];
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];

    // Row 0 of the matrix times column 0 of inv. An overflow or NaN is refused along with zero,
    // before mat is touched; a merely tiny determinant still passes.
    const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    if (det == 0.0f || !std::isfinite(det))
        return false;
    const float r = 1.0f / det;
    float* out = &mat.m[0][0];
    for (int i = 0; i < 16; ++i)
        out[i] = inv[i] * r;
    return true;
}

Matrix4 Matrix4Transpose(const Matrix4& m)
{
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[i][j] = m[j][i];
    return r;
}

void ComputeBoundingBox(int count, const Vector3* points, Vector3& minimum, Vector3& maximum)
{
    minimum = {FLT_MAX, FLT_MAX, FLT_MAX};
    maximum = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (int i = 0; i < count; ++i)
    {
        const Vector3& p = points[i];
        for (int a = 0; a < 3; ++a)
        {
            // Two separate tests, not an else: the first point has to set both corners. A NaN
            // coordinate fails both and is ignored.
            if (Axis(p, a) < Axis(minimum, a))
                Axis(minimum, a) = Axis(p, a);
            if (Axis(p, a) > Axis(maximum, a))
                Axis(maximum, a) = Axis(p, a);
        }
    }
}

void ComputeBoxCorners(const Vector3& minimum, const Vector3& maximum, Vector3 corners[8])
{
    // Corner 5, binary 101, takes maximum x, minimum y and maximum z.
    for (int i = 0; i < 8; ++i)
        corners[i] = {(i & 1) ? maximum.x : minimum.x, (i & 2) ? maximum.y : minimum.y,
                      (i & 4) ? maximum.z : minimum.z};
}

namespace
{
// Bits 0..2 mark x, y, z below the box and bits 3..5 above it, for a point relative to the centre.
// With half (1, 1, 1), the point (-2, 0, 3) gives 1 + 32 = 33. A point on a face sets no bit for
// it.
int Outcode(const Vector3& p, const Vector3& half)
{
    int code = 0;
    for (int a = 0; a < 3; ++a)
    {
        if (Axis(p, a) < -Axis(half, a))
            code |= 1 << a;
        if (Axis(p, a) > Axis(half, a))
            code |= 8 << a;
    }
    return code;
}
} // namespace

// Narrows the segment to the stretch between its last entry and its first exit. For a box from -1
// to 1 and a segment along x from -3 to 3, it enters at (3 - 1) / 6 = 1/3 and leaves at (3 + 1) /
// 6 = 2/3, so fraction is 1/3. On a miss fraction is not written.
bool SegmentBoxIntersect(const Vector3& minimum, const Vector3& maximum, const Vector3& a, const Vector3& b,
                         float* fraction)
{
    const Vector3 half = (maximum - minimum) * 0.5f;
    const Vector3 centre = (maximum + minimum) * 0.5f;
    const Vector3 s = a - centre;
    const Vector3 e = b - centre;
    const int codeS = Outcode(s, half);
    const int codeE = Outcode(e, half);
    // A shared bit puts both ends beyond the same face, so the segment cannot reach the box. This
    // also ensures that no bit tested in the loop is set in both codes.
    if (codeS & codeE)
        return false;

    const Vector3 d = e - s;
    float enter = 0.0f, leave = 1.0f;
    // Faces 0..2 are the low planes at -half and 3..5 the high ones at +half, matching the bit
    // order of Outcode.
    for (int face = 0; face < 6; ++face)
    {
        const int bit = 1 << face;
        const int axis = face % 3;
        const float sign = face < 3 ? 1.0f : -1.0f;
        // A bit set in one outcode only: the segment crosses that face plane, so d[axis] != 0.
        if (codeS & bit)
        {
            // Solves s + t * d = -half * sign on this axis. A start outside the face makes t an
            // entry; in the other branch an end outside makes it an exit.
            const float t = (-Axis(s, axis) - Axis(half, axis) * sign) / Axis(d, axis);
            if (t > enter)
                enter = t;
        }
        else if (codeE & bit)
        {
            const float t = (-Axis(s, axis) - Axis(half, axis) * sign) / Axis(d, axis);
            if (t < leave)
                leave = t;
        }
    }
    // Equality passes, so a segment that just touches an edge or corner counts as a hit.
    if (enter > leave)
        return false;
    if (fraction)
        *fraction = enter;
    return true;
}

// Clamps p to the box on each axis to find the nearest point, which needs minimum <= maximum. For
// the box 0..1 and p = (2, 0.5, -1) that point is (1, 0.5, 0) and the result is 2. Compare it with
// a squared radius.
float PointBoxDistanceSquared(const Vector3& p, const Vector3& minimum, const Vector3& maximum)
{
    Vector3 c;
    for (int a = 0; a < 3; ++a)
    {
        const float v = Axis(p, a), lo = Axis(minimum, a), hi = Axis(maximum, a);
        Axis(c, a) = v < lo ? lo : (v > hi ? hi : v);
    }
    const Vector3 d = p - c;
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

} // namespace Keystone
