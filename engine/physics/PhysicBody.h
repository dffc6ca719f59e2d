// Keystone::PhysicBody and Keystone::PhysicBodyInstance: a physics body is a resource an entity
// carries like a mesh. The master (definitions section "Physic") gives the shape kind, mass and
// collision defaults; each entity holds an instance placed relative to it, sized by "Size".
// These engine-level classes only describe; the Bullet forms (PhysicBodyBullet.h) build bodies.
// SizedPhysicInstance holds what every physics instance on an entity shares (size, filter and
// their defaults at attach); the character and detection-volume instances build on it too.
#pragma once

#include <cstdint>

#include "engine/kernel/ClassKeys.h"
#include "engine/physics/PhysicManager.h"
#include "engine/resources/EntityResource.h"

namespace Keystone
{

class PhysicBody : public EntityResource
{
    KS_PLUGIN_CLASS(PhysicBody, ClassKeys::PhysicBody)
    KS_PROTOTYPE(PhysicBody)

public:
    enum ShapeKind : int32_t
    {
        SHAPE_BOX = 0,
        SHAPE_SPHERE = 1,
        SHAPE_CYLINDER = 2,
        SHAPE_CAPSULE = 3,
        SHAPE_MESH = 4
    };
    static const char* const kShapeNames[];

    ~PhysicBody() override;

    const char* GetDescription() const override { return "PhysicBody"; }
    const char* GetInstanceClassKey() const override { return ClassKeys::PhysicBodyInstance; }
    void Declare(const char* key) override;
    void GetBoundingBox(float box[6]) override;
    // Every instance builds its body again (base: nothing).
    virtual void RebuildInstances() {}

    void SetShapeCB(const SValue& value, uint32_t index);
    void SetMeshCB(const SValue& value, uint32_t index);
    void SetMassCB(const SValue& value, uint32_t index);
    void SetKinematicCB(const SValue& value, uint32_t index);

    int32_t GetShape() const { return m_shape; }
    ResourceInstance* GetMesh() const { return m_mesh; }
    float GetMass() const { return m_mass; }
    bool IsKinematic() const { return m_kinematic; }
    bool IsCompound() const { return m_compound; }
    void SetCompound(bool compound) { m_compound = compound; }
    const Vector3& GetInitSize() const { return m_initSize; }
    int32_t GetColGroup() const { return m_colGroup; }
    int32_t GetColMask() const { return m_colMask; }

protected:
    int32_t m_shape = SHAPE_BOX;
    ResourceInstance* m_mesh = nullptr;
    float m_mass = 1.0f;
    bool m_kinematic = false;
    bool m_compound = true;
    Vector3 m_initSize{1.0f, 1.0f, 1.0f};
    int32_t m_colGroup = 1;
    int32_t m_colMask = 255;
};

// What every physics instance on an entity shares: sized by "Size" (the inherited scale is hidden), filtered by
// "ColGroup" and "ColMask", with the defaults taken from the resource at attach.
class SizedPhysicInstance : public TransformableEntityResourceInstance, public IPhysicBody
{
public:
    void Declare(const char* key) override;

    virtual void OnCollisionFilterChanged() {}
    virtual void RebuildBody() {}

    void SetSizeCB(const SValue& value, uint32_t index);
    void SetColGroupCB(const SValue& value, uint32_t index);
    void SetColMaskCB(const SValue& value, uint32_t index);

    const Vector3& GetBodySize() const { return m_size; }
    int32_t GetColGroup() const { return m_colGroup; }
    int32_t GetColMask() const { return m_colMask; }

protected:
    // The attach rule: size from the resource, else from the entity's box (the instance then
    // centred on it; a flat box is measured again first when asked); zero filter values from
    // the resource; then the transformable attach.
    void _AttachWithDefaults(PluginNode* entity, const Vector3& initSize, int32_t colGroup, int32_t colMask,
                             bool measureFlatBox = false);

    Vector3 m_size;
    int32_t m_colGroup = 0;
    int32_t m_colMask = 0;
};

class PhysicBodyInstance : public SizedPhysicInstance
{
    KS_PLUGIN_CLASS(PhysicBodyInstance, ClassKeys::PhysicBodyInstance)
    KS_PROTOTYPE(PhysicBodyInstance)

public:
    const char* GetDescription() const override { return "PhysicBodyInstance"; }
    void Declare(const char* key) override;
    // Takes the default size, filter and placement before the transformable attach.
    void onAttach(PluginNode* entity) override;

    // Pushes reach the body after the next step.
    virtual void ApplyForce(const Vector3& force) {}
    virtual void ApplyTorque(const Vector3& torque) {}

    PhysicBody* GetBody() const;

    // "ApplyForce" and "ApplyTorque": one vector argument or three numbers.
    static SValue& ApplyForce_f(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args);
    static SValue& ApplyTorque_f(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args);
};

} // namespace Keystone
