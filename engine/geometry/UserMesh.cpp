#include "engine/geometry/UserMesh.h"

#include "engine/geometry/MeshResource.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"

namespace Keystone
{

UserMesh::~UserMesh()
{
    ReleaseGeometry();
}

void UserMesh::Declare(const char* key)
{
    EntityResource::Declare(key);
    Declarator d(this, key);
    d.Attr("Material", &UserMesh::m_material, nullptr, &UserMesh::SetMaterialCB);
    d.Group("UserData");
    d.Attr("UserType", &UserMesh::m_userType, "");
    d.Attr("FileName", &UserMesh::m_fileName, "");
    d.Group("Misc");
    d.Attr("BoundingBox", &UserMesh::m_boundingBox, Vector3{1, 1, 1});
    d.Group("Render");
    d.Attr("LightMask", &UserMesh::m_lightMask, 1);
    d.Attr("RenderMask", &UserMesh::m_renderMask, 1);
}

void UserMesh::SetMaterialCB(const SValue& value, uint32_t index)
{
    const Attribute* attribute = Scriptable::FindAttribute(this, "Material");
    SetInstance(this, m_material, attribute != nullptr ? attribute->serial : 0, static_cast<int32_t>(index),
                value.AsObject());
}

void UserMesh::SetHooks(Hook load, Hook unload)
{
    m_loadHook = std::move(load);
    m_unloadHook = std::move(unload);
}

void UserMesh::SetGeometry(RenderBuffer* vertexBuffer, RenderBuffer* indexBuffer, int32_t triangleCount)
{
    if (vertexBuffer != m_vertexBuffer || indexBuffer != m_indexBuffer)
        ReleaseGeometry();
    m_vertexBuffer = vertexBuffer;
    m_indexBuffer = indexBuffer;
    m_triangleCount = triangleCount;
}

void UserMesh::ReleaseGeometry()
{
    ReleaseRenderBuffer(m_indexBuffer);
    ReleaseRenderBuffer(m_vertexBuffer);
    m_triangleCount = 0;
}

bool UserMesh::onLoad()
{
    if (m_loadHook)
        m_loadHook(*this);
    return EntityResource::onLoad();
}

bool UserMesh::onUnload()
{
    if (m_unloadHook)
        m_unloadHook(*this);
    return EntityResource::onUnload();
}

void UserMesh::GetBoundingBox(float box[6])
{
    box[0] = m_boundingBox[0].x, box[1] = m_boundingBox[0].y, box[2] = m_boundingBox[0].z;
    box[3] = m_boundingBox[1].x, box[4] = m_boundingBox[1].y, box[5] = m_boundingBox[1].z;
}

// --- UserMeshInstance ----------------------------------------------------------------------------

void UserMeshInstance::Declare(const char* key)
{
    RenderableEntityResourceInstance::Declare(key);
    Declarator d(this, key);
    d.Attr("Material", &UserMeshInstance::m_material, nullptr, &UserMeshInstance::SetMaterialCB);
}

void UserMeshInstance::SetMaterialCB(const SValue& value, uint32_t index)
{
    const Attribute* attribute = Scriptable::FindAttribute(this, "Material");
    SetInstance(this, m_material, attribute != nullptr ? attribute->serial : 0, static_cast<int32_t>(index),
                value.AsObject());
}

void UserMeshInstance::Update()
{
    if (auto* mesh = dynamic_cast<UserMesh*>(GetMaster()))
    {
        m_RenderMask = static_cast<uint32_t>(mesh->Get("RenderMask").AsInt());
        m_LightMask = static_cast<uint32_t>(mesh->Get("LightMask").AsInt());
    }
    RenderableEntityResourceInstance::Update();
}

void UserMeshInstance::onAttach(PluginNode* entity)
{
    if (Resource* master = GetMaster())
        _JoinScene(master->GetSerial());
    RenderableEntityResourceInstance::onAttach(entity);
}

void UserMeshInstance::onDetach(PluginNode* entity)
{
    _LeaveScene();
    RenderableEntityResourceInstance::onDetach(entity);
}

void UserMeshInstance::UpdateWorldBounds()
{
    float box[6] = {};
    if (auto* mesh = dynamic_cast<UserMesh*>(GetMaster()))
        mesh->GetBoundingBox(box);
    _SetCorners(box);
}

void UserMeshInstance::Render()
{
    auto* mesh = dynamic_cast<UserMesh*>(GetMaster());
    Renderer* renderer = Renderer::Get();
    if (!IsLoaded() || mesh == nullptr || renderer == nullptr)
        return;
    ILoadable* material = m_material != nullptr ? m_material : mesh->GetMaterial();
    if (material == nullptr || mesh->GetTriangleCount() <= 0 || mesh->GetVertexBuffer() == nullptr)
        return;
    renderer->SetPrimitiveType(3);
    renderer->SetVertexType(5, 0, 0);
    renderer->SetVertexBuffer(mesh->GetVertexBuffer(), 0);
    renderer->SetIndexBuffer(mesh->GetIndexBuffer());
    // For user meshes the part number is the index count.
    DrawGeometry(3 * mesh->GetTriangleCount());
}

void UserMeshInstance::DrawGeometry(int32_t part)
{
    Renderer* renderer = Renderer::Get();
    if (IsLoaded() && renderer != nullptr && part > 0)
        renderer->DrawIndexed(static_cast<uint32_t>(part), 0, 0);
}

} // namespace Keystone
