/*
 * Keeps game actors and resources reachable by name, with each Get passing through Resolve, which
 * drops a deleted target before it searches again.
 */
#include "game/actors/References.h"

#include "engine/kernel/Plugins.h"
#include "engine/render/Material.h"
#include "engine/resources/ResourceManager.h"
#include "game/actors/GameActor.h"

using namespace Keystone;

void GameActorRef::Assign(PluginNode* node)
{
    m_Ref.Assign(dynamic_cast<GameActor*>(node));
    // Stays null until the next Resolve, so a former actor cannot be read through the cache.
    m_Actor = nullptr;
}

bool GameActorRef::Resolve()
{
    // Cast again on each call, because the name may now belong to an entity of another class.
    m_Actor = m_Ref.Resolve() ? dynamic_cast<GameActor*>(m_Ref.Get()) : nullptr;
    return m_Actor != nullptr;
}

namespace Keystone
{

ResourceRef::ResourceRef(const char* name)
    : ResourceRef(name, dynamic_cast<ResourceManager*>(Plugins::Get(MaterialManager::ClassKey)))
{
}

ResourceRef::ResourceRef(const char* name, ResourceManager* manager)
    : m_Name(name != nullptr ? name : ""), m_Manager(manager)
{
}

ResourceRef::~ResourceRef()
{
    Reset();
}

void ResourceRef::Reset()
{
    if (m_Resource != nullptr)
        PluginNode::ReleaseNode(m_Resource);
    m_Resource = nullptr;
}

bool ResourceRef::Resolve()
{
    if (m_Resource != nullptr && !m_Resource->IsDeleted())
        return true;
    // Gives back the count on a deleted target; without this the assignment below would overwrite
    // the pointer and leak that count.
    Reset();
    if (m_Manager == nullptr || m_Name.empty())
        return false;
    Resource* found = m_Manager->FindResource(m_Name.c_str());
    if (found != nullptr && (m_Test != nullptr ? m_Test(found) : dynamic_cast<Material*>(found) != nullptr))
    {
        found->AddRef();
        m_Resource = found;
    }
    return m_Resource != nullptr;
}

void ResourceRef::Rebind(const char* name, ResourceManager* manager, ClassTest test)
{
    Reset();
    m_Name = name != nullptr ? name : "";
    m_Manager = manager;
    m_Test = test;
}

} // namespace Keystone
