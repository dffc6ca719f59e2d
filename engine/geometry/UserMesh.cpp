/*
 * Draws geometry handed over by outside code. Loading a UserMesh runs the load hook, which is
 * expected to call SetGeometry; instances then read the buffers, triangle count and box from their
 * master when they draw or update bounds, and hold no geometry themselves. onUnload just calls the
 * hook and the base, so the unload hook is the place to give the buffers back early; otherwise the
 * destructor releases them.
 */
#include "engine/geometry/UserMesh.h"

#include "engine/geometry/MeshResource.h"
#include "engine/kernel/FastCast.h"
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
    d.Attr("Material", &UserMesh::m_Material, nullptr, &UserMesh::SetMaterialCB);
    d.Group("UserData");
    d.Attr("UserType", &UserMesh::m_UserType, "");
    d.Attr("FileName", &UserMesh::m_FileName, "");
    d.Group("Misc");
    d.Attr("BoundingBox", &UserMesh::m_BoundingBox, Vector3{1, 1, 1});
    d.Group("Render");
    d.Attr("LightMask", &UserMesh::m_LightMask, 1);
    d.Attr("RenderMask", &UserMesh::m_RenderMask, 1);
}

void UserMesh::SetMaterialCB(const SValue& value, uint32_t index)
{
    BindMaterial(this, m_Material, value, index);
}

// Hooks are stored, not run, so they must be installed before the mesh loads.
void UserMesh::SetHooks(Hook load, Hook unload)
{
    m_LoadHook = std::move(load);
    m_UnloadHook = std::move(unload);
}

void UserMesh::SetGeometry(RenderBuffer* vertexBuffer, RenderBuffer* indexBuffer, int32_t triangleCount)
{
    // Handing in the pair already held keeps both buffers and just updates the count.
    if (vertexBuffer != m_VertexBuffer || indexBuffer != m_IndexBuffer)
        ReleaseGeometry();
    m_VertexBuffer = vertexBuffer;
    m_IndexBuffer = indexBuffer;
    m_TriangleCount = triangleCount;
}

void UserMesh::ReleaseGeometry()
{
    ReleaseRenderBuffer(m_IndexBuffer);
    ReleaseRenderBuffer(m_VertexBuffer);
    // A zero count makes Render return early on every instance of this mesh.
    m_TriangleCount = 0;
}

bool UserMesh::onLoad()
{
    // The hook returns nothing, so a failure inside it does not stop the load; it shows up as a
    // mesh without triangles.
    if (m_LoadHook)
        m_LoadHook(*this);
    return EntityResource::onLoad();
}

bool UserMesh::onUnload()
{
    if (m_UnloadHook)
        m_UnloadHook(*this);
    return EntityResource::onUnload();
}

void UserMesh::GetBoundingBox(float box[6])
{
    // The declared vectors are copied in order. Nothing here derives them from the vertices, so
    // the owner has to set a box that suits its geometry.
    box[0] = m_BoundingBox[0].x, box[1] = m_BoundingBox[0].y, box[2] = m_BoundingBox[0].z;
    box[3] = m_BoundingBox[1].x, box[4] = m_BoundingBox[1].y, box[5] = m_BoundingBox[1].z;
}

// --- UserMeshInstance ----------------------------------------------------------------------------

void UserMeshInstance::Declare(const char* key)
{
    RenderableEntityResourceInstance::Declare(key);
    Declarator d(this, key);
    d.Attr("Material", &UserMeshInstance::m_Material, nullptr, &UserMeshInstance::SetMaterialCB);
}

void UserMeshInstance::SetMaterialCB(const SValue& value, uint32_t index)
{
    BindMaterial(this, m_Material, value, index);
}

void UserMeshInstance::Update()
{
    if (auto* mesh = FastCast<UserMesh>(GetMaster()))
    {
        // Reading the masks on each update lets a change on the master reach its instances. A mask
        // of -1 becomes all 32 bits set.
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
    // Without a UserMesh master the corners are set from zeros.
    float box[6] = {};
    if (auto* mesh = FastCast<UserMesh>(GetMaster()))
        mesh->GetBoundingBox(box);
    _SetCorners(box);
}

void UserMeshInstance::Render()
{
    auto* mesh = FastCast<UserMesh>(GetMaster());
    Renderer* renderer = Renderer::Get();
    if (!IsLoaded() || mesh == nullptr || renderer == nullptr)
        return;
    // The instance's own material wins over the master's; with neither, nothing is drawn.
    ILoadable* material = m_Material != nullptr ? m_Material : mesh->GetMaterial();
    if (material == nullptr || mesh->GetTriangleCount() <= 0 || mesh->GetVertexBuffer() == nullptr)
        return;
    renderer->SetPrimitiveType(3);
    renderer->SetVertexType(5, 0, 0);
    renderer->SetVertexBuffer(mesh->GetVertexBuffer(), 0);
    renderer->SetIndexBuffer(mesh->GetIndexBuffer());
    // For user meshes the part number is the index count.
    DrawGeometry(3 * mesh->GetTriangleCount());
}

// Sets no state of its own, so the buffers must already be bound. A mesh of 12 triangles arrives
// as part 36.
void UserMeshInstance::DrawGeometry(int32_t part)
{
    Renderer* renderer = Renderer::Get();
    if (IsLoaded() && renderer != nullptr && part > 0)
        renderer->DrawIndexed(static_cast<uint32_t>(part), 0, 0);
}

} // namespace Keystone
