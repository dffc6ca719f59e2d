// WeaponInstance: one holder's copy of a Weapon, bound to a character's "Weapon" or one of its
// "SecondaryWeapons". It follows the holder (muzzle point and orientation), gates firing by the
// fire interval and the trigger type, counts ammunition in the holder's ammunition record,
// plays the shoot and reload sounds, keeps the per-shot effects and holds the beams and sprays
// of a held "Continuos" trigger. Shoot turns one trigger pull into what the weapon emits
// (ShotEmission.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kernel/Math.h"
#include "engine/resources/EntityResource.h"

class Character;
class EffectEntity;
class Weapon;
struct AmmoSlot;
class Inventory;
struct BeamRecord;
struct SprayRecord;

namespace Keystone
{
class Entity;
class ResourceInstance;
} // namespace Keystone

// The signed angle in radians from ground direction a to b: acos of the clamped dot product,
// negated unless a.x b.y - a.y b.x > 0 (so parallel directions give -0, opposite ones -pi).
float SignedAngle2D(const Keystone::Vector2& a, const Keystone::Vector2& b);

class WeaponInstance : public Keystone::TransformableEntityResourceInstance
{
    KS_PLUGIN_CLASS(WeaponInstance, "WeaponInstance")
    KS_PROTOTYPE(WeaponInstance)

public:
    // Bosses whose weapon turns at most this far (radians) from its facing to aim.
    static constexpr float kBossAimLimit = 0.5235988f;
    // How far ahead of the holder a target-less shot aims.
    static constexpr float kDefaultAimDistance = 20.0f;

    WeaponInstance();
    ~WeaponInstance() override;

    const char* GetDescription() const override { return "WeaponInstance"; }
    void Declare(const char* key) override;
    void Update() override;
    void _UpdateMatrix() override;
    void onAttach(Keystone::PluginNode* entity) override;
    void onDetach(Keystone::PluginNode* entity) override;

    Weapon* GetWeapon() const;

    // --- Firing -------------------------------------------------------------------------------
    // Fires once at the target when the gate allows: true when the weapon fired. Needs a holder.
    bool Shoot(const Keystone::Vector3& target, WeaponInstance* instance, int32_t networkID,
               int32_t fireAnimation, bool charge);
    void StopShooting();
    void StartCharge(float chargeTime, const Keystone::Vector3& target);
    // Sets the target; bosses turn it to at most 30 degrees off their weapon's facing.
    void AimAt(const Keystone::Vector3& target);
    Keystone::Vector3 GetMuzzlePosition() const;
    void PlayShootSound();
    void PlayReloadSound();
    void StopReloadSound();
    float GetProjectileSpeed() const;

    // "OpenFire" with what the script gave (any value may be left out).
    void OpenFire(const Keystone::SValue& a, const Keystone::SValue& b, const Keystone::SValue& c);

    // The ammunition of `shots` shots taken from the record; nothing without one. Shots come
    // from the clip; an empty clip first takes a fresh clip from the reserve; a negative
    // reserve is unlimited; a clip size of 0 counts straight from the reserve. False when the
    // ammunition ran out (nothing taken for the shots that were not there).
    static bool ConsumeAmmo(AmmoSlot* slot, int32_t shots);

    // --- State --------------------------------------------------------------------------------
    Character* GetHolder() const { return m_Holder; }
    // A record of the caller's own, kept as given.
    void SetAmmo(AmmoSlot* ammo)
    {
        m_Ammo = ammo;
        m_AmmoInventory = nullptr;
    }
    // The holder's inventory record of the weapon: looked up at each use, since the inventory
    // replaces its records (FullAmmo, ClearAmmo, a dropped weapon) and a kept pointer would
    // count shots into freed memory.
    void SetAmmo(Inventory* inventory, int32_t weaponID)
    {
        m_Ammo = nullptr;
        m_AmmoInventory = inventory;
        m_AmmoID = weaponID;
    }
    AmmoSlot* GetAmmo() const;
    const Keystone::Vector3& GetOrigin() const { return m_Origin; }
    const Keystone::Vector3& GetAimPoint() const { return m_AimPoint; }
    const Keystone::Vector3& GetTarget() const { return m_Target; }
    const Keystone::Vector3& GetForward() const { return m_Forward; }
    const Keystone::Quaternion& GetRotation() const { return m_Rotation; }
    const Keystone::Vector3& GetLandingPoint() const { return m_LandingPoint; }
    EffectEntity* GetWeaponEffect(int32_t slot) const
    {
        return slot >= 0 && slot < 4 ? m_WeaponEffects[slot] : nullptr;
    }
    EffectEntity* GetTargetMarker() const { return m_TargetMarker; }
    uint64_t GetFireTimerUs() const { return m_FireTimer; }
    void SetFireTimerUs(uint64_t us) { m_FireTimer = us; }
    float GetFireInterval() const { return m_FireInterval; }
    bool IsFiring() const { return m_Firing; }
    bool IsCharging() const { return m_Charging; }
    bool IsBossHolder() const { return m_BossHolder; }
    uint32_t GetShotCount() const { return m_ShotCount; }
    // The boss cadence counts shots up to "ClipAmmo" and starts again after its reload pause.
    void ResetShotCount() { m_ShotCount = 0; }
    // The fire interval has passed since the last shot (the gate Shoot applies).
    bool IsReadyToFire() const;
    // A "Click to fire" trigger: one shot per pull.
    bool IsClickToFire() const;
    float GetAimBlend() const { return m_AimBlend; }
    int32_t GetFireAnimation() const { return m_FireAnimation; }
    // The holder's bone that carries the weapon (-1: none), the model bound there (null: none)
    // and where that bone is in the world this frame.
    int32_t GetBoneIndex() const { return m_BoneIndex; }
    Keystone::ResourceInstance* GetWeaponModel() const { return _BoundModel(); }
    const Keystone::Vector3& GetMuzzleWorld() const { return m_MuzzleWorld; }
    std::size_t GetShotEffectCount() const { return m_ShotEffects.size(); }
    const std::vector<BeamRecord*>& GetHeldBeams() const { return m_HeldBeams; }
    const std::vector<SprayRecord*>& GetHeldSprays() const { return m_HeldSprays; }
    bool IsChainActive() const { return m_ChainActive; }
    BeamRecord* GetChainBeam(int32_t i) const { return i >= 0 && i < 4 ? m_ChainBeams[i] : nullptr; }
    const Keystone::Vector3& GetChainCentre() const { return m_ChainCentre; }
    // The weapon whose held beams chain their lightning to the characters near what they strike.
    static constexpr const char* kChainWeaponName = "Tesla_Gun/1_Launcher";
    bool IsLoopSoundPlaying() const { return m_LoopSoundPlaying; }

    // Sound attribute setters.
    void SetShootSoundCB(const Keystone::SValue& value, uint32_t index);
    void SetReloadSoundCB(const Keystone::SValue& value, uint32_t index);
    // Re-binds the weapon's sound into this instance (the weapon's setters call them).
    void RebindShootSound();
    void RebindReloadSound();
    // Drops the four weapon effects (the per-frame step makes them again).
    void DropWeaponEffects();

private:
    // Binds the weapon's model into the holder's model slot that goes with this instance.
    void _BindWeaponModel(Weapon* weapon);
    // The holder's weapon bone: the weapon's "Bone", else the holder's "WeaponBone"; -1 without
    // a skinned holder model or either bone.
    int32_t _FindWeaponBone() const;
    // _FindWeaponBone remembered, found or not: looked up again only when the holder's model
    // (its resource, LOD or load state) or either bone name changes.
    int32_t _CachedWeaponBone();
    // The bound model while the holder's slot still holds it, else null.
    Keystone::ResourceInstance* _BoundModel() const;
    // Muzzle and orientation from the weapon bone (false: the holder has no usable bone).
    bool _FollowBone();
    // The shot's animation on a skinned weapon model that has it, paced to the fire interval.
    void _PlayFireAnimation(Weapon* weapon, int32_t animation);
    // The four "WeaponFX" effects at the first bones of the weapon model, and the landing marker
    // of a parabolic projectile.
    void _UpdateWeaponEffects(Weapon* weapon);
    void _UpdateTargetMarker(Weapon* weapon);
    void _Emit(Weapon* weapon, float accuracy, int32_t networkID);
    void _KeepShotEffect(EffectEntity* effect, float life);
    void _UpdateShotEffects();
    void _UpdateLandingPoint(Weapon* weapon);
    void _ReleaseHeldBeams();
    void _ReleaseHeldSprays();
    // Held beams follow the aim (and a locked target); answers how many strike something, the
    // first four of them in `struck` with the beam end's height above them in `height`.
    int32_t _SteerHeldBeams(Weapon* weapon, Keystone::Entity* (&struck)[4], float& height);
    // Chain lightning between what the held beams strike and up to four characters near it.
    void _UpdateChain(Weapon* weapon, float dt, Keystone::Entity* const (&struck)[4], int32_t struckCount,
                      float height);
    void _StartChain(Weapon* weapon, Keystone::Entity* const (&struck)[4], int32_t struckCount, float height);
    bool _RetargetChain(Keystone::Entity* const (&struck)[4], int32_t struckCount, float height);
    void _StopChain();

    Keystone::ResourceInstance* m_ShootSound = nullptr;
    Keystone::ResourceInstance* m_ReloadSound = nullptr;
    uint64_t m_FireTimer = 0;
    Keystone::Vector3 m_Origin;
    Keystone::Vector3 m_AimPoint;
    Keystone::Vector3 m_MuzzleOffsetSum;
    uint32_t m_MuzzleSamples = 0;
    Keystone::Vector3 m_Target;
    Keystone::Vector3 m_Forward{0.0f, 0.0f, 1.0f};
    Keystone::Vector3 m_MuzzleWorld;
    Keystone::Quaternion m_Rotation;
    float m_AimBlend = 1.0f;
    int32_t m_FireAnimation = 0;
    int32_t m_BoneIndex = -1;
    // What _CachedWeaponBone last looked the bone up with (compared, never dereferenced).
    const void* m_BoneModelKey = nullptr;
    const void* m_BoneMasterKey = nullptr;
    Keystone::String m_BoneWeaponName;
    Keystone::String m_BoneHolderName;
    int32_t m_BoneLookup = -1;
    uint8_t m_BoneLod = 0;
    bool m_BoneLoaded = false;
    bool m_BoneLookupValid = false;
    bool m_Firing = false;
    bool m_Charging = false;
    bool m_BossHolder = false;
    std::vector<EffectEntity*> m_ShotEffects; // counted
    std::vector<BeamRecord*> m_HeldBeams;
    std::vector<SprayRecord*> m_HeldSprays;
    EffectEntity* m_WeaponEffects[4] = {};  // counted
    EffectEntity* m_TargetMarker = nullptr; // counted
    EffectEntity* m_ChargeEffect = nullptr; // counted
    AmmoSlot* m_Ammo = nullptr;
    Inventory* m_AmmoInventory = nullptr;
    int32_t m_AmmoID = -1;
    // Chain lightning (the "Tesla_Gun/1_Launcher" only).
    BeamRecord* m_ChainBeams[4] = {};
    int32_t m_ChainTargetCount = 0;
    uint64_t m_ChainTimer = 0;
    bool m_ChainActive = false;
    Keystone::Vector3 m_ChainCentre;
    Keystone::Vector3 m_ChainPoints[4];
    Character* m_Holder = nullptr;
    // The model this instance bound into the holder (owned by the holder's slot) and that slot:
    // 0 the "WeaponModel", 1 + i the "SecondaryWeaponModels" element i, -1 none.
    Keystone::ResourceInstance* m_WeaponModel = nullptr;
    int32_t m_ModelSlot = -1;
    // Set during this instance's own muzzle step of its update (the aim blend moves once an
    // update, however often the holder's transform step asks for the muzzle).
    bool m_StepAim = false;
    Keystone::Vector3 m_LandingPoint;
    uint32_t m_ShotCount = 0;
    float m_FireInterval = 0.0f;
    bool m_LoopSoundPlaying = false;
};
