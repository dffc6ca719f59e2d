// CreatureSpawner: a level object that brings creatures (or turrets) into play: one attempt every
// "TimerThreashold" seconds while enabled, limited by how many of its creatures may be alive at
// once, how many it may spawn in a run and a refill threshold, all scaled by the number of
// players. It keeps the creatures it made, counts their removals and marks itself "Finalized"
// when the last creature of a complete run is gone, running its "EndScript". Its creatures run
// its "SpawnScript" when their creature values are applied.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/Random.h"
#include "engine/scene/EntityRef.h"
#include "game/map/MapActor.h"

class Character;
namespace Keystone
{
class Map;
class PhysicManager;
} // namespace Keystone

class CreatureSpawner : public MapActor
{
    KS_PLUGIN_CLASS(CreatureSpawner, Keystone::ClassKeys::CreatureSpawner)
    KS_PROTOTYPE(CreatureSpawner)

public:
    // "DistributionType".
    enum SpawnDistribution : int32_t
    {
        DISTRIBUTION_RADIAL = 0,
        DISTRIBUTION_SQUARE = 1,
        DISTRIBUTION_POINT = 2,
        DISTRIBUTION_NEAR_PLAYER = 3
    };
    static const char* const kDistributionNames[5]; // "Radial", "Square", "Point", "NearPlayer"
    // The spawn script every creature runs unless the level gives another.
    static const char* const kDefaultSpawnScript;
    // Tries at a ground candidate before the spawner's own place is taken.
    static constexpr int32_t kPlacementTries = 10;

    CreatureSpawner();
    ~CreatureSpawner() override;

    const char* GetDescription() const override { return "Creature Spawner"; }
    void Declare(const char* key) override;
    void onInit() override;
    void Update() override;
    void onAddToScene(Keystone::Scene* scene) override;
    void Restart() override;

    // --- Attribute callbacks ------------------------------------------------------------------
    void SetEnabledCB(const Keystone::SValue& value, uint32_t index);
    void SetMaxCreaturesAtOnceCB(const Keystone::SValue& value, uint32_t index);
    void SetGranularityCB(const Keystone::SValue& value, uint32_t index);
    void SetRallyPointCB(const Keystone::SValue& value, uint32_t index);
    void SetSpawnFXCB(const Keystone::SValue& value, uint32_t index);
    void SetDistributionTypeCB(const Keystone::SValue& value, uint32_t index);
    void SetCreatureTypeCB(const Keystone::SValue& value, uint32_t index);
    void SetEnabled(bool enabled);

    // --- Spawning -------------------------------------------------------------------------------
    // One attempt within the limits (forced: past them); true when it counted.
    bool TrySpawn(bool force);
    // A ground candidate for the next creature by the distribution (its draws from this
    // spawner's own run of the generator).
    Keystone::Vector3 GetSpawnPosition();
    // The run of the generator placement draws from: its own, so a placement pays no shared
    // atomic step, taking a new state from the shared generator after each SeedRandom.
    Keystone::RandomStream& GetPlacementRandom() { return m_PlacementRandom; }
    // The creature made at the position and linked to this spawner; null on a network client.
    Character* SpawnAt(const Keystone::Vector3& position);
    // "SpawnCreature": a forced attempt; false on a network client.
    bool SpawnCreatureScript();
    // "Reset": disabled, counts cleared, every creature asked to die, then restarted.
    void Reset();
    // The "SpawnFX" effect at the position, turned at random about the vertical axis; false
    // without one.
    bool PlaySpawnFX(const Keystone::Vector3& position);

    // --- Creatures ------------------------------------------------------------------------------
    // The spawner owns the creature from now on (not counted as an attempt).
    void AddCreature(Character* creature);
    // One of its creatures left play; others are ignored.
    void OnCreatureRemoved(Character* creature);
    // A creature destroyed while still on the list (it never left play, as when its scene went
    // away first): dropped without counting, so the list never holds a dead pointer.
    void ForgetCreature(Character* creature);
    const std::vector<Character*>& GetCreatures() const { return m_Creatures; }
    // Creatures removed since the run began ("killedCount").
    uint32_t GetKilledCount() const { return m_KilledCount; }
    uint32_t GetRemovedCount() const { return m_KilledCount; }
    // Attempts of the run that passed the limits ("spawnedCount").
    uint32_t GetSpawnedCount() const { return m_SpawnedCount; }

    // --- State read by objectives, area triggers, the survival system and the AI ---------------
    bool IsEnabled() const { return m_Enabled; }
    bool IsFinalized() const { return m_Finalized; }
    // "DistributionType": where its creatures appear; 3 ("NearPlayer") also means they drop
    // nothing when they die.
    int32_t GetDistributionType() const { return m_DistributionType; }
    float GetSpawnRadius() const { return m_SpawnRadius; }
    float GetAreaSize() const { return m_AreaSize; }
    float GetGranularity() const { return m_Granularity; }
    float GetNearPlayerKillRadius() const { return m_NearPlayerKillRadius; }
    int32_t GetCreatureType() const { return m_CreatureType; }
    int32_t GetMaxCreaturesToSpawn() const { return m_MaxCreaturesToSpawn; }
    int32_t GetMaxCreaturesAtOnce() const { return m_MaxCreaturesAtOnce; }
    int32_t GetMinSpawnedThreshold() const { return m_MinSpawnedThreshold; }
    float GetMaxCreaturesMultiplier() const { return m_MaxCreaturesMultiplier; }
    float GetMaxAtOnceMultiplier() const { return m_MaxAtOnceMultiplier; }
    // The limits scaled by the players in play.
    uint32_t GetTotalLimit() const;
    uint32_t GetAtOnceLimit() const;
    uint32_t GetRefillThreshold() const;
    bool IsRefilling() const { return m_Refilling; }
    uint64_t GetSpawnTimerUs() const { return m_SpawnTimerUs; }
    Keystone::ResourceInstance* GetSpawnFX() const { return m_SpawnFX; }

private:
    // Kills the "NearPlayer" creatures left behind by every player.
    void _RemoveStragglers();
    Keystone::Vector3 _RadialSpawnPosition();
    // The other distributions: square cells and around the players.
    Keystone::Vector3 _TriedSpawnPosition();
    void _Finalize();

    // Attributes.
    bool m_InitialState = false;
    bool m_Enabled = false;
    bool m_Finalized = false;
    bool m_FirstEnemyAtCenter = false;
    bool m_UseSpawnerRotation = false;
    bool m_StartInmediately = false;
    float m_TimerThreashold = 1.0f;
    int32_t m_MaxCreaturesAtOnce = 1;
    int32_t m_MinSpawnedThreshold = 1;
    int32_t m_MaxCreaturesToSpawn = -1;
    Keystone::String m_RallyPoint;
    Keystone::String m_EndScript;
    float m_SpawnRadius = 4.0f;
    float m_AreaSize = 4.0f;
    float m_Granularity = 16.0f;
    int32_t m_DistributionType = DISTRIBUTION_RADIAL;
    float m_NearPlayerKillRadius = 30.0f;
    float m_MaxCreaturesMultiplier = 0.0f;
    float m_MaxAtOnceMultiplier = 0.0f;
    Keystone::ResourceInstance* m_SpawnFX = nullptr;
    int32_t m_CreatureType = 5;
    int32_t m_TeamID = -1;
    float m_HealthFactor = 1.0f;
    float m_SpeedFactor = 1.0f;
    float m_TurnRateFactor = 1.0f;
    float m_AwarenessFactor = 1.0f;
    Keystone::String m_SpawnScript;
    // Run state.
    bool m_Refilling = false;
    uint32_t m_SpawnedCount = 0;
    uint32_t m_KilledCount = 0;
    uint64_t m_SpawnTimerUs = 0;
    std::vector<Character*> m_Creatures;
    Keystone::EntityRef m_RallyPointRef;
    Keystone::RandomStream m_PlacementRandom;
};
