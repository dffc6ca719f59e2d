#include "game/map/Map.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "engine/kernel/Log.h"
#include "engine/physics/PhysicManager.h"
#include "game/net/NetworkManager.h"

namespace Keystone
{

namespace
{

struct Registry
{
    ICriticalSection lock;
    std::vector<GameActor*> actors;
    std::map<int32_t, GameActor*> byID;
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

std::atomic<Map*> g_CurrentMap{nullptr};

// What the actors reach the map's registry through.
class MapRegistry : public IGameActorRegistry
{
public:
    bool RegisterGameActor(GameActor* actor) override { return Map::RegisterGameActor(actor); }
    void UnregisterGameActor(GameActor* actor) override { Map::UnregisterGameActor(actor); }
};

MapRegistry g_MapRegistry;

} // namespace

Map::Map()
{
    IGameActorRegistry::Install(&g_MapRegistry);
}

Map::~Map()
{
    Map* self = this;
    g_CurrentMap.compare_exchange_strong(self, nullptr);
}

void Map::onAddToScene(Scene* scene)
{
    GameActor::onAddToScene(scene);
    g_CurrentMap.store(this);
}

void Map::onRemoveFromScene(Scene* scene)
{
    Map* self = this;
    g_CurrentMap.compare_exchange_strong(self, nullptr);
    GameActor::onRemoveFromScene(scene);
}

Map* Map::GetCurrentMap()
{
    return g_CurrentMap.load();
}

void Map::Restart()
{
    // Physics off the way game code switches it: the requested state, then the real one.
    if (PhysicManager* physics = PhysicManager::Get())
        physics->SetEnabledCB(SValue::FromBool(false), 0);
    for (GameActor* actor : CopyGameActors())
    {
        if (actor != this)
            actor->Restart();
    }
}

// ---------------------------------------------------------------------------------------
// Registry

ICriticalSection& Map::GetRegistryLock()
{
    return TheRegistry().lock;
}

bool Map::RegisterGameActor(GameActor* actor)
{
    if (actor == nullptr)
        return false;
    Registry& registry = TheRegistry();
    ScopedLock guard(registry.lock);
    if (actor->GetNetworkID() == 0)
    {
        if (NetworkManager* network = NetworkManager::Get())
            actor->SetNetworkID(static_cast<int32_t>(network->TakeNextNetworkID()));
    }
    const int32_t id = actor->GetNetworkID();
    auto found = registry.byID.find(id);
    if (found != registry.byID.end() && found->second != actor)
    {
        KS_LOG(FATAL, Keystone::Map::RegisterGameActor, 1236, "Duplicated network id %i (%s - %s)", id,
               found->second->GetName().c_str(), actor->GetName().c_str());
        return false;
    }
    registry.byID[id] = actor;
    if (std::find(registry.actors.begin(), registry.actors.end(), actor) == registry.actors.end())
        registry.actors.push_back(actor);
    return true;
}

void Map::UnregisterGameActor(GameActor* actor)
{
    Registry& registry = TheRegistry();
    ScopedLock guard(registry.lock);
    auto found = registry.byID.find(actor != nullptr ? actor->GetNetworkID() : 0);
    if (found != registry.byID.end() && found->second == actor)
        registry.byID.erase(found);
    else
    {
        // The id may have changed since the actor registered.
        for (auto it = registry.byID.begin(); it != registry.byID.end(); ++it)
        {
            if (it->second == actor)
            {
                registry.byID.erase(it);
                break;
            }
        }
    }
    registry.actors.erase(std::remove(registry.actors.begin(), registry.actors.end(), actor),
                          registry.actors.end());
}

std::vector<GameActor*> Map::CopyGameActors()
{
    Registry& registry = TheRegistry();
    ScopedLock guard(registry.lock);
    return registry.actors;
}

GameActor* Map::FindGameActor(int32_t networkID)
{
    Registry& registry = TheRegistry();
    ScopedLock guard(registry.lock);
    auto found = registry.byID.find(networkID);
    return found != registry.byID.end() ? found->second : nullptr;
}

void Map::ClearRegistry()
{
    Registry& registry = TheRegistry();
    ScopedLock guard(registry.lock);
    registry.actors.clear();
    registry.byID.clear();
}

} // namespace Keystone
