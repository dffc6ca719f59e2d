// The plain vector and quaternion value types that script values and attributes carry.
// Only the data lives here; the math on them (products, normalisation, matrices) belongs
// with the engine's math functions, which build on these types.
#pragma once

namespace Keystone
{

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

static_assert(sizeof(Vector2) == 8 && sizeof(Vector3) == 12 && sizeof(Vector4) == 16 &&
                  sizeof(Quaternion) == 16,
              "vector types are packed floats");

} // namespace Keystone
