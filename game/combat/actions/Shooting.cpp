// Shooting (ACTION_SHOOT, ACTION_SHOOT_2 to ACTION_SHOOT_11). Table 1: a creature's weapon
// through a wind-up, a fire phase with an optional sweep, and a recovery (three-phase with
// exactly three animations); players fire their held weapon on its fire interval. Table 2:
// a boss fires a set of up to eleven weapons with scripted phases; the set is owned by the
// running instance and freed with it however the instance leaves its pool.
//
// Parameter word 0 is the yaw of the request (in a network game half 0 the yaw as a 16-bit
// integer and half 1 the weapon's id), word 1 the network object id base of the shots; aux
// word 0 counts shots.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "game/actors/Character.h"
#include "game/actors/Player.h"
#include "game/ai/AITarget.h"
#include "game/combat/ActionData.h"
#include "game/combat/Weapon.h"
#include "game/combat/WeaponInstance.h"
#include "game/combat/actions/ActionEffects.h"
#include "game/combat/actions/ActionSupport.h"
#include "game/combat/actions/Implementations.h"
#include "game/map/Map.h"

using namespace Keystone;

namespace Actions
{

namespace
{

// The boss step compares states by order: it fires while the state is above kRunning and below
// kEnding, and holds the turn while it is below kFire. kFire and kRecover therefore have to stay
// between those two, with kRecover above kFire.
constexpr int32_t kFire = 21;
constexpr int32_t kMartianTank = 17;
constexpr int32_t kMartianCrater = 26;
constexpr int32_t kRecover = 22;

WeaponInstance* Held(Character& c)
{
    // The cast gives null both for empty hands and for a weapon of another class, so callers have
    // to cope with a null result.
    return dynamic_cast<WeaponInstance*>(c.GetWeapon());
}

// The creature's weapon choice: secondary weapon p3 - 1 when p3 is above 0, else the held one.
WeaponInstance* Chosen(Character& c, float p3)
{
    if (p3 > 0.0f)
    {
        // p3 counts from 1 and the secondary list from 0: p3 = 2 asks for secondary weapon 1. If
        // that slot yields no WeaponInstance, the held weapon is used after all.
        if (auto* weapon = dynamic_cast<WeaponInstance*>(c.GetSecondaryWeapon(static_cast<int32_t>(p3) - 1)))
            return weapon;
    }
    return Held(c);
}

// Where a weapon's shots start: its muzzle, or the owner's position without a weapon.
Vector3 ShotOrigin(Character& c, WeaponInstance* weapon)
{
    return weapon != nullptr ? weapon->GetMuzzlePosition() : c.GetPos();
}

// The base angle of sweeps: the request's yaw (its 16-bit form once stamped for the network).
float BaseAngle(CharacterActions& actions, const ActionInstance& instance)
{
    // The networked form has whole numbers only, so a sweep around it starts from a yaw without
    // its fraction.
    return actions.IsNetworked() ? float(instance.param.GetHalf(0)) : instance.param.GetFloat(0);
}

// Fires one shot under the id base + count. The count moves on only when Shoot accepts the shot,
// so a refused one leaves its id for the next try: with base 500 and three shots made, id 503 is
// tried until it succeeds.
bool FireOnce(WeaponInstance* weapon, const Vector3& target, ActionInstance& instance)
{
    if (weapon == nullptr)
        return false;
    const int32_t id = static_cast<int32_t>(instance.param.words[1] + instance.aux[0]);
    if (!weapon->Shoot(target, weapon, id, 1, true))
        return false;
    ++instance.aux[0];
    return true;
}

// One shot at what lies ahead of the weapon (no aim is worked out without a weapon).
bool FireAhead(Character& c, WeaponInstance* weapon, ActionInstance& instance)
{
    return weapon != nullptr &&
           FireOnce(weapon, Character::PredictAimPoint(&c, nullptr, ShotOrigin(c, weapon)), instance);
}

// Cone tracking: the facing follows the predicted aim point on the target, and the weapon fires
// only while the target is in front within the cone whose half-width is the tangent.
void TrackTarget(CharacterActions& actions, ActionInstance& instance, WeaponInstance* weapon,
                 GameActor& target, float tangent)
{
    Character& c = *actions.GetOwner();
    const Vector3 aim = Character::PredictAimPoint(&c, &target, ShotOrigin(c, weapon));
    // The direction is taken on the ground plane from the character's position, not from the
    // muzzle, because it also becomes the facing below. The y of this Vector2 is world z.
    const Vector2 to{aim.x - c.GetPos().x, aim.z - c.GetPos().z};
    const float length = std::sqrt(to.x * to.x + to.y * to.y);
    if (!(length > 0.0f))
        return; // standing on the aim point: no direction to face or fire in
    const Vector2 u{to.x / length, to.y / length};
    const Vector2 f = c.GetForward();
    // dot and cross are proportional to the cosine and sine of the angle between facing and
    // target, so the test below compares the angle's tangent without a division. With dot 0.8 and
    // cross 0.6, a tangent of 1 gives 0.6 < 0.8 and fires; a tangent of 0.5 gives a limit of 0.4
    // and does not. A positive dot rules out targets behind.
    const float dot = u.x * f.x + u.y * f.y;
    const float cross = u.x * f.y - u.y * f.x;
    if (dot > 0.0f && std::fabs(cross) < tangent * dot)
        FireOnce(weapon, aim, instance);
    // Set whether or not a shot was fired, so a character whose target is outside the cone still
    // turns towards it and can fire on a later step.
    actions.facing = u;
}

// Plays the animation at an index of the action's list; without action data it falls back to
// channel 0. It does not store the index, so the caller has to set instance.animation itself for
// StopSlot to find the right animation.
void PlaySlot(Character& c, const ActionInstance& instance, int32_t index, float blend, bool loop)
{
    const ActionData* data = instance.data;
    c.PlayAnimation(data != nullptr ? data->GetChannel() : 0, AnimationAt(instance, index), blend, loop,
                    instance.animationTime);
}

float BlendTime(const ActionInstance& instance)
{
    return instance.data != nullptr ? instance.data->GetBlendTime() : 0.0f;
}

bool Looped(const ActionInstance& instance)
{
    return instance.data != nullptr && instance.data->IsLoopedAnim();
}

// Stops the animation that instance.animation points at, so each phase has to update that index
// before or together with playing its slot.
void StopSlot(Character& c, const ActionInstance& instance)
{
    const ActionData* data = instance.data;
    c.StopAnimation(data != nullptr ? data->GetChannel() : 0, AnimationAt(instance, instance.animation),
                    BlendTime(instance), instance.animationTime);
}

// The fire phase shared by creature and three-phase shooting: the sweep, or firing straight on
// every step (the weapon's own rate decides); the script once at p2.
void FirePhase(CharacterActions& actions, ActionInstance& instance, WeaponInstance* weapon)
{
    Character& c = *actions.GetOwner();
    const float p1 = Param(instance, 1);
    const float p2 = Param(instance, 2);
    if (p1 > 0.0f)
    {
        // The offset is a triangle wave over the phase. With p1 = 30 it climbs to +30 at a
        // quarter, passes 0 at half, reaches -30 at three quarters and is back at 0 at the end.
        // The three pieces meet at their borders, so the facing does not jump. A phase without
        // length counts as done, which gives offset 0.
        const float d = instance.duration > 0.0f ? instance.elapsed / instance.duration : 1.0f;
        float offset;
        if (d < 0.25f)
            offset = 4.0f * p1 * d;
        else if (d < 0.75f)
            offset = 4.0f * p1 * (0.5f - d);
        else
            offset = -4.0f * p1 * (1.0f - d);
        actions.facing = DirectionOfYaw(BaseAngle(actions, instance) + offset);
    }
    // p2 picks what the phase does: at 0 or below the weapon fires on each step, above 0 the
    // weapon is not fired here and the script runs instead.
    if (p2 <= 0.0f)
    {
        // A negative p1 tracks the AI target; without a live one the weapon fires ahead.
        ActorRef* reference = p1 < 0.0f ? AITargetOf(c) : nullptr;
        if (GameActor* target = reference != nullptr ? reference->Get() : nullptr)
            TrackTarget(actions, instance, weapon, *target, -p1);
        else
            FireAhead(c, weapon, instance);
    }
    else if (instance.aux[1] == 0 && instance.elapsed >= p2)
    {
        // aux word 1 marks the script as run. Without it the script would run again on each later
        // step, since elapsed stays past p2.
        instance.aux[1] = 1;
        RunActionScript(instance, c);
    }
}

// One step of the fire phase; once its length has passed the weapon stops firing and the answer
// is true (what follows is the caller's).
bool FireUntilDone(CharacterActions& actions, ActionInstance& instance, WeaponInstance* weapon)
{
    // Runs before the time check, so the step that ends the phase still sweeps and fires, and even
    // a phase of length 0 gets one step.
    FirePhase(actions, instance, weapon);
    if (instance.elapsed < instance.duration)
        return false;
    if (weapon != nullptr)
        weapon->StopShooting();
    return true;
}

// Goes from wind-up through fire to recovery, one animation slot each, and always uses the held
// weapon; p3 plays no part here. It returns true while the action goes on, also on the step that
// calls Finish; the kFinished step then stops the weapon and returns false.
bool ThreePhase(CharacterActions& actions, ActionInstance& instance, Character& c)
{
    WeaponInstance* weapon = Held(c);
    switch (instance.state)
    {
        case ActionInstance::kStarted:
            instance.animation = 0;
            PlaySlot(c, instance, 0, BlendTime(instance), Looped(instance));
            EnterPhase(instance, ActionInstance::kRunning, AnimationLength(c, AnimationAt(instance, 0)));
            return true;
        case ActionInstance::kRunning:
            if (instance.elapsed >= instance.duration)
            {
                instance.animation = 1;
                PlaySlot(c, instance, 1, 0.0f, Looped(instance));
                RunActionScript(instance, c);
                // A looped animation has no natural end, so p0 sets the length of the fire phase;
                // one that plays once sets the length itself and p0 is ignored.
                instance.duration =
                    Looped(instance) ? Param(instance, 0) : AnimationLength(c, AnimationAt(instance, 1));
                instance.elapsed = 0.0f;
                instance.state = kFire;
            }
            return true;
        case kFire:
            if (FireUntilDone(actions, instance, weapon))
            {
                if (AnimationCount(instance) >= 3)
                {
                    instance.animation = 2;
                    PlaySlot(c, instance, 2, BlendTime(instance), false);
                    // The recovery phase is shorter than its animation by the blend time: with an
                    // animation of 1.2 and a blend of 0.2 it lasts 1.0, which leaves the tail of
                    // the animation for blending out.
                    EnterPhase(instance, kRecover,
                               AnimationLength(c, AnimationAt(instance, 2)) - BlendTime(instance));
                }
                else
                {
                    StopSlot(c, instance);
                    instance.Finish();
                }
            }
            return true;
        case kRecover:
            return FinishWhenDone(instance);
        case ActionInstance::kFinished:
            if (weapon != nullptr)
                weapon->StopShooting();
            return false;
        default:
            return false;
    }
}

// Where a player's shot goes: the aim point its player works out every frame (under the
// reticle); a character of a player type that is no Player fires at what lies ahead.
Vector3 PlayerAimPoint(Character& c, WeaponInstance* weapon)
{
    if (auto* player = dynamic_cast<Player*>(&c))
        return player->GetAimPoint();
    return Character::PredictAimPoint(&c, nullptr, ShotOrigin(c, weapon));
}

// Installed as the stop callback by PlayerShoot. It looks the weapon up afresh, so it stops
// whatever is held at the time of the call, and does nothing with empty hands.
void PlayerStop(CharacterActions& actions, ActionInstance&)
{
    if (WeaponInstance* weapon = Held(*actions.GetOwner()))
        weapon->StopShooting();
}

// One pass fires at most one shot: kStarted plays the animation and checks readiness, kRunning or
// kRestarted fires and moves straight on to kEnding, and kFinished cleans up. The weapon, the line
// of fire and the duration are checked anew on each step, before the state is looked at.
bool PlayerShoot(CharacterActions& actions, ActionInstance& instance, Character& c)
{
    WeaponInstance* weapon = Held(c);
    // In a network game the request names the weapon it was made for. If the held weapon's id
    // differs in its low 16 bits, the action ends rather than firing another weapon.
    if (weapon == nullptr ||
        (actions.IsNetworked() && (HeldWeaponNetworkID(c) & 0xffff) != (instance.param.GetHalf(1) & 0xffff)))
    {
        // Moves the state forward only, so an action already at kEnding or beyond is not set back.
        if (instance.state < ActionInstance::kEnding)
            instance.state = ActionInstance::kEnding;
        return false;
    }
    if (IsLineOfFireBlocked(c))
    {
        // The muzzle is inside an obstacle: the player swings instead of shooting.
        ActionParam swing;
        swing.SetFloat(0, c.GetYaw());
        swing.SetFloat(1, -0.2f);
        actions.Request(ACTION_MELEE_2, &swing);
        weapon->StopShooting();
        instance.state = ActionInstance::kEnding;
        return false;
    }
    const bool carrying = actions.IsRunning(ACTION_CARRY);
    const float interval = weapon->GetFireInterval();
    const int32_t animation = AnimationAt(instance, instance.animation);
    // While carrying, or without an animation, half the interval stands in for the animation
    // length. The maximum below then picks the interval: 0.4 gives a length of 0.2 and a duration
    // of 0.4. With an animation of 0.6 the duration is 0.6, so the shot animation is not cut
    // short.
    const float length = carrying || animation < 0 ? interval * 0.5f : AnimationLength(c, animation);
    instance.duration = interval <= 0.0f ? length : std::max(interval, length);
    // Tested before the switch, because the switch moves both of these states on to kEnding within
    // the same step.
    if (carrying &&
        (instance.state == ActionInstance::kRestarted || instance.state == ActionInstance::kRunning))
        actions.translationFactor = 0.3f;
    switch (instance.state)
    {
        case ActionInstance::kStarted:
        {
            const bool ready = weapon->IsReadyToFire();
            if (!carrying && AnimationCount(instance) > 0 && ready)
            {
                const char* name = HeldWeaponName(c);
                // Two weapons have their own slots in the animation list, all others use slot 0. A
                // list too short for the chosen slot falls back to 0 below.
                instance.animation = std::strcmp(name, "Desert_Eagle") == 0 ? 1
                                     : std::strcmp(name, "Minigun") == 0    ? 2
                                                                            : 0;
                if (instance.animation >= AnimationCount(instance))
                    instance.animation = 0;
                const int32_t id = AnimationAt(instance, instance.animation);
                PlaySlot(c, instance, instance.animation, BlendTime(instance), Looped(instance));
                const float played = AnimationLength(c, id);
                // Stretches the animation over the fire interval: an animation of 0.25 on a
                // duration of 0.5 plays at half speed. Click-to-fire weapons keep the normal
                // speed. Both lengths must be above 0, or the ratio would be useless or divide by
                // zero.
                if (!weapon->IsClickToFire() && instance.duration > 0.0f && played > 0.0f)
                    SetAnimationSpeed(c, id, played / instance.duration);
            }
            instance.stopCallback = &PlayerStop;
            instance.elapsed = 0.0f;
            // A weapon that is not ready skips the firing state, so this run plays no animation
            // and fires no shot.
            instance.state = ready ? ActionInstance::kRunning : ActionInstance::kEnding;
            return true;
        }
        // A restart enters here directly, so it fires again without repeating the set-up and
        // animation start of kStarted.
        case ActionInstance::kRestarted:
        case ActionInstance::kRunning:
        {
            const bool mayFire = carrying || actions.DecidesLocally();
            if (mayFire)
            {
                // The player is turned to the yaw of the request before the shot, so that a single
                // networked shot leaves in the direction it was requested in.
                if (weapon->IsClickToFire() && actions.IsNetworked() && c.IsPlayer())
                    c.SetHeading(float(instance.param.GetHalf(0)));
                FireOnce(weapon, PlayerAimPoint(c, weapon), instance);
            }
            else
            {
                weapon->StopShooting();
            }
            instance.state = ActionInstance::kEnding;
            return true;
        }
        case ActionInstance::kFinished:
            instance.CallStopCallback(actions);
            // The animation of a click-to-fire weapon is left running here, and while carrying no
            // shot animation was started.
            if (!carrying && !weapon->IsClickToFire())
                StopSlot(c, instance);
            return false;
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------------------
// Boss shooting

// The weapons a boss fires together: slot 0 the held weapon, 1 to 10 the secondary weapons.
class ShootWeaponSet : public ActionOwned
{
public:
    static constexpr int32_t kSlots = 11;

    // Bit i of the mask selects slot i: a mask of 5 (bits 0 and 2) takes the held weapon and
    // secondary weapon 1. A selected slot without a WeaponInstance stays null and is skipped by
    // the methods below. The weapons are looked up once, here; the instance owns the set and the
    // returned pointer is just a view of it.
    static ShootWeaponSet* Create(CharacterActions& actions, ActionInstance& instance, int32_t mask)
    {
        auto set = std::make_unique<ShootWeaponSet>();
        Character& c = *actions.GetOwner();
        set->m_Owner = &c;
        set->m_Mask = mask;
        for (int32_t i = 0; i < kSlots; ++i)
        {
            if ((mask & (1 << i)) == 0)
                continue;
            set->m_Weapons[i] =
                dynamic_cast<WeaponInstance*>(i == 0 ? c.GetWeapon() : c.GetSecondaryWeapon(i - 1));
        }
        ShootWeaponSet* made = set.get();
        instance.owned = std::move(set);
        return made;
    }
    // Null when the instance owns nothing or owns something of another type, so callers have to
    // test the result.
    static ShootWeaponSet* Of(ActionInstance& instance)
    {
        return dynamic_cast<ShootWeaponSet*>(instance.owned.get());
    }
    static void Destroy(ActionInstance& instance) { instance.owned.reset(); }

    // The lowest filled slot. The boss step takes muzzle, aim, click-to-fire, clip and reload from
    // this weapon for the whole set.
    WeaponInstance* First() const
    {
        for (WeaponInstance* weapon : m_Weapons)
        {
            if (weapon != nullptr)
                return weapon;
        }
        return nullptr;
    }
    // Every weapon fires once; successive shots take successive ids from the base.
    void FireAll(const Vector3& aim, bool charge, ActionInstance& instance)
    {
        if (m_Mask == 0)
            return;
        for (WeaponInstance* weapon : m_Weapons)
        {
            if (weapon == nullptr)
                continue;
            // Only the low half is the count; the high half carries the script flag and has to
            // survive the update, also when the count wraps from 0xffff to 0. A refused shot does
            // not use up an id: with base 100 and the second of three weapons refusing, the third
            // weapon gets 101.
            const uint32_t count = instance.aux[0] & 0xffffu;
            if (weapon->Shoot(aim, weapon, static_cast<int32_t>(instance.param.words[1] + count), 1, charge))
                instance.aux[0] = (instance.aux[0] & 0xffff0000u) | ((count + 1) & 0xffffu);
        }
    }
    void StopAll()
    {
        for (WeaponInstance* weapon : m_Weapons)
        {
            if (weapon != nullptr)
                weapon->StopShooting();
        }
    }
    void ChargeAll(float remaining, const Vector3& aim)
    {
        for (WeaponInstance* weapon : m_Weapons)
        {
            if (weapon != nullptr)
                weapon->StartCharge(remaining, aim);
        }
    }

private:
    WeaponInstance* m_Weapons[kSlots] = {};
    Character* m_Owner = nullptr;
    int32_t m_Mask = 0;
};

// The boss variant keeps, beside the shot count (aux 0 low half) and the script-ran flag (aux
// 0 high half), the time of its last shot in aux 1.
constexpr uint32_t kScriptRan = 0x10000u;

// Puts a local table in front of the action's script, so that the script can tell which phase
// called it. Phase 1 with animation 212 and duration 1.5 gives "local
// ActionParam={state=1,animation=212,duration=1.5};" and then the script. Phase 3, the end,
// carries the state alone.
std::string BossScript(const ActionInstance& instance, int32_t phase, int32_t animation, float duration)
{
    const std::string script =
        instance.data != nullptr ? instance.data->GetScript().ToStdString() : std::string();
    if (phase == 3)
        return "local ActionParam={state=3};" + script;
    char head[128];
    std::snprintf(head, sizeof(head), "local ActionParam={state=%i,animation=%i,duration=%g};", phase,
                  animation, double(duration));
    return head + script;
}

// The weapons are stopped before the set is destroyed, since the set holds the list of them. It
// may be called twice for one run: the second call finds no set and skips the weapons.
void EndBossShot(CharacterActions& actions, ActionInstance& instance, Character& c)
{
    StopSlot(c, instance);
    if (ShootWeaponSet* set = ShootWeaponSet::Of(instance))
        set->StopAll();
    ShootWeaponSet::Destroy(instance);
    StopActionFX(-1, 0.5f, instance, c);
    (void)actions;
}

} // namespace

// Gives code outside this file the player step directly, without the volley test and the choice by
// creature type that ShootAction makes first.
bool PlayerShootStep(CharacterActions& actions, ActionInstance& instance)
{
    return PlayerShoot(actions, instance, *actions.GetOwner());
}

// Modes from 2 up to but not including 5 use the AI target: 3 leads it, 4 takes just its distance,
// the others aim at its position. Any other mode, or no target reference, gives a point 100 ahead
// on the ground along the weapon's aim.
Vector3 BossAimPoint(Character& c, float mode, WeaponInstance* first)
{
    const Vector3 muzzle = ShotOrigin(c, first);
    Vector2 direction = c.GetForward();
    if (first != nullptr)
    {
        // Only the horizontal part of the weapon's aim counts. If it has no length, as when aiming
        // straight up, the character's forward direction stays in use.
        const Vector3 aim = first->GetAimPoint() - muzzle;
        const float length = std::sqrt(aim.x * aim.x + aim.z * aim.z);
        if (length > 0.0f)
            direction = Vector2{aim.x / length, aim.z / length};
    }
    const auto along = [&](float distance)
    {
        Vector3 aim = muzzle + Vector3{direction.x * distance, 0.0f, direction.y * distance};
        aim.y = Map::GetCurrentMap() != nullptr ? Map::GetTerrainHeight(aim.x, aim.z) : c.GetPos().y;
        return aim;
    };
    ActorRef* reference = mode >= 2.0f && mode < 5.0f ? AITargetOf(c) : nullptr;
    if (reference == nullptr)
        return along(100.0f);
    // Keeps the weapon's direction and takes the distance from the target: one 30 across and 40
    // ahead of the muzzle puts the point 50 along the aim. This comes before the actor is
    // resolved, so the reference's position is enough. Its y is world z.
    if (mode == 4.0f)
    {
        const Vector2 target = reference->GetPosition();
        const float dx = target.x - muzzle.x;
        const float dz = target.y - muzzle.z;
        return along(std::sqrt(dx * dx + dz * dz));
    }
    GameActor* target = reference->Get();
    // The reference no longer leads to an actor, so the shot goes as far as the weapon's "Range",
    // or 100 without weapon data.
    if (target == nullptr)
    {
        Weapon* master = first != nullptr ? first->GetWeapon() : nullptr;
        return along(master != nullptr ? master->Get("Range").ToFloat() : 100.0f);
    }
    if (mode == 3.0f)
        return Character::PredictAimPoint(&c, target, muzzle);
    return target->GetPos();
}

// The first matching case takes the whole step: volley (p3 below 0 with a secondary weapon),
// player creature, special creature type, exactly three animations, and last the general creature
// below. The choice is made again on each step, so a running action relies on these conditions
// staying the same.
bool ShootAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    if (Param(instance, 3) < 0.0f && HasSecondaryWeapon(c))
        return VolleyShot(actions, instance, BaseAngle(actions, instance));
    if (Character::IsPlayerCreature(c.GetCreatureType()))
        return PlayerShoot(actions, instance, c);
    switch (c.GetCreatureType())
    {
        case kMartianTank:
            return ChargedShot(actions, instance);
        case kTurret:
        case kMartianCrater:
            return BurstShot(actions, instance);
        default:
            break;
    }
    if (AnimationCount(instance) == 3)
        return ThreePhase(actions, instance, c);
    // A muzzle inside an obstacle fires nothing: the default step finishes the action.
    if (IsLineOfFireBlocked(c))
        return false;
    const float p0 = Param(instance, 0);
    const float p1 = Param(instance, 1);
    const float p2 = Param(instance, 2);
    WeaponInstance* weapon = Chosen(c, Param(instance, 3));
    switch (instance.state)
    {
        case ActionInstance::kStarted:
        {
            const int32_t animation = AnimationAt(instance, instance.animation);
            PlaySlot(c, instance, instance.animation, BlendTime(instance), Looped(instance));
            instance.elapsed = 0.0f;
            const bool model = c.GetSkinModel() != nullptr;
            // Two animations mean wind-up and then fire, so the first one plays out in kRunning.
            // Any other count goes straight to the fire phase. Without a skinned model there is no
            // animation to measure: the wind-up then lasts 1 and the fire phase p0.
            if (AnimationCount(instance) == 2)
            {
                instance.duration = model ? AnimationLength(c, animation) : 1.0f;
                instance.state = ActionInstance::kRunning;
            }
            else
            {
                // p0 is a minimum: with p0 = 2 and an animation of 1.4 the phase lasts 2, with an
                // animation of 2.5 it lasts 2.5.
                instance.duration = model ? std::max(p0, AnimationLength(c, animation)) : p0;
                instance.state = kFire;
            }
            return true;
        }
        case ActionInstance::kRunning:
            if (instance.elapsed >= instance.duration)
            {
                // Moves on one slot but not past the last; the inner maximum keeps the index at 0
                // for an empty list.
                instance.animation =
                    std::min(instance.animation + 1, std::max(AnimationCount(instance) - 1, 0));
                PlaySlot(c, instance, instance.animation, BlendTime(instance), Looped(instance));
                instance.duration =
                    std::max(p0, AnimationLength(c, AnimationAt(instance, instance.animation)));
                instance.elapsed = 0.0f;
                instance.state = kFire;
                // Plain firing, without sweep, tracking or script, shoots on the very step the
                // phase begins instead of waiting for the first kFire step.
                if (p1 == 0.0f && p2 <= 0.0f)
                    FireAhead(c, weapon, instance);
            }
            return true;
        case kFire:
            if (FireUntilDone(actions, instance, weapon))
            {
                StopSlot(c, instance);
                instance.Finish();
            }
            return true;
        case ActionInstance::kEnding:
            StopSlot(c, instance);
            if (weapon != nullptr)
                weapon->StopShooting();
            return false;
        default:
            return false;
    }
}

// Each step first sets the turn, then creates the set if needed, then fires, and only then moves
// the state on, so the firing part sees the state as the last step left it. p0 delays the shots,
// p1 is the number of cycles, p2 the weapon mask (0 runs the script instead), p3 the aim mode, p4
// the time scale and p5 the width of the sweep.
bool BossShootAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    const float p0 = Param(instance, 0);
    const float p1 = Param(instance, 1);
    const int32_t p2 = static_cast<int32_t>(Param(instance, 2));
    const float p3 = Param(instance, 3);
    const float p4 = Param(instance, 4);
    const float p5 = Param(instance, 5);
    // A time scale of 0 or less counts as 1.
    const float scale = Divisor(p4);
    const float cycles = p1 > 0.0f ? p1 : 1.0f;

    if (instance.state < ActionInstance::kEnding && p5 != 0.0f)
    {
        // The boss does not turn during the wind-up, so the sweep starts from the yaw of the
        // request.
        if (instance.state < kFire)
            actions.rotationFactor = 0.0f;
        else if (instance.state == kFire)
        {
            float e = instance.duration > 0.0f ? std::clamp(instance.elapsed / instance.duration, 0.0f, 1.0f)
                                               : 0.0f;
            // At p3 of 0 or below the sweep swings to both sides: with p5 = 60 it goes to -30 at a
            // quarter, +30 at three quarters and back to 0. Above 0 it runs one way, from 0 to the
            // full 60 at the end.
            if (p3 <= 0.0f)
            {
                if (e < 0.25f)
                    e = -e;
                else if (e < 0.75f)
                    e = e - 0.5f;
                else
                    e = 1.0f - e;
                e *= 2.0f;
            }
            actions.facing = DirectionOfYaw(BaseAngle(actions, instance) + e * p5);
            actions.rotationFactor = 1000.0f;
        }
    }
    // The state test keeps a set that was freed at the end from being built again while the action
    // winds down.
    if (p2 != 0 && ShootWeaponSet::Of(instance) == nullptr && instance.state < ActionInstance::kEnding)
        ShootWeaponSet::Create(actions, instance, p2);
    ShootWeaponSet* set = ShootWeaponSet::Of(instance);

    // Shots are allowed in the fire and recovery phases once the scaled delay has passed: p0 = 0.5
    // at scale 2 holds them back until elapsed is above 1.0.
    if (instance.state > ActionInstance::kRunning && instance.state < ActionInstance::kEnding &&
        instance.elapsed > scale * p0)
    {
        WeaponInstance* first = set != nullptr ? set->First() : nullptr;
        const Vector3 aim = BossAimPoint(c, p3, first);
        const float last = instance.GetAuxFloat(1);
        const bool shotBefore = (instance.aux[0] & 0xffffu) != 0 || (instance.aux[0] & kScriptRan) != 0;
        float interval = 0.0f;
        // Click-to-fire weapons spread p1 shots over the phase: a duration of 3 with p1 = 3 gives
        // one per 1.0. Other weapons keep an interval of 0, so a shot is tried on each step in
        // which time has passed.
        if (first != nullptr && first->IsClickToFire())
            interval = instance.duration / std::max(p1, 1.0f);
        // The first shot does not wait for the interval; until then the stored time of the last
        // one means nothing.
        bool due = !shotBefore || instance.elapsed - last > interval;
        if (due && first != nullptr && !first->IsClickToFire())
        {
            Scriptable* resource = first->GetMaster();
            const int32_t clip = resource != nullptr ? resource->Get("ClipAmmo").ToInt() : 0;
            const float reload = resource != nullptr ? resource->Get("ReloadTime").ToFloat() : 0.0f;
            // With the clip used up, firing pauses until the reload time has passed since the last
            // attempt: attempt at 4.0, reload 2, next one after 6.0. The first weapon's count
            // stands for the whole set, and a clip of 0 means no reloading.
            if (clip > 0 && static_cast<int32_t>(first->GetShotCount()) >= clip)
            {
                due = instance.elapsed - last > reload;
                if (due)
                    first->ResetShotCount();
            }
        }
        if (due)
        {
            // Stored for each attempt, even if every weapon refuses it, so the interval and reload
            // run from the attempt. It is left alone while waiting, or the wait would not end.
            instance.SetAuxFloat(1, instance.elapsed);
            if (p2 == 0)
            {
                if ((instance.aux[0] & kScriptRan) == 0)
                {
                    instance.aux[0] |= kScriptRan;
                    RunActionScript(instance, c);
                }
            }
            else if (set != nullptr)
            {
                set->FireAll(aim, p3 >= 2.0f && p3 <= 4.0f, instance);
            }
        }
        else if (set != nullptr)
        {
            // Between shots and while reloading the weapons are told to stop, so none keeps firing
            // through the pause.
            set->StopAll();
        }
        // Repeated on each step in the firing window, after the shots, with the time left in the
        // phase and the current aim.
        if (set != nullptr && p3 >= 2.0f && p3 <= 4.0f)
            set->ChargeAll(instance.duration - instance.elapsed, aim);
    }

    const int32_t count = AnimationCount(instance);
    switch (instance.state)
    {
        case ActionInstance::kStarted:
        {
            if (set != nullptr)
            {
                // Starts the run with a full clip; shots counted in an earlier run would otherwise
                // bring the reload pause too early. The clip test reads this one weapon, so the
                // others need no reset.
                if (WeaponInstance* first = set->First())
                    first->ResetShotCount();
            }
            if (actions.IsNetworked())
                c.SetHeading(float(instance.param.GetHalf(0)));
            instance.animation = 0;
            const int32_t animation = AnimationAt(instance, 0);
            const float length = AnimationLength(c, animation);
            instance.elapsed = 0.0f;
            if (count == 0)
            {
                // Without animations p1 is a length of time, not a number of cycles, and 0 ends
                // the phase on its first kFire step.
                instance.duration = scale * p1;
                instance.state = kFire;
            }
            else if (count == 1)
            {
                // An animation of 1.5 with p1 = 3 at scale 2 gives a phase of 9. The animation
                // loops for more than one cycle and its speed is set to 1 / scale below, so that
                // the picture stays in step with the stretched time.
                instance.duration = scale * length * cycles;
                instance.state = kFire;
                PlaySlot(c, instance, 0, BlendTime(instance), p1 > 1.0f);
            }
            else
            {
                instance.duration = scale * length;
                instance.state = ActionInstance::kRunning;
                PlaySlot(c, instance, 0, BlendTime(instance), Looped(instance));
            }
            if (animation >= 0)
                SetAnimationSpeed(c, animation, 1.0f / scale);
            // Phase 0 is reported even when the action has gone straight to kFire; with fewer than
            // two animations no phase 1 call follows.
            RunCharacterScript(BossScript(instance, 0, animation, instance.duration), c);
            LaunchActionFX(instance, kActionFXBone, -1, 10.0f, c);
            return true;
        }
        case ActionInstance::kRunning:
            if (instance.elapsed >= instance.duration)
            {
                instance.animation = 1;
                const int32_t animation = AnimationAt(instance, 1);
                PlaySlot(c, instance, 1, BlendTime(instance), p1 > 1.0f);
                SetAnimationSpeed(c, animation, 1.0f / scale);
                EnterPhase(instance, kFire, scale * AnimationLength(c, animation) * cycles);
                RunCharacterScript(BossScript(instance, 1, animation, instance.duration), c);
            }
            return true;
        case kFire:
            if (instance.elapsed >= instance.duration)
            {
                // The third animation is the recovery. It plays once, so its length is scaled but
                // not multiplied by the cycles.
                if (count > 2)
                {
                    instance.animation = 2;
                    const int32_t animation = AnimationAt(instance, 2);
                    PlaySlot(c, instance, 2, BlendTime(instance), false);
                    SetAnimationSpeed(c, animation, 1.0f / scale);
                    EnterPhase(instance, kRecover, scale * AnimationLength(c, animation));
                    RunCharacterScript(BossScript(instance, 2, animation, instance.duration), c);
                }
                else
                {
                    EndBossShot(actions, instance, c);
                    instance.Finish();
                }
            }
            return true;
        case kRecover:
            if (instance.elapsed >= instance.duration)
            {
                // The closing script call comes only out of the recovery phase, so an action with
                // fewer than three animations does not make it. It runs before the weapons are
                // stopped and the set is freed.
                RunCharacterScript(BossScript(instance, 3, 0, 0.0f), c);
                EndBossShot(actions, instance, c);
                instance.Finish();
            }
            return true;
        // Covers an action that was finished from elsewhere, without passing the ends above. After
        // a normal end it repeats the clean-up with the set already gone.
        case ActionInstance::kFinished:
            EndBossShot(actions, instance, c);
            return false;
        default:
            return false;
    }
}

} // namespace Actions
