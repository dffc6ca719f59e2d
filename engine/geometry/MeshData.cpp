/*
 * Prepares mesh arrays for drawing and answers segment-against-triangle queries on the CPU.
 * Neighbouring part records are merged into draw records, and indices are packed into the byte
 * width a buffer holds. The range test decodes either width and passes each triangle with valid
 * indices to the single-triangle test, keeping the smallest fraction.
 */
#include "engine/geometry/MeshData.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Keystone
{

// Only neighbours merge: materials 0, 0, 1, 0 give three records. A merged record spans one run
// from the first part's firstIndex, so the index ranges of merged parts must follow each other
// without gaps.
std::vector<SubMesh> BuildDrawList(const std::vector<SubMesh>& subMeshes)
{
    std::vector<SubMesh> list;
    for (const SubMesh& s : subMeshes)
    {
        if (list.empty() || list.back().materialIndex != s.materialIndex)
        {
            list.push_back(s);
            continue;
        }
        list.back().vertexCount += s.vertexCount;
        list.back().indexCount += s.indexCount;
    }
    return list;
}

std::vector<uint8_t> PackIndices(const std::vector<uint32_t>& indices, bool is32Bit)
{
    std::vector<uint8_t> bytes(indices.size() * (is32Bit ? 4 : 2));
    if (is32Bit)
    {
        if (!indices.empty())
            std::memcpy(bytes.data(), indices.data(), bytes.size());
        return bytes;
    }
    for (std::size_t i = 0; i < indices.size(); ++i)
    {
        // Keeps the low 16 bits, so is32Bit must be set once a value exceeds 65535.
        const uint16_t value = static_cast<uint16_t>(indices[i]);
        std::memcpy(bytes.data() + i * 2, &value, 2);
    }
    return bytes;
}

bool IntersectTriangle(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& start,
                       const Vector3& end, float& t)
{
    const Vector3 dir = end - start;
    Vector3 n = Cross(b - a, c - a);
    const float length = Length(n);
    const float dirLength = Length(dir);
    if (length <= 0.0f || dirLength <= 0.0f)
        return false;
    n *= 1.0f / length;
    const float along = Dot(n, dir);
    // Parallel to the plane (relative to the segment's length): no single crossing point.
    if (std::fabs(along) < 1e-6f * dirLength)
        return false;
    const float d = -Dot(n, a);
    // Going from height 2 to height -2 over the plane gives -2 / -4 = 0.5.
    const float hit = -(Dot(n, start) + d) / along;
    // Negated so that a NaN is rejected as well.
    if (!(hit >= 0.0f && hit <= 1.0f))
        return false;
    const Vector3 p = start + dir * hit;

    // Barycentric coordinates of p in (a, b, c).
    const Vector3 e0 = b - a, e1 = c - a, ep = p - a;
    const float d00 = Dot(e0, e0), d01 = Dot(e0, e1), d11 = Dot(e1, e1);
    const float d20 = Dot(ep, e0), d21 = Dot(ep, e1);
    const float det = d00 * d11 - d01 * d01;
    if (det == 0.0f)
        return false;
    // u weighs b and v weighs c; the strict test below excludes edges and corners.
    const float u = (d11 * d20 - d01 * d21) / det;
    const float v = (d00 * d21 - d01 * d20) / det;
    if (!(u > 0.0f && v > 0.0f && u + v < 1.0f))
        return false;
    t = hit;
    return true;
}

void IntersectTriangles(const Vector3* positions, uint32_t positionCount, const void* indexData, bool is32Bit,
                        uint32_t indexDataCount, uint32_t firstIndex, uint32_t indexCount, const Vector3& start,
                        const Vector3& end, float& best)
{
    if (positions == nullptr || indexData == nullptr || firstIndex > indexDataCount)
        return;
    // The 64-bit sum cannot wrap. Six indices from 3 in data of 8 end at 8, so only 3..5 form a
    // triangle.
    const uint64_t last = std::min<uint64_t>(uint64_t(firstIndex) + indexCount, indexDataCount);
    auto read = [&](uint64_t i) -> uint32_t
    {
        if (is32Bit)
            return static_cast<const uint32_t*>(indexData)[i];
        return static_cast<const uint16_t*>(indexData)[i];
    };
    for (uint64_t i = firstIndex; i + 3 <= last; i += 3)
    {
        const uint32_t i0 = read(i), i1 = read(i + 1), i2 = read(i + 2);
        if (i0 >= positionCount || i1 >= positionCount || i2 >= positionCount)
            continue;
        float t = 0.0f;
        if (IntersectTriangle(positions[i0], positions[i1], positions[i2], start, end, t) && t < best)
            best = t;
    }
}

} // namespace Keystone
