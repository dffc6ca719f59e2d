// The CPU side of a static mesh: the vertex bytes, the indices, a copy of the positions and
// the parts, as the OBJ import and the mesh generator build them before they become render
// buffers. The ray test and the physics triangle-mesh shapes read the same arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/kernel/Math.h"

namespace Keystone
{

// One imported mesh, or a run of them drawn with one material.
struct SubMesh
{
    uint32_t materialIndex = 0;
    uint32_t vertexCount = 0;
    uint32_t firstVertex = 0;
    uint32_t indexCount = 0;
    uint32_t firstIndex = 0;
    Vector3 boxMin{0, 0, 0};
    Vector3 boxMax{0, 0, 0};
};

struct MeshData
{
    uint32_t vertexType = 8; // 8: position, normal, UV0, tangent (48 bytes); 9: and skin (80)
    uint32_t stride = 48;
    std::vector<uint8_t> vertices;
    // Always held as 32-bit values here; the render buffer narrows them to 16 bits only when
    // every value fits (NeedsIndex32).
    std::vector<uint32_t> indices;
    std::vector<Vector3> positions;
    std::vector<SubMesh> subMeshes;
    std::vector<SubMesh> drawList;
    Vector3 boxMin{0, 0, 0};
    Vector3 boxMax{0, 0, 0};

    uint32_t VertexCount() const { return static_cast<uint32_t>(positions.size()); }
    // More vertices than a 16-bit index can address.
    bool NeedsIndex32() const { return positions.size() > 65535; }
};

// Most meshes an import keeps from one file.
constexpr std::size_t kMaxSubMeshes = 48;
// Material slots of a mesh resource.
constexpr uint32_t kMeshMaterialSlots = 8;

// Merges consecutive records of equal material index: counts add up, the first record's
// starts and box stay.
std::vector<SubMesh> BuildDrawList(const std::vector<SubMesh>& subMeshes);

// The index data as the render buffer holds it: 32-bit values when is32Bit, else 16-bit.
std::vector<uint8_t> PackIndices(const std::vector<uint32_t>& indices, bool is32Bit);

// --- Ray tests --------------------------------------------------------------------------------

// Whether the segment start..end crosses the triangle (a, b, c) strictly inside it, at a
// fraction t of the segment with 0 <= t <= 1. Segments parallel to the triangle's plane (or of
// no length, or degenerate triangles) never hit.
bool IntersectTriangle(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& start,
                       const Vector3& end, float& t);

// The smallest hit fraction over the triangles of `indexCount` indices from `firstIndex`
// (index data 16 or 32 bits wide), each index addressing `positions`; an index past the
// positions or a range past the data skips that triangle. `best` starts at the caller's value
// and only ever gets smaller.
void IntersectTriangles(const Vector3* positions, uint32_t positionCount, const void* indexData, bool is32Bit,
                        uint32_t indexDataCount, uint32_t firstIndex, uint32_t indexCount, const Vector3& start,
                        const Vector3& end, float& best);

// No hit: the value a ray test starts from and reports when nothing was crossed.
constexpr float kNoHit = 100000.0f;

} // namespace Keystone
