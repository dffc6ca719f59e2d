/*
 * Turns a designer's name into a scene entity and keeps it in a reference. AssignNamedLink stores
 * the name, the entity with its name, or neither, and ResolveNamedLink later searches the scene
 * only when the kept entity is gone or its name no longer matches.
 */
#include "game/flow/NamedLink.h"

#include <string>
#include <string_view>

#include "engine/kernel/ScriptValue.h"
#include "engine/scene/Entity.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"

using namespace Keystone;

Entity* ResolveNamedLink(const String& name, EntityRef& ref, bool (*accepts)(const Entity*))
{
    if (name.IsEmpty())
        return nullptr;
    // Called for every link of every running objective each frame: the kept entity is compared
    // by name in place, without copying the name.
    if (ref.Resolve() && std::string_view(ref.GetName()) == name.View())
        return ref.Get();
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
    Entity* found = scene != nullptr ? scene->FindObject(name.c_str()) : nullptr;
    // A failed search leaves the reference as it was; the name comparison above keeps a stale
    // entity from being returned.
    if (found == nullptr || found->IsDeleted() || (accepts != nullptr && !accepts(found)))
        return nullptr;
    ref.Assign(found);
    return found;
}

void AssignNamedLink(const SValue& value, String& name, EntityRef& ref, bool (*accepts)(const Entity*))
{
    if (value.GetType() == VT_STRING)
    {
        name = value.ToString();
        // The old entity is let go, so the next resolve searches by the new name.
        ref.Assign(nullptr);
        return;
    }
    auto* entity = dynamic_cast<Entity*>(value.AsObject());
    if (entity == nullptr || (accepts != nullptr && !accepts(entity)))
    {
        name = "";
        ref.Assign(nullptr);
        return;
    }
    name = entity->GetName();
    ref.Assign(entity);
}
