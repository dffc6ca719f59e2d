#include "engine/physics/PhysicCharacter.h"

#include "engine/physics/PhysicBody.h"
#include "engine/scene/Entity.h"

namespace Keystone
{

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
                                              int32_t colMask)
{
    if (m_size == Vector3{})
        m_size = initSize;
    auto* entity = dynamic_cast<Entity*>(node);
    if (m_size == Vector3{} && entity != nullptr)
    {
        const Vector3 lower = entity->GetBoundingBoxMin();
        const Vector3 upper = entity->GetBoundingBoxMax();
        SetSizeCB(SValue::FromVector3(upper - lower), 0);
        SetPosCB(SValue::FromVector3((lower + upper) * 0.5f), 0);
    }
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
// Character

void PhysicCharacter::Declare(const char* key)
{
    EntityResource::Declare(key);
    Declarator d(this, key);
    d.Attr(VT_ENUM, "Shape", &PhysicCharacter::m_shape, 0, &PhysicCharacter::SetShapeCB);
    d.Attr("Mass", &PhysicCharacter::m_mass, 1.0f, &PhysicCharacter::SetMassCB);
    d.Group("Defaults");
    d.Attr("InitSize", &PhysicCharacter::m_initSize, Vector3{1.0f, 1.0f, 1.0f});
    d.Attr("ColMask", &PhysicCharacter::m_colMask, 255);
    d.Attr("ColGroup", &PhysicCharacter::m_colGroup, 1);
}

void PhysicCharacter::SetShapeCB(const SValue& value, uint32_t)
{
    m_shape = value.ToEnum(PhysicBody::kShapeNames);
}

void PhysicCharacter::SetMassCB(const SValue& value, uint32_t)
{
    m_mass = value.ToFloat();
}

PhysicCharacter* PhysicCharacterInstance::GetCharacter() const
{
    return dynamic_cast<PhysicCharacter*>(GetMaster());
}

void PhysicCharacterInstance::onAttach(PluginNode* entity)
{
    const PhysicCharacter* r = GetCharacter();
    if (r != nullptr)
        _AttachWithDefaults(entity, r->GetInitSize(), r->GetColGroup(), r->GetColMask());
    else
        _AttachWithDefaults(entity, Vector3{}, 0, 0);
}

// ---------------------------------------------------------------------------------------
// Detection volume

void PhysicGhostObject::Declare(const char* key)
{
    EntityResource::Declare(key);
    Declarator d(this, key);
    d.Attr(VT_ENUM, "Shape", &PhysicGhostObject::m_shape, 0, &PhysicGhostObject::SetShapeCB);
    d.Group("Defaults");
    d.Attr("InitSize", &PhysicGhostObject::m_initSize, Vector3{1.0f, 1.0f, 1.0f});
    d.Attr("ColMask", &PhysicGhostObject::m_colMask, 255);
    d.Attr("ColGroup", &PhysicGhostObject::m_colGroup, 1);
}

void PhysicGhostObject::SetShapeCB(const SValue& value, uint32_t)
{
    m_shape = value.ToEnum(PhysicBody::kShapeNames);
}

PhysicGhostObject* PhysicGhostObjectInstance::GetGhostObject() const
{
    return dynamic_cast<PhysicGhostObject*>(GetMaster());
}

void PhysicGhostObjectInstance::onAttach(PluginNode* entity)
{
    const PhysicGhostObject* r = GetGhostObject();
    if (r != nullptr)
        _AttachWithDefaults(entity, r->GetInitSize(), r->GetColGroup(), r->GetColMask());
    else
        _AttachWithDefaults(entity, Vector3{}, 0, 0);
}

} // namespace Keystone
