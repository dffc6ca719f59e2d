/*
 * Registers the attributes of weapon templates, derives values from them as they are assigned,
 * spawns a weapon's effects and sounds, and runs the manager that holds the templates. Declare
 * ties attribute names to members and setters. Setters whose change concerns live instances take a
 * referenced copy of the instance list under m_childLock and walk it after the lock is released.
 * Fire interval and dispersion cosine are computed in setters, so writing the raw members directly
 * would leave them stale. The manager publishes itself through an atomic pointer in onInit and
 * withdraws it in onUninit.
 */
#include "game/combat/Weapon.h"

#include <cmath>

#include "engine/audio/SoundManager.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/FastCast.h"
#include "engine/kernel/Lock.h"
#include "game/combat/EffectEntity.h"
#include "game/combat/ShootManager.h"
#include "game/combat/WeaponInstance.h"
#include "game/map/Map.h"

using namespace Keystone;

// The position of a name is the number stored in the attribute, so the order must match the enum
// in the header: "Beam" stands at 2, which is WT_BEAM. The closing null marks the end of the
// table, as in the tables below.
const char* const Weapon::kWeaponTypeNames[] = {"Bullet", "Hit",       "Beam",  "Mesh",
                                                "Spray",  "Explosion", "Melee", nullptr};
const char* const Weapon::kDamageTypeNames[] = {"Normal", "Fire",      "Ice",         "Electric",
                                                "Acid",   "Explosive", "Radioactive", nullptr};
// These strings are what definitions are written with, including the spelling "Continuos", so
// changing one changes the data format.
const char* const Weapon::kTriggerTypeNames[] = {"Hold to fire", "Click to fire", "Continuos", nullptr};
const char* const Weapon::kFireConfigurationNames[] = {"Affects only enemies", "Affects all",
                                                       "Affects only allies", nullptr};
const char* const Weapon::kEffectNames[] = {"None",         "Fire",    "Freeze", "Radiate",
                                            "Gravity hole", "Confuse", "Block",  nullptr};
const char* const Weapon::kAmmoTypeNames[] = {"Clips", "Bullets", nullptr};
const char* const Weapon::kSubWeaponAimingNames[] = {"None", "Auto", "Radial", "Random", nullptr};
const char* const Weapon::kImpactOrientationNames[] = {"Keep", "Hit Normal", "Identity", nullptr};
const char* const Weapon::kShellNames[] = {"None", "Small", "Medium", "Large", "Shotgun", nullptr};
const char* const Weapon::kBeamBlendTypeNames[] = {"Linear", "In", "Out", "InOut", nullptr};
const char* const Weapon::kMeshVelocityTypeNames[] = {"Parabolic", "Fixed", "Target", nullptr};
// Three states, not a bool: the attribute holds 0, 1 or 2, and its default of 1 is "true".
const char* const Weapon::kMeshDieOnCollisionNames[] = {"false", "true", "Only Map", nullptr};

namespace
{

// Every instance of the weapon, each referenced for the duration of the walk; the list is
// taken under the weapon's instance-list lock.
template <class Action>
void ForEachWeaponInstance(std::vector<ResourceInstance*> instances, Action action)
{
    for (ResourceInstance* instance : instances)
    {
        if (auto* weaponInstance = dynamic_cast<WeaponInstance*>(instance))
            action(*weaponInstance);
        // Outside the type check on purpose: the caller referenced every entry of the list, so
        // entries that are not a WeaponInstance must be given back too.
        instance->Release();
    }
}

// Common path of the Spawn...FX methods. It resolves the link to its master template, has
// SpawnEffect make an effect from it under the given name, then places it and switches it on. An
// empty link or a failed spawn ends in null, so callers must expect null even for a valid weapon.
EffectEntity* SpawnLinked(ResourceInstance* link, const char* name, const Vector3& position,
                          const Quaternion& rotation)
{
    Resource* effectTemplate = Weapon::MasterOf(link);
    if (effectTemplate == nullptr)
        return nullptr;
    EffectEntity* effect = SpawnEffect(effectTemplate, name);
    if (effect == nullptr)
        return nullptr;
    // Position and rotation go in before "EffectActive", so the effect is already in place when it
    // is switched on.
    effect->Set("Pos", SValue::FromVector3(position));
    effect->Set("Rot", SValue::FromQuaternion(rotation));
    effect->Set("EffectActive", SValue::FromBool(true));
    return effect;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Weapon

Weapon::Weapon() = default;

Weapon::~Weapon()
{
    // The sub-weapon is a counted pointer held directly rather than a bound instance link, so its
    // reference has to be given back by hand.
    _DropSubWeapon();
}

// Each row ties a definition name to a member, a default and, where plain storage is not enough, a
// setter. The defaults repeat the member initialisers in the header, so a change to one belongs in
// both places.
void Weapon::Declare(const char* key)
{
    EntityResource::Declare(key);
    Declarator d(this, key);
    d.Attr("DisplayName", &Weapon::m_DisplayName, "");
    d.Attr("DisplayImage", &Weapon::m_DisplayImage, nullptr, &Weapon::SetLinkCB<&Weapon::m_DisplayImage>);
    d.Group("Properties");
    d.Attr(VT_ENUM, "WeaponType", &Weapon::m_WeaponType, 0,
           &Weapon::SetEnumCB<&Weapon::m_WeaponType, kWeaponTypeNames>);
    d.Attr(VT_ENUM, "DamageType", &Weapon::m_DamageType, 0,
           &Weapon::SetEnumCB<&Weapon::m_DamageType, kDamageTypeNames>);
    d.Attr(VT_ENUM, "TriggerType", &Weapon::m_TriggerType, 0,
           &Weapon::SetEnumCB<&Weapon::m_TriggerType, kTriggerTypeNames>);
    // The default is written directly: a weapon whose definition never sets the rate keeps
    // the constructed fire interval.
    d.Attr("RateOfFire", &Weapon::m_RateOfFire, 200.0f, &Weapon::SetRateOfFireCB);
    d.Attr("Dispersion", &Weapon::m_Dispersion, 0.0f, &Weapon::SetDispersionCB);
    d.Attr("Damage", &Weapon::m_Damage, 10.0f);
    d.Attr("DamageTypeValue", &Weapon::m_DamageTypeValue, 0.0f, &Weapon::SetDamageTypeValueCB);
    d.Attr("FriendlyFireFactor", &Weapon::m_FriendlyFireFactor, 0.0f);
    d.Attr("FriendlyFireFactorEasy", &Weapon::m_FriendlyFireFactorEasy, 0.0f);
    d.Attr("FriendlyFireFactorHard", &Weapon::m_FriendlyFireFactorHard, 0.0f);
    d.Attr("Range", &Weapon::m_Range, 10.0f);
    d.Attr(VT_ENUM, "FireConfiguration", &Weapon::m_FireConfiguration, 0,
           &Weapon::SetEnumCB<&Weapon::m_FireConfiguration, kFireConfigurationNames>);
    d.Attr("NetworkID", &Weapon::m_NetworkID, -1);
    d.Attr("Bone", &Weapon::m_Bone, "");
    d.Attr("Usable", &Weapon::m_Usable, true);
    d.Attr("UltraWeapon", &Weapon::m_UltraWeapon, false);
    d.Group("Gameplay");
    d.Attr("RepelForce", &Weapon::m_RepelForce, 25.0f);
    d.Attr("TurnRateFactor", &Weapon::m_TurnRateFactor, 1.0f);
    d.Attr("TurnRateFactorOnFire", &Weapon::m_TurnRateFactorOnFire, 1.0f);
    d.Attr("TraslationFactor", &Weapon::m_TraslationFactor, 1.0f);
    d.Attr("TraslationFactorOnFire", &Weapon::m_TraslationFactorOnFire, 1.0f);
    d.Attr(VT_ENUM, "Effect", &Weapon::m_Effect, 0, &Weapon::SetEnumCB<&Weapon::m_Effect, kEffectNames>);
    d.Attr("EffectRange", &Weapon::m_EffectRange, 1.0f);
    d.Attr("EffectLifeTime", &Weapon::m_EffectLifeTime, 1.0f);
    d.Attr("EffectDamage", &Weapon::m_EffectDamage, 0.0f);
    d.Attr("EffectBodyHeat", &Weapon::m_EffectBodyHeat, 0.0f);
    d.Attr("CameraZoomFactor", &Weapon::m_CameraZoomFactor, 1.0f);
    d.Group("Ammo");
    d.Attr("MaxAmmo", &Weapon::m_MaxAmmo, 200);
    d.Attr("ClipAmmo", &Weapon::m_ClipAmmo, 50);
    d.Attr("PickupAmmo", &Weapon::m_PickupAmmo, 50);
    d.Attr("ReloadTime", &Weapon::m_ReloadTime, 1.0f);
    d.Attr(VT_ENUM, "AmmoType", &Weapon::m_AmmoType, 0,
           &Weapon::SetEnumCB<&Weapon::m_AmmoType, kAmmoTypeNames>);
    d.Group("SubWeapon Properties");
    // This member holds a Weapon master and not a ResourceInstance, so it needs its own setter
    // instead of SetLinkCB.
    d.Attr("SubWeapon", &Weapon::m_SubWeapon, nullptr, &Weapon::SetSubWeaponCB);
    d.Attr(VT_ENUM, "SubWeaponAiming", &Weapon::m_SubWeaponAiming, 0,
           &Weapon::SetEnumCB<&Weapon::m_SubWeaponAiming, kSubWeaponAimingNames>);
    d.Attr("SubWeaponShots", &Weapon::m_SubWeaponShots, 1);
    d.Attr("SubWeaponFlashFX", &Weapon::m_SubWeaponFlashFX, false);
    d.Attr("SubWeaponDelay", &Weapon::m_SubWeaponDelay, 0.0f);
    d.Group("Visual");
    d.Attr("WeaponModel", &Weapon::m_WeaponModel, nullptr, &Weapon::SetLinkCB<&Weapon::m_WeaponModel>);
    d.Attr("WeaponPickupModel", &Weapon::m_WeaponPickupModel, nullptr,
           &Weapon::SetLinkCB<&Weapon::m_WeaponPickupModel>);
    // An array of kWeaponFXCount links under one name; the setter's index argument picks the
    // element.
    d.Attr("WeaponFX", &Weapon::m_WeaponFX, nullptr, &Weapon::SetWeaponFXCB);
    d.Group("Effects");
    d.Attr("FlashFX", &Weapon::m_FlashFX, nullptr, &Weapon::SetLinkCB<&Weapon::m_FlashFX>);
    d.Attr("ImpactFX", &Weapon::m_ImpactFX, nullptr, &Weapon::SetLinkCB<&Weapon::m_ImpactFX>);
    d.Attr("BeamEndFX", &Weapon::m_BeamEndFX, nullptr, &Weapon::SetLinkCB<&Weapon::m_BeamEndFX>);
    d.Attr("DamageFX", &Weapon::m_DamageFX, nullptr, &Weapon::SetLinkCB<&Weapon::m_DamageFX>);
    d.Attr("ShieldCollisionFX", &Weapon::m_ShieldCollisionFX, nullptr,
           &Weapon::SetLinkCB<&Weapon::m_ShieldCollisionFX>);
    d.Attr("AfterFireFX", &Weapon::m_AfterFireFX, nullptr, &Weapon::SetLinkCB<&Weapon::m_AfterFireFX>);
    d.Attr("ChargeFX", &Weapon::m_ChargeFX, nullptr, &Weapon::SetLinkCB<&Weapon::m_ChargeFX>);
    d.Attr(VT_ENUM, "ImpactOrientation", &Weapon::m_ImpactOrientation, 0,
           &Weapon::SetEnumCB<&Weapon::m_ImpactOrientation, kImpactOrientationNames>);
    // Uses the same name table as "ImpactOrientation", so both attributes carry the rule numbers
    // that GetImpactOrientation understands.
    d.Attr(VT_ENUM, "DamageOrientation", &Weapon::m_DamageOrientation, 0,
           &Weapon::SetEnumCB<&Weapon::m_DamageOrientation, kImpactOrientationNames>);
    d.Attr("AccumDamageFX", &Weapon::m_AccumDamageFX, true);
    d.Attr("AttachDamageFX", &Weapon::m_AttachDamageFX, true);
    // The default is 1, "Small"; a weapon without a shell has to say "None".
    d.Attr(VT_ENUM, "Shell", &Weapon::m_Shell, 1, &Weapon::SetEnumCB<&Weapon::m_Shell, kShellNames>);
    d.Attr("DecalRadius", &Weapon::m_DecalRadius, 1.0f);
    d.Attr("Decal", &Weapon::m_Decal, nullptr, &Weapon::SetLinkCB<&Weapon::m_Decal>);
    d.Group("Bullet");
    d.Attr("BulletSpeed", &Weapon::m_BulletSpeed, 32.0f);
    d.Attr("BulletSpeedRand", &Weapon::m_BulletSpeedRand, 0.0f);
    d.Attr("BulletCount", &Weapon::m_BulletCount, 1);
    d.Attr("BulletSpread", &Weapon::m_BulletSpread, 0);
    d.Attr("BulletSize", &Weapon::m_BulletSize, Vector2{0.004f, 0.04f});
    d.Attr("BulletMaterial", &Weapon::m_BulletMaterial, nullptr,
           &Weapon::SetLinkCB<&Weapon::m_BulletMaterial>);
    d.Attr("BulletTrailSize", &Weapon::m_BulletTrailSize, 0.004f);
    d.Attr("BulletTrailLifeTime", &Weapon::m_BulletTrailLifeTime, 0.0f);
    d.Attr("BulletTrailMaterial", &Weapon::m_BulletTrailMaterial, nullptr,
           &Weapon::SetLinkCB<&Weapon::m_BulletTrailMaterial>);
    d.Attr("BulletImpactsOnLifeEnds", &Weapon::m_BulletImpactsOnLifeEnds, false);
    d.Group("Beam");
    d.Attr("BeamCount", &Weapon::m_BeamCount, 1);
    d.Attr("BeamSteps", &Weapon::m_BeamSteps, 4);
    d.Attr("BeamWidth", &Weapon::m_BeamWidth, Vector2{1.0f, 1.0f});
    d.Attr("BeamParabola", &Weapon::m_BeamParabola, 0.0f);
    d.Attr("BeamDuration", &Weapon::m_BeamDuration, 0.5f);
    d.Attr("BeamBlendTimes", &Weapon::m_BeamBlendTimes, Vector2{0.1f, 0.1f});
    d.Attr("BeamTiling", &Weapon::m_BeamTiling, 1.0f);
    d.Attr("BeamNoise", &Weapon::m_BeamNoise, Vector4{0.0f, 0.0f, 0.0f, 1.0f});
    d.Attr("BeamFollowSource", &Weapon::m_BeamFollowSource, Vector2{0.0f, 0.0f});
    d.Attr("BeamLockAngle", &Weapon::m_BeamLockAngle, 0.0f);
    d.Attr("BeamAnimSpeed", &Weapon::m_BeamAnimSpeed, 1.0f);
    d.Attr("BeamPiercing", &Weapon::m_BeamPiercing, false);
    d.Attr(VT_ENUM, "BeamBlendType", &Weapon::m_BeamBlendType, 0,
           &Weapon::SetEnumCB<&Weapon::m_BeamBlendType, kBeamBlendTypeNames>);
    d.Attr("BeamMaterial", &Weapon::m_BeamMaterial, nullptr, &Weapon::SetLinkCB<&Weapon::m_BeamMaterial>);
    d.Group("Mesh");
    d.Attr("MeshTemplate", &Weapon::m_MeshTemplate, nullptr, &Weapon::SetLinkCB<&Weapon::m_MeshTemplate>);
    d.Attr(VT_ENUM, "MeshVelocityType", &Weapon::m_MeshVelocityType, 0,
           &Weapon::SetEnumCB<&Weapon::m_MeshVelocityType, kMeshVelocityTypeNames>);
    d.Attr("MeshBulletCollision2D", &Weapon::m_MeshBulletCollision2D, false);
    d.Attr("MeshRadius", &Weapon::m_MeshRadius, 0.0f);
    d.Attr("MeshSpeed", &Weapon::m_MeshSpeed, Vector3{0.0f, 5.0f, 5.0f});
    d.Attr("MeshSpeedRand", &Weapon::m_MeshSpeedRand, Vector3{0.0f, 0.0f, 0.0f});
    d.Attr("MeshAccel", &Weapon::m_MeshAccel, Vector3{0.0f, -9.8f, 0.0f});
    d.Attr("MeshOrientSpeed", &Weapon::m_MeshOrientSpeed, 1.0f);
    d.Attr("MeshLifeTime", &Weapon::m_MeshLifeTime, 1.0f);
    d.Attr("MeshSpeedOriented", &Weapon::m_MeshSpeedOriented, false);
    d.Attr("MeshRotationSpeed", &Weapon::m_MeshRotationSpeed, Vector3{0.0f, 0.0f, 0.0f});
    d.Attr("MeshImpactsResistance", &Weapon::m_MeshImpactsResistance, 1);
    d.Attr("MeshAttachOnCollision", &Weapon::m_MeshAttachOnCollision, false);
    d.Attr(VT_ENUM, "MeshDieOnCollision", &Weapon::m_MeshDieOnCollision, 1,
           &Weapon::SetEnumCB<&Weapon::m_MeshDieOnCollision, kMeshDieOnCollisionNames>);
    d.Attr("MeshDieOnLifeEnds", &Weapon::m_MeshDieOnLifeEnds, true);
    d.Attr("MeshFadeDeath", &Weapon::m_MeshFadeDeath, true);
    d.Attr("MeshBulletTargetFX", &Weapon::m_MeshBulletTargetFX, nullptr,
           &Weapon::SetLinkCB<&Weapon::m_MeshBulletTargetFX>);
    d.Group("Spray");
    d.Attr("SprayParticles", &Weapon::m_SprayParticles, nullptr,
           &Weapon::SetLinkCB<&Weapon::m_SprayParticles>);
    d.Attr("SprayDuration", &Weapon::m_SprayDuration, 0.5f);
    d.Group("Audio");
    d.Attr("ShootSound", &Weapon::m_ShootSound, nullptr, &Weapon::SetShootSoundCB);
    d.Attr("SoundIsLoopeable", &Weapon::m_SoundIsLoopeable, false);
    d.Attr("SyncSound", &Weapon::m_SyncSound, false, &Weapon::SetSyncSoundCB);
    d.Attr("ReloadSound", &Weapon::m_ReloadSound, nullptr, &Weapon::SetReloadSoundCB);
    d.Attr("ImpactSound", &Weapon::m_ImpactSound, nullptr, &Weapon::SetLinkCB<&Weapon::m_ImpactSound>);
    d.Attr("ChangeSound", &Weapon::m_ChangeSound, nullptr, &Weapon::SetLinkCB<&Weapon::m_ChangeSound>);
}

// Copies the values out, so a hit can carry them without keeping a pointer to the weapon. Null and
// resources of another class fail the cast alike and give the defaults: present is false and
// networkID is -1.
Weapon::HitValues Weapon::ReadHitValues(const Resource* weapon)
{
    HitValues values;
    const auto* w = dynamic_cast<const Weapon*>(weapon);
    if (w == nullptr)
        return values;
    values.present = true;
    values.weaponType = w->m_WeaponType;
    values.damageType = w->m_DamageType;
    values.triggerType = w->m_TriggerType;
    values.fireConfiguration = w->m_FireConfiguration;
    values.networkID = w->m_NetworkID;
    values.damage = w->m_Damage;
    values.damageTypeValue = w->m_DamageTypeValue;
    values.friendlyFireFactor = w->m_FriendlyFireFactor;
    values.range = w->m_Range;
    values.repelForce = w->m_RepelForce;
    values.ultra = w->m_UltraWeapon;
    // Only whether the link is set is recorded; the effect itself is still spawned from the weapon
    // through SpawnDamageFX.
    values.hasDamageFX = w->m_DamageFX != nullptr;
    return values;
}

Resource* Weapon::MasterOf(ResourceInstance* link)
{
    return link != nullptr ? link->GetMaster() : nullptr;
}

uint32_t Weapon::MaterialIDOf(ResourceInstance* link)
{
    Resource* master = MasterOf(link);
    return master != nullptr ? master->GetSerial() : 0u;
}

// The member and its name table are template arguments, so one body serves each enumeration row in
// Declare. The index goes unused because these attributes are single values. The body is visible
// in this file only, so a new use in another file would need it moved to the header.
template <int32_t Weapon::*Member, const char* const* Names>
void Weapon::SetEnumCB(const SValue& value, uint32_t)
{
    this->*Member = value.ToEnum(Names);
}

// Binds an object to a link slot. The setters know only the slot, so the attribute it belongs to
// is found by address: the first object attribute whose element range contains the slot gives the
// serial. For m_WeaponFX[2] the range runs from element 0 to element 3, so the serial is that of
// "WeaponFX" and the index 2 tells the element. If no attribute matches, the serial stays 0.
void Weapon::_BindLink(ResourceInstance*& slot, const SValue& value, uint32_t index)
{
    // The attribute whose slot this is, for the binding's bookkeeping.
    uint32_t serial = 0;
    for (const Attribute* attribute : GetAttributeTable(ObjectClassIndex()))
    {
        // An empty attribute has no last element, and count - 1 below would point outside it;
        // attributes of other types cannot hold a link.
        if (attribute->count == 0 || attribute->type != VT_OBJECT)
            continue;
        if (attribute->ElementAddress(this, 0) <= static_cast<const void*>(&slot) &&
            static_cast<const void*>(&slot) <= attribute->ElementAddress(this, attribute->count - 1))
        {
            serial = attribute->serial;
            break;
        }
    }
    // A value that is not an object becomes null here, so assigning one passes an empty object on
    // to SetInstance rather than leaving the slot untouched.
    Scriptable* object = value.GetType() == VT_OBJECT ? value.AsObject() : nullptr;
    SetInstance(this, slot, serial, static_cast<int32_t>(index), object);
}

template <ResourceInstance* Weapon::*Member>
void Weapon::SetLinkCB(const SValue& value, uint32_t index)
{
    _BindLink(this->*Member, value, index);
}

// Turns shots per minute into seconds between shots: 600 gives 60 / 600 = 0.1. Assigning 200 gives
// 0.3, which differs from the constructed 0.15 although 200 is also the declared default. A rate
// of zero or below stores an interval of 0, which RetimeShootSound takes as having nothing to
// match.
void Weapon::SetRateOfFireCB(const SValue& value, uint32_t)
{
    m_RateOfFire = value.ToFloat();
    m_FireInterval = m_RateOfFire > 0.0f ? 60.0f / m_RateOfFire : 0.0f;
    // Must follow the new interval, since the sound's speed is computed from it.
    RetimeShootSound();
}

void Weapon::SetSyncSoundCB(const SValue& value, uint32_t)
{
    m_SyncSound = value.ToBool();
    RetimeShootSound();
}

// Sets the shoot sound's speed so that one pass of a synchronised loop lasts one fire interval. A
// sound of 0.45 seconds with an interval of 0.15 gets speed 3. The speed is set on the Sound
// master behind the link, not on the link's instance, so whatever else uses that master shares it.
void Weapon::RetimeShootSound()
{
    auto* sound = dynamic_cast<Sound*>(MasterOf(m_ShootSound));
    // The interval is the divisor below, so zero must not get through; the negated comparison also
    // stops a NaN, which "<= 0" would let pass.
    if (sound == nullptr || !(m_FireInterval > 0.0f))
        return;
    // Both flags are needed for matching. Otherwise the speed is put back to 1, so switching
    // "SyncSound" off undoes an earlier change of speed.
    const float pitch = m_SoundIsLoopeable && m_SyncSound ? sound->GetDuration() / m_FireInterval : 1.0f;
    sound->Set("Speed", SValue::FromFloat(pitch)); // the setter applies it
}

// Keeps the cosine of the angle beside the angle itself, so readers need no trigonometry per shot.
// The factor converts degrees to radians: 60 degrees gives 0.5, and 0 gives 1, the same as the
// constructed value.
void Weapon::SetDispersionCB(const SValue& value, uint32_t)
{
    m_Dispersion = value.ToFloat();
    m_DispersionCos = std::cos(m_Dispersion * 0.017453292f);
}

// The sign is dropped, so -5 and 5 are stored alike and ReadHitValues hands out a magnitude.
void Weapon::SetDamageTypeValueCB(const SValue& value, uint32_t)
{
    m_DamageTypeValue = std::fabs(value.ToFloat());
}

// Replaces one of the weapon's attached effect links while instances may be in use. The instances
// drop their effects first and the slot is rebound afterwards, so the old link is still in place
// while they do it.
void Weapon::SetWeaponFXCB(const SValue& value, uint32_t index)
{
    // Keeps an index beyond the four slots from reaching past the array; such an assignment is
    // ignored.
    if (index >= static_cast<uint32_t>(kWeaponFXCount))
        return;
    std::vector<ResourceInstance*> instances;
    {
        // The lock covers only the copy and the AddRef calls. The references keep the copied
        // instances alive once it is released, so the walk can call into them without holding
        // m_childLock. ForEachWeaponInstance gives each reference back.
        ScopedRecursiveSpinLock guard(m_childLock);
        instances = m_instances;
        for (ResourceInstance* instance : instances)
            instance->AddRef();
    }
    ForEachWeaponInstance(instances, [](WeaponInstance& instance) { instance.DropWeaponEffects(); });
    _BindLink(m_WeaponFX[index], value, index);
}

// The order differs from SetWeaponFXCB: the new link is bound first, so that it is already in
// place when the instances are told to rebind.
void Weapon::SetShootSoundCB(const SValue& value, uint32_t index)
{
    _BindLink(m_ShootSound, value, index);
    std::vector<ResourceInstance*> instances;
    {
        ScopedRecursiveSpinLock guard(m_childLock);
        instances = m_instances;
        for (ResourceInstance* instance : instances)
            instance->AddRef();
    }
    ForEachWeaponInstance(instances, [](WeaponInstance& instance) { instance.RebindShootSound(); });
    // The new link may lead to another Sound master, which has not yet been given the speed for
    // this weapon's interval.
    RetimeShootSound();
}

// Same sequence as for the shoot sound, without the final retiming, because the reload sound is
// not matched to the fire interval.
void Weapon::SetReloadSoundCB(const SValue& value, uint32_t index)
{
    _BindLink(m_ReloadSound, value, index);
    std::vector<ResourceInstance*> instances;
    {
        ScopedRecursiveSpinLock guard(m_childLock);
        instances = m_instances;
        for (ResourceInstance* instance : instances)
            instance->AddRef();
    }
    ForEachWeaponInstance(instances, [](WeaponInstance& instance) { instance.RebindReloadSound(); });
}

// Gives up the sub-weapon reference. The member is cleared before the release, so nothing run by
// the release can find the old pointer through this weapon. A weapon that names itself holds no
// reference on itself and so must not release one.
void Weapon::_DropSubWeapon()
{
    Weapon* old = m_SubWeapon;
    m_SubWeapon = nullptr;
    if (old != nullptr && old != this)
        PluginNode::ReleaseNode(old);
}

// Accepts a Weapon master or an instance of one, from which it takes the master. Any other value
// ends with a null weapon and so clears the sub-weapon.
void Weapon::SetSubWeaponCB(const SValue& value, uint32_t)
{
    // The master itself is kept: a weapon may name itself (an explosion that explodes again),
    // which an instance bound into its own attribute could not express.
    Scriptable* object = value.GetType() == VT_OBJECT ? value.AsObject() : nullptr;
    Weapon* weapon = dynamic_cast<Weapon*>(object);
    if (weapon == nullptr)
    {
        if (auto* instance = dynamic_cast<ResourceInstance*>(object))
            weapon = FastCast<Weapon>(instance->GetMaster());
    }
    // The new reference is taken before the old one is dropped: when the same weapon is assigned
    // again, releasing first could destroy it. A reference to itself is not counted, as it would
    // keep the weapon alive for good; _DropSubWeapon makes the same exception, and the two tests
    // must stay in step.
    if (weapon != nullptr && weapon != this)
        weapon->AddRef();
    _DropSubWeapon();
    m_SubWeapon = weapon;
}

// --- Effects -----------------------------------------------------------------------------------

EffectEntity* Weapon::SpawnFlashFX(Weapon* weapon, const Vector3& position, const Quaternion& rotation)
{
    return weapon != nullptr ? SpawnLinked(weapon->m_FlashFX, "FX/FlashFX", position, rotation) : nullptr;
}

// The sound does not depend on the effect: a weapon with an "ImpactSound" but no "ImpactFX" is
// heard and still returns null.
EffectEntity* Weapon::SpawnImpactFX(Weapon* weapon, const Vector3& position, const Quaternion& rotation)
{
    if (weapon == nullptr)
        return nullptr;
    PlaySoundLink(weapon->m_ImpactSound, &position);
    return SpawnLinked(weapon->m_ImpactFX, "FX/ImpactFX", position, rotation);
}

EffectEntity* Weapon::SpawnDamageFX(Weapon* weapon, const Vector3& position, const Quaternion& rotation)
{
    if (weapon == nullptr)
        return nullptr;
    // The damage effect plays the same "ImpactSound" link as SpawnImpactFX, so calling both for
    // one hit starts it twice.
    PlaySoundLink(weapon->m_ImpactSound, &position);
    return SpawnLinked(weapon->m_DamageFX, "FX/DamageFX", position, rotation);
}

EffectEntity* Weapon::SpawnBeamEndFX(Weapon* weapon, const Vector3& position, const Quaternion& rotation)
{
    return weapon != nullptr ? SpawnLinked(weapon->m_BeamEndFX, "FX/BeamEnd", position, rotation) : nullptr;
}

EffectEntity* Weapon::SpawnShieldFX(Weapon* weapon, const Vector3& position, const Quaternion& rotation)
{
    return weapon != nullptr ? SpawnLinked(weapon->m_ShieldCollisionFX, "FX/ShieldFX", position, rotation)
                             : nullptr;
}

EffectEntity* Weapon::SpawnSprayFX(Weapon* weapon, const Vector3& position, const Quaternion& rotation)
{
    return weapon != nullptr ? SpawnLinked(weapon->m_SprayParticles, "FX/SprayFX", position, rotation)
                             : nullptr;
}

EffectEntity* Weapon::SpawnAfterFireFX(Weapon* weapon, const Vector3& position, const Quaternion& rotation)
{
    return weapon != nullptr ? SpawnLinked(weapon->m_AfterFireFX, "FX/AfterFireFX", position, rotation)
                             : nullptr;
}

EffectEntity* Weapon::SpawnChargeFX(Weapon* weapon, const Vector3& position, const Quaternion& rotation)
{
    return weapon != nullptr ? SpawnLinked(weapon->m_ChargeFX, "FX/ChargeFX", position, rotation) : nullptr;
}

// The cast covers both an empty link and a link to something that is not a sound. True means that
// playback was requested, whatever comes of it. Without a position the sound is played with no
// place in the world.
bool Weapon::PlaySoundLink(ResourceInstance* link, const Vector3* position)
{
    auto* sound = dynamic_cast<SoundInstance*>(link);
    if (sound == nullptr)
        return false;
    if (position != nullptr)
        sound->PlayAt(*position);
    else
        sound->Play(false);
    return true;
}

// Builds the rotation that turns an effect along the shot or along the surface normal. Since an
// unknown rule writes nothing, the caller should give `out` a usable value beforehand.
void Weapon::GetImpactOrientation(Quaternion& out, const Vector3& direction, const Vector3& normal,
                                  int32_t rule)
{
    const Vector3 up{0.0f, 1.0f, 0.0f};
    auto look = [&](const Vector3& forward)
    {
        const Vector3 f = Vector3Normalized(forward);
        // Looking straight up or down: any horizontal up axis will do.
        const Vector3 side = std::fabs(f.y) > 0.999f ? Vector3{0.0f, 0.0f, 1.0f} : up;
        // The side axis is only a helper: right comes from it and forward, and the true up from
        // forward and right, so the three are at right angles even when forward is tilted. For
        // forward (0, 0, 1) and side (0, 1, 0), right is (1, 0, 0) and up is (0, 1, 0). A helper
        // nearly parallel to forward would give a cross product near zero, with no usable
        // direction to normalise.
        const Vector3 right = Vector3Normalized(Cross(side, f));
        return QuaternionFromForwardUp(f, Cross(f, right));
    };
    switch (rule)
    {
        case ORIENT_KEEP:
            out = look(direction);
            break;
        case ORIENT_HIT_NORMAL:
            out = look(normal);
            break;
        case ORIENT_IDENTITY:
            out = Quaternion{};
            break;
        default:
            break;
    }
}

// Weapon::SpawnGameplayEffect lives with the object it makes (game/map/VolatileMapObject.cpp).

// ---------------------------------------------------------------------------------------------
// WeaponManager

namespace
{
// Atomic, so Get can be called from other threads while the manager comes and goes; it is null
// outside that span.
std::atomic<WeaponManager*> g_WeaponManager{nullptr};
}

WeaponManager* WeaponManager::Get()
{
    return g_WeaponManager.load();
}

// Weapon names "WeaponInstance" as its instance class key, so the manager brings in both classes
// together.
void WeaponManager::onCreate()
{
    CreatePlugin<WeaponInstance>(this);
    CreatePlugin<Weapon>(this);
}

void WeaponManager::onInit()
{
    // Published before the base class initialises, so code run from there can already reach the
    // manager through Get.
    g_WeaponManager.store(this);
    EntityResourceManager::onInit();
    // This is call 0 of the table's counter, so the names are built here at once and not only
    // after a full period.
    _UpdateWeaponNameTable();
}

// Withdraws the pointer before the base class shuts down. The exchange clears it only if it still
// names this manager, so another one that has since published itself is left alone. The local copy
// is needed because a failed exchange overwrites its expected value.
void WeaponManager::onUninit()
{
    WeaponManager* self = this;
    g_WeaponManager.compare_exchange_strong(self, nullptr);
    EntityResourceManager::onUninit();
}

void WeaponManager::Update()
{
    _UpdateWeaponNameTable();
    EntityResourceManager::Update();
}

// Rebuilds the names players see, once per kNameTablePeriod calls. The count starts with the call
// from onInit, so calls 0, 1200 and 2400 do the work and those between return before taking the
// lock. A changed "DisplayName" can therefore take up to 1200 updates to appear.
void WeaponManager::_UpdateWeaponNameTable()
{
    const uint32_t call = m_NameTableCalls++;
    if (call % kNameTablePeriod != 0)
        return;
    // Built from nothing each time and swapped in at the end, so weapons that have left the list
    // lose their entry.
    std::map<std::string, std::string> names;
    ScopedLock guard(*this);
    for (Resource* resource : m_resources)
    {
        auto* weapon = dynamic_cast<Weapon*>(resource);
        if (weapon == nullptr)
            continue;
        const std::string display = weapon->m_DisplayName.c_str();
        // Should two weapons share an object name, the later one in the list overwrites the
        // earlier entry.
        names[weapon->GetName().c_str()] = display.empty() ? std::string(weapon->GetName().c_str()) : display;
    }
    m_WeaponNames.swap(names);
}

// Walks the whole list, since stopping at the first match would change which weapon wins among
// duplicates. Weapons without an id carry -1, so asking for -1 finds the last of those and not
// null. No reference is added for the caller.
Weapon* WeaponManager::GetWeaponByNetworkID(int32_t id)
{
    Weapon* found = nullptr;
    ScopedLock guard(*this);
    for (Resource* resource : m_resources)
    {
        auto* weapon = dynamic_cast<Weapon*>(resource);
        if (weapon != nullptr && weapon->m_NetworkID == id)
            found = weapon; // the last one in list order wins
    }
    return found;
}
