/*
 * Answers the questions an action step asks about a character, its held weapon and its skinned
 * model, with a neutral result when one of them is missing. Weapon queries start from HeldWeapon,
 * animation calls turn an index of the action data into an id through AnimationAt, and the
 * line-of-fire tests share one replaceable trace function. PlayActionAnimation records the index
 * it played in the instance and StopActionAnimation reads it back, so the instance must keep the
 * same action data between the two calls.
 */
#include "game/combat/actions/ActionSupport.h"

#include <algorithm>
#include <cmath>

#include "engine/geometry/SkinModelInstance.h"
#include "engine/kernel/FastCast.h"
#include "engine/resources/Resource.h"
#include "engine/scene/EntityRef.h"
#include "game/actors/Character.h"
#include "game/ai/AIController.h"
#include "game/combat/ActionData.h"
#include "game/flow/Game.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace Actions
{

namespace
{


// Integers count as well as floats, so an attribute holding 2 reads as 2.0; a value of any other
// type gives the fallback. The object must not be null.
float FloatAttribute(Scriptable* object, const char* name, float fallback)
{
    const SValue value = object->Get(name);
    return value.GetType() == VT_FLOAT || value.GetType() == VT_INT ? value.ToFloat() : fallback;
}

Entity* TraceOfCharacter(Character& character)
{
    // Nothing is traced without a weapon in hand.
    if (character.GetWeapon() == nullptr)
        return nullptr;
    // The reference is local, so the caller gets a plain pointer to use at once rather than keep.
    EntityRef hit = character.TraceFromWeapon();
    return hit.Get();
}

// Never null, since SetLineOfFireTrace swaps null for the default; LineOfFireBlocker calls it
// unchecked.
LineOfFireTrace g_LineOfFireTrace = &TraceOfCharacter;

} // namespace

float PlayActionAnimation(Character& character, ActionInstance& instance, int32_t index)
{
    const ActionData* data = instance.data;
    const int32_t animation = AnimationAt(instance, index);
    // The index is kept, not the id, because StopActionAnimation looks the id up again. It is
    // stored even when it is out of range and the id is -1.
    instance.animation = index;
    character.PlayAnimation(data != nullptr ? data->GetChannel() : 0, animation,
                            data != nullptr ? data->GetBlendTime() : 0.0f,
                            data != nullptr && data->IsLoopedAnim(), instance.animationTime);
    return AnimationLength(character, animation);
}

void StopActionAnimation(Character& character, const ActionInstance& instance)
{
    const ActionData* data = instance.data;
    character.StopAnimation(data != nullptr ? data->GetChannel() : 0,
                            AnimationAt(instance, instance.animation),
                            data != nullptr ? data->GetBlendTime() : 0.0f, instance.animationTime);
}

bool DecidesHits(Character& character)
{
    if (Character::IsPlayerCreature(character.GetCreatureType()))
    {
        Game* game = Game::Get();
        // Without a running game no player's hits are decided here.
        return game != nullptr && character.GetNetworkID() == game->GetLocalPlayerID();
    }
    return NetworkManager::HasAuthority();
}

float PhaseProgress(float elapsed, float duration)
{
    // Written as a negated comparison so that a NaN duration also counts as over, and the division
    // below never sees zero.
    if (!(duration > 0.0f))
        return 1.0f;
    return std::clamp(elapsed / duration, 0.0f, 1.0f);
}

// The result runs from 180 to 540 and is not wrapped to one turn: a victim straight along +x gives
// 90 + 180 = 270, one along -x gives -90 + 360 + 180 = 450.
float DamageAngle(const Character& attacker, const Character& victim)
{
    const float dx = victim.GetPos().x - attacker.GetPos().x;
    const float dz = victim.GetPos().z - attacker.GetPos().z;
    float angle = std::atan2(dx, dz) * Keystone::kRadToDeg;
    if (angle < 0.0f)
        angle += 360.0f;
    return angle + 180.0f;
}

Entity* LineOfFireBlocker(Character& character)
{
    return g_LineOfFireTrace(character);
}

bool IsLineOfFireBlocked(Character& character)
{
    return LineOfFireBlocker(character) != nullptr;
}

bool IsLineOfFireObstructed(Character& character)
{
    Entity* blocker = LineOfFireBlocker(character);
    if (blocker == nullptr)
        return false;
    const auto* other = FastCast<const Character>(blocker);
    // A corpse obstructs like a wall does; a live character in the way does not.
    return other == nullptr || other->IsDead();
}

void SetLineOfFireTrace(LineOfFireTrace trace)
{
    g_LineOfFireTrace = trace != nullptr ? trace : &TraceOfCharacter;
}

Scriptable* HeldWeapon(Character& character)
{
    Scriptable* weapon = character.GetWeapon();
    if (auto* instance = FastCast<ResourceInstance>(weapon))
    {
        // Attributes are read from the shared master; an instance without one answers for itself.
        if (Resource* master = instance->GetMaster())
            return master;
    }
    return weapon;
}

int32_t HeldWeaponNetworkID(Character& character)
{
    Scriptable* weapon = HeldWeapon(character);
    return weapon != nullptr ? weapon->Get("NetworkID").ToInt() : 0;
}

// On false both outputs are left untouched, so the caller must set them beforehand. A factor the
// weapon does not hold as a number becomes 1.
bool HeldWeaponFactors(Character& character, bool firing, float& turnRate, float& translation)
{
    Scriptable* weapon = HeldWeapon(character);
    if (weapon == nullptr)
        return false;
    turnRate = FloatAttribute(weapon, firing ? "TurnRateFactorOnFire" : "TurnRateFactor", 1.0f);
    translation = FloatAttribute(weapon, firing ? "TraslationFactorOnFire" : "TraslationFactor", 1.0f);
    return true;
}

const char* HeldWeaponName(Character& character)
{
    auto* weapon = FastCast<PluginNode>(HeldWeapon(character));
    return weapon != nullptr ? weapon->GetName().c_str() : "";
}

float AnimationLength(Character& character, int32_t animation)
{
    if (animation < 0)
        return 0.0f;
    SkinModelInstance* model = character.GetSkinModel();
    return model != nullptr ? model->GetAnimDuration(animation) : 0.0f;
}

void SetAnimationSpeed(Character& character, int32_t animation, float speed)
{
    if (animation < 0)
        return;
    if (SkinModelInstance* model = character.GetSkinModel())
        model->SetAnimationTimeFactor(animation, speed);
}

int32_t AnimationAt(const ActionInstance& instance, int32_t index)
{
    if (instance.data == nullptr || index < 0 || index >= instance.data->GetAnimationCount())
        return -1;
    return instance.data->GetAnimation(index);
}

int32_t AnimationCount(const ActionInstance& instance)
{
    return instance.data != nullptr ? instance.data->GetAnimationCount() : 0;
}

Vector2 DirectionOfYaw(float degrees)
{
    const float radians = degrees * Keystone::kDegToRad;
    return Vector2{std::sin(radians), std::cos(radians)};
}

// Both vectors must have unit length. Facing (0, 1) and wanting (1, 0) gives +90, wanting (-1, 0)
// gives -90, and exact opposites give +180.
float SignedTurnDegrees(const Vector2& wanted, const Vector2& facing)
{
    // Rounding can push the dot product just past 1, where acos would return NaN.
    const float cosine = std::clamp(wanted.x * facing.x + wanted.y * facing.y, -1.0f, 1.0f);
    const float angle = std::acos(cosine) * Keystone::kRadToDeg;
    return wanted.x * facing.y - wanted.y * facing.x < 0.0f ? -angle : angle;
}

ActorRef* AITargetOf(Character& character)
{
    AIController* controller = character.GetAIController();
    return controller != nullptr ? controller->GetTargetRef() : nullptr;
}

} // namespace Actions
