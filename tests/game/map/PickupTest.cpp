/*
 * Checks what happens when a player takes a pickup: the health, ammunition and charge gained, the
 * message and sounds, the look, and the way back after a respawn time. Tests build a pickup
 * through AddPickup, call PickItem or OnPicked on it directly, and step time by calling onUpdate
 * by hand at 60 updates to the second. Network tests instead feed packets to
 * ReceiveMapObjectPacket. PickupLookTest extends the first fixture with sound, particle and
 * statistics support. Network ids tie players, pickups and packets together, so they must not
 * collide within a test.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/audio/SoundManager.h"
#include "engine/particles/Particle.h"
#include "engine/particles/ParticleManager.h"
#include "game/actors/PowerUp.h"
#include "game/flow/AchievementsManager.h"
#include "game/net/BitStream.h"
#include "tests/support/TestStream.h"
#include "game/render/RendererTundra.h"
#include "tests/game/map/MapObjectsTestSupport.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{

// Base fixture for the tests here. It adds one helper for putting a pickup into the scene and
// empties the slots before the shared fixture is taken down.
class PickupTest : public MapObjectsFixture
{
protected:
    void TearDown() override
    {
        // Runs before the base TearDown, while what the base fixture set up is still in place.
        ClearSlots();
        MapObjectsFixture::TearDown();
    }

    // Sets id, place and type before the pickup joins the scene, then runs one frame, so the
    // caller gets a pickup that has already been through a scene update. Attributes a test sets
    // afterwards therefore change a live pickup. The id must differ from those of the players and
    // other pickups in the test.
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

// The number in the type name is not the health given: HP+20 adds 35, so 50 becomes 85, and 90
// stops at the maximum of 100. At full health PickItem returns false and the health stays as it
// was.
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
        // Set after AddPickup, whose frame would otherwise run between setting the health and
        // taking the item. The second argument is the cap the table relies on.
        hero->SetHealth(k.health, 100.0f);
        EXPECT_EQ(pickup->PickItem(false, hero, -1), k.taken) << k.type << k.health;
        EXPECT_FLOAT_EQ(hero->GetHealth(), k.after) << k.type << k.health;
    }
}

// The second PickItem comes with no update in between, so it is refused as well but adds no second
// message. Both player and pickup stand at the origin, which lets onUpdate find the player by
// itself later on.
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
    // An ASSERT, since the lines below index both entries and must not run on a shorter list.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].colour.x, 0.0f);
    EXPECT_FLOAT_EQ(shown[0].position.y, hero->GetPos().y + 1.9f);
    EXPECT_FLOAT_EQ(shown[1].colour.y, 0.94f);
    // No localisation table here: the key shows with the missing-text mark.
    EXPECT_EQ(shown[1].text, "HealthFull(NO LOCALIZADO)");
    EXPECT_FLOAT_EQ(shown[1].size, 0.3f);
    RendererTundra::ClearBillboards();
    // Standing on it, the player sees it again once the 4 s have passed, not every frame.
    for (int i = 0; i < 4 * 60 - 2; ++i)
        pickup->onUpdate();
    // 238 updates are about 3.97 s, still inside the wait; the next four bring it to 242, about
    // 4.03 s. The two updates of slack on either side keep float rounding from deciding the
    // result.
    EXPECT_EQ(pickup->GetMessageCount(), 1);
    for (int i = 0; i < 4; ++i)
        pickup->onUpdate();
    EXPECT_EQ(pickup->GetMessageCount(), 2);
    game->SetLocalPlayer(0, -1);
}

// Out-of-range numbers must not reach the fields: power-up 12 and grenade 4 leave the value at 0,
// while 11, the highest power-up tried, is accepted. A time to live of 0 reads back as -1.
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

// One pickup is retyped and taken four times, walking through the inventory cases in order: empty
// slot 0, weapon already held, empty slot 1, both slots full. Each step depends on the slots left
// by the one before.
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
    // Starts at -2, which is neither a slot nor the -1 used for none, so the check for 0 proves
    // that PickItem wrote the result.
    int32_t slot = -2;
    ASSERT_TRUE(pickup->PickItem(false, hero, -1, &slot));
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(inventory->GetWeaponSlot(0), 1);
    // The same weapon again: ammunition only.
    const int32_t before = inventory->GetAmmo(1)->reserve + inventory->GetAmmo(1)->clip;
    ASSERT_TRUE(pickup->PickItem(false, hero, -1, &slot));
    // Clip and reserve are added up so the check holds wherever the 30 rounds land. GetAmmo takes
    // the weapon's id, not its slot.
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

// The change happens in onUpdate, not in the setter, so the test needs one update before it reads
// the type.
TEST_F(PickupTest, AHealingGunBecomesAMedikit)
{
    PickupeableActor* pickup = AddPickup("Weapon", 230);
    pickup->Set("WeaponType", SValue::FromString("Healing_Gun"));
    pickup->onUpdate();
    EXPECT_EQ(pickup->GetItemType(), PickupeableActor::ITEM_HP20);
}

// On a client PickItem returns false and changes nothing; the take is applied when the packet
// arrives. The packet then does the whole job: 50 + 35 = 85 health, the pickup disabled and its
// respawn wait begun.
TEST_F(PickupTest, AClientWaitsForTheHostsPacket)
{
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    network->SetSession(false, true);
    Player* hero = AddPlayer("Hero", 240, 0, {});
    hero->SetHealth(50.0f, 100.0f);
    PickupeableActor* pickup = AddPickup("HP+20", 241);
    EXPECT_FALSE(pickup->PickItem(false, hero, -1));
    EXPECT_FLOAT_EQ(hero->GetHealth(), 50.0f);
    // Recording starts after the refused PickItem, so the packet at index 0 is the one
    // SendItemPicked writes on the next line. That packet is then handed back as if the host had
    // sent it.
    network->SetRecording(true);
    network->SendItemPicked(241, 240, PickupeableActor::ITEM_HP20, -1);
    const std::vector<uint8_t> packet = network->GetSentPackets().at(0);
    EXPECT_TRUE(network->ReceiveMapObjectPacket(packet.data(), packet.size()));
    EXPECT_FLOAT_EQ(hero->GetHealth(), 85.0f);
    EXPECT_FALSE(pickup->IsEnabled());
    EXPECT_TRUE(pickup->IsWaitingRespawn());
}

// Cases start from ids 251 and 250, which exist here, and spoil one field at a time, so a refusal
// can be put down to that field. The bytes are written by hand because they must carry values a
// normal sender would not.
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
        TestStream s;
        s.WriteU8(NetworkManager::PACKET_ITEM_PICKED);
        s.WriteI32(pickupID);
        s.WriteI32(characterID);
        s.WriteU8(type);
        // The signed slot travels as one byte, so -1 goes out as 255 and -2 as 254; the receiver
        // has to turn it back into a signed value before checking the range.
        s.WriteU8(static_cast<uint8_t>(slot));
        return s.GetBytes();
    };
    // Only the first of the five floats varies. NaN needs its own case because ordered comparisons
    // with it are false, so a plain check for too small or too large would let it through.
    auto damage = [](int32_t id, float amount)
    {
        TestStream s;
        s.WriteU8(NetworkManager::PACKET_MAPACTOR_EVENT);
        s.WriteI32(id);
        for (float v : {amount, 0.0f, 0.0f, 0.0f, 0.0f})
            s.WriteFloat(v);
        return s.GetBytes();
    };
    // The 64-bit argument packs the pickup's id into the low 32 bits and the value into the high
    // 32. For weapon 18 the high part is 1 + 65536 * 18, so 18 sits in its upper 16 bits and 1 in
    // the lower. The value is widened to 64 bits before the shift, as shifting a 32-bit number by
    // 32 is undefined.
    auto event = [](uint8_t kind, uint64_t argument)
    {
        TestStream s;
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
             // Type 12 is one past the highest the PowerUpType setter accepts; the mask of 1 is
             // kept small so that the type is the field at fault.
             TestStream s;
             s.WriteU8(19);
             s.WriteI32(12);
             s.WriteU8(1);
             return s.GetBytes();
         }()},
        {"power-up mask 16",
         []
         {
             // Here the type is in range and the mask is not: 16 is the first value that needs a
             // fifth bit.
             TestStream s;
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
        // The same pickup serves the whole table, so a packet that got through and disabled it
        // would show up here.
        EXPECT_TRUE(pickup->IsEnabled()) << k.what;
    }
}

// At 60 updates to the second, 0.5 s is 30 updates, and the 31st allows for rounding. The respawn
// of 1 s is checked from both sides: still disabled after 59 updates, back after 61. OnPicked
// starts that wait without needing a player.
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

// ---------------------------------------------------------------------------------------
// Looks, sounds and statistics: the resources a pickup shows by item type, the sounds of a
// take, and the local player's pickup counters.

// A sound that remembers where it was played.
class PickupSound : public Sound
{
    KS_PLUGIN_CLASS(PickupSound, "PickupSound")
    KS_PROTOTYPE(PickupSound)

public:
    void Play3D(const Vector3& position, bool) override { plays.push_back(position); }
    std::vector<Vector3> plays;
};

// Adds the managers that pickups draw their sounds and particles from, and keeps the pickup
// counters from leaking between tests.
class PickupLookTest : public PickupTest
{
protected:
    void CreateMorePlugins() override
    {
        PickupTest::CreateMorePlugins();
        // The managers are created before the classes registered under them, since each is passed
        // as the parent.
        sounds = CreatePlugin<SoundManager>(root);
        CreatePlugin<PickupSound>(sounds);
        particles = CreatePlugin<ParticleManager>(root);
        CreatePlugin<Particle>(particles);
        CreatePlugin<ParticleInstance>(particles);
    }
    void SetUp() override
    {
        PickupTest::SetUp();
        // AchievementsManager is one shared object, so counts from an earlier test would still be
        // there. It is reset before and after each test of this fixture.
        AchievementsManager::Get().Reset();
    }
    void TearDown() override
    {
        AchievementsManager::Get().Reset();
        game->SetLocalPlayer(0, -1);
        PickupTest::TearDown();
    }

    // Gives nullptr when the resource could not be made or is not a PickupSound, so callers can
    // test the result before using it.
    PickupSound* MakeSound(const char* name)
    {
        return dynamic_cast<PickupSound*>(sounds->CreateResource("PickupSound", name));
    }

    // The master name of what the pickup shows in the element ("" for nothing).
    static std::string Shown(PickupeableActor* pickup, uint32_t element)
    {
        // Either step may give null: the element can be empty, or its instance can lack a master.
        // Both end as the empty string, which the table uses for nothing shown.
        ResourceInstance* instance = pickup->GetResource(element);
        Resource* master = instance != nullptr ? instance->GetMaster() : nullptr;
        return master != nullptr ? std::string(master->GetName().c_str()) : std::string();
    }

    SoundManager* sounds = nullptr;
    ParticleManager* particles = nullptr;
};

// Element 0 holds the item itself and element 1 the sparkle or, for a life, the circle. The
// resources are created first under the names the pickup looks up. Turret/Minigun has none of its
// own here, so it falls back to FX/Turret.
TEST_F(PickupLookTest, LooksByItemTypeAsTable)
{
    const std::string sparkle = "FX/Pickups/Weapon_pickups_fx_1";
    for (const char* name : {"Items/Medikit_A.obj", "Items/Life_A.obj", "Items/Items_Circle_Life.obj",
                             "Items/Money.obj", "Items/AK47_pickup.obj"})
        ASSERT_NE(meshes->CreateResource("MeshResource", name), nullptr);
    for (const char* name : {"FX/Pickups/Medikit_pickups_fx_1", sparkle.c_str()})
        ASSERT_NE(particles->CreateResource("Particle", name), nullptr);
    for (const char* name : {"FX/Ultra_Charge/Ultra_charge_drop", "FX/PowerUp/ARMOR",
                             "FX/Grenade/Freeze/1_Throwable", "FX/Pickups/Turret/Tesla", "FX/Turret"})
        ASSERT_NE(userData->CreateResource("EffectEntityTemplate", name), nullptr);
    Weapon* ak = MakeWeapon("AK47", 1);
    // The weapon names its own pickup mesh, which must already exist for FindResource to return
    // it. The table reaches this weapon with WeaponType 0 although it was made with id 1, so the
    // two numbers are not the same.
    ak->Set("WeaponPickupModel", SValue::FromObject(meshes->FindResource("Items/AK47_pickup.obj")));
    struct Case
    {
        const char* type;
        const char* subAttribute; // nullptr: none
        int32_t sub;
        std::string first;
        std::string second;
    };
    const Case cases[] = {
        {"None", nullptr, 0, "", ""},
        {"HP+50", nullptr, 0, "Items/Medikit_A.obj", "FX/Pickups/Medikit_pickups_fx_1"},
        {"Live", nullptr, 0, "Items/Life_A.obj", "Items/Items_Circle_Life.obj"},
        {"UltraCharge", nullptr, 0, "FX/Ultra_Charge/Ultra_charge_drop", ""},
        {"Money", nullptr, 0, "Items/Money.obj", ""},
        {"Weapon", "WeaponType", 0, "Items/AK47_pickup.obj", sparkle},
        {"PowerUp", "PowerUpType", 8, "FX/PowerUp/ARMOR", sparkle},
        {"Grenade", "GrenadeType", 2, "FX/Grenade/Freeze/1_Throwable", sparkle},
        {"Turret/Tesla", nullptr, 0, "FX/Pickups/Turret/Tesla", sparkle},
        {"Turret/Minigun", nullptr, 0, "FX/Turret", sparkle}, // no look of its own
    };
    int32_t id = 500;
    for (const Case& k : cases)
    {
        // Built by hand rather than with AddPickup, because the sub-type has to be set before the
        // pickup enters the scene and picks its look.
        auto* pickup = Make<PickupeableActor>("PickupeableActor", "Look");
        pickup->Set("NetworkID", SValue::FromInt(id++));
        pickup->Set("ItemType", SValue::FromString(k.type));
        if (k.subAttribute != nullptr)
            pickup->Set(k.subAttribute, SValue::FromInt(k.sub));
        scene->AddObject(pickup);
        Frame();
        EXPECT_EQ(Shown(pickup, 0), k.first) << k.type;
        EXPECT_EQ(Shown(pickup, 1), k.second) << k.type;
        // Each pickup leaves before the next one is added, and the extra frame lets the removal
        // take effect.
        scene->RemoveObject(pickup);
        Frame();
    }
}

TEST_F(PickupLookTest, TheLookFollowsTheSwitchAndBobs)
{
    meshes->CreateResource("MeshResource", "Items/Medikit_A.obj");
    particles->CreateResource("Particle", "FX/Pickups/Medikit_pickups_fx_1");
    userData->CreateResource("EffectEntityTemplate", "FX/Ultra_Charge/Ultra_charge_drop");
    PickupeableActor* medikit = AddPickup("HP+20", 520);
    ResourceInstance* sparkle = medikit->GetResource(1);
    ASSERT_NE(sparkle, nullptr);
    EXPECT_TRUE(sparkle->Get("Enabled").ToBool());
    // The shown item bobs: 0.5 + 0.125 sin(5 t) over its place.
    for (int i = 0; i < 6; ++i)
        medikit->onUpdate();
    const float t = 6.0f / 60.0f;
    // Six updates give t = 0.1 s, so the height is 0.5 + 0.125 * sin(0.5), about 0.56. The clock
    // counts only these six; the frame run inside AddPickup would shift the result by far more
    // than the tolerance.
    EXPECT_NEAR(medikit->GetResource(0)->Get("Pos").ToVector3().y, 0.5f + 0.125f * std::sin(5.0f * t), 1e-4f);
    // Taken: hidden, the sparkle off; a mesh look stays for the way back.
    medikit->OnPicked();
    // The sparkle instance fetched before the take is still read here: it is switched off, not
    // removed. The item is hidden by a scale of zero.
    EXPECT_FALSE(sparkle->Get("Enabled").ToBool());
    EXPECT_EQ(medikit->GetScale(), (Vector3{0, 0, 0}));
    EXPECT_NE(medikit->GetResource(0), nullptr);

    // An effect look leaves when the pickup is taken and comes back fresh.
    PickupeableActor* charge = AddPickup("UltraCharge", 521);
    ResourceInstance* first = charge->GetResource(0);
    ASSERT_NE(first, nullptr);
    charge->OnPicked();
    EXPECT_EQ(charge->GetResource(0), nullptr);
    charge->Set("Enabled", SValue::FromBool(true));
    EXPECT_NE(charge->GetResource(0), nullptr);
    EXPECT_EQ(charge->GetResource(1), nullptr); // ultra charge shows no sparkle
    // Leaving the scene takes the look along.
    scene->RemoveObject(medikit);
    Frame();
    EXPECT_EQ(medikit->GetResource(0), nullptr);
    EXPECT_EQ(medikit->GetResource(1), nullptr);
}

// A medikit is heard only when the local player takes it, a grenade also when another player does.
// The standard grenade's sound is there to show whether a freeze pickup plays the wrong one.
TEST_F(PickupLookTest, SoundsOfATakeAsTable)
{
    PickupSound* health = MakeSound("audio/characters/players/all/health.ogg");
    PickupSound* freeze = MakeSound("audio/weapons/players/grenades/freeze/pickup.ogg");
    PickupSound* standard = MakeSound("audio/weapons/players/grenades/standard/pickup.ogg");
    ASSERT_NE(health, nullptr);
    Player* hero = AddPlayer("Hero", 530, 0, {});
    Player* mate = AddPlayer("Mate", 531, 1, {});
    game->SetLocalPlayer(530, 0);
    struct Case
    {
        const char* what;
        const char* type;
        int32_t grenade;
        Player* who;
        PickupSound* heard; // nullptr: none of them
    };
    const Case cases[] = {
        {"the local player's medikit", "HP+20", 0, hero, health},
        {"another player's medikit is silent here", "HP+20", 0, mate, nullptr},
        {"a freeze grenade, whoever takes it", "Grenade", 2, mate, freeze},
    };
    int32_t id = 532;
    for (const Case& k : cases)
    {
        health->plays.clear();
        freeze->plays.clear();
        standard->plays.clear();
        // The id doubles as the x coordinate, so the pickups lie at x = 532, 533 and 534 and a
        // sound played at another pickup's place would not match. It must be read before AddPickup
        // advances the id.
        const Vector3 at{static_cast<float>(id), 0.0f, 2.0f};
        PickupeableActor* pickup = AddPickup(k.type, id++, at);
        pickup->Set("GrenadeType", SValue::FromInt(k.grenade));
        // At 50 of 100 health the medikit cannot be refused for full health.
        k.who->SetHealth(50.0f, 100.0f);
        ASSERT_TRUE(pickup->PickItem(false, k.who, -1)) << k.what;
        const std::size_t heard = health->plays.size() + freeze->plays.size() + standard->plays.size();
        EXPECT_EQ(heard, k.heard != nullptr ? 1u : 0u) << k.what;
        if (k.heard != nullptr && !k.heard->plays.empty())
        {
            EXPECT_EQ(k.heard->plays[0], at) << k.what; // at the pickup
        }
    }
}

// Gains go to the slot of whoever takes the item, but the statistics count only the local player.
// With an amount of 3, the mate's take puts 3 in slot 1 and leaves slot 0 and the counter at 0;
// the hero's take then gives slot 0 exactly 3, where a double grant would give 6.
TEST_F(PickupLookTest, TheLocalPlayersUltraChargeAndWeaponPickupsCount)
{
    // A hosted game: the mate is another machine's player.
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    network->SetSession(true, true);
    // Set by id and slot before the hero is added, so it does not depend on the player existing
    // yet.
    game->SetLocalPlayer(540, 0);
    Player* hero = AddPlayer("Hero", 540, 0, {});
    Player* mate = AddPlayer("Mate", 541, 1, {});
    Weapon* ak = MakeWeapon("AK47", 1);
    ASSERT_NE(ak, nullptr);
    AchievementsManager& record = AchievementsManager::Get();

    PickupeableActor* charge = AddPickup("UltraCharge", 542);
    charge->Set("Amount", SValue::FromInt(3));
    ASSERT_TRUE(charge->PickItem(false, mate, -1));
    EXPECT_FLOAT_EQ(game->GetPlayerSlot(1).ultraCharge, 3.0f);
    EXPECT_FLOAT_EQ(game->GetPlayerSlot(0).ultraCharge, 0.0f);
    EXPECT_EQ(record.GetUltraChargePickups(), 0);
    // The local player's own slot gains the amount once, not twice.
    ASSERT_TRUE(charge->PickItem(false, hero, -1));
    EXPECT_FLOAT_EQ(game->GetPlayerSlot(0).ultraCharge, 3.0f);
    EXPECT_EQ(record.GetUltraChargePickups(), 1);

    PickupeableActor* gun = AddPickup("Weapon", 543);
    gun->Set("WeaponType", SValue::FromString("AK47"));
    ASSERT_TRUE(gun->PickItem(false, mate, -1));
    EXPECT_EQ(record.GetWeaponPickups(), 0);
    ASSERT_TRUE(gun->PickItem(false, hero, -1));
    ASSERT_TRUE(gun->PickItem(false, hero, -1)); // ammunition counts as a weapon pickup too
    EXPECT_EQ(record.GetWeaponPickups(), 2);
    // The fixture's TearDown resets the local player and the counters but not the session, so the
    // test ends it here.
    network->SetSession(false, false);
}

} // namespace Keystone::Test
