#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"
#include "tests/game/combat/WeaponModelSupport.h"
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
    Resource* glow = userData->CreateResource("EffectEntityTemplate", "Glow");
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
    Resource* ring = userData->CreateResource("EffectEntityTemplate", "Ring");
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

namespace Keystone::Test
{

// A holder with a skinned body whose weapon bone carries the weapon's own skinned model.
class WeaponModelTest : public WeaponModelFixture
{
protected:
    void SetUp() override
    {
        WeaponModelFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(bodyModel->IsLoaded());
        ASSERT_TRUE(gunModel->IsLoaded());
    }

    // A character with the body, its weapon bone named, standing at the place.
    Character* Holder(const char* name, int32_t id, const Vector3& pos,
                      const char* bone = WeaponModels::kWeaponBone)
    {
        // The body comes with the character, before it joins the scene and loads.
        auto* character = Make<Character>("Character", name);
        character->Set("NetworkID", SValue::FromInt(id));
        character->Set("Model", SValue::FromObject(bodyModel));
        character->Set("WeaponBone", SValue::FromString(bone));
        character->Set("Pos", SValue::FromVector3(pos));
        scene->AddObject(character);
        const auto loaded = [character]
        { return character->GetSkinModel() != nullptr && character->GetSkinModel()->IsLoaded(); };
        for (int frame = 0; frame < 10 && !loaded(); ++frame)
            Frame();
        EXPECT_TRUE(loaded()) << name;
        return character;
    }

    Weapon* Rifle(const char* name, bool withModel = true)
    {
        Weapon* weapon = MakeWeapon(name);
        if (withModel)
            weapon->Set("WeaponModel", SValue::FromObject(gunModel));
        return weapon;
    }

    // "Hero" (network id 7) at the place, facing +z, holding a rifle with the gun's model.
    Character* RifleHero(const Vector3& pos)
    {
        Character* hero = Holder("Hero", 7, pos);
        hero->SetYaw(0.0f);
        hero->Set("Weapon", SValue::FromObject(Rifle("Rifle")));
        return hero;
    }

    // One frame: the scene steps, then the holder's body (animated by the frame's time), the
    // weapon and the weapon's model update in the order the holder carries them (their managers
    // update on their own cadence; the tests have no application clock).
    void Step(Character* holder, WeaponInstance* weapon)
    {
        Frame();
        if (SkinModelInstance* model = holder->GetSkinModel())
        {
            if (auto* cal = dynamic_cast<SkinModelInstanceCal*>(model))
                cal->_UpdateAnimation(kFrame);
            model->Update();
        }
        weapon->Update();
        if (SkinModelInstance* model = WeaponModelOf(holder))
            model->Update();
    }

    static WeaponInstance* WeaponOf(Character* holder)
    {
        return dynamic_cast<WeaponInstance*>(Scriptable::GetAttribute(holder, "Weapon", 0).AsObject());
    }

    static SkinModelInstance* WeaponModelOf(Character* holder)
    {
        return dynamic_cast<SkinModelInstance*>(
            Scriptable::GetAttribute(holder, "WeaponModel", 0).AsObject());
    }

    static Vector3 BonePos(Character* holder)
    {
        const StructValue bone = holder->GetBoneTransform(WeaponModels::kWeaponBone);
        const SValue* value = bone.Get("Pos");
        return value != nullptr ? value->ToVector3() : Vector3{};
    }

    static Quaternion BoneRot(Character* holder)
    {
        const StructValue bone = holder->GetBoneTransform(WeaponModels::kWeaponBone);
        const SValue* value = bone.Get("Rot");
        return value != nullptr ? value->ToQuaternion() : Quaternion{};
    }

    // The angle in radians between two directions.
    static float Angle(const Vector3& a, const Vector3& b)
    {
        return std::acos(std::clamp(Dot(Vector3Normalized(a), Vector3Normalized(b)), -1.0f, 1.0f));
    }
};

TEST_F(WeaponModelTest, TheWeaponModelSitsOnTheBoneAndTheMuzzleIsItsFxBone)
{
    Character* hero = RifleHero(Vector3{3, 0, 4});
    WeaponInstance* rifle = WeaponOf(hero);
    ASSERT_NE(rifle, nullptr);
    SkinModelInstance* model = WeaponModelOf(hero);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetMaster(), gunModel);
    EXPECT_EQ(rifle->GetWeaponModel(), model);
    EXPECT_EQ(rifle->GetBoneIndex(), hero->GetSkinModel()->GetBoneId(WeaponModels::kWeaponBone));
    ASSERT_GE(rifle->GetBoneIndex(), 0);

    // Each frame the weapon model is placed at the bone and the muzzle read from its "fx" bone,
    // as the holder stands, turns and moves.
    Vector3 last;
    for (float yaw : {0.0f, 0.0f, 90.0f, 200.0f})
    {
        hero->SetYaw(yaw);
        Step(hero, rifle);
        const Vector3 bone = BonePos(hero);
        ExpectNear(Matrix4GetTranslation(WeaponModels::WorldOf(model)), bone, 1e-4f);
        ExpectNear(rifle->GetMuzzleWorld(), bone, 1e-4f);
        const Vector3 fx = Matrix4GetTranslation(WeaponModels::BoneWorld(model, "fx"));
        ExpectNear(rifle->GetOrigin(), fx, 1e-4f);
        EXPECT_NEAR(Length(fx - bone), 0.5f, 1e-4f); // the gun's length from its grip
        EXPECT_NEAR(rifle->GetAimBlend(), 1.0f, 0.0f);
        if (yaw == 0.0f && Length(last) > 0.0f)
            ExpectNear(rifle->GetOrigin(), last, 1e-5f); // standing still keeps the muzzle
        last = rifle->GetOrigin();
    }
    // The holder's own animation carries the bone, the model and the muzzle along.
    hero->SetYaw(0.0f);
    Step(hero, rifle);
    const Vector3 still = rifle->GetOrigin();
    hero->Set("Visible", SValue::FromBool(true)); // a hidden body skips its skeleton
    hero->GetSkinModel()->PlayAnim(WeaponModels::kBendAnimation, 0.0f, 1, 0.0f);
    for (int frame = 0; frame < 30; ++frame)
        Step(hero, rifle);
    const Vector3 bent = BonePos(hero);
    ExpectNear(rifle->GetMuzzleWorld(), bent, 1e-4f);
    ExpectNear(rifle->GetOrigin(), Matrix4GetTranslation(WeaponModels::BoneWorld(model, "fx")), 1e-4f);
    EXPECT_GT(Length(rifle->GetOrigin() - still), 0.05f);

    // Another weapon takes the model slot over; one without a model leaves it empty.
    hero->Set("Weapon", SValue::FromObject(Rifle("Pistol", false)));
    EXPECT_EQ(WeaponModelOf(hero), nullptr);
    WeaponInstance* pistol = WeaponOf(hero);
    ASSERT_NE(pistol, nullptr);
    Step(hero, pistol);
    // No weapon model: the muzzle is the bone itself.
    ExpectNear(pistol->GetOrigin(), BonePos(hero), 1e-4f);
}

TEST_F(WeaponModelTest, WithoutABoneTheMuzzleStandsAheadOfTheHolder)
{
    struct Case
    {
        const char* name;
        bool skinned;
        const char* bone;
    };
    for (const Case& c : {Case{"Bare", false, ""}, Case{"Boneless", true, "no_such_bone"}})
    {
        auto* holder = AddGameActor<Character>("Character", c.name, 0);
        if (c.skinned)
            holder->Set("Model", SValue::FromObject(bodyModel));
        holder->Set("WeaponBone", SValue::FromString(c.bone));
        holder->Set("Pos", SValue::FromVector3(Vector3{-2, 0, 1}));
        holder->SetYaw(90.0f);
        holder->Set("Weapon", SValue::FromObject(Rifle(c.name)));
        WeaponInstance* weapon = WeaponOf(holder);
        ASSERT_NE(weapon, nullptr) << c.name;
        Step(holder, weapon);
        EXPECT_EQ(weapon->GetBoneIndex(), -1) << c.name;
        const Vector2 f = holder->GetForward();
        ExpectNear(weapon->GetOrigin(), holder->GetPos() + Vector3Normalized(Vector3{f.x, 0, f.y}) * 20.0f,
                   1e-4f);
    }
}

// The bone is remembered between frames, found or not, and looked up again when the holder's
// setting, the weapon's own bone or the holder's model changes.
TEST_F(WeaponModelTest, TheWeaponBoneFollowsChangesOfSettingWeaponAndModel)
{
    Character* holder = Holder("Changer", 11, Vector3{1, 0, 2}, "no_such_bone");
    Weapon* rifle = Rifle("ChangerRifle");
    holder->Set("Weapon", SValue::FromObject(rifle));
    WeaponInstance* weapon = WeaponOf(holder);
    ASSERT_NE(weapon, nullptr);
    SkinModelInstance* body = holder->GetSkinModel();
    ASSERT_NE(body, nullptr);
    const int32_t weaponBone = body->GetBoneId(WeaponModels::kWeaponBone);
    const int32_t lowerBone = body->GetBoneId("bone1");
    ASSERT_GE(weaponBone, 0);
    ASSERT_GE(lowerBone, 0);
    ASSERT_NE(weaponBone, lowerBone);

    struct BoneChange
    {
        const char* what;
        const char* holderBone; // null: left as it is
        const char* weaponBone; // null: left as it is
        int32_t expected;
    };
    const BoneChange changes[] = {
        {"missing bone, remembered", nullptr, nullptr, -1},
        {"setting names the weapon bone", WeaponModels::kWeaponBone, nullptr, weaponBone},
        {"setting names another bone", "bone1", nullptr, lowerBone},
        {"the weapon's own bone wins", nullptr, WeaponModels::kWeaponBone, weaponBone},
        {"a missing weapon bone falls back to the setting", nullptr, "no_such_bone", lowerBone},
        {"both missing", "no_such_bone", "", -1},
    };
    for (const BoneChange& change : changes)
    {
        if (change.holderBone != nullptr)
            holder->Set("WeaponBone", SValue::FromString(change.holderBone));
        if (change.weaponBone != nullptr)
            rifle->Set("Bone", SValue::FromString(change.weaponBone));
        for (int frame = 0; frame < 2; ++frame)
        {
            Step(holder, weapon);
            EXPECT_EQ(weapon->GetBoneIndex(), change.expected) << change.what << ", frame " << frame;
        }
    }

    // A body swapped for a model without the bone drops it; the skinned body again finds it.
    holder->Set("WeaponBone", SValue::FromString(WeaponModels::kWeaponBone));
    Step(holder, weapon);
    EXPECT_EQ(weapon->GetBoneIndex(), weaponBone);
    holder->Set("Model", SValue::FromObject(gunModel));
    for (int frame = 0; frame < 10 && !(holder->GetSkinModel() != nullptr && holder->GetSkinModel()->IsLoaded());
         ++frame)
        Frame();
    ASSERT_NE(holder->GetSkinModel(), nullptr);
    Step(holder, weapon);
    EXPECT_EQ(weapon->GetBoneIndex(), -1);
    holder->Set("Model", SValue::FromObject(bodyModel));
    for (int frame = 0; frame < 10 && !(holder->GetSkinModel() != nullptr && holder->GetSkinModel()->IsLoaded());
         ++frame)
        Frame();
    Step(holder, weapon);
    EXPECT_EQ(weapon->GetBoneIndex(), weaponBone);
}

TEST_F(WeaponModelTest, ChargingAimsTheWeaponAtItsTargetAndABossEasesBack)
{
    Character* hero = RifleHero(Vector3{0, 0, 0});
    WeaponInstance* rifle = WeaponOf(hero);
    ASSERT_NE(rifle, nullptr);
    rifle->Update();
    const Quaternion boneRotation = BoneRot(hero);
    const Vector3 boneForward = Matrix4TransformVector(QuaternionToMatrix4(boneRotation), Vector3{0, 0, 1});
    ExpectNear(rifle->GetForward(), boneForward, 1e-4f);

    // Charging: the weapon points at the target, the blend falls by a tenth each frame.
    const Vector3 target = rifle->GetMuzzleWorld() + Vector3{6, 1, 3};
    rifle->StartCharge(1.0f, target);
    EXPECT_FLOAT_EQ(rifle->GetAimBlend(), 1.0f);
    float expected = 1.0f;
    for (int frame = 0; frame < 3; ++frame)
    {
        rifle->Update();
        expected *= 0.9f;
        EXPECT_NEAR(rifle->GetAimBlend(), expected, 1e-5f);
        EXPECT_LT(Angle(rifle->GetForward(), target - rifle->GetMuzzleWorld()), 1e-3f);
    }
    // Released, a character's weapon follows its bone again at once.
    rifle->StopShooting();
    rifle->Update();
    EXPECT_FLOAT_EQ(rifle->GetAimBlend(), 1.0f);
    ExpectNear(rifle->GetForward(), boneForward, 1e-4f);

    // A boss's skinned weapon eases back: a tenth of the way to 1 a frame, its facing turned
    // from the aim towards the bone's by spherical interpolation.
    hero->SetCreatureType(28);
    hero->Set("Weapon", SValue::FromObject(Rifle("Cannon")));
    WeaponInstance* cannon = WeaponOf(hero);
    ASSERT_NE(cannon, nullptr);
    ASSERT_TRUE(cannon->IsBossHolder());
    cannon->Update();
    const Vector3 aim = cannon->GetMuzzleWorld() + Vector3{-5, 0, 5};
    cannon->StartCharge(1.0f, aim);
    for (int frame = 0; frame < 5; ++frame)
        cannon->Update();
    float blend = cannon->GetAimBlend();
    EXPECT_NEAR(blend, std::pow(0.9f, 5.0f), 1e-5f);
    // Charging, a boss's weapon turns from its bone part of the way towards the aim.
    const Vector3 toAim = cannon->GetTarget() - cannon->GetMuzzleWorld(); // within its 30 degrees
    const float full = Angle(boneForward, toAim);
    float off = Angle(cannon->GetForward(), toAim);
    EXPECT_GT(off, 0.01f);
    EXPECT_LT(off, full - 0.01f);
    // Released, it eases back by a tenth of the remaining way a frame, away from the aim.
    cannon->StopShooting();
    for (int frame = 0; frame < 3; ++frame)
    {
        cannon->Update();
        blend += 0.1f * (1.0f - blend);
        EXPECT_NEAR(cannon->GetAimBlend(), blend, 1e-5f);
        const float now = Angle(cannon->GetForward(), toAim);
        EXPECT_GT(now, off);
        off = now;
    }
    // Close enough to 1 the weapon rests on its bone again.
    for (int frame = 0; frame < 80; ++frame)
        cannon->Update();
    EXPECT_FLOAT_EQ(cannon->GetAimBlend(), 1.0f);
    ExpectNear(cannon->GetForward(), boneForward, 1e-4f);
}

} // namespace Keystone::Test

namespace Keystone::Test
{

// Laser sights in front of the players' weapons, recorded as the drawing pass emits them.
TEST_F(WeaponModelTest, LaserSightsAreColouredLongerForTheLocalPlayerAndHiddenWhenFaded)
{
    Resource* look = MakeMaterial("Look");
    ASSERT_NE(look, nullptr);
    shots->SetLaserMaterial(MakeMaterial("Laser"));
    RecordingSink sink;
    shots->SetGeometrySink(&sink);
    struct Sight
    {
        const char* name;
        int32_t type, id;
        float length, halfWidth;
        Vector3 colour;
    };
    const Sight sights[] = {{"Red", 96, 10, 4.0f, 0.1f, {1, 0, 0}},
                            {"Green", 98, 11, 2.0f, 0.05f, {0, 1, 0}}};
    Weapon* rifle = Rifle("Sight");
    WeaponInstance* weapons[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        auto* character = AddGameActor<Character>("Character", sights[i].name, sights[i].id);
        character->SetCreatureType(sights[i].type);
        character->Set("Pos", SValue::FromVector3(Vector3{4.0f * static_cast<float>(i), 0, 0}));
        character->SetYaw(0.0f);
        character->Set("Weapon", SValue::FromObject(rifle));
        game->GetPlayerSlot(i).character = character;
        weapons[i] = WeaponOf(character);
        ASSERT_NE(weapons[i], nullptr);
        auto* model = dynamic_cast<SkinModelInstance*>(weapons[i]->GetWeaponModel());
        ASSERT_NE(model, nullptr);
        model->Set("Material", SValue::FromObject(look));
    }
    game->SetLocalPlayer(10, 0);
    Frame();
    const auto laserRun = [&sink]() -> std::vector<RecordingSink::Point>
    {
        sink.runs.clear();
        sink.primitives.clear();
        ShootManager::Get()->Render();
        return sink.runs.empty() ? std::vector<RecordingSink::Point>{} : sink.runs.back();
    };
    std::vector<RecordingSink::Point> run = laserRun();
    ASSERT_EQ(run.size(), 12u); // two triangles each
    for (int i = 0; i < 2; ++i)
    {
        const Vector3 origin = weapons[i]->GetOrigin();
        const Vector3 forward = weapons[i]->GetForward();
        float reach = 0.0f;
        float width = 0.0f;
        for (int k = 0; k < 6; ++k)
        {
            const RecordingSink::Point& point = run[static_cast<std::size_t>(i * 6 + k)];
            const Vector3 offset = point.p - origin;
            reach = std::max(reach, Dot(offset, forward));
            width = std::max(width, std::fabs(Dot(offset, Vector3{forward.z, 0, -forward.x})));
            EXPECT_EQ((Vector3{point.r, point.g, point.b}), sights[i].colour) << sights[i].name;
        }
        EXPECT_NEAR(reach, sights[i].length, 1e-4f) << sights[i].name;
        EXPECT_NEAR(width, sights[i].halfWidth, 1e-5f) << sights[i].name;
    }
    // A faded weapon shows no laser.
    auto* faded = dynamic_cast<SkinModelInstance*>(weapons[1]->GetWeaponModel());
    auto* material = dynamic_cast<Scriptable*>(faded->GetMaterial());
    ASSERT_NE(material, nullptr);
    material->Set("Alpha", SValue::FromFloat(0.4f));
    run = laserRun();
    ASSERT_EQ(run.size(), 6u);
    EXPECT_EQ((Vector3{run[0].r, run[0].g, run[0].b}), sights[0].colour);
    shots->SetGeometrySink(nullptr);
    for (int i = 0; i < 2; ++i)
        game->GetPlayerSlot(i) = PlayerSlot();
}

} // namespace Keystone::Test

namespace Keystone::Test
{

// The shot's animation plays on the weapon's skinned model, once per fire interval for a held
// trigger, and stops with the trigger; the model's own loop (animation 0) runs from the start.
TEST_F(WeaponModelTest, TheShotAnimatesTheWeaponModelByTheFireInterval)
{
    Character* hero = Holder("Hero", 7, Vector3{0, 0, 0});
    Weapon* weapon = Rifle("Rifle");
    weapon->Set("RateOfFire", SValue::FromFloat(200.0f)); // 0.3 s
    hero->Set("Weapon", SValue::FromObject(weapon));
    WeaponInstance* rifle = WeaponOf(hero);
    ASSERT_NE(rifle, nullptr);
    auto* model = dynamic_cast<SkinModelInstanceCal*>(WeaponModelOf(hero));
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->GetAnimCount(), 2);
    const auto playing = [model](int animation)
    {
        for (const AnimationChannel& channel : model->GetChannels())
        {
            if (channel.animation == animation)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(playing(0));
    rifle->Update();
    ASSERT_TRUE(rifle->Shoot(Vector3{0, 1, 10}, rifle, 0, 1, false));
    EXPECT_EQ(rifle->GetFireAnimation(), 1);
    EXPECT_TRUE(playing(1));
    EXPECT_NEAR(model->GetTimeFactor(), model->GetAnimDuration(1) / 0.3f, 1e-4f);
    rifle->StopShooting();
    EXPECT_FLOAT_EQ(model->GetTimeFactor(), 1.0f);
    model->_UpdateAnimation(0.5f); // past the 0.25 s fade
    EXPECT_FALSE(playing(1));
    EXPECT_TRUE(playing(0));
    // An animation the model lacks plays nothing.
    rifle->SetFireTimerUs(1000000);
    ASSERT_TRUE(rifle->Shoot(Vector3{0, 1, 10}, rifle, 0, 5, false));
    EXPECT_EQ(rifle->GetFireAnimation(), 1);
    EXPECT_FLOAT_EQ(model->GetTimeFactor(), 1.0f);
}

// Whichever slot holds the weapon, the game's frame alone (no update by hand) draws its model and
// keeps it on the holder's weapon bone as the holder turns.
TEST_F(WeaponModelTest, TheFrameDrawsAndCarriesTheModelOfEveryHeldWeapon)
{
    struct Case
    {
        const char* weaponSlot;
        const char* modelSlot;
        uint32_t index;
    };
    const Case cases[] = {{"Weapon", "WeaponModel", 0}, {"SecondaryWeapons", "SecondaryWeaponModels", 2}};
    const auto drawn = [](IRenderable* model)
    {
        RenderScene* scene = Renderer::Get() != nullptr ? Renderer::Get()->GetCurrentRenderScene() : nullptr;
        for (std::size_t i = 0; scene != nullptr && i < scene->GetObjectCount(); ++i)
            if (scene->GetObject(i) == model)
                return true;
        return false;
    };
    int32_t id = 20;
    for (const Case& c : cases)
    {
        Character* holder = Holder(c.modelSlot, id++, Vector3{-2, 0, 5});
        Scriptable::SetAttribute(SValue::FromObject(Rifle(c.weaponSlot)), holder, c.weaponSlot, c.index);
        auto* model = dynamic_cast<SkinModelInstance*>(
            Scriptable::GetAttribute(holder, c.modelSlot, c.index).AsObject());
        ASSERT_NE(model, nullptr) << c.modelSlot;
        EXPECT_EQ(model->GetMaster(), gunModel);
        for (float yaw : {90.0f, 180.0f})
        {
            holder->SetYaw(yaw);
            Frame();
            EXPECT_TRUE(drawn(model)) << c.modelSlot << " " << yaw;
            ExpectNear(Matrix4GetTranslation(WeaponModels::WorldOf(model)), BonePos(holder), 1e-4f);
        }
    }
}

} // namespace Keystone::Test
