// Stand-ins for the weapon manager and its weapons in the character tests: the attributes the
// characters and the inventory read of a weapon, by name.
#pragma once

#include "engine/kernel/CreatePlugin.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceManager.h"

namespace Keystone::Test
{

// Registered under the key "Weapon", so creating a resource of that class name gives this one. It
// only holds attribute values and has no firing logic.
class StandInWeapon : public Resource
{
    KS_PLUGIN_CLASS(StandInWeapon, "Weapon")
    KS_PROTOTYPE(StandInWeapon)

public:
    // Must equal the key that StandInWeaponInstance is registered under, since it names the class
    // for this weapon's instances.
    const char* GetInstanceClassKey() const override { return "WeaponInstance"; }
    void Declare(const char* key) override
    {
        // The key goes to the base class first, so the attributes it declares stay available
        // beside the ones below.
        Resource::Declare(key);
        Declarator d(this, key);
        d.Attr("NetworkID", &StandInWeapon::m_NetworkID, 0);
        d.Attr("Usable", &StandInWeapon::m_Usable, true);
        d.Attr("MaxAmmo", &StandInWeapon::m_MaxAmmo, 0);
        d.Attr("ClipAmmo", &StandInWeapon::m_ClipAmmo, 0);
        d.Attr("PickupAmmo", &StandInWeapon::m_PickupAmmo, 0);
        d.Attr("WeaponType", &StandInWeapon::m_WeaponType, 0);
        d.Attr("DamageType", &StandInWeapon::m_DamageType, 0);
        d.Attr("TriggerType", &StandInWeapon::m_TriggerType, 0);
        // The last argument repeats the member's initial value, here 10 in both places. Change the
        // two together, or a weapon's starting value would depend on which one was applied.
        d.Attr("Damage", &StandInWeapon::m_Damage, 10.0f);
        d.Attr("DamageTypeValue", &StandInWeapon::m_DamageTypeValue, 0.0f);
        d.Attr("FriendlyFireFactor", &StandInWeapon::m_FriendlyFireFactor, 1.0f);
        d.Attr("Range", &StandInWeapon::m_Range, 10.0f);
        d.Attr("FireConfiguration", &StandInWeapon::m_FireConfiguration, 1);
        d.Attr("UltraWeapon", &StandInWeapon::m_UltraWeapon, false);
        d.Attr("RepelForce", &StandInWeapon::m_RepelForce, 0.0f);
    }
    int32_t m_NetworkID = 0;
    bool m_Usable = true;
    int32_t m_MaxAmmo = 0;
    int32_t m_ClipAmmo = 0;
    int32_t m_PickupAmmo = 0;
    int32_t m_WeaponType = 0;
    int32_t m_DamageType = 0;
    int32_t m_TriggerType = 0;
    float m_Damage = 10.0f;
    float m_DamageTypeValue = 0.0f;
    float m_FriendlyFireFactor = 1.0f;
    float m_Range = 10.0f;
    int32_t m_FireConfiguration = 1;
    bool m_UltraWeapon = false;
    float m_RepelForce = 0.0f;
};

// What a character holds of a weapon.
class StandInWeaponInstance : public ResourceInstance
{
    KS_PLUGIN_CLASS(StandInWeaponInstance, "WeaponInstance")
    KS_PROTOTYPE(StandInWeaponInstance)
};

// Registered under the key "WeaponManager", so that class name leads to this manager in the tests.
class StandInWeaponManager : public ResourceManager
{
    KS_PLUGIN_CLASS(StandInWeaponManager, "WeaponManager")

public:
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    void onCreate() override
    {
        // Both classes are created as children of this manager, the weapon and the instance class
        // it names, so that weapons and their instances can be made from here.
        CreatePlugin<StandInWeapon>(this);
        CreatePlugin<StandInWeaponInstance>(this);
    }
};

} // namespace Keystone::Test
