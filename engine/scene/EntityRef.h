// Keystone::EntityRef: a reference to an entity by pointer and name. Once the entity it holds
// is deleted, the next Get looks the name up again in the current scene, so a reference
// survives an entity being replaced by a new one of the same name (a reloaded scene, a
// respawned actor). Assigning none, or anything that is not an entity, empties the reference
// and forgets the name, so it never finds again what it was told to drop.
#pragma once

#include <string>

namespace Keystone
{

class Entity;
class PluginNode;

class EntityRef
{
public:
    EntityRef() = default;
    // Holds the object when it is an entity; otherwise empty.
    explicit EntityRef(PluginNode* node) { Assign(node); }
    EntityRef(const EntityRef&) = delete;
    EntityRef& operator=(const EntityRef&) = delete;
    ~EntityRef();

    // Releases the held entity and forgets its name; keeps the new one (one reference, its
    // name copied) when it is an entity.
    void Assign(PluginNode* node);
    // True when a live entity is held after the call: a deleted one is let go (its name stays)
    // and the name looked up again in the current scene ("*text": the first name containing
    // text), objects waiting to join included.
    bool Resolve();
    // The held entity while it is not deleted; otherwise the entity of the same name in the
    // current scene (kept), or null.
    Entity* Get();
    const std::string& GetName() const { return m_Name; }

private:
    void _Release();

    Entity* m_Entity = nullptr;
    std::string m_Name;
};

} // namespace Keystone
