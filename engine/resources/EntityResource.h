// Entity resources: the masters and instances that attach to an entity and follow its
// transform (meshes, lights, sounds, physics bodies), the transformable instance with a
// local position, rotation and scale, and the axis-aligned box helpers they share with the
// renderer.
//
// A bounding box is six floats: minimum x, y, z, then maximum x, y, z.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/kernel/Math.h"
#include "engine/resources/Resource.h"

namespace Keystone
{

class EntityResourceInstance;

// What an attached instance reads from the entity that holds it. The entity class
// implements it next to its loadable base.
class IAttachHost
{
public:
    virtual ~IAttachHost() = default;
    virtual const Matrix4& GetWorldMatrix() const = 0;
    // Either of the entity's two transform-changed flags is set.
    virtual bool IsTransformChanged() const = 0;
    virtual bool IsInScene() const = 0;
    // A number that names the world matrix as last made: a new one (not given again for 2^32
    // matrices of all entities) each time the host makes its matrix again, moved or not. An
    // instance that followed the matrix of that number follows it still, and is spared the same
    // product and bounds again. 0: the host numbers none, and its instances follow it at every
    // change.
    virtual uint32_t GetTransformStamp() const { return 0; }
    // True while the host takes a batch of instances before it joins a scene: an instance
    // attached then leaves its first update to the host's first one in the scene (its matrix
    // made there once, after the batch has placed the host), since nothing reads it before.
    virtual bool DefersAttachUpdates() const { return false; }
};

// --- Box helpers ---------------------------------------------------------------------------

// Minimum and maximum per axis of packed 3-float points, or of points `stride` bytes apart
// (starting from +100000 and -100000, so no point gives an inverted box).
void BoundingBoxOfPoints(int count, const float* points, float box[6]);
void BoundingBoxOfPoints(int count, const void* points, uint32_t stride, float box[6]);
// (min, min, min), (max, min, min), (min, max, min), (max, max, min), then the same at max z.
void BoxCorners(const float box[6], Vector3 corners[8]);
// Every coordinate within the bounds, bounds included.
bool PointInBox(const Vector3& point, const float box[6]);
// The boxes share a point: their intervals overlap on every axis (touching counts). A box can
// overlap another without either holding a corner of the other (two slabs crossing like a plus
// sign), so corners are not tested. Inline: the light selection asks it of hundreds of lights
// for every part drawn.
inline bool BoxesOverlap(const float a[6], const float b[6])
{
    for (int axis = 0; axis < 3; ++axis)
    {
        if (a[axis] > b[axis + 3] || b[axis] > a[axis + 3])
            return false;
    }
    return true;
}

// --- Entity resources ----------------------------------------------------------------------

class EntityResource : public Resource
{
    KS_PLUGIN_CLASS(EntityResource, "Resource")

public:
    EntityResource();

    const char* GetDescription() const override { return "EntityResourceBase"; }

    // The box in the instance's local space (base: all zero).
    virtual void GetBoundingBox(float box[6]);
    // Whether the segment start..end (world space) meets this resource's box as placed by the
    // instance; the entry fraction goes to `fraction` (0 when the start is inside).
    virtual bool IntersectRay(EntityResourceInstance* instance, const Vector3& start, const Vector3& end,
                              float* fraction);
};

class EntityResourceInstance : public ResourceInstance
{
    KS_PLUGIN_CLASS(EntityResourceInstance, "ResourceInstance")

public:
    EntityResourceInstance();

    const char* GetDescription() const override { return "EntityResourceInstanceBase"; }
    EntityResourceInstance* AsEntityResourceInstance() override { return this; }

    void Update() override;

    // Follows the owner: an entity's world matrix when it moved, or an attached owner's matrix.
    virtual void _UpdateMatrix();
    virtual bool CanAttach(PluginNode* entity) { return true; }
    virtual void onAttach(PluginNode* entity);
    virtual void onDetach(PluginNode* entity);
    virtual void SetActive(bool active) { m_active = active; }
    virtual bool IsTransformable() const { return false; }
    virtual void GetMatrix(Matrix4& out) const { out = m_worldMatrix; }
    virtual void GetLocalMatrix(Matrix4& out) const { out = Matrix4::Identity(); }
    virtual void GetBoundingBox(float box[6]);
    virtual bool IntersectRay(const Vector3& start, const Vector3& end, float* fraction);

    bool IsActive() const { return m_active; }
    const Matrix4& GetWorldMatrix() const { return m_worldMatrix; }

protected:
    // The owner as an attach host (an entity), or null.
    IAttachHost* _HostEntity() const;
    // The owner as an attached instance that is not a master, or null.
    EntityResourceInstance* _AttachedOwner() const;

    Matrix4 m_worldMatrix;
    bool m_active = false;
};

class TransformableEntityResourceInstance : public EntityResourceInstance
{
    KS_PLUGIN_CLASS(TransformableEntityResourceInstance, "TransformableEntityResourceInstance")

public:
    static constexpr uint8_t kDirtyPosition = 1;
    static constexpr uint8_t kDirtyRotation = 2;
    static constexpr uint8_t kDirtyScale = 4;
    static constexpr uint8_t kDirtyAll = 255;

    int32_t GetPluginKind() const override { return kPluginKindContainer; }
    const char* GetDescription() const override { return "TransformableEntityResourceInstanceBase"; }
    void Declare(const char* key) override;

    bool IsTransformable() const override { return true; }
    void GetLocalMatrix(Matrix4& out) const override { out = m_localMatrix; }
    void _UpdateMatrix() override;
    void onAttach(PluginNode* entity) override;
    bool onLoad() override;
    void Update() override;
    // Drawable instances recompute their world box here.
    virtual void UpdateWorldBounds() {}

    void SetPosCB(const SValue& value, uint32_t index);
    void SetRotCB(const SValue& value, uint32_t index);
    void SetScaleCB(const SValue& value, uint32_t index);

    // Whether the instance rests now: nothing of its own changed since its last step, so that
    // its owner passes it over until a change wakes it (see ILoadable::HasFrameWork).
    bool CanRest() const;

    const Vector3& GetPos() const { return m_Pos; }
    const Quaternion& GetRot() const { return m_Rot; }
    const Vector3& GetScale() const { return m_Scale; }
    uint8_t GetTransformDirty() const { return m_transformDirty.load(); }

protected:
    // Whether the class's own step does nothing unless something changed (its transform, its
    // state, its owner's place, or what the class wakes it for): such an instance rests between
    // changes. The base answers false: the step runs every frame.
    virtual bool _RestsBetweenChanges() const { return false; }
    // Marks the local transform changed and wakes the instance to follow it.
    void _MarkTransformDirty(uint8_t bits)
    {
        m_transformDirty |= bits;
        _SetFrameWork(true);
    }

    Matrix4 m_localMatrix;
    // Written by the loader thread that loads the instance and by the main thread.
    std::atomic<uint8_t> m_transformDirty{kDirtyAll};
    Vector3 m_Pos;
    Quaternion m_Rot;
    Vector3 m_Scale{1.0f, 1.0f, 1.0f};
    // The host matrix (IAttachHost::GetTransformStamp) the world matrix and bounds were last
    // made from; 0 for none.
    uint32_t m_FollowedStamp = 0;
};

} // namespace Keystone
