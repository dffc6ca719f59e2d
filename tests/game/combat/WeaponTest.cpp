/*
 * Tests weapon definitions, the values derived from them and the lookups of the weapon manager.
 * The fixture writes a small XML file, the manager reads it, and the first two tests fetch the
 * loaded weapons by name and compare their members. The sound test makes its weapon through
 * property calls instead, because it watches how each setting changes an attached sound. The
 * orientation test calls a static function and needs no weapon.
 */
#include <gtest/gtest.h>

#include "tests/game/combat/WeaponTestSupport.h"

namespace Keystone::Test
{

namespace
{

// The value is pasted in unescaped, so it must not hold quotes, ampersands or angle brackets.
std::string WAtt(const std::string& name, const std::string& value)
{
    return "<Att Name=\"" + name + "\" Val=\"" + value + "\"/>";
}

// Here children is ready-made XML, a run of WAtt results or an empty string, and it lands after
// the name and type.
std::string WeaponElement(const std::string& name, const std::string& children)
{
    return "<Weapon>" + WAtt("Name", name) + WAtt("TypeName", "Weapon") + children + "</Weapon>";
}

} // namespace

class WeaponTest : public WeaponFixture
{
protected:
    // Unset leaves the rate out altogether, which differs from giving the default explicitly.
    // Named must stay ahead of Twin: both use network id 4, and the lookup test depends on their
    // order.
    void WriteData() override
    {
        WriteFile("resources/Weapons.xml",
                  WeaponElement("Unset", "") + WeaponElement("Rate200", WAtt("RateOfFire", "200")) +
                      WeaponElement("Rate0", WAtt("RateOfFire", "0")) +
                      WeaponElement("RateMinus5", WAtt("RateOfFire", "-5")) +
                      WeaponElement("Named", WAtt("WeaponType", "Explosion") +
                                                 WAtt("TriggerType", "Click to fire") +
                                                 WAtt("Shell", "Shotgun") + WAtt("Dispersion", "60") +
                                                 WAtt("DamageTypeValue", "-3") + WAtt("NetworkID", "4") +
                                                 WAtt("DisplayName", "Boomer")) +
                      WeaponElement("Twin", WAtt("NetworkID", "4")));
    }

    // Gives null both for an unknown name and for a resource of another class.
    Weapon* Find(const char* name) { return dynamic_cast<Weapon*>(weapons->FindResource(name)); }
};

TEST_F(WeaponTest, FireIntervalFollowsTheRateOnlyOnceItIsAssigned)
{
    struct Case
    {
        const char* weapon;
        float interval;
    };
    // A definition without a rate keeps the constructed 0.15 s, not the 0.3 s of the default 200.
    const Case cases[] = {{"Unset", 0.15f}, {"Rate200", 0.3f}, {"Rate0", 0.0f}, {"RateMinus5", 0.0f}};
    // The interval is 60 divided by the rate, so 200 gives 0.3 s. Zero and negative rates give 0,
    // not an infinite or negative interval.
    for (const Case& c : cases)
    {
        Weapon* weapon = Find(c.weapon);
        ASSERT_NE(weapon, nullptr) << c.weapon;
        EXPECT_FLOAT_EQ(weapon->GetFireInterval(), c.interval) << c.weapon;
    }
    // The rate reads 200 although the interval is still 0.15, so the default rate never went
    // through the setter. The loop has already asserted that this weapon exists.
    EXPECT_FLOAT_EQ(Find("Unset")->m_RateOfFire, 200.0f);
}

TEST_F(WeaponTest, DefinitionsNameEnumerationsAndSettersKeepDerivedValues)
{
    Weapon* weapon = Find("Named");
    ASSERT_NE(weapon, nullptr);
    EXPECT_EQ(weapon->m_WeaponType, Weapon::WT_EXPLOSION);
    EXPECT_EQ(weapon->m_TriggerType, Weapon::TRIGGER_CLICK);
    EXPECT_EQ(weapon->m_Shell, 4);
    // The cosine is taken of the full 60 degrees, giving 0.5; half the angle would give about
    // 0.866.
    EXPECT_NEAR(weapon->GetDispersionCos(), 0.5f, 1e-6f);
    // The definition says -3, and the sign is dropped on assignment.
    EXPECT_FLOAT_EQ(weapon->m_DamageTypeValue, 3.0f);
    // The definition doesn't mention this member or the next two, so they show the constructed
    // defaults.
    EXPECT_FLOAT_EQ(weapon->m_Range, 10.0f);
    EXPECT_FLOAT_EQ(weapon->m_BulletSize.y, 0.04f);
    EXPECT_EQ(weapon->m_MeshDieOnCollision, 1);
    // Two weapons under one id: the later one in the manager's list.
    EXPECT_EQ(weapons->GetWeaponByNetworkID(4), Find("Twin"));
    EXPECT_EQ(weapons->GetWeaponByNetworkID(99), nullptr);
    EXPECT_EQ(weapons->GetWeaponNames().at("Named"), "Boomer");
    // Without a DisplayName the map falls back to the resource name.
    EXPECT_EQ(weapons->GetWeaponNames().at("Unset"), "Unset");
}

TEST_F(WeaponTest, ALoopingSyncedShootSoundIsPitchedToTheFireInterval)
{
    Weapon* weapon = MakeWeapon("Minigun");
    Resource* sound = sounds->CreateResource("TimedSound", "Sounds/Spin");
    ASSERT_NE(sound, nullptr);
    weapon->Set("ShootSound", SValue::FromObject(sound));
    weapon->Set("SoundIsLoopeable", SValue::FromBool(true));
    weapon->Set("SyncSound", SValue::FromBool(true));
    // The speed is the sound's length over the interval: 0.6 s / 0.1 s = 6. The rate comes last,
    // so changing it must update a sound that is already attached.
    weapon->Set("RateOfFire", SValue::FromFloat(600.0f)); // 0.1 s between shots
    EXPECT_NEAR(Scriptable::GetAttribute(sound, "Speed", 0).ToFloat(), 6.0f, 1e-5f);
    weapon->Set("SyncSound", SValue::FromBool(false));
    EXPECT_FLOAT_EQ(Scriptable::GetAttribute(sound, "Speed", 0).ToFloat(), 1.0f);
}

TEST_F(WeaponTest, ImpactOrientationRules)
{
    Quaternion out{0.1f, 0.2f, 0.3f, 0.9f};
    const Quaternion untouched = out;
    // The value 7 selects no rule, and the output must then keep what the caller put in.
    Weapon::GetImpactOrientation(out, Vector3{0, 0, 1}, Vector3{0, 1, 0}, 7);
    EXPECT_EQ(out, untouched);
    Weapon::GetImpactOrientation(out, Vector3{0, 0, 1}, Vector3{0, 1, 0}, Weapon::ORIENT_IDENTITY);
    EXPECT_EQ(out, Quaternion{});
    // Rotating the local Z axis shows the result: this mode points it along the first vector, the
    // next one along the second.
    Weapon::GetImpactOrientation(out, Vector3{1, 0, 0}, Vector3{0, 1, 0}, Weapon::ORIENT_KEEP);
    ExpectNear(Matrix4TransformVector(QuaternionToMatrix4(out), Vector3{0, 0, 1}), Vector3{1, 0, 0});
    Weapon::GetImpactOrientation(out, Vector3{1, 0, 0}, Vector3{0, 1, 0}, Weapon::ORIENT_HIT_NORMAL);
    ExpectNear(Matrix4TransformVector(QuaternionToMatrix4(out), Vector3{0, 0, 1}), Vector3{0, 1, 0});
}

} // namespace Keystone::Test
