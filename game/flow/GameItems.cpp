// The game's side of the level's items: pickups and pickup boxes register here, pickups are
// made here for the boxes that drop them, and player slots gain lives and ultra charge.
#include <algorithm>

#include "engine/kernel/Plugins.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/flow/Game.h"
#include "game/map/Pickup.h"

using namespace Keystone;

void PlayerSlot::AddUltraCharge(float amount)
{
    ultraCharge = std::clamp(ultraCharge + amount, 0.0f, 100.0f);
}

void Game::RegisterItem(PluginNode* item)
{
    if (item != nullptr && std::find(m_Items.begin(), m_Items.end(), item) == m_Items.end())
        m_Items.push_back(item);
}

void Game::UnRegisterItem(PluginNode* item)
{
    m_Items.erase(std::remove(m_Items.begin(), m_Items.end(), item), m_Items.end());
}

PluginNode* Game::CreatePickupActor(const char* name)
{
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
    PluginNode* prototype = Plugins::Get(ClassKeys::PickupeableActor);
    if (scene == nullptr || prototype == nullptr)
        return nullptr;
    auto* pickup = dynamic_cast<PickupeableActor*>(prototype->Create());
    if (pickup == nullptr)
        return nullptr;
    pickup->SetName(name != nullptr ? name : "PickupeableActor");
    scene->AddObject(pickup);
    return pickup;
}
