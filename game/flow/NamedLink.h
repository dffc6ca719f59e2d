// Level objects link to each other by name: the name is what the designer wrote, the reference
// keeps the entity found under it. Objectives and the survival system share these two steps.
#pragma once

#include "engine/kernel/String.h"
#include "engine/scene/EntityRef.h"

namespace Keystone
{
class Entity;
class SValue;
}

// The live entity named so in the current scene, kept in the reference; null when the name is
// empty or finds nothing, or (with a test) the entity found fails it.
Keystone::Entity* ResolveNamedLink(const Keystone::String& name, Keystone::EntityRef& ref,
                                   bool (*accepts)(const Keystone::Entity*) = nullptr);
// A link setter's value: a string names the entity (found later); an entity (passing the test,
// when one is given) gives its name and is kept; anything else empties both.
void AssignNamedLink(const Keystone::SValue& value, Keystone::String& name, Keystone::EntityRef& ref,
                     bool (*accepts)(const Keystone::Entity*) = nullptr);
