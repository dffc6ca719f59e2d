#include "engine/resources/EntityResource.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/kernel/FastCast.h"

namespace Keystone
{

// =======================================================================================
// Box helpers

void BoundingBoxOfPoints(int count, const void* points, uint32_t stride, float box[6])
{
    box[0] = box[1] = box[2] = 100000.0f;
    box[3] = box[4] = box[5] = -100000.0f;
    const auto* bytes = static_cast<const unsigned char*>(points);
    for (int i = 0; i < count; ++i)
    {
        float p[3];
        std::memcpy(p, bytes + static_cast<std::size_t>(i) * stride, sizeof(p));
        for (int axis = 0; axis < 3; ++axis)
        {
            box[axis] = std::min(box[axis], p[axis]);
            box[axis + 3] = std::max(box[axis + 3], p[axis]);
        }
    }
}

void BoundingBoxOfPoints(int count, const float* points, float box[6])
{
    BoundingBoxOfPoints(count, points, static_cast<uint32_t>(3 * sizeof(float)), box);
}

void BoxCorners(const float box[6], Vector3 corners[8])
{
    ComputeBoxCorners(Vector3{box[0], box[1], box[2]}, Vector3{box[3], box[4], box[5]}, corners);
}

bool PointInBox(const Vector3& point, const float box[6])
{
    return point.x >= box[0] && point.x <= box[3] && point.y >= box[1] && point.y <= box[4] &&
           point.z >= box[2] && point.z <= box[5];
}

// =======================================================================================
// EntityResource

EntityResource::EntityResource()
{
    m_KindFlags |= KIND_ATTACHABLE;
}

void EntityResource::GetBoundingBox(float box[6])
{
    std::fill(box, box + 6, 0.0f);
}

bool EntityResource::IntersectRay(EntityResourceInstance* instance, const Vector3& start, const Vector3& end,
                                  float* fraction)
{
    if (instance == nullptr)
        return false;
    Matrix4 inverse;
    instance->GetMatrix(inverse);
    // A singular placement (a zero scale) has no local space to test in.
    if (!Matrix4Invert(inverse))
        return false;
    float box[6];
    GetBoundingBox(box);
    const Vector3 a = Matrix4TransformPoint(inverse, start);
    const Vector3 b = Matrix4TransformPoint(inverse, end);
    return SegmentBoxIntersect(Vector3{box[0], box[1], box[2]}, Vector3{box[3], box[4], box[5]}, a, b,
                               fraction);
}

// =======================================================================================
// EntityResourceInstance

EntityResourceInstance::EntityResourceInstance()
{
    m_KindFlags |= KIND_ATTACHABLE;
    m_updateThroughOwner = true;
}

IAttachHost* EntityResourceInstance::_HostEntity() const
{
    ILoadable* owner = m_owner.load();
    if (owner == nullptr || (owner->GetKindFlags() & KIND_ENTITY) == 0)
        return nullptr;
    return owner->AsAttachHost();
}

EntityResourceInstance* EntityResourceInstance::_AttachedOwner() const
{
    ILoadable* owner = m_owner.load();
    if (owner == nullptr)
        return nullptr;
    const uint32_t kind = owner->GetKindFlags();
    if ((kind & KIND_ATTACHABLE) == 0 || (kind & KIND_MASTER) != 0)
        return nullptr;
    return owner->AsEntityResourceInstance();
}

void EntityResourceInstance::_UpdateMatrix()
{
    if (m_owner.load() == nullptr || IsTransformable())
        return;
    if (IAttachHost* entity = _HostEntity())
    {
        if (entity->IsTransformChanged())
            m_worldMatrix = entity->GetWorldMatrix();
    }
    if (EntityResourceInstance* owner = _AttachedOwner())
        owner->GetMatrix(m_worldMatrix);
}

void EntityResourceInstance::Update()
{
    _UpdateMatrix();
    ResourceInstance::Update();
}

void EntityResourceInstance::onAttach(PluginNode* entity)
{
    // Entities are the hosts, and say so without a cross-cast through the class tree.
    IAttachHost* host = entity != nullptr && (entity->GetKindFlags() & KIND_ENTITY) != 0
                            ? static_cast<ILoadable*>(entity)->AsAttachHost()
                            : nullptr;
    if (host != nullptr && host->IsInScene())
        SetActive(true);
}

void EntityResourceInstance::onDetach(PluginNode* entity)
{
    SetActive(false);
}

void EntityResourceInstance::GetBoundingBox(float box[6])
{
    // Only the EntityResource constructor marks a master attachable: the flags answer the cast
    // without a walk of the class tree (every attach and every moved instance asks).
    constexpr uint32_t kEntityMaster = KIND_MASTER | KIND_ATTACHABLE;
    Resource* master = GetMaster();
    if (master != nullptr && (master->GetKindFlags() & kEntityMaster) == kEntityMaster)
        static_cast<EntityResource*>(master)->GetBoundingBox(box);
    else
        std::fill(box, box + 6, 0.0f);
}

bool EntityResourceInstance::IntersectRay(const Vector3& start, const Vector3& end, float* fraction)
{
    auto* master = FastCast<EntityResource>(GetMaster());
    return master != nullptr && master->IntersectRay(this, start, end, fraction);
}

// =======================================================================================
// TransformableEntityResourceInstance

void TransformableEntityResourceInstance::Declare(const char* key)
{
    EntityResourceInstance::Declare(key);
    Declarator d(this, key);
    d.Attr("Pos", &TransformableEntityResourceInstance::m_Pos, Vector3{},
           &TransformableEntityResourceInstance::SetPosCB);
    d.Attr("Rot", &TransformableEntityResourceInstance::m_Rot, Quaternion{},
           &TransformableEntityResourceInstance::SetRotCB);
    d.Attr("Scale", &TransformableEntityResourceInstance::m_Scale, Vector3{1.0f, 1.0f, 1.0f},
           &TransformableEntityResourceInstance::SetScaleCB);
}

void TransformableEntityResourceInstance::SetPosCB(const SValue& value, uint32_t index)
{
    value.ToVector3(m_Pos);
    _MarkTransformDirty(kDirtyPosition);
}

void TransformableEntityResourceInstance::SetRotCB(const SValue& value, uint32_t index)
{
    value.ToQuaternion(m_Rot);
    _MarkTransformDirty(kDirtyRotation);
}

void TransformableEntityResourceInstance::SetScaleCB(const SValue& value, uint32_t index)
{
    value.ToVector3(m_Scale);
    _MarkTransformDirty(kDirtyScale);
}

void TransformableEntityResourceInstance::_UpdateMatrix()
{
    if (m_owner.load() == nullptr)
        return;
    IAttachHost* entity = _HostEntity();
    if (entity == nullptr)
    {
        m_FollowedStamp = 0;
        if (EntityResourceInstance* owner = _AttachedOwner())
            owner->GetMatrix(m_worldMatrix);
        return;
    }
    // Read before it is cleared: most instances stand still, and an exchange would write the
    // flag's line of every one of them each frame.
    uint8_t dirty = m_transformDirty.load();
    if (dirty != 0)
        dirty = m_transformDirty.exchange(0);
    if (dirty == kDirtyPosition)
        Matrix4SetTranslation(m_localMatrix, m_Pos);
    else if (dirty != 0)
        m_localMatrix = ComposeTransform(m_Rot, m_Scale, m_Pos);
    if (dirty == 0 && !entity->IsTransformChanged())
        return;
    // The host says it moved for two frames (the frame it moves in, and the one after, for the
    // steps that ran before its matrix was made again), and instances follow a move within its
    // own step too: the product and the bounds are made once per matrix the host makes.
    const uint32_t stamp = entity->GetTransformStamp();
    if (dirty == 0 && stamp != 0 && stamp == m_FollowedStamp)
        return;
    m_worldMatrix = Matrix4Multiply(m_localMatrix, entity->GetWorldMatrix());
    m_FollowedStamp = stamp;
    UpdateWorldBounds();
}

void TransformableEntityResourceInstance::onAttach(PluginNode* entity)
{
    EntityResourceInstance::onAttach(entity);
    m_FollowedStamp = 0;
    m_transformDirty.store(kDirtyAll);
    if (IAttachHost* host = _HostEntity(); host != nullptr && host->DefersAttachUpdates())
    {
        _SetFrameWork(true);
        return;
    }
    Update();
}

bool TransformableEntityResourceInstance::onLoad()
{
    m_transformDirty.store(kDirtyAll);
    return ResourceInstance::onLoad();
}

void TransformableEntityResourceInstance::Update()
{
    _UpdateMatrix();
    Resource* master = GetMaster();
    if (GetLoadingState() == LS_LOADED && master != nullptr && master->GetLoadingState() != LS_LOADED)
        _CheckMaster();
    _UpdateLoadable();
    if (m_transformDirty.load() != 0)
        _UpdateMatrix();
    if (_RestsBetweenChanges())
        _SetFrameWork(!CanRest());
}

bool TransformableEntityResourceInstance::CanRest() const
{
    // Loaded over a loaded master (else the step counts frames towards a new request), placed
    // (else it has a matrix to make), without instances of its own, and following an entity
    // rather than an instance (an entity's move wakes it; an instance's does not).
    Resource* master = GetMaster();
    return _RestsBetweenChanges() && m_transformDirty.load() == 0 && GetLoadingState() == LS_LOADED &&
           master != nullptr && master->GetLoadingState() == LS_LOADED && GetChildCount() == 0 &&
           _AttachedOwner() == nullptr;
}

} // namespace Keystone
