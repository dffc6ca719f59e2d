#include "game/flow/CreatureSpawner.h"

#include <algorithm>

#include "engine/kernel/Scriptable.h"
#include "game/actors/Character.h"

using namespace Keystone;

const char* const CreatureSpawner::kDistributionNames[5] = {"Radial", "Square", "Point", "NearPlayer",
                                                            nullptr};

void CreatureSpawner::Declare(const char* key)
{
    GameActor::Declare(key);
    Declarator d(this, key);
    d.Group("Distribution things");
    d.Attr("SpawnRadius", &CreatureSpawner::m_SpawnRadius, 4.0f);
    d.Attr("AreaSize", &CreatureSpawner::m_AreaSize, 4.0f);
    d.Attr(VT_ENUM, "DistributionType", &CreatureSpawner::m_DistributionType, 0,
           &CreatureSpawner::SetDistributionTypeCB);
}

void CreatureSpawner::SetDistributionTypeCB(const SValue& value, uint32_t)
{
    m_DistributionType = value.ToEnum(kDistributionNames);
}

void CreatureSpawner::AddCreature(Character* creature)
{
    if (creature == nullptr)
        return;
    m_Creatures.push_back(creature);
    creature->SetSpawner(this);
}

void CreatureSpawner::OnCreatureRemoved(Character* creature)
{
    auto found = std::find(m_Creatures.begin(), m_Creatures.end(), creature);
    if (found == m_Creatures.end())
        return;
    m_Creatures.erase(found);
    ++m_Removed;
}
