// Standing, walking and turning in place. ACTION_IDLE runs whenever nothing prevents it,
// the walking sets are requested by the movement code, and ACTION_TURN by the idles and the
// walk when the wanted facing is too far from the current one. They choose animations from the
// move direction and facing, scale playback to the character's speed and turn it through the
// facing and factors of its action state; Character::Move does the moving.
#include <cmath>
#include <cstring>

#include "engine/geometry/SkinModelInstance.h"
#include "engine/physics/PhysicManager.h"
#include "game/actors/Character.h"
#include "game/ai/AIController.h"
#include "game/combat/ActionData.h"
#include "game/combat/actions/ActionEffects.h"
#include "game/combat/actions/ActionSupport.h"
#include "game/combat/actions/Implementations.h"

using namespace Keystone;

namespace Actions
{

namespace
{

// The creature type whose walk tests KamikazeTouches and requests its own death on contact.
constexpr int32_t kZombieKamikaze = 13;
// The player walk's blocked overlay: the fourth animation of the set, on channel 2.
constexpr int32_t kBlockedOverlay = 3;
// The overlay has a fixed channel of its own, while the walk uses the channel of its action data.
constexpr int32_t kOverlayChannel = 2;

// Without action data the animation goes to channel 0 with no blend time. The caller has to record
// the new index in instance.animation, otherwise the comparison in its next step starts the same
// blend again.
void BlendIn(Character& c, const ActionInstance& instance, int32_t index, bool loop)
{
    const ActionData* data = instance.data;
    c.BlendAnimation(data != nullptr ? data->GetChannel() : 0, AnimationAt(instance, index), 1.0f,
                     data != nullptr ? data->GetBlendTime() : 0.0f, loop, instance.animationTime);
}

bool CooldownAhead(const ActionInstance& instance)
{
    // The cooldown is measured against elapsed, so the answer depends on when elapsed was last
    // reset. A cooldown of 0.5 is ahead at 0.3 and over at 0.5.
    return instance.data != nullptr && instance.data->GetCooldown() - instance.elapsed > 0.0f;
}

// Main phase over: cooldown while "Cooldown" is ahead, else ending.
void EndStep(ActionInstance& instance)
{
    // The clock restarts when the main phase ends, so the cooldown is counted from there. An
    // instance already cooling down keeps its clock, as a reset at each call would make the
    // cooldown endless.
    if (instance.state != ActionInstance::kCooldown)
        instance.elapsed = 0.0f;
    instance.state = CooldownAhead(instance) ? ActionInstance::kCooldown : ActionInstance::kEnding;
}

// ACTION_TURN towards yaw + angle, remembering the yaw it started from.
void RequestTurn(CharacterActions& actions, float yaw, float target)
{
    // Both yaws travel as whole degrees in 16 bits, cut towards zero, so 90.7 becomes 90. Half 0
    // is the target and half 1 the starting yaw; TurnAction reads them in that order, as facing
    // and as move direction.
    ActionParam param;
    param.SetHalf(0, static_cast<int16_t>(static_cast<int32_t>(target)));
    param.SetHalf(1, static_cast<int16_t>(static_cast<int32_t>(yaw)));
    actions.Request(ACTION_TURN, &param);
}

// Effect and script belong to the start of an idle. Later changes of pose go through BlendIn alone
// and do not repeat them.
void StartIdle(Character& c, ActionInstance& instance, int32_t index)
{
    BlendIn(c, instance, index, instance.data != nullptr && instance.data->IsLoopedAnim());
    instance.animation = index;
    EnterPhase(instance, ActionInstance::kRunning, 1.0f);
    LaunchActionFX(instance, kActionFXBone, -1, 10.0f, c);
    RunActionScript(instance, c);
}

// The result indexes the player's animation sets: PlayerIdle uses it as the pose and PlayerMove as
// the entry its four directions are counted from. Index 3 has to stay free, since both use it for
// the blocked pose.
int32_t WeaponKind(Character& c)
{
    const char* name = HeldWeaponName(c);
    if (std::strcmp(name, "Desert_Eagle") == 0)
        return 1;
    if (std::strcmp(name, "Minigun") == 0)
        return 2;
    return 0;
}

// The pose is chosen anew at each step, so a changed weapon or a blocked line of fire shows while
// the idle runs.
bool PlayerIdle(CharacterActions&, ActionInstance& instance, Character& c)
{
    if (instance.state != ActionInstance::kStarted && instance.state != ActionInstance::kRunning)
        return false;
    // Standing with the line of fire blocked has its own pose.
    const int32_t index = IsLineOfFireBlocked(c) ? 3 : WeaponKind(c);
    if (instance.state == ActionInstance::kStarted)
    {
        StartIdle(c, instance, index);
        return true;
    }
    if (instance.state == ActionInstance::kRunning)
    {
        // Blending just on a change keeps the same pose from being started over at each step.
        if (index != instance.animation)
        {
            BlendIn(c, instance, index, instance.data != nullptr && instance.data->IsLoopedAnim());
            instance.animation = index;
        }
        // One running step is enough to end the main phase, so the player's idle does not hold
        // kRunning as the creature's does.
        EndStep(instance);
        return true;
    }
    return false;
}

// The creature walk's animation: forward, backward or to a side, kept when the direction is
// unclear.
int32_t CreatureWalkIndex(const Vector2& m, const Vector2& f, int32_t current, int32_t count)
{
    // d is the part of the move along the facing and c the part across it; the larger one decides.
    // Facing (0, 1) and moving (1, 0) gives d = 0 and c = 1, so index 2. When the larger part is
    // within 0.1 the current index stays, which stops a nearly still creature from flickering
    // between animations.
    if (count <= 1)
        return 0;
    const float d = m.x * f.x + m.y * f.y;
    const float c = m.x * f.y - m.y * f.x;
    int32_t index = current;
    if (std::fabs(d) > std::fabs(c))
    {
        if (d > 0.1f)
            index = 0;
        else if (d < -0.1f)
            index = 1;
    }
    else if (c > 0.1f)
        index = 2;
    else if (c < -0.1f)
        index = 3;
    // A set without side animations falls back to the forward one: index 2 with a count of 2
    // becomes 0.
    return index < count ? index : 0;
}

// A kamikaze explodes when its AI target is within its melee range, or when something is right
// in front of it: a one-unit segment across its facing two units ahead, and the ray from it to
// that point.
bool KamikazeTouches(Character& c)
{
    // The AI test comes first and needs no physics, so a target within reach counts even when
    // there is no physics manager.
    if (AIController* controller = c.GetAIController();
        controller != nullptr &&
        controller->IsTargetWithinReach(controller->GetTargetRef(), c.GetMeleeRange()))
        return true;
    PhysicManager* physics = PhysicManager::Get();
    if (physics == nullptr)
        return false;
    const Vector2 position{c.GetPos().x, c.GetPos().z};
    const Vector2 f = c.GetForward();
    // Standing at (0, 0) and facing (0, 1), the centre is (0, 2) and the segment runs from (0.5,
    // 2) to (-0.5, 2). The second ray covers the stretch from the creature to the centre, which
    // the segment alone would miss.
    const Vector2 centre{position.x + f.x * 2.0f, position.y + f.y * 2.0f};
    const Vector2 across{-f.y * 0.5f, f.x * 0.5f};
    const Vector2 left{centre.x - across.x, centre.y - across.y};
    const Vector2 right{centre.x + across.x, centre.y + across.y};
    return physics->RaycastClosest2D(left, right, 16, 0xffff, nullptr, &c) != nullptr ||
           physics->RaycastClosest2D(position, centre, 16, 0xffff, nullptr, &c) != nullptr;
}

// Picks one of four directional walks for the held weapon, slows the player by direction and keeps
// the blocked overlay in step with the obstacle. A running step leaves the walk in kEnding, so it
// ends at the next step unless it is started again.
bool PlayerMove(CharacterActions& actions, ActionInstance& instance, Character& c)
{
    const Vector2 m = actions.moveDirection;
    const Vector2 f = c.GetForward();
    const float d = m.x * f.x + m.y * f.y;
    const float cross = m.x * f.y - m.y * f.x;
    int32_t direction;
    // The factor 1.3 narrows forward and backward to about 37 degrees either side of the facing
    // line, so a 45-degree diagonal plays a side walk. A positive cross gives 3 here but 2 in
    // CreatureWalkIndex: the two sets order their sides differently. No movement at all counts as
    // forward.
    if (std::fabs(cross) * 1.3f <= std::fabs(d))
        direction = d >= 0.0f ? 0 : 1;
    else
        direction = cross >= 0.0f ? 3 : 2;
    // The directions are consecutive animation ids after the weapon's base id. A missing base
    // stays -1 instead of turning into a valid-looking id when the direction is added.
    const int32_t base = AnimationAt(instance, WeaponKind(c));
    int32_t animation = base >= 0 ? base + direction : -1;
    // A model with one walk for this weapon kind, not four directional ones, walks every way
    // with that one rather than asking for animations it does not have.
    if (Keystone::SkinModelInstance* model = c.GetSkinModel();
        animation > base && model != nullptr && model->GetAnimCount() > 0 && animation >= model->GetAnimCount())
        animation = base;
    // Walking backwards is 30 percent slower.
    actions.translationFactor *= 0.85f + 0.15f * d;
    const float p0 = Param(instance, 0);
    const ActionData* data = instance.data;
    const int32_t channel = data != nullptr ? data->GetChannel() : 0;
    const float blend = data != nullptr ? data->GetBlendTime() : 0.0f;
    switch (instance.state)
    {
        case ActionInstance::kStarted:
            c.BlendAnimation(channel, animation, 1.0f, blend, true, instance.animationTime);
            SetAnimationSpeed(c, animation, c.GetSpeed() / Divisor(p0));
            // instance.animation holds the direction code from 0 to 3 here, not an index into the
            // action's animations as in the creature walk.
            instance.animation = direction;
            EnterPhase(instance, ActionInstance::kRunning, 1.0f);
            return true;
        // A restarted walk takes the running step, so it keeps its animation without a new blend
        // and changes it just when the direction does.
        case ActionInstance::kRestarted:
        case ActionInstance::kRunning:
            if (direction != instance.animation)
            {
                c.BlendAnimation(channel, animation, 1.0f, blend, true, instance.animationTime);
                instance.animation = direction;
            }
            SetAnimationSpeed(c, animation, c.GetCurrentSpeed() / Divisor(p0));
            // Walking into a wall (anything but a live character) with the weapon raised: the
            // blocked overlay plays on channel 2 while the obstacle is there.
            if (IsLineOfFireObstructed(c))
            {
                // aux[0] remembers that the overlay is playing, so it is started once per obstacle
                // and not blended in again at each step.
                if (instance.aux[0] == 0)
                {
                    c.BlendAnimation(kOverlayChannel, AnimationAt(instance, kBlockedOverlay), 1.0f, 0.8f,
                                     true, instance.animationTime);
                    instance.aux[0] = 1;
                }
            }
            else if (instance.aux[0] != 0)
            {
                c.StopAnimation(kOverlayChannel, AnimationAt(instance, kBlockedOverlay), 0.35f,
                                instance.animationTime);
                instance.aux[0] = 0;
            }
            instance.state = ActionInstance::kEnding;
            return true;
        case ActionInstance::kEnding:
            instance.End();
            // The overlay is on another channel and would outlast the walk if it were not stopped
            // here.
            if (instance.aux[0] != 0)
            {
                c.StopAnimation(kOverlayChannel, AnimationAt(instance, kBlockedOverlay), 0.35f,
                                instance.animationTime);
                instance.aux[0] = 0;
            }
            return true;
        default:
            SetAnimationSpeed(c, animation, 1.0f);
            return false;
    }
}

} // namespace

// A running creature idle does its work and still returns false without changing the state, so
// later steps come back here to compare facing and animation again.
bool IdleAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    if (Character::IsPlayerCreature(c.GetCreatureType()))
        return PlayerIdle(actions, instance, c);
    if (instance.state != ActionInstance::kStarted && instance.state != ActionInstance::kRunning)
        return false;
    const float p0 = Param(instance, 0);
    if (instance.state == ActionInstance::kStarted)
    {
        // Either phase needs a skinned model.
        if (c.GetSkinModel() == nullptr)
            return false;
        StartIdle(c, instance, 0);
        return true;
    }
    {
        // Turning needs a threshold; standing on animation 0 within it leaves nothing to do.
        const float angle = p0 > 0.0f ? SignedTurnDegrees(actions.facing, c.GetForward()) : 0.0f;
        const bool turning = p0 > 0.0f && std::fabs(angle) > p0;
        if ((!turning && instance.animation == 0) || c.GetSkinModel() == nullptr)
            return false;
        if (turning)
        {
            // Turning uses animations 1 and 2. With p0 at 30 and an angle of -45 a set of three
            // plays animation 2. A set of two has none for that side, so at a yaw of 100 an
            // ACTION_TURN towards 55 is requested instead.
            const int32_t turn = angle > 0.0f ? 1 : 2;
            if (AnimationCount(instance) > turn)
            {
                if (instance.animation != turn)
                {
                    BlendIn(c, instance, turn, true);
                    instance.animation = turn;
                }
                SetAnimationSpeed(c, AnimationAt(instance, turn),
                                  c.GetTurnRate() / Divisor(Param(instance, 1)));
            }
            else
            {
                RequestTurn(actions, c.GetYaw(), c.GetYaw() + angle);
            }
        }
        else if (instance.animation != 0)
        {
            // Back within the threshold, the turning animation gives way to standing; without this
            // it would go on looping.
            BlendIn(c, instance, 0, true);
            instance.animation = 0;
        }
    }
    return false;
}

// The set holds n stage poses from index 0, with n taken from p0, followed by two turning
// animations at n and n + 1.
bool BossIdleAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    const int32_t n = static_cast<int32_t>(Param(instance, 0));
    const int32_t count = AnimationCount(instance);
    int32_t stageIndex = 0;
    if (n >= 1)
        stageIndex = std::min(std::max(c.GetStage(), 0), n - 1);
    if (stageIndex >= count)
        stageIndex = 0;
    if (instance.state == ActionInstance::kStarted)
    {
        instance.aux[0] = static_cast<uint32_t>(n);
        StartIdle(c, instance, stageIndex);
        return true;
    }
    if (instance.state == ActionInstance::kRunning)
    {
        // A threshold of 0 switches turning off, which is the case from stage 2 on or with seven
        // or more stage poses.
        const float threshold = c.GetStage() < 2 && n < 7 ? Param(instance, 1) : 0.0f;
        const float angle = SignedTurnDegrees(actions.facing, c.GetForward());
        if (threshold > 0.0f && std::fabs(angle) > threshold)
        {
            // Both turning animations must exist: with n at 3 that takes a count of 5, and they
            // are 3 and 4. With fewer, the turn is left to ACTION_TURN.
            if (count < n + 2)
            {
                RequestTurn(actions, c.GetYaw(), c.GetYaw() + angle);
            }
            else
            {
                const int32_t turn = angle > 0.0f ? n : n + 1;
                if (instance.animation != turn)
                {
                    BlendIn(c, instance, turn, true);
                    instance.animation = turn;
                }
                SetAnimationSpeed(c, AnimationAt(instance, turn),
                                  c.GetTurnRate() / Divisor(Param(instance, 2)));
            }
        }
        else if (instance.animation != stageIndex)
        {
            BlendIn(c, instance, stageIndex, true);
            instance.animation = stageIndex;
        }
    }
    return false;
}

bool MoveAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    if (Character::IsPlayerCreature(c.GetCreatureType()))
        return PlayerMove(actions, instance, c);
    const int32_t count = AnimationCount(instance);
    const Vector2 f = c.GetForward();
    // The index is taken from the requested direction, before the code below may replace that
    // direction with the facing.
    const int32_t index = CreatureWalkIndex(actions.moveDirection, f, instance.animation, count);
    if (instance.state <= ActionInstance::kEnding)
    {
        const float p1 = Param(instance, 1);
        const Vector2 m = actions.moveDirection;
        bool turning = false;
        // A set of four has a walk for each direction, so such a creature may move without facing
        // that way and is not made to turn. A move shorter than about 0.32 is too weak to turn
        // for.
        if (p1 > 0.0f && count != 4 && m.x * m.x + m.y * m.y >= 0.1f)
        {
            const float angle = SignedTurnDegrees(m, f);
            if (std::fabs(angle) > p1)
            {
                turning = true;
                if (instance.state >= 1)
                {
                    RunActionScript(instance, c);
                    // The added full circle leaves the direction the same and keeps the target
                    // positive: a yaw of 10 and an angle of -45 gives 325, not -35. No request is
                    // made while the turn cools down.
                    if (!actions.IsCoolingDown(ACTION_TURN))
                        RequestTurn(actions, c.GetYaw(), c.GetYaw() + angle + 360.0f);
                }
                // Unless p2 is positive the creature stands still until it faces its way closely
                // enough.
                if (!(Param(instance, 2) > 0.0f))
                    actions.translationFactor = 0.0f;
            }
        }
        // With a single animation, or with p3 set, the creature walks along its facing instead of
        // sliding sideways. While it is turning the wanted direction is kept.
        if (!turning && (count < 2 || Param(instance, 3) > 0.0f))
            actions.moveDirection = f;
    }
    if (c.GetCreatureType() == kZombieKamikaze &&
        (instance.state == ActionInstance::kRestarted || instance.state == ActionInstance::kRunning) &&
        KamikazeTouches(c))
        actions.Request(ACTION_DIE);
    const float p0 = Param(instance, 0);
    // The skinned model reports no motion vector: the walk plays at the character's speed over
    // the authored speed.
    const float speed = p0 > 0.0f ? c.GetSpeed() / p0 : 1.0f;
    switch (instance.state)
    {
        case ActionInstance::kStarted:
            BlendIn(c, instance, index, true);
            SetAnimationSpeed(c, AnimationAt(instance, index), speed);
            instance.animation = index;
            EnterPhase(instance, ActionInstance::kRunning, 1.0f);
            return true;
        case ActionInstance::kRestarted:
        case ActionInstance::kRunning:
            if (index != instance.animation)
            {
                BlendIn(c, instance, index, true);
                instance.animation = index;
            }
            SetAnimationSpeed(c, AnimationAt(instance, index), speed);
            EndStep(instance);
            return true;
        default:
            return instance.state <= ActionInstance::kRunning;
    }
}

// The start step fixes the target and computes how long the turn takes; the running step holds the
// facing on the target until that time is up.
bool TurnAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    const ActionData* data = instance.data;
    if (instance.state == ActionInstance::kStarted)
    {
        const Vector2 target = DirectionOfYaw(instance.param.GetHalf(0));
        const Vector2 f = c.GetForward();
        const int32_t animation = target.x * f.y - target.y * f.x > 0.0f ? 0 : 1;
        // Rounding can push the dot product of two unit vectors just past 1, where acos has no
        // result, hence the clamp.
        float angle =
            std::acos(std::fmax(-1.0f, std::fmin(1.0f, target.x * f.x + target.y * f.y))) * Keystone::kRadToDeg;
        const float p0 = Param(instance, 0);
        // p0 limits a single turn. At a yaw of 10, asked to turn 150 degrees with p0 at 90, the
        // target becomes 100, or -80 the other way. The parameter is rewritten because the running
        // step reads its target from there.
        if (p0 > 0.0f && p0 < angle)
        {
            const float yaw = c.GetYaw() + (animation == 0 ? p0 : -p0);
            instance.param.SetHalf(0, static_cast<int16_t>(static_cast<int32_t>(yaw)));
            angle = p0;
        }
        c.PlayAnimation(data != nullptr ? data->GetChannel() : 0, AnimationAt(instance, animation),
                        data != nullptr ? data->GetBlendTime() : 0.0f,
                        data != nullptr && data->IsLoopedAnim(), instance.animationTime);
        instance.animation = animation;
        instance.elapsed = 0.0f;
        // A character that cannot turn (no "TurnRate" or "RotationFactor") turns at once.
        const float rate =
            c.GetTurnRate() * Keystone::kRadToDeg * (data != nullptr ? data->GetRotationFactor() : 1.0f);
        // The turn rate is in radians per second and is converted first: 90 degrees at 180 degrees
        // per second take 0.5 seconds.
        instance.duration = rate > 0.0f ? angle / rate : 0.0f;
        instance.state = ActionInstance::kRunning;
        return true;
    }
    if (instance.state == ActionInstance::kRunning)
    {
        actions.facing = DirectionOfYaw(instance.param.GetHalf(0));
        // Half 1 is the yaw the turn began at, so the move direction stays there while the facing
        // swings round.
        actions.moveDirection = DirectionOfYaw(instance.param.GetHalf(1));
        const int32_t animation = AnimationAt(instance, instance.animation);
        // The animation is fitted to the turn: one of 1 second in a turn of 0.5 plays at double
        // speed. A turn without length is left out, as it would divide by zero.
        if (instance.duration > 0.0f)
            SetAnimationSpeed(c, animation, AnimationLength(c, animation) / instance.duration);
        if (instance.elapsed >= instance.duration)
        {
            // A turn without duration gives the facing no time to act, so the heading is set
            // directly before the action finishes.
            if (instance.duration <= 0.0f)
                c.SetHeading(instance.param.GetHalf(0));
            instance.Finish();
        }
        return true;
    }
    return false;
}

} // namespace Actions
