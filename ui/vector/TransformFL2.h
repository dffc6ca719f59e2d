// The placement record every vector-UI display object carries (TransformFL2), the colour helpers
// of its colour, and the quad the 2D render context draws. Colours run alpha, red, green, blue
// here, as in the screen files.
#pragma once

#include <cstdint>

namespace Keystone::LatticeFramework
{

struct ColorFL2
{
    float a = 1.0f;
    float r = 1.0f;
    float g = 1.0f;
    float b = 1.0f;

    bool operator==(const ColorFL2&) const = default;
};

inline ColorFL2 operator*(const ColorFL2& x, const ColorFL2& y)
{
    return {x.a * y.a, x.r * y.r, x.g * y.g, x.b * y.b};
}

// Placement of a display object in its parent: rotation in degrees (only z draws), an offset
// applied after rotation and scale, the scale, the position and the colour.
struct TransformFL2
{
    float rotX = 0.0f, rotY = 0.0f, rotZ = 0.0f;
    float offsetX = 0.0f, offsetY = 0.0f, offsetZ = 0.0f;
    float scaleX = 1.0f, scaleY = 1.0f, scaleZ = 0.0f;
    float posX = 0.0f, posY = 0.0f, posZ = 0.0f;
    ColorFL2 colour;

    bool operator==(const TransformFL2&) const = default;
};
static_assert(sizeof(TransformFL2) == 16 * sizeof(float));

// Rectangle in local units (or screen pixels for world rectangles).
struct RectFL2
{
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;

    bool operator==(const RectFL2&) const = default;
};

// One vertex of a quad: position, packed colour (all bits set for opaque white), texture coordinate.
struct VertexFL2
{
    float x = 0.0f, y = 0.0f, z = 0.0f;
    uint32_t colour = 0xFFFFFFFFu;
    float u = 0.0f, v = 0.0f;
};
static_assert(sizeof(VertexFL2) == 24);

// Top-left, top-right, bottom-left, bottom-right.
struct QuadFL2
{
    VertexFL2 v[4];
};

// A quad over (x, y, w, h) with texture coordinates (u0, v0) to (u1, v1).
QuadFL2 MakeQuad(float x, float y, float w, float h, float u0 = 0.0f, float v0 = 0.0f, float u1 = 1.0f,
                 float v1 = 1.0f);

// alpha bits 24-31, red 16-23, green 8-15, blue 0-7, each / 255.
ColorFL2 ColorFromARGB(uint32_t argb);
// False only when all four components are equal.
bool ColorsDiffer(const ColorFL2& a, const ColorFL2& b);
// The child placed in the parent: rotations and offsets add, scales multiply, the position is the
// parent's plus the parent's scale times the child's, colours multiply.
TransformFL2 CombineTransforms(const TransformFL2& child, const TransformFL2& parent);

} // namespace Keystone::LatticeFramework
