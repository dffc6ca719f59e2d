/*
 * Holds one counted reference to an entity and finds a replacement by name: Assign sets both,
 * Resolve swaps only the pointer, and each goes through _Release before taking a new reference.
 */
#include "engine/scene/EntityRef.h"

#include "engine/scene/Entity.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"

namespace Keystone
{

EntityRef::~EntityRef()
{
    _Release();
}

void EntityRef::_Release()
{
    if (m_Entity != nullptr)
        PluginNode::ReleaseNode(m_Entity);
    // Cleared so that a repeated call releases nothing twice.
    m_Entity = nullptr;
}

void EntityRef::Assign(PluginNode* node)
{
    _Release();
    m_Name.clear();
    auto* entity = dynamic_cast<Entity*>(node);
    if (entity == nullptr)
        return;
    entity->AddRef();
    m_Entity = entity;
    m_Name = entity->GetName().c_str();
}

bool EntityRef::Resolve()
{
    if (m_Entity != nullptr && !m_Entity->IsDeleted())
        return true;
    // Drops only the pointer; m_Name stays for the lookup below.
    _Release();
    if (m_Name.empty())
        return false;
    SceneManager* manager = SceneManager::Get();
    Scene* scene = manager != nullptr ? manager->GetCurrentScene() : nullptr;
    Entity* found = scene != nullptr ? scene->FindObject(m_Name.c_str()) : nullptr;
    if (found != nullptr)
    {
        found->AddRef();
        m_Entity = found;
    }
    // A failed lookup keeps the name, so the next call searches again.
    return m_Entity != nullptr;
}

Entity* EntityRef::Get()
{
    return Resolve() ? m_Entity : nullptr;
}

} // namespace Keystone
