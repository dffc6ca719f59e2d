// Keystone::Map: the level actor. It keeps the process-wide registry of the level's game
// actors by network id (every machine of a network game names an actor by its id), and
// restarts the level.
//
// Registry: the actors in the order they registered, and a table from network id to actor,
// guarded by one recursive lock that weapon, AI, network and game code take as well. An actor
// that registers without an id receives the network manager's next one; a second actor under
// an id already taken is refused with a fatal log line.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/Lock.h"
#include "game/actors/GameActor.h"

namespace Keystone
{

class Map : public GameActor
{
    KS_PLUGIN_CLASS(Map, ClassKeys::Map)
    KS_PROTOTYPE(Map)

public:
    Map();
    ~Map() override;

    const char* GetDescription() const override { return "Map"; }
    void onAddToScene(Scene* scene) override;
    void onRemoveFromScene(Scene* scene) override;

    // Restarts the level: physics off first, then every registered actor restarted.
    void Restart() override;

    // The map standing in a scene, or null.
    static Map* GetCurrentMap();

    // --- Registry -----------------------------------------------------------------------------
    // False when another actor holds the actor's id (logged) or the actor is null.
    static bool RegisterGameActor(GameActor* actor);
    static void UnregisterGameActor(GameActor* actor);
    // The registered actors in registry order, taken under the lock.
    static std::vector<GameActor*> CopyGameActors();
    static GameActor* FindGameActor(int32_t networkID);
    static ICriticalSection& GetRegistryLock();
    // Empties the registry (a fresh start, tests).
    static void ClearRegistry();
};

} // namespace Keystone
