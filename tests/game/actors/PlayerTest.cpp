/*
 * Runs Player through fixed frames without a window and checks its reticle, weapons, network
 * correction, power-ups, material colours and aim. The tests get their player from AddPlayer, set
 * properties by attribute name, step with Frame and read the result back through getters. Weapon
 * changes asked of the action state go to RecordPlayerRun, which files them in the global
 * g_PlayerRuns for RunsOf to filter. That list and the power-up definitions outlive a fixture, so
 * TearDown empties both. Script functions and physics resources have to be in place before the
 * objects that depend on them are made.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/physics/PhysicCharacter.h"
#include "engine/scene/Camera.h"
#include "game/actors/PowerUp.h"
#include "game/combat/WeaponInstance.h"
#include "tests/game/actors/ActorsTestSupport.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{

namespace
{

// A material that draws occluded parts and a colour mask, read by attribute as the player
// reads the game's fired materials.
class OccludingMaterialInstance : public MaterialInstance
{
    KS_PLUGIN_CLASS(OccludingMaterialInstance, "OccludingMaterialInstance")
    KS_PROTOTYPE(OccludingMaterialInstance)

public:
    void Declare(const char* key) override
    {
        // The base declares its own attributes under the same key, and the three below are added
        // to them.
        MaterialInstance::Declare(key);
        Declarator d(this, key);
        // The attribute names are what ties this class to the player's code, so renaming one here
        // would leave its member at the default and fail the colour test.
        d.Attr("RenderOccluded", &OccludingMaterialInstance::m_RenderOccluded, false);
        d.Attr("RenderOccludedColor", &OccludingMaterialInstance::m_OccludedColour, Vector4{});
        d.Attr("ColorMaskColor", &OccludingMaterialInstance::m_MaskColour, Vector4{});
    }
    bool m_RenderOccluded = false;
    Vector4 m_OccludedColour;
    Vector4 m_MaskColour;
};

// The resource half of the pair. A model given this material holds an OccludingMaterialInstance,
// which the colour test fetches with GetMaterial and reads directly.
class OccludingMaterial : public Material
{
    KS_PLUGIN_CLASS(OccludingMaterial, "OccludingMaterial")
    KS_PROTOTYPE(OccludingMaterial)

public:
    // Has to be the same string as the key OccludingMaterialInstance is registered under, as the
    // link between the two classes is made by name.
    const char* GetInstanceClassKey() const override { return "OccludingMaterialInstance"; }
};

// Runs of one action type as the player asked for them, with their arguments.
struct PlayerRunRecord
{
    int32_t type;
    std::vector<int32_t> arguments;
};
// Global because RecordPlayerRun is installed as a plain function and has no fixture to write to.
std::vector<PlayerRunRecord> g_PlayerRuns;

// Stands in for the change-weapon action. It notes the request and leaves the CharacterActions
// untouched, so a test sees what was asked for and no weapon change plays out in the action state.
bool RecordPlayerRun(CharacterActions&, int32_t type, const ActionArgs& arguments)
{
    PlayerRunRecord record{type, {}};
    // The arguments are copied as integers, since the record is read long after the call that
    // owned them has returned.
    for (int32_t i = 0; i < arguments.count; ++i)
        record.arguments.push_back(arguments.Int(i));
    g_PlayerRuns.push_back(record);
    return true;
}

} // namespace

// The player character headless: fixed frames, weapons from the weapon manager, the player's
// action requests recorded.
class PlayerTest : public ActorsSceneFixture
{
protected:
    // Input is not asked for here, so tests set targets and move directions by hand.
    PlayerTest() : ActorsSceneFixture({.skins = true, .players = true, .weapons = true}) {}

    void CreateMorePlugins() override
    {
        ActorsSceneFixture::CreateMorePlugins();
        // Both halves are registered, because the material only names its instance class by key.
        CreatePlugin<OccludingMaterial>(materials);
        CreatePlugin<OccludingMaterialInstance>(materials);
        CreatePlugin<Camera>(root);
    }

    void SetUp() override
    {
        ActorsSceneFixture::SetUp();
        g_PlayerRuns.clear();
        // Weapon changes are the one type recorded, so RunsOf has results for ACTION_CHANGE_WEAPON
        // alone.
        CharacterActions::SetActionFunction(CharacterActions::ACTION_CHANGE_WEAPON, &RecordPlayerRun);
        // Empty versions, so that a creature type brings no model. Tests that need one redefine
        // LoadCreatureModel to set this.Model before they set the type.
        scripts->RunNow("function SetCreatureValues(i) end\nfunction LoadCreatureModel(t, v) end\n", nullptr);
    }
    void TearDown() override
    {
        // The definitions are loaded through static calls and would otherwise carry over into the
        // next test.
        PowerUp::ResetDefinitions();
        g_PlayerRuns.clear();
        ActorsSceneFixture::TearDown();
    }

    // A player on slot 0; the local one when local is set.
    Player* AddPlayer(const char* name, int32_t networkID, bool local, const Vector3& pos = {})
    {
        // The local id is fixed before the player exists, so its first frame already finds it to
        // be the local one.
        if (local)
            game->SetLocalPlayer(networkID, 0);
        auto* player = Make<Player>("Player", name);
        player->Set("CreatureType", SValue::FromInt(96));
        player->Set("NetworkID", SValue::FromInt(networkID));
        // The aiming test relies on team 1 here: it puts its enemies on team 0 and its friend on
        // team 1.
        player->Set("TeamID", SValue::FromInt(1));
        player->Set("Pos", SValue::FromVector3(pos));
        scene->AddObject(player);
        // One frame passes before the player is tied to its slot, so tests start with a player
        // already in the scene and updated once.
        Frame();
        // Slot and player point at each other, and both links are set by hand. This is done for a
        // remote player too: a second call hands slot 0 to the new player, while the first keeps
        // its own pointer to the slot.
        game->GetPlayerSlot(0).character = player;
        game->GetPlayerSlot(0).characterType = PlayerSlot::kFirstPlayer;
        player->SetPlayerSlot(&game->GetPlayerSlot(0));
        return player;
    }
    // The id is what the inventory is asked for later, in GetAmmo(id) and as the result of
    // GetWeaponSlot, so weapons used together in a test need different ids.
    Weapon* MakeWeapon(const char* name, int32_t id, int32_t clip = 10, int32_t pickup = 30)
    {
        auto* weapon = dynamic_cast<Weapon*>(weapons->CreateResource("Weapon", name));
        weapon->Set("NetworkID", SValue::FromInt(id));
        weapon->Set("ClipAmmo", SValue::FromInt(clip));
        weapon->Set("PickupAmmo", SValue::FromInt(pickup));
        weapon->Set("MaxAmmo", SValue::FromInt(100));
        return weapon;
    }
    // Measures on the ground plane only, so a difference in height between reticle and player does
    // not count.
    static float Distance2D(const Vector3& a, const Vector3& b)
    {
        return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.z - b.z) * (a.z - b.z));
    }
    // Keeps the order of the requests: the first element is the earliest and back() the latest.
    std::vector<PlayerRunRecord> RunsOf(int32_t type) const
    {
        std::vector<PlayerRunRecord> runs;
        for (const PlayerRunRecord& run : g_PlayerRuns)
            if (run.type == type)
                runs.push_back(run);
        return runs;
    }
};

TEST_F(PlayerTest, SwitchingUserControlOffLeavesItOn)
{
    Player* player = AddPlayer("Hero", 1, true);
    player->SetController(Player::kKeyboardDevice);
    // Input goes off first, so the last check shows that setting EnableUserControl to false
    // actively turns it back on.
    player->GetPlayerController()->SetInputEnabled(false);
    player->Set("EnableUserControl", SValue::FromBool(false));
    EXPECT_TRUE(player->IsUserControlEnabled());
    EXPECT_TRUE(player->GetPlayerController()->IsInputEnabled());
}

TEST_F(PlayerTest, ANonFiniteTargetKeepsTheOldOne)
{
    Player* player = AddPlayer("Hero", 1, true);
    player->SetTargetPos(Vector3{1, 2, 3});
    // Capturing starts after the valid target, so the count of 2 belongs to the two refused ones.
    LogCapture log;
    player->SetTargetPos(Vector3{std::numeric_limits<float>::quiet_NaN(), 0, 0});
    // An infinite height is refused like a NaN in x. The whole vector is dropped, not just the bad
    // component, so the target stays (1, 2, 3).
    player->SetTargetPos(Vector3{0, std::numeric_limits<float>::infinity(), 0});
    EXPECT_EQ(player->GetTargetPos(), (Vector3{1, 2, 3}));
    EXPECT_EQ(log.Count("Player::SetTargetPos(846)->ERROR: TODO MAL!"), 2);
}

TEST_F(PlayerTest, TheLocalPlayerHasAReticleThatPadsPushAhead)
{
    Player* player = AddPlayer("Hero", 1, true);
    Entity* reticle = player->GetReticle();
    ASSERT_NE(reticle, nullptr);
    EXPECT_EQ(reticle->GetName(), "Reticle/Hero");
    EXPECT_TRUE(reticle->IsVolatile());
    // A pad's target holds the stick: length 0.5 puts the reticle 5 ahead, length 1 puts it 12.
    player->SetController(0);
    // With input off, the stick value set by hand is the one the frame works with.
    player->GetPlayerController()->SetInputEnabled(false);
    struct Case
    {
        float stick, ahead;
    };
    // The distance does not grow evenly with the stick: a straight line from 5 at 0.5 to 12 at 1
    // would give 8.5 at 0.75, where 6 is expected. Coming after the 12, that case also shows the
    // reticle moving back in within one frame.
    for (const Case& c : {Case{0.5f, 5.0f}, Case{1.0f, 12.0f}, Case{0.75f, 6.0f}})
    {
        player->SetTargetPos(Vector3{0, 0, c.stick});
        Frame();
        EXPECT_NEAR(Distance2D(reticle->GetPos(), player->GetPos()), c.ahead, 1e-3f) << c.stick;
    }
    // On a pad the reticle is hidden.
    EXPECT_FALSE(reticle->IsActive());
    // A remote player gets none.
    Player* other = AddPlayer("Other", 2, false);
    EXPECT_EQ(other->GetReticle(), nullptr);
}

TEST_F(PlayerTest, TheReticleFadesBeyondTheWeaponsRange)
{
    Player* player = AddPlayer("Hero", 1, true);
    Weapon* gun = MakeWeapon("Gun", 5);
    gun->Set("Range", SValue::FromFloat(10.0f));
    player->Set("Weapon", SValue::FromObject(gun));
    player->SetController(Player::kKeyboardDevice);
    player->GetPlayerController()->SetInputEnabled(false);
    player->SetTargetPos(Vector3{0, 0, 20});
    Frame();
    // With a range of 10, a target at 20 halves the alpha and one at 5 leaves it at 1. Only the
    // alpha reacts: the reticle itself stays at 20 and is not pulled back to the range.
    EXPECT_EQ(player->GetReticleAlpha(), 0.5f);
    EXPECT_EQ(player->GetReticle()->GetPos(), (Vector3{0, 0, 20}));
    EXPECT_TRUE(player->GetReticle()->IsActive());
    player->SetTargetPos(Vector3{0, 0, 5});
    Frame();
    EXPECT_EQ(player->GetReticleAlpha(), 1.0f);
}

TEST_F(PlayerTest, AnEmptyWeaponIsDroppedForSlotZeroInOneFrame)
{
    Player* player = AddPlayer("Hero", 1, true);
    Weapon* gun = MakeWeapon("Gun", 5);
    player->Set("Weapon", SValue::FromObject(gun));
    player->SetController(Player::kKeyboardDevice);
    player->GetPlayerController()->SetInputEnabled(false);
    // Read while the gun is still held, as the slot number is needed to look at the slot after the
    // drop.
    const int32_t slot = player->GetEquippedSlot();
    ASSERT_GE(slot, 0);
    // Points at the inventory's own record, so writing to it empties the weapon. It must not be
    // used after the drop, when GetAmmo(5) has nothing to give.
    AmmoSlot* ammo = player->GetInventory()->GetAmmo(5);
    ASSERT_NE(ammo, nullptr);
    // Held still, the action state keeps what it is asked for.
    player->GetActions().SetPauseTime(100.0f);
    // A clip left: nothing; an empty clip with a reserve: a reload.
    Frame();
    EXPECT_TRUE(RunsOf(CharacterActions::ACTION_CHANGE_WEAPON).empty());
    ammo->clip = 0;
    Frame();
    // Either state will do, since the request may or may not have started within the frame that
    // made it.
    EXPECT_TRUE(player->GetActions().IsRequested(CharacterActions::ACTION_RELOAD) ||
                player->GetActions().IsRunning(CharacterActions::ACTION_RELOAD));
    EXPECT_TRUE(RunsOf(CharacterActions::ACTION_CHANGE_WEAPON).empty());
    // Nothing at all: dropped, and slot 0 asked for, in the same frame.
    ammo->reserve = 0;
    Frame();
    // -1 marks an empty slot. The ammo record goes along with the weapon.
    EXPECT_EQ(player->GetInventory()->GetWeaponSlot(slot), -1);
    EXPECT_EQ(player->GetInventory()->GetAmmo(5), nullptr);
    const std::vector<PlayerRunRecord> runs = RunsOf(CharacterActions::ACTION_CHANGE_WEAPON);
    ASSERT_FALSE(runs.empty());
    // Only the first request is checked. Its single argument is the slot to change to.
    EXPECT_EQ(runs[0].arguments, (std::vector<int32_t>{0}));
}

TEST_F(PlayerTest, OnlyARemoteCopyTakesTheNetworkCorrection)
{
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    Player* local = AddPlayer("Hero", 1, true, Vector3{0, 0, 0});
    // Built by hand and not with AddPlayer, which would hand slot 0 over to this second player.
    auto* remote = Make<Player>("Player", "Other");
    remote->Set("CreatureType", SValue::FromInt(97));
    remote->Set("NetworkID", SValue::FromInt(2));
    remote->Set("Pos", SValue::FromVector3(Vector3{10, 0, 0}));
    scene->AddObject(remote);
    Frame();
    ASSERT_TRUE(remote->GetActions().IsRemote());
    ASSERT_FALSE(local->GetActions().IsRemote());
    // Both reports lie 2 units along z from where their player stands, so the only difference
    // between the two is which one is local.
    local->SetNetworkTarget(Vector2{0, 2}, true);
    remote->SetNetworkTarget(Vector2{10, 2}, true);
    for (int i = 0; i < 5; ++i)
        Frame();
    // Exactly 0: the local player is not pulled at all. The remote one only has to have set off
    // after five frames, not to have arrived.
    EXPECT_EQ(local->GetPos().z, 0.0f);
    EXPECT_GT(remote->GetPos().z, 0.1f);
    game->Set("GameType", SValue::FromInt(0));
}

TEST_F(PlayerTest, ARemotePlayerFarFromItsReportIsTeleportedTheLocalOneNever)
{
    // Made before the players, whose GetPhysicBody is expected to give a PhysicCharacterInstance
    // further down.
    ASSERT_NE(physics->CreateResource("PhysicCharacter", "Player"), nullptr); // everyone's body
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    Player* local = AddPlayer("Hero", 1, true, Vector3{0, 0, 0});
    auto* remote = Make<Player>("Player", "Other");
    remote->Set("CreatureType", SValue::FromInt(97));
    remote->Set("NetworkID", SValue::FromInt(2));
    remote->Set("Pos", SValue::FromVector3(Vector3{10, 0, 0}));
    scene->AddObject(remote);
    Frame();
    auto* remoteBody = dynamic_cast<PhysicCharacterInstance*>(remote->GetPhysicBody());
    auto* localBody = dynamic_cast<PhysicCharacterInstance*>(local->GetPhysicBody());
    ASSERT_NE(remoteBody, nullptr);
    ASSERT_NE(localBody, nullptr);
    const Vector2 localBefore = localBody->GetPosition2D();
    // One frame has to land the body exactly on the report, so this is a jump and not a fast walk.
    // The distance at which jumping begins is not pinned down here.
    remote->SetNetworkTarget(Vector2{10, 9}, true); // 9 units off
    local->SetNetworkTarget(Vector2{0, 9}, true);
    Frame();
    EXPECT_EQ(remoteBody->GetPosition2D(), (Vector2{10, 9}));
    EXPECT_EQ(localBody->GetPosition2D(), localBefore);
    game->Set("GameType", SValue::FromInt(0));
}

TEST_F(PlayerTest, ADeathSchedulesTheRespawnOnlyInPlay)
{
    Player* player = AddPlayer("Hero", 1, true);
    PlayerSlot& slot = game->GetPlayerSlot(0);
    game->SetState(Game::GS_MENU);
    player->OnDie();
    // Outside play a death costs no life and the slot keeps its character, yet the player still
    // lets go of the slot.
    EXPECT_EQ(slot.lives, 3);
    EXPECT_EQ(slot.character, player);
    EXPECT_EQ(player->GetPlayerSlot(), nullptr);

    game->SetState(Game::GS_GAME);
    // This call puts the new player on the same slot 0, so its death takes the lives from 3 to 2
    // and clears the slot's character.
    Player* second = AddPlayer("Second", 3, false);
    second->OnDie();
    EXPECT_EQ(slot.lives, 2);
    EXPECT_EQ(slot.character, nullptr);
    EXPECT_EQ(slot.respawnTimeUs, 0u); // offline: at once
}

TEST_F(PlayerTest, AWeaponPutIntoTheEquippedSlotDropsTheEquippedOneFirst)
{
    Player* player = AddPlayer("Hero", 1, true);
    Weapon* pistol = MakeWeapon("Pistol", 1);
    Weapon* rifle = MakeWeapon("Rifle", 7);
    player->Set("Weapon", SValue::FromObject(pistol));
    const int32_t slot = player->GetEquippedSlot();
    ASSERT_GE(slot, 0);
    ASSERT_NE(player->GetInventory()->GetAmmo(1), nullptr);
    // SetWeaponSlot returns the slot it filled, or -1 when it refuses, as it does below for a null
    // weapon and for slot -1.
    EXPECT_EQ(player->SetWeaponSlot(rifle, slot, true), slot);
    EXPECT_EQ(player->GetInventory()->GetAmmo(1), nullptr); // the pistol was dropped
    EXPECT_EQ(player->GetInventory()->GetWeaponSlot(slot), 7);
    EXPECT_EQ(player->SetWeaponSlot(nullptr, 0, true), -1);
    EXPECT_EQ(player->SetWeaponSlot(rifle, -1, true), -1);
    // Not only stored: equipped, and the change runs with the slot.
    const int32_t other = 1 - slot;
    // 1 - slot turns 0 into 1 and 1 into 0, so this counts on the equipped slot being one of those
    // two.
    EXPECT_EQ(player->SetWeaponSlot(pistol, other, false), other);
    EXPECT_EQ(player->GetWeaponResource(), pistol);
    ASSERT_FALSE(RunsOf(CharacterActions::ACTION_CHANGE_WEAPON).empty());
    // The latest request is the one to look at, since equipping the earlier weapons may have left
    // records too.
    EXPECT_EQ(RunsOf(CharacterActions::ACTION_CHANGE_WEAPON).back().arguments, (std::vector<int32_t>{other}));
    // The other slot, and equipping it by script.
    int32_t found = -1;
    // The slot number comes back through the argument, and the return value says whether there is
    // one. It is the rifle's, as the pistol is now in hand.
    ASSERT_TRUE(player->GetOtherSlot(found));
    EXPECT_EQ(found, slot);
    // The temporary vector lives until the end of the full expression, so the pointer from data()
    // stays valid throughout the call.
    Scriptable::CallFunction(player, "ChangeWeapon", 1, std::vector<SValue>{SValue::FromInt(slot)}.data());
    EXPECT_EQ(player->GetWeaponResource(), rifle);
}

TEST_F(PlayerTest, TheGrenadeInHandWaitsForTheRateOfFire)
{
    Player* player = AddPlayer("Hero", 1, true);
    struct Case
    {
        float rateOfFire, cooldown;
    };
    // The cooldown is the time between shots at a rate per minute: 60 / 120 = 0.5. A rate of 0
    // cannot be divided by and gives 1 instead.
    for (const Case& c : {Case{120.0f, 0.5f}, Case{0.0f, 1.0f}})
    {
        // Name and id are built from the rate, so the two grenades are separate resources, with
        // ids 150 and 30.
        Weapon* grenade = MakeWeapon(Format("Grenade%g", c.rateOfFire), 30 + int32_t(c.rateOfFire));
        grenade->Set("RateOfFire", SValue::FromFloat(c.rateOfFire));
        player->Set("Grenade", SValue::FromObject(grenade));
        // Cleared first, because event 1 only sets a cooldown when none is running. The 0.2 below
        // shows the other side.
        player->SetGrenadeCooldown(0.0f);
        Scriptable::CallFunction(player, "AnimEvent", 1, std::vector<SValue>{SValue::FromInt(1)}.data());
        EXPECT_NEAR(player->GetGrenadeCooldown(), c.cooldown, 1e-5f) << c.rateOfFire;
        // Still cooling down: nothing changes.
        player->SetGrenadeCooldown(0.2f);
        player->AnimEvent(1);
        EXPECT_EQ(player->GetGrenadeCooldown(), 0.2f);
    }
    // Other events do nothing.
    player->SetGrenadeCooldown(0.0f);
    player->AnimEvent(7);
    EXPECT_EQ(player->GetGrenadeCooldown(), 0.0f);
}

// The loading screen draws the hero at the start for as many frames as the level's shaders and
// pictures take: meanwhile the player and its weapon wait for play (cooldowns, the fire timer,
// the muzzle's average), so play starts the same however long the loading took.
TEST_F(PlayerTest, UnderTheLoadingScreenThePlayerAndItsWeaponWaitForPlay)
{
    Player* player = AddPlayer("Hero", 1, true);
    player->Set("Weapon", SValue::FromObject(MakeWeapon("Rifle", 7)));
    auto* held = dynamic_cast<WeaponInstance*>(player->GetWeapon());
    ASSERT_NE(held, nullptr);
    // A frame in the normal state first, so the values saved below come from a weapon that has
    // already been updated.
    Frame();
    game->SetState(Game::GS_LOADING);
    player->SetGrenadeCooldown(0.5f);
    const uint64_t timer = held->GetFireTimerUs();
    const Vector3 muzzle = held->GetMuzzlePosition();
    for (int frame = 0; frame < 45; ++frame)
        Frame();
    // Exact equality is meant here and below: after 45 frames not even a small step may have been
    // taken.
    EXPECT_EQ(player->GetGrenadeCooldown(), 0.5f);
    EXPECT_EQ(held->GetFireTimerUs(), timer);
    EXPECT_EQ(held->GetMuzzlePosition(), muzzle);
    // Play starts: they go on from there.
    game->SetState(Game::GS_GAME);
    Frame();
    EXPECT_LT(player->GetGrenadeCooldown(), 0.5f);
    EXPECT_GT(held->GetFireTimerUs(), timer);
}

TEST_F(PlayerTest, RegenerationHealsWhileItsPowerUpLasts)
{
    StructValue table;
    for (int32_t i = 1; i <= PowerUp::kCount; ++i)
    {
        StructValue entry;
        // The table counts from 1 and AddPowerUp from 0, so entry 10 is power-up 9. The remaining
        // entries are present but empty.
        if (i == 10)
        {
            // Field 2 is the kind of effect, 3 its strength and 4 its length in seconds: here 6
            // health a second for one second.
            entry.Set("2", SValue::FromInt(PowerUp::FACTOR_REGENERATION));
            entry.Set("3", SValue::FromFloat(6.0f));
            entry.Set("4", SValue::FromFloat(1.0f));
        }
        table.Set(std::to_string(i), SValue::FromStruct(entry));
    }
    PowerUp::LoadDefinitions(table);
    Player* player = AddPlayer("Hero", 1, true);
    player->Set("Health", SValue::FromFloat(50.0f));
    ASSERT_TRUE(player->AddPowerUp(9));
    for (int i = 0; i < 30; ++i)
        Frame();
    // 30 frames at 60 a second are half a second, so 50 + 6 * 0.5 = 53.
    EXPECT_NEAR(player->GetHealth(), 50.0f + 6.0f * 30.0f / 60.0f, 1e-3f);
    // 90 frames in all, half a second past the end. Healing adds 0.1 a frame, so the tolerance of
    // 0.2 on the final 56 leaves room for two frames around the cut-off.
    for (int i = 0; i < 60; ++i)
        Frame();
    // It ran out after a second.
    EXPECT_NEAR(player->GetHealth(), 56.0f, 0.2f);
    EXPECT_EQ(player->GetPowerUpMask(), 0u);
}

TEST_F(PlayerTest, APowerUpShowsItsEffectsWhileItLastsAndFadesThemOut)
{
    auto* aura = dynamic_cast<Resource*>(userData->CreateResource("EffectEntityTemplate", "Aura"));
    auto* flash = dynamic_cast<Resource*>(userData->CreateResource("EffectEntityTemplate", "Flash"));
    ASSERT_NE(aura, nullptr);
    ASSERT_NE(flash, nullptr);
    StructValue table;
    for (int32_t i = 1; i <= PowerUp::kCount; ++i)
    {
        StructValue entry;
        if (i == 1)
        {
            // Half a second is 30 frames, so the 40 run below end about ten frames into the fade.
            entry.Set("4", SValue::FromFloat(0.5f));
            entry.Set("6", SValue::FromString("Flash"));
            entry.Set("8", SValue::FromString("Aura"));
            entry.Set("9", SValue::FromString("hand_r"));
        }
        table.Set(std::to_string(i), SValue::FromStruct(entry));
    }
    PowerUp::LoadDefinitions(table);
    Player* player = AddPlayer("Hero", 1, true, Vector3{2, 0, 3});
    ASSERT_TRUE(player->AddPowerUp(0));
    EXPECT_TRUE(player->HasFX(aura));
    EXPECT_FALSE(player->HasFX(flash)); // the start effect stands at the player, not on it
    for (int i = 0; i < 40; ++i)
        Frame();
    // Over: the aura fades out over 5 s.
    EXPECT_EQ(player->GetPowerUpMask(), 0u);
    bool fading = false;
    // The aura is still attached while it fades, so it is found by its template. A record may have
    // no effect, hence the null check.
    for (const Character::AttachedFX& record : player->CopyAttachedFX())
    {
        if (record.effect != nullptr && record.effect->GetTemplate() == aura)
            fading = record.effect->IsEnding();
    }
    EXPECT_TRUE(fading);
}

TEST_F(PlayerTest, PowerUpsSpeedTheStepAndTheGameScalesIt)
{
    StructValue table;
    for (int32_t i = 1; i <= PowerUp::kCount; ++i)
    {
        StructValue entry;
        // Entry 6 is the power-up added below as number 5.
        if (i == 6)
        {
            entry.Set("2", SValue::FromInt(PowerUp::FACTOR_SPEED));
            entry.Set("3", SValue::FromFloat(2.0f));
        }
        table.Set(std::to_string(i), SValue::FromStruct(entry));
    }
    PowerUp::LoadDefinitions(table);
    Player* player = AddPlayer("Hero", 1, true);
    game->Set("PlayerSpeedFactor", SValue::FromFloat(0.5f));
    // Were this factor applied as well, the speed would come out three times as high, at 12.
    game->Set("EnemiesSpeedFactor", SValue::FromFloat(3.0f)); // not the players'
    player->AddPowerUp(5);
    player->GetActions().moveDirection = Vector2{0, 1};
    float dt = 0.5f;
    Vector2 velocity;
    // Move is called directly, so the velocity it writes can be read without a frame altering it.
    player->Move(dt, velocity);
    // Speed 4 x power-up 2 x player factor 0.5; the reported speed leaves the factors out.
    EXPECT_NEAR(velocity.y, 4.0f, 1e-4f);
    EXPECT_NEAR(player->GetCurrentSpeed(), 4.0f * player->GetActions().translationFactor, 1e-4f);
}

TEST_F(PlayerTest, APlainMaterialOnTheModelIsReported)
{
    scripts->RunNow("function LoadCreatureModel(t, v) this.Model = 'Chain' end\n", nullptr);
    Player* player = AddPlayer("Hero", 1, true);
    player->Set("CreatureType", SValue::FromInt(97));
    ASSERT_NE(player->GetSkinModel(), nullptr);
    Resource* plain = materials->CreateResource("Material", "Plain");
    // Capturing covers both the material change and the call after it, so the two together may
    // give only one report.
    LogCapture log;
    player->GetSkinModel()->Set("Material", SValue::FromObject(plain));
    player->onChangeModel(false);
    EXPECT_EQ(log.Count("Player::onChangeModel(488)->ERROR: Weapon model material must be a FiredMaterial"),
              1);
}

TEST_F(PlayerTest, AnOccludingMaterialTakesThePlayerAndMaskColours)
{
    scripts->RunNow("function LoadCreatureModel(t, v) this.Model = 'Chain' end\n", nullptr);
    Player* player = AddPlayer("Hero", 1, true);
    player->Set("CreatureType", SValue::FromInt(98));
    ASSERT_NE(player->GetSkinModel(), nullptr);
    Resource* occluding = materials->CreateResource("OccludingMaterial", "Suit");
    ASSERT_NE(occluding, nullptr);
    player->GetSkinModel()->Set("Material", SValue::FromObject(occluding));
    // Fetched after the material is set, since the model then holds the instance that belongs to
    // it.
    auto* instance = dynamic_cast<OccludingMaterialInstance*>(player->GetSkinModel()->GetMaterial());
    ASSERT_NE(instance, nullptr);
    LogCapture log;
    player->onChangeModel(false);
    // The member starts as false, so a true here was written by onChangeModel.
    EXPECT_TRUE(instance->m_RenderOccluded);
    EXPECT_EQ(instance->m_OccludedColour, (Vector4{0, 1, 0, 1})); // type 98's colour
    EXPECT_EQ(instance->m_MaskColour, (Vector4{0, 0, 0, 0}));
    // A variation other than 0 shows its mask colour behind walls too.
    player->Set("ModelVariation", SValue::FromInt(5));
    // The new variation is read when onChangeModel runs, so it is called again before the colours
    // are checked.
    player->onChangeModel(false);
    EXPECT_EQ(instance->m_OccludedColour, (Vector4{1, 0, 1, 1}));
    EXPECT_EQ(instance->m_MaskColour, (Vector4{1, 0, 1, 1}));
    EXPECT_FALSE(log.Contains("ERROR"));
    // Hidden parts stop showing through while the player dies.
    instance->m_RenderOccluded = true;
    player->GetActions().SetRunning(CharacterActions::ACTION_DIE, true);
    player->GetActions().SetPauseTime(100.0f); // keeps the running bit as set
    Frame();
    EXPECT_FALSE(instance->m_RenderOccluded);
}

TEST_F(PlayerTest, TheWeaponAimsAtAnEnemyStandingInTheAimPlane)
{
    ASSERT_NE(physics->CreateResource("PhysicCharacter", "Player"), nullptr); // everyone's body
    scripts->RunNow("function LoadCreatureModel(t, v) this.Model = 'Chain' end\n", nullptr);
    auto* camera = dynamic_cast<Camera*>(Plugins::Get(Camera::ClassKey)->Create());
    ASSERT_NE(camera, nullptr);
    // From 10 up and 10 back, a pitch of 45 degrees points the camera at the origin, where the
    // player stands.
    camera->SetPosValue(Vector3{0, 10, -10});
    camera->SetRotValue(QuaternionFromEulerDegrees(0.0f, 45.0f, 0.0f));
    game->SetGameCamera(camera);
    Player* player = AddPlayer("Hero", 1, true);
    player->Set("CreatureType", SValue::FromInt(97)); // shows the model
    ASSERT_NE(player->GetModel(), nullptr);
    player->SetNoMovement(true); // stands facing +z
    player->SetYaw(0.0f);
    // Puts a character into the scene and runs a frame, so it has been updated before the next aim
    // is taken.
    auto enemy = [&](const char* name, const Vector3& pos, int32_t team)
    {
        auto* c = Make<Character>("Character", name);
        c->Set("CreatureType", SValue::FromInt(6));
        c->Set("TeamID", SValue::FromInt(team));
        c->Set("Pos", SValue::FromVector3(pos));
        scene->AddObject(c);
        Frame();
        return c;
    };
    // Nobody in the plane: 100 ahead.
    player->UpdateAimPoint();
    EXPECT_NEAR(player->GetAimPoint().z, 100.0f, 1e-3f);
    Character* aside = enemy("Aside", Vector3{3, 0, 6}, 0);
    Character* behind = enemy("Behind", Vector3{0, 0, -5}, 0);
    // Straight ahead and nearer than the later target, at 4 against 8, so it would win if the team
    // were not looked at.
    Character* friendly = enemy("Friend", Vector3{0, 0, 4}, 1);
    // Shows that these characters do have bodies, so the aim staying at 100 is not due to a
    // missing one.
    ASSERT_NE(aside->GetPhysicBody(), nullptr);
    player->UpdateAimPoint();
    EXPECT_NEAR(player->GetAimPoint().z, 100.0f, 1e-3f);
    // Slightly off the centre line, to show that the aim point takes the target's own x and not
    // just its distance.
    Character* target = enemy("Target", Vector3{0.05f, 0, 8}, 0);
    ASSERT_TRUE(target->IsVisible());
    player->UpdateAimPoint();
    EXPECT_NEAR(player->GetAimPoint().x, 0.05f, 1e-3f);
    EXPECT_NEAR(player->GetAimPoint().z, 8.0f, 1e-3f);
    // The invulnerable are passed over.
    target->Set("Invulnerable", SValue::FromBool(true));
    player->UpdateAimPoint();
    EXPECT_NEAR(player->GetAimPoint().z, 100.0f, 1e-3f);
    // The game lets go of the camera before it is deleted, so it is not left pointing at a dead
    // object.
    game->SetGameCamera(nullptr);
    camera->Delete();
    (void)behind;
    (void)friendly;
}

TEST_F(PlayerTest, PlayersAreNeverClonedNorStored)
{
    Player* player = AddPlayer("Hero", 1, true);
    // Clone gives 0, so no second object comes of it.
    EXPECT_EQ(player->Clone(), 0u);
    EXPECT_FALSE(player->IsStoreable());
    EXPECT_EQ(Player::PlayerColour(97), (Vector4{0, 0, 1, 1}));
    // Variations 7 and 12 both give opaque black, unlike variation 0, whose mask colour is zero in
    // alpha too.
    EXPECT_EQ(Player::MaskColour(7), (Vector4{0, 0, 0, 1}));
    EXPECT_EQ(Player::MaskColour(12), (Vector4{0, 0, 0, 1}));
}

} // namespace Keystone::Test
