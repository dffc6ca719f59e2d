// What the behaviours share: the controlled character, its position and heading, the
// facing and move wishes they write, requests that carry the yaw, the held weapon, the game
// clock and the creature's home.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "engine/kernel/Math.h"
#include "game/actors/Character.h"
#include "game/ai/AIController.h"
#include "game/combat/CharacterActions.h"
#include "game/flow/CreatureSpawner.h"
#include "game/flow/Game.h"

namespace BehaviorSupport
{

inline Character* Own(const IBehavior& behavior)
{
    return behavior.owner != nullptr ? behavior.owner->GetCharacter() : nullptr;
}

// The character and its target reference; a behaviour that lacks either ends (false).
inline bool OwnAndTargetOrEnd(IBehavior& behavior, Character*& own, ActorRef*& reference)
{
    own = Own(behavior);
    reference = behavior.owner->GetTargetRef();
    if (own != nullptr && reference != nullptr)
        return true;
    behavior.done = -1;
    return false;
}

inline float Squared(const Keystone::Vector2& v)
{
    return v.x * v.x + v.y * v.y;
}

inline void Face(Character& character, const Keystone::Vector2& direction)
{
    character.GetActions().facing = direction;
}

// The network id's low three bits: the row of the wander angles and the stagger of timers.
inline uint32_t Low3(const Character& character)
{
    return static_cast<uint32_t>(character.GetNetworkID()) & 7u;
}

// The game time in microseconds.
inline uint64_t GameTimeUs()
{
    const Game* game = Game::Get();
    const double seconds = game != nullptr ? game->GetGameClockSeconds() : 0.0;
    return seconds > 0.0 ? static_cast<uint64_t>(seconds * 1000000.0) : 0;
}

// The held weapon's "NetworkID" (0 without a weapon).
inline uint32_t WeaponNetworkID(const Character& character)
{
    Keystone::ResourceInstance* weapon = character.GetWeapon();
    return weapon != nullptr ? static_cast<uint32_t>(weapon->Get("NetworkID").ToInt()) : 0u;
}

// Requests the type with (the current yaw, word).
inline void RequestWithYaw(Character& character, int32_t type, uint32_t word = 0)
{
    ActionParam param;
    param.SetFloat(0, character.GetYaw());
    param.words[1] = word;
    character.GetActions().Request(type, &param);
}

// The forward axis of an actor: a character's facing, else its rotation's.
inline Keystone::Vector2 ForwardOf(Keystone::Entity& actor)
{
    if (auto* character = dynamic_cast<Character*>(&actor))
        return character->GetForward();
    const Keystone::Quaternion& q = actor.GetRot();
    return {2.0f * (q.x * q.z + q.w * q.y), 1.0f - 2.0f * (q.x * q.x + q.y * q.y)};
}

inline Keystone::Vector2 GroundOf(Keystone::Entity& actor)
{
    return {actor.GetPos().x, actor.GetPos().z};
}

// The leash or hold radius of a spawner: "SpawnRadius" for the radial distribution, the
// square's side times `squareFactor` for the square one, `otherwise` for any other.
inline float SpawnerRadius(const CreatureSpawner& spawner, float squareFactor, float otherwise)
{
    switch (spawner.GetDistributionType())
    {
        case 0:
            return spawner.GetSpawnRadius();
        case 1:
            return std::sqrt(std::max(spawner.GetAreaSize(), 0.0f)) * squareFactor;
        default:
            return otherwise;
    }
}

} // namespace BehaviorSupport

namespace BehaviorSupport
{

// Within the arrival radius max(half the width + 0.2, 0.8) of the point.
inline bool WithinArrival(const Character& character, const Keystone::Vector2& point)
{
    const float r = std::max(character.GetCharSize().x * 0.5f + 0.2f, 0.8f);
    return Squared(point - character.GetGroundPos()) < r * r;
}

inline uint32_t FloatWord(float value)
{
    return std::bit_cast<uint32_t>(value);
}

inline float WordFloat(uint32_t word)
{
    return std::bit_cast<float>(word);
}

// Appends the behaviour's state words on its first WriteState only.
inline void WriteStateOnce(IBehavior& behavior, std::vector<uint32_t>& words,
                           std::initializer_list<uint32_t> state)
{
    if (behavior.stateSent)
        return;
    words.insert(words.end(), state);
    behavior.stateSent = true;
}

} // namespace BehaviorSupport
