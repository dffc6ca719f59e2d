/*
 * Binds the attributes of the character and detection-volume resources to their members, and
 * passes those values on as defaults when an instance attaches to an entity. The two halves run
 * the same way: the resource holds shape kind, start size and filter bits, and the instance looks
 * its resource up through its master. No engine object is built here.
 */
#include "engine/physics/PhysicCharacter.h"

#include "engine/kernel/FastCast.h"

namespace Keystone
{

// ---------------------------------------------------------------------------------------
// Character

void PhysicCharacter::Declare(const char* key)
{
    EntityResource::Declare(key);
    Declarator d(this, key);
    d.Attr(VT_ENUM, "Shape", &PhysicCharacter::m_Shape, 0, &PhysicCharacter::SetShapeCB);
    d.Attr("Mass", &PhysicCharacter::m_Mass, 1.0f, &PhysicCharacter::SetMassCB);
    d.Group("Defaults");
    d.Attr("InitSize", &PhysicCharacter::m_InitSize, Vector3{1.0f, 1.0f, 1.0f});
    // With the defaults two objects accept each other: group 1 is inside mask 255, as 1 & 255 = 1.
    d.Attr("ColMask", &PhysicCharacter::m_colMask, 255);
    d.Attr("ColGroup", &PhysicCharacter::m_colGroup, 1);
}

void PhysicCharacter::SetShapeCB(const SValue& value, uint32_t)
{
    m_Shape = value.ToEnum(PhysicBody::kShapeNames);
}

void PhysicCharacter::SetMassCB(const SValue& value, uint32_t)
{
    m_Mass = value.ToFloat();
}

PhysicCharacter* PhysicCharacterInstance::GetCharacter() const
{
    // Null when the cast fails, so callers check the result before using it.
    return FastCast<PhysicCharacter>(GetMaster());
}

void PhysicCharacterInstance::onAttach(PluginNode* entity)
{
    // Without a resource the attach still goes through, with a zero size and no filter bits.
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
    d.Attr(VT_ENUM, "Shape", &PhysicGhostObject::m_Shape, 0, &PhysicGhostObject::SetShapeCB);
    d.Group("Defaults");
    d.Attr("InitSize", &PhysicGhostObject::m_InitSize, Vector3{1.0f, 1.0f, 1.0f});
    d.Attr("ColMask", &PhysicGhostObject::m_colMask, 255);
    d.Attr("ColGroup", &PhysicGhostObject::m_colGroup, 1);
}

void PhysicGhostObject::SetShapeCB(const SValue& value, uint32_t)
{
    // The names are those of the body, so CreateShape can take the resulting number unchanged.
    m_Shape = value.ToEnum(PhysicBody::kShapeNames);
}

PhysicGhostObject* PhysicGhostObjectInstance::GetGhostObject() const
{
    return FastCast<PhysicGhostObject>(GetMaster());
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
