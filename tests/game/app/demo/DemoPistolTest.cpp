// The hero's pistol as the demo ships it: held in the weapon wheel's first slot with a clip of its
// own and no end to its reserve. A pistol defined without any ammunition was dropped by the
// hero's first frame (nothing left to fire) and the weapon change then ran again every frame.
// Every playable character starts with the weapon its lobby text names, and stands, walks every
// way, fires and stands before a wall with it on the hero's body, which has every animation the
// actions ask for.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/scene/Scene.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Inventory.h"
#include "game/combat/actions/ActionSupport.h"
#include "game/actors/Player.h"
#include "game/combat/CharacterActions.h"
#include "game/flow/Game.h"
#include "engine/resources/Resource.h"
#include "tests/game/app/demo/DemoGameFixture.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{
namespace
{

constexpr int kPistolFrameLimit = 20000;
constexpr int kPistolClip = 12;
constexpr int32_t kGentleman = 98;
// Spans of play on the stepped clock (a frame is a sixtieth of a second): a walk each way, the
// longest the button is held before the shot, and each step before the wall.
constexpr int kWalkFrames = 30;
constexpr int kFireFrames = 120;
constexpr int kWallFrames = 15;

class DemoPistol : public DemoGameFixture
{
protected:
    DemoPistol() : DemoGameFixture(kPistolFrameLimit) {}
};

int HeldWeaponID(Player& hero)
{
    Resource* weapon = hero.GetWeapon() != nullptr ? hero.GetWeapon()->GetMaster() : nullptr;
    return weapon != nullptr ? weapon->Get("NetworkID").ToInt() : -1;
}

TEST_F(DemoPistol, TheHeroKeepsHisPistolInTheFirstSlotAndItsEmptyClipRefills)
{
    // The gentleman, whose weapon is the pistol alone.
    EngineState state;
    ASSERT_NO_FATAL_FAILURE(StartDemo(state, kGentleman));
    auto* hero = dynamic_cast<Player*>(Game::Get()->GetPlayerSlot(0).character);
    ASSERT_NE(hero, nullptr);
    Inventory* inventory = hero->GetInventory();
    ASSERT_NE(inventory, nullptr);

    for (int frame = 0; frame < 30; ++frame)
    {
        state.root->Update();
        ASSERT_EQ(HeldWeaponID(*hero), 1) << "frame " << frame;
        ASSERT_EQ(inventory->GetWeaponSlot(0), 1) << "the pistol left the first slot at frame " << frame;
        ASSERT_FALSE(hero->GetActions().IsRunning(CharacterActions::ACTION_CHANGE_WEAPON)) << "frame " << frame;
    }
    AmmoSlot* ammo = inventory->GetAmmo(1);
    ASSERT_NE(ammo, nullptr);
    EXPECT_EQ(ammo->clipSize, kPistolClip);
    EXPECT_EQ(ammo->reserve, -1);
    EXPECT_EQ(ammo->clip, kPistolClip);

    // An emptied clip is reloaded from the endless reserve, and the pistol stays in hand.
    ammo->clip = 0;
    int frames = 0;
    bool sameHero = true;
    ASSERT_TRUE(RunUntil(state, [&] {
        ++frames;
        // A fallen hero comes back as a new character with a full clip: that is no reload.
        sameHero = Game::Get()->GetPlayerSlot(0).character == hero;
        if (!sameHero)
            return true;
        AmmoSlot* record = hero->GetInventory() != nullptr ? hero->GetInventory()->GetAmmo(1) : nullptr;
        return record != nullptr && record->clip == kPistolClip;
    })) << "the empty clip never refilled";
    ASSERT_TRUE(sameHero) << "the hero fell before his clip refilled";
    EXPECT_LT(frames, 600) << "a reload takes seconds, not minutes";
    EXPECT_EQ(HeldWeaponID(*hero), 1);
    EXPECT_EQ(hero->GetInventory()->GetWeaponSlot(0), 1);
    EXPECT_EQ(hero->GetInventory()->GetAmmo(1)->reserve, -1);
    Quit(state);
}

std::string HeldWeaponName(Player& hero)
{
    Resource* weapon = hero.GetWeapon() != nullptr ? hero.GetWeapon()->GetMaster() : nullptr;
    return weapon != nullptr ? weapon->GetName().ToStdString() : std::string();
}

// The line of fire's trace while a test stands something before the muzzle.
Entity* g_WallBeforeTheMuzzle = nullptr;
Entity* WallBeforeTheMuzzle(Character&)
{
    return g_WallBeforeTheMuzzle;
}

TEST_F(DemoPistol, EveryCharacterWalksFiresAndMeetsAWallWithTheWeaponItsLobbyTextNames)
{
    LogCapture log(LogCapture::Levels::AsSet);
    EngineState state;
    ASSERT_NO_FATAL_FAILURE(StartDemo(state, 96));
    // Nothing is read from the frames, and a count of frames is a span of play.
    PlayOnSteppedClock(state, 4);
    Game* game = Game::Get();
    ScriptManager* scripts = ScriptManager::Get();
    PlayerSlot& slot = game->GetPlayerSlot(game->GetLocalPlayerSlot());
    // The weapons the lobby's texts name: the comrades' rifle, the yankees' shotgun, the others'
    // pistol.
    const struct
    {
        int32_t type;
        const char* weapon;
    } characters[] = {{96, "AK47"},          {97, "Itaka"},         {98, "Desert_Eagle"},
                      {99, "Desert_Eagle"},  {100, "AK47"},         {101, "Itaka"},
                      {102, "Desert_Eagle"}, {103, "Desert_Eagle"}, {104, "Desert_Eagle"}};
    auto* crate = dynamic_cast<Entity*>(scripts->Eval("gSceneManager.Find('DemoCrate')", nullptr).AsObject());
    ASSERT_NE(crate, nullptr);
    const int32_t keys[] = {'W', 'S', 'A', 'D'}; // forward, back and to either side
    const int centreX = int(Renderer::Get()->GetBackBufferWidth()) / 2;
    const int centreY = int(Renderer::Get()->GetBackBufferHeight()) / 2;
    for (const auto& character : characters)
    {
        SCOPED_TRACE(character.type);
        // The character comes into the level as a player's does: the hero before it leaves, and
        // the game brings the slot's character back where he stood.
        if (slot.characterType != character.type)
        {
            Character* before = slot.character;
            ASSERT_NE(before, nullptr);
            slot.characterType = character.type;
            before->GetScene()->RemoveObject(before);
            ASSERT_TRUE(RunUntil(state, [&] {
                return slot.character != nullptr && slot.character != before &&
                       slot.character->GetCreatureType() == character.type && slot.character->GetWeapon() != nullptr;
            })) << "the character never came";
        }
        auto* hero = dynamic_cast<Player*>(slot.character);
        ASSERT_NE(hero, nullptr);
        ASSERT_TRUE(RunUntil(state, [&] { return !HeldWeaponName(*hero).empty(); })) << "unarmed";
        // Nothing fells him meanwhile: whatever a creature or a blast takes, he has plenty.
        hero->SetHealth(100000.0f, 100000.0f);
        // Every wait below gives up as soon as he is gone, rather than reading a deleted hero.
        auto gone = [&] { return slot.character != hero; };
        EXPECT_EQ(HeldWeaponName(*hero), character.weapon);

        // Walking each way (half a second of play each), then firing where the cursor points:
        // the button held until the shot starts, for at most two seconds of play.
        for (const int32_t key : keys)
        {
            const Vector3 from = hero->GetPos();
            SendKey(key, true);
            for (int frame = 0; frame < kWalkFrames; ++frame)
                Step(state);
            SendKey(key, false);
            ASSERT_FALSE(gone()) << "the hero fell";
            EXPECT_GT(std::hypot(hero->GetPos().x - from.x, hero->GetPos().z - from.z), 0.2f) << "the key " << char(key) << " moved him nowhere";
        }
        ASSERT_TRUE(RunUntil(state, [&] { return gone() || !hero->GetActions().IsRunning(CharacterActions::ACTION_MOVE); }));
        ASSERT_FALSE(gone()) << "the hero fell";
        SendPointer(Platform::WindowEventType::MouseDown, centreX, centreY);
        bool fired = false;
        for (int frame = 0; frame < kFireFrames && !fired; ++frame)
        {
            Step(state);
            ASSERT_FALSE(gone()) << "the hero fell";
            fired = hero->GetActions().IsRunning(CharacterActions::ACTION_SHOOT);
        }
        SendPointer(Platform::WindowEventType::MouseUp, centreX, centreY);
        EXPECT_TRUE(fired) << "the button never fired";

        // A crate in the line of fire (as the trace before the muzzle finds it): he stands with
        // the line of fire blocked, then walks with the blocked overlay over the walk.
        g_WallBeforeTheMuzzle = crate;
        Actions::SetLineOfFireTrace(&WallBeforeTheMuzzle);
        for (int frame = 0; frame < kWallFrames; ++frame)
            Step(state);
        SendKey('W', true);
        for (int frame = 0; frame < kWallFrames; ++frame)
            Step(state);
        SendKey('W', false);
        for (int frame = 0; frame < kWallFrames; ++frame)
            Step(state);
        Actions::SetLineOfFireTrace(nullptr);
        ASSERT_FALSE(gone()) << "the hero fell";
        EXPECT_EQ(HeldWeaponName(*hero), character.weapon);
    }
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("Animation not found"), std::string::npos) << line;
    Quit(state);
}

} // namespace
} // namespace Keystone::Test
