// The packets that keep the actors of a running network mission alike on every machine: the
// movement and aim of player characters (1), the AI-driven creatures' state (2), the running
// actions with their parameters (3), damage (4) and weapon hits (5), and the game events of body
// heat (12) and refreshed actions (13). Every packet is one little-endian bit string, each field
// least significant bit first, the packet id in its first 8 bits; actor ids are 32 bits.
//
// | id | fields after the id |
// |----|---------------------|
// | 1  | u32 character; 7-bit facing angle; 1 bit moving; 8-bit move angle only when moving; 12-bit x, 12-bit z over [-512, 512] |
// | 2  | the AI state records (game/ai/AIState.h) |
// | 3  | u32 character; u64 action mask; per set bit below 52, lowest first: 1 bit, then 64 bits of parameters when it is 1 |
// | 4  | u32 victim; u16 damage type (0-6); u16 direction in whole degrees (signed); u32 weapon (0xFFFFFFFF none); f32 damage; f32 health after |
// | 5  | u32 victim; 8-bit hit direction angle; u32 weapon; f32 damage; f32 health after |
//
// Angles are those of a direction (x, z): atan2(z, x) in [0, 2 pi), quantised over that range.
//
// Readers check everything before anything is applied: a packet cut short, a float that is not
// finite or a damage type outside 0 to 6 is dropped whole with a log line. A handler finds its
// actor by network id first; an id that names no character ends the reading there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "game/combat/actions/ActionTypes.h"

namespace ActorPackets
{

enum PacketID : uint8_t
{
    PACKET_CHARACTER_INPUT = 1,
    PACKET_AI_STATE = 2,
    PACKET_ACTOR_FLAGS = 3,
    PACKET_DAMAGE = 4,
    PACKET_BLOOD_FX = 5,
};

// The game events of this family: argument low half = network id; high half = the new body heat
// (float bits), or the low 32 bits of the refreshed actions' mask.
enum GameEvent : int32_t
{
    EVENT_BODY_HEAT = 12,
    EVENT_ACTIONS_REFRESHED = 13,
};
inline bool IsActorEvent(int32_t event)
{
    return event == EVENT_BODY_HEAT || event == EVENT_ACTIONS_REFRESHED;
}

// The weapons' seven damage types (0 to 6) and the hit kinds of the melee and charge actions (7 a
// hit that makes the victim react, 8 one that knocks it back): a creature's claws on a client's
// hero travel as kind 7 or 8.
constexpr int32_t kDamageTypeCount = 9;
constexpr uint32_t kNoWeapon = 0xFFFFFFFFu;
// Action types that can carry parameters (the mask's bits 0 to 51).
constexpr int32_t kParamActions = Actions::kActionTypeCount;
// Below this squared length a player's move vector counts as standing still.
constexpr float kPlayerMoveThreshold = 0.1f;

struct CharacterInput
{
    uint32_t characterID = 0;
    float facing = 0.0f; // radians, the angle of (x, z)
    bool moving = false;
    float moveAngle = 0.0f; // radians; 0 when not moving
    float x = 0.0f;
    float z = 0.0f;
};

struct ActorFlags
{
    uint32_t characterID = 0;
    uint64_t mask = 0;
    // Parameters of the set bits below 52; zero parameters travel as "none".
    ActionParam params[kParamActions];
};

struct Damage
{
    uint32_t victimID = 0;
    uint16_t damageType = 0;
    int16_t directionDegrees = 0;
    uint32_t weaponID = kNoWeapon;
    float damage = 0.0f;
    float health = 0.0f;
};

struct BloodFX
{
    uint32_t victimID = 0;
    float direction = 0.0f; // radians, the angle of (x, z)
    uint32_t weaponID = kNoWeapon;
    float damage = 0.0f;
    float health = 0.0f;
};

// --- Writers: the whole packet, its id first ----------------------------------------------------
std::vector<uint8_t> WriteCharacterInput(const CharacterInput& input);
std::vector<uint8_t> WriteActorFlags(const ActorFlags& flags);
std::vector<uint8_t> WriteDamage(const Damage& damage);
std::vector<uint8_t> WriteBloodFX(const BloodFX& blood);
// Packet 2: the id, then the AI state records unchanged.
std::vector<uint8_t> WriteAIState(const std::vector<uint8_t>& records);

// The angle of (x, z) in [0, 2 pi); (0, 0) gives 0.
float DirectionAngle(float x, float z);

// --- Readers (the whole packet, its id first); false when dropped, logged ----------------------
// Packet 1 and 3 readers read the id and stop, answering `stoppedAtID`, when `isCharacter` says
// the id names no character; nothing after it is read.
using CharacterCheck = bool (*)(uint32_t networkID);
bool ReadCharacterInput(const uint8_t* data, std::size_t size, CharacterInput& out,
                        CharacterCheck isCharacter = nullptr, bool* stoppedAtID = nullptr);
bool ReadActorFlags(const uint8_t* data, std::size_t size, ActorFlags& out,
                    CharacterCheck isCharacter = nullptr, bool* stoppedAtID = nullptr);
bool ReadDamage(const uint8_t* data, std::size_t size, Damage& out);
bool ReadBloodFX(const uint8_t* data, std::size_t size, BloodFX& out);

// --- Handlers: read, then applied through the gameplay operations with their received flag, so
// nothing is sent again. False when dropped (logged) or when the actor is not a character.
bool ReceiveCharacterInput(const uint8_t* data, std::size_t size);
// Records through AIState::Apply with the AI manager's clock.
bool ReceiveAIState(const uint8_t* data, std::size_t size);
bool ReceiveActorFlags(const uint8_t* data, std::size_t size);
bool ReceiveDamage(const uint8_t* data, std::size_t size);
bool ReceiveBloodFX(const uint8_t* data, std::size_t size);
// Packets 1 to 5 by their id byte; other ids are not this family's (false, not logged).
bool ReceivePacket(const uint8_t* data, std::size_t size);
// Game events 12 and 13; false when dropped (logged) or not this family's.
bool ReceiveEvent(int32_t event, uint64_t argument);

// Whether `sender` controls the character of that network id: a player slot's character is its
// slot owner's, any other character the host's. False for an id that names no character.
bool SenderControls(uint64_t sender, uint32_t characterID, uint64_t hostID);
// Whether the machine that steers the character of that network id reports its ultra running
// (the action state it last sent).
bool ReportsUltra(uint32_t characterID);
// Whether this machine has a character of that network id.
bool IsCharacterHere(uint32_t characterID);
// The character id a packet 1 or 3, or a game event 13's argument, is about (false when the
// bytes are too short to say).
bool PacketCharacterID(const uint8_t* data, std::size_t size, uint32_t& characterID);

} // namespace ActorPackets
