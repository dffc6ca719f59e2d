// The hero's grenade in the running demo mission, inside the test's process on a copy of the
// shipped data: the hero holds the weapon a grenade pickup gives ("Grenade/Standard/1_Throwable"),
// its key throws one (the throw animation's events show it in the left hand, then launch it), the
// grenade flies as a projectile of the weapon and its blast hurts a creature standing where it
// comes down.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/kernel/Lock.h"
#include "engine/kernel/Timer.h"
#include "engine/physics/PhysicCharacter.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/actors/Inventory.h"
#include "game/actors/Player.h"
#include "game/app/EntryPoint.h"
#include "game/combat/EffectEntity.h"
#include "game/combat/MeshBullet.h"
#include "game/combat/Weapon.h"
#include "game/combat/WeaponInstance.h"
#include "game/flow/Game.h"
#include "tests/game/app/demo/DemoGameFixture.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{
namespace
{

constexpr int kGrenadeFrameLimit = 900; // every wait below ends long before; a stuck one fails here
constexpr int32_t kGrenadeKey = 'F';    // the keyboard's default binding of the grenade
constexpr float kTargetDistance =
    7.0f; // short of where the throw comes down (8 units), well inside its blast (5)

std::string Text(const Vector3& v)
{
    return std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z);
}

std::string LogText(LogCapture& log)
{
    std::string text;
    for (const std::string& line : log.Lines())
        text += line + "\n";
    return text;
}

class GrenadeScenario : public DemoGameFixture
{
protected:
    GrenadeScenario() : DemoGameFixture(kGrenadeFrameLimit) {}

    // A test that stopped half way still shuts its game down, as a player's quit does.
    void TearDown() override
    {
        if (state.application != nullptr && !shutDown)
            Quit(state);
        DemoGameFixture::TearDown();
    }

    EngineState state;
    bool shutDown = false;

    static Character* StandingCreature(Game& game)
    {
        ScopedLock guard(game.GetActiveCharactersLock());
        for (Character* c : game.GetActiveCharactersLocked())
            if (!c->IsDead() && c->GetCreatureType() < 96)
                return c;
        return nullptr;
    }

    // Places a character where its body carries it from (as a warp places it).
    static void Place(Character* c, const Vector3& at)
    {
        c->SetPosValue(at);
        if (auto* body = dynamic_cast<PhysicCharacterInstance*>(c->GetPhysicBody()))
            body->SetPosition2D(Vector2{at.x, at.z});
    }

    // The character's health while it is among the game's characters; below 0 once it is gone.
    static float HealthOf(Game& game, const Character* which)
    {
        ScopedLock guard(game.GetActiveCharactersLock());
        for (Character* c : game.GetActiveCharactersLocked())
            if (c == which)
                return c->IsDead() ? 0.0f : c->Get("Health").ToFloat();
        return -1.0f;
    }

    static std::vector<MeshBullet*> Grenades()
    {
        std::vector<MeshBullet*> found;
        SceneManager* scenes = SceneManager::Get();
        Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
        if (scene == nullptr)
            return found;
        for (Entity* object : scene->GetVolatileObjects())
            if (auto* bullet = dynamic_cast<MeshBullet*>(object);
                bullet != nullptr && bullet->GetWeapon() != nullptr &&
                bullet->GetWeapon()->GetName() == "Grenade/Standard/1_Throwable")
                found.push_back(bullet);
        return found;
    }
};

TEST_F(GrenadeScenario, TheHeroThrowsAGrenadeThatFliesAndItsBlastHurtsACreature)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(StartDemo(state));
    // Nothing is read from the frames: one in four is drawn, the rest run as in a minimised
    // window (the stepped clock keeps a frame a sixtieth of a second of play either way).
    PlayOnSteppedClock(state, 4);
    Game* game = Game::Get();
    ASSERT_TRUE(RunUntil(state, [&] { return !game->IsPaused(); }));
    auto* hero = dynamic_cast<Player*>(game->GetPlayerSlot(0).character);
    ASSERT_NE(hero, nullptr);

    // The hero carries the grenade weapon a grenade pickup gives (once its type's values are
    // applied), and grenades of its kind.
    WeaponInstance* grenadeWeapon = nullptr;
    RunUntil(state, [&]
             { return (grenadeWeapon = dynamic_cast<WeaponInstance*>(hero->Get("Grenade").AsObject())); });
    ASSERT_NE(grenadeWeapon, nullptr) << "the hero holds no grenade weapon";
    ASSERT_NE(grenadeWeapon->GetWeapon(), nullptr);
    EXPECT_EQ(grenadeWeapon->GetWeapon()->GetName(), "Grenade/Standard/1_Throwable");
    Inventory* inventory = hero->GetInventory();
    ASSERT_NE(inventory, nullptr);
    inventory->AddGrenades(0);
    ASSERT_EQ(inventory->GetGrenadeCount(), Inventory::kMaxGrenades);

    // A creature stands still ahead of the hero, where the throw comes down.
    Character* creature = nullptr;
    ASSERT_TRUE(RunUntil(state, [&] { return (creature = StandingCreature(*game)) != nullptr; }))
        << "the spawners made no creature";
    const Vector2 forward = hero->GetForward();
    const Vector3 from = hero->GetPos();
    const Vector3 target{from.x + forward.x * kTargetDistance, from.y, from.z + forward.y * kTargetDistance};
    Place(creature, target);
    creature->Set("Speed", SValue::FromFloat(0.0f));
    Step(state);
    const float healthBefore = HealthOf(*game, creature);
    ASSERT_GT(healthBefore, 0.0f);

    // The key throws: the action runs and a grenade is used up.
    SendKey(kGrenadeKey, true);
    int pressed = 0;
    const bool started = RunUntil(
        state,
        [&] { return hero->GetActions().IsRunning(CharacterActions::ACTION_GRENADE) || ++pressed > 30; });
    SendKey(kGrenadeKey, false);
    ASSERT_TRUE(started && pressed <= 30) << "the throw did not start";
    EXPECT_EQ(inventory->GetGrenadeCount(), Inventory::kMaxGrenades - 1);

    // The throw's first event puts the grenade's model in the hero's hand for a moment; its second
    // launches the weapon's projectile, which flies from the hero towards the creature.
    SceneManager* scenes = SceneManager::Get();
    ASSERT_NE(scenes, nullptr);
    Scene* scene = scenes->GetCurrentScene();
    ASSERT_NE(scene, nullptr);
    bool inHand = false;
    std::vector<MeshBullet*> flying;
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             inHand = inHand || scene->FindObject("*ZTemp/FX/") != nullptr;
                             return !(flying = Grenades()).empty();
                         }))
        << "no grenade flew; the log:\n"
        << LogText(log);
    EXPECT_TRUE(inHand) << "the grenade never showed in the hand";
    MeshBullet* grenade = flying.front();
    EXPECT_EQ(grenade->GetOwnerNetworkID(), hero->GetNetworkID());
    const Vector3 launched = grenade->GetPos();
    const Vector3 velocity = grenade->GetVelocity();
    EXPECT_GT(velocity.y, 0.0f) << "a thrown grenade rises first";
    EXPECT_GT(velocity.x * forward.x + velocity.z * forward.y, 0.0f) << "it flies the way the hero faces";
    const Vector3 thrower = hero->GetPos();
    EXPECT_LT(std::hypot(launched.x - thrower.x, launched.z - thrower.z), 2.5f) << "it leaves from the hero";

    // It comes down and its blast hurts the creature (or fells it) within a second.
    Vector3 last = launched;
    // Where it flew, for the message of a blast that missed.
    std::string trace = "launched at " + Text(launched) + " with " + Text(velocity) + "\n";
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             const std::vector<MeshBullet*> now = Grenades();
                             if (!now.empty())
                             {
                                 last = now.front()->GetPos();
                                 trace += std::to_string(now.front()->GetAge()) + " s: " + Text(last) + "\n";
                             }
                             return now.empty();
                         }))
        << "the grenade never came down";
    int after = 0;
    EXPECT_TRUE(RunUntil(state, [&] { return HealthOf(*game, creature) < healthBefore || ++after > 30; }) &&
                after <= 30)
        << "the blast did not reach the creature placed at " << Text(target) << " (the hero at "
        << Text(thrower) << "); the grenade's flight:\n"
        << trace << LogText(log);

    Quit(state);
    shutDown = true;
    for (const std::string& line : log.Lines())
    {
        EXPECT_EQ(line.find("LUA"), std::string::npos) << line;
        EXPECT_EQ(line.find("Resource not found"), std::string::npos) << line;
        EXPECT_EQ(line.find("Instance master is NULL"), std::string::npos) << line;
    }
}

} // namespace
} // namespace Keystone::Test
