// Movement and reactions: a sidestep (ACTION_EVADE), a player's dodge roll (ACTION_ROLL) with
// the slowed turning after it (ACTION_SLOW_TURN), turning to the nearest usable character
// (ACTION_TURN_TO_TARGET), being thrown back and getting up (ACTION_KNOCKBACK), walking to a
// point (ACTION_MOVE_TO_POINT) and teleporting with a dissolve (ACTION_WARP). They steer the
// character through its action state's move direction, facing and factors.
//
// Phases computed from data never divide by a zero length: a phase of no length is over.
//
// Sub-states: knockback 21 (getting up); warp 21 (arrived, effect pending) and 22
// (materialising).
#include <algorithm>
#include <cmath>

#include "engine/geometry/SkinModelInstance.h"
#include "engine/physics/PhysicCharacter.h"
#include "game/actors/Character.h"
#include "game/combat/ActionData.h"
#include "game/combat/actions/ActionEffects.h"
#include "game/combat/actions/ActionSupport.h"
#include "game/combat/actions/Implementations.h"
#include "game/flow/AchievementsManager.h"

using namespace Keystone;

namespace Actions
{

namespace
{

// The value 21 is used twice without a clash, because a sub-state is read only by the switch of
// the action that set it: knockback for this one, warp for the next two.
constexpr int32_t kGettingUp = 21;
constexpr int32_t kArrived = 21;
constexpr int32_t kMaterialising = 22;
constexpr const char* kWarpMaterial = "FX/Character_fx/Warp";

// Normalised; a zero vector keeps length 1 as its divisor.
Vector2 Normalised(const Vector2& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y);
    const float divisor = length > 0.0f ? length : 1.0f;
    return Vector2{v.x / divisor, v.y / divisor};
}

// The dissolve look of the warp: the blend material of the skinned model's material instance.
Scriptable* WarpMaterialInstance(Character& c)
{
    SkinModelInstance* model = c.GetSkinModel();
    // Null when there is no model or its material does not cast to Scriptable. The callers then
    // skip the look, and the warp itself still runs.
    return model != nullptr ? dynamic_cast<Scriptable*>(model->GetMaterial()) : nullptr;
}

void SetWarpBlend(Character& c, float factor)
{
    if (Scriptable* material = WarpMaterialInstance(c))
        SetBlendFactor(material, factor);
}

void RemoveWarpLook(Character& c)
{
    if (Scriptable* material = WarpMaterialInstance(c))
    {
        // The blend goes to 0 before the material is taken away. Warp can call this twice in a
        // row; the second call just writes the same values again.
        SetBlendFactor(material, 0.0f);
        SetBlendMaterial(material, nullptr);
    }
}

// The roll puts out fire and thaws; the statistic counts a roll that put out a fire.
void EndRoll(CharacterActions& actions, ActionInstance& instance, Character& c)
{
    // Both heats must be read before ResetBodyHeat below, or the test for a burning character
    // would see the reset value.
    const float initial = c.GetInitialBodyHeat();
    const float heat = c.GetBodyHeat();
    // An initial heat of 0 or less gives the ratio 1 (neither burning nor frozen).
    const float ratio = initial > 0.0f ? heat / initial : 1.0f;
    // The margin keeps tiny deviations from counting as fire: with an initial heat of 100, a heat
    // of 102 gives 1.02 and counts, while 101 or less does not.
    if (actions.IsRunning(ACTION_BODY_HEAT) && heat >= 0.0f && ratio > 1.01f)
        AchievementsManager::Get().IncrementStat("Stat/RollOnFire");
    c.ResetBodyHeat();
    ActionParam slowTurn;
    // The roll's data values 1 and 2 travel as request words 0 and 1, which SlowTurnAction reads
    // as its duration and its turning multiplier.
    slowTurn.SetFloat(0, Param(instance, 1));
    slowTurn.SetFloat(1, Param(instance, 2));
    actions.Request(ACTION_SLOW_TURN, &slowTurn);
    instance.Finish();
}

} // namespace

// Request word 0 is the yaw to face in degrees; a word 1 other than 0 picks the second animation
// and the opposite side.
bool EvadeAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    const bool otherSide = instance.param.GetInt(1) != 0;
    if (instance.state == ActionInstance::kStarted)
    {
        const int32_t index = otherSide ? 1 : 0;
        const float length = PlayActionAnimation(c, instance, index);
        // When the data has no animation for the chosen side, the phase gets length 0 and is over
        // at once, whatever the play call returned.
        EnterPhase(instance, ActionInstance::kRunning, index < AnimationCount(instance) ? length : 0.0f);
        return true;
    }
    if (instance.state == ActionInstance::kRunning)
    {
        const float a = instance.param.GetFloat(0) * Keystone::kDegToRad;
        actions.facing = Vector2{std::sin(a), std::cos(a)};
        const float k = otherSide ? -1.5f : 1.5f;
        // The direction is one part forward plus 1.5 parts sideways, brought to length 1. With yaw
        // 0 and k = 1.5 it is (1.5, 1) / 1.80, about (0.83, 0.55), so the character moves
        // diagonally at roughly 56 degrees to its facing.
        actions.moveDirection =
            Normalised(Vector2{k * std::cos(a) + std::sin(a), std::cos(a) - k * std::sin(a)});
        return FinishWhenDone(instance);
    }
    return false;
}

bool RollAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    // Relies on the order of the state values: every state below kCooldown blocks turning, so
    // steering cannot bend the roll away from its yaw.
    if (instance.state < ActionInstance::kCooldown)
        actions.rotationFactor = 0.0f;
    const float yaw = instance.param.GetFloat(0);
    switch (instance.state)
    {
        case ActionInstance::kStarted:
            // The animation's length becomes the roll's duration, so both the easing and the end
            // of the roll follow the clip that is played.
            instance.duration = PlayActionAnimation(c, instance, instance.animation);
            c.SetHeading(yaw);
            instance.elapsed = 0.0f;
            instance.state = ActionInstance::kRunning;
            return true;
        case ActionInstance::kRestarted:
        case ActionInstance::kRunning:
        {
            // The heading is set again on each update, before GetForward is read below, so the
            // movement follows the requested yaw even if something else turned the character in
            // between.
            c.SetHeading(yaw);
            // Starts at p0 times the normal speed and eases back to it.
            const float u = PhaseProgress(instance.elapsed, instance.duration);
            // With p0 = 2 the multiplier is 2 at the start, 1 + 1 * (1 - 0.25) = 1.75 halfway and
            // 1 at the end, so most of the slowing comes late.
            actions.translationFactor *= 1.0f + (Param(instance, 0) - 1.0f) * (1.0f - u * u);
            actions.moveDirection = c.GetForward();
            if (instance.elapsed >= instance.duration)
                EndRoll(actions, instance, c);
            return true;
        }
        case ActionInstance::kEnding:
            instance.End();
            return true;
        default:
            return false;
    }
}

bool SlowTurnAction(CharacterActions& actions, ActionInstance& instance)
{
    switch (instance.state)
    {
        case ActionInstance::kStarted:
        // A refresh starts the phase again with the duration now in word 0, so a new request
        // prolongs the slow turning instead of waiting for the old one to run out.
        case ActionInstance::kRefreshed:
            EnterPhase(instance, ActionInstance::kRunning, instance.param.GetFloat(0));
            return true;
        case ActionInstance::kRunning:
            // Multiplied rather than assigned, so it adds to whatever has already scaled the
            // factor.
            actions.rotationFactor *= instance.param.GetFloat(1);
            if (instance.elapsed > instance.duration)
                instance.Finish();
            return true;
        default:
            return false;
    }
}

bool TurnToTargetAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    switch (instance.state)
    {
        case ActionInstance::kStarted:
            EnterPhase(instance, ActionInstance::kRunning,
                       PlayActionAnimation(c, instance, instance.animation));
            return true;
        case ActionInstance::kRestarted:
        case ActionInstance::kRunning:
        {
            const float t = instance.elapsed;
            instance.Finish();
            const float minimum = Param(instance, 0);
            const float range = Param(instance, 1);
            Character* target = Character::FindNearestInCone(&c, Param(instance, 2), range, true);
            if (target == nullptr)
                return true; // nobody to turn to: straight into the cooldown or the ending
            instance.elapsed = t;
            const Vector2 to{target->GetPos().x - c.GetPos().x, target->GetPos().z - c.GetPos().z};
            const float distance2 = to.x * to.x + to.y * to.y;
            // A target on the very same spot gives no direction, so the facing is left alone.
            if (distance2 > 0.0f)
                actions.facing = Normalised(to);
            // Squares are compared to spare a root, and the limit is strict: with a range of 5, a
            // target offset by (3, 4) gives 25 < 25 and does not end the action.
            if (t >= minimum && distance2 < range * range)
                instance.End();
            return true;
        }
        default:
            return false;
    }
}

bool KnockbackAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    switch (instance.state)
    {
        case ActionInstance::kStarted:
            instance.duration = PlayActionAnimation(c, instance, 0);
            // Word 0 is the heading to take; the slide below runs opposite to it, so it has to be
            // set before the running phase reads the forward vector.
            c.SetHeading(instance.param.GetFloat(0));
            instance.elapsed = 0.0f;
            instance.state = ActionInstance::kRunning;
            return true;
        case ActionInstance::kRunning:
        {
            // Slides backwards, faster and faster.
            const Vector2 f = c.GetForward();
            actions.moveDirection = Vector2{-f.x, -f.y};
            const float u = PhaseProgress(instance.elapsed, instance.duration);
            // With p0 = 3 the multiplier is 1 at the start, 1 + 2 * 0.25 = 1.5 halfway and 3 at
            // the end.
            actions.translationFactor *= 1.0f + (Param(instance, 0) - 1.0f) * u * u;
            actions.rotationFactor = 0.0f;
            if (instance.elapsed >= instance.duration)
            {
                // The second animation is the getting up; data without one ends the action as soon
                // as the slide is over.
                if (AnimationCount(instance) < 2)
                {
                    instance.Finish();
                }
                else
                {
                    EnterPhase(instance, kGettingUp, PlayActionAnimation(c, instance, 1));
                }
            }
            return true;
        }
        case kGettingUp:
            actions.translationFactor = 0.0f;
            actions.rotationFactor = 0.0f;
            return FinishWhenDone(instance);
        case ActionInstance::kEnding:
            // Clears what is left of the push when the action ends, so it does not carry on moving
            // the character.
            if (c.Push().x != 0.0f || c.Push().y != 0.0f)
                c.Push() = Vector2{};
            return false;
        default:
            return false;
    }
}

// The request packs three half words: the point's x and z in tenths of a unit and the time allowed
// in hundredths. Values of 123, -40 and 250 mean x 12.3, z -4 and a duration of 2.5. Only the
// elapsed time ends the walk; reaching the point does not.
bool MoveToPointAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    switch (instance.state)
    {
        case ActionInstance::kStarted:
            if (AnimationCount(instance) > 0)
                PlayActionAnimation(c, instance, instance.animation);
            EnterPhase(instance, ActionInstance::kRunning, float(instance.param.GetHalf(2)) * 0.01f);
            return true;
        case ActionInstance::kRunning:
        {
            if (instance.elapsed > instance.duration)
            {
                instance.End();
                return true;
            }
            const Vector2 d{float(instance.param.GetHalf(0)) * 0.1f - c.GetPos().x,
                            float(instance.param.GetHalf(1)) * 0.1f - c.GetPos().z};
            const float length = std::sqrt(d.x * d.x + d.y * d.y);
            const float speed = c.GetSpeed();
            // Makes speed times factor equal 1 whatever the character's own speed, for example 4 *
            // 0.25. A speed of 0.1 or less gives 0, which also keeps the division away from zero.
            actions.translationFactor = speed > 0.1f ? 1.0f / speed : 0.0f;
            if (!(length > 1e-6f))
            {
                // Standing on the point: nowhere to go, and the facing stays as it is.
                actions.moveDirection = Vector2{};
                return true;
            }
            const Vector2 u = Normalised(Vector2{d.x / length, d.y / length});
            actions.moveDirection = u;
            if (c.GetCreatureType() == kTurret)
            {
                // A turret turns towards the point, faster the further off it faces.
                const Vector2 f = actions.facing;
                actions.rotationFactor *=
                    (f.x * u.x + f.y * u.y + 1.0f) + 2.0f * std::fabs(u.x * f.y - u.y * f.x);
                // Written only after the rotation factor, which compares the old facing with the
                // new direction.
                actions.facing = u;
            }
            else
            {
                // Anyone else backs up to the point, facing away from it.
                actions.facing = Vector2{-u.x, -u.y};
            }
            return true;
        }
        case ActionInstance::kEnding:
            // Only a looped animation has to be stopped here, since it would not run out by
            // itself.
            if (AnimationCount(instance) > 0 && instance.data != nullptr && instance.data->IsLoopedAnim())
                StopActionAnimation(c, instance);
            instance.End();
            return true;
        default:
            return false;
    }
}

// Data value 0 is the time to dissolve and data value 1 the time to reappear; request words 0 and
// 1 are the destination. The blend rises to 1, the body is moved, and the blend falls back to 0.
bool WarpAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    const float p1 = Param(instance, 1);
    switch (instance.state)
    {
        case ActionInstance::kStarted:
            LaunchActionFX(instance, kActionFXBone, 1, 10.0f, c);
            RunActionScript(instance, c);
            PlayActionAnimation(c, instance, instance.animation);
            EnterPhase(instance, ActionInstance::kRunning, Param(instance, 0));
            if (Scriptable* material = WarpMaterialInstance(c))
            {
                SetBlendMaterial(material, kWarpMaterial);
                // Starts the blend at 0, so the new material does not show before the running
                // phase raises it.
                SetBlendFactor(material, 0.0f);
            }
            return true;
        case ActionInstance::kRunning:
            SetWarpBlend(c, PhaseProgress(instance.elapsed, instance.duration));
            if (instance.elapsed >= instance.duration)
            {
                // The move happens once the dissolve is complete. Without a body of this type the
                // character stays where it is, but the remaining phases still run, so the look is
                // removed again.
                if (auto* body = dynamic_cast<PhysicCharacterInstance*>(c.GetPhysicBody()))
                    body->SetPosition2D(Vector2{instance.param.GetFloat(0), instance.param.GetFloat(1)});
                instance.state = kArrived;
            }
            return true;
        case kArrived:
            // The second effect waits for the update after the move instead of being launched
            // together with it.
            LaunchActionFX(instance, kActionFXBone, 2, 10.0f, c);
            // The second fade is timed against p1 from zero, so the time spent dissolving must not
            // count towards it.
            instance.elapsed = 0.0f;
            instance.state = kMaterialising;
            return true;
        case kMaterialising:
            // The fade runs in reverse: at a progress of 0.25 the blend is 0.75.
            SetWarpBlend(c, 1.0f - PhaseProgress(instance.elapsed, p1));
            if (instance.elapsed >= p1)
            {
                instance.Finish();
                RemoveWarpLook(c);
            }
            return true;
        case ActionInstance::kFinished:
            // Removes the look here as well, so a warp that gets to this state before its second
            // fade is complete does not keep the dissolve material.
            RemoveWarpLook(c);
            return true;
        default:
            return false;
    }
}

} // namespace Actions
