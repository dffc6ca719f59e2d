// The demo level's props inside the test's process, on a copy of the shipped data: the keyed gate
// stays shut for a hero without its key and opens for one carrying it; the explosive barrel,
// shot to nothing, blows up after its delay; the weapon box, the pickups and the crates stand
// where the level puts them.
#include <gtest/gtest.h>

#include <string>

#include "engine/physics/PhysicCharacter.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/app/EntryPoint.h"
#include "game/flow/Game.h"
#include "game/map/MapActor.h"
#include "tests/game/app/demo/DemoGameFixture.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{
namespace
{

constexpr int kPropsFrameLimit = 600; // every wait below ends long before; a stuck one fails here

class DemoProps : public DemoGameFixture
{
protected:
    DemoProps() : DemoGameFixture(kPropsFrameLimit) {}

    // Stands the character at the ground point (x, z), as a warp places it.
    static void StandAt(Character* c, float x, float z)
    {
        const Vector3 place{x, c->GetPos().y, z};
        c->SetPosValue(place);
        if (auto* body = dynamic_cast<PhysicCharacterInstance*>(c->GetPhysicBody()))
            body->SetPosition2D(Vector2{x, z});
    }
};

TEST_F(DemoProps, TheGateWantsItsKeyAndTheBarrelBlowsUp)
{
    LogCapture log;
    EngineState state;
    ASSERT_NO_FATAL_FAILURE(StartDemo(state));
    Game* game = Game::Get();
    ScriptManager* scripts = ScriptManager::Get();
    ASSERT_TRUE(RunUntil(state, [&] { return !game->IsPaused(); }));
    Character* hero = game->GetPlayerSlot(0).character;
    ASSERT_NE(hero, nullptr);

    for (const char* name : {"DemoStart", "DemoCrate", "DemoCrate2", "DemoBarrel", "DemoWeaponBox", "DemoHealth",
                             "DemoKey", "DemoGate", "DemoHoldArea", "DemoSpawnerC", "DemoHold"})
        EXPECT_TRUE(scripts->Eval((std::string("gSceneManager.Find('") + name + "') ~= nil").c_str(), nullptr).ToBool())
            << name << " is not in the level";

    // Beside the gate (within its reach of 2 units) without its key: it stays shut.
    auto gateOpen = [&] { return scripts->Eval("gSceneManager.Find('DemoGate').Open", nullptr).ToBool(); };
    StandAt(hero, 24.0f, 3.0f);
    for (int frame = 0; frame < 30; ++frame)
        state.root->Update();
    EXPECT_FALSE(gateOpen());
    // With the key in the hero's inventory (as the key's pickup script puts it there) it opens.
    scripts->RunNow("DemoMission.TookKey()", hero);
    EXPECT_TRUE(scripts->Eval("gGame.GetLocalPlayer().Inventory.Has('DemoKey')", nullptr).ToBool());
    StandAt(hero, 24.0f, 3.0f);
    auto* gate = dynamic_cast<Entity*>(scripts->Eval("gSceneManager.Find('DemoGate')", nullptr).AsObject());
    ASSERT_NE(gate, nullptr);
    EXPECT_TRUE(RunUntil(state, gateOpen))
        << "the gate stayed shut for the key's holder: hero at " << hero->GetPos().x << ", " << hero->GetPos().y
        << ", " << hero->GetPos().z << ", gate at " << gate->GetPos().x << ", " << gate->GetPos().y << ", "
        << gate->GetPos().z << (gate->IsActive() ? ", active" : ", at rest");

    // The barrel shot to nothing blows up after its delay (the hero looking on from beyond its
    // blast: a prop out of every view rests).
    auto* barrel = dynamic_cast<MapActor*>(game != nullptr ? scripts->Eval("gSceneManager.Find('DemoBarrel')", nullptr).AsObject()
                                                           : nullptr);
    ASSERT_NE(barrel, nullptr);
    EXPECT_FALSE(barrel->HasExploded());
    StandAt(hero, 16.0f, 16.0f);
    for (int frame = 0; frame < 5; ++frame)
        state.root->Update();
    barrel->ApplyDamage(1000.0f, barrel->GetPos(), 0.0f, hero->GetNetworkID(), false, false);
    EXPECT_TRUE(RunUntil(state, [&] { return barrel->HasExploded(); })) << "the barrel never blew up";

    Quit(state);
    for (const std::string& line : log.Lines())
    {
        EXPECT_EQ(line.find("LUA"), std::string::npos) << line;
        EXPECT_EQ(line.find("Resource not found"), std::string::npos) << line;
        EXPECT_EQ(line.find("Instance master"), std::string::npos) << line;
    }
}

} // namespace
} // namespace Keystone::Test
