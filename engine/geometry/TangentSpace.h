// The tangent-space step of generated meshes: smoothed normals, tangents and handedness from
// positions, texture coordinates and triangles.
//
// Normals are the area-weighted sum of the face normals around each position (smooth across
// every edge). Tangents and bitangents come per triangle from the positions and UVs and are
// summed over the corners that share position, normal and UV, so such corners become one
// output vertex; corners that differ in UV stay apart. Each tangent is then made orthogonal to
// its normal, and the sign of the bitangent goes into w.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kernel/Math.h"

namespace Keystone
{

struct TangentVertex
{
    Vector3 position;
    Vector3 normal;
    Vector2 uv;
    Vector4 tangent; // xyz unit tangent, w = +1 or -1
};

// positions and uvs run in parallel; indices hold three per triangle (an index past the
// positions drops its triangle). With fixCylindricalWrap, a triangle whose u values span more
// than half the texture has its small u values moved up by one (the seam of a wrapped
// texture), on vertices of their own. w is -1 when the bitangent points along T x N, else +1.
// The output indices address `out`.
void BuildTangentSpace(const std::vector<Vector3>& positions, const std::vector<Vector2>& uvs,
                       const std::vector<uint32_t>& indices, bool fixCylindricalWrap,
                       std::vector<TangentVertex>& out, std::vector<uint32_t>& outIndices);

} // namespace Keystone
