/*
 * Runs the weapon system through whole scenes: characters are armed by script or by direct calls,
 * Step advances the world, the game and the shots together, and the outcome is read back from
 * health, live shot records and player slots. TargetCharacter sits on the receiving end and logs
 * what reaches it, which lets a test tell a hit that did no damage from one that never came. The
 * fixture adds the definitions, the target class and a camera to the loaded level, and each set-up
 * override runs its base first because it uses what the base creates. Loops that wait for a hit
 * have a frame limit, so a miss ends in a failed check rather than a hang.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/physics/PhysicCharacter.h"
#include "engine/render/Renderer.h"
#include "game/flow/AchievementsManager.h"
#include "tests/game/combat/WeaponModelSupport.h"
#include "tests/game/combat/WeaponTestSupport.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{

// A creature that records the hits it receives (what it does with them is the character's).
class TargetCharacter : public Character
{
    KS_PLUGIN_CLASS(TargetCharacter, "TargetCharacter")
    KS_PROTOTYPE(TargetCharacter)

public:
    // Records first and then hands the hit on unchanged, so a hit the character shrugs off still
    // shows in the lists. The payload is untyped: it may be read as a BulletRecord only for
    // HIT_BULLET, and that record must carry a weapon. What goes into damage is the weapon's
    // configured figure, not the health actually lost.
    float OnHit(int32_t kind, const void* hit, const void* extra) override
    {
        kinds.push_back(kind);
        if (kind == HIT_BULLET)
            damage.push_back(static_cast<const BulletRecord*>(hit)->weapon->m_Damage);
        return Character::OnHit(kind, hit, extra);
    }
    // In order of arrival, one entry for each OnHit call of whatever kind.
    std::vector<int32_t> kinds;
    // Bullets only, so its indices do not line up with those of kinds once another kind of hit has
    // arrived.
    std::vector<float> damage;
};

// A level as a designer scripts it: a rifle from the definitions, a hero and an enemy made by
// script, the hero armed and firing at the enemy; fixed 1/60 s frames, seeded generator.
class WeaponScenarioTest : public HeroLevelFixture
{
protected:
    void WriteData() override
    {
        HeroLevelFixture::WriteData();
        // The rifle's speed of 60 at 1/60 s a frame moves a bullet about one unit a frame, which
        // the frame limits below are sized for. The grenade states neither damage nor range, so
        // the test that uses it checks only that the hit arrives.
        WriteFile("resources/Weapons.xml",
                  "<Weapon><Att Name=\"Name\" Val=\"Rifle\"/><Att Name=\"TypeName\" Val=\"Weapon\"/>"
                  "<Att Name=\"Range\" Val=\"100\"/><Att Name=\"BulletSpeed\" Val=\"60\"/>"
                  "<Att Name=\"Damage\" Val=\"25\"/><Att Name=\"Shell\" Val=\"Medium\"/></Weapon>"
                  "<Weapon><Att Name=\"Name\" Val=\"Grenade\"/><Att Name=\"TypeName\" Val=\"Weapon\"/>"
                  "<Att Name=\"WeaponType\" Val=\"Explosion\"/></Weapon>");
    }

    void CreateMorePlugins() override
    {
        HeroLevelFixture::CreateMorePlugins();
        // Makes the class known by name, so that both the script's Create and JoinCreature can
        // build a "TargetCharacter".
        CreatePlugin<TargetCharacter>(root);
    }

    void SetUp() override
    {
        HeroLevelFixture::SetUp();
        // A failed ASSERT in a base set-up only returns from that function, so without this check
        // the code below would run on a half-built scene.
        if (::testing::Test::HasFatalFailure())
            return;
        // What the game's creature script gives every character that joins.
        scripts->RunNow("if LoadCreatureModel == nil then function LoadCreatureModel(t, v) end end\n", nullptr);
        AddCamera();
        Frame();
    }
    void TearDown() override
    {
        // Asked before the base tears the scene down, so it covers the scripts run by set-up and
        // by the test body.
        scriptErrors.ExpectNone(); // a level script that fails fails the scenario
        HeroLevelFixture::TearDown();
    }

    // Built with the fixture object, hence before SetUp runs its first script.
    ScriptErrorWatch scriptErrors;
};

TEST_F(WeaponScenarioTest, AScriptedHeroShootsTheEnemyOnce)
{
    // At 40 units the rifle's bullet needs roughly 40 frames, well inside both its range of 100
    // and the loop's limit of 120.
    ScriptHeroAndEnemy("TargetCharacter", 40);
    auto* hero = dynamic_cast<Character*>(scene->FindObject("Hero"));
    auto* enemy = dynamic_cast<TargetCharacter*>(scene->FindObject("Enemy"));
    ASSERT_NE(hero, nullptr);
    ASSERT_NE(enemy, nullptr);
    ASSERT_NE(enemy->GetPhysicBody(), nullptr);
    hero->SetYaw(0.0f);
    // Armed, the rifle's model loads with the frame; then the script opens fire.
    scripts->RunNow("hero.Weapon = gWeaponManager.Rifle\n", nullptr);
    Step();
    scripts->RunNow("hero.Weapon.OpenFire(enemy.Pos + Vector3(0, 1, 0))\n", nullptr);
    // The script assigned the shared weapon definition, but the attribute reads back as a
    // WeaponInstance that belongs to this holder.
    auto* rifle = dynamic_cast<WeaponInstance*>(Scriptable::GetAttribute(hero, "Weapon", 0).AsObject());
    ASSERT_NE(rifle, nullptr);
    EXPECT_EQ(rifle->GetHolder(), hero);
    // The rifle's model rides the hero's weapon bone and the shot leaves from its muzzle bone.
    auto* model = dynamic_cast<SkinModelInstance*>(rifle->GetWeaponModel());
    ASSERT_NE(model, nullptr);
    // The instance is the rifle's own; its master is the gun resource shared by whatever uses that
    // model.
    EXPECT_EQ(model->GetMaster(), skins->FindResource("Gun"));
    EXPECT_GE(rifle->GetBoneIndex(), 0);
    EXPECT_EQ(scripts->Eval("hero.Weapon", nullptr).AsObject(), rifle);
    EXPECT_EQ(rifle->GetShotCount(), 1u);
    ASSERT_EQ(LiveBullets().size(), 1u);
    // Kept from before the flight, so that the later check asks about this very bullet.
    const uint32_t slot = LiveBullets()[0];
    EXPECT_EQ(shots->GetBullet(slot).owner, 10);
    // No frame has run since OpenFire, so the bullet must still be exactly where it started.
    ExpectNear(shots->GetBullet(slot).position, rifle->GetOrigin(), 1e-4f);
    EXPECT_GT(Length(rifle->GetOrigin() - rifle->GetMuzzleWorld()), 0.4f); // the gun's length ahead
    EXPECT_EQ(LiveCases(), 1u);
    int frames = 0;
    while (enemy->kinds.empty() && frames < 120)
    {
        Step();
        ++frames;
    }
    // Comparing the whole list proves one bullet hit and no other kind of call.
    EXPECT_EQ(enemy->kinds, (std::vector<int32_t>{HIT_BULLET}));
    EXPECT_EQ(enemy->damage, (std::vector<float>{25.0f}));
    Step();
    EXPECT_FALSE(shots->IsBulletLive(slot)); // the bullet is gone the frame after its hit
    EXPECT_EQ(enemy->kinds.size(), 1u);

    // "Explode" from a script reaches each active actor once.
    const std::size_t before = enemy->kinds.size();
    scripts->RunNow("gShootManager.Explode(enemy.Pos, gWeaponManager.Grenade, hero)\n", nullptr);
    // The expected count follows the enemy's active state, and the next check then requires it to
    // be active, so together they demand one more entry: 1 becomes 2.
    ASSERT_EQ(enemy->kinds.size(), before + (enemy->IsActive() ? 1u : 0u));
    EXPECT_TRUE(enemy->IsActive());
    EXPECT_EQ(enemy->kinds.back(), HIT_EXPLOSION);
}

TEST_F(WeaponScenarioTest, TheLocalPlayersBulletsKillACreatureAndScore)
{
    // Gives the scoring plain values, a table of ones and a factor of 0.5, so the expected score
    // can be worked out by hand.
    scripts->RunNow("EnemyScoreTable = {} for i = 1, 128 do EnemyScoreTable[i] = 1 end\n"
                    "FinalBlowPointsFactor = 0.5\n",
                    nullptr);
    // The manager is reached through a global accessor, so kills left by an earlier test in the
    // same process would upset the count of one below.
    AchievementsManager::Get().Reset();
    Weapon* cannon = MakeWeapon("Cannon");
    ASSERT_NE(cannon, nullptr);
    cannon->Set("Damage", SValue::FromFloat(60.0f));
    cannon->Set("BulletSpeed", SValue::FromFloat(60.0f));
    cannon->Set("Range", SValue::FromFloat(100.0f));
    Character* hero = JoinCreature("Character", "Hero", 96, 10, Vector3{0, 0, -5});
    hero->Set("TeamID", SValue::FromInt(1));
    // Slot 0 is tied to the hero and made the local player under the hero's network id. The
    // bullets carry the same id as owner, and the kill and score are read from this slot.
    game->GetPlayerSlot(0).character = hero;
    game->GetPlayerSlot(0).characterType = PlayerSlot::kFirstPlayer;
    game->SetLocalPlayer(hero->GetNetworkID(), 0);
    auto* zombie = JoinCreature<TargetCharacter>("TargetCharacter", "Zombie", 5, 20, Vector3{0, 0, 30});
    ASSERT_NE(zombie->GetPhysicBody(), nullptr);
    const float full = zombie->GetHealth();
    // The damage and score sums below rest on a full health of 100, so any other value stops the
    // test here.
    ASSERT_EQ(full, 100.0f);

    // Each bullet flies until the shoot manager's update finds the creature in its way.
    const Vector3 target = zombie->GetPos() + Vector3{0, 1, 0};
    for (int shot = 1; shot <= 2; ++shot)
    {
        BulletRecord* bullet = shots->AddBullet(cannon, Vector3{0, 1, 0}, target, 1.0f, nullptr);
        ASSERT_NE(bullet, nullptr);
        // The bullet is added directly rather than fired by the hero's weapon, so its owner is
        // filled in by hand before the first frame moves it.
        bullet->owner = hero->GetNetworkID();
        const std::size_t before = zombie->kinds.size();
        for (int frame = 0; frame < 120 && zombie->kinds.size() == before; ++frame)
            Step();
        ASSERT_EQ(zombie->kinds.size(), before + 1) << "shot " << shot;
        EXPECT_EQ(zombie->kinds.back(), HIT_BULLET);
        // 100 falls to 40 and then to -20: the last hit is taken off in full and health is not
        // held at zero.
        EXPECT_EQ(zombie->GetHealth(), full - 60.0f * static_cast<float>(shot));
        // A spent bullet goes in the frame after its hit; this step clears it before the next shot
        // and before the final check for live bullets.
        Step();
    }
    EXPECT_TRUE(zombie->IsDead());
    EXPECT_FALSE(hero->IsDead());
    // The second bullet scores its full 60 although only 40 health was left, which with the final
    // blow's 0.5 * 100 makes 170.
    EXPECT_EQ(game->GetPlayerSlot(0).kills, 1);
    // 60 points for each hit, and half the maximum health for the final blow.
    EXPECT_EQ(game->GetPlayerSlot(0).score, 60 + 60 + 50);
    ASSERT_EQ(AchievementsManager::Get().GetKills().size(), 1u);
    EXPECT_EQ(AchievementsManager::Get().GetKills()[0].creatureType, 5);
    EXPECT_TRUE(LiveBullets().empty());
}

// With a range of 10 the reach is 11, edge included: 11.01 does nothing and 11.0 does the full 40,
// with no falloff. Both blasts still appear in the target's list, because OnHit is called for each
// and the one out of reach simply costs no health.
TEST_F(WeaponScenarioTest, AnExplosionReachesExactlyElevenTenthsOfItsRange)
{
    Weapon* grenade = MakeWeapon("Blast");
    ASSERT_NE(grenade, nullptr);
    grenade->Set("WeaponType", SValue::FromInt(Weapon::WT_EXPLOSION));
    grenade->Set("Damage", SValue::FromFloat(40.0f));
    grenade->Set("Range", SValue::FromFloat(10.0f));
    // Thrown by a player's character: an explosion of nobody's is on the creatures' side.
    Character* thrower = JoinCreature("Character", "Thrower", 96, 10, Vector3{-50, 0, 0});
    thrower->Set("TeamID", SValue::FromInt(1));
    auto* c = JoinCreature<TargetCharacter>("TargetCharacter", "Target", 5, 30, Vector3{0, 0, 0});
    const Vector3 at = c->GetPos();
    const float full = c->GetHealth();
    struct Case
    {
        float distance;
        float damage;
    };
    // The miss comes first, and health is read afresh for each case, so each loss is measured on
    // its own.
    for (const Case& test : {Case{11.01f, 0.0f}, Case{11.0f, 40.0f}})
    {
        const float before = c->GetHealth();
        shots->ApplyExplosion(grenade, at + Vector3{test.distance, 0, 0}, thrower->GetNetworkID(), false);
        EXPECT_EQ(before - c->GetHealth(), test.damage) << test.distance;
    }
    EXPECT_EQ(c->GetHealth(), full - 40.0f);
    EXPECT_EQ(c->kinds, (std::vector<int32_t>{HIT_EXPLOSION, HIT_EXPLOSION}));
}

// Five bullets ten degrees apart lie at -20, -10, 0, 10 and 20 degrees about the holder's forward
// direction, so the middle one, index 2, must match it. The test also relies on slots being listed
// in the order of the fan, from the lowest angle up.
TEST_F(WeaponScenarioTest, AnUltraShotFansFiveBulletsTenDegreesApart)
{
    Weapon* fan = MakeWeapon("Fan");
    ASSERT_NE(fan, nullptr);
    fan->Set("BulletCount", SValue::FromInt(5));
    fan->Set("BulletSpread", SValue::FromInt(10));
    Character* hero = JoinCreature("Character", "Hero", 96, 10, Vector3{0, 0, 0});
    hero->SetYaw(30.0f);
    const SValue weapon = SValue::FromObject(fan);
    Scriptable::CallFunction(hero, "ShootUltra", 1, &weapon);
    const std::vector<uint32_t> slots = LiveBullets();
    ASSERT_EQ(slots.size(), 5u);
    std::vector<float> angles;
    for (uint32_t slot : slots)
    {
        const BulletRecord& bullet = shots->GetBullet(slot);
        EXPECT_EQ(bullet.owner, -1); // not a player
        EXPECT_NEAR(bullet.direction.y, 0.0f, 1e-5f);
        // Heading in the ground plane, in degrees. The plain differences below hold only while the
        // fan stays clear of the jump at 180 degrees, as it does with this yaw.
        angles.push_back(std::atan2(bullet.direction.z, bullet.direction.x) * 57.29578f);
    }
    for (std::size_t i = 1; i < angles.size(); ++i)
        EXPECT_NEAR(angles[i] - angles[i - 1], 10.0f, 1e-3f);
    // A ground-plane vector whose y is the world's z, hence the argument order in the check below.
    const Vector2 forward = hero->GetForward();
    EXPECT_NEAR(angles[2], std::atan2(forward.y, forward.x) * 57.29578f, 1e-3f);
}

TEST_F(WeaponScenarioTest, ABulletLeavesTheWeaponsDamageEffectOnTheCharacter)
{
    auto* gore = dynamic_cast<Resource*>(userData->CreateResource("EffectEntityTemplate", "Gore"));
    ASSERT_NE(gore, nullptr);
    Weapon* gun = MakeWeapon("Gun");
    ASSERT_NE(gun, nullptr);
    gun->Set("Damage", SValue::FromFloat(5.0f));
    gun->Set("DamageFX", SValue::FromObject(gore));
    // With piling up switched off, the second hit below must leave the count of attached effects
    // at one.
    gun->Set("AccumDamageFX", SValue::FromBool(false));
    Character* shooter = JoinCreature("Character", "Shooter", 96, 10, Vector3{0, 0, -20});
    shooter->Set("TeamID", SValue::FromInt(1));
    Character* c = JoinCreature("Character", "Target", 5, 30, Vector3{2, 0, 3});
    BulletRecord bullet;
    bullet.position = c->GetPos() + Vector3{0, 1, -0.5f};
    bullet.direction = Vector3{0, 0, 1};
    bullet.weapon = gun;
    bullet.owner = shooter->GetNetworkID();
    // The hit is handed straight to the character with a hand-made record, so no flight or frame
    // comes between, and the return value is the damage taken.
    EXPECT_EQ(static_cast<GameActor*>(c)->OnHit(HIT_BULLET, &bullet, nullptr), 5.0f);
    ASSERT_EQ(c->GetAttachedFXCount(), 1u);
    const Character::AttachedFX record = c->CopyAttachedFX()[0];
    // Where the bullet struck, in the character's own frame.
    EXPECT_NEAR(Length(record.offset), Length(Vector3{0, 1, -0.5f}), 1e-4f);
    // Taking the stored offset back through the character's rotation and position must give the
    // world point of impact; the length check above could not notice a wrong direction.
    ExpectNear(Matrix4TransformPoint(Matrix4FromRotationTranslation(c->GetRot(), c->GetPos()), record.offset),
               bullet.position);
    ExpectNear(record.effect->GetPos(), bullet.position);
    // One at a time for a weapon that does not pile them up; the hit still hurts.
    EXPECT_EQ(static_cast<GameActor*>(c)->OnHit(HIT_BULLET, &bullet, nullptr), 5.0f);
    EXPECT_EQ(c->GetAttachedFXCount(), 1u);
    // Two hits of 5 from 100: the second one hurts even though it adds no effect.
    EXPECT_EQ(c->GetHealth(), 90.0f);
}

TEST_F(WeaponScenarioTest, ATargetProjectileThrownOffLineHomesOntoTheEnemy)
{
    ASSERT_NE(userData->CreateResource("EffectEntityTemplate", "Orb"), nullptr);
    Weapon* seeker = MakeWeapon("Target");
    seeker->Set("WeaponType", SValue::FromString("Mesh"));
    seeker->Set("MeshTemplate", SValue::FromObject(userData->FindResource("Orb")));
    seeker->Set("MeshVelocityType", SValue::FromString("Target"));
    seeker->Set("MeshSpeed", SValue::FromVector3(Vector3{0, 0, 10}));
    // A random part of up to 8 on each axis is large beside the speed of 10, so the launch is
    // clearly off line; the seeded generator keeps it the same from run to run.
    seeker->Set("MeshSpeedRand", SValue::FromVector3(Vector3{8, 8, 8}));
    seeker->Set("MeshAccel", SValue::FromVector3(Vector3{0, 0, 0}));
    seeker->Set("MeshOrientSpeed", SValue::FromFloat(0.2f));
    seeker->Set("MeshRadius", SValue::FromFloat(0.5f));
    seeker->Set("MeshBulletCollision2D", SValue::FromBool(true));
    seeker->Set("MeshLifeTime", SValue::FromFloat(5.0f));
    seeker->Set("Damage", SValue::FromFloat(30.0f));
    Character* hero = JoinCreature("Character", "Hero", 96, 10, Vector3{0, 0, 0});
    hero->Set("TeamID", SValue::FromInt(1));
    hero->SetYaw(0.0f);
    hero->Set("Weapon", SValue::FromObject(seeker));
    auto* launcher = dynamic_cast<WeaponInstance*>(Scriptable::GetAttribute(hero, "Weapon", 0).AsObject());
    ASSERT_NE(launcher, nullptr);
    // Lets a frame pass with the weapon in hand before its origin is read, since the enemy is
    // placed relative to that point.
    Step();
    // 15 units to the side of the muzzle.
    const Vector3 muzzle = launcher->GetOrigin();
    auto* enemy =
        JoinCreature<TargetCharacter>("TargetCharacter", "Enemy", 5, 20, muzzle + Vector3{15, 0, 0});
    ASSERT_NE(enemy->GetPhysicBody(), nullptr);
    ASSERT_TRUE(launcher->Shoot(enemy->GetPos() + Vector3{0, 1, 0}, nullptr, 0, 1, false));
    ASSERT_EQ(GetMeshProjectileCount(), 1u);
    auto* projectile = dynamic_cast<MeshBullet*>(FindMeshProjectile(0));
    ASSERT_NE(projectile, nullptr);
    Step();
    // The random part threw it off the straight line to the enemy.
    const Vector3 toEnemy = Vector3Normalized(enemy->GetPos() - muzzle);
    // A cosine below 0.999 means more than about 2.6 degrees off the line. Without this check a
    // straight shot would pass the test and prove nothing about homing.
    EXPECT_LT(Dot(Vector3Normalized(projectile->GetVelocity()), toEnemy), 0.999f);
    const float full = enemy->GetHealth();
    // Radius queries (kind 5) ask its size; hits are kind 3.
    const auto hits = [enemy] { return std::count(enemy->kinds.begin(), enemy->kinds.end(), HIT_MESH); };
    // 300 frames of 1/60 s are the projectile's whole life of 5 seconds.
    for (int frame = 0; frame < 300 && hits() == 0; ++frame)
        Step();
    EXPECT_EQ(hits(), 1);
    EXPECT_FLOAT_EQ(enemy->GetHealth(), full - 30.0f);
    // Half a second more, in which a projectile still alive inside the enemy would hurt it again.
    for (int frame = 0; frame < 30; ++frame)
        Step();
    EXPECT_EQ(hits(), 1); // hurt once: the projectile died of it
    EXPECT_EQ(GetMeshProjectileCount(), 0u);
}

TEST_F(WeaponScenarioTest, AHeldContinuousBeamTicksEveryFifteenthFrameAndFades)
{
    Weapon* ray = MakeWeapon("Continuos");
    ray->Set("WeaponType", SValue::FromString("Beam"));
    ray->Set("TriggerType", SValue::FromString("Continuos"));
    ray->Set("Range", SValue::FromFloat(50.0f));
    ray->Set("Damage", SValue::FromFloat(5.0f));
    // Blend-in and blend-out times in seconds; the second value is the 0.3 checked after
    // StopShooting.
    ray->Set("BeamBlendTimes", SValue::FromVector2(Vector2{0.1f, 0.3f}));
    Character* hero = JoinCreature("Character", "Hero", 96, 10, Vector3{0, 0, 0});
    hero->Set("TeamID", SValue::FromInt(1));
    hero->SetYaw(0.0f);
    hero->Set("Weapon", SValue::FromObject(ray));
    auto* gun = dynamic_cast<WeaponInstance*>(Scriptable::GetAttribute(hero, "Weapon", 0).AsObject());
    ASSERT_NE(gun, nullptr);
    Step();
    ASSERT_TRUE(gun->Shoot(gun->GetOrigin() + Vector3{0, 1, 8}, nullptr, 0, 1, false));
    // The held beam reaches along the holder's aim; the enemy stands on it, 8 units out.
    uint32_t held = ShootManager::kBeamCount;
    // The beam count itself stands for "none found", since valid slots lie below it.
    for (uint32_t slot = 0; slot < ShootManager::kBeamCount; ++slot)
    {
        if (shots->IsBeamLive(slot))
            held = slot;
    }
    ASSERT_NE(held, ShootManager::kBeamCount);
    const BeamRecord& beam = shots->GetBeam(held);
    // A beam with a tracked source starts from the point the pointer leads to, and its own source
    // field is used only without one.
    const Vector3 source = beam.trackedSource != nullptr ? *beam.trackedSource : beam.source;
    // Height is dropped so that the enemy is placed level with the source, exactly 8 units away.
    const Vector3 along = Vector3Normalized(Vector3{beam.end.x - source.x, 0, beam.end.z - source.z});
    auto* enemy = JoinCreature<TargetCharacter>("TargetCharacter", "Enemy", 5, 20, source + along * 8.0f);
    ASSERT_NE(enemy->GetPhysicBody(), nullptr);
    std::vector<int> tickFrames;
    for (int frame = 1; frame <= 60; ++frame)
    {
        const std::size_t before = enemy->kinds.size();
        Step();
        // Notes the frame, not the number of hits, so two hits in one frame would give a single
        // entry here; the limit of five further down would expose them.
        if (enemy->kinds.size() > before)
            tickFrames.push_back(frame);
    }
    // 60 frames at one tick every 15 give four. Only the spacing is fixed below, not the frame of
    // the first tick.
    ASSERT_EQ(tickFrames.size(), 4u);
    for (std::size_t i = 1; i < tickFrames.size(); ++i)
        EXPECT_EQ(tickFrames[i] - tickFrames[i - 1], 15);
    for (int32_t kind : enemy->kinds)
        EXPECT_EQ(kind, HIT_BEAM);
    gun->StopShooting();
    EXPECT_NEAR(shots->GetBeam(held).timeLeft, 0.3f, 1e-4f); // fades over its blend-out time
    // The fade of 0.3 s lasts 18 frames, so 20 are enough to see it out.
    for (int frame = 0; frame < 20; ++frame)
        Step();
    EXPECT_FALSE(shots->IsBeamLive(held));
    // While it fades it still hurts on a tick (one falls within the 0.3 s), then no more.
    const std::size_t afterFade = enemy->kinds.size();
    // Four ticks while held and at most one during the fade.
    EXPECT_LE(afterFade, 5u);
    // Two full tick periods, so a beam that still hurt would show up.
    for (int frame = 0; frame < 30; ++frame)
        Step();
    EXPECT_EQ(enemy->kinds.size(), afterFade);
}

} // namespace Keystone::Test
