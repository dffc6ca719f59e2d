#include <gtest/gtest.h>

#include <cmath>

#include "tests/game/combat/WeaponTestSupport.h"

namespace Keystone::Test
{

class WeaponInstanceTest : public WeaponFixture
{
};

TEST(SignedAngle2DTest, SignFollowsTheCrossProduct)
{
    EXPECT_NEAR(SignedAngle2D(Vector2{1, 0}, Vector2{0, 1}), 1.5707964f, 1e-6f);
    EXPECT_NEAR(SignedAngle2D(Vector2{1, 0}, Vector2{0, -1}), -1.5707964f, 1e-6f);
    const float parallel = SignedAngle2D(Vector2{1, 0}, Vector2{1, 0});
    EXPECT_EQ(parallel, 0.0f);
    EXPECT_TRUE(std::signbit(parallel)); // -0
    EXPECT_NEAR(SignedAngle2D(Vector2{1, 0}, Vector2{-1, 0}), -3.1415927f, 1e-6f);
    // A dot product just outside [-1, 1] is clamped.
    EXPECT_FALSE(std::isnan(SignedAngle2D(Vector2{1.0000001f, 0}, Vector2{1.0000001f, 0})));
}

TEST(AmmunitionTest, ShotsComeFromTheClipAndTheTotalIsKept)
{
    struct Case
    {
        AmmoSlot before;
        int32_t shots;
        AmmoSlot after;
        bool enough;
    };
    // {reserve, maximum, clip, clip size}
    const Case cases[] = {
        {{90, 200, 1, 30}, 1, {90, 200, 0, 30}, true},   // the last round of the clip
        {{90, 200, 0, 30}, 1, {60, 200, 29, 30}, true},  // a fresh clip first
        {{10, 200, 30, 30}, 1, {10, 200, 29, 30}, true}, // total 40 becomes 39, nothing moves
        {{-1, 200, 0, 30}, 1, {-1, 200, 0, 30}, true},   // unlimited with an empty clip: nothing changes
        {{-1, 200, 5, 30}, 2, {-1, 200, 3, 30}, true},
        {{20, 200, 0, 30}, 1, {0, 200, 19, 30}, true}, // a short fresh clip
        {{5, 200, 0, 0}, 2, {3, 200, 0, 0}, true},     // no clip: straight from the reserve
        {{0, 200, 0, 30}, 1, {0, 200, 0, 30}, false},  // nothing left
        {{1, 200, 1, 30}, 3, {0, 200, 0, 30}, false},  // two of three shots there
    };
    for (const Case& c : cases)
    {
        AmmoSlot slot = c.before;
        EXPECT_EQ(WeaponInstance::ConsumeAmmo(&slot, c.shots), c.enough);
        EXPECT_EQ(slot.reserve, c.after.reserve) << c.before.reserve << "/" << c.before.clip;
        EXPECT_EQ(slot.clip, c.after.clip) << c.before.reserve << "/" << c.before.clip;
    }
    EXPECT_TRUE(WeaponInstance::ConsumeAmmo(nullptr, 3)); // nothing to count
}

TEST_F(WeaponInstanceTest, WithoutAHolderNothingIsFired)
{
    Weapon* weapon = MakeWeapon("Rifle");
    auto* instance = dynamic_cast<WeaponInstance*>(weapon->GetInstance());
    ASSERT_NE(instance, nullptr);
    EXPECT_FALSE(instance->Shoot(Vector3{0, 0, 5}, instance, 0, 0, false));
    EXPECT_TRUE(LiveBullets().empty());
    instance->Release();
}

TEST_F(WeaponInstanceTest, AFreshWeaponFiresAtOnceAndHoldFiresByTheInterval)
{
    Weapon* weapon = MakeWeapon("Rifle");
    weapon->Set("RateOfFire", SValue::FromFloat(600.0f)); // every 0.1 s
    WeaponInstance* instance = MakeHolder(weapon, "Hero", 7);
    ASSERT_NE(instance, nullptr);
    ASSERT_NE(instance->GetHolder(), nullptr);
    EXPECT_TRUE(instance->Shoot(Vector3{0, 0, 30}, instance, 0, 0, false));
    EXPECT_FALSE(instance->Shoot(Vector3{0, 0, 30}, instance, 0, 0, false));
    instance->SetFireTimerUs(100000);
    EXPECT_TRUE(instance->Shoot(Vector3{0, 0, 30}, instance, 0, 0, false));
    EXPECT_EQ(instance->GetShotCount(), 2u);
    ASSERT_EQ(LiveBullets().size(), 2u);
    EXPECT_EQ(shots->GetBullet(LiveBullets()[0]).owner, 7);
}

TEST_F(WeaponInstanceTest, AnEarlyClickIsUsedUpUntilTheTriggerIsReleased)
{
    Weapon* weapon = MakeWeapon("Pistol");
    weapon->Set("TriggerType", SValue::FromString("Click to fire"));
    weapon->Set("RateOfFire", SValue::FromFloat(600.0f));
    WeaponInstance* instance = MakeHolder(weapon, "Hero", 7);
    ASSERT_NE(instance, nullptr);
    instance->SetFireTimerUs(0); // not ready yet
    EXPECT_FALSE(instance->Shoot(Vector3{0, 0, 30}, instance, 0, 0, false));
    EXPECT_TRUE(instance->IsFiring());
    instance->SetFireTimerUs(1000000); // ready now, but the press was used up
    EXPECT_FALSE(instance->Shoot(Vector3{0, 0, 30}, instance, 0, 0, false));
    instance->StopShooting();
    EXPECT_TRUE(instance->Shoot(Vector3{0, 0, 30}, instance, 0, 0, false));
    EXPECT_FALSE(instance->Shoot(Vector3{0, 0, 30}, instance, 0, 0, false)); // one shot per press
}

TEST_F(WeaponInstanceTest, OpenFireReadsItsArgumentsByCountAndType)
{
    Weapon* weapon = MakeWeapon("Rifle");
    weapon->Set("RateOfFire", SValue::FromFloat(0.0f)); // fires every call
    Character* hero = nullptr;
    WeaponInstance* instance = MakeHolder(weapon, "Hero", 7, &hero);
    ASSERT_NE(instance, nullptr);
    hero->SetYaw(0.0f);
    struct Case
    {
        std::vector<SValue> args;
        bool fires;
        bool aheadOfHolder; // else at (0, 0, 30)
        bool charging;
    };
    const SValue target = SValue::FromVector3(Vector3{0, 0, 30});
    const Case cases[] = {
        {{}, true, true, true},
        {{target}, true, false, true},
        {{SValue::FromInt(2)}, true, true, true},
        {{SValue::FromFloat(2.0f)}, true, true, true},                    // a script's number
        {{SValue::FromVector4(Vector4{0, 0, 30, 0})}, true, false, true}, // a script's vector
        {{SValue::FromString("x")}, false, false, false},
        {{target, SValue::FromInt(3)}, true, false, true},
        {{target, SValue::FromBool(false)}, true, false, false},
        {{target, SValue::FromInt(1), SValue::FromBool(false)}, true, false, false},
        {{target, target, target, target}, true, true, true}, // more than three: as none
    };
    for (const Case& c : cases)
    {
        instance->StopShooting();
        const uint32_t before = instance->GetShotCount();
        Scriptable::CallFunction(instance, "OpenFire", static_cast<uint32_t>(c.args.size()), c.args.data());
        EXPECT_EQ(instance->GetShotCount(), before + (c.fires ? 1u : 0u)) << c.args.size();
        if (!c.fires)
            continue;
        const Vector3 expected =
            c.aheadOfHolder ? hero->GetPos() + Vector3{hero->GetForward().x, 0, hero->GetForward().y} * 20.0f
                            : Vector3{0, 0, 30};
        ExpectNear(instance->GetTarget(), expected, 1e-4f);
        EXPECT_EQ(instance->IsCharging(), c.charging) << c.args.size();
    }
}

TEST_F(WeaponInstanceTest, FivePelletsSpreadTwentyDegreesEachSideWithOneCase)
{
    Weapon* weapon = MakeWeapon("Shotgun");
    weapon->Set("BulletCount", SValue::FromInt(5));
    weapon->Set("BulletSpread", SValue::FromInt(10));
    WeaponInstance* instance = MakeHolder(weapon, "Hero", 7);
    ASSERT_NE(instance, nullptr);
    const Vector3 origin = instance->GetOrigin();
    const Vector3 target = origin + Vector3{10, 2, 0}; // along +x, two units up
    ASSERT_TRUE(instance->Shoot(target, instance, 0, 0, false));
    const std::vector<uint32_t> slots = LiveBullets();
    ASSERT_EQ(slots.size(), 5u);
    const float expected[] = {-20, -10, 0, 10, 20};
    for (std::size_t i = 0; i < 5; ++i)
    {
        const Vector3 d = shots->GetBullet(slots[i]).direction;
        const float yaw = std::atan2(d.z, d.x) * 57.29578f;
        EXPECT_NEAR(yaw, expected[i], 1e-3f) << i;
        // All at the aim's distance (sqrt 104) across and its height difference (2) up.
        EXPECT_NEAR(d.y / std::sqrt(d.x * d.x + d.z * d.z), 2.0f / std::sqrt(104.0f), 1e-4f);
    }
    EXPECT_EQ(LiveCases(), 1u);
}

TEST_F(WeaponInstanceTest, ASelfReferencingExplosionStopsAfterSixMore)
{
    auto* target = AddGameActor<HitCounter>("HitCounter", "Target", 3);
    target->Set("Active", SValue::FromBool(true));
    Weapon* bomb = MakeWeapon("Bomb");
    bomb->Set("WeaponType", SValue::FromString("Explosion"));
    bomb->Set("SubWeapon", SValue::FromObject(bomb));
    shots->ApplyExplosion(bomb, Vector3{}, -1, false);
    EXPECT_EQ(target->kinds.size(), 7u); // 1 + 6
    EXPECT_EQ(Weapon::GetSubWeaponDepth(), 0);
    // A continuous sub-weapon never fires.
    Weapon* torch = MakeWeapon("Torch");
    torch->Set("WeaponType", SValue::FromString("Explosion"));
    torch->Set("TriggerType", SValue::FromString("Continuos"));
    Weapon* parent = MakeWeapon("Parent");
    parent->Set("SubWeapon", SValue::FromObject(torch));
    Weapon::FireSubWeapon(parent, Vector3{}, Quaternion{}, -1, 0);
    EXPECT_EQ(target->kinds.size(), 7u);
    bomb->Set("SubWeapon", SValue::FromObject(nullptr));
}

TEST_F(WeaponInstanceTest, BossesAimAtMostThirtyDegreesOff)
{
    Weapon* weapon = MakeWeapon("Cannon");
    Character* boss = nullptr;
    WeaponInstance* instance = MakeHolder(weapon, "Boss", 9, &boss);
    ASSERT_NE(instance, nullptr);
    boss->SetCreatureType(33);
    boss->SetYaw(0.0f);
    instance->Update();
    const Vector3 origin = instance->GetOrigin();
    const Vector3 forward = instance->GetForward();
    // 45 degrees to the side at distance 10, 3 units up.
    const float c = std::cos(0.7853982f);
    const float s = std::sin(0.7853982f);
    const Vector3 side{forward.z, 0, -forward.x};
    const Vector3 asked = origin + (forward * c + side * s) * 10.0f + Vector3{0, 3, 0};
    instance->AimAt(asked);
    const Vector3 aimed = instance->GetTarget();
    const Vector2 direction = Vector2Normalized(Vector2{aimed.x - origin.x, aimed.z - origin.z});
    const float angle = std::fabs(SignedAngle2D(Vector2{forward.x, forward.z}, direction));
    EXPECT_NEAR(angle, 0.5235988f, 1e-4f);
    EXPECT_NEAR(Length(Vector2{aimed.x - origin.x, aimed.z - origin.z}), 10.0f, 1e-4f);
    EXPECT_FLOAT_EQ(aimed.y, asked.y);
    // Another creature aims where it is asked.
    boss->SetCreatureType(5);
    instance->AimAt(asked);
    ExpectNear(instance->GetTarget(), asked);
}

TEST_F(WeaponInstanceTest, ContinuousFireUsesItsAmmunitionByTheInterval)
{
    Weapon* weapon = MakeWeapon("Flamer");
    weapon->Set("WeaponType", SValue::FromString("Hit"));
    weapon->Set("TriggerType", SValue::FromString("Continuos"));
    weapon->Set("RateOfFire", SValue::FromFloat(600.0f)); // 0.1 s
    WeaponInstance* instance = MakeHolder(weapon, "Hero", 7);
    ASSERT_NE(instance, nullptr);
    AmmoSlot ammo{100, 200, 10, 10};
    instance->SetAmmo(&ammo);
    ASSERT_TRUE(instance->Shoot(Vector3{0, 0, 5}, instance, 0, 0, false)); // one shot
    EXPECT_EQ(ammo.clip, 9);
    instance->SetFireTimerUs(350000);
    instance->Update(); // three whole intervals (plus the frame)
    EXPECT_EQ(ammo.clip, 6);
    EXPECT_EQ(instance->GetShotCount(), 4u);
    EXPECT_LT(instance->GetFireTimerUs(), 100000u);
    // An interval of 0 uses one shot a frame instead of dividing by zero.
    weapon->Set("RateOfFire", SValue::FromFloat(0.0f));
    instance->Update(); // takes the new interval after its step
    EXPECT_FLOAT_EQ(instance->GetFireInterval(), 0.0f);
    const int32_t clip = ammo.clip;
    instance->Update();
    instance->Update();
    EXPECT_EQ(ammo.clip, clip - 2);
    instance->SetAmmo(nullptr);
}

} // namespace Keystone::Test

namespace Keystone::Test
{

TEST_F(WeaponInstanceTest, AHolderStandingStillKeepsItsMuzzle)
{
    Weapon* weapon = MakeWeapon("Rifle");
    Character* hero = nullptr;
    WeaponInstance* instance = MakeHolder(weapon, "Hero", 7, &hero);
    ASSERT_NE(instance, nullptr);
    hero->Set("Pos", SValue::FromVector3(Vector3{3, 0, 4}));
    hero->SetYaw(0.0f);
    instance->Update();
    const Vector3 muzzle = instance->GetOrigin();
    EXPECT_GT(Length(muzzle), 1.0f); // not the world origin
    for (int frame = 0; frame < 3; ++frame)
    {
        instance->Update(); // nothing moved: the muzzle stays where it was
        ExpectNear(instance->GetOrigin(), muzzle);
    }
    // Without a skinned model the muzzle stands 20 units ahead of the holder.
    EXPECT_NEAR(Length(muzzle - hero->GetPos()), 20.0f, 1e-4f);
    ExpectNear(instance->GetMuzzlePosition(), muzzle, 0.1f); // an average over the frames so far
}

TEST_F(WeaponInstanceTest, WeaponEffectsFollowTheWeaponUntilTheirSlotIsCleared)
{
    Resource* glow = templates->CreateResource("EffectEntityTemplate", "Glow");
    ASSERT_NE(glow, nullptr);
    Weapon* weapon = MakeWeapon("Torch");
    weapon->Set("WeaponFX", SValue::FromObject(glow), 1);
    Character* hero = nullptr;
    WeaponInstance* instance = MakeHolder(weapon, "Hero", 7, &hero);
    ASSERT_NE(instance, nullptr);
    hero->Set("Pos", SValue::FromVector3(Vector3{3, 0, 4}));
    instance->Update();
    EXPECT_EQ(instance->GetWeaponEffect(0), nullptr);
    EffectEntity* effect = instance->GetWeaponEffect(1);
    ASSERT_NE(effect, nullptr);
    EXPECT_TRUE(effect->IsEffectActive());
    // Without a skinned weapon model it stays at the muzzle.
    ExpectNear(effect->GetPos(), instance->GetOrigin());
    instance->Update();
    EXPECT_EQ(instance->GetWeaponEffect(1), effect); // one effect a slot
    weapon->Set("WeaponFX", SValue::FromObject(nullptr), 1);
    instance->Update();
    EXPECT_EQ(instance->GetWeaponEffect(1), nullptr);
    EXPECT_TRUE(effect->IsDeleted() || effect->IsEnding()); // stopped with a fade
}

TEST_F(WeaponInstanceTest, AParabolicWeaponMarksItsLandingPoint)
{
    Resource* ring = templates->CreateResource("EffectEntityTemplate", "Ring");
    ASSERT_NE(ring, nullptr);
    Weapon* weapon = MakeWeapon("Mortar");
    weapon->Set("WeaponType", SValue::FromString("Mesh"));
    weapon->Set("MeshBulletTargetFX", SValue::FromObject(ring));
    WeaponInstance* instance = MakeHolder(weapon, "Hero", 7);
    ASSERT_NE(instance, nullptr);
    instance->Update();
    EffectEntity* marker = instance->GetTargetMarker();
    ASSERT_NE(marker, nullptr);
    ExpectNear(marker->GetPos(), instance->GetLandingPoint());
    weapon->Set("WeaponType", SValue::FromString("Bullet"));
    instance->Update();
    EXPECT_EQ(instance->GetTargetMarker(), nullptr);
}

} // namespace Keystone::Test
