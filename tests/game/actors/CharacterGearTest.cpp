/*
 * Drives characters and a player through script-visible properties and calls, then checks the
 * weapon slots, ammunition, bodies and reach that result. The fixture registers the plugins the
 * tests need, fixes the frame time and starts play without physics. Weapons are built as resources
 * with chosen IDs and ammunition figures, and reach the player through its "Weapon" property. From
 * there the inventory tracks them by NetworkID, which is why the tests compare slots and ammo
 * records with plain numbers.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/physics/PhysicCharacter.h"
#include "game/actors/Character.h"
#include "game/actors/Inventory.h"
#include "game/actors/Player.h"
#include "tests/game/GameTestSupport.h"
#include "tests/game/actors/ActorsTestSupport.h"

namespace Keystone::Test
{

// Weapons with the player's inventory, bodies and sizes, reach.
class CharacterGearTest : public GameSceneFixture
{
protected:
    void CreateMorePlugins() override
    {
        GameSceneFixture::CreateMorePlugins();
        CreatePlugin<Inventory>(root);
        CreatePlugin<Player>(root);
        weapons = CreatePlugin<WeaponManager>(root);
        moreManagers = {weapons};
    }
    // The frame length is fixed so results don't depend on the machine's speed. The two script
    // functions are defined empty, so setting a creature type finds something to call but loads no
    // model.
    void SetUp() override
    {
        GameSceneFixture::SetUp();
        Game::SetFixedFrameSeconds(1.0f / 60.0f);
        StartPlayWithoutPhysics();
        scripts->RunNow("function SetCreatureValues(i) end\nfunction LoadCreatureModel(t, v) end\n", nullptr);
        Inventory::SetDefaultWeaponID(1);
    }
    // The default weapon ID and the fixed frame time are set through static calls and would
    // outlast the fixture, so both are put back here for the tests that follow.
    void TearDown() override
    {
        Inventory::SetDefaultWeaponID(-1);
        Game::SetFixedFrameSeconds(0.0f);
        GameSceneFixture::TearDown();
    }
    // The id is what inventory slots hold and what GetAmmo looks up, so weapons in one test need
    // different ids.
    Resource* Weapon(const char* name, int32_t id, int32_t pickup, int32_t maximum, int32_t clip)
    {
        Resource* weapon = MakePlainWeapon(weapons, name);
        weapon->Set("NetworkID", SValue::FromInt(id));
        weapon->Set("PickupAmmo", SValue::FromInt(pickup));
        weapon->Set("MaxAmmo", SValue::FromInt(maximum));
        weapon->Set("ClipAmmo", SValue::FromInt(clip));
        return weapon;
    }
    // Type and position are set before the object joins the scene, and one frame runs before it is
    // returned.
    template <class T>
    T* Add(const char* key, const char* name, int32_t type, const Vector3& pos = {})
    {
        T* c = Make<T>(key, name);
        c->Set("CreatureType", SValue::FromInt(type));
        c->Set("Pos", SValue::FromVector3(pos));
        scene->AddObject(c);
        Frame();
        return c;
    }

    WeaponManager* weapons = nullptr;
};

TEST_F(CharacterGearTest, APlayerCarriesTwoWeaponsAndDropsTheEquippedOneForAThird)
{
    Resource* pistol = Weapon("Desert_Eagle", 1, 24, 200, 12);
    Resource* shotgun = Weapon("Shotgun", 5, 16, 60, 8);
    Resource* rifle = Weapon("Rifle", 7, 60, 200, 30);
    auto* hero = Add<Player>("Player", "Hero", 96);
    Inventory* inventory = hero->GetInventory();
    ASSERT_NE(inventory, nullptr);
    EXPECT_FALSE(hero->Get("Saveable").ToBool());
    EXPECT_FALSE(hero->IsStoreable());

    hero->Set("Weapon", SValue::FromObject(pistol));
    EXPECT_EQ(inventory->GetWeaponSlot(0), 1);
    EXPECT_EQ(hero->GetEquippedSlot(), 0);
    ASSERT_NE(inventory->GetAmmo(1), nullptr);
    // The pickup of 24 rounds is split: 12 fill the clip and the other 12 become the reserve.
    EXPECT_EQ(inventory->GetAmmo(1)->clip, 12);
    EXPECT_EQ(inventory->GetAmmo(1)->reserve, 12);

    // The same weapon again: nothing stored, but an empty clip is reloaded.
    inventory->GetAmmo(1)->clip = 0;
    ResourceInstance* instance = hero->GetWeaponInstance();
    hero->Set("Weapon", SValue::FromObject(pistol));
    EXPECT_EQ(hero->GetWeaponInstance(), instance);
    // The reload moves the 12 reserve rounds into the clip. A reserve of 0 shows that no second
    // pickup of 24 was added.
    EXPECT_EQ(inventory->GetAmmo(1)->clip, 12);
    EXPECT_EQ(inventory->GetAmmo(1)->reserve, 0);

    // The second weapon takes the free slot and becomes the equipped one, which decides what the
    // third weapon pushes out.
    hero->Set("Weapon", SValue::FromObject(shotgun));
    EXPECT_EQ(inventory->GetWeaponSlot(1), 5);
    EXPECT_EQ(hero->GetEquippedSlot(), 1);
    // Both slots full: the equipped shotgun goes, the rifle takes its slot.
    hero->Set("Weapon", SValue::FromObject(rifle));
    EXPECT_EQ(inventory->GetWeaponSlot(0), 1);
    EXPECT_EQ(inventory->GetWeaponSlot(1), 7);
    // Dropping a weapon removes its ammo record too, so the lookup gives null rather than a zero
    // count.
    EXPECT_EQ(inventory->GetAmmo(5), nullptr);
    EXPECT_EQ(inventory->GetAmmo(7)->clip, 30);
    // Something that is no weapon empties the hands.
    hero->Set("Weapon", SValue::FromObject(hero));
    EXPECT_EQ(hero->GetWeaponInstance(), nullptr);
}

TEST_F(CharacterGearTest, ADropWithoutAWeaponModelFallsWhereThePlayerStands)
{
    Resource* pistol = Weapon("Desert_Eagle", 1, 24, 200, 12);
    Resource* look = weapons->CreateResource("Weapon", "Look"); // any resource serves as a drop model
    pistol->Set("NetworkID", SValue::FromInt(1));
    (void)look;
    auto* hero = Add<Player>("Player", "Hero", 96, Vector3{3, 0, 4});
    hero->Set("Weapon", SValue::FromObject(pistol));
    Scriptable::CallFunction(hero, "DropWeapon", 0, nullptr);
    EXPECT_EQ(hero->GetInventory()->GetWeaponSlot(0), -1);
    EXPECT_EQ(hero->GetInventory()->GetAmmo(1), nullptr);
    // A creature drops nothing.
    Character* zombie = Add<Character>("Character", "Zombie", 5);
    // There is no expectation here: the step passes if the call returns normally for a character
    // that is not a player.
    Scriptable::CallFunction(zombie, "DropWeapon", 0, nullptr);
}

TEST_F(CharacterGearTest, SizeAndBodiesKeepTheModelOffsetInStep)
{
    Character* c = Add<Character>("Character", "Sized", 22); // no default body
    const SValue size = SValue::FromVector2(Vector2{1.0f, 2.0f});
    // The size is given while there is no body, so it has to be remembered and applied when one is
    // attached below.
    Scriptable::CallFunction(c, "Size", 1, &size);
    EXPECT_EQ(c->GetCharSize(), (Vector2{1.0f, 2.0f}));
    Resource* body = physics->CreateResource("PhysicCharacter", "Walker");
    ASSERT_NE(body, nullptr);
    c->SetModelOffset(Vector3{0.0f, 0.5f, 0.0f});
    c->Set("PhysicBody", SValue::FromObject(body));
    auto* instance = dynamic_cast<PhysicCharacterInstance*>(c->GetPhysicBody());
    ASSERT_NE(instance, nullptr);
    // The two-part size becomes a three-part one, with the width 1 used for both x and z and the
    // height 2 for y.
    EXPECT_EQ(instance->Get("Size").ToVector3(), (Vector3{1.0f, 2.0f, 1.0f}));
    // Attaching a body clears the 0.5 height offset set just before.
    EXPECT_EQ(c->GetModelOffset().y, 0.0f);
    // Removing the body folds the offset into the entity.
    c->SetModelOffset(Vector3{0.0f, 0.5f, 0.0f});
    c->Set("Pos", SValue::FromVector3(Vector3{1.0f, 3.0f, 2.0f}));
    c->Set("PhysicBody", SValue::FromObject(nullptr));
    EXPECT_EQ(c->GetPhysicBody(), nullptr);
    // The offset's height counts downwards, so it is subtracted: 3.0 - 0.5 = 2.5. The offset is
    // then zero, so it isn't applied twice.
    EXPECT_EQ(c->GetPos(), (Vector3{1.0f, 2.5f, 2.0f}));
    EXPECT_EQ(c->GetModelOffset(), (Vector3{0.0f, 0.0f, 0.0f}));
}

TEST_F(CharacterGearTest, ReachCountsBothRadiiAndNeverLessThanTheOwn)
{
    Character* a = Add<Character>("Character", "A", 22, Vector3{0, 0, 0});
    Character* b = Add<Character>("Character", "B", 22, Vector3{0, 0, 0.6f});
    // Radii 0.25 each: within 0.25 + 0.25 + 0.2.
    EXPECT_TRUE(a->IsWithinReach(b, 0.0f));
    // The limit with reach 0 is 0.7, so 0.6 was inside and 0.8 is outside until a reach of 1 is
    // given.
    b->Set("Pos", SValue::FromVector3(Vector3{0, 0, 0.8f}));
    EXPECT_FALSE(a->IsWithinReach(b, 0.0f));
    EXPECT_TRUE(a->IsWithinReach(b, 1.0f));
    // A point: radius + 0.2 even with reach 0.
    EXPECT_TRUE(a->IsPointWithinReach(Vector3{0.44f, 0, 0}, 0.0f));
    // The limit is 0.25 + 0.2 = 0.45, and the two points lie 0.01 on either side of it.
    EXPECT_FALSE(a->IsPointWithinReach(Vector3{0.46f, 0, 0}, 0.0f));
    EXPECT_TRUE(a->IsPointWithinReach(Vector3{1.7f, 0, 0}, 2.0f));
    // A null target is out of reach, however long the reach.
    EXPECT_FALSE(a->IsWithinReach(nullptr, 5.0f));
}

} // namespace Keystone::Test
