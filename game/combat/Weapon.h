// Weapon: a named weapon template of the "Weapons" definitions section. It fixes what a shot
// emits (WeaponType) and how the trigger gates it (TriggerType), how fast it fires, the damage
// and its kind, the ammunition, the sub-weapon its impacts release, its models, effects,
// materials and sounds, and the per-type parameters of bullets, beams, mesh projectiles and
// sprays. Each holder fires through its own WeaponInstance; the shoot manager and the character
// code read the template directly, so its values are plain public members.
//
// WeaponManager owns the family ("Weapons" section) and finds weapons by their "NetworkID".
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/kernel/Math.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/ResourceManager.h"

class EffectEntity;

namespace Keystone
{
class ResourceInstance;
}

class Weapon : public Keystone::EntityResource
{
    KS_PLUGIN_CLASS(Weapon, "Weapon")
    KS_PROTOTYPE(Weapon)

public:
    enum WeaponType : int32_t
    {
        WT_BULLET = 0,
        WT_HIT = 1,
        WT_BEAM = 2,
        WT_MESH = 3,
        WT_SPRAY = 4,
        WT_EXPLOSION = 5,
        WT_MELEE = 6
    };
    enum TriggerType : int32_t
    {
        TRIGGER_HOLD = 0,
        TRIGGER_CLICK = 1,
        TRIGGER_CONTINUOUS = 2
    };
    enum SubWeaponAiming : int32_t
    {
        AIM_NONE = 0,
        AIM_AUTO = 1,
        AIM_RADIAL = 2,
        AIM_RANDOM = 3
    };
    enum ImpactOrientation : int32_t
    {
        ORIENT_KEEP = 0,
        ORIENT_HIT_NORMAL = 1,
        ORIENT_IDENTITY = 2
    };
    enum MeshVelocityType : int32_t
    {
        MESH_PARABOLIC = 0,
        MESH_FIXED = 1,
        MESH_TARGET = 2
    };

    static constexpr int32_t kWeaponFXCount = 4;
    // Seconds between shots of a weapon whose "RateOfFire" was never assigned.
    static constexpr float kDefaultFireInterval = 0.15f;
    // How deep sub-weapons may fire sub-weapons on one thread.
    static constexpr int32_t kMaxSubWeaponDepth = 6;

    // Null-terminated name tables of the enumerations, as designers write them.
    static const char* const kWeaponTypeNames[];
    static const char* const kDamageTypeNames[];
    static const char* const kTriggerTypeNames[];
    static const char* const kFireConfigurationNames[];
    static const char* const kEffectNames[];
    static const char* const kAmmoTypeNames[];
    static const char* const kSubWeaponAimingNames[];
    static const char* const kImpactOrientationNames[];
    static const char* const kShellNames[];
    static const char* const kBeamBlendTypeNames[];
    static const char* const kMeshVelocityTypeNames[];
    static const char* const kMeshDieOnCollisionNames[];

    Weapon();
    ~Weapon() override;

    const char* GetDescription() const override { return "Weapon"; }
    const char* GetInstanceClassKey() const override { return "WeaponInstance"; }
    void Declare(const char* key) override;

    // --- Derived values ---------------------------------------------------------------------
    float GetFireInterval() const { return m_FireInterval; }
    float GetDispersionCos() const { return m_DispersionCos; }
    // The sub-weapon (a counted master), or null.
    Weapon* GetSubWeapon() const { return m_SubWeapon; }
    // What a hit takes of the weapon that dealt it, characters and map actors alike.
    struct HitValues
    {
        bool present = false; // false without a weapon: every value below stays 0
        int32_t weaponType = 0;
        int32_t damageType = 0;
        int32_t triggerType = 0;
        int32_t fireConfiguration = 0;
        int32_t networkID = -1;
        float damage = 0.0f;
        float damageTypeValue = 0.0f;
        float friendlyFireFactor = 0.0f;
        float range = 0.0f;
        float repelForce = 0.0f;
        bool ultra = false;
        bool hasDamageFX = false;
    };
    // The one reader of those values, from the typed members; a resource that is no weapon counts
    // as none.
    static HitValues ReadHitValues(const Keystone::Resource* weapon);

    // The master behind an object link, or null.
    static Keystone::Resource* MasterOf(Keystone::ResourceInstance* link);
    // The serial id of a material link's master (0 without one).
    static uint32_t MaterialIDOf(Keystone::ResourceInstance* link);

    // --- Effects ----------------------------------------------------------------------------
    // Each spawns the effect of its link under its name at the position with the rotation and
    // switches it on; null when the link is empty or no effect could be made.
    static EffectEntity* SpawnFlashFX(Weapon* weapon, const Keystone::Vector3& position,
                                      const Keystone::Quaternion& rotation);
    static EffectEntity* SpawnImpactFX(Weapon* weapon, const Keystone::Vector3& position,
                                       const Keystone::Quaternion& rotation);
    static EffectEntity* SpawnDamageFX(Weapon* weapon, const Keystone::Vector3& position,
                                       const Keystone::Quaternion& rotation);
    static EffectEntity* SpawnBeamEndFX(Weapon* weapon, const Keystone::Vector3& position,
                                        const Keystone::Quaternion& rotation);
    static EffectEntity* SpawnShieldFX(Weapon* weapon, const Keystone::Vector3& position,
                                       const Keystone::Quaternion& rotation);
    static EffectEntity* SpawnSprayFX(Weapon* weapon, const Keystone::Vector3& position,
                                      const Keystone::Quaternion& rotation);
    static EffectEntity* SpawnAfterFireFX(Weapon* weapon, const Keystone::Vector3& position,
                                          const Keystone::Quaternion& rotation);
    static EffectEntity* SpawnChargeFX(Weapon* weapon, const Keystone::Vector3& position,
                                       const Keystone::Quaternion& rotation);
    // The rotation of an impact by the orientation rule (Keep: along the shot; Hit Normal:
    // along the normal; Identity); any other rule leaves `out` as it is.
    static void GetImpactOrientation(Keystone::Quaternion& out, const Keystone::Vector3& direction,
                                     const Keystone::Vector3& normal, int32_t rule);
    // The lasting gameplay effect of the weapon at the point (nothing while effects are off).
    static void SpawnGameplayEffect(Weapon* weapon, const Keystone::Vector3& point, float startTime,
                                    int32_t owner, int32_t forced);
    // Plays the link's sound once (at the position when one is given); false without a sound.
    static bool PlaySoundLink(Keystone::ResourceInstance* link, const Keystone::Vector3* position);

    // --- Sub-weapons ------------------------------------------------------------------------
    // Fires the weapon's sub-weapon at the point now, or queues it by "SubWeaponDelay";
    // nothing without one or when the sub-weapon's trigger is "Continuos".
    static void FireSubWeapon(Weapon* weapon, const Keystone::Vector3& point,
                              const Keystone::Quaternion& rotation, int32_t owner, int32_t networkID);
    static void _FireSubWeaponNow(Weapon* weapon, const Keystone::Vector3& point,
                                  const Keystone::Quaternion& rotation, int32_t owner, int32_t networkID);
    // The nesting depth of _FireSubWeaponNow on the calling thread.
    static int32_t GetSubWeaponDepth();

    // --- Attribute setters ------------------------------------------------------------------
    void SetRateOfFireCB(const Keystone::SValue& value, uint32_t index);
    void SetSyncSoundCB(const Keystone::SValue& value, uint32_t index);
    void SetDispersionCB(const Keystone::SValue& value, uint32_t index);
    void SetDamageTypeValueCB(const Keystone::SValue& value, uint32_t index);
    void SetWeaponFXCB(const Keystone::SValue& value, uint32_t index);
    void SetShootSoundCB(const Keystone::SValue& value, uint32_t index);
    void SetReloadSoundCB(const Keystone::SValue& value, uint32_t index);
    void SetSubWeaponCB(const Keystone::SValue& value, uint32_t index);
    // An enumeration attribute by number or by name.
    template <int32_t Weapon::*Member, const char* const* Names>
    void SetEnumCB(const Keystone::SValue& value, uint32_t index);
    // An object link: bound as an instance of the master it is given.
    template <Keystone::ResourceInstance* Weapon::*Member>
    void SetLinkCB(const Keystone::SValue& value, uint32_t index);
    // Pitches the shoot sound to the fire interval when it loops in sync.
    void RetimeShootSound();

    // --- Attributes (declaration order) -----------------------------------------------------
    Keystone::String m_DisplayName;
    Keystone::ResourceInstance* m_DisplayImage = nullptr;
    int32_t m_WeaponType = WT_BULLET;
    int32_t m_DamageType = 0;
    int32_t m_TriggerType = TRIGGER_HOLD;
    float m_RateOfFire = 200.0f;
    float m_Dispersion = 0.0f;
    float m_Damage = 10.0f;
    float m_DamageTypeValue = 0.0f;
    float m_FriendlyFireFactor = 0.0f;
    float m_FriendlyFireFactorEasy = 0.0f;
    float m_FriendlyFireFactorHard = 0.0f;
    float m_Range = 10.0f;
    int32_t m_FireConfiguration = 0;
    int32_t m_NetworkID = -1;
    Keystone::String m_Bone;
    bool m_Usable = true;
    bool m_UltraWeapon = false;
    float m_RepelForce = 25.0f;
    float m_TurnRateFactor = 1.0f;
    float m_TurnRateFactorOnFire = 1.0f;
    float m_TraslationFactor = 1.0f;
    float m_TraslationFactorOnFire = 1.0f;
    int32_t m_Effect = 0;
    float m_EffectRange = 1.0f;
    float m_EffectLifeTime = 1.0f;
    float m_EffectDamage = 0.0f;
    float m_EffectBodyHeat = 0.0f;
    float m_CameraZoomFactor = 1.0f;
    int32_t m_MaxAmmo = 200;
    int32_t m_ClipAmmo = 50;
    int32_t m_PickupAmmo = 50;
    float m_ReloadTime = 1.0f;
    int32_t m_AmmoType = 0;
    Weapon* m_SubWeapon = nullptr; // a counted master (not counted when it is this weapon)
    int32_t m_SubWeaponAiming = AIM_NONE;
    int32_t m_SubWeaponShots = 1;
    bool m_SubWeaponFlashFX = false;
    float m_SubWeaponDelay = 0.0f;
    Keystone::ResourceInstance* m_WeaponModel = nullptr;
    Keystone::ResourceInstance* m_WeaponPickupModel = nullptr;
    Keystone::ResourceInstance* m_WeaponFX[kWeaponFXCount] = {};
    Keystone::ResourceInstance* m_FlashFX = nullptr;
    Keystone::ResourceInstance* m_ImpactFX = nullptr;
    Keystone::ResourceInstance* m_BeamEndFX = nullptr;
    Keystone::ResourceInstance* m_DamageFX = nullptr;
    Keystone::ResourceInstance* m_ShieldCollisionFX = nullptr;
    Keystone::ResourceInstance* m_AfterFireFX = nullptr;
    Keystone::ResourceInstance* m_ChargeFX = nullptr;
    int32_t m_ImpactOrientation = ORIENT_KEEP;
    int32_t m_DamageOrientation = ORIENT_KEEP;
    bool m_AccumDamageFX = true;
    bool m_AttachDamageFX = true;
    int32_t m_Shell = 1;
    float m_DecalRadius = 1.0f;
    Keystone::ResourceInstance* m_Decal = nullptr;
    float m_BulletSpeed = 32.0f;
    float m_BulletSpeedRand = 0.0f;
    int32_t m_BulletCount = 1;
    int32_t m_BulletSpread = 0;
    Keystone::Vector2 m_BulletSize{0.004f, 0.04f};
    Keystone::ResourceInstance* m_BulletMaterial = nullptr;
    float m_BulletTrailSize = 0.004f;
    float m_BulletTrailLifeTime = 0.0f;
    Keystone::ResourceInstance* m_BulletTrailMaterial = nullptr;
    bool m_BulletImpactsOnLifeEnds = false;
    int32_t m_BeamCount = 1;
    int32_t m_BeamSteps = 4;
    Keystone::Vector2 m_BeamWidth{1.0f, 1.0f};
    float m_BeamParabola = 0.0f;
    float m_BeamDuration = 0.5f;
    Keystone::Vector2 m_BeamBlendTimes{0.1f, 0.1f};
    float m_BeamTiling = 1.0f;
    Keystone::Vector4 m_BeamNoise{0.0f, 0.0f, 0.0f, 1.0f};
    Keystone::Vector2 m_BeamFollowSource{0.0f, 0.0f};
    float m_BeamLockAngle = 0.0f;
    float m_BeamAnimSpeed = 1.0f;
    bool m_BeamPiercing = false;
    int32_t m_BeamBlendType = 0;
    Keystone::ResourceInstance* m_BeamMaterial = nullptr;
    Keystone::ResourceInstance* m_MeshTemplate = nullptr;
    int32_t m_MeshVelocityType = MESH_PARABOLIC;
    bool m_MeshBulletCollision2D = false;
    float m_MeshRadius = 0.0f;
    Keystone::Vector3 m_MeshSpeed{0.0f, 5.0f, 5.0f};
    Keystone::Vector3 m_MeshSpeedRand{0.0f, 0.0f, 0.0f};
    Keystone::Vector3 m_MeshAccel{0.0f, -9.8f, 0.0f};
    float m_MeshOrientSpeed = 1.0f;
    float m_MeshLifeTime = 1.0f;
    bool m_MeshSpeedOriented = false;
    Keystone::Vector3 m_MeshRotationSpeed{0.0f, 0.0f, 0.0f};
    int32_t m_MeshImpactsResistance = 1;
    bool m_MeshAttachOnCollision = false;
    int32_t m_MeshDieOnCollision = 1;
    bool m_MeshDieOnLifeEnds = true;
    bool m_MeshFadeDeath = true;
    Keystone::ResourceInstance* m_MeshBulletTargetFX = nullptr;
    Keystone::ResourceInstance* m_SprayParticles = nullptr;
    float m_SprayDuration = 0.5f;
    Keystone::ResourceInstance* m_ShootSound = nullptr;
    bool m_SoundIsLoopeable = false;
    bool m_SyncSound = false;
    Keystone::ResourceInstance* m_ReloadSound = nullptr;
    Keystone::ResourceInstance* m_ImpactSound = nullptr;
    Keystone::ResourceInstance* m_ChangeSound = nullptr;

private:
    void _BindLink(Keystone::ResourceInstance*& slot, const Keystone::SValue& value, uint32_t index);
    void _DropSubWeapon();

    float m_FireInterval = kDefaultFireInterval;
    float m_DispersionCos = 1.0f;
};

class WeaponManager : public Keystone::EntityResourceManager
{
    KS_PLUGIN_CLASS(WeaponManager, "WeaponManager")

public:
    // How many updates pass between two refreshes of the weapon name table.
    static constexpr uint32_t kNameTablePeriod = 1200;

    static WeaponManager* Get();

    int32_t GetPluginKind() const override { return Keystone::kPluginKindLifecycle; }
    const char* GetDescription() const override { return "WeaponManager"; }
    const char* GetSectionName() const override { return "Weapons"; }
    bool HasDefinitions() const override { return true; }
    void onCreate() override;
    void onInit() override;
    void onUninit() override;
    void Update() override;

    // The weapon whose "NetworkID" is the id (the last in list order when several are), or null.
    Weapon* GetWeaponByNetworkID(int32_t id);
    // The weapon names shown to players, by object name: "DisplayName", else the object name.
    const std::map<std::string, std::string>& GetWeaponNames() const { return m_WeaponNames; }

    void _UpdateWeaponNameTable();

private:
    uint32_t m_NameTableCalls = 0;
    std::map<std::string, std::string> m_WeaponNames;
};
