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
    m_Entity = nullptr;
}

void EntityRef::Assign(PluginNode* node)
{
    _Release();
    auto* entity = dynamic_cast<Entity*>(node);
    if (entity == nullptr)
        return;
    entity->AddRef();
    m_Entity = entity;
    m_Name = entity->GetName().c_str();
}

Entity* EntityRef::Get()
{
    if (m_Entity != nullptr && !m_Entity->IsDeleted())
        return m_Entity;
    _Release();
    SceneManager* manager = SceneManager::Get();
    Scene* scene = manager != nullptr ? manager->GetCurrentScene() : nullptr;
    Entity* found = scene != nullptr && !m_Name.empty() ? scene->FindObject(m_Name.c_str()) : nullptr;
    if (found != nullptr)
    {
        found->AddRef();
        m_Entity = found;
    }
    return m_Entity;
}

} // namespace Keystone
