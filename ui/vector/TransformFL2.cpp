/*
 * Pure value helpers for drawing: they build quads, unpack and compare colours, and fold a child's
 * placement into its parent's, keeping no state between calls.
 */
#include "ui/vector/TransformFL2.h"

namespace Keystone::LatticeFramework
{

QuadFL2 MakeQuad(float x, float y, float w, float h, float u0, float v0, float u1, float v1)
{
    QuadFL2 q;
    q.v[0] = {x, y, 0.0f, 0xFFFFFFFFu, u0, v0};
    q.v[1] = {x + w, y, 0.0f, 0xFFFFFFFFu, u1, v0};
    q.v[2] = {x, y + h, 0.0f, 0xFFFFFFFFu, u0, v1};
    q.v[3] = {x + w, y + h, 0.0f, 0xFFFFFFFFu, u1, v1};
    return q;
}

ColorFL2 ColorFromARGB(uint32_t argb)
{
    // The factor is about 1/255, so a byte of 0x80 becomes roughly 0.502.
    constexpr float kScale = 0.003921569f;
    return {float((argb >> 24) & 0xFF) * kScale, float((argb >> 16) & 0xFF) * kScale,
            float((argb >> 8) & 0xFF) * kScale, float(argb & 0xFF) * kScale};
}

bool ColorsDiffer(const ColorFL2& a, const ColorFL2& b)
{
    return !(a == b);
}

TransformFL2 CombineTransforms(const TransformFL2& c, const TransformFL2& p)
{
    TransformFL2 t;
    t.rotX = c.rotX + p.rotX;
    t.rotY = c.rotY + p.rotY;
    t.rotZ = c.rotZ + p.rotZ;
    t.offsetX = c.offsetX + p.offsetX;
    t.offsetY = c.offsetY + p.offsetY;
    t.offsetZ = c.offsetZ + p.offsetZ;
    t.scaleX = c.scaleX * p.scaleX;
    t.scaleY = c.scaleY * p.scaleY;
    t.scaleZ = c.scaleZ * p.scaleZ;
    // Parent position 100 and scale 2 put a child at 10 on 120; the parent's rotation and offset
    // don't move it.
    t.posX = p.posX + p.scaleX * c.posX;
    t.posY = p.posY + p.scaleY * c.posY;
    // A parent left at the default scaleZ of 0 drops the child's posZ.
    t.posZ = p.posZ + p.scaleZ * c.posZ;
    t.colour = p.colour * c.colour;
    return t;
}

} // namespace Keystone::LatticeFramework
