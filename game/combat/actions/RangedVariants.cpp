// Ranged attack variants the shooting action hands its step to: a volley of the secondary
// weapons (an action whose p3 is negative, for an owner with secondary weapons), the burst of
// turrets and Martian craters (a clip's worth of shots, then a reloading pause), and the
// charged shot of the Martian tank (charge with its effect, one shot, recovery).
//
// Every shot takes its network id from parameter word 1 plus the count of the action's shots
// that fired (aux word 0). Aux word 1: the charged shot's 7 once its effect was stopped; the
// volley's 1 once its script ran.
//
// Sub-states: burst 21 (reloading pause); charged shot 21 (charging, effect shown) and 22
// (after the shot).
#include <cmath>

#include "game/actors/Character.h"
#include "game/ai/AITarget.h"
#include "game/combat/ActionData.h"
#include "game/combat/Weapon.h"
#include "game/combat/WeaponInstance.h"
#include "game/combat/actions/ActionEffects.h"
#include "game/combat/actions/ActionSupport.h"
#include "game/combat/actions/Implementations.h"

using namespace Keystone;

namespace Actions
{

namespace
{

constexpr int32_t kPause = 21;
constexpr int32_t kCharging = 21;
constexpr int32_t kShot = 22;
constexpr uint32_t kEffectStopped = 7;
constexpr int32_t kSecondaryCount = 10;

WeaponInstance* Held(Character& c)
{
    return dynamic_cast<WeaponInstance*>(c.GetWeapon());
}

WeaponInstance* Secondary(Character& c, int32_t i)
{
    return dynamic_cast<WeaponInstance*>(c.GetSecondaryWeapon(i));
}

// One shot; the count of the action's shots advances when it fired.
bool Fire(WeaponInstance* weapon, const Vector3& target, ActionInstance& instance, bool charge)
{
    if (weapon == nullptr)
        return false;
    const int32_t id = static_cast<int32_t>(instance.param.words[1] + instance.aux[0]);
    if (!weapon->Shoot(target, weapon, id, 1, charge))
        return false;
    ++instance.aux[0];
    return true;
}

void StopAllWeapons(Character& c)
{
    if (WeaponInstance* weapon = Held(c))
        weapon->StopShooting();
    for (int32_t i = 0; i < kSecondaryCount; ++i)
    {
        if (WeaponInstance* weapon = Secondary(c, i))
            weapon->StopShooting();
    }
}

float WeaponNumber(Weapon* weapon, const char* name)
{
    return weapon != nullptr ? weapon->Get(name).ToFloat() : 0.0f;
}

} // namespace

bool HasSecondaryWeapon(Character& c)
{
    for (int32_t i = 0; i < kSecondaryCount; ++i)
    {
        if (Secondary(c, i) != nullptr)
            return true;
    }
    return false;
}

bool BurstShot(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    WeaponInstance* weapon = Held(c);
    Weapon* master = weapon != nullptr ? weapon->GetWeapon() : nullptr;
    switch (instance.state)
    {
        case ActionInstance::kStarted:
            if (IsLineOfFireBlocked(c) || master == nullptr)
            {
                instance.End();
                return true;
            }
            PlayActionAnimation(c, instance, instance.animation);
            LaunchActionFX(instance, kActionFXBone, -1, 10.0f, c);
            // A clip's worth of shots.
            EnterPhase(instance, ActionInstance::kRunning,
                       WeaponNumber(master, "ClipAmmo") * weapon->GetFireInterval() + 0.1f);
            return true;
        case ActionInstance::kRestarted:
        case ActionInstance::kRunning:
        {
            if (weapon != nullptr)
            {
                // Mesh projectiles home on the nearest hostile ahead.
                Character* target = master != nullptr && master->Get("WeaponType").ToInt() == Weapon::WT_MESH
                                        ? Character::FindNearestInCone(&c, 15.0f, 20.0f, false)
                                        : nullptr;
                Fire(weapon, Character::PredictAimPoint(&c, target, weapon->GetOrigin()), instance, true);
            }
            if (instance.elapsed >= instance.duration)
            {
                if (weapon != nullptr)
                    weapon->StopShooting();
                StopActionFX(-1, 0.0f, instance, c);
                RunActionScript(instance, c);
                StopActionAnimation(c, instance);
                EnterPhase(instance, kPause, WeaponNumber(master, "ReloadTime"));
            }
            return true;
        }
        case kPause:
            if (instance.elapsed >= instance.duration)
                instance.state = ActionInstance::kFinished; // no cooldown after the pause
            return true;
        default:
            return false;
    }
}

bool ChargedShot(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    WeaponInstance* weapon = Held(c);
    switch (instance.state)
    {
        case ActionInstance::kStarted:
            // A muzzle inside an obstacle: the default start (one second, no animation).
            if (IsLineOfFireBlocked(c))
                return false;
            EnterPhase(instance, ActionInstance::kRunning,
                       PlayActionAnimation(c, instance, instance.animation));
            return true;
        case ActionInstance::kRunning:
            if (instance.elapsed >= std::fmin(instance.duration, Param(instance, 1)))
            {
                LaunchActionFX(instance, kActionFXBone, -1, 10.0f, c);
                instance.state = kCharging;
            }
            return true;
        case kCharging:
            if (instance.elapsed >= std::fmin(instance.duration, Param(instance, 2)))
            {
                StopActionFX(-1, 0.0f, instance, c);
                instance.aux[1] = kEffectStopped;
                if (weapon != nullptr)
                    Fire(weapon, Character::PredictAimPoint(&c, nullptr, c.GetPos()), instance, true);
                RunActionScript(instance, c);
                instance.state = kShot;
            }
            return true;
        case kShot:
            if (instance.elapsed >= instance.duration)
            {
                if (weapon != nullptr)
                    weapon->StopShooting();
                StopActionAnimation(c, instance);
                instance.Finish();
            }
            return true;
        case ActionInstance::kEnding:
            if (instance.aux[1] != kEffectStopped)
                StopActionFX(-1, 0.0f, instance, c);
            StopActionAnimation(c, instance);
            if (weapon != nullptr)
                weapon->StopShooting();
            return false;
        default:
            return false;
    }
}

bool VolleyShot(CharacterActions& actions, ActionInstance& instance, float baseAngle)
{
    Character& c = *actions.GetOwner();
    // A muzzle inside an obstacle fires nothing: the default step starts or finishes.
    if (IsLineOfFireBlocked(c))
        return false;
    WeaponInstance* held = Held(c);
    const float p0 = Param(instance, 0);
    const float p1 = Param(instance, 1);
    const float p2 = Param(instance, 2);
    switch (instance.state)
    {
        case ActionInstance::kStarted:
        {
            const float length = PlayActionAnimation(c, instance, instance.animation);
            EnterPhase(instance, ActionInstance::kRunning, p0 > 0.0f ? p0 : length);
            return true;
        }
        case ActionInstance::kRunning:
        {
            bool aimed = false;
            if (p1 > 0.0f)
            {
                // A sweep across the base angle: half to one side, then half to the other.
                const float yaw = baseAngle + (instance.elapsed < instance.duration * 0.5f ? -p1 : p1) * 0.5f;
                actions.facing = DirectionOfYaw(yaw);
            }
            else if (p1 < 0.0f && p2 <= 0.0f)
            {
                ActorRef* reference = AITargetOf(c);
                GameActor* actor = reference != nullptr ? reference->Get() : nullptr;
                if (Character* target = actor != nullptr ? actor->AsCharacter() : nullptr)
                {
                    aimed = true;
                    const Vector3 origin = held != nullptr ? held->GetOrigin() : c.GetPos();
                    const Vector3 aim = Character::PredictAimPoint(&c, target, origin);
                    const Vector2 to{aim.x - c.GetPos().x, aim.z - c.GetPos().z};
                    const float length = std::sqrt(to.x * to.x + to.y * to.y);
                    if (length > 0.0f)
                    {
                        const Vector2 u{to.x / length, to.y / length};
                        const Vector2 f = c.GetForward();
                        const float dot = u.x * f.x + u.y * f.y;
                        const float cross = u.x * f.y - u.y * f.x;
                        if (dot > 0.0f && std::fabs(cross / dot) < std::fabs(p1))
                        {
                            for (int32_t i = 0; i < kSecondaryCount; ++i)
                                Fire(Secondary(c, i), aim, instance, true);
                            Fire(held, aim, instance, true);
                        }
                        actions.facing = u;
                    }
                }
            }
            if (!aimed && p2 <= 0.0f)
            {
                // Each secondary weapon fires along its own aim, at a character it finds there.
                for (int32_t i = 0; i < kSecondaryCount; ++i)
                {
                    WeaponInstance* weapon = Secondary(c, i);
                    if (weapon == nullptr)
                        continue;
                    const Vector3 muzzle = weapon->GetMuzzlePosition();
                    const Vector3 direction = weapon->GetAimPoint() - muzzle;
                    if (Character* found = Character::FindAimTarget(&c, direction.x, direction.z))
                        Fire(weapon, found->GetPos(), instance, true);
                    else
                        Fire(weapon, muzzle + direction * 10.0f, instance, false);
                }
                if (held != nullptr)
                    Fire(held, Character::PredictAimPoint(&c, nullptr, held->GetOrigin()), instance, true);
            }
            if (p2 > 0.0f && instance.aux[1] == 0 && instance.elapsed >= p2)
            {
                instance.aux[1] = 1;
                RunActionScript(instance, c);
            }
            if (instance.elapsed >= instance.duration)
            {
                StopAllWeapons(c);
                StopActionAnimation(c, instance);
                instance.Finish();
            }
            return true;
        }
        case ActionInstance::kEnding:
            StopActionAnimation(c, instance);
            StopAllWeapons(c);
            return false;
        default:
            return false;
    }
}

} // namespace Actions
