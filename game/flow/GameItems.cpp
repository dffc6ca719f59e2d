// The game's side of the level's items: pickups and pickup boxes register here, pickups are
// made here for the boxes that drop them, and player slots gain lives and ultra charge.
#include <algorithm>
#include <string>

#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/flow/Game.h"
#include "game/map/Pickup.h"

using namespace Keystone;

void Game::RegisterItem(PluginNode* item)
{
    if (item == nullptr)
        return;
    ScopedLock guard(m_ItemsLock);
    if (std::find(m_Items.begin(), m_Items.end(), item) != m_Items.end())
    {
        KS_LOG(ERROR, Game::RegisterItem, 11, "Item already registered %s", item->GetName().c_str());
        return;
    }
    m_Items.push_back(item);
}

void Game::UnRegisterItem(PluginNode* item)
{
    ScopedLock guard(m_ItemsLock);
    const auto found = std::find(m_Items.begin(), m_Items.end(), item);
    if (found == m_Items.end())
    {
        KS_LOG(ERROR, Game::UnRegisterItem, 12, "Item not registered %s", item != nullptr ? item->GetName().c_str() : "");
        return;
    }
    m_Items.erase(found); // the rest keep their order
}

std::vector<PluginNode*> Game::GetItems()
{
    ScopedLock guard(m_ItemsLock);
    return m_Items;
}

PluginNode* Game::CreatePickupActor(const char* name)
{
    return CreatePickupActor(name, std::string());
}
