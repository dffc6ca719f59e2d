// References that survive their target being deleted and made again under the same name:
//  - GameActorRef: a game actor, found again by name in the current scene;
//  - Keystone::ResourceRef: a resource, found again by name in its manager (a material of the
//    material manager unless told otherwise; the renderers' named targets take textures).
// Both follow Keystone::EntityRef's rules: the target holds one count while held; a deleted
// target is let go at the next Resolve and the name looked up again; assigning none forgets
// the name.
#pragma once

#include <string>

#include "engine/scene/EntityRef.h"

namespace Keystone
{
class PluginNode;
class Resource;
class ResourceManager;
} // namespace Keystone
class GameActor;

// An entity reference that holds game actors only.
class GameActorRef
{
public:
    GameActorRef() = default;
    explicit GameActorRef(Keystone::PluginNode* node) { Assign(node); }
    GameActorRef(const GameActorRef&) = delete;
    GameActorRef& operator=(const GameActorRef&) = delete;

    // Anything that is not a game actor empties the reference and forgets the name.
    void Assign(Keystone::PluginNode* node);
    // True when a live game actor is held after the call (an entity of the name that is not a
    // game actor does not count).
    bool Resolve();
    GameActor* Get() { return Resolve() ? m_Actor : nullptr; }
    const std::string& GetName() const { return m_Ref.GetName(); }

private:
    Keystone::EntityRef m_Ref;
    GameActor* m_Actor = nullptr; // what m_Ref held at the last Resolve, when a game actor
};

namespace Keystone
{

class ResourceRef
{
public:
    // Whether a resource found by the name is of the class the reference holds.
    using ClassTest = bool (*)(Resource* resource);

    // Names nothing yet (Rebind names it).
    ResourceRef() = default;
    // Binds no target yet: the name is looked up in the material manager at the first Resolve.
    explicit ResourceRef(const char* name);
    ResourceRef(const char* name, ResourceManager* manager);
    ResourceRef(const ResourceRef&) = delete;
    ResourceRef& operator=(const ResourceRef&) = delete;
    ~ResourceRef();

    // True when a live material is held after the call.
    bool Resolve();
    Resource* Get() { return Resolve() ? m_Resource : nullptr; }
    const std::string& GetName() const { return m_Name; }
    // Drops the target (the name stays).
    void Reset();
    // Drops the target and names another, in the manager, of the class the test accepts (none:
    // materials).
    void Rebind(const char* name, ResourceManager* manager, ClassTest test = nullptr);

private:
    Resource* m_Resource = nullptr;
    std::string m_Name;
    ResourceManager* m_Manager = nullptr;
    ClassTest m_Test = nullptr;
};

} // namespace Keystone
