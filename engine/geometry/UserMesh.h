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

    int32_t GetPluginKind() const override { return PluginKindPassive; }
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

    RenderBuffer* GetVertexBuffer() const { return m_vertexBuffer; }
    RenderBuffer* GetIndexBuffer() const { return m_indexBuffer; }
    int32_t GetTriangleCount() const { return m_triangleCount; }
    ILoadable* GetMaterial() const { return m_material; }

    void SetMaterialCB(const SValue& value, uint32_t index);

private:
    Hook m_loadHook;
    Hook m_unloadHook;
    ILoadable* m_material = nullptr;
    String m_userType;
    String m_fileName;
    Vector3 m_boundingBox[2] = {{1, 1, 1}, {1, 1, 1}};
    int32_t m_lightMask = 1;
    int32_t m_renderMask = 1;
    RenderBuffer* m_vertexBuffer = nullptr;
    RenderBuffer* m_indexBuffer = nullptr;
    int32_t m_triangleCount = 0;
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
    ILoadable* m_material = nullptr;
};

} // namespace Keystone
