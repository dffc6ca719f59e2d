#include "game/actors/References.h"

#include "engine/kernel/Plugins.h"
#include "engine/render/Material.h"
#include "engine/resources/ResourceManager.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/actors/GameActor.h"

using namespace Keystone;

GameActorRef::~GameActorRef()
{
    _Release();
}

void GameActorRef::_Release()
{
    if (m_Actor != nullptr)
        PluginNode::ReleaseNode(m_Actor);
    m_Actor = nullptr;
}

void GameActorRef::Assign(PluginNode* node)
{
    _Release();
    m_Name.clear();
    auto* actor = dynamic_cast<GameActor*>(node);
    if (actor == nullptr)
        return;
    actor->AddRef();
    m_Actor = actor;
    m_Name = actor->GetName().c_str();
}

bool GameActorRef::Resolve()
{
    if (m_Actor != nullptr && !m_Actor->IsDeleted())
        return true;
    _Release();
    if (m_Name.empty())
        return false;
    SceneManager* manager = SceneManager::Get();
    Scene* scene = manager != nullptr ? manager->GetCurrentScene() : nullptr;
    auto* found = scene != nullptr ? dynamic_cast<GameActor*>(scene->FindObject(m_Name.c_str())) : nullptr;
    if (found != nullptr)
    {
        found->AddRef();
        m_Actor = found;
    }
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
    Reset();
    if (m_Manager == nullptr || m_Name.empty())
        return false;
    auto* material = dynamic_cast<Material*>(m_Manager->FindResource(m_Name.c_str()));
    if (material != nullptr)
    {
        material->AddRef();
        m_Resource = material;
    }
    return m_Resource != nullptr;
}

} // namespace Keystone
