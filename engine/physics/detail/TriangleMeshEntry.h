// One shared triangle mesh of the physics manager's cache: the BVH shape, the index-vertex
// array it reads, and the copies of the mesh's positions and indices the array points into.
// Members are destroyed in reverse order: the shape before the array, both before the copies.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <btBulletCollisionCommon.h>

namespace Keystone::Detail
{

struct TriangleMeshEntry
{
    // 0 while a thread builds the entry, then the number of bodies using it.
    int32_t users = 0;
    std::vector<float> vertices;
    std::vector<uint8_t> indices;
    std::unique_ptr<btTriangleIndexVertexArray> array;
    std::unique_ptr<btBvhTriangleMeshShape> shape;
};

} // namespace Keystone::Detail
