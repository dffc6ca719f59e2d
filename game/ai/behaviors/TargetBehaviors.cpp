/*
 * Turns parameter text into numbers in SetParams and acts on them in each Update, which first
 * fetches the character and its target through OwnAndTargetOrEnd. Setting done to -1 ends a
 * behaviour; FleeFromTarget does not do so itself and merely stops moving when far enough away.
 * FollowTarget and AttackTarget also pass their numbers on as state words, written and read by
 * position. Some values depend on the character at the time SetParams runs, such as the fixed look
 * point and the default attack ranges, and are not refreshed later.
 */
#include "game/ai/behaviors/TargetBehaviors.h"

#include <algorithm>
#include <cmath>

#include "game/ai/behaviors/BehaviorSupport.h"
#include "game/combat/ActionData.h"

using namespace Keystone;
using namespace BehaviorSupport;

namespace
{

// Parameter text and action data give attack angles in degrees, while Update compares radians.
constexpr float kRadiansPerDegree = 0.017453292f;

// Types whose request carries the held weapon's network id.
bool CarriesWeapon(int32_t type)
{
    // The range test relies on the enum values from ACTION_SHOOT_2 to ACTION_SHOOT_11 being
    // consecutive. Other types are requested with id 0.
    return type == ACTION_SHOOT || type == ACTION_GRENADE ||
           (type >= ACTION_SHOOT_2 && type <= ACTION_SHOOT_11);
}

} // namespace

// --- LookAtTarget ------------------------------------------------------------------------------------

void BehaviorLookAtTarget::SetParams(const std::string& text)
{
    std::string rest = text;
    ReadIntParam(rest, rest, lookMode);
    ReadFloatParam(rest, rest, minTime);
    ReadFloatParam(rest, rest, angleTolerance);
    ReadFloatParam(rest, rest, offsetA);
    ReadFloatParam(rest, rest, offsetB);
    Character* own = Own(*this);
    if (lookMode == 3 && own != nullptr)
    {
        // A fixed world point in the character's frame: b along the heading, a across it.
        const Vector2 p = own->GetGroundPos();
        const Vector2 h = own->GetForward();
        // Copies are needed because offsetA is overwritten before offsetB is computed. At (10, 20)
        // with heading (0, 1), a = 1 and b = 3 give the world point (11, 23).
        const float a = offsetA;
        const float b = offsetB;
        offsetA = p.x + b * h.x + a * h.y;
        offsetB = p.y + b * h.y - a * h.x;
    }
}

void BehaviorLookAtTarget::Update(float)
{
    Character* own = nullptr;
    ActorRef* reference = nullptr;
    if (!OwnAndTargetOrEnd(*this, own, reference))
        return;
    const Vector2 position = own->GetGroundPos();
    const Vector2 offset{offsetA, offsetB};
    Vector2 look;
    switch (lookMode)
    {
        case 0:
            look = reference->GetPosition();
            break;
        // The offset is taken along the world axes from the character's own position, so the point
        // moves with it but does not turn with it.
        case 2:
            look = position + offset;
            break;
        case 4:
            look = reference->GetPosition() + offset * 2.0f;
            break;
        // The offsets are in the target's frame, b ahead and a to the side: with g = (0, 1) the
        // side vector is (1, 0). A target that is not a Character has no heading to use, so its
        // plain position serves.
        case 5:
            if (auto* t = dynamic_cast<Character*>(reference->Get()))
            {
                const Vector2 g = t->GetForward();
                look = t->GetGroundPos() + g * offsetB + Vector2{g.y, -g.x} * offsetA;
            }
            else
            {
                look = reference->GetPosition();
            }
            break;
        default: // 1, 3 and any other: the offsets as a world point
            look = offset;
            break;
    }
    const Vector2 v = look - position;
    Face(*own, v);
    // The first second only turns the character. After it, a minTime of 1 or less ends the
    // behaviour straight away, so the angle test below matters only for a longer minTime and a
    // positive tolerance.
    if (timeRunning <= 1.0f)
        return;
    if (timeRunning >= minTime)
    {
        done = -1;
        return;
    }
    if (angleTolerance > 0.0f)
    {
        const Vector2 h = own->GetForward();
        float angle = std::acos(std::clamp(Dot(v, h), -1.0f, 1.0f));
        if (v.x * h.y - v.y * h.x <= 0.0f)
            angle = -angle;
        if (angle < angleTolerance)
            done = -1;
    }
}

// --- FollowTarget ------------------------------------------------------------------------------------

void BehaviorFollowTarget::SetParams(const std::string& text)
{
    std::string rest = text;
    ReadFloatParam(rest, rest, nearDistance);
    ReadFloatParam(rest, rest, farDistance);
    ReadFloatParam(rest, rest, timeLimit);
    ReadIntParam(rest, rest, faceTarget);
    stateSent = false;
    // Written as a negated >= so that NaN is replaced as well as small values: 0.1 and NaN both
    // become 0.25.
    if (!(timeLimit >= kMinTimeLimit))
        timeLimit = kMinTimeLimit;
}

void BehaviorFollowTarget::Update(float)
{
    Character* own = nullptr;
    ActorRef* reference = nullptr;
    if (!OwnAndTargetOrEnd(*this, own, reference))
        return;
    const Vector2 position = own->GetGroundPos();
    const Vector2 target = reference->GetPosition();
    if (faceTarget != 0)
        Face(*own, target - position);
    const Vector2 v = target - position;
    const bool tooClose = owner->IsPointWithinReach(target, nearDistance);
    const bool closeEnough = owner->IsPointWithinReach(target, farDistance);
    if (tooClose)
    {
        // Backs away in a straight line while still facing the target, even if faceTarget is 0.
        owner->MoveTowards(position - v * 10.0f, 0.2f);
        Face(*own, v);
    }
    else if (!closeEnough)
    {
        // The last argument is true just when faceTarget did not already turn the character above.
        owner->ChaseTarget(false, faceTarget == 0);
    }
    else if (rules.empty())
    {
        done = -1;
    }
    // Applies at whatever distance the target is. SetParams guarantees at least kMinTimeLimit, but
    // ReadState stores the received value as it is, and there 0 or less means no limit.
    if (timeLimit > 0.0f && timeRunning > timeLimit)
        done = -1;
}

void BehaviorFollowTarget::WriteState(std::vector<uint32_t>& words)
{
    WriteStateOnce(*this, words,
                   {FloatWord(nearDistance), FloatWord(farDistance), FloatWord(timeLimit),
                    static_cast<uint32_t>(faceTarget)});
}

void BehaviorFollowTarget::ReadState(const std::vector<uint32_t>& words)
{
    // Too few words leave the current values untouched rather than half replaced.
    if (words.size() < 4)
        return;
    nearDistance = WordFloat(words[0]);
    farDistance = WordFloat(words[1]);
    timeLimit = WordFloat(words[2]);
    faceTarget = static_cast<int32_t>(words[3]);
}

// --- FleeFromTarget ----------------------------------------------------------------------------------

void BehaviorFleeFromTarget::SetParams(const std::string& text)
{
    std::string rest;
    ReadFloatParam(text, rest, minDistance);
}

void BehaviorFleeFromTarget::Update(float)
{
    Character* own = nullptr;
    ActorRef* reference = nullptr;
    if (!OwnAndTargetOrEnd(*this, own, reference))
        return;
    const Vector2 target = reference->GetPosition();
    // Staying far enough away does not end the behaviour, so running resumes if the target comes
    // near again. With a minimum of 0 this test is skipped and the character keeps running.
    if (minDistance > 0.0f && !owner->IsPointWithinReach(target, minDistance))
        return; // far enough
    const Vector2 position = own->GetGroundPos();
    Vector2 v = target - position;
    // Within 0.1 units the direction to the target is too short to be useful, so the heading
    // stands in for it and the character runs the opposite way.
    if (Squared(v) < 0.01f)
        v = own->GetForward();
    owner->MoveTowards(position - v * 1000.0f, 0.2f);
    // Turns the way it runs, unlike FollowTarget, which backs off facing the target.
    Face(*own, v * -1000.0f);
}

// --- AttackTarget ------------------------------------------------------------------------------------

BehaviorAttackTarget::BehaviorAttackTarget(AIController* owner) : IBehavior(owner, "AttackTarget")
{
    // During construction this call reaches this class's own SetParams, and the base must already
    // hold the owner, since the melee range and angle are looked up from its character.
    SetParams(std::string()); // the empty text's values: ACTION_MELEE once
}

void BehaviorAttackTarget::SetParams(const std::string& text)
{
    // Everything is reset first, so a token missing from a second text falls back to the default
    // and not to the earlier text's value.
    attackMode = 0;
    repeatCount = 0;
    minDistance = 0.0f;
    maxDistance = 0.0f;
    maxAngle = 0.0f;
    pendingMask = 0;
    stateSent = false;
    actionType = ACTION_MELEE;
    std::vector<std::string> tokens;
    SplitParamText(text, tokens);
    auto asInt = [&](std::size_t i, int32_t& out)
    {
        // A missing token leaves the default in place, while a token that is not a number reads as
        // 0.
        if (i < tokens.size())
            out = static_cast<int32_t>(std::strtol(tokens[i].c_str(), nullptr, 10));
    };
    auto asFloat = [&](std::size_t i, float& out)
    {
        if (i < tokens.size())
            out = std::strtof(tokens[i].c_str(), nullptr);
    };
    asInt(0, actionType);
    asInt(1, repeatCount);
    asInt(2, attackMode);
    asFloat(3, maxAngle);
    // Converted before the fallbacks below, which are already in radians; 0.2617994 is 15 degrees.
    maxAngle *= kRadiansPerDegree;
    asFloat(4, minDistance);
    asFloat(5, maxDistance);
    if (repeatCount < 1)
        repeatCount = 1;

    Character* own = Own(*this);
    Actions::ActionsManager* manager = Actions::ActionsManager::Get();
    // Gives null without a manager or character. The limits it would have filled then stay 0,
    // which the firing test in Update takes as no limit.
    auto data = [&](int32_t type) -> const Actions::ActionData*
    {
        return manager != nullptr && own != nullptr ? manager->GetActionAt(own->GetCreatureType(), type)
                                                    : nullptr;
    };
    if (actionType == ACTION_CHARGE)
    {
        if (maxAngle <= 0.0f)
            maxAngle = 0.2617994f;
        if (const Actions::ActionData* charge = data(ACTION_CHARGE))
        {
            if (minDistance <= 0.0f)
                minDistance = charge->GetParam(4);
            if (maxDistance <= 0.0f)
                maxDistance = charge->GetParam(5);
        }
    }
    else if (actionType == ACTION_MELEE || (actionType >= ACTION_MELEE_2 && actionType <= ACTION_MELEE_4))
    {
        // Melee ignores a minimum distance from the text. The range and angle are filled in only
        // where the text left them at 0 or less, and the angle comes from ACTION_MELEE's data for
        // the other melee types too.
        minDistance = 0.0f;
        if (maxDistance <= 0.0f && own != nullptr)
            maxDistance = own->GetMeleeRange();
        if (const Actions::ActionData* melee = data(ACTION_MELEE); melee != nullptr && maxAngle <= 0.0f)
            maxAngle = melee->GetParam(2) * kRadiansPerDegree;
    }
    else if (actionType == ACTION_SHOOT || (actionType >= ACTION_SHOOT_2 && actionType <= ACTION_SHOOT_5))
    {
        if (maxDistance <= 0.0f && own != nullptr)
            maxDistance = own->GetShootRange();
        if (maxAngle <= 0.0f)
            maxAngle = 0.2617994f;
    }
}

void BehaviorAttackTarget::Update(float)
{
    Character* own = nullptr;
    ActorRef* reference = nullptr;
    if (!OwnAndTargetOrEnd(*this, own, reference))
        return;
    const Vector2 position = own->GetGroundPos();
    const Vector2 target = reference->GetPosition();
    const Vector2 toTarget = target - position;
    const float length = std::sqrt(Squared(toTarget));
    // With the target on the same spot u stays zero instead of dividing by 0; the dot product is
    // then 0 and the angle counts as 90 degrees.
    const Vector2 u = toTarget * (1.0f / (length > 0.0f ? length : 1.0f));
    // Rounding can push the dot product slightly past 1, where acos would return NaN.
    const float angle = std::acos(std::clamp(Dot(own->GetForward(), u), -1.0f, 1.0f));
    // Only mode 2 moves the character: it closes in beyond the maximum distance and backs off
    // inside the minimum.
    if (attackMode == 2)
    {
        if (!owner->IsTargetWithinReach(reference, maxDistance))
            owner->ChaseTarget(false, false);
        else if (owner->IsTargetWithinReach(reference, minDistance))
            owner->MoveTowards(position - u * 10.0f, 0.2f);
    }
    if (attackMode != 0)
        Face(*own, toTarget);
    // Mode 0 fires without conditions or turning, mode 1 tests the angle alone, and other modes
    // test angle and distances. With a limit of 30 degrees and a target 40 degrees off, mode 1
    // keeps turning and requests nothing yet.
    bool fire = true;
    if (attackMode != 0)
    {
        fire = maxAngle <= 0.0f || angle <= maxAngle;
        if (attackMode != 1)
        {
            fire = fire && (minDistance <= 0.0f || !owner->IsTargetWithinReach(reference, minDistance)) &&
                   (maxDistance <= 0.0f || owner->IsTargetWithinReach(reference, maxDistance));
        }
    }
    const bool validType = Actions::IsActionType(actionType);
    const uint64_t bit = validType ? Actions::Bit(actionType) : 0u;
    // The request is repeated on each Update until the action is seen running; its pending bit
    // then holds back further requests until that run has ended.
    if (fire && validType && repeatCount > 0 && (pendingMask & bit) == 0)
        RequestWithYaw(*own, actionType, CarriesWeapon(actionType) ? WeaponNetworkID(*own) : 0u);
    if (validType && own->GetActions().IsRunning(actionType))
    {
        pendingMask |= bit;
    }
    else if ((pendingMask & bit) != 0 && validType)
    {
        // A set bit with the action no longer running means one run is over. With a count of 2:
        // request, run, end (1 left), a new request on the next Update, run, end (0 left), done.
        --repeatCount;
        pendingMask = 0;
    }
    if (repeatCount <= 0 || !validType)
        done = -1;
}

void BehaviorAttackTarget::WriteState(std::vector<uint32_t>& words)
{
    // pendingMask is not sent. ReadState clears it, and an action already running sets its bit
    // again on the next Update.
    WriteStateOnce(*this, words,
                   {static_cast<uint32_t>(attackMode), static_cast<uint32_t>(actionType),
                    static_cast<uint32_t>(repeatCount), FloatWord(minDistance), FloatWord(maxDistance),
                    FloatWord(maxAngle)});
}

void BehaviorAttackTarget::ReadState(const std::vector<uint32_t>& words)
{
    if (words.size() < 6)
        return;
    attackMode = static_cast<int32_t>(words[0]);
    actionType = static_cast<int32_t>(words[1]);
    repeatCount = static_cast<int32_t>(words[2]);
    minDistance = WordFloat(words[3]);
    maxDistance = WordFloat(words[4]);
    maxAngle = WordFloat(words[5]);
    pendingMask = 0;
}
