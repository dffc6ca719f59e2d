/*
 * Stores the settings of physics bodies and turns changes to them into rebuild requests, without
 * building a body itself. On the resource, the callbacks for shape, mesh, mass and kinematic store
 * the value and then call RebuildInstances, a virtual hook for the derived class. On an instance,
 * a zero size or filter value counts as unset and is filled at attach, from the resource first
 * and, for the size, from the entity's bounding box after that. Script calls for force and torque
 * share one thunk that ends in the virtual push methods.
 */
#include "engine/physics/PhysicBody.h"

#include <algorithm>

#include "engine/kernel/FastCast.h"
#include "engine/scene/Entity.h"

namespace Keystone
{

// The order must follow ShapeKind, since a name's position is its value: "Mesh" stands at index 4,
// which is SHAPE_MESH. The null ends the list, as no count is passed along with it.
const char* const PhysicBody::kShapeNames[] = {"Box", "Sphere", "Cylinder", "Capsule", "Mesh", nullptr};

// ---------------------------------------------------------------------------------------
// PhysicBody

PhysicBody::~PhysicBody()
{
    if (m_mesh != nullptr)
        _RemoveInstance(this, m_mesh);
}

void PhysicBody::Declare(const char* key)
{
    EntityResource::Declare(key);
    Declarator d(this, key);
    d.Attr(VT_ENUM, "Shape", &PhysicBody::m_shape, int32_t(SHAPE_BOX), &PhysicBody::SetShapeCB);
    d.Attr("Mesh", &PhysicBody::m_mesh, nullptr, &PhysicBody::SetMeshCB);
    d.Attr("Mass", &PhysicBody::m_mass, 1.0f, &PhysicBody::SetMassCB);
    d.Attr("Kinematic", &PhysicBody::m_kinematic, false, &PhysicBody::SetKinematicCB);
    d.Attr("Compound", &PhysicBody::m_compound, true);
    d.Group("Defaults");
    d.Attr("InitSize", &PhysicBody::m_initSize, Vector3{1.0f, 1.0f, 1.0f});
    d.Attr("ColGroup", &PhysicBody::m_colGroup, 1);
    d.Attr("ColMask", &PhysicBody::m_colMask, 255);
}

void PhysicBody::GetBoundingBox(float box[6])
{
    std::fill(box, box + 6, 0.0f);
}

void PhysicBody::SetShapeCB(const SValue& value, uint32_t)
{
    m_shape = value.ToEnum(kShapeNames);
    RebuildInstances();
}

void PhysicBody::SetMeshCB(const SValue& value, uint32_t index)
{
    const Attribute* attribute = Scriptable::FindAttribute(this, "Mesh");
    SetInstance(this, m_mesh, attribute != nullptr ? attribute->serial : 0, static_cast<int32_t>(index),
                value.GetType() == VT_OBJECT ? value.AsObject() : nullptr);
    // Giving a mesh forces the mesh shape, whatever "Shape" said before. Clearing the mesh leaves
    // the shape kind as it is.
    if (m_mesh != nullptr)
        m_shape = SHAPE_MESH;
    RebuildInstances();
}

void PhysicBody::SetMassCB(const SValue& value, uint32_t)
{
    m_mass = value.ToFloat();
    RebuildInstances();
}

void PhysicBody::SetKinematicCB(const SValue& value, uint32_t)
{
    m_kinematic = value.ToBool();
    RebuildInstances();
}

// ---------------------------------------------------------------------------------------
// SizedPhysicInstance

void SizedPhysicInstance::Declare(const char* key)
{
    TransformableEntityResourceInstance::Declare(key);
    Declarator d(this, key);
    d.Hide("Scale");
    d.Attr("Size", &SizedPhysicInstance::m_size, Vector3{}, &SizedPhysicInstance::SetSizeCB);
    d.Attr("ColGroup", &SizedPhysicInstance::m_colGroup, 0, &SizedPhysicInstance::SetColGroupCB);
    d.Attr("ColMask", &SizedPhysicInstance::m_colMask, 0, &SizedPhysicInstance::SetColMaskCB);
}

void SizedPhysicInstance::_AttachWithDefaults(PluginNode* node, const Vector3& initSize, int32_t colGroup,
                                              int32_t colMask, bool measureFlatBox)
{
    if (m_size == Vector3{})
        m_size = initSize;
    auto* entity = FastCast<Entity>(node);
    // Reached with a zero size only when the resource's size is zero too, so the entity's box is
    // the last resort.
    if (m_size == Vector3{} && entity != nullptr)
    {
        // The limit applies to the squared diagonal, so a box counts as flat below a diagonal of
        // about 0.03 units.
        if (measureFlatBox && LengthSquared(entity->GetBoundingBoxMax() - entity->GetBoundingBoxMin()) < 0.001f)
            entity->SetCalculateBoundingBoxValue(true);
        const Vector3 lower = entity->GetBoundingBoxMin();
        const Vector3 upper = entity->GetBoundingBoxMax();
        // A box from (-1, 0, -1) to (1, 4, 1) gives the size (2, 4, 2) and the position (0, 2, 0),
        // so the shape covers the box even when the entity's origin lies at its foot.
        SetSizeCB(SValue::FromVector3(upper - lower), 0);
        SetPosCB(SValue::FromVector3((lower + upper) * 0.5f), 0);
    }
    // Zero means unset here, so an instance cannot keep a zero mask or group when its resource has
    // a nonzero one.
    if (m_colMask == 0)
        m_colMask = colMask;
    if (m_colGroup == 0)
        m_colGroup = colGroup;
    TransformableEntityResourceInstance::onAttach(node);
}

void SizedPhysicInstance::SetSizeCB(const SValue& value, uint32_t)
{
    value.ToVector3(m_size);
    RebuildBody();
}

void SizedPhysicInstance::SetColGroupCB(const SValue& value, uint32_t)
{
    m_colGroup = value.ToInt();
    OnCollisionFilterChanged();
}

void SizedPhysicInstance::SetColMaskCB(const SValue& value, uint32_t)
{
    m_colMask = value.ToInt();
    OnCollisionFilterChanged();
}

// ---------------------------------------------------------------------------------------
// PhysicBodyInstance

void PhysicBodyInstance::Declare(const char* key)
{
    SizedPhysicInstance::Declare(key);
    Declarator d(this, key);
    d.Func("ApplyForce", "VECTOR3", "VOID", 1, &PhysicBodyInstance::ApplyForce_f);
    d.Func("ApplyTorque", "VECTOR3", "VOID", 1, &PhysicBodyInstance::ApplyTorque_f);
}

PhysicBody* PhysicBodyInstance::GetBody() const
{
    return FastCast<PhysicBody>(GetMaster());
}

void PhysicBodyInstance::onAttach(PluginNode* node)
{
    const PhysicBody* body = GetBody();
    if (body != nullptr)
        _AttachWithDefaults(node, body->GetInitSize(), body->GetColGroup(), body->GetColMask(), true);
    else
        _AttachWithDefaults(node, Vector3{}, 0, 0, true);
}

namespace
{

// One vector (or anything that converts to one) or three numbers; anything else: false.
bool VectorArguments(uint32_t argCount, const SValue* args, Vector3& out)
{
    if (argCount == 1)
    {
        args[0].ToVector3(out);
        return true;
    }
    // Arguments after the third are ignored; none or two make the call fail and leave the vector
    // alone.
    if (argCount >= 3)
    {
        out = Vector3{args[0].ToFloat(), args[1].ToFloat(), args[2].ToFloat()};
        return true;
    }
    return false;
}

// Push is a pointer to a virtual method, so the call reaches the override of the instance's real
// class. The script gets 1 when the push was handed on, and 0 for a wrong object or a wrong number
// of arguments.
template <void (PhysicBodyInstance::*Push)(const Vector3&)>
SValue& PushThunk(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args)
{
    auto* instance = FastCast<PhysicBodyInstance>(self);
    Vector3 vector;
    const bool done = instance != nullptr && VectorArguments(argCount, args, vector);
    if (done)
        (instance->*Push)(vector);
    result = SValue::FromInt(done ? 1 : 0);
    return result;
}

} // namespace

SValue& PhysicBodyInstance::ApplyForce_f(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args)
{
    return PushThunk<&PhysicBodyInstance::ApplyForce>(self, result, argCount, args);
}

SValue& PhysicBodyInstance::ApplyTorque_f(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args)
{
    return PushThunk<&PhysicBodyInstance::ApplyTorque>(self, result, argCount, args);
}

} // namespace Keystone
