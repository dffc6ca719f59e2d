/*
 * Steps the reload action by hand through its states and checks the ammunition, the floating texts
 * and the reload count it leaves behind. The reload tests follow one pattern: define the action
 * for creature type 96, arm a character, hang an AmmoSlot on its weapon instance and drive a local
 * ActionInstance with StepSlot. State 20 is the wait for the reload time and 60 is the end, so the
 * steps' lengths decide which one a test sees. Two more tests cover the grenade action's refusal
 * and the rule by which an inventory gives up its second weapon.
 */
#include <gtest/gtest.h>

#include "game/actors/Character.h"
#include "game/actors/Inventory.h"
#include "game/actors/Player.h"
#include "game/combat/actions/Implementations.h"
#include "game/flow/AchievementsManager.h"
#include "game/render/RendererTundra.h"
#include "tests/game/combat/actions/WeaponActionsTestSupport.h"

namespace Keystone::Test
{

class WeaponHandlingTest : public WeaponActionsFixture
{
protected:
    void SetUp() override
    {
        // The reload count and the floating texts are reached through static accessors, so they
        // are emptied before and after a test; otherwise one test's reloads or texts would add to
        // the exact numbers another expects.
        WeaponActionsFixture::SetUp();
        AchievementsManager::Get().Reset();
        RendererTundra::ClearBillboards();
    }
    void TearDown() override
    {
        AchievementsManager::Get().Reset();
        RendererTundra::ClearBillboards();
        WeaponActionsFixture::TearDown();
    }

    // The id matters twice: the AmmoSlot is initialised with the same number, and a started reload
    // records it in aux[0]. The reload time becomes the duration of the action.
    Weapon* MakeGun(const char* name, int32_t id, float reloadTime)
    {
        Weapon* gun = MakeWeapon(name);
        gun->Set("NetworkID", SValue::FromInt(id));
        gun->Set("ReloadTime", SValue::FromFloat(reloadTime));
        return gun;
    }
    // The attribute is set to a Weapon resource, but the character then holds a WeaponInstance,
    // which is where the ammunition hangs. Ask again after a change of weapon.
    static WeaponInstance* Held(Character* c) { return dynamic_cast<WeaponInstance*>(c->GetWeapon()); }
};

TEST_F(WeaponHandlingTest, AReloadFillsTheClipShowsItsTextsAndCountsAllButTheDefaultWeapon)
{
    struct Case
    {
        const char* name;
        const char* weapon;
        bool local; // the local player's own character
        int32_t counted;
        float size; // of the floating texts
    };
    const Case cases[] = {{"the default weapon", "Desert_Eagle", true, 0, 0.3f},
                          {"another weapon", "Rifle", true, 1, 0.3f},
                          {"a remote copy of another player", "Rifle", false, 0, 0.25f}};
    // Counted up before use, so the guns get 51, 52 and 53 and a stale id in aux[0] cannot pass
    // for the current one.
    int32_t id = 50;
    for (const Case& k : cases)
    {
        AchievementsManager::Get().Reset();
        RendererTundra::ClearBillboards();
        actionsManager->Clear();
        Actions::ActionData* data = DefineOne(96, ACTION_RELOAD, {});
        // A client of a network game whose local player is 40.
        game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
        game->SetLocalPlayer(40, 0);
        network->SetSession(false, true);
        Character* c = MakeOwner(96, k.name);
        c->Set("NetworkID", SValue::FromInt(k.local ? 40 : 77));
        // The role must be right before the action starts: id 40 matches the local player and
        // decides locally, 77 does not. The assertion stops the test if a case does not have the
        // role it is meant to have.
        c->GetActions().SetOwner(c);
        ASSERT_EQ(c->GetActions().DecidesLocally(), k.local) << k.name;
        c->Set("Weapon", SValue::FromObject(MakeGun(k.weapon, ++id, 0.5f)));
        AmmoSlot ammo;
        ammo.Init(40, 10, id, 100);
        ammo.clip = 3;
        // The weapon instance keeps the pointer and the reload writes through it, so the slot on
        // the stack must be detached before it goes out of scope.
        Held(c)->SetAmmo(&ammo);
        ActionInstance instance;
        instance.data = data;
        // A step of no time is enough to enter the action: it takes the duration from the gun and
        // puts up the texts without using any of the wait.
        Actions::StepSlot(c->GetActions(), instance, 0.0f);
        ASSERT_EQ(instance.state, 20) << k.name;
        EXPECT_EQ(instance.duration, 0.5f) << k.name;
        EXPECT_EQ(instance.aux[0], uint32_t(id)) << k.name;
        const auto texts = RendererTundra::GetBillboards();
        ASSERT_EQ(texts.size(), 2u) << k.name;
        EXPECT_EQ(texts[0].colour.x, 0.0f) << k.name << ": the shadow first";
        EXPECT_FLOAT_EQ(texts[0].position.y, c->GetPos().y + 1.9f);
        EXPECT_FLOAT_EQ(texts[1].position.y, c->GetPos().y + 2.0f);
        EXPECT_EQ(texts[1].text, "Reloading(NO LOCALIZADO)"); // no localisation table here
        EXPECT_EQ(texts[1].size, k.size) << k.name;
        EXPECT_EQ(texts[1].remaining, 0.5f);
        // 0.3 of 0.5 seconds has passed, so the clip still holds 3; the next step brings the total
        // to 0.6 and fills it to the clip size of 10.
        Actions::StepSlot(c->GetActions(), instance, 0.3f);
        EXPECT_EQ(ammo.clip, 3) << k.name << ": not before the end";
        Actions::StepSlot(c->GetActions(), instance, 0.3f);
        EXPECT_EQ(ammo.clip, 10) << k.name;
        EXPECT_EQ(instance.state, 60) << k.name;
        EXPECT_EQ(AchievementsManager::Get().GetStat("Stat/Reloads"), k.counted) << k.name;
        // Detach the slot and put back the session and game type, since the next case starts on
        // the same fixture.
        Held(c)->SetAmmo(nullptr);
        network->SetSession(false, false);
        game->Set("GameType", SValue::FromInt(0));
    }
}

TEST_F(WeaponHandlingTest, ASwitchMidwayEndsTheReloadWithoutFilling)
{
    Actions::ActionData* data = DefineOne(96, ACTION_RELOAD, {});
    Character* c = MakeOwner(96);
    c->Set("Weapon", SValue::FromObject(MakeGun("Rifle", 5, 1.0f)));
    AmmoSlot ammo;
    ammo.Init(40, 10, 5, 100);
    ammo.clip = 2;
    Held(c)->SetAmmo(&ammo);
    ActionInstance instance;
    instance.data = data;
    Actions::StepSlot(c->GetActions(), instance, 0.0f);
    ASSERT_EQ(instance.state, 20);
    // The reload began with gun 5 and the character now holds gun 6.
    c->Set("Weapon", SValue::FromObject(MakeGun("Shotgun", 6, 1.0f)));
    AmmoSlot other;
    other.Init(40, 8, 6, 100);
    other.clip = 1;
    Held(c)->SetAmmo(&other);
    // Two seconds are well past the one-second reload, so time cannot be why both clips stay as
    // they were: the action ends, but neither the old gun nor the new one is filled.
    Actions::StepSlot(c->GetActions(), instance, 2.0f);
    EXPECT_EQ(instance.state, 60);
    EXPECT_EQ(ammo.clip, 2);
    EXPECT_EQ(other.clip, 1);
    Held(c)->SetAmmo(nullptr);
}

TEST_F(WeaponHandlingTest, AFullClipOrAnEmptyReserveFinishesAtOnce)
{
    Actions::ActionData* data = DefineOne(96, ACTION_RELOAD, {});
    Character* c = MakeOwner(96);
    c->Set("Weapon", SValue::FromObject(MakeGun("Rifle", 5, 1.0f)));
    // The first pair is a full clip of 10 with rounds to spare, the second a clip of 4 with
    // nothing to fill it from. Either one alone must end the reload in its first step, with no
    // text shown.
    for (const auto& [clip, reserve] : {std::pair{10, 30}, std::pair{4, 0}})
    {
        AmmoSlot ammo;
        ammo.Init(0, 10, 5, 100);
        ammo.clip = clip;
        ammo.reserve = reserve;
        Held(c)->SetAmmo(&ammo);
        ActionInstance instance;
        instance.data = data;
        Actions::StepSlot(c->GetActions(), instance, 0.0f);
        EXPECT_EQ(instance.state, 60) << clip << " " << reserve;
        EXPECT_TRUE(RendererTundra::GetBillboards().empty());
        EXPECT_EQ(ammo.clip, clip);
        Held(c)->SetAmmo(nullptr);
    }
}

TEST_F(WeaponHandlingTest, AGrenadeNeedsOneInTheInventory)
{
    DefineOne(96, ACTION_GRENADE, {});
    auto* hero = Make<Player>("Player", "Hero");
    hero->Set("CreatureType", SValue::FromInt(96));
    made.push_back(hero);
    hero->GetActions().SetOwner(hero);
    Join(hero);
    Inventory* inventory = hero->GetInventory();
    ASSERT_NE(inventory, nullptr);
    // Without a skinned model the throw is not handled at all (the default step starts it).
    ActionInstance instance;
    instance.data = actionsManager->GetActionAt(96, ACTION_GRENADE);
    // Two in stock rule out an empty inventory as the reason for the refusal, and the unchanged
    // count shows that none was spent.
    inventory->SetGrenadeCount(2);
    EXPECT_FALSE(Actions::GrenadeAction(hero->GetActions(), instance));
    EXPECT_EQ(inventory->GetGrenadeCount(), 2);
}

TEST_F(WeaponHandlingTest, ASpentSecondWeaponIsLetGoBeforeTheChange)
{
    struct Case
    {
        const char* name;
        int32_t clip;
        int32_t reserve;
        bool kept;
    };
    // The weapon stays while the clip or the reserve is above zero. A reserve of -1 means
    // unlimited, yet it does not count as rounds left, so with an empty clip the weapon goes.
    const Case cases[] = {{"spent", 0, 0, false},
                          {"a clip left", 3, 0, true},
                          {"unlimited but an empty clip", 0, -1, false},
                          {"a reserve left", 0, 5, true}};
    for (const Case& k : cases)
    {
        auto* inventory = Make<Inventory>("Inventory", k.name);
        inventory->SetWeaponSlot(1, 9);
        AmmoSlot* ammo = inventory->AddAmmoSlot(9, 0, 100, 10);
        ASSERT_NE(ammo, nullptr);
        ammo->clip = k.clip;
        ammo->reserve = k.reserve;
        inventory->DropEmptySecondary();
        // Letting go clears both halves together: the slot returns to -1 and the ammunition record
        // for id 9 disappears.
        EXPECT_EQ(inventory->GetWeaponSlot(1), k.kept ? 9 : -1) << k.name;
        EXPECT_EQ(inventory->GetAmmo(9) != nullptr, k.kept) << k.name;
        inventory->Delete();
    }
    auto* bare = Make<Inventory>("Inventory", "Bare");
    bare->SetWeaponSlot(1, 9); // no record at all
    bare->DropEmptySecondary();
    EXPECT_EQ(bare->GetWeaponSlot(1), -1);
    bare->Delete();
}

} // namespace Keystone::Test
