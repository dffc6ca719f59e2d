// Keystone::Map: the level actor. It keeps the process-wide registry of the level's game
// actors by network id (every machine of a network game names an actor by its id), and
// restarts the level.
//
// Registry: the actors in the order they registered, and a table from network id to actor,
// guarded by one recursive lock that weapon, AI, network and game code take as well. An actor
// that registers without an id receives the network manager's next one; a second actor under
// an id already taken is refused with a fatal log line.
//
// Movement: MoveCharacter steps a character over the terrain and snaps it to the ground under
// it (a ray down through the physics world, else the terrain height: 0 while the map has no
// heightmap). Beside the registry run the list of active effect zones (a weapon's lasting
// gameplay effect: fire, freezing, radiation, a push), the ground effect ("EnableWater",
// "WaterLevel", "WaterParts": the splash characters wear while they wade) and the queue of
// one-frame ground quads (GroundMesh::Create; drawn once the game renderer exists).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/Lock.h"
#include "engine/kernel/Math.h"
#include "game/actors/GameActor.h"

class Character;

namespace Keystone
{

class FiredHeightmap;
class Resource;

// A weapon's lasting gameplay effect on the ground.
struct EffectZone
{
    int32_t kind = 0;         // 1 heat up, 2 cool down, 3 radiation, 4 push away
    int32_t targetFilter = 0; // 0 enemies only, 1 all, 2 allies only
    Vector3 position;
    float range = 0.0f;
    float remaining = 0.0f; // seconds
    float damage = 0.0f;
    float bodyHeat = 0.0f;
    bool active = false;
    int32_t ownerID = 0;
};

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

    // --- Terrain and movement ---------------------------------------------------------------------
    // Terrain height at (x, z): 0 while the map has no heightmap.
    static float GetTerrainHeight(float x, float z);
    // The position the character reaches this frame at the velocity (units per second),
    // standing heightAboveGround over the ground.
    static Vector3 MoveCharacter(Character* character, const Vector2& velocity, float heightAboveGround);

    // --- Effect zones (under the registry lock) ---------------------------------------------------
    static std::vector<EffectZone>& GetEffectZones();
    static void AddEffectZone(const EffectZone& zone);

    // --- Ground effect ------------------------------------------------------------------------------
    bool IsWaterEnabled() const { return m_EnableWater; }
    float GetWaterLevel() const { return m_WaterLevel; }
    // The effect template characters wear while in it (null: none).
    Scriptable* GetWaterParts() const { return m_WaterParts; }
    void Declare(const char* key) override;
    void SetWaterPartsCB(const SValue& value, uint32_t index);

    // --- Terrain (least seam until the map owns its heightmap) --------------------------------
    // The map's terrain, or null.
    FiredHeightmap* GetTerrain() const { return m_Terrain; }
    void _SetTerrain(FiredHeightmap* terrain) { m_Terrain = terrain; }

private:
    FiredHeightmap* m_Terrain = nullptr; // not owned in this seam
    bool m_EnableWater = false;
    float m_WaterLevel = 0.0f;
    Scriptable* m_WaterParts = nullptr; // a counted master
};

// A ground quad shown for a while (one frame with lifetime 0): queued per material, at most
// 256 a material; drawn once the game renderer exists.
class GroundMesh
{
public:
    static constexpr std::size_t kMaxPerMaterial = 256;
    struct Quad
    {
        Vector2 minimum;
        Vector2 maximum;
        float yaw = 0.0f; // degrees
        float lifeTime = 0.0f;
        float height = 0.0f;
        Vector4 colour{1.0f, 1.0f, 1.0f, 1.0f};
        Entity* attachTarget = nullptr;
    };
    // False when the material's queue is full or there is no material.
    static bool Create(const Vector2& minimum, const Vector2& maximum, Scriptable* material, float yaw,
                       float lifeTime, float height, const Vector4& colour, Entity* attachTarget);
    static std::size_t GetQueuedCount(Scriptable* material);
    static std::vector<Quad> GetQueued(Scriptable* material);
    static void ClearQueues();
};

} // namespace Keystone
