// Small operations the action implementations share: reading the held weapon without its
// class, animation lengths and speeds of the skinned model, directions from yaws, the turning
// angle, and the action data's animations.
#pragma once

#include <cstdint>

#include "engine/kernel/Math.h"
#include "game/combat/actions/ActionTypes.h"

class ActorRef;
class Character;

namespace Keystone
{
class Scriptable;
}

namespace Actions
{

// The held weapon's resource ("Weapon" of the character, through its master), or null.
Keystone::Scriptable* HeldWeapon(Character& character);
// The low bits of the held weapon's "NetworkID"; 0 without a weapon.
int32_t HeldWeaponNetworkID(Character& character);
// The held weapon's turning and translation factors, while firing ("TurnRateFactorOnFire",
// "TraslationFactorOnFire") or not ("TurnRateFactor", "TraslationFactor"); false without one.
bool HeldWeaponFactors(Character& character, bool firing, float& turnRate, float& translation);
// The held weapon's name ("" without one).
const char* HeldWeaponName(Character& character);

// Length in seconds of an animation of the character's skinned model (0 without one).
float AnimationLength(Character& character, int32_t animation);
// Playback speed (time factor) of an animation of the skinned model.
void SetAnimationSpeed(Character& character, int32_t animation, float speed);
// The animation id at an index of the instance's action data (-1 without one).
int32_t AnimationAt(const ActionInstance& instance, int32_t index);
int32_t AnimationCount(const ActionInstance& instance);
// Parameter p<index> of the instance's action data (0 without one).
float Param(const ActionInstance& instance, int32_t index);

// The ground direction of a yaw in degrees: x = sine, z = cosine.
Keystone::Vector2 DirectionOfYaw(float degrees);
// The angle in degrees between a wanted direction w and the facing f, signed by w.x f.z - w.z f.x.
float SignedTurnDegrees(const Keystone::Vector2& wanted, const Keystone::Vector2& facing);
// The owner's AI target: its controller's current reference while it is valid, else null
// (also for a character without a controller).
ActorRef* AITargetOf(Character& character);

// A divisor from data: one of 0 or less counts as 1.
inline float Divisor(float value)
{
    return value > 0.0f ? value : 1.0f;
}

} // namespace Actions
