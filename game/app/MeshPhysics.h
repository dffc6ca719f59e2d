// The mesh resources as the physics layer's triangle-mesh cache reads them: their kept vertex
// positions and their index buffer under its read-only lock. The mesh and physics libraries
// stay apart; the game's plugin set installs MeshGeometryOf as the physics manager's source.
#pragma once

#include <memory>

#include "engine/physics/MeshGeometry.h"

namespace Keystone
{

class MeshResource;
class RenderBuffer;

class MeshResourceGeometry : public IMeshGeometry
{
public:
    explicit MeshResourceGeometry(MeshResource& mesh);
    ~MeshResourceGeometry() override;
    MeshResourceGeometry(const MeshResourceGeometry&) = delete;
    MeshResourceGeometry& operator=(const MeshResourceGeometry&) = delete;

    int32_t GetVertexCount() const override;
    const float* GetPositions() const override;
    int32_t GetIndexCount() const override;
    bool HasIndices32() const override;
    const void* LockIndices() override;
    void UnlockIndices() override;

private:
    MeshResource& m_Mesh;
    RenderBuffer* m_Locked = nullptr;
};

// A reader of the mesh when it is a mesh resource (or one of its kinds), else null.
std::unique_ptr<IMeshGeometry> MeshGeometryOf(Resource& mesh);

} // namespace Keystone
