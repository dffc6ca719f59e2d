#include "game/map/FiredDecal.h"

#include "engine/kernel/Plugins.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"

using namespace Keystone;

FiredDecal::~FiredDecal()
{
    SetTarget(nullptr);
}

void FiredDecal::Declare(const char* key)
{
    Entity::Declare(key);
    Declarator d(this, key);
    d.Attr("Material", &FiredDecal::m_Material, "");
    d.Attr("Radius", &FiredDecal::m_Radius, 1.0f);
}

void FiredDecal::SetTarget(Entity* target)
{
    if (target == m_Target)
        return;
    if (target != nullptr)
        target->AddRef();
    Entity* old = m_Target;
    m_Target = target;
    if (old != nullptr)
        PluginNode::ReleaseNode(old);
}

FiredDecal* CreateFiredDecal(const char* name, const char* material)
{
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
    PluginNode* prototype = Plugins::Get(FiredDecal::ClassKey);
    if (scene == nullptr || prototype == nullptr)
        return nullptr;
    auto* decal = dynamic_cast<FiredDecal*>(prototype->Create());
    if (decal == nullptr)
        return nullptr;
    decal->SetName(name != nullptr ? name : "ZTemp/_decal");
    decal->Set("Material", SValue::FromString(material != nullptr ? material : ""));
    scene->AddVolatileObject(decal); // the scene owns it from here
    return decal;
}
