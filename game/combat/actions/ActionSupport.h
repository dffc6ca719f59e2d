// Small operations the action implementations share: reading the held weapon without its
// class, animation lengths and speeds of the skinned model, directions from yaws, the turning
// angle, and the action data's animations.
#pragma once

#include <cstdint>

#include "engine/kernel/Math.h"
#include "game/combat/ActionData.h"
#include "game/combat/actions/ActionTypes.h"

class ActorRef;
class Character;

namespace Keystone
{
class Entity;
class Scriptable;
} // namespace Keystone

namespace Actions
{

// The turret's creature type: several actions treat a turret apart.
constexpr int32_t kTurret = 22;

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
inline float Param(const ActionInstance& instance, int32_t index)
{
    return instance.data != nullptr ? instance.data->GetParam(index) : 0.0f;
}

// The ground direction of a yaw in degrees: x = sine, z = cosine.
Keystone::Vector2 DirectionOfYaw(float degrees);
// The angle in degrees between a wanted direction w and the facing f, signed by w.x f.z - w.z f.x.
float SignedTurnDegrees(const Keystone::Vector2& wanted, const Keystone::Vector2& facing);
// The owner's AI target: its controller's current reference while it is valid, else null
// (also for a character without a controller).
ActorRef* AITargetOf(Character& character);

// Plays the animation at an index of the instance's action data on its "Channel", with its
// "BlendTime", "LoopedAnim" and the instance's animation time; sets the instance's animation
// index and answers the animation's length (0 without a skinned model or an animation there).
float PlayActionAnimation(Character& character, ActionInstance& instance, int32_t index);
// Stops the instance's current animation on its channel (with its "BlendTime").
void StopActionAnimation(Character& character, const ActionInstance& instance);
// This machine decides the character's hits: a player's on its own machine, anyone else's on
// the host (or offline).
bool DecidesHits(Character& character);
// The elapsed part of a phase, 0 to 1; a phase of no length is over (1).
float PhaseProgress(float elapsed, float duration);
// The yaw in degrees from the attacker to the victim as the damage code takes it (the victim is
// struck from that side).
float DamageAngle(const Character& attacker, const Character& victim);

// What stands in the line of fire of the held weapon, between the character and a little beyond
// its muzzle (Character::TraceFromWeapon), or null: a weapon poking through a wall must not fire
// from the far side.
Keystone::Entity* LineOfFireBlocker(Character& character);
// The line of fire is blocked by anything at all.
bool IsLineOfFireBlocked(Character& character);
// The line of fire is blocked by an obstacle: anything but a live character.
bool IsLineOfFireObstructed(Character& character);
// Tests put their own trace in place of the character's (null puts it back).
using LineOfFireTrace = Keystone::Entity* (*)(Character& character);
void SetLineOfFireTrace(LineOfFireTrace trace);

// Enters a phase of the action: its clock back to 0, its length and its state (the main phase
// is kRunning; an implementation numbers its own later phases from kRunning + 1).
inline void EnterPhase(ActionInstance& instance, int32_t state, float duration)
{
    instance.elapsed = 0.0f;
    instance.duration = duration;
    instance.state = state;
}

// A phase that ends the main one once its length has passed (Finish: on to the cooldown or the
// ending); true, the step is handled.
inline bool FinishWhenDone(ActionInstance& instance)
{
    if (instance.elapsed >= instance.duration)
        instance.Finish();
    return true;
}

// A divisor from data: one of 0 or less counts as 1.
inline float Divisor(float value)
{
    return value > 0.0f ? value : 1.0f;
}

} // namespace Actions
