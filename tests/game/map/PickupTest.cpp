#include <gtest/gtest.h>

#include <cmath>

#include "game/actors/PowerUp.h"
#include "game/net/BitStream.h"
#include "game/render/RendererTundra.h"
#include "tests/game/map/MapObjectsTestSupport.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{

class PickupTest : public MapObjectsFixture
{
protected:
    void TearDown() override
    {
        ClearSlots();
        MapObjectsFixture::TearDown();
    }

    PickupeableActor* AddPickup(const char* type, int32_t id, const Vector3& at = {})
    {
        auto* pickup = Make<PickupeableActor>("PickupeableActor", "Pickup");
        pickup->Set("NetworkID", SValue::FromInt(id));
        pickup->SetPosValue(at);
        pickup->Set("ItemType", SValue::FromString(type));
        scene->AddObject(pickup);
        Frame();
        return pickup;
    }
};

TEST_F(PickupTest, HealthAsTable)
{
    struct Case
    {
        const char* type;
        float health;
        bool taken;
        float after;
    };
    const Case cases[] = {
        {"HP+20", 90.0f, true, 100.0f}, // 90 + 35 capped
        {"HP+20", 50.0f, true, 85.0f},
        {"HP+50", 100.0f, false, 100.0f}, // full: not taken
        {"HP+100", 10.0f, true, 100.0f},
    };
    int32_t id = 200;
    Player* hero = AddPlayer("Hero", 199, 0, {});
    for (const Case& k : cases)
    {
        PickupeableActor* pickup = AddPickup(k.type, id++);
        hero->SetHealth(k.health, 100.0f);
        EXPECT_EQ(pickup->PickItem(false, hero, -1), k.taken) << k.type << k.health;
        EXPECT_FLOAT_EQ(hero->GetHealth(), k.after) << k.type << k.health;
    }
}

TEST_F(PickupTest, HealthFullIsShownOncePerFourSeconds)
{
    Player* hero = AddPlayer("Hero", 201, 0, {});
    game->SetLocalPlayer(201, 0);
    PickupeableActor* pickup = AddPickup("HP+50", 202);
    RendererTundra::ClearBillboards();
    EXPECT_FALSE(pickup->PickItem(false, hero, -1));
    EXPECT_FALSE(pickup->PickItem(false, hero, -1));
    EXPECT_EQ(pickup->GetMessageCount(), 1);
    EXPECT_EQ(pickup->GetLastMessage(), "HealthFull");
    // Two floating texts: the black shadow, then the green text above the player.
    const std::vector<RendererTundra::Billboard> shown = RendererTundra::GetBillboards();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].colour.x, 0.0f);
    EXPECT_FLOAT_EQ(shown[0].position.y, hero->GetPos().y + 1.9f);
    EXPECT_FLOAT_EQ(shown[1].colour.y, 0.94f);
    EXPECT_EQ(shown[1].text, "HealthFull");
    EXPECT_FLOAT_EQ(shown[1].size, 0.3f);
    RendererTundra::ClearBillboards();
    // Standing on it, the player sees it again once the 4 s have passed, not every frame.
    for (int i = 0; i < 4 * 60 - 2; ++i)
        pickup->onUpdate();
    EXPECT_EQ(pickup->GetMessageCount(), 1);
    for (int i = 0; i < 4; ++i)
        pickup->onUpdate();
    EXPECT_EQ(pickup->GetMessageCount(), 2);
    game->SetLocalPlayer(0, -1);
}

TEST_F(PickupTest, TypeSettersKeepWithinTheirTables)
{
    PickupeableActor* pickup = AddPickup("PowerUp", 210);
    pickup->Set("PowerUpType", SValue::FromInt(12));
    EXPECT_EQ(pickup->GetPowerUpType(), 0);
    pickup->Set("PowerUpType", SValue::FromInt(11));
    EXPECT_EQ(pickup->GetPowerUpType(), 11);
    pickup->Set("GrenadeType", SValue::FromInt(4));
    EXPECT_EQ(pickup->GetGrenadeType(), 0);
    pickup->Set("TimeToLive", SValue::FromFloat(0.0f));
    EXPECT_FLOAT_EQ(pickup->GetTimeToLive(), -1.0f);
    // Type 15 is no item: logged, nothing given.
    Player* hero = AddPlayer("Hero", 211, 0, {});
    LogCapture log;
    pickup->SetItemType(15);
    EXPECT_FALSE(pickup->PickItem(false, hero, -1));
}

TEST_F(PickupTest, WeaponsGiveAmmunitionOrTakeASlot)
{
    Weapon* ak = MakeWeapon("AK47", 1);
    Weapon* eagle = MakeWeapon("Desert_Eagle", 2);
    Weapon* laser = MakeWeapon("Laser", 3);
    ASSERT_TRUE(ak && eagle && laser);
    Player* hero = AddPlayer("Hero", 220, 0, {});
    Inventory* inventory = hero->GetInventory();
    ASSERT_NE(inventory, nullptr);

    PickupeableActor* pickup = AddPickup("Weapon", 221);
    pickup->Set("WeaponType", SValue::FromString("AK47"));
    int32_t slot = -2;
    ASSERT_TRUE(pickup->PickItem(false, hero, -1, &slot));
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(inventory->GetWeaponSlot(0), 1);
    // The same weapon again: ammunition only.
    const int32_t before = inventory->GetAmmo(1)->reserve + inventory->GetAmmo(1)->clip;
    ASSERT_TRUE(pickup->PickItem(false, hero, -1, &slot));
    EXPECT_EQ(inventory->GetAmmo(1)->reserve + inventory->GetAmmo(1)->clip, before + 30);
    EXPECT_EQ(inventory->GetWeaponSlot(1), -1);

    pickup->Set("WeaponType", SValue::FromString("Desert_Eagle"));
    ASSERT_TRUE(pickup->PickItem(false, hero, -1, &slot));
    EXPECT_EQ(slot, 1);
    // Both slots full: the new weapon replaces slot 1 and its ammunition goes.
    pickup->Set("WeaponType", SValue::FromString("Laser"));
    ASSERT_TRUE(pickup->PickItem(false, hero, -1, &slot));
    EXPECT_EQ(slot, 1);
    EXPECT_EQ(inventory->GetWeaponSlot(1), 3);
    EXPECT_EQ(inventory->GetAmmo(2), nullptr);
}

TEST_F(PickupTest, AHealingGunBecomesAMedikit)
{
    PickupeableActor* pickup = AddPickup("Weapon", 230);
    pickup->Set("WeaponType", SValue::FromString("Healing_Gun"));
    pickup->onUpdate();
    EXPECT_EQ(pickup->GetItemType(), PickupeableActor::ITEM_HP20);
}

TEST_F(PickupTest, AClientWaitsForTheHostsPacket)
{
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    network->SetSession(false, true);
    Player* hero = AddPlayer("Hero", 240, 0, {});
    hero->SetHealth(50.0f, 100.0f);
    PickupeableActor* pickup = AddPickup("HP+20", 241);
    EXPECT_FALSE(pickup->PickItem(false, hero, -1));
    EXPECT_FLOAT_EQ(hero->GetHealth(), 50.0f);
    network->SetRecording(true);
    network->SendItemPicked(241, 240, PickupeableActor::ITEM_HP20, -1);
    const std::vector<uint8_t> packet = network->GetSentPackets().at(0);
    EXPECT_TRUE(network->ReceiveMapObjectPacket(packet.data(), packet.size()));
    EXPECT_FLOAT_EQ(hero->GetHealth(), 85.0f);
    EXPECT_FALSE(pickup->IsEnabled());
    EXPECT_TRUE(pickup->IsWaitingRespawn());
}

TEST_F(PickupTest, ReceivedValuesOutOfRangeDropThePacket)
{
    AddPlayer("Hero", 250, 0, {});
    PickupeableActor* pickup = AddPickup("HP+20", 251);
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    auto picked = [](int32_t pickupID, int32_t characterID, uint8_t type, int8_t slot)
    {
        BitStream s;
        s.WriteU8(NetworkManager::PACKET_ITEM_PICKED);
        s.WriteI32(pickupID);
        s.WriteI32(characterID);
        s.WriteU8(type);
        s.WriteU8(static_cast<uint8_t>(slot));
        return s.GetBytes();
    };
    auto damage = [](int32_t id, float amount)
    {
        BitStream s;
        s.WriteU8(NetworkManager::PACKET_MAPACTOR_EVENT);
        s.WriteI32(id);
        for (float v : {amount, 0.0f, 0.0f, 0.0f, 0.0f})
            s.WriteFloat(v);
        return s.GetBytes();
    };
    auto event = [](uint8_t kind, uint64_t argument)
    {
        BitStream s;
        s.WriteU8(NetworkManager::PACKET_GAME_EVENT);
        s.WriteU8(kind);
        s.WriteU64(argument);
        return s.GetBytes();
    };
    const Case cases[] = {
        {"item type 15", picked(251, 250, 15, -1)},
        {"slot 2", picked(251, 250, 1, 2)},
        {"slot -2", picked(251, 250, 1, -2)},
        {"unknown pickup", picked(999, 250, 1, -1)},
        {"cut short", std::vector<uint8_t>{NetworkManager::PACKET_ITEM_PICKED, 251, 0}},
        {"NaN damage", damage(251, std::nanf(""))},
        {"unknown prop", damage(777, 5.0f)},
        {"weapon 18", event(2, 251u | (static_cast<uint64_t>(1 + 65536 * 18) << 32))},
        {"enabled 2", event(3, 251u | (2ull << 32))},
        {"power-up 12",
         []
         {
             BitStream s;
             s.WriteU8(19);
             s.WriteI32(12);
             s.WriteU8(1);
             return s.GetBytes();
         }()},
        {"power-up mask 16",
         []
         {
             BitStream s;
             s.WriteU8(19);
             s.WriteI32(1);
             s.WriteU8(16);
             return s.GetBytes();
         }()},
    };
    LogCapture log;
    for (const Case& k : cases)
    {
        EXPECT_FALSE(network->ReceiveMapObjectPacket(k.bytes.data(), k.bytes.size())) << k.what;
        EXPECT_TRUE(pickup->IsEnabled()) << k.what;
    }
}

TEST_F(PickupTest, TimeToLiveAndRespawn)
{
    PickupeableActor* pickup = AddPickup("Money", 260);
    pickup->Set("TimeToLive", SValue::FromFloat(0.5f));
    for (int i = 0; i < 31; ++i)
        pickup->onUpdate();
    EXPECT_FALSE(pickup->IsEnabled());

    PickupeableActor* respawning = AddPickup("Money", 261);
    respawning->Set("ReSpawnTime", SValue::FromFloat(1.0f));
    respawning->OnPicked();
    for (int i = 0; i < 59; ++i)
        respawning->onUpdate();
    EXPECT_FALSE(respawning->IsEnabled());
    respawning->onUpdate();
    respawning->onUpdate();
    EXPECT_TRUE(respawning->IsEnabled());
}

} // namespace Keystone::Test
