#pragma once

// Vectors, rotations, matrices and boxes shared by every part of the engine.
//
// Conventions:
// - Points are row vectors multiplied on the left: p' = p * M.
// - Matrices are stored row after row; rows 0..2 are the images of the x, y and z axes and
//   row 3 holds the translation. A * B applies A first, then B.
// - Angles are degrees at every outside interface (scripts, attributes, files) and radians
//   inside. Yaw turns about Y, pitch about X, roll about Z; a rotation from Euler angles
//   applies roll first, then pitch, then yaw.

#include <compare>
#include <cstdint>

namespace Keystone
{

constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.29578f;
constexpr float kTwoPi = 6.2831855f;

// Plain float records: aggregates, so that they can be copied byte for byte into script values
// and files. The operations on them are the free functions below.
struct Vector2
{
    float x = 0.0f;
    float y = 0.0f;
};

struct Vector3
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

struct Vector4
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;
};

// Rotation as x, y, z, w; a default quaternion is the identity (0, 0, 0, 1).
struct Quaternion
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;
};

struct Matrix3
{
    float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

    float* operator[](int r) { return m[r]; }
    const float* operator[](int r) const { return m[r]; }
    bool operator==(const Matrix3&) const = default;
};

// Element (r, c) sits at index 4r + c. Aligned so that each row fits one four-lane register.
struct alignas(16) Matrix4
{
    float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    float* operator[](int r) { return m[r]; }
    const float* operator[](int r) const { return m[r]; }
    bool operator==(const Matrix4&) const = default;

    static Matrix4 Identity() { return {}; }
};

// Serial number of a plugin node.
struct ID
{
    uint32_t value = 0;

    constexpr ID() = default;
    constexpr explicit ID(uint32_t v) : value(v) {}
    constexpr bool operator==(const ID&) const = default;
    constexpr auto operator<=>(const ID&) const = default;
};

// ---- Vectors -------------------------------------------------------------------------------

constexpr Vector2 operator+(const Vector2& a, const Vector2& b)
{
    return {a.x + b.x, a.y + b.y};
}
constexpr Vector2 operator-(const Vector2& a, const Vector2& b)
{
    return {a.x - b.x, a.y - b.y};
}
constexpr Vector2 operator*(const Vector2& a, float s)
{
    return {a.x * s, a.y * s};
}
constexpr bool operator==(const Vector2& a, const Vector2& b)
{
    return a.x == b.x && a.y == b.y;
}

constexpr Vector3 operator+(const Vector3& a, const Vector3& b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
constexpr Vector3 operator-(const Vector3& a, const Vector3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
constexpr Vector3 operator-(const Vector3& a)
{
    return {-a.x, -a.y, -a.z};
}
constexpr Vector3 operator*(const Vector3& a, float s)
{
    return {a.x * s, a.y * s, a.z * s};
}
constexpr Vector3& operator+=(Vector3& a, const Vector3& b)
{
    return a = a + b;
}
constexpr Vector3& operator-=(Vector3& a, const Vector3& b)
{
    return a = a - b;
}
constexpr Vector3& operator*=(Vector3& a, float s)
{
    return a = a * s;
}
constexpr bool operator==(const Vector3& a, const Vector3& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

constexpr bool operator==(const Vector4& a, const Vector4& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}
constexpr bool operator==(const Quaternion& a, const Quaternion& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// Component by axis index 0..2.
constexpr float& Axis(Vector3& v, int i)
{
    return i == 0 ? v.x : (i == 1 ? v.y : v.z);
}
constexpr float Axis(const Vector3& v, int i)
{
    return i == 0 ? v.x : (i == 1 ? v.y : v.z);
}

float Length(const Vector2& v);
float Length(const Vector3& v);
constexpr float LengthSquared(const Vector3& v)
{
    return v.x * v.x + v.y * v.y + v.z * v.z;
}

constexpr float Dot(const Vector3& a, const Vector3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
constexpr float Dot(const Vector2& a, const Vector2& b)
{
    return a.x * b.x + a.y * b.y;
}
constexpr Vector3 Cross(const Vector3& a, const Vector3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

void Vector3Copy(Vector3& destination, const Vector3& source);
// v over its length; a zero vector comes back unchanged.
Vector2 Vector2Normalized(const Vector2& v);
Vector3 Vector3Normalized(const Vector3& v);

// The C library's atan2: radians in (-pi, pi].
float Atan2(float y, float x);
// atan2(y, x) moved into [0, 2 pi). Note the argument order: x first.
float Atan2Positive(float x, float y);

// Where `other` lies seen from `facing` (both on the ground plane): 0 ahead, 2 on the side
// the cross product calls positive, 4 behind, 6 on the other side. Ties go to ahead/behind.
int RelativeDirection8(const Vector2& facing, const Vector2& other);

// Pseudo-random numbers from the engine's generator (Random.h, seeded elsewhere):
// RandomUnit in 0 .. 0.9999 and RandomSigned in -1 .. 0.9998, both in steps of 1/10000.
float RandomUnit();
float RandomSigned();

// ---- Quaternions and matrices --------------------------------------------------------------

// Rotation a followed by b: its matrix is the matrix of a times the matrix of b.
Quaternion QuaternionMultiply(const Quaternion& a, const Quaternion& b);
// In place; a zero quaternion stays as it is.
void QuaternionNormalize(Quaternion& q);

// Rotation from degrees: roll about Z first, then pitch about X, then yaw about Y.
Quaternion QuaternionFromEulerDegrees(float yaw, float pitch, float roll);
// The exact inverse of QuaternionFromEulerDegrees: yaw and roll in [-180, 180], pitch in
// [-90, 90]. At the poles (pitch +-90) roll reads 0 and yaw carries the whole turn about Y.
// Each output is optional.
void QuaternionToEuler(const Quaternion& q, float* yaw, float* pitch, float* roll);

// The rotation matrix of q, used as given (not normalised first).
Matrix3 QuaternionToMatrix3(const Quaternion& q);
Matrix4 QuaternionToMatrix4(const Quaternion& q);
Matrix4 Matrix4FromRotationTranslation(const Quaternion& q, const Vector3& position);
// Scale, then rotation, then translation.
Matrix4 ComposeTransform(const Quaternion& rotation, const Vector3& scale, const Vector3& position);

// Rotation of the upper-left 3x3 block.
Quaternion MatrixToQuaternion(const Matrix4& m);
Quaternion MatrixToQuaternion(const Matrix3& m);

// The rotation that turns +Z onto forward and +Y onto up (when the two are perpendicular;
// up is not re-orthogonalised).
Quaternion QuaternionFromForwardUp(const Vector3& forward, const Vector3& up);
// Moves q toward target by interpolating the forward and up axes linearly by t (unclamped).
void QuaternionLerpByAxes(Quaternion& q, const Quaternion& target, float t);

inline Vector3 Matrix4GetTranslation(const Matrix4& m)
{
    return {m[3][0], m[3][1], m[3][2]};
}
inline void Matrix4SetTranslation(Matrix4& m, const Vector3& p)
{
    m[3][0] = p.x, m[3][1] = p.y, m[3][2] = p.z;
}

// A * B. The result may be stored over either operand.
Matrix4 Matrix4Multiply(const Matrix4& a, const Matrix4& b);
// n := n * m.
void Matrix4MultiplyInPlace(const Matrix4& m, Matrix4& n);
// p * M, divided by the resulting w. Inline, and without the division where w comes out 1 (a
// placement matrix: x * 1 is x, so the result is the same): every instance's bounds pass
// eight corners through it whenever its owner moves.
inline Vector3 Matrix4TransformPoint(const Matrix4& m, const Vector3& p)
{
    const Vector3 r{p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0],
                    p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1],
                    p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2]};
    const float w = p.x * m[0][3] + p.y * m[1][3] + p.z * m[2][3] + m[3][3];
    if (w == 1.0f)
        return r;
    const float inv = 1.0f / w;
    return r * inv;
}
// Direction times the upper-left 3x3 block (no translation, no division).
Vector3 Matrix4TransformVector(const Matrix4& m, const Vector3& v);
// Inverts m in place. A singular matrix (zero determinant) is left unchanged and gives false.
bool Matrix4Invert(Matrix4& m);
Matrix4 Matrix4Transpose(const Matrix4& m);

// ---- Boxes ---------------------------------------------------------------------------------

// Smallest box around the points. No points give the empty box: minimum at +FLT_MAX and
// maximum at -FLT_MAX on every axis, so that any point added later sets both corners.
void ComputeBoundingBox(int count, const Vector3* points, Vector3& minimum, Vector3& maximum);
// Corner i takes the maximum x when bit 0 of i is set, maximum y for bit 1, maximum z for bit 2.
void ComputeBoxCorners(const Vector3& minimum, const Vector3& maximum, Vector3 corners[8]);
// Whether the segment a..b meets the box; `fraction` (optional) receives where along the
// segment it enters (0 when a is inside).
bool SegmentBoxIntersect(const Vector3& minimum, const Vector3& maximum, const Vector3& a, const Vector3& b,
                         float* fraction = nullptr);
// Squared distance from p to the nearest point of the box; 0 inside or on the surface.
float PointBoxDistanceSquared(const Vector3& p, const Vector3& minimum, const Vector3& maximum);

} // namespace Keystone
