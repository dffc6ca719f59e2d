#include "engine/scene/Entity.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/kernel/Log.h"
#include "engine/resources/Resource.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/script/ScriptManager.h"

namespace Keystone
{

uint32_t Entity::NewTransformStamp()
{
    // One count for every entity: a stamp names one matrix of one entity, so that an instance
    // moved to another entity (or to this one kept for reuse) does not take a stamp for its own.
    // 0 is skipped when the count wraps: it stands for no stamp.
    static std::atomic<uint32_t> next{1};
    const uint32_t stamp = next.fetch_add(1, std::memory_order_relaxed);
    return stamp != 0 ? stamp : next.fetch_add(1, std::memory_order_relaxed);
}

const char* const Entity::kActivationTypeNames[] = {"Visibility", "Manual", "Always Active", nullptr};
const char* const Entity::kBoundingBoxTypeNames[] = {"Automatic", "Manual", nullptr};

Entity::Entity()
{
    m_KindFlags |= KIND_ENTITY;
}

Entity::~Entity()
{
    _DetachAll();
    if (m_Initialised)
    {
        onUninitHook();
        m_Initialised = false;
    }
}

void Entity::Declare(const char* key)
{
    ILoadable::Declare(key);
    Declarator d(this, key);
    d.Group("Entity");
    d.Attr("Active", &Entity::m_Active, false, &Entity::SetActiveCB);
    d.Attr("Visible", &Entity::m_Visible, false, &Entity::SetVisibleCB);
    d.Attr(VT_ENUM, "ActivationType", &Entity::m_ActivationType, 0, &Entity::SetActivationTypeCB);
    d.Attr("UnloadTime", &Entity::m_UnloadTime, 0.0f);
    d.Attr(VT_ENUM, "BoundingBoxType", &Entity::m_BoundingBoxType, 0, &Entity::SetBoundingBoxTypeCB);
    d.Attr("CalculateBoundingBox", &Entity::m_CalculateBoundingBox, false,
           &Entity::SetCalculateBoundingBoxCB);
    d.Group("Transform");
    d.Attr("Pos", &Entity::m_Pos, Vector3{}, &Entity::SetPosCB);
    d.Attr(VT_QUATERNION, "Rot", &Entity::m_Rot, Quaternion{}, &Entity::SetRotCB);
    d.Attr("Scale", &Entity::m_Scale, Vector3{1.0f, 1.0f, 1.0f}, &Entity::SetScaleCB);
    d.Attr("BoundingBox", &Entity::m_BoundingBox, Vector3{}, &Entity::SetBoundingBoxPoint);
    d.Group("Events");
    d.Attr("OnUpdate", &Entity::m_OnUpdate, "");
    // The ID comes back as an enumeration value, although the declared word is "INT".
    d.Func<[](Entity& e) { return SValue::FromEnum(static_cast<int32_t>(e.GetSerial())); }>("GetID", "()",
                                                                                            "INT");
}

void Entity::onInit()
{
    PluginNode::onInit();
    m_Active = false;
    m_InScene = false;
    m_Dirty = kDirtyAll;
    m_LastDirty = kDirtyAll;
    m_WorldMatrix = Matrix4::Identity();
    m_TransformStamp = NewTransformStamp();
}

void Entity::onUninit()
{
    onUninitHook();
    m_Initialised = false;
}

bool Entity::CanDelete()
{
    return ILoadable::CanDelete();
}

void Entity::Delete()
{
    if (m_InScene && !m_Removed)
    {
        KS_LOG(ERROR, Keystone::Entity::Delete, 612,
               "Trying to delete an entity before removing it from the scene - %s", GetName().c_str());
        SceneManager* manager = SceneManager::Get();
        if (manager != nullptr && manager->FindObjectByID(GetSerial()) != nullptr)
            manager->Remove(this);
        else if (m_Scene != nullptr && m_Volatile)
            m_Scene->RemoveVolatileObject(this); // the manager finds no volatile object
        else if (m_Scene != nullptr)
            m_Scene->RemoveObject(this);
        return;
    }
    m_DeleteRequested = true;
    // The release below hands the instances back to their masters, whose caches give them to
    // the next holder at once (and load them again on a loader thread): they leave the attached
    // list now, while they are still this entity's. Detached only at the destruction, which the
    // loader carries out frames later, they would be detached from whoever holds them by then,
    // or walked after their master has unloaded the data they were built on.
    _DetachAll();
    ILoadable::Delete();
}

// ---------------------------------------------------------------------------------------
// Per-frame work

void Entity::Update()
{
    // Resting instances follow a move too, visited once the matrix is made: an inactive entity
    // makes it now, an active one at the end of its update (its instances are visited at the
    // next).
    if (!m_Active)
    {
        const bool moved = IsTransformChanged();
        if (moved)
            _UpdateTransform();
        m_Dirty = 0;
        m_LastDirty = 0;
        _UpdateLoadable(moved);
        return;
    }
    _UpdateLoadable(InstancesFollowMoveNow());
    if (SceneManager* manager = SceneManager::Get())
    {
        Scene* current = manager->GetCurrentScene();
        if (current != nullptr && current->IsLoading())
            return;
    }
    onUpdate();
    if (!m_OnUpdate.IsEmpty())
    {
        if (ScriptManager* scripts = ScriptManager::Get())
            scripts->Run(m_OnUpdate.c_str(), this, false, 0.0f);
    }
    if (m_Dirty != 0 || m_LastDirty != 0)
        _UpdateTransform();
    if (m_BoundingBoxType == BOUNDINGBOX_AUTOMATIC && m_CalculateBoundingBox)
        m_CalculateBoundingBox = _CheckBoundingBox();
}

void Entity::_ComposeWorldMatrix()
{
    m_WorldMatrix = ComposeTransform(m_Rot, m_Scale, m_Pos);
    m_TransformStamp = NewTransformStamp();
}

void Entity::_RebuildCorners()
{
    Vector3 local[8];
    ComputeBoxCorners(m_BoundingBox[0], m_BoundingBox[1], local);
    for (int i = 0; i < 8; ++i)
        m_WorldCorners[i] = Matrix4TransformPoint(m_WorldMatrix, local[i]);
}

void Entity::_UpdateTransform()
{
    const uint8_t f = m_Dirty;
    if (f != 0)
    {
        if (f == kDirtyPosition)
        {
            Matrix4SetTranslation(m_WorldMatrix, m_Pos);
            m_TransformStamp = NewTransformStamp();
        }
        else
            _ComposeWorldMatrix();
        _RebuildCorners();
        if (m_childCount.load() > 0)
        {
            ScopedRecursiveSpinLock guard(m_childLock);
            for (EntityResourceInstance* instance : m_Attached)
                instance->_UpdateMatrix();
        }
    }
    m_LastDirty = f;
    m_Dirty = 0;
}

// ---------------------------------------------------------------------------------------
// Attached instances

std::size_t Entity::GetAttachedCount()
{
    ScopedRecursiveSpinLock guard(m_childLock);
    return m_Attached.size();
}

std::vector<EntityResourceInstance*> Entity::CopyAttached()
{
    ScopedRecursiveSpinLock guard(m_childLock);
    std::vector<EntityResourceInstance*> copy = m_Attached;
    for (EntityResourceInstance* instance : copy)
        instance->AddRef();
    return copy;
}

void Entity::_ResetForReuse()
{
    _RenewSerial();
    m_Initialised = true;
    m_TypeName = GetClassName();
    _ResetLoadState();
    m_WorldMatrix = Matrix4::Identity();
    m_TransformStamp = NewTransformStamp();
    m_CellIndex = 0;
    for (Vector3& corner : m_WorldCorners)
        corner = Vector3{};
    m_Dirty = kDirtyAll;
    m_LastDirty = kDirtyAll;
    m_InScene = false;
    m_Removed = false;
    m_DeleteRequested = false;
    m_ForeignScene = false;
    m_Volatile = false;
    m_Scene = nullptr;
    m_VolatileListAt = 0;
    m_AttachBatch = 0;
    m_BoxPending = false;
    m_Active = false;
    m_Pos = Vector3{};
    m_Rot = Quaternion{};
    m_Scale = Vector3{1.0f, 1.0f, 1.0f};
    onPosChanged(); // whatever follows "Pos" follows it back
}

void Entity::_DetachAll()
{
    std::vector<EntityResourceInstance*> taken;
    {
        ScopedRecursiveSpinLock guard(m_childLock);
        taken.swap(m_Attached);
    }
    for (EntityResourceInstance* instance : taken)
    {
        instance->onDetach(this);
        instance->Release();
    }
    // The list keeps its room for the next attaches: an entity kept for reuse (a pooled effect)
    // attaches as many again at its next spawn, and would otherwise grow the list anew each time.
    taken.clear();
    ScopedRecursiveSpinLock guard(m_childLock);
    if (m_Attached.empty() && m_Attached.capacity() < taken.capacity())
        m_Attached.swap(taken);
}

namespace
{

const Matrix4 kIdentity = Matrix4::Identity();

bool IsFinite(const float box[6])
{
    for (int i = 0; i < 6; ++i)
    {
        if (!std::isfinite(box[i]))
            return false;
    }
    return true;
}

// The box around the eight corners of an instance's box passed through its local matrix.
void TransformedBoxOfCorners(const Matrix4& local, const float box[6], float grown[6])
{
    Vector3 corners[8];
    ComputeBoxCorners(Vector3{box[0], box[1], box[2]}, Vector3{box[3], box[4], box[5]}, corners);
    float points[24];
    for (int c = 0; c < 8; ++c)
    {
        const Vector3 p = Matrix4TransformPoint(local, corners[c]);
        points[c * 3] = p.x;
        points[c * 3 + 1] = p.y;
        points[c * 3 + 2] = p.z;
    }
    BoundingBoxOfPoints(8, points, grown);
}

// TransformedBoxOfCorners for the identity matrix (most instances sit at their owner's origin
// unturned), with the same result to the bit: a finite coordinate passed through the identity
// comes out as itself plus zero (a negative zero turns positive), each axis of the corners holds
// only the box's two values, the lower first, and the points' box starts at +-100000 as
// BoundingBoxOfPoints starts it.
void IdentityBoxOfCorners(const float box[6], float grown[6])
{
    for (int axis = 0; axis < 3; ++axis)
    {
        const float low = box[axis] + 0.0f;
        const float high = box[axis + 3] + 0.0f;
        grown[axis] = std::min(std::min(100000.0f, low), high);
        grown[axis + 3] = std::max(std::max(-100000.0f, low), high);
    }
}

} // namespace

bool Entity::_CheckBoundingBox()
{
    m_BoundingBox[0] = Vector3{1e10f, 1e10f, 1e10f};
    m_BoundingBox[1] = Vector3{-1e10f, -1e10f, -1e10f};
    bool notLoaded = false;
    bool any = false;
    {
        ScopedRecursiveSpinLock guard(m_childLock);
        for (std::size_t i = 0; i < m_Attached.size(); ++i)
        {
            EntityResourceInstance* instance = m_Attached[i];
            if (instance == nullptr || !instance->IsTransformable())
                continue;
            Resource* master = instance->GetMaster();
            if (master == nullptr)
            {
                KS_LOG(ERROR, Keystone::Entity::_CheckBoundingBox, 206,
                       "%s->Resource[%d] has an invalid Master", instance->GetName().c_str(),
                       static_cast<int>(i));
                continue;
            }
            if (master->GetLoadingState() != LS_LOADED)
                notLoaded = true;
            Matrix4 local;
            instance->GetLocalMatrix(local);
            float box[6] = {};
            instance->GetBoundingBox(box);
            float grown[6];
            if (std::memcmp(&local, &kIdentity, sizeof(Matrix4)) == 0 && IsFinite(box))
                IdentityBoxOfCorners(box, grown);
            else
                TransformedBoxOfCorners(local, box, grown);
            m_BoundingBox[0] =
                Vector3{std::min(m_BoundingBox[0].x, grown[0]), std::min(m_BoundingBox[0].y, grown[1]),
                        std::min(m_BoundingBox[0].z, grown[2])};
            m_BoundingBox[1] =
                Vector3{std::max(m_BoundingBox[1].x, grown[3]), std::max(m_BoundingBox[1].y, grown[4]),
                        std::max(m_BoundingBox[1].z, grown[5])};
            any = true;
        }
    }
    if (!any)
    {
        m_BoundingBox[0] = Vector3{};
        m_BoundingBox[1] = Vector3{};
    }
    _RebuildCorners();
    return notLoaded;
}

void Entity::SetResource(ResourceInstance*& slot, Scriptable* resource, uint32_t attribute, int32_t index)
{
    // The old instance leaves the attached list first; the slot itself is emptied (or, when the
    // very instance it holds is given again, replaced by a copy) by the binding below.
    if (ResourceInstance* old = slot)
    {
        bool wasAttached = false;
        if ((old->GetKindFlags() & KIND_ATTACHABLE) != 0)
        {
            ScopedRecursiveSpinLock guard(m_childLock);
            auto it =
                std::find(m_Attached.begin(), m_Attached.end(), old->AsEntityResourceInstance());
            if (it != m_Attached.end())
            {
                m_Attached.erase(it);
                wasAttached = true;
            }
        }
        if (wasAttached)
        {
            EntityResourceInstance* attached = old->AsEntityResourceInstance();
            attached->onDetach(this);
            attached->Release();
        }
        _MarkChanged();
        if (resource == nullptr)
            _RemoveInstance(this, slot);
    }
    if (resource == nullptr)
        return;
    SetInstance(this, slot, attribute, index, resource);
    EntityResourceInstance* instance = slot != nullptr ? slot->AsEntityResourceInstance() : nullptr;
    if (instance == nullptr || (instance->GetKindFlags() & KIND_ATTACHABLE) == 0 ||
        !instance->CanAttach(this))
        return;
    // The reference taken for the call keeps the instance alive should its own onAttach
    // replace the element that holds it.
    instance->AddRef();
    {
        ScopedRecursiveSpinLock guard(m_childLock);
        instance->AddRef();
        m_Attached.push_back(instance);
    }
    _UpdateTransform();
    instance->onAttach(this);
    if (m_AttachBatch != 0)
        m_BoxPending = true;
    else
        SetCalculateBoundingBoxValue(true);
    instance->Release();
}

void Entity::EndAttachBatch()
{
    if (m_AttachBatch == 0 || --m_AttachBatch != 0 || !m_BoxPending)
        return;
    m_BoxPending = false;
    SetCalculateBoundingBoxValue(true);
}

// ---------------------------------------------------------------------------------------
// Scene callbacks

void Entity::onAddToScene(Scene* scene)
{
    _ComposeWorldMatrix();
    m_InScene = true;
    m_Removed = false;
    m_Scene = scene;
    SceneManager* manager = SceneManager::Get();
    m_ForeignScene = manager != nullptr && manager->GetCurrentScene() != manager->GetMainScene();
    if (m_Active)
    {
        ScopedRecursiveSpinLock guard(m_childLock);
        for (EntityResourceInstance* instance : m_Attached)
            instance->SetActive(true);
    }
}

void Entity::onRemoveFromScene(Scene* scene)
{
    _DetachAll();
    m_InScene = false;
    m_Removed = true;
}

void Entity::onActivate()
{
    RequestLoad();
}

uint32_t Entity::Clone()
{
    PluginNode* made = CreateByClassKey(m_TypeName.c_str());
    auto* copy = dynamic_cast<Entity*>(made);
    if (copy == nullptr)
    {
        if (made != nullptr)
            made->Delete();
        return 0;
    }
    copy->CopyAttributes(this);
    SceneManager* manager = SceneManager::Get();
    Scene* scene = manager != nullptr ? manager->GetCurrentScene() : m_Scene;
    if (scene == nullptr)
    {
        copy->Delete();
        return 0;
    }
    scene->AddObject(copy);
    return copy->GetSerial();
}

bool Entity::IntersectRay(const Vector3& from, const Vector3& to, float* fraction)
{
    {
        ScopedRecursiveSpinLock guard(m_childLock);
        if (!m_Attached.empty())
        {
            for (EntityResourceInstance* instance : m_Attached)
            {
                if (instance->IntersectRay(from, to, fraction))
                    return true;
            }
            return false;
        }
    }
    Matrix4 inverse = m_WorldMatrix;
    Matrix4Invert(inverse);
    const Vector3 a = Matrix4TransformPoint(inverse, from);
    const Vector3 b = Matrix4TransformPoint(inverse, to);
    return SegmentBoxIntersect(m_BoundingBox[0], m_BoundingBox[1], a, b, fraction);
}

float Entity::GetYawAngle() const
{
    float yaw = 0.0f;
    QuaternionToEuler(m_Rot, &yaw, nullptr, nullptr);
    return yaw;
}

Vector3 Entity::LocalToWorld(const Vector3& point) const
{
    return Matrix4TransformPoint(m_WorldMatrix, point);
}

Vector3 Entity::WorldToLocal(const Vector3& point) const
{
    Matrix4 inverse = m_WorldMatrix;
    Matrix4Invert(inverse);
    return Matrix4TransformPoint(inverse, point);
}

Quaternion Entity::GetRelativeRotation(const Quaternion& q) const
{
    return QuaternionMultiply(Quaternion{m_Rot.x, m_Rot.y, m_Rot.z, -m_Rot.w}, q);
}

// ---------------------------------------------------------------------------------------
// Setters

// The setters convert the incoming script value and hand it to the value setters, which carry
// the effects (the per-frame visibility and transform writes take no script value).

void Entity::SetActiveCB(const SValue& value, uint32_t index)
{
    SetActiveValue(value.ToBool());
}

void Entity::SetVisibleCB(const SValue& value, uint32_t index)
{
    SetVisibleValue(value.ToBool());
}

void Entity::SetActivationTypeCB(const SValue& value, uint32_t index)
{
    SetActivationTypeValue(value.ToEnum(kActivationTypeNames));
}

void Entity::SetBoundingBoxTypeCB(const SValue& value, uint32_t index)
{
    SetBoundingBoxTypeValue(value.ToEnum(kBoundingBoxTypeNames));
}

void Entity::SetCalculateBoundingBoxCB(const SValue& value, uint32_t index)
{
    SetCalculateBoundingBoxValue(value.ToBool());
}

void Entity::SetPosCB(const SValue& value, uint32_t index)
{
    Vector3 pos = m_Pos; // a value that does not convert leaves Pos as it is
    value.ToVector3(pos);
    SetPosValue(pos);
}

void Entity::SetRotCB(const SValue& value, uint32_t index)
{
    Quaternion rot = m_Rot;
    if (value.GetType() == VT_FLOAT)
        rot = QuaternionFromEulerDegrees(value.AsFloat(), 0.0f, 0.0f);
    else
        value.ToQuaternion(rot);
    SetRotValue(rot);
}

void Entity::SetScaleCB(const SValue& value, uint32_t index)
{
    Vector3 scale = m_Scale;
    value.ToVector3(scale);
    SetScaleValue(scale);
}

void Entity::SetBoundingBoxPoint(const SValue& value, uint32_t index)
{
    if (index > 1)
        return;
    value.ToVector3(m_BoundingBox[index]);
    _RebuildCorners();
}

void Entity::SetActiveValue(bool active)
{
    if (active == m_Active)
        return;
    m_Active = active;
    {
        ScopedRecursiveSpinLock guard(m_childLock);
        for (EntityResourceInstance* instance : m_Attached)
            instance->SetActive(active);
    }
    if (active)
    {
        m_Dirty = kDirtyAll;
        m_LastDirty = kDirtyAll;
        onActivate();
    }
    else
    {
        onDeactivate();
        m_Dirty = 0;
        m_LastDirty = 0;
    }
}

void Entity::SetVisibleValue(bool visible)
{
    m_Visible = visible;
    if (m_ActivationType == ACTIVATION_VISIBILITY)
        SetActiveValue(visible);
}

void Entity::SetActivationTypeValue(int32_t type)
{
    m_ActivationType = type;
    if (m_ActivationType == ACTIVATION_ALWAYS_ACTIVE)
        SetActiveValue(true);
}

void Entity::SetBoundingBoxTypeValue(int32_t type)
{
    m_BoundingBoxType = type;
}

void Entity::SetCalculateBoundingBoxValue(bool calculate)
{
    m_CalculateBoundingBox = calculate;
    if (m_CalculateBoundingBox && m_BoundingBoxType != BOUNDINGBOX_MANUAL)
        m_CalculateBoundingBox = _CheckBoundingBox();
}

void Entity::SetPosValue(const Vector3& pos)
{
    m_Pos = pos;
    m_Dirty |= kDirtyPosition;
    onPosChanged();
}

void Entity::SetRotValue(const Quaternion& rot)
{
    m_Rot = rot;
    m_Dirty |= kDirtyRotation;
}

void Entity::SetScaleValue(const Vector3& scale)
{
    m_Scale = scale;
    m_Dirty |= kDirtyScale;
}

} // namespace Keystone
