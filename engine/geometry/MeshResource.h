// Keystone::MeshResource, MeshResourceInstance and MeshResourceManager: static meshes read from
// OBJ files, held in one vertex buffer and one index buffer (32-bit indices when the mesh has
// more vertices than 16 bits address), drawn part by part with a material slot each, and
// answering ray tests against their triangles. With "MeshMatrices" each sub-mesh moves on its
// own through a 3x4 matrix per sub-mesh.
#pragma once

#include <vector>

#include "engine/geometry/MeshData.h"
#include "engine/kernel/Lock.h"
#include "engine/kernel/String.h"
#include "engine/geometry/RenderableInstance.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/ResourceManager.h"

namespace Keystone
{

class RenderBuffer;
class MeshResourceInstance;

// Creates a render buffer through the renderer when there is one, else a memory-only buffer.
RenderBuffer* CreateMeshVertexBuffer(uint32_t count, uint32_t vertexType, int32_t flags, const void* data);
RenderBuffer* CreateMeshIndexBuffer(uint32_t count, int32_t flags, const void* data);
void ReleaseRenderBuffer(RenderBuffer*& buffer);
// The 4x4 row-vector matrix of a stored 3x4 sub-mesh matrix (row k gives output coordinate k).
Matrix4 FromMeshMatrix(const float* m);

class MeshResource : public EntityResource
{
    KS_PLUGIN_CLASS(MeshResource, "MeshResource")
    KS_PROTOTYPE(MeshResource)

public:
    MeshResource();
    ~MeshResource() override;

    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetDescription() const override { return "MeshResourceBase"; }
    const char* GetInstanceClassKey() const override { return "MeshResourceInstance"; }
    void Declare(const char* key) override;

    bool onLoad() override;
    bool onUnload() override;
    void GetBoundingBox(float box[6]) override;
    bool IntersectRay(EntityResourceInstance* instance, const Vector3& start, const Vector3& end,
                      float* fraction) override;

    // Index data as the index buffer holds it (null, false, 0 without one); count is the
    // number of indices the import wrote.
    const void* GetIndexData(bool& is32Bit, uint32_t& count);
    // The vertex positions (stride 12), null and 0 without a vertex buffer.
    const Vector3* GetPositions(uint32_t& count, uint32_t& stride);

    // Takes the geometry built elsewhere (the import, tests): buffers, parts, positions, box.
    void _SetGeometry(MeshData&& data);
    void _ReleaseGeometry();

    const std::vector<SubMesh>& GetSubMeshes() const { return m_SubMeshes; }
    const std::vector<SubMesh>& GetDrawList() const { return m_DrawList; }
    RenderBuffer* GetVertexBuffer() const { return m_VertexBuffer; }
    RenderBuffer* GetIndexBuffer() const { return m_IndexBuffer; }
    bool HasMeshMatrices() const { return m_MeshMatrices; }
    // The material of a part's slot; null for an empty slot or an index past the eight slots.
    ILoadable* GetMaterial(uint32_t materialIndex) const;

    // Each stores the value and reloads the mesh.
    void SetFileNameCB(const SValue& value, uint32_t index);
    void SetScaleCB(const SValue& value, uint32_t index);
    void SetOffsetCB(const SValue& value, uint32_t index);
    void SetMeshMatricesCB(const SValue& value, uint32_t index);
    void SetMaterialCB(const SValue& value, uint32_t index);

protected:
    std::vector<SubMesh> m_SubMeshes;
    std::vector<SubMesh> m_DrawList;
    RenderBuffer* m_VertexBuffer = nullptr;
    RenderBuffer* m_IndexBuffer = nullptr;
    float m_Box[6] = {};
    std::vector<Vector3> m_Positions;
    std::vector<uint32_t> m_Indices; // what the index buffer holds, kept for readers off the device
    bool m_Index32 = false;

    String m_FileName;
    float m_Scale = 1.0f;
    Vector3 m_Offset{0, 0, 0};
    ILoadable* m_Material[kMeshMaterialSlots] = {};
    int32_t m_LightMask = 1;
    int32_t m_RenderMask = 1;
    bool m_MeshMatrices = false;

private:
    bool _IntersectTriangles(const Vector3& start, const Vector3& end, uint32_t first, uint32_t count, float& best);
};

class MeshResourceInstance : public RenderableEntityResourceInstance
{
    KS_PLUGIN_CLASS(MeshResourceInstance, "MeshResourceInstance")
    KS_PROTOTYPE(MeshResourceInstance)

public:
    MeshResourceInstance();

    const char* GetDescription() const override { return "MeshResourceInstanceBase"; }
    void Declare(const char* key) override;

    bool onLoad() override;
    bool onUnload() override;
    void Update() override;
    void onAttach(PluginNode* entity) override;
    void onDetach(PluginNode* entity) override;
    void SetActive(bool active) override;
    void UpdateWorldBounds() override;

    // IRenderable
    void Render() override;
    void DrawGeometry(int32_t part) override;

    void SetMeshMatrix(const float matrix[12], uint32_t index);
    uint32_t GetMeshCount() const;
    void SetWorldMeshMatrices(bool on);
    bool HasWorldMeshMatrices() const { return m_WorldMeshMatrices; }
    // The sub-mesh matrices (12 floats each), null without "MeshMatrices".
    const float* GetMeshMatrices() const { return m_MeshMatrices.empty() ? nullptr : m_MeshMatrices.data(); }
    bool AreMeshMatricesDirty() const { return m_MeshMatricesDirty; }

    void SetMaterialCB(const SValue& value, uint32_t index);

protected:
    MeshResource* _Mesh() const;
    // Every matrix back to identity with its sub-mesh's box-centre translation.
    void _ResetMeshMatrices();

    std::vector<float> m_MeshMatrices;
    bool m_MeshMatricesDirty = true;
    bool m_WorldMeshMatrices = false;
    ILoadable* m_Material = nullptr;
};

class MeshResourceManager : public EntityResourceManager
{
    KS_PLUGIN_CLASS(MeshResourceManager, "MeshResourceManager")

public:
    MeshResourceManager();
    ~MeshResourceManager() override;

    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    const char* GetDescription() const override { return "MeshResourceManagerBase"; }
    const char* GetSectionName() const override { return "Mesh"; }
    bool HasDefinitions() const override { return true; }
    void onCreate() override;

    static MeshResourceManager* Get();
};

} // namespace Keystone
