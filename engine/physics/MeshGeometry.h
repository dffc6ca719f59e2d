// What the physics layer reads of a loaded mesh resource to build a triangle-mesh shape: its
// vertex positions and its indices. The mesh resource (the master of a mesh instance)
// implements it.
#pragma once

#include <cstdint>

namespace Keystone
{

class IMeshGeometry
{
public:
    virtual ~IMeshGeometry() = default;
    virtual int32_t GetVertexCount() const = 0;
    // 3 floats per vertex, 12 bytes apart; null when the mesh has no vertex data.
    virtual const float* GetPositions() const = 0;
    virtual int32_t GetIndexCount() const = 0;
    virtual bool HasIndices32() const = 0;
    // Read-only access to the index data (null without an index buffer); every successful
    // lock is paired with an unlock.
    virtual const void* LockIndices() = 0;
    virtual void UnlockIndices() = 0;
};

} // namespace Keystone
