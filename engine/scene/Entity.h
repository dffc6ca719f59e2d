// Keystone::Entity: the scene object. Everything that stands in a scene derives from it.
//
// An entity has a position, a rotation and a scale from which it keeps a world matrix
// (scale, then rotation, then translation), rebuilt only for the parts that changed (the dirty
// flags). It carries attached resource instances that follow its matrix, keeps a bounding box
// in its own space and the box's eight corners in world space for the scene's visibility
// test, can be switched on and off by hand or by visibility, and while active runs a
// per-frame hook and its "OnUpdate" script text with itself as the context.
//
// Entities join and leave scenes only through the scene's queues (Scene.h); the scene calls
// onAddToScene, Update once per scene update, onRemoveFromScene, onUninit and Delete.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kernel/Math.h"
#include "engine/kernel/String.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/Loadable.h"

namespace Keystone
{

class Scene;

class Entity : public ILoadable, public IAttachHost
{
    KS_PLUGIN_CLASS(Entity, "Entity")
    KS_PROTOTYPE(Entity)

public:
    enum ActivationType : int32_t
    {
        ACTIVATION_VISIBILITY = 0,
        ACTIVATION_MANUAL = 1,
        ACTIVATION_ALWAYS_ACTIVE = 2
    };
    enum BoundingBoxType : int32_t
    {
        BOUNDINGBOX_AUTOMATIC = 0,
        BOUNDINGBOX_MANUAL = 1
    };

    // Transform change flags.
    static constexpr uint8_t kDirtyPosition = 1;
    static constexpr uint8_t kDirtyRotation = 2;
    static constexpr uint8_t kDirtyScale = 4;
    static constexpr uint8_t kDirtyAll = 255;

    static const char* const kActivationTypeNames[];
    static const char* const kBoundingBoxTypeNames[];

    Entity();
    ~Entity() override;

    // --- Node and loadable operations -------------------------------------------------------
    void Declare(const char* key) override;
    const char* GetDescription() const override { return "Entity"; }
    void onInit() override;
    void Update() override;
    // Asks for the memory the next Update reads, without reading it: the scene calls it one
    // entity ahead, so that thousands of entities far apart in memory are not each waited for
    // in turn. Nothing by default.
    virtual void PrefetchForUpdate() const {}
    void onUninit() override;
    bool CanDelete() override;
    // An entity still in a scene is not deleted: the removal is requested instead.
    void Delete() override;

    IAttachHost* AsAttachHost() override { return this; }

    // --- IAttachHost ------------------------------------------------------------------------
    const Matrix4& GetWorldMatrix() const override { return m_WorldMatrix; }
    bool IsTransformChanged() const override { return m_Dirty != 0 || m_LastDirty != 0; }
    bool IsInScene() const override { return m_InScene; }
    bool DefersAttachUpdates() const override { return m_AttachBatch != 0 && !m_InScene; }
    uint32_t GetTransformStamp() const override { return m_TransformStamp; }
    // Delete has handed the entity to the loader: it ends at the loader's next chance, which
    // may come frames later, and never joins a scene meanwhile.
    bool IsDeleteRequested() const { return m_DeleteRequested; }

    // --- Entity operations --------------------------------------------------------------------
    // Applies the dirty flags to the world matrix, the world corners and the attached instances.
    virtual void _UpdateTransform();
    // Per-frame hook of derived classes, called from Update while active.
    virtual void onUpdate() {}
    // Called from onUninit and from the destructor while initialised.
    virtual void onUninitHook() {}
    virtual void onAddToScene(Scene* scene);
    virtual void onRemoveFromScene(Scene* scene);
    virtual void onActivate();
    virtual void onDeactivate() {}
    // Called after every change of "Pos" (SetPosValue, the attribute's setter), for derived
    // classes that keep a copy of it elsewhere.
    virtual void onPosChanged() {}
    // Queues a copy in the current scene; its ID, or 0 when the class refuses to be cloned.
    virtual uint32_t Clone();
    // The first attached instance the segment hits, or the entity's own box without any.
    virtual bool IntersectRay(const Vector3& from, const Vector3& to, float* fraction);

    // Puts a master (a fresh instance of it), an instance (a copy) or null into a resource
    // attribute's element and attaches the new instance.
    void SetResource(ResourceInstance*& slot, Scriptable* resource, uint32_t attribute, int32_t index);
    // Recomputes the box from the attached instances; true while one of their masters is not
    // loaded yet.
    bool _CheckBoundingBox();

    Vector3 LocalToWorld(const Vector3& point) const;
    Vector3 WorldToLocal(const Vector3& point) const;
    Quaternion GetRelativeRotation(const Quaternion& q) const;

    // --- Attribute setters --------------------------------------------------------------------
    void SetActiveCB(const SValue& value, uint32_t index);
    void SetVisibleCB(const SValue& value, uint32_t index);
    void SetActivationTypeCB(const SValue& value, uint32_t index);
    void SetBoundingBoxTypeCB(const SValue& value, uint32_t index);
    void SetCalculateBoundingBoxCB(const SValue& value, uint32_t index);
    void SetPosCB(const SValue& value, uint32_t index);
    void SetRotCB(const SValue& value, uint32_t index);
    void SetScaleCB(const SValue& value, uint32_t index);
    void SetBoundingBoxPoint(const SValue& value, uint32_t index);

    void SetActiveValue(bool active);
    void SetVisibleValue(bool visible);
    void SetActivationTypeValue(int32_t type);
    void SetBoundingBoxTypeValue(int32_t type);
    void SetCalculateBoundingBoxValue(bool calculate);
    // Between these, resources attached one after another (a template's, copied at a spawn)
    // leave the automatic box to be worked out once at the end, from all of them, instead of
    // once per attach over those attached so far. Nested calls count.
    void BeginAttachBatch() { ++m_AttachBatch; }
    void EndAttachBatch();
    void SetPosValue(const Vector3& pos);
    void SetRotValue(const Quaternion& rot);
    void SetScaleValue(const Vector3& scale);

    // --- State --------------------------------------------------------------------------------
    bool IsActive() const { return m_Active; }
    bool IsVisible() const { return m_Visible; }
    int32_t GetActivationType() const { return m_ActivationType; }
    int32_t GetBoundingBoxType() const { return m_BoundingBoxType; }
    bool GetCalculateBoundingBox() const { return m_CalculateBoundingBox; }
    const Vector3& GetPos() const { return m_Pos; }
    const Quaternion& GetRot() const { return m_Rot; }
    // The turn about the vertical y axis of the rotation, in degrees (-180 to 180).
    float GetYawAngle() const;
    const Vector3& GetScale() const { return m_Scale; }
    const Vector3& GetBoundingBoxMin() const { return m_BoundingBox[0]; }
    const Vector3& GetBoundingBoxMax() const { return m_BoundingBox[1]; }
    const Vector3* GetWorldCorners() const { return m_WorldCorners; }
    const String& GetOnUpdate() const { return m_OnUpdate; }
    uint8_t GetDirtyFlags() const { return m_Dirty; }
    uint8_t GetLastDirtyFlags() const { return m_LastDirty; }
    // Whether this update visits every attached instance for a move. An active entity applies a
    // move to its matrix, and to its instances' matrices, at the end of its update: the instances
    // are visited at the update after, with the new matrix, not at the one before with the old.
    // An inactive one applies it first, and visits them after.
    bool InstancesFollowMoveNow() const { return m_Active ? m_LastDirty != 0 : IsTransformChanged(); }
    uint32_t GetCellIndex() const { return m_CellIndex; }
    void SetCellIndex(uint32_t cell) { m_CellIndex = cell; }
    bool IsRemoved() const { return m_Removed; }
    bool IsForeignScene() const { return m_ForeignScene; }
    bool IsVolatile() const { return m_Volatile; }
    void SetVolatile(bool isVolatile) { m_Volatile = isVolatile; }
    // The scene's bookkeeping: the entity's place on its scene's volatile list, trusted only
    // where the list holds the entity there (a removal then costs the same on any list length).
    std::size_t GetVolatileListPlace() const { return m_VolatileListAt; }
    void SetVolatileListPlace(std::size_t at) { m_VolatileListAt = at; }
    // The scene the entity last joined (null before it joins).
    Scene* GetScene() const { return m_Scene; }
    std::size_t GetAttachedCount();
    // A referenced copy of the attached list (release each entry).
    std::vector<EntityResourceInstance*> CopyAttached();

protected:
    // The world corners from the local box and the current world matrix.
    void _RebuildCorners();
    void _ComposeWorldMatrix();
    // A transform stamp never handed out before (never 0).
    static uint32_t NewTransformStamp();
    // Takes the attached list over and detaches every instance outside the lock.
    void _DetachAll();
    // The state a new entity has before it is named and placed, for an entity kept for reuse:
    // a new serial, the load state, the scene bookkeeping and the transform of a new object
    // (its attached instances and attributes other than the transform stay as they are).
    void _ResetForReuse();

    std::vector<EntityResourceInstance*> m_Attached;
    Matrix4 m_WorldMatrix;
    uint32_t m_CellIndex = 0;
    Vector3 m_WorldCorners[8];
    uint8_t m_Dirty = kDirtyAll;
    uint8_t m_LastDirty = kDirtyAll;
    bool m_InScene = false;
    bool m_Removed = false;
    bool m_DeleteRequested = false;
    bool m_ForeignScene = false;
    bool m_Volatile = false;
    Scene* m_Scene = nullptr;
    std::size_t m_VolatileListAt = 0;
    uint8_t m_AttachBatch = 0;
    bool m_BoxPending = false;

    // Attributes.
    bool m_Active = false;
    bool m_Visible = false;
    int32_t m_ActivationType = ACTIVATION_VISIBILITY;
    float m_UnloadTime = 0.0f;
    int32_t m_BoundingBoxType = BOUNDINGBOX_AUTOMATIC;
    bool m_CalculateBoundingBox = false;
    Vector3 m_Pos;
    Quaternion m_Rot;
    Vector3 m_Scale{1.0f, 1.0f, 1.0f};
    Vector3 m_BoundingBox[2];
    // Renewed at every write of m_WorldMatrix (see IAttachHost::GetTransformStamp); it fills
    // the gap before the text, so that the fields an update reads keep their lines.
    uint32_t m_TransformStamp = NewTransformStamp();
    String m_OnUpdate;
};

} // namespace Keystone
