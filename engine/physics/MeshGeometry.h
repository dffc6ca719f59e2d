// What the physics layer reads of a loaded mesh resource to build a triangle-mesh shape: its
// vertex positions and its indices. A mesh resource (the master of a mesh instance) either
// implements it or is read through an adapter that the physics manager's mesh geometry source
// makes (the mesh library knows nothing of physics; the program's wiring installs the source).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace Keystone
{

class Resource;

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

// The geometry of a mesh resource that does not implement IMeshGeometry itself, read while the
// returned object lives; null when the resource has none.
using MeshGeometrySource = std::function<std::unique_ptr<IMeshGeometry>(Resource& mesh)>;

} // namespace Keystone
