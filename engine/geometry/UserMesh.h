// Keystone::UserMesh and UserMeshInstance: geometry supplied by the code that owns the mesh.
// The owner installs a load hook and an unload hook; the load hook fills the vertex buffer
// (type 5: position, normal, UV0), the index buffer and the triangle count, and the mesh
// draws what they left.
#pragma once

#include <functional>

#include "engine/geometry/RenderableInstance.h"
#include "engine/kernel/String.h"

namespace Keystone
{

class RenderBuffer;

class UserMesh : public EntityResource
{
    KS_PLUGIN_CLASS(UserMesh, "UserMesh")
    KS_PROTOTYPE(UserMesh)

public:
    using Hook = std::function<void(UserMesh&)>;

    ~UserMesh() override;

    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetDescription() const override { return "UserMeshBase"; }
    const char* GetInstanceClassKey() const override { return "UserMeshInstance"; }
    void Declare(const char* key) override;
    bool onLoad() override;
    bool onUnload() override;
    void GetBoundingBox(float box[6]) override;

    void SetHooks(Hook load, Hook unload);
    // The owner's geometry: the mesh takes the buffers over (releasing any it held).
    void SetGeometry(RenderBuffer* vertexBuffer, RenderBuffer* indexBuffer, int32_t triangleCount);
    void ReleaseGeometry();

    RenderBuffer* GetVertexBuffer() const { return m_VertexBuffer; }
    RenderBuffer* GetIndexBuffer() const { return m_IndexBuffer; }
    int32_t GetTriangleCount() const { return m_TriangleCount; }
    ILoadable* GetMaterial() const { return m_Material; }

    void SetMaterialCB(const SValue& value, uint32_t index);

private:
    Hook m_LoadHook;
    Hook m_UnloadHook;
    ILoadable* m_Material = nullptr;
    String m_UserType;
    String m_FileName;
    Vector3 m_BoundingBox[2] = {{1, 1, 1}, {1, 1, 1}};
    int32_t m_LightMask = 1;
    int32_t m_RenderMask = 1;
    RenderBuffer* m_VertexBuffer = nullptr;
    RenderBuffer* m_IndexBuffer = nullptr;
    int32_t m_TriangleCount = 0;
};

class UserMeshInstance : public RenderableEntityResourceInstance
{
    KS_PLUGIN_CLASS(UserMeshInstance, "UserMeshInstance")
    KS_PROTOTYPE(UserMeshInstance)

public:
    const char* GetDescription() const override { return "UserMeshInstance"; }
    void Declare(const char* key) override;
    void Update() override;
    void onAttach(PluginNode* entity) override;
    void onDetach(PluginNode* entity) override;
    void UpdateWorldBounds() override;
    void Render() override;
    void DrawGeometry(int32_t part) override;

    void SetMaterialCB(const SValue& value, uint32_t index);

private:
    ILoadable* m_Material = nullptr;
};

} // namespace Keystone
