// CreatureSpawner: a level object that makes creatures. What stands so far is the part the
// characters call: a creature it made tells it when it leaves the scene, and the spawner
// forgets it and counts it.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "game/actors/GameActor.h"

class Character;

class CreatureSpawner : public GameActor
{
    KS_PLUGIN_CLASS(CreatureSpawner, Keystone::ClassKeys::CreatureSpawner)
    KS_PROTOTYPE(CreatureSpawner)

public:
    const char* GetDescription() const override { return "CreatureSpawner"; }

    // --- Where its creatures appear (what the AI reads of it) ---
    static const char* const kDistributionNames[5]; // "Radial", "Square", "Point", "NearPlayer"
    void Declare(const char* key) override;
    void SetDistributionTypeCB(const Keystone::SValue& value, uint32_t index);
    // "DistributionType": where its creatures appear; 3 ("NearPlayer") also means they drop
    // nothing when they die.
    int32_t GetDistributionType() const { return m_DistributionType; }
    float GetSpawnRadius() const { return m_SpawnRadius; }
    float GetAreaSize() const { return m_AreaSize; }

    // The spawner owns the creature from now on (not counted).
    void AddCreature(Character* creature);
    void OnCreatureRemoved(Character* creature);
    const std::vector<Character*>& GetCreatures() const { return m_Creatures; }
    uint32_t GetRemovedCount() const { return m_Removed; }

private:
    float m_SpawnRadius = 4.0f;
    float m_AreaSize = 4.0f;
    int32_t m_DistributionType = 0;
    std::vector<Character*> m_Creatures;
    uint32_t m_Removed = 0;
};
