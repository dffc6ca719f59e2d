/*
 * Presents a mesh resource's vertex positions and index buffer through the interface the physics
 * layer reads. MeshGeometryOf wraps a suitable resource in a reader that refers to the mesh
 * without owning it, so the mesh must outlive the reader. Indices are readable between LockIndices
 * and UnlockIndices.
 */
#include "game/app/MeshPhysics.h"

#include "engine/geometry/MeshResource.h"
#include "engine/render/RenderBuffer.h"

namespace Keystone
{

static_assert(sizeof(Vector3) == 3 * sizeof(float), "positions are read as packed floats");

MeshResourceGeometry::MeshResourceGeometry(MeshResource& mesh) : m_Mesh(mesh) {}

MeshResourceGeometry::~MeshResourceGeometry()
{
    // Ends a lock the caller still holds, so the buffer does not stay mapped.
    UnlockIndices();
}

int32_t MeshResourceGeometry::GetVertexCount() const
{
    uint32_t count = 0, stride = 0;
    m_Mesh.GetPositions(count, stride);
    return static_cast<int32_t>(count);
}

const float* MeshResourceGeometry::GetPositions() const
{
    uint32_t count = 0, stride = 0;
    const Vector3* positions = m_Mesh.GetPositions(count, stride);
    return positions != nullptr && count > 0 ? &positions->x : nullptr;
}

int32_t MeshResourceGeometry::GetIndexCount() const
{
    const RenderBuffer* indices = m_Mesh.GetIndexBuffer();
    return indices != nullptr ? static_cast<int32_t>(indices->GetCount()) : 0;
}

bool MeshResourceGeometry::HasIndices32() const
{
    const RenderBuffer* indices = m_Mesh.GetIndexBuffer();
    return indices != nullptr && (indices->GetCreateFlags() & CF_INDEX32) != 0;
}

const void* MeshResourceGeometry::LockIndices()
{
    RenderBuffer* indices = m_Mesh.GetIndexBuffer();
    // A second lock while one is held answers null, which keeps each Map paired with one Unmap.
    if (indices == nullptr || m_Locked != nullptr)
        return nullptr;
    void* data = indices->Map(0, indices->GetCount(), kMapRead);
    // Recorded only on success, so a failed Map is never unmapped.
    if (data != nullptr)
        m_Locked = indices;
    return data;
}

void MeshResourceGeometry::UnlockIndices()
{
    if (m_Locked != nullptr)
        m_Locked->Unmap();
    m_Locked = nullptr;
}

std::unique_ptr<IMeshGeometry> MeshGeometryOf(Resource& mesh)
{
    auto* meshResource = dynamic_cast<MeshResource*>(&mesh);
    if (meshResource == nullptr)
        return nullptr;
    return std::make_unique<MeshResourceGeometry>(*meshResource);
}

} // namespace Keystone
