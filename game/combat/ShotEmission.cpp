// Shot emission: one trigger pull turned into what the weapon emits (bullets with pellet
// spread, beams, mesh projectiles, a spray or an explosion) with its muzzle flash, sound and
// ammunition; and the sub-weapons fired where shots end.
#include <cmath>

#include "engine/physics/PhysicManager.h"
#include "engine/resources/ResourceManager.h"
#include "game/actors/Character.h"
#include "game/combat/EffectEntity.h"
#include "game/combat/MeshBullet.h"
#include "game/combat/ShootManager.h"
#include "game/combat/Weapon.h"
#include "game/combat/WeaponInstance.h"
#include "game/map/Map.h"

using namespace Keystone;

namespace
{

constexpr float kTwoPi = 6.2831853f;

// Counts the _FireSubWeaponNow calls open on this thread. Each call raises it once past its guards
// and lowers it as its last step, so a new early return between the two would cost the thread one
// level for good.
thread_local int32_t t_SubWeaponDepth = 0;

// The aim points of a shot of `count` pellets spread `spreadDegrees` apart around the aim, all
// at the aim's horizontal distance and height difference.
std::vector<Vector3> PelletAims(const Vector3& origin, const Vector3& aim, int32_t count,
                                int32_t spreadDegrees)
{
    std::vector<Vector3> aims;
    // A count of zero or less is treated like one: the aim comes back unchanged, so callers get at
    // least one point.
    if (count <= 1)
    {
        aims.push_back(aim);
        return aims;
    }
    const float distance = Length(aim - origin);
    const float step = static_cast<float>(spreadDegrees) * Keystone::kDegToRad;
    float yaw = std::atan2(aim.z - origin.z, aim.x - origin.x);
    if (yaw < 0.0f)
        yaw += kTwoPi;
    // Starts half the fan to one side, so the pellets lie evenly around the aim. With a yaw of 90
    // degrees and a spread of 10, three pellets go to 80, 90 and 100. Four go to 75, 85, 95 and
    // 105, with none on the aim itself.
    yaw -= step * static_cast<float>(count - 1) * 0.5f;
    for (int32_t i = 0; i < count; ++i)
    {
        const float angle = yaw + static_cast<float>(i) * step;
        aims.push_back(origin +
                       Vector3{std::cos(angle) * distance, aim.y - origin.y, std::sin(angle) * distance});
    }
    return aims;
}

// Angle in the XZ plane, counted from +X towards +Z and brought into 0 to 360. Height is ignored.
// A direction of (0, 0, -1) gives -90 from atan2 and returns 270; a zero vector returns 0.
float YawDegrees(const Vector3& direction)
{
    float yaw = std::atan2(direction.z, direction.x);
    if (yaw < 0.0f)
        yaw += kTwoPi;
    return yaw * Keystone::kRadToDeg;
}

} // namespace

int32_t Weapon::GetSubWeaponDepth()
{
    return t_SubWeaponDepth;
}

// Returns true only when a shot was emitted. The aim is updated before the gate, so a refused call
// still turns the weapon to the target. The second parameter is ignored.
bool WeaponInstance::Shoot(const Vector3& target, WeaponInstance*, int32_t networkID, int32_t fireAnimation,
                           bool charge)
{
    Weapon* weapon = GetWeapon();
    // A weapon nobody holds has no muzzle and no owner: it fires nothing.
    if (m_Holder == nullptr || weapon == nullptr)
        return false;
    AimAt(target);
    const bool ready = IsReadyToFire();
    const int32_t trigger = weapon->m_TriggerType;
    // HOLD needs only a full timer, so it repeats while m_Firing stays set. CLICK needs a full
    // timer and m_Firing clear. CONTINUOUS ignores the timer but needs m_Firing clear, so it
    // starts once per press.
    const bool gate =
        (ready || trigger == Weapon::TRIGGER_CONTINUOUS) && (trigger == Weapon::TRIGGER_HOLD || !m_Firing);
    if (!gate)
    {
        // A CLICK press made too early also sets m_Firing. Later calls are then refused even when
        // the timer is full, until that flag is cleared, so holding the trigger does not turn into
        // a delayed shot.
        m_Charging = charge;
        if (trigger == Weapon::TRIGGER_CLICK)
            m_Firing = true; // the press is used up
        return false;
    }
    // Must run before m_Firing is set below: the beam, spray and explosion cases read the flag as
    // it was before this shot and would emit nothing otherwise.
    _Emit(weapon, 1.0f, networkID);
    PlayShootSound();
    _PlayFireAnimation(weapon, fireAnimation);
    // The amount is one per accepted shot, however many pellets or beams it emitted.
    ConsumeAmmo(GetAmmo(), 1);
    ++m_ShotCount;
    if (!(trigger == Weapon::TRIGGER_CONTINUOUS && m_Firing))
        m_FireTimer = 0;
    m_Charging = charge;
    m_Firing = true;
    // The charge effect ends with the shot it led up to. Clearing the pointer after the release
    // keeps the next shot from releasing it again.
    if (m_ChargeEffect != nullptr)
    {
        m_ChargeEffect->_Stop(1.0f);
        PluginNode::ReleaseNode(m_ChargeEffect);
        m_ChargeEffect = nullptr;
    }
    return true;
}

// The interval is in seconds and the timer in microseconds: 0.25 becomes 250000. Shoot sets the
// timer back to zero after firing, which starts the wait again.
bool WeaponInstance::IsReadyToFire() const
{
    // Compared in whole microseconds, as the timer starts: a fresh weapon is ready at once.
    return m_FireTimer >= static_cast<uint64_t>(static_cast<double>(m_FireInterval) * 1000000.0);
}

bool WeaponInstance::IsClickToFire() const
{
    const Weapon* weapon = GetWeapon();
    return weapon != nullptr && weapon->m_TriggerType == Weapon::TRIGGER_CLICK;
}

// Needs a non-null m_Holder, which Shoot checks first. The accuracy reaches only bullets and
// beams, and networkID only mesh projectiles. Each case also spawns its own muzzle flash.
void WeaponInstance::_Emit(Weapon* weapon, float accuracy, int32_t networkID)
{
    ShootManager* shots = ShootManager::Get();
    const int32_t owner = m_Holder->GetNetworkID();
    const Vector3 origin = m_Origin;
    const Quaternion holderRotation = m_Holder->GetRot();
    switch (weapon->m_WeaponType)
    {
        case Weapon::WT_BULLET:
        {
            const Vector3 caseOrigin = origin;
            const std::vector<Vector3> aims =
                PelletAims(origin, m_Target, weapon->m_BulletCount, weapon->m_BulletSpread);
            // Only the first pellet receives the case origin, so a shot of eight pellets passes it
            // once. Without a ShootManager no bullet is added, but the flash below still appears.
            for (std::size_t i = 0; i < aims.size(); ++i)
            {
                BulletRecord* bullet = shots != nullptr ? shots->AddBullet(weapon, origin, aims[i], accuracy,
                                                                           i == 0 ? &caseOrigin : nullptr)
                                                        : nullptr;
                if (bullet != nullptr)
                    bullet->owner = owner;
            }
            _KeepShotEffect(Weapon::SpawnFlashFX(weapon, origin, holderRotation), 5.0f);
            break;
        }
        case Weapon::WT_BEAM:
        {
            // With m_Firing already set the whole case is skipped, flash included, so a held
            // trigger does not stack new beams on the first ones.
            if (m_Firing || shots == nullptr)
                break;
            const Vector3 h{m_Target.x - origin.x, 0.0f, m_Target.z - origin.z};
            const float hLength = Length(h);
            // Turns an angle counted from +X into one counted from +Z: a shot along +X has angle 0
            // and gives 90, one along +Z has angle 90 and gives 0.
            const Quaternion yaw = QuaternionFromEulerDegrees(90.0f - YawDegrees(h), 0.0f, 0.0f);
            const bool continuous = weapon->m_TriggerType == Weapon::TRIGGER_CONTINUOUS;
            for (int32_t i = 0; i < weapon->m_BeamCount; ++i)
            {
                // A piercing beam runs on to full range, level with the origin. For h = (3, 0, 4)
                // and a range of 20, the factor is 20 / 5 = 4 and the offset (12, 0, 16). A target
                // straight above or below has no horizontal direction, so the aim point is used
                // and the division by zero avoided.
                const Vector3 end = weapon->m_BeamPiercing && hLength > 0.0f
                                        ? origin + h * (weapon->m_Range / hLength)
                                        : m_AimPoint;
                BeamRecord* beam = shots->AddBeam(end, origin, weapon, accuracy);
                if (beam == nullptr)
                    continue;
                beam->owner = owner;
                // A beam that is not continuous is cut at the closest hit here, then drawn back a
                // tenth of the way to its source: a hit 10 units away ends the beam at 9. The ray
                // is flat, so the height comes from the beam's end, and hit.point.y holds a z.
                if (!continuous)
                {
                    if (PhysicManager* physics = PhysicManager::Get())
                    {
                        PhysicManager::RaycastResult hit;
                        physics->RaycastClosest2D(Vector2{beam->source.x, beam->source.z},
                                                  Vector2{beam->end.x, beam->end.z}, 32, 1, &hit, nullptr);
                        if (hit.hit)
                        {
                            const Vector3 point{hit.point.x, beam->end.y, hit.point.y}; // 2D (x, z)
                            beam->end = point + (beam->source - point) * 0.1f;
                        }
                    }
                }
                // The beam keeps the addresses of two members of this instance, so it follows the
                // muzzle and aim as they move. The reference taken first keeps the instance alive
                // while those pointers are in use.
                if (weapon->m_BeamFollowSource.x > 0.0f)
                {
                    AddRef();
                    beam->tracking = this;
                    beam->trackedSource = &m_Origin;
                    beam->trackedEnd = &m_AimPoint;
                }
                if (continuous)
                    m_HeldBeams.push_back(beam);
                // All beams of the shot are requested with the same source and end, so a single
                // end effect serves them. A continuous beam's record holds a reference to it;
                // otherwise a lifetime limit ends it. This inner end hides the vector of the same
                // name.
                if (i == 0)
                {
                    EffectEntity* end = Weapon::SpawnBeamEndFX(weapon, beam->end, yaw);
                    if (end != nullptr)
                    {
                        if (continuous)
                        {
                            end->AddRef();
                            beam->endEffect = end;
                        }
                        else
                            end->SetMaxLifeTime(5.0f);
                    }
                }
            }
            _KeepShotEffect(Weapon::SpawnFlashFX(weapon, origin, yaw), continuous ? 0.0f : 5.0f);
            break;
        }
        case Weapon::WT_MESH:
        {
            const std::vector<Vector3> aims =
                PelletAims(origin, m_Target, weapon->m_BulletCount, weapon->m_BulletSpread);
            if (shots != nullptr)
            {
                // The owner is the holder object itself here, not the network ID that bullet, beam
                // and spray records store.
                for (const Vector3& aim : aims)
                    MeshBullet::SetOwner(m_Holder, shots->LaunchMeshBullet(origin, weapon, aim), networkID);
            }
            _KeepShotEffect(Weapon::SpawnFlashFX(weapon, origin, holderRotation), 5.0f);
            break;
        }
        case Weapon::WT_SPRAY:
        {
            if (m_Firing || shots == nullptr)
                break;
            SprayRecord* spray = shots->AddSpray(weapon);
            if (spray == nullptr)
                break;
            // As with a following beam, the record points into this instance and needs the
            // reference. A spray is linked this way in every case, without a setting to choose it.
            AddRef();
            spray->tracking = this;
            spray->source = &m_Origin;
            spray->target = &m_AimPoint;
            spray->owner = owner;
            const bool continuous = weapon->m_TriggerType == Weapon::TRIGGER_CONTINUOUS;
            if (continuous)
                m_HeldSprays.push_back(spray);
            const Vector3 direction = Vector3Normalized(m_AimPoint - origin);
            const Quaternion look = QuaternionFromForwardUp(direction, Vector3{0.0f, 1.0f, 0.0f});
            _KeepShotEffect(Weapon::SpawnFlashFX(weapon, origin, look), continuous ? 0.0f : 5.0f);
            _KeepShotEffect(Weapon::SpawnSprayFX(weapon, origin, look), continuous ? 0.0f : 5.0f);
            break;
        }
        case Weapon::WT_EXPLOSION:
        {
            if (m_Firing || shots == nullptr)
                break;
            // The blast is applied at m_Target straight away, with no record to keep; the muzzle
            // origin serves only the flash.
            shots->ApplyExplosion(weapon, m_Target, m_Holder->IsPlayer() ? 0 : -1, false);
            _KeepShotEffect(Weapon::SpawnFlashFX(weapon, origin, Quaternion{}), 5.0f);
            break;
        }
        default: // "Hit" and "Melee" emit nothing: melee actions deal their damage
            break;
    }
}

// Fires the sub-weapon of the given weapon at once, inside the caller's stack, when the delay is
// exactly zero; otherwise queues it. The queue is handed the parent weapon, not the sub-weapon.
// Continuous sub-weapons are refused here only, so a direct call to _FireSubWeaponNow bypasses
// that rule.
void Weapon::FireSubWeapon(Weapon* weapon, const Vector3& point, const Quaternion& rotation, int32_t owner,
                           int32_t networkID)
{
    if (weapon == nullptr || weapon->m_SubWeapon == nullptr ||
        weapon->m_SubWeapon->m_TriggerType == TRIGGER_CONTINUOUS)
        return;
    if (weapon->m_SubWeaponDelay == 0.0f)
    {
        _FireSubWeaponNow(weapon, point, rotation, owner, networkID);
        return;
    }
    if (ShootManager* shots = ShootManager::Get())
        shots->QueueDelayedShot(rotation, point, weapon, owner, weapon->m_SubWeaponDelay, networkID);
}

void Weapon::_FireSubWeaponNow(Weapon* weapon, const Vector3& point, const Quaternion& rotation,
                               int32_t owner, int32_t networkID)
{
    (void)networkID;
    if (weapon == nullptr || weapon->m_SubWeapon == nullptr)
        return;
    // Bounds chains that fire within one call, such as a weapon that is its own sub-weapon. At the
    // limit the shot is dropped without sound or flash.
    if (t_SubWeaponDepth >= kMaxSubWeaponDepth)
        return;
    ++t_SubWeaponDepth;
    Weapon* sub = weapon->m_SubWeapon;
    sub->AddRef(); // a chain may rebind links while it fires
    ShootManager* shots = ShootManager::Get();
    // Shots, flashes and explosions all start one unit above the given point.
    const Vector3 p{point.x, point.y + 1.0f, point.z};
    const float range = sub->m_Range;
    const Vector3 forward = Matrix4TransformVector(QuaternionToMatrix4(rotation), Vector3{0.0f, 0.0f, 1.0f});
    const int32_t shotCount = weapon->m_SubWeaponShots;
    // Gives the aim of shot k at the sub-weapon's range. Radial aiming with four shots yields 0,
    // 90, 180 and 270 degrees from +X, whatever the rotation. Random aiming draws a new angle on
    // each call, so call it once per shot. Any other mode sends every shot along the rotation's
    // forward axis.
    auto aimOf = [&](int32_t k) -> Vector3
    {
        float yawDegrees = 0.0f;
        switch (weapon->m_SubWeaponAiming)
        {
            case AIM_RADIAL:
                yawDegrees =
                    shotCount > 0 ? static_cast<float>(k) * 360.0f / static_cast<float>(shotCount) : 0.0f;
                break;
            case AIM_RANDOM:
                yawDegrees = RandomUnit() * 360.0f;
                break;
            default:
                return p + forward * range;
        }
        const float yaw = yawDegrees * Keystone::kDegToRad;
        return p + Vector3{std::cos(yaw), 0.0f, std::sin(yaw)} * range;
    };
    switch (sub->m_WeaponType)
    {
        case WT_BULLET:
            // Each shot fans out into its own pellets: three shots of five pellets add fifteen
            // bullets. They are added with accuracy 1 and no case origin.
            for (int32_t k = 0; k < shotCount && shots != nullptr; ++k)
            {
                for (const Vector3& aim : PelletAims(p, aimOf(k), sub->m_BulletCount, sub->m_BulletSpread))
                {
                    if (BulletRecord* bullet = shots->AddBullet(sub, p, aim, 1.0f, nullptr))
                        bullet->owner = owner;
                }
                if (weapon->m_SubWeaponFlashFX)
                {
                    if (EffectEntity* flash = SpawnFlashFX(sub, p, rotation))
                        flash->SetMaxLifeTime(5.0f);
                }
            }
            break;
        case WT_BEAM:
            for (int32_t k = 0; k < shotCount && shots != nullptr; ++k)
            {
                // Stored once so that all beams of this shot and its flash share one direction,
                // even with random aiming.
                const Vector3 aim = aimOf(k);
                for (int32_t i = 0; i < sub->m_BeamCount; ++i)
                {
                    if (BeamRecord* beam = shots->AddBeam(aim, p, sub, 1.0f))
                        beam->owner = owner;
                }
                if (weapon->m_SubWeaponFlashFX)
                {
                    const Quaternion yaw =
                        QuaternionFromEulerDegrees(90.0f - YawDegrees(aim - p), 0.0f, 0.0f);
                    if (EffectEntity* flash = SpawnFlashFX(sub, p, yaw))
                        flash->SetMaxLifeTime(5.0f);
                }
            }
            break;
        case WT_MESH:
            for (int32_t k = 0; k < shotCount && shots != nullptr; ++k)
            {
                // An owner of -1 stands for nobody and becomes null without a lookup; other IDs
                // are resolved to an actor for each projectile.
                for (const Vector3& aim : PelletAims(p, aimOf(k), sub->m_BulletCount, sub->m_BulletSpread))
                    MeshBullet::SetOwner(owner != -1 ? Map::FindGameActor(owner) : nullptr,
                                         shots->LaunchMeshBullet(p, sub, aim), networkID);
                if (weapon->m_SubWeaponFlashFX)
                {
                    if (EffectEntity* flash = SpawnFlashFX(sub, p, rotation))
                        flash->SetMaxLifeTime(5.0f);
                }
            }
            break;
        case WT_EXPLOSION:
            // Explodes once, whatever the shot count, since aiming plays no part. The flash does
            // not depend on the ShootManager.
            if (shots != nullptr)
                shots->ApplyExplosion(sub, p, owner, false);
            if (weapon->m_SubWeaponFlashFX)
            {
                if (EffectEntity* flash = SpawnFlashFX(sub, p, Quaternion{}))
                    flash->SetMaxLifeTime(5.0f);
            }
            break;
        default:
            break;
    }
    PlaySoundLink(sub->m_ShootSound, nullptr);
    // Gives back the reference taken above. A weapon that is its own sub-weapon goes through plain
    // Release instead of ReleaseNode.
    if (sub != weapon)
        PluginNode::ReleaseNode(sub);
    else
        sub->Release();
    --t_SubWeaponDepth;
}
