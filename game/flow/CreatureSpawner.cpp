#include "game/flow/CreatureSpawner.h"

#include <algorithm>

#include "engine/kernel/Scriptable.h"
#include "game/actors/Character.h"

using namespace Keystone;

void CreatureSpawner::Declare(const char* key)
{
    GameActor::Declare(key);
    Declarator d(this, key);
    d.Attr("DistributionType", &CreatureSpawner::m_DistributionType, 0);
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
