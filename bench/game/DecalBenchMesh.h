// The slab both decal benchmarks mark: a flat 10 x 10 unit grid of 100 x 100 cells (20,000
// triangles, 10,201 vertices of the mesh layout with only their positions set), as one part.
#pragma once

#include <cstring>

#include "engine/geometry/MeshData.h"

namespace KeystoneBench
{

inline constexpr int kDecalSlabSide = 100;

inline Keystone::MeshData DecalSlabMesh()
{
    using Keystone::Vector3;
    Keystone::MeshData data;
    const int side = kDecalSlabSide + 1;
    for (int z = 0; z < side; ++z)
        for (int x = 0; x < side; ++x)
            data.positions.push_back(Vector3{float(x) * 0.1f - 5.0f, 0.0f, float(z) * 0.1f - 5.0f});
    data.vertices.assign(data.positions.size() * data.stride, 0);
    for (std::size_t v = 0; v < data.positions.size(); ++v)
        std::memcpy(&data.vertices[v * data.stride], &data.positions[v], sizeof(Vector3));
    for (int z = 0; z < kDecalSlabSide; ++z)
        for (int x = 0; x < kDecalSlabSide; ++x)
        {
            const uint32_t v = uint32_t(z * side + x);
            data.indices.insert(data.indices.end(),
                                {v, v + uint32_t(side) + 1, v + 1, v, v + uint32_t(side), v + uint32_t(side) + 1});
        }
    Keystone::SubMesh part;
    part.vertexCount = uint32_t(data.positions.size());
    part.indexCount = uint32_t(data.indices.size());
    part.boxMin = Vector3{-5.0f, 0.0f, -5.0f};
    part.boxMax = Vector3{5.0f, 0.0f, 5.0f};
    data.subMeshes.push_back(part);
    return data;
}

} // namespace KeystoneBench
