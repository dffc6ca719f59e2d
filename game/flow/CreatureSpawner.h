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
    void Declare(const char* key) override;
    // "DistributionType": how the spawner hands out its creatures' loot; 3 means its creatures
    // drop nothing when they die.
    int32_t GetDistributionType() const { return m_DistributionType; }

    // The spawner owns the creature from now on (not counted).
    void AddCreature(Character* creature);
    void OnCreatureRemoved(Character* creature);
    const std::vector<Character*>& GetCreatures() const { return m_Creatures; }
    uint32_t GetRemovedCount() const { return m_Removed; }

private:
    std::vector<Character*> m_Creatures;
    uint32_t m_Removed = 0;
    int32_t m_DistributionType = 0;
};
