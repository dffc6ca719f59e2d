// The action fixture with weapons: the weapon and shoot managers, a silent sound manager whose
// sounds report a fixed length, plain materials and map actors; characters join the scene to
// have their weapons stepped, and a stand-in for the line-of-fire trace.
#pragma once

#include "game/actors/Inventory.h"
#include "game/actors/Player.h"
#include "game/ai/AIController.h"
#include "game/combat/actions/ActionSupport.h"
#include "game/map/MapActor.h"
#include "tests/game/combat/WeaponTestSupport.h"
#include "tests/game/combat/actions/ActionsTestSupport.h"

namespace Keystone::Test
{

class WeaponActionsFixture : public ActionsFixture, protected WeaponPlugins
{
protected:
    void CreateMorePlugins() override
    {
        ActionsFixture::CreateMorePlugins();
        CreatePlugin<MapActor>(root);
        CreatePlugin<Inventory>(root);
        CreatePlugin<Player>(root);
        CreateWeaponPlugins(root);
    }

    // The character joins the scene for one frame (its weapons step with it from then on).
    void Join(Character* c)
    {
        scene->AddObject(c);
        Frame();
    }

    Weapon* MakeWeapon(const char* name)
    {
        return dynamic_cast<Weapon*>(weapons->CreateResource("Weapon", name));
    }

    // The line of fire is blocked by the wall while it is set (the trace of the character is
    // put back by the fixture's tear-down).
    static void BlockLineOfFire(Entity* wall)
    {
        s_Wall = wall;
        Actions::SetLineOfFireTrace([](Character&) { return s_Wall; });
    }

    static inline Entity* s_Wall = nullptr;
};

} // namespace Keystone::Test
