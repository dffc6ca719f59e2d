// WeaponInstance: one holder's copy of a weapon. Least form of what the shooting actions call
// (firing at a point, stopping, the charge wind-up, the muzzle, the fire interval); the weapon
// itself, its rate of fire, ammunition and shots arrive with the weapons.
#pragma once

#include <cstdint>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/Math.h"
#include "engine/resources/Resource.h"

class WeaponInstance : public Keystone::ResourceInstance
{
    KS_PLUGIN_CLASS(WeaponInstance, Keystone::ClassKeys::WeaponInstance)
    KS_PROTOTYPE(WeaponInstance)

public:
    const char* GetDescription() const override { return "WeaponInstance"; }

    // Fires at the target with the network id of the shot; true when it fired.
    virtual bool Shoot(const Keystone::Vector3& target, int32_t networkID, bool fireAnimation, bool charge);
    virtual void StopShooting();
    virtual void StartCharge(float chargeTime, const Keystone::Vector3& target);
    virtual Keystone::Vector3 GetMuzzlePosition();
    // Seconds between shots (0: as fast as asked).
    virtual float GetFireInterval() const { return 0.0f; }
    // The interval has passed since the last shot.
    virtual bool IsReadyToFire() const { return true; }
    // A "Click to fire" trigger: one shot per pull.
    virtual bool IsClickToFire() const { return false; }
    // Shots since the counter was last reset (the boss cadence reloads after "ClipAmmo").
    int32_t GetShotCounter() const { return m_ShotCounter; }
    void ResetShotCounter() { m_ShotCounter = 0; }
    bool IsFiring() const { return m_Firing; }
    bool IsCharging() const { return m_Charging; }

protected:
    int32_t m_ShotCounter = 0;
    bool m_Firing = false;
    bool m_Charging = false;
};
