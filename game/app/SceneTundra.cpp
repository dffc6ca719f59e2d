/*
 * Wraps the engine scene's load and save in network-id numbering. Both set the network manager's
 * next id back to 1 first; a save then takes the registered actors out of the registry, numbers
 * them in the order of the copied list, writes the scene and registers them again.
 */
#include "game/app/SceneTundra.h"

#include "game/actors/GameActor.h"
#include "game/flow/Game.h"
#include "game/map/Map.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace
{

void RestartNumbering()
{
    if (NetworkManager* network = NetworkManager::Get())
        network->SetNextNetworkID(1);
}

} // namespace

void SceneTundra::Load(const char* name, bool synchronous)
{
    RestartNumbering();
    if (Game* game = Game::Get())
        game->CountSceneLoad();
    Scene::Load(name, synchronous);
}

bool SceneTundra::Save(const char* name)
{
    RestartNumbering();
    std::vector<GameActor*> actors = Map::CopyGameActors();
    // Held while they are out of the registry, so none goes away under the save.
    for (GameActor* actor : actors)
        actor->AddRef();
    {
        ScopedLock guard(Map::GetRegistryLock());
        for (GameActor* actor : actors)
            Map::UnregisterGameActor(actor);
        NetworkManager* network = NetworkManager::Get();
        for (GameActor* actor : actors)
        {
            // With no network manager, each actor gets id 0.
            const uint32_t id = network != nullptr ? network->GetNextNetworkID() : 0;
            actor->SetNetworkID(static_cast<int32_t>(id));
        }
    }
    const bool saved = Scene::Save(name);
    {
        ScopedLock guard(Map::GetRegistryLock());
        for (GameActor* actor : actors)
            Map::RegisterGameActor(actor);
    }
    // The references go only after re-registering, which still needs the pointers. The current map
    // is then restarted whether or not the write succeeded.
    for (GameActor* actor : actors)
        actor->Release();
    Game* game = Game::Get();
    if (Map* map = game != nullptr ? game->GetCurrentMap() : nullptr)
        map->Restart();
    return saved;
}
