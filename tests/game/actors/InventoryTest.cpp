/*
 * Checks an inventory's ammo records, grenades, weapon slots and items, and how a weapon instance
 * keeps finding its record. InventoryTest needs only the inventory's own plugin, while
 * InventoryWeaponsTest runs a whole engine tree because FullAmmo reads the weapon manager's
 * resources. Both fixtures set the default weapon id, which is shared by the class and not held
 * per inventory, before making the inventory and put it back to -1 afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/resources/Resource.h"
#include "engine/resources/ResourceManager.h"
#include "game/actors/Inventory.h"
#include "game/combat/WeaponInstance.h"
#include "tests/engine/scene/SceneTestSupport.h"
#include "tests/game/actors/ActorsTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{

class InventoryTest : public PluginTreeFixture
{
protected:
    void SetUp() override
    {
        tree.Create<Inventory>();
        tree.Start();
        Inventory::SetDefaultWeaponID(1);
        inventory = static_cast<Inventory*>(CreateByClassKey("Inventory"));
        ASSERT_NE(inventory, nullptr);
    }
    void TearDown() override
    {
        inventory->Delete();
        // The id is static and would otherwise carry over into later tests in the same process.
        Inventory::SetDefaultWeaponID(-1);
        PluginTreeFixture::TearDown();
    }

    // Calls by name through the script interface, so the argument count and conversions are tested
    // along with the function itself.
    SValue Call(const char* name, std::vector<SValue> args)
    {
        return Scriptable::CallFunction(inventory, name, static_cast<uint32_t>(args.size()), args.data());
    }

    Inventory* inventory = nullptr;
};

// With the weapon manager's resources, which live and go with a whole engine tree.
class InventoryWeaponsTest : public SceneFixture
{
protected:
    void CreateMorePlugins() override
    {
        CreatePlugin<Inventory>(root);
        weapons = CreatePlugin<WeaponManager>(root);
    }
    void SetUp() override
    {
        SceneFixture::SetUp();
        Inventory::SetDefaultWeaponID(1);
        inventory = static_cast<Inventory*>(CreateByClassKey("Inventory"));
        ASSERT_NE(inventory, nullptr);
    }
    void TearDown() override
    {
        inventory->Delete();
        Inventory::SetDefaultWeaponID(-1);
        SceneFixture::TearDown();
    }
    // A failed assertion in here ends only this helper; the calling test goes on.
    void AddWeapon(const char* name, int32_t id, bool usable, int32_t maxAmmo, int32_t clipAmmo)
    {
        Resource* weapon = MakePlainWeapon(weapons, name);
        ASSERT_NE(weapon, nullptr);
        weapon->Set("NetworkID", SValue::FromInt(id));
        weapon->Set("Usable", SValue::FromBool(usable));
        weapon->Set("MaxAmmo", SValue::FromInt(maxAmmo));
        weapon->Set("ClipAmmo", SValue::FromInt(clipAmmo));
    }

    WeaponManager* weapons = nullptr;
    Inventory* inventory = nullptr;
};

// The first three numbers go into Init(), the last two are the expected result. Init() takes them
// in another order, with the weapon id between clip size and maximum.
struct AmmoCase
{
    const char* what;
    int32_t total, clipSize, maximum;
    int32_t clip, reserve;
};

// Init() fills the clip first and puts the remainder in reserve: 45 with a clip of 16 gives 16 and
// 29. A total of -1 means unlimited, which fills the clip and leaves -1 as the reserve.
TEST_F(InventoryTest, InitSpreadsTheTotalOverClipAndReserve)
{
    const AmmoCase cases[] = {
        {"a full clip and the rest kept", 45, 16, 200, 16, 29},
        {"less than a clip", 10, 16, 200, 10, 0},
        {"nothing", 0, 16, 200, 0, 0},
        {"unlimited: a full clip", -1, 12, -1, 12, -1},
        {"no clip: the total stays in reserve", 30, 0, 100, 0, 30},
    };
    for (const AmmoCase& c : cases)
    {
        AmmoSlot slot;
        slot.Init(c.total, c.clipSize, 3, c.maximum);
        EXPECT_EQ(slot.clip, c.clip) << c.what;
        EXPECT_EQ(slot.reserve, c.reserve) << c.what;
        EXPECT_EQ(slot.weaponID, 3) << c.what;
    }
}

TEST_F(InventoryTest, SetAmountReloadAndUnlimitedRecords)
{
    AmmoSlot slot;
    slot.Init(45, 16, 3, 200);
    // SetAmount() splits differently from Init(): the clip gets the remainder, 45 % 16 = 13, and
    // the reserve the whole clips, 32.
    slot.SetAmount(45);
    EXPECT_EQ(slot.clip, 13);
    EXPECT_EQ(slot.reserve, 32);
    slot.SetAmount(-4); // refused
    EXPECT_EQ(slot.clip, 13);
    // 500 leaves 496 for the reserve after a remainder of 4, which is then cut to 200.
    slot.SetAmount(500); // the reserve stops at the maximum
    EXPECT_EQ(slot.reserve, 200);

    AmmoSlot reload;
    reload.Init(45, 16, 3, 200);
    reload.reserve = 5;
    reload.clip = 3;
    reload.Reload(); // the three left in the clip are dropped
    EXPECT_EQ(reload.clip, 5);
    EXPECT_EQ(reload.reserve, 0);
    reload.reserve = 40;
    // The five rounds still in the clip are lost again: 40 in reserve become 16 and 24, not 45
    // shared out.
    reload.Reload();
    EXPECT_EQ(reload.clip, 16);
    EXPECT_EQ(reload.reserve, 24);

    AmmoSlot unlimited;
    unlimited.Init(-1, 12, 4, -1);
    unlimited.clip = 2;
    unlimited.Reload();
    EXPECT_EQ(unlimited.clip, 12);
    EXPECT_EQ(unlimited.reserve, -1);
    // The clip takes 30 % 12 = 6, and the -1 in reserve stays as the mark of unlimited ammo.
    unlimited.SetAmount(30); // only the clip changes
    EXPECT_EQ(unlimited.clip, 6);
    EXPECT_EQ(unlimited.reserve, -1);
}

// A remainder by zero is undefined in C++, so a clip size of zero needs its own path: the whole
// total goes to the reserve, still capped at the maximum.
TEST_F(InventoryTest, AClipSizeOfZeroKeepsTheTotalInTheReserve)
{
    AmmoSlot slot;
    slot.Init(30, 0, 9, 100);
    slot.SetAmount(70);
    EXPECT_EQ(slot.clip, 0);
    EXPECT_EQ(slot.reserve, 70);
    slot.SetAmount(170);
    EXPECT_EQ(slot.reserve, 100);
}

TEST_F(InventoryTest, AddAmmoGrowsTheTotalOfAWeaponWithARecord)
{
    inventory->AddAmmoSlot(3, 45, 200, 16); // clip 16, reserve 29
    // The new total is 16 + 29 + 10 = 55, split as SetAmount() does it: 7 in the clip and 48 in
    // reserve.
    Call("AddAmmo", {SValue::FromInt(3), SValue::FromInt(10)});
    EXPECT_EQ(inventory->GetAmmo(3)->clip, 55 % 16);
    EXPECT_EQ(inventory->GetAmmo(3)->reserve, 55 - 55 % 16);
    Call("AddAmmo", {SValue::FromInt(8), SValue::FromInt(10)}); // no record: nothing
    EXPECT_EQ(inventory->GetAmmo(8), nullptr);
    inventory->AddAmmoSlot(4, -1, -1, 12);
    inventory->GetAmmo(4)->clip = 5;
    // With an unlimited reserve only the clip counts towards the total: 5 + 10 = 15, and 15 % 12
    // leaves 3.
    Call("AddAmmo", {SValue::FromInt(4), SValue::FromInt(10)});
    EXPECT_EQ(inventory->GetAmmo(4)->clip, 15 % 12);
    EXPECT_EQ(inventory->GetAmmo(4)->reserve, -1);
    EXPECT_TRUE(inventory->RemoveAmmo(4));
    EXPECT_FALSE(inventory->RemoveAmmo(4));
}

TEST_F(InventoryTest, GrenadesAndWeaponSlots)
{
    EXPECT_EQ(inventory->GetGrenadeType(), 0);
    EXPECT_EQ(inventory->GetGrenadeCount(), 5);
    EXPECT_EQ(inventory->GetAmmoCount(), 0u);
    inventory->AddGrenades(1); // another type replaces them
    EXPECT_EQ(inventory->GetGrenadeType(), 1);
    EXPECT_EQ(inventory->GetGrenadeCount(), 5);
    inventory->SetGrenadeCount(2);
    // Adding the type already carried brings the two left back up to 5.
    inventory->AddGrenades(1);
    EXPECT_EQ(inventory->GetGrenadeCount(), 5);

    EXPECT_EQ(inventory->FindFreeWeaponSlot(), 0);
    // Slot 0 is kept for the default weapon, id 1 here, so 7 goes to slot 1 although slot 0 is
    // free, and 8 is then turned away for the same reason.
    EXPECT_EQ(inventory->AddWeaponToSlots(7), 1);
    EXPECT_EQ(inventory->AddWeaponToSlots(8), -1); // slot 1 is taken
    EXPECT_EQ(inventory->AddWeaponToSlots(1), 0);  // the default weapon
    EXPECT_EQ(inventory->FindWeaponSlot(7), 1);
    EXPECT_EQ(inventory->FindWeaponSlot(8), -1);
    // There are two slots, so index 2 is out of range and reads as -1, just like an empty one.
    EXPECT_EQ(inventory->GetWeaponSlot(2), -1);
    EXPECT_EQ(inventory->FindFreeWeaponSlot(), -1);
}

TEST_F(InventoryTest, ItemsAreAddedOnceRemovedByTheLastAndCappedAtThirtyTwo)
{
    for (const char* name : {"key_red", "key_blue", "map"})
        Call("Add", {SValue::FromString(name)});
    Call("Add", {SValue::FromString("map")});
    EXPECT_EQ(inventory->GetItemCount(), 3);
    EXPECT_TRUE(Call("Has", {SValue::FromString("key_blue")}).ToBool());
    // Has wants exactly one argument: none, or a second one next to an item that is held, gives
    // false.
    EXPECT_FALSE(Call("Has", {}).ToBool());
    EXPECT_FALSE(Call("Has", {SValue::FromString("key_blue"), SValue::FromString("x")}).ToBool());
    // Removal moves the last item into the gap, so red, blue, map becomes map, blue. An index from
    // before a removal may name another item afterwards.
    EXPECT_TRUE(Call("Remove", {SValue::FromString("key_red")}).ToBool());
    EXPECT_EQ(std::string(inventory->GetItem(0).c_str()), "map"); // the last took its place
    EXPECT_FALSE(Call("Remove", {SValue::FromString("key_red")}).ToBool());
    EXPECT_FALSE(Call("Remove", {}).ToBool());

    // Capturing has to start before the list overflows, since the refused item's name is looked
    // for in the log.
    LogCapture log;
    for (int i = inventory->GetItemCount(); i < Inventory::kMaxItems; ++i)
        EXPECT_TRUE(inventory->AddItem(("item" + std::to_string(i)).c_str()));
    EXPECT_FALSE(inventory->AddItem("one_too_many"));
    EXPECT_EQ(inventory->GetItemCount(), Inventory::kMaxItems);
    EXPECT_FALSE(inventory->Contains("one_too_many"));
    EXPECT_TRUE(log.Contains("one_too_many"));
}

TEST_F(InventoryWeaponsTest, FullAmmoRefillsEveryUsableWeaponInTheManagersOrder)
{
    AddWeapon("Desert_Eagle", 1, true, -1, 12);
    AddWeapon("Shotgun", 5, true, 60, 8);
    AddWeapon("Prototype", 6, false, 10, 10);
    AddWeapon("Rifle", 7, true, 200, 30);
    // Weapon 9 is unknown to the manager. Its record and slot are there to show that FullAmmo
    // clears what was held before it refills.
    inventory->AddAmmoSlot(9, 10, 10, 5);
    inventory->AddWeaponToSlots(9);
    Scriptable::CallFunction(inventory, "FullAmmo", 0, nullptr);
    EXPECT_EQ(inventory->GetAmmo(9), nullptr);
    EXPECT_EQ(inventory->GetAmmo(6), nullptr);
    ASSERT_NE(inventory->GetAmmo(5), nullptr);
    EXPECT_EQ(inventory->GetAmmo(5)->clip, 8);
    // A maximum of 60 fills the clip of 8 and leaves 52.
    EXPECT_EQ(inventory->GetAmmo(5)->reserve, 52);
    EXPECT_EQ(inventory->GetAmmo(1)->reserve, -1);
    EXPECT_EQ(inventory->GetAmmo(1)->clip, 12);
    EXPECT_EQ(inventory->GetWeaponSlot(0), 1);
    EXPECT_EQ(inventory->GetWeaponSlot(1), 5); // the first usable weapon other than the default
}

// A weapon counting its shots in its holder's inventory uses the record the inventory holds
// now: a refill that replaced every record (FullAmmo) leaves it no freed one to write into.
TEST_F(InventoryWeaponsTest, AWeaponCountsItsShotsInTheRecordARefillLeaves)
{
    AddWeapon("Shotgun", 5, true, 60, 8);
    auto* instance = dynamic_cast<WeaponInstance*>(weapons->FindResource("Shotgun")->GetInstance());
    ASSERT_NE(instance, nullptr);
    // Starts with only 3 rounds, so the count of 7 at the end can only come from the refilled
    // record.
    inventory->AddAmmoSlot(5, 3, 60, 8);
    instance->SetAmmo(inventory, 5);
    EXPECT_EQ(instance->GetAmmo(), inventory->GetAmmo(5));
    Scriptable::CallFunction(inventory, "FullAmmo", 0, nullptr);
    ASSERT_NE(inventory->GetAmmo(5), nullptr);
    // The instance was tied to the inventory and the id 5, and still gets the current record after
    // the refill without another SetAmmo().
    EXPECT_EQ(instance->GetAmmo(), inventory->GetAmmo(5));
    EXPECT_TRUE(WeaponInstance::ConsumeAmmo(instance->GetAmmo(), 1));
    // The refill left a full clip of 8, and one shot through the instance shows up in the
    // inventory's own record.
    EXPECT_EQ(inventory->GetAmmo(5)->clip, 7);
    // A dropped weapon's record is gone: nothing is counted.
    inventory->RemoveAmmo(5);
    EXPECT_EQ(instance->GetAmmo(), nullptr);
    instance->Release();
}

} // namespace Keystone::Test
