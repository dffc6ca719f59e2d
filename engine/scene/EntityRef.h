// Keystone::EntityRef: a reference to an entity by pointer and name. Once the entity it holds
// is deleted, the next Get looks the name up again in the current scene, so a reference
// survives an entity being replaced by a new one of the same name (a reloaded scene).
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
    EntityRef(const EntityRef&) = delete;
    EntityRef& operator=(const EntityRef&) = delete;
    ~EntityRef();

    // Releases the held entity; keeps the new one (one reference, its name copied) when it is
    // an entity.
    void Assign(PluginNode* node);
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
