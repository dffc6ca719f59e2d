// The hero's pistol as the demo ships it: held in the weapon wheel's first slot with a clip of its
// own and no end to its reserve. A pistol defined without any ammunition was dropped by the
// hero's first frame (nothing left to fire) and the weapon change then ran again every frame.
#include <gtest/gtest.h>

#include "game/actors/Inventory.h"
#include "game/actors/Player.h"
#include "game/combat/CharacterActions.h"
#include "game/flow/Game.h"
#include "engine/resources/Resource.h"
#include "tests/game/app/demo/DemoGameFixture.h"

namespace Keystone::Test
{
namespace
{

constexpr int kPistolFrameLimit = 20000;
constexpr int kPistolClip = 12;
constexpr int32_t kGentleman = 98;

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

} // namespace
} // namespace Keystone::Test
