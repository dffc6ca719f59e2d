/*
 * Hits characters with bullets, explosions, sprays and direct damage calls, and checks the value
 * each call returns against the health, heat, push, death request, score and network messages it
 * leaves behind. The fixture adds players, inventories and weapons to the game scene and puts play
 * on a fixed frame; its helpers hand the tests weapons with known values and creatures or players
 * that have already joined the scene. A hit names its attacker by network id, so the attacker has
 * to be in the level before the hit, while -1 stands for no attacker. Recorded messages and
 * session flags belong to the shared network manager, and tests that use them set both anew. A
 * derived fixture adds materials and skinned models for blood decals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/kernel/Random.h"
#include "engine/render/Material.h"
#include "engine/render/Renderer.h"
#include "game/actors/Character.h"
#include "game/actors/Inventory.h"
#include "game/actors/Player.h"
#include "game/flow/AchievementsManager.h"
#include "game/frontend/GUIInGame.h"
#include "game/frontend/GameGUI.h"
#include "game/map/FiredDecal.h"
#include "tests/game/GameTestSupport.h"
#include "tests/game/actors/ActorsTestSupport.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{

// Hits, damage, body heat and death, headless: weapons are stand-ins read by attribute, the
// network's messages are recorded, the game runs on a fixed frame.
class CharacterDamageTest : public GameSceneFixture
{
protected:
    // Turns frame counts into times: 15 frames are a quarter second, 25 are about 0.417 s.
    static constexpr float kFrame = 1.0f / 60.0f;

    // The base call makes the game, physics and network plugins first. The manager list is then
    // assigned, not appended to, so a derived fixture has to add its own managers after calling
    // this one.
    void CreateMorePlugins() override
    {
        GameSceneFixture::CreateMorePlugins();
        CreatePlugin<Inventory>(root);
        CreatePlugin<Player>(root);
        weapons = CreatePlugin<WeaponManager>(root);
        moreManagers = {weapons};
    }
    // The base set-up must come first: it makes the plugins that the pointers used below refer to,
    // and takes the game back to no state before play is started here. The script tables come last
    // and answer 0 for any creature type, so a test that wants points replaces them.
    void SetUp() override
    {
        GameSceneFixture::SetUp();
        // Set before play starts, because StartPlayWithoutPhysics already runs a frame.
        Game::SetFixedFrameSeconds(kFrame);
        // The same seed for each test keeps random draws repeatable, whichever tests ran before.
        SeedRandom(11);
        StartPlayWithoutPhysics();
        network->SetRecording(true);
        AchievementsManager::Get().Reset();
        // The game scripts' tables, empty: players (never saved) run the creature-values script.
        scripts->RunNow("function SetCreatureValues(i) end\n"
                        "EnemyScoreTable = setmetatable({}, { __index = function() return 0 end })\n"
                        "FinalBlowPointsFactor = 0\n",
                        nullptr);
    }
    // Runs its own resets before the base tear-down, since they still go through the game and
    // network pointers.
    void TearDown() override
    {
        Game::SetFixedFrameSeconds(0.0f);
        CharacterActions::ClearActionFunctions();
        network->SetRecording(false);
        network->SetSession(false, false);
        // PlayerIn leaves pointers to the test's players in these slots, so they are emptied while
        // the scene still stands.
        for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
            game->GetPlayerSlot(i) = PlayerSlot();
        GameSceneFixture::TearDown();
    }

    // Starts from MakePlainWeapon and then sets the given attributes in order, so a listed value
    // replaces the plain one. What is not listed stays plain: friendly fire at 1, which lets
    // creatures hurt each other in full, and a repel force of 0, so a test that looks at the push
    // has to ask for one.
    Resource* Weapon(const char* name, std::initializer_list<std::pair<const char*, SValue>> values = {})
    {
        Resource* weapon = MakePlainWeapon(weapons, name);
        EXPECT_NE(weapon, nullptr);
        for (const auto& [attribute, value] : values)
            weapon->Set(attribute, value);
        return weapon;
    }
    // Returns a creature that has already spent a frame in the scene with its hit factor at 1. The
    // network id should be unique within a test, as hits look up their attacker by it.
    Character* Creature(const char* name, int32_t type, int32_t networkID, const Vector3& pos = {})
    {
        return JoinCreature<Character>("Character", name, type, networkID, pos);
    }
    // Joins a player and enters it in the game's slot, where kills and score are counted. The
    // creature type follows the slot: 96 for slot 0, 97 for slot 1. This does not make it the
    // local player; tests that depend on that call SetLocalPlayer themselves.
    Player* PlayerIn(int32_t slot, const char* name, int32_t networkID, const Vector3& pos = {})
    {
        auto* player = JoinCreature<Player>("Player", name, 96 + slot, networkID, pos);
        player->Set("TeamID", I(1)); // the players' side
        game->GetPlayerSlot(slot).character = player;
        game->GetPlayerSlot(slot).characterType = PlayerSlot::kFirstPlayer;
        return player;
    }
    static SValue F(float v) { return SValue::FromFloat(v); }
    static SValue I(int32_t v) { return SValue::FromInt(v); }

    WeaponManager* weapons = nullptr;
};

// A weapon of damage type 1 carries two amounts: Damage for health and DamageTypeValue for heat.
// Type 5 loses no health but warms from 100 to 130; type 31 does lose the 20 points. The returned
// value counts health damage alone, so the 0 for the zombie does not mean the hit was ignored.
TEST_F(CharacterDamageTest, FireHurtsOnlyTheZombieficatorButHeatsEveryone)
{
    Resource* torch = Weapon("Torch", {{"DamageType", I(1)}, {"Damage", F(20)}, {"DamageTypeValue", F(30)}});
    Character* zombie = Creature("Zombie", 5, 10);
    Character* zombieficator = Creature("Machine", 31, 11);
    EXPECT_EQ(zombie->HitByBullet(Vector3{0, 1, -2}, Vector3{0, 0, 1}, torch, -1), 0.0f);
    EXPECT_EQ(zombie->GetHealth(), 100.0f);
    EXPECT_EQ(zombie->GetBodyHeat(), 130.0f);
    EXPECT_EQ(zombieficator->HitByBullet(Vector3{0, 1, -2}, Vector3{0, 0, 1}, torch, -1), 20.0f);
    EXPECT_EQ(zombieficator->GetHealth(), 80.0f);
}

// Each protection is tried alone, with the one before it lifted first, so a pass cannot be owed to
// a leftover setting. The single health check at the end covers all five hits.
TEST_F(CharacterDamageTest, HitFactorZeroInvulnerableAndUntouchableTypesTakeNothing)
{
    Resource* gun = Weapon("Gun", {{"Damage", F(10)}});
    Character* c = Creature("Target", 5, 10);
    c->GetActions().hitFactor = 0.0f;
    EXPECT_EQ(c->HitByBullet(Vector3{}, Vector3{0, 0, 1}, gun, -1), 0.0f);
    EXPECT_EQ(c->HitByExplosion(c->GetPos(), gun, -1), 0.0f);
    EXPECT_EQ(c->HitBySpray(Vector3{0, 0, -1}, gun, -1), 0.0f);
    c->GetActions().hitFactor = 1.0f;
    c->Set("Invulnerable", SValue::FromBool(true));
    EXPECT_EQ(c->HitByBullet(Vector3{}, Vector3{0, 0, 1}, gun, -1), 0.0f);
    c->Set("Invulnerable", SValue::FromBool(false));
    c->SetCreatureType(-1);
    EXPECT_EQ(c->HitByBullet(Vector3{}, Vector3{0, 0, 1}, gun, -1), 0.0f);
    EXPECT_EQ(c->GetHealth(), 100.0f);
}

// The pause is half a second. After 25 frames (about 0.417 s) the creature still takes nothing and
// both movement factors are 0; the hits tried during the pause must not be saved up, so the first
// one after it costs exactly 10.
TEST_F(CharacterDamageTest, CreaturesPausedByALevelScriptTakeNoHitsAndStandStillUntilThePauseRunsOut)
{
    Resource* gun = Weapon("Gun", {{"Damage", F(10)}});
    Character* c = Creature("Target", 5, 10);
    scripts->RunNow("gGame.PauseCreatures(0.5)", nullptr);
    EXPECT_EQ(c->HitByBullet(Vector3{}, Vector3{0, 0, 1}, gun, -1), 0.0f);
    for (int frame = 0; frame < 25; ++frame) // 0.42 s of the 0.5
        Frame();
    EXPECT_EQ(c->HitByBullet(Vector3{}, Vector3{0, 0, 1}, gun, -1), 0.0f);
    EXPECT_EQ(c->GetActions().translationFactor, 0.0f);
    EXPECT_EQ(c->GetActions().rotationFactor, 0.0f);
    EXPECT_EQ(c->GetHealth(), 100.0f);
    // Now 35 frames, about 0.583 s, have passed. The remaining time must read exactly 0, not a
    // small negative rest.
    for (int frame = 0; frame < 10; ++frame)
        Frame();
    EXPECT_EQ(c->GetPauseTime(), 0.0f);
    EXPECT_EQ(c->HitByBullet(Vector3{}, Vector3{0, 0, 1}, gun, -1), 10.0f);
    EXPECT_EQ(c->GetHealth(), 90.0f);
}

// Gun, victim and direction are the same in both hits and only the attacker's id differs. The
// hostage is creature type 4. The zombie's bullet counts in full because the plain weapon's
// friendly-fire factor is 1.
TEST_F(CharacterDamageTest, APlayersBulletSparesAHostageACreaturesDoesNot)
{
    Resource* gun = Weapon("Gun", {{"Damage", F(10)}});
    Player* hero = PlayerIn(0, "Hero", 20, Vector3{5, 0, 0});
    Character* zombie = Creature("Zombie", 5, 21, Vector3{-5, 0, 0});
    Character* hostage = Creature("Minita", 4, 22);
    EXPECT_EQ(hostage->HitByBullet(Vector3{}, Vector3{1, 0, 0}, gun, hero->GetNetworkID()), 0.0f);
    EXPECT_EQ(hostage->GetHealth(), 100.0f);
    EXPECT_EQ(hostage->HitByBullet(Vector3{}, Vector3{1, 0, 0}, gun, zombie->GetNetworkID()), 10.0f);
    EXPECT_EQ(hostage->GetHealth(), 90.0f);
}

// The survival waves scale only what creatures do to players, and only in the survival modes.
TEST_F(CharacterDamageTest, TheSurvivalFactorScalesCreaturesHittingPlayers)
{
    Resource* gun = Weapon("Gun", {{"Damage", F(10)}});
    Player* hero = PlayerIn(0, "Hero", 20, Vector3{5, 0, 0});
    Player* friendPlayer = PlayerIn(1, "Friend", 23, Vector3{0, 0, 5});
    Character* zombie = Creature("Zombie", 5, 21, Vector3{-5, 0, 0});
    Character* other = Creature("Other", 5, 22);
    game->SetLocalPlayer(hero->GetNetworkID(), 0);
    // The factor is kept even though the mode is cooperative, but the getter answers 1 until a
    // survival mode is set. The loop below relies on this: it changes the mode alone and finds the
    // 2 again.
    game->SetSurvivalDamageFactor(2.0f);
    EXPECT_EQ(game->GetSurvivalDamageFactor(), 1.0f); // cooperative: no survival
    EXPECT_EQ(hero->HitByBullet(Vector3{}, Vector3{1, 0, 0}, gun, zombie->GetNetworkID()), 10.0f);

    struct Case
    {
        int32_t mode;
        // Also gives the factor the getter should report: 20 / 10 = 2 in the two survival modes,
        // 10 / 10 = 1 in deathmatch.
        float expected; // a creature's 10 points on a player
    };
    for (const Case& c : {Case{Game::GM_SURVIVAL, 20.0f}, Case{Game::GM_TIMED_SURVIVAL, 20.0f},
                          Case{Game::GM_DEATHMATCH, 10.0f}})
    {
        game->SetGameMode(c.mode);
        EXPECT_EQ(game->GetSurvivalDamageFactor(), c.expected / 10.0f) << c.mode;
        // The hero is never healed between cases, so the loss is measured from the health just
        // before each hit.
        const float before = hero->GetHealth();
        EXPECT_EQ(hero->HitByBullet(Vector3{}, Vector3{1, 0, 0}, gun, zombie->GetNetworkID()), c.expected)
            << c.mode;
        EXPECT_EQ(hero->GetHealth(), before - c.expected) << c.mode;
    }
    // A player's hit on a player, and anyone's hit on a creature, stay as they are.
    game->SetGameMode(Game::GM_SURVIVAL);
    EXPECT_EQ(friendPlayer->HitByBullet(Vector3{}, Vector3{0, 0, 1}, gun, hero->GetNetworkID()), 10.0f);
    EXPECT_EQ(other->HitByBullet(Vector3{}, Vector3{1, 0, 0}, gun, zombie->GetNetworkID()), 10.0f);
    EXPECT_EQ(other->HitByBullet(Vector3{}, Vector3{1, 0, 0}, gun, hero->GetNetworkID()), 10.0f);
    // Mode and factor go back to neutral here because this fixture's TearDown does not touch them.
    game->SetGameMode(Game::GM_COOPERATIVE);
    game->SetSurvivalDamageFactor(1.0f);
}

// Two things decide the factor: whether the weapon's filter lets the victim's side be hit, and,
// for a victim on the attacker's own side, the friendly-fire factor. An enemy that passes the
// filter takes the full 1, an ally that passes takes 0.25, and whoever the filter spares takes 0.
TEST_F(CharacterDamageTest, TheTargetFilterAndFriendlyFireScaleTheHit)
{
    Player* hero = PlayerIn(0, "Hero", 20, Vector3{5, 0, 0});
    Character* zombie = Creature("Zombie", 5, 21);
    struct Case
    {
        int32_t filter;
        Character* attacker;
        float factor;
    };
    // The position in the array equals the FireConfiguration value, so a case's filter number also
    // picks its weapon.
    Resource* weapons[3] = {
        Weapon("Enemies", {{"FireConfiguration", I(0)}, {"FriendlyFireFactor", F(0.25f)}}),
        Weapon("All", {{"FireConfiguration", I(1)}, {"FriendlyFireFactor", F(0.25f)}}),
        Weapon("Allies", {{"FireConfiguration", I(2)}, {"FriendlyFireFactor", F(0.25f)}})};
    // Creatures are on one side (also with no attacker at all), the hero on the other.
    const Case cases[] = {{0, hero, 1.0f},     {0, nullptr, 0.0f}, {1, hero, 1.0f},
                          {1, nullptr, 0.25f}, {2, hero, 0.0f},    {2, nullptr, 0.25f}};
    // For example {1, nullptr} gives 0.25: without an attacker the zombie counts as hit by its own
    // side, which filter 1 allows but scales. {2, hero} gives 0, since filter 2 takes allies only.
    for (const Case& k : cases)
        EXPECT_EQ(Character::GetDamageFactorFrom(weapons[k.filter], k.attacker, zombie), k.factor)
            << k.filter << (k.attacker != nullptr ? " hero" : " none");
    // No weapon means no damage: the factor is 0 even for an enemy.
    EXPECT_EQ(Character::GetDamageFactorFrom(nullptr, hero, zombie), 0.0f);
    // A hit whose filter spares the victim does nothing at all.
    EXPECT_EQ(zombie->HitByBullet(Vector3{}, Vector3{0, 0, 1}, weapons[2], hero->GetNetworkID()), 0.0f);
    EXPECT_EQ(zombie->GetHealth(), 100.0f);
}

// A range of 10 reaches to 10 x 1.1 = 11 units, so 11.01 misses and 10.99 hits. The hit near the
// edge deals the same 40 as the one at the centre: damage does not fall off with distance.
TEST_F(CharacterDamageTest, AnExplosionReachesElevenTenthsOfItsRange)
{
    Resource* grenade = Weapon("Grenade", {{"Damage", F(40)}, {"Range", F(10)}});
    Character* c = Creature("Target", 5, 10, Vector3{0, 0, 0});
    EXPECT_EQ(c->HitByExplosion(Vector3{11.01f, 0, 0}, grenade, -1), 0.0f);
    EXPECT_EQ(c->HitByExplosion(Vector3{10.99f, 0, 0}, grenade, -1), 40.0f);
    // At its centre there is no direction: no push, and no NaN anywhere.
    EXPECT_EQ(c->HitByExplosion(Vector3{0, 0, 0}, grenade, -1), 40.0f);
    EXPECT_EQ(c->Push(), (Vector2{0.0f, 0.0f}));
    // 100 - 40 - 40 = 20. The exact comparison would also fail on a NaN, which equals nothing.
    EXPECT_EQ(c->GetHealth(), 20.0f);
}

// Trigger type 2 marks the continuous weapon, and each of its effects is divided by four: damage
// 40 / 4 = 10, push 2 / 4 = 0.5, heat 100 + 40 / 4 = 110. The second weapon differs only in
// lacking that trigger type and gives 40, 2 and 140. Both victims are type 31 because this damage
// type takes no health from an ordinary zombie.
TEST_F(CharacterDamageTest, AContinuousWeaponDealsPushesAndHeatsAQuarter)
{
    Resource* flamer = Weapon("Flamer", {{"DamageType", I(1)},
                                         {"Damage", F(40)},
                                         {"DamageTypeValue", F(40)},
                                         {"RepelForce", F(2)},
                                         {"TriggerType", I(2)}});
    Resource* burst = Weapon(
        "Burst", {{"DamageType", I(1)}, {"Damage", F(40)}, {"DamageTypeValue", F(40)}, {"RepelForce", F(2)}});
    Character* a = Creature("A", 31, 10);
    Character* b = Creature("B", 31, 11);
    EXPECT_EQ(a->HitBySpray(Vector3{0, 0, -1}, flamer, -1), 10.0f);
    EXPECT_EQ(b->HitBySpray(Vector3{0, 0, -1}, burst, -1), 40.0f);
    // The push is a vector on the ground whose y holds the world's z. The spray comes from z = -1,
    // so it pushes towards +z.
    EXPECT_NEAR(a->Push().y, 0.5f, 1e-6f);
    EXPECT_NEAR(b->Push().y, 2.0f, 1e-6f);
    EXPECT_EQ(a->GetBodyHeat(), 110.0f);
    EXPECT_EQ(b->GetBodyHeat(), 140.0f);
}

// While action 12 runs, a lethal hit stops at 1 health. The call still returns the 500 asked for,
// not the 99 really lost, so callers cannot work out the health from the returned value.
TEST_F(CharacterDamageTest, ALastStandLeavesOneAndHealingStopsAtTheMaximum)
{
    Character* c = Creature("Tough", 5, 10);
    c->GetActions().SetRunning(12, true);
    EXPECT_EQ(c->ApplyDamage(7, 500.0f, 0.0f, nullptr, 0, false, false, true, 0.0f), 500.0f);
    EXPECT_EQ(c->GetHealth(), 1.0f);
    EXPECT_FALSE(c->IsDead());
    c->GetActions().SetRunning(12, false);
    // Negative damage heals: 1 + 30 = 31. The next call would reach 331 and is cut to the maximum
    // of 100.
    c->ApplyDamage(0, -30.0f, 0.0f, nullptr, 0, false, false, true, 0.0f);
    EXPECT_EQ(c->GetHealth(), 31.0f);
    c->ApplyDamage(0, -300.0f, 0.0f, nullptr, 0, false, false, true, 0.0f);
    EXPECT_EQ(c->GetHealth(), 100.0f);
}

// Who applies a hit: the attacking player's machine, or the host (or a game without a
// session) for attackers that are not players; the others take the reported health.
TEST_F(CharacterDamageTest, OnlyTheAttackersMachineOrTheHostAppliesAHit)
{
    // The weapon needs a network id of its own, as the messages checked below name the weapon by
    // it.
    Resource* gun = Weapon("Gun", {{"Damage", F(10)}, {"NetworkID", I(7)}});
    Player* local = PlayerIn(0, "Local", 20, Vector3{5, 0, 0});
    Player* remote = PlayerIn(1, "Remote", 30, Vector3{-5, 0, 0});
    Character* zombie = Creature("Zombie", 5, 40, Vector3{0, 0, 5});
    game->SetLocalPlayer(local->GetNetworkID(), 0);
    game->Set("GameType", I(Game::kGameTypeNetwork));
    enum Role
    {
        HOST,
        CLIENT,
        ALONE
    };
    struct Case
    {
        Role role;
        Character* attacker;
        bool applied;
        bool sentBlood; // packet 5, the weapon hit's report
    };
    // The local player's hits apply in all three roles and the remote player's in none. Only the
    // zombie's depend on the role: the host and a game without a session apply them, a client does
    // not.
    const Case cases[] = {
        {HOST, local, true, true},   {HOST, remote, false, false},   {HOST, zombie, true, true},
        {CLIENT, local, true, true}, {CLIENT, remote, false, false}, {CLIENT, zombie, false, false},
        {ALONE, local, true, true},  {ALONE, remote, false, false},  {ALONE, zombie, true, true},
    };
    int index = 0;
    for (const Case& k : cases)
    {
        // The first flag says this machine is the host, the second that there is a session: HOST
        // gives (true, true), CLIENT (false, true), ALONE (false, false).
        network->SetSession(k.role == HOST, k.role != ALONE);
        // Recording is switched on anew for each case so that a case that sends nothing does not
        // find the report of the one before it.
        network->SetRecording(true);
        // A fresh victim with its own name and id for each case starts at full health, so 90 or
        // 100 is right whatever the earlier cases did.
        Character* victim = Creature(("Victim" + std::to_string(index)).c_str(), 6, 100 + index);
        const float damage =
            victim->HitByBullet(Vector3{0, 1, 0}, Vector3{0, 0, 1}, gun, k.attacker->GetNetworkID());
        const std::string label = std::to_string(index);
        EXPECT_EQ(damage, k.applied ? 10.0f : 0.0f) << label;
        EXPECT_EQ(victim->GetHealth(), k.applied ? 90.0f : 100.0f) << label;
        const auto& sent = network->GetSent();
        // The emptiness test has to come first, since back() on an empty list is undefined. The
        // report is expected as the last message sent.
        const bool blood = !sent.empty() && sent.back().packet == 5;
        EXPECT_EQ(blood, k.sentBlood) << label;
        if (blood)
        {
            EXPECT_EQ(sent.back().networkID, victim->GetNetworkID()) << label;
            EXPECT_EQ(sent.back().weaponID, 7) << label;
            EXPECT_EQ(sent.back().damage, 10.0f) << label;
            EXPECT_EQ(sent.back().health, 90.0f) << label;
        }
        // In a network game the weapon hit's report replaces the damage packet.
        for (const auto& message : sent)
            EXPECT_NE(message.packet, 4) << label;
        ++index;
    }
    // Back to a game that is not a network game, so the hit below sends the damage packet that the
    // loop has just ruled out.
    game->Set("GameType", I(0));

    // Outside a network game the damage packet carries the hit: victim, type, angle, weapon, health.
    network->SetSession(false, false);
    network->SetRecording(true);
    Character* victim = Creature("Lone", 6, 200);
    victim->HitByBullet(Vector3{0, 1, 0}, Vector3{1, 0, 0}, gun, zombie->GetNetworkID());
    ASSERT_FALSE(network->GetSent().empty());
    const auto& damage = network->GetSent().front();
    EXPECT_EQ(damage.packet, 4);
    EXPECT_EQ(damage.networkID, 200);
    EXPECT_EQ(damage.damageType, 0);
    // A hit along +x is reported as 90, so the angle is in degrees.
    EXPECT_EQ(damage.angle, 90.0f);
    EXPECT_EQ(damage.weaponID, 7);
    EXPECT_EQ(damage.damage, 10.0f);
    EXPECT_EQ(damage.health, 90.0f);
}

TEST_F(CharacterDamageTest, ReportedHitsWithValuesThatAreNoNumbersAreDropped)
{
    Resource* gun = Weapon("Gun", {{"Damage", F(10)}});
    Character* c = Creature("Target", 5, 10);
    // Has to exist before the bad reports come in, as the check below reads the messages logged
    // while it listens.
    LogCapture log;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each of the three calls spoils a single value: the damage is NaN, then the health is
    // infinite beside a good damage, then ApplyDamage gets a NaN health. NaN makes every ordered
    // comparison false, so a test such as health <= 0 would not catch it later.
    EXPECT_EQ(c->ApplyWeaponHit(1.0f, gun, Vector3{0, 0, 1}, 0, true, nan, 50.0f), 0.0f);
    EXPECT_EQ(c->ApplyWeaponHit(1.0f, gun, Vector3{0, 0, 1}, 0, true, 10.0f, inf), 0.0f);
    EXPECT_EQ(c->ApplyDamage(0, 10.0f, 0.0f, gun, 0, false, true, false, nan), 0.0f);
    EXPECT_EQ(c->GetHealth(), 100.0f);
    EXPECT_FALSE(c->IsDead());
    EXPECT_TRUE(log.Contains("is dropped"));
    // A finite report is applied as given.
    EXPECT_EQ(c->ApplyWeaponHit(1.0f, gun, Vector3{0, 0, 1}, 0, true, 15.0f, 60.0f), 15.0f);
    // The reported health is taken over as it stands; subtracting the 15 points would have left
    // 85.
    EXPECT_EQ(c->GetHealth(), 60.0f);
}

// With true as its second argument the change applies at once, within -100 to 200: 100 + 500 is
// cut to 200, then 200 - 1000 to -100. With false it is added to the pending heat, which a frame
// applies once the timer has run out.
TEST_F(CharacterDamageTest, BodyHeatClampsAndWaitsForItsTimer)
{
    Character* c = Creature("Target", 5, 10); // initial heat 100
    c->ChangeBodyHeat(500.0f, true);
    EXPECT_EQ(c->GetBodyHeat(), 200.0f);
    c->ChangeBodyHeat(-1000.0f, true);
    EXPECT_EQ(c->GetBodyHeat(), -100.0f);
    c->ResetBodyHeat();
    EXPECT_EQ(c->GetBodyHeat(), 100.0f);
    network->SetRecording(true);
    c->ChangeBodyHeat(30.0f, false);
    EXPECT_EQ(c->GetPendingHeat(), 30.0f);
    Frame(); // the timer has run out: applied at once, the next change waits a quarter second
    EXPECT_EQ(c->GetBodyHeat(), 130.0f);
    EXPECT_EQ(c->GetHeatTimer(), 0.25f);
    // Applying the pending heat sends one message, and its health field carries the new heat, 130.
    ASSERT_EQ(network->GetSent().size(), 1u);
    EXPECT_EQ(network->GetSent()[0].packet, 12);
    EXPECT_EQ(network->GetSent()[0].health, 130.0f);
    c->ChangeBodyHeat(10.0f, false);
    // 14 frames are about 0.233 s, just short of the quarter second; the two after them bring it
    // to 0.267 s. Staying a frame away from 15 on either side keeps float rounding from deciding
    // the result.
    for (int i = 0; i < 14; ++i)
        Frame();
    EXPECT_EQ(c->GetBodyHeat(), 130.0f);
    for (int i = 0; i < 2; ++i)
        Frame();
    EXPECT_EQ(c->GetBodyHeat(), 140.0f);
    // A client leaves the heat of creatures to the host.
    network->SetSession(false, true);
    // On a client the change is discarded, not queued, so nothing is left to be applied later.
    c->ChangeBodyHeat(10.0f, false);
    EXPECT_EQ(c->GetPendingHeat(), 0.0f);
}

// ---------------------------------------------------------------------------------------
// Death

TEST_F(CharacterDamageTest, TheDeathStyleFollowsHeatPushAndWalls)
{
    // In these cases style 3 is the frozen death, 1 the pushed one, 2 the hot one and 4 the
    // electrified one. Cold wins over a strong push, while a strong push wins over heat: at heat
    // 150 a push of 0.5 gives style 1, and 0.1 gives style 2.
    struct Case
    {
        const char* what;
        float heat;    // initial 100
        Vector2 push;  // of the last hit
        bool electric; // action 20 running
        int32_t style;
        // The push's direction in eighths of a turn, counted from the character's back: 0 is -z, 2
        // is -x, 4 is +z and 6 is +x.
        int32_t sector;
    };
    // The character faces +z, so its back is -z.
    const Case cases[] = {
        {"frozen", 10.0f, {0.0f, -1.0f}, false, 3, 0},
        {"pushed backwards", 100.0f, {0.0f, -1.0f}, false, 1, 0},
        {"pushed forwards", 100.0f, {0.0f, 1.0f}, false, 1, 4},
        {"pushed to +x", 100.0f, {1.0f, 0.0f}, false, 1, 6},
        {"pushed to -x", 100.0f, {-1.0f, 0.0f}, false, 1, 2},
        {"hot, pushed hard", 150.0f, {0.0f, -0.5f}, false, 1, 0},
        {"hot, barely pushed", 150.0f, {0.0f, -0.1f}, false, 2, 0},
        {"electrified, barely pushed", 100.0f, {0.1f, 0.0f}, true, 4, 0},
        {"no push at all: backwards, no wall looked for", 100.0f, {0.0f, 0.0f}, false, 1, 0},
    };
    int index = 0;
    for (const Case& k : cases)
    {
        // Each case gets its own creature, 20 units from the last, so the bodies of earlier cases
        // stay out of its way.
        Character* c =
            Creature(("Dying" + std::to_string(index)).c_str(), 5, 50 + index, Vector3{0, 0, 20.0f * index});
        c->Set("BodyHeat", F(k.heat));
        // Push() gives access to the stored vector, so a case can set the last hit's push without
        // firing a weapon.
        c->Push() = k.push;
        c->GetActions().SetRunning(20, k.electric);
        c->Die(false, true);
        EXPECT_TRUE(c->IsDead()) << k.what;
        EXPECT_EQ(c->GetAIController(), nullptr) << k.what;
        ASSERT_TRUE(c->GetActions().IsRequested(13)) << k.what;
        // The request packs two numbers into a word: the style in the low 16 bits of the first and
        // the ultra flag above it, the sector in the low 16 bits of the second. A frozen ultra
        // death has 0x10003 as its first word.
        const ActionParam* request = c->GetActions().FindRequestParam(13);
        // A missing parameter is reported by the EXPECT after the block, so the words are not read
        // through null and the remaining cases still run.
        const bool found = request != nullptr;
        if (found)
        {
            EXPECT_EQ(int32_t(request->words[0] & 0xffff), k.style) << k.what;
            EXPECT_EQ(int32_t(request->words[0] >> 16), 1) << k.what; // ultra
            EXPECT_EQ(int32_t(request->words[1] & 0xffff), k.sector) << k.what;
        }
        EXPECT_TRUE(found) << k.what;
        ++index;
    }
}

// Kill, a second Kill and the removal from the scene could each tell the spawner. The first one
// clears the character's link to it, so the count stays at 1 through the other two.
TEST_F(CharacterDamageTest, KillTellsTheSpawnerOnceAndDiesTheDirectWay)
{
    auto* spawner = Make<CreatureSpawner>("CreatureSpawner", "Nest");
    Character* c = Creature("Spawned", 5, 10);
    spawner->AddCreature(c);
    // The link is made from both sides: the spawner lists the creature, and the creature knows
    // whom to tell.
    c->SetSpawner(spawner);
    Scriptable::CallFunction(c, "Kill", 0, nullptr);
    EXPECT_EQ(c->GetHealth(), 0.0f);
    EXPECT_EQ(c->GetSpawner(), nullptr);
    EXPECT_EQ(spawner->GetRemovedCount(), 1u);
    EXPECT_TRUE(c->IsDead());
    EXPECT_TRUE(c->GetActions().IsRequested(13));
    Scriptable::CallFunction(c, "Kill", 0, nullptr);
    scene->RemoveObject(c);
    Frame();
    EXPECT_EQ(spawner->GetRemovedCount(), 1u);
    // The spawner was never added to the scene, so the test deletes it itself.
    spawner->Delete();
}

TEST_F(CharacterDamageTest, ALethalHitKillsOnceAndScoresForTheLocalPlayer)
{
    // Replaces the zero tables from SetUp: every creature type scores its damage in full, and the
    // final blow adds half the victim's maximum health.
    scripts->RunNow("EnemyScoreTable = {} for i = 1, 128 do EnemyScoreTable[i] = 1 end\n"
                    "FinalBlowPointsFactor = 0.5\n",
                    nullptr);
    Resource* gun = Weapon("Gun", {{"Damage", F(60)}, {"UltraWeapon", SValue::FromBool(true)}});
    Player* hero = PlayerIn(0, "Hero", 20, Vector3{0, 0, -5});
    game->SetLocalPlayer(hero->GetNetworkID(), 0);
    Character* zombie = Creature("Zombie", 5, 30);
    EXPECT_EQ(zombie->HitByBullet(Vector3{0, 1, -1}, Vector3{0, 0, 1}, gun, hero->GetNetworkID()), 60.0f);
    EXPECT_FALSE(zombie->IsDead());
    EXPECT_EQ(zombie->HitByBullet(Vector3{0, 1, -1}, Vector3{0, 0, 1}, gun, hero->GetNetworkID()), 60.0f);
    EXPECT_TRUE(zombie->IsDead());
    // Health is not floored at zero: 100 - 60 - 60 = -20. The second hit also scores its whole 60,
    // though only 40 points were left.
    EXPECT_EQ(zombie->GetHealth(), -20.0f);
    EXPECT_EQ(game->GetPlayerSlot(0).kills, 1);
    // 60 + 60 hit points, then half the maximum health for the final blow.
    EXPECT_EQ(game->GetPlayerSlot(0).score, 60 + 60 + 50);
    ASSERT_EQ(AchievementsManager::Get().GetKills().size(), 1u);
    EXPECT_EQ(AchievementsManager::Get().GetKills()[0].creatureType, 5);
    // A third hit finds it at no health: no second death.
    zombie->HitByBullet(Vector3{0, 1, -1}, Vector3{0, 0, 1}, gun, hero->GetNetworkID());
    EXPECT_EQ(game->GetPlayerSlot(0).kills, 1);
}

TEST_F(CharacterDamageTest, TheLocalPlayerSeesWhereAHitCameFrom)
{
    // The repel force replaces the plain weapon's 0, so that the hit has a push to show a
    // direction for.
    Resource* claw = Weapon("Claw", {{"Damage", F(5)}, {"RepelForce", F(1)}});
    Player* hero = PlayerIn(0, "Hero", 20);
    game->SetLocalPlayer(hero->GetNetworkID(), 0);
    Character* zombie = Creature("Zombie", 5, 30, Vector3{0, 0, -3});
    EXPECT_EQ(hero->HitByBullet(Vector3{0, 1, -3}, Vector3{0, 0, 1}, claw, zombie->GetNetworkID()), 5.0f);
    const auto& marks = game->GetGUI()->GetInGame()->GetDamageIndicators();
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_NEAR(marks[0].angle, 3.14159265f, 1e-5f); // pushed along +z: from behind
    // No frame has run since the hit, so the mark still has its whole time.
    EXPECT_EQ(marks[0].timeLeft, 0.5f);
}

// ---------------------------------------------------------------------------------------
// Blood

TEST_F(CharacterDamageTest, BloodFromTheCharactersOwnEffectHangsAtHalfItsHeight)
{
    auto* blood = dynamic_cast<Resource*>(userData->CreateResource("EffectEntityTemplate", "Gore"));
    ASSERT_NE(blood, nullptr);
    Character* c = Creature("Bleeder", 5, 10, Vector3{2, 0, 3});
    c->Set("BloodFX", SValue::FromObject(blood));
    c->SpawnBloodFX(Vector3{0, 0, 1}); // straight along +z: no turn
    ASSERT_EQ(c->GetAttachedFXCount(), 1u);
    const Character::AttachedFX record = c->CopyAttachedFX()[0];
    // Half of a height of 1.8. Added to the character's place (2, 0, 3) it puts the effect at (2,
    // 0.9, 3), as checked below.
    EXPECT_EQ(record.offset, (Vector3{0.0f, 0.9f, 0.0f}));
    EXPECT_NEAR(record.rotation.y, 0.0f, 1e-6f);
    EXPECT_NEAR(record.rotation.w, 1.0f, 1e-6f);
    EXPECT_TRUE(record.effect->IsEffectActive());
    ExpectNear(record.effect->GetPos(), Vector3{2.0f, 0.9f, 3.0f});
    // A bullet that hurts bleeds the same way; a weapon with its own damage effect does not.
    Resource* gun = Weapon("Gun", {{"Damage", F(5)}});
    c->HitByBullet(Vector3{2, 1, 0}, Vector3{0, 0, 1}, gun, -1);
    EXPECT_EQ(c->GetAttachedFXCount(), 2u);
}

// Blood marks of a bullet: with a splat material, one decal on the character where it was struck;
// nothing lies behind it here, so no second one. A decal stays only on a character with a skinned
// model: the creature gets an (empty) one.
class CharacterBloodSplatTest : public CharacterDamageTest
{
protected:
    // The base call has to come first, because it assigns the manager list anew and would drop
    // managers added before it.
    void CreateMorePlugins() override
    {
        CharacterDamageTest::CreateMorePlugins();
        CreatePlugin<FiredDecal>(root);
        CreatePlugin<Renderer>(root);
        materials = CreatePlugin<MaterialManager>(root);
        CreatePlugin<Material>(materials);
        moreManagers.push_back(materials);
        skins = CreatePlugin<SkinModelManager>(root);
        CreatePlugin<SkinModel>(skins);
        CreatePlugin<SkinModelInstance>(skins);
        moreManagers.push_back(skins);
    }
    MaterialManager* materials = nullptr;
    SkinModelManager* skins = nullptr;
};

TEST_F(CharacterBloodSplatTest, ABulletMarksTheCharacterWithItsSplatMaterial)
{
    Resource* gun = Weapon("Gun", {{"Damage", F(5)}});
    Character* c = Creature("Bleeder", 5, 10, Vector3{2, 0, 3});
    c->Set("Model", SValue::FromObject(skins->CreateResource("SkinModel", "Body")));
    // Without a splat material a hit leaves no mark.
    c->HitByBullet(Vector3{2, 1, 0}, Vector3{0, 0, 1}, gun, -1);
    // A new decal joins the scene during a frame, so one has to run before an empty list proves
    // anything.
    Frame();
    EXPECT_TRUE(Decals().empty());

    auto* blood = dynamic_cast<Resource*>(materials->CreateResource("Material", "Blood"));
    ASSERT_NE(blood, nullptr);
    ResourceInstance* splat = blood->GetInstance();
    ASSERT_NE(splat, nullptr);
    c->Set("SplatMaterial", SValue::FromObject(splat));
    EXPECT_EQ(c->HitByBullet(Vector3{2, 1, 0}, Vector3{0, 0, 1}, gun, -1), 5.0f);
    Frame();
    const std::vector<FiredDecal*> decals = Decals();
    ASSERT_EQ(decals.size(), 1u);
    FiredDecal* decal = decals[0];
    // rfind with position 0 looks for the prefix at the very start of the name only.
    EXPECT_EQ(std::string(decal->GetName().c_str()).rfind("ZTemp/_decal/", 0), 0u);
    EXPECT_EQ(decal->GetTarget(), c);
    EXPECT_EQ(decal->Get("Radius").ToFloat(), 1.0f);
    ASSERT_NE(decal->GetMaterial(), nullptr);
    // Compares the master, so it does not matter which instance of the material the decal holds.
    EXPECT_EQ(decal->GetMaterial()->GetMaster(), blood);
    EXPECT_NEAR(decal->GetLifeTime(), 10.5f, 1e-6f);
    EXPECT_LE(decal->GetLifeLeft(), 10.0f);
    // Three frames are 0.05 s, so the time left lies between 9.95 and 10 s after the frame run
    // above.
    EXPECT_GT(decal->GetLifeLeft(), 10.0f - 3.0f * kFrame);
    // From the struck point (2, 1, 0) 0.4 of the width (0.5) towards the centre (2, 0, 3), at a
    // height within half a unit of the point.
    const Vector3 at = decal->GetPos();
    // The share is 0.4 x 0.5 = 0.2 of the way to the centre. x is 2 at both ends and stays 2; z
    // goes from 0 to 0.2 x 3 = 0.6.
    EXPECT_NEAR(at.x, 2.0f, 1e-5f);
    EXPECT_NEAR(at.z, 0.6f, 1e-5f);
    EXPECT_GE(at.y, 0.5f);
    EXPECT_LT(at.y, 1.5f);
    // The character lets go of the instance before it is deleted, so it is not left referring to
    // it.
    c->Set("SplatMaterial", SValue());
    splat->Delete();
}

} // namespace Keystone::Test
