/*
 * Gives drawn entity instances their place in the render scene, and binds and draws the materials
 * of mesh parts. An instance turns a local box into eight world corners, and joins or leaves the
 * renderer's current scene as its active flag changes. The scene pointer tells whether it is a
 * member, so joining and leaving can be repeated without harm.
 */
#include "engine/geometry/RenderableInstance.h"

#include <algorithm>

#include "engine/render/Material.h"
#include "engine/render/Renderer.h"

namespace Keystone
{

void BindMaterial(ILoadable* owner, ILoadable*& slot, const SValue& value, uint32_t index)
{
    const Scriptable::Attribute* attribute = Scriptable::FindAttribute(owner, "Material");
    ILoadable::SetInstance(owner, slot, attribute != nullptr ? attribute->serial : 0, static_cast<int32_t>(index),
                           value.AsObject());
}

void RenderPartWithMaterial(ILoadable* material, IRenderable* renderable, int32_t part)
{
    // A null material fails both casts, so an empty slot also ends in the plain draw.
    if (auto* instance = dynamic_cast<MaterialInstance*>(material))
        instance->Render(renderable, part);
    else if (auto* master = dynamic_cast<Material*>(material))
        master->Render(nullptr, renderable, part);
    else
        renderable->DrawGeometry(part);
}

RenderableEntityResourceInstance::~RenderableEntityResourceInstance()
{
    // Without this the scene would keep a pointer to a destroyed object.
    _LeaveScene();
}

void RenderableEntityResourceInstance::GetWorldCorners(Vector3 out[8]) const
{
    std::copy(m_Corners, m_Corners + 8, out);
}

void RenderableEntityResourceInstance::_SetCorners(const float box[6])
{
    for (int k = 0; k < 8; ++k)
    {
        // For example k = 5 has bits 0 and 2 set and takes max x, min y, max z.
        const Vector3 corner{(k & 1) ? box[3] : box[0], (k & 2) ? box[4] : box[1], (k & 4) ? box[5] : box[2]};
        m_Corners[k] = Matrix4TransformPoint(m_worldMatrix, corner);
    }
}

void RenderableEntityResourceInstance::_SetCornersToOrigin()
{
    const float box[6] = {};
    _SetCorners(box);
}

void RenderableEntityResourceInstance::_SetCornersFromOwnerBox()
{
    IAttachHost* host = _HostEntity();
    ILoadable* owner = GetOwner();
    if (host == nullptr || owner == nullptr)
    {
        _SetCornersToOrigin();
        return;
    }
    const Vector3 low = owner->Get("BoundingBox", 0).ToVector3();
    const Vector3 high = owner->Get("BoundingBox", 1).ToVector3();
    const float box[6] = {low.x, low.y, low.z, high.x, high.y, high.z};
    BoxCorners(box, m_Corners);
    for (Vector3& corner : m_Corners)
        corner = Matrix4TransformPoint(host->GetWorldMatrix(), corner);
}

void RenderableEntityResourceInstance::_JoinScene(uint64_t sortKey)
{
    // Stored before the membership test, so an instance already in the scene still gets its new
    // key.
    m_SortKey = sortKey;
    if (m_Scene != nullptr)
        return;
    Renderer* renderer = Renderer::Get();
    if (RenderScene* scene = renderer != nullptr ? renderer->GetCurrentRenderScene() : nullptr)
        scene->AddObject(this);
}

void RenderableEntityResourceInstance::_LeaveScene()
{
    if (m_Scene != nullptr)
        m_Scene->RemoveObject(this);
}

void RenderableEntityResourceInstance::_SetActiveInScene(bool active)
{
    if (active == IsActive())
        return;
    // The flag is set first; an instance without a master becomes active but joins no scene.
    EntityResourceInstance::SetActive(active);
    if (!active)
        _LeaveScene();
    else if (Resource* master = GetMaster())
        _JoinScene(master->GetSerial());
}

} // namespace Keystone
