/*
 * Turns actor state and hits into compact bit-packed packets and back, applies received ones to
 * local characters, and lets the host check the hits its clients report. The NetworkManager
 * senders near the end fill a plain struct, and a writer lays it out as bits. On arrival
 * ReceivePacket picks a handler by the first byte, and its reader decodes into a local copy before
 * a character is touched. HandleClientHit reads a client's hit, tests it against the sender's
 * character, puts in the host's own health value and replays it through ReceivePacket. Writers and
 * readers must keep the same field order and widths, since nothing in the bytes marks the fields.
 */
#include "game/net/ActorPackets.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "engine/kernel/Log.h"
#include "engine/kernel/Math.h"
#include "game/actors/Character.h"
#include "game/ai/AIManager.h"
#include "game/ai/AIState.h"
#include "game/combat/CharacterActions.h"
#include "game/combat/Weapon.h"
#include "game/flow/Game.h"
#include "game/map/Map.h"
#include "game/net/BitStream.h"
#include "game/net/ClientHits.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace ActorPackets
{

namespace
{

constexpr float kActorPacketExtent = 512.0f; // positions travel over [-512, 512]
// Twelve bits make 4095 steps over the 1024 units, about 0.25 units each. The readers use these
// same constants, so changing a width changes the format for both ends.
constexpr int kPositionBits = 12;
// Seven bits make 127 steps to a turn, about 2.8 degrees each; the eight-bit angles below step by
// about 1.4 degrees.
constexpr int kFacingBits = 7;
constexpr int kMoveBits = 8;
constexpr int kHitDirectionBits = 8;

uint64_t ActorPacketMask(int count)
{
    // Shifting a 64-bit value by 64 is undefined in C++, so the full mask is a case of its own. A
    // count of 7 gives 127.
    return count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
}

// Fields of any width laid one after the other into a little-endian bit string, least
// significant bit first, the bytes appended as they fill.
class ActorBitWriter
{
public:
    // The id takes the first eight bits, so it is always the whole first byte; ReceivePacket
    // relies on that to dispatch without a bit reader.
    explicit ActorBitWriter(uint8_t packetID) { Bits(packetID, 8); }

    // Fewer than eight bits wait between calls, so a field of 32 bits needs at most 39 of the 64
    // pending bits. A field wider than 57 bits could lose its top bits, which is why U64 writes
    // two halves.
    void Bits(uint64_t value, int count)
    {
        // The mask cuts off bits above the field's width, which would otherwise run into the
        // fields written after it.
        m_Pending |= (value & ActorPacketMask(count)) << m_PendingBits;
        m_PendingBits += count;
        while (m_PendingBits >= 8)
        {
            m_Bytes.push_back(static_cast<uint8_t>(m_Pending));
            m_Pending >>= 8;
            m_PendingBits -= 8;
        }
    }
    // Low half first, the order in which the reader's U64 puts the halves together again.
    void U64(uint64_t value)
    {
        Bits(value & 0xFFFFFFFFu, 32);
        Bits(value >> 32, 32);
    }
    void Float(float value)
    {
        // The float's bit pattern travels unchanged, so a NaN or an infinity is written as it is;
        // it is the reader that refuses them.
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof(bits));
        Bits(bits, 32);
    }
    // The value's place in [low, high] in `count` bits: low is 0, high is all ones, outside
    // values clamped (a NaN counts as low).
    void Quantized(float value, float low, float high, int count)
    {
        float t = (value - low) / (high - low);
        // Written as a negated test because each comparison with a NaN is false: "t <= 0" would
        // let it through to the integer cast below.
        if (!(t > 0.0f))
            t = 0.0f;
        else if (t > 1.0f)
            t = 1.0f;
        const uint64_t steps = ActorPacketMask(count);
        // Adding 0.5 rounds to the nearest step. A position of 0 gives t = 0.5, 4095 * 0.5 + 0.5 =
        // 2048, and reads back as -512 + 2048 / 4095 * 1024, about 0.125. The product is taken in
        // double to keep the precision of wide fields.
        Bits(static_cast<uint64_t>(static_cast<double>(steps) * t + 0.5), count);
    }
    void Angle(float radians, int count)
    {
        // fmod keeps the sign of its first argument, so a negative angle needs a turn added: a
        // quarter turn back becomes three quarters of a turn. An angle that is not finite is sent
        // as 0.
        float a = std::isfinite(radians) ? std::fmod(radians, kTwoPi) : 0.0f;
        if (a < 0.0f)
            a += kTwoPi;
        Quantized(a, 0.0f, kTwoPi, count);
    }
    // Ends the packet: a last partial byte goes out with its unused high bits zero. The bytes are
    // moved out, so a writer serves for one packet.
    std::vector<uint8_t> Finish()
    {
        if (m_PendingBits > 0)
            m_Bytes.push_back(static_cast<uint8_t>(m_Pending));
        m_Pending = 0;
        m_PendingBits = 0;
        return std::move(m_Bytes);
    }

private:
    std::vector<uint8_t> m_Bytes;
    // Bits not yet filling a byte, the oldest lowest.
    uint64_t m_Pending = 0;
    int m_PendingBits = 0;
};

// The reverse, over the received bytes: every read past the end fails, and the reader stays
// failed.
class ActorBitReader
{
public:
    // A null pointer is read as an empty packet, whatever size came with it.
    ActorBitReader(const uint8_t* data, std::size_t size) : m_Stream(data, data != nullptr ? size : 0) {}

    // Pulls in whole bytes until the field is covered, then takes it from the low end and keeps
    // the rest for the next field. On failure "out" is left as it was. The result is 32 bits wide,
    // so count must not exceed 32.
    bool Bits(int count, uint32_t& out)
    {
        while (m_PendingBits < count)
        {
            uint8_t byte = 0;
            if (!m_Stream.ReadU8(byte))
                return false;
            m_Pending |= uint64_t(byte) << m_PendingBits;
            m_PendingBits += 8;
        }
        out = static_cast<uint32_t>(m_Pending & ActorPacketMask(count));
        m_Pending >>= count;
        m_PendingBits -= count;
        return true;
    }
    bool Bit(bool& out)
    {
        uint32_t bit = 0;
        if (!Bits(1, bit))
            return false;
        out = bit != 0;
        return true;
    }
    bool U64(uint64_t& out)
    {
        uint32_t low = 0;
        uint32_t high = 0;
        if (!Bits(32, low) || !Bits(32, high))
            return false;
        out = uint64_t(low) | (uint64_t(high) << 32);
        return true;
    }
    // A float that must be finite.
    bool Float(float& out)
    {
        uint32_t bits = 0;
        if (!Bits(32, bits))
            return false;
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof(value));
        if (!std::isfinite(value))
        {
            // Remembered apart from running out of bytes, so that the caller can log the true
            // reason for the refusal.
            m_NotFinite = true;
            return false;
        }
        out = value;
        return true;
    }
    // The inverse of the writer's Quantized: step q of the range's steps, so all zeros give low
    // and all ones give high. Whatever the bits, the result lies within the range, so positions
    // and angles need no test for finite values.
    bool Quantized(float low, float high, int count, float& out)
    {
        uint32_t q = 0;
        if (!Bits(count, q))
            return false;
        out = static_cast<float>(low + static_cast<double>(q) / static_cast<double>(ActorPacketMask(count)) *
                                           (static_cast<double>(high) - low));
        return true;
    }
    // A whole turn reads as 0, as it is written.
    bool Angle(int count, float& out)
    {
        if (!Quantized(0.0f, kTwoPi, count, out))
            return false;
        // The writer's rounding can turn an angle just under a full turn into all ones, which
        // decodes to a whole turn. Folding it to 0 keeps results in [0, 2 pi).
        if (out >= kTwoPi)
            out = 0.0f;
        return true;
    }
    bool NotFinite() const { return m_NotFinite; }

private:
    BitStream m_Stream;
    uint64_t m_Pending = 0;
    int m_PendingBits = 0;
    bool m_NotFinite = false;
};

// Logs a refusal when NoteRefusal says this one is to be written, and always returns false, so
// that a reader can refuse and explain in one return statement.
bool DropActorPacket(int32_t packet, const char* why)
{
    const NetworkManager::RefusalNote note = NetworkManager::NoteRefusal(packet, why);
    if (note.write)
        KS_LOG(WARNING, ActorPackets::Read, packet, "Actor packet %i dropped: %s%s", packet, why,
               note.suffix.c_str());
    return false;
}

// Reads the id byte and answers whether it is the expected one.
bool ActorPacketStart(ActorBitReader& in, uint8_t expected)
{
    // Both failures are logged under the expected id, since the caller's choice of reader, not the
    // received byte, says which packet this should have been.
    uint32_t id = 0;
    if (!in.Bits(8, id))
        return DropActorPacket(expected, "empty");
    if (id != expected)
        return DropActorPacket(expected, "another packet's id");
    return true;
}

// Null both when no actor has the id and when the actor is not a character; callers cannot tell
// the two apart.
Character* ActorPacketCharacter(uint32_t networkID)
{
    GameActor* actor = Map::FindGameActor(static_cast<int32_t>(networkID));
    return actor != nullptr ? actor->AsCharacter() : nullptr;
}

// The character of a CHARACTER_INPUT or ACTOR_FLAGS packet: one in play, or a creature a spawn
// packet made here that joins play at the scene's next update (its place and running actions,
// which the host sends only when they change, are kept for it; nothing else is done to it).
Character* ActorPacketMover(uint32_t networkID)
{
    if (Character* character = ActorPacketCharacter(networkID))
        return character;
    Game* game = Game::Get();
    return game != nullptr ? game->FindArrivingCreature(static_cast<int32_t>(networkID)) : nullptr;
}

// Handed to the readers as their character check. It does the same lookup as the handlers do after
// reading, which is why they use ActorPacketMover's result without testing for null.
bool ActorPacketIsMover(uint32_t networkID)
{
    return ActorPacketMover(networkID) != nullptr;
}

// The inverse of DirectionAngle, on the ground plane: the vector's y holds the world's z, so a
// quarter turn gives (0, 1), along +z.
Vector2 AngleVector(float radians)
{
    return Vector2{std::cos(radians), std::sin(radians)};
}

Resource* ActorPacketWeapon(uint32_t weaponID)
{
    // Weapons without a network id carry -1: "no weapon" must not find one of them.
    if (weaponID == kNoWeapon)
        return nullptr;
    WeaponManager* weapons = WeaponManager::Get();
    return weapons != nullptr ? weapons->GetWeaponByNetworkID(static_cast<int32_t>(weaponID)) : nullptr;
}

} // namespace

// The angle of a ground direction from +x towards +z, in [0, 2 pi). A zero or non-finite direction
// gives 0, the same as +x. For example (0, -1) has atan2 = -pi/2, which becomes 3 pi/2.
float DirectionAngle(float x, float z)
{
    if (!std::isfinite(x) || !std::isfinite(z) || (x == 0.0f && z == 0.0f))
        return 0.0f;
    float angle = std::atan2(z, x);
    if (angle < 0.0f)
        angle += kTwoPi;
    // A tiny negative angle plus a turn can round to exactly a full turn in float; that is 0
    // again.
    return angle >= kTwoPi ? 0.0f : angle;
}

// ---------------------------------------------------------------------------------------------
// Writers

std::vector<uint8_t> WriteCharacterInput(const CharacterInput& input)
{
    // A character standing still takes 8 + 32 + 7 + 1 + 12 + 12 = 72 bits, nine bytes. The move
    // angle's eight bits make it ten and are written only when the moving bit before them is set,
    // so the reader knows whether to expect them.
    ActorBitWriter out(PACKET_CHARACTER_INPUT);
    out.Bits(input.characterID, 32);
    out.Angle(input.facing, kFacingBits);
    out.Bits(input.moving ? 1 : 0, 1);
    if (input.moving)
        out.Angle(input.moveAngle, kMoveBits);
    out.Quantized(input.x, -kActorPacketExtent, kActorPacketExtent, kPositionBits);
    out.Quantized(input.z, -kActorPacketExtent, kActorPacketExtent, kPositionBits);
    return out.Finish();
}

// The mask comes first because it tells the reader which actions have an entry: each set bit below
// kParamActions gets one bit, followed by 64 more if its parameter is not all zero. Bits from
// kParamActions upwards travel in the mask alone.
std::vector<uint8_t> WriteActorFlags(const ActorFlags& flags)
{
    ActorBitWriter out(PACKET_ACTOR_FLAGS);
    out.Bits(flags.characterID, 32);
    out.U64(flags.mask);
    for (int32_t i = 0; i < kParamActions; ++i)
    {
        if (((flags.mask >> i) & 1u) == 0)
            continue;
        const ActionParam& param = flags.params[i];
        const bool carried = param.words[0] != 0 || param.words[1] != 0;
        out.Bits(carried ? 1 : 0, 1);
        if (carried)
        {
            out.Bits(param.words[0], 32);
            out.Bits(param.words[1], 32);
        }
    }
    return out.Finish();
}

// 168 bits, so exactly 21 bytes, with no spare bits at the end.
std::vector<uint8_t> WriteDamage(const Damage& damage)
{
    ActorBitWriter out(PACKET_DAMAGE);
    out.Bits(damage.victimID, 32);
    out.Bits(damage.damageType, 16);
    // Through uint16_t so that a negative direction is not sign-extended: -90 is sent as 65446,
    // and ReadDamage casts it back to -90.
    out.Bits(static_cast<uint16_t>(damage.directionDegrees), 16);
    out.Bits(damage.weaponID, 32);
    out.Float(damage.damage);
    out.Float(damage.health);
    return out.Finish();
}

std::vector<uint8_t> WriteBloodFX(const BloodFX& blood)
{
    ActorBitWriter out(PACKET_BLOOD_FX);
    out.Bits(blood.victimID, 32);
    out.Angle(blood.direction, kHitDirectionBits);
    out.Bits(blood.weaponID, 32);
    out.Float(blood.damage);
    out.Float(blood.health);
    return out.Finish();
}

// The records are ready-made bytes, so they are copied as they are behind the id; ReceiveAIState
// passes everything after the first byte to AIState.
std::vector<uint8_t> WriteAIState(const std::vector<uint8_t>& records)
{
    std::vector<uint8_t> packet;
    packet.reserve(records.size() + 1);
    packet.push_back(PACKET_AI_STATE);
    packet.insert(packet.end(), records.begin(), records.end());
    return packet;
}

// ---------------------------------------------------------------------------------------------
// Readers

bool ReadCharacterInput(const uint8_t* data, std::size_t size, CharacterInput& out, CharacterCheck isCharacter,
                        bool* stoppedAtID)
{
    // Cleared before any return, so that true means just one thing: the id was read and the check
    // turned it down. A caller can then tell an unknown character from a damaged packet.
    if (stoppedAtID != nullptr)
        *stoppedAtID = false;
    ActorBitReader in(data, size);
    if (!ActorPacketStart(in, PACKET_CHARACTER_INPUT))
        return false;
    CharacterInput input;
    if (!in.Bits(32, input.characterID))
        return DropActorPacket(PACKET_CHARACTER_INPUT, "cut short");
    // The check runs as soon as the id is known, before the remaining fields are decoded. A null
    // check accepts every id.
    if (isCharacter != nullptr && !isCharacter(input.characterID))
    {
        if (stoppedAtID != nullptr)
            *stoppedAtID = true;
        return DropActorPacket(PACKET_CHARACTER_INPUT, "not a character");
    }
    if (!in.Angle(kFacingBits, input.facing) || !in.Bit(input.moving) ||
        (input.moving && !in.Angle(kMoveBits, input.moveAngle)) ||
        !in.Quantized(-kActorPacketExtent, kActorPacketExtent, kPositionBits, input.x) ||
        !in.Quantized(-kActorPacketExtent, kActorPacketExtent, kPositionBits, input.z))
        return DropActorPacket(PACKET_CHARACTER_INPUT, "cut short");
    // "out" is assigned only here, after all fields were read, so a refused packet leaves the
    // caller's struct untouched.
    out = input;
    return true;
}

bool ReadActorFlags(const uint8_t* data, std::size_t size, ActorFlags& out, CharacterCheck isCharacter,
                    bool* stoppedAtID)
{
    if (stoppedAtID != nullptr)
        *stoppedAtID = false;
    ActorBitReader in(data, size);
    if (!ActorPacketStart(in, PACKET_ACTOR_FLAGS))
        return false;
    ActorFlags flags;
    if (!in.Bits(32, flags.characterID))
        return DropActorPacket(PACKET_ACTOR_FLAGS, "cut short");
    if (isCharacter != nullptr && !isCharacter(flags.characterID))
    {
        if (stoppedAtID != nullptr)
            *stoppedAtID = true;
        return DropActorPacket(PACKET_ACTOR_FLAGS, "not a character");
    }
    if (!in.U64(flags.mask))
        return DropActorPacket(PACKET_ACTOR_FLAGS, "cut short");
    // Must walk the actions in the writer's order with the same mask test; one entry skipped or
    // added would shift each field after it.
    for (int32_t i = 0; i < kParamActions; ++i)
    {
        if (((flags.mask >> i) & 1u) == 0)
            continue;
        bool carried = false;
        if (!in.Bit(carried) ||
            (carried && (!in.Bits(32, flags.params[i].words[0]) || !in.Bits(32, flags.params[i].words[1]))))
            return DropActorPacket(PACKET_ACTOR_FLAGS, "cut short");
    }
    out = flags;
    return true;
}

bool ReadDamage(const uint8_t* data, std::size_t size, Damage& out)
{
    ActorBitReader in(data, size);
    if (!ActorPacketStart(in, PACKET_DAMAGE))
        return false;
    Damage damage;
    uint32_t type = 0;
    uint32_t direction = 0;
    if (!in.Bits(32, damage.victimID) || !in.Bits(16, type) || !in.Bits(16, direction) ||
        !in.Bits(32, damage.weaponID) || !in.Float(damage.damage) || !in.Float(damage.health))
        return DropActorPacket(PACKET_DAMAGE, in.NotFinite() ? "a number that is not finite" : "cut short");
    // Compared while still 32 bits wide and before it is stored, so that the damage types handed
    // on are those below kDamageTypeCount.
    if (type >= static_cast<uint32_t>(kDamageTypeCount))
        return DropActorPacket(PACKET_DAMAGE, "unknown damage type");
    damage.damageType = static_cast<uint16_t>(type);
    damage.directionDegrees = static_cast<int16_t>(static_cast<uint16_t>(direction));
    out = damage;
    return true;
}

bool ReadBloodFX(const uint8_t* data, std::size_t size, BloodFX& out)
{
    ActorBitReader in(data, size);
    if (!ActorPacketStart(in, PACKET_BLOOD_FX))
        return false;
    BloodFX blood;
    if (!in.Bits(32, blood.victimID) || !in.Angle(kHitDirectionBits, blood.direction) ||
        !in.Bits(32, blood.weaponID) || !in.Float(blood.damage) || !in.Float(blood.health))
        return DropActorPacket(PACKET_BLOOD_FX, in.NotFinite() ? "a number that is not finite" : "cut short");
    out = blood;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Handlers

bool ReceiveCharacterInput(const uint8_t* data, std::size_t size)
{
    CharacterInput input;
    if (!ReadCharacterInput(data, size, input, &ActorPacketIsMover))
        return false;
    Character* character = ActorPacketMover(input.characterID);
    const Vector2 face = AngleVector(input.facing);
    // Without movement the packet has no move angle, so the direction is a zero vector and not the
    // +x that an angle of 0 would give.
    const Vector2 move = input.moving ? AngleVector(input.moveAngle) : Vector2{0.0f, 0.0f};
    character->GetActions().SetReceivedMotion(move, face, input.moving);
    character->SetNetworkTarget({input.x, input.z}, true);
    return true;
}

bool ReceiveAIState(const uint8_t* data, std::size_t size)
{
    // This packet has no bit reader to catch an empty buffer, so it is tested here, before data[0]
    // is read and size - 1 is formed.
    if (data == nullptr || size == 0 || data[0] != PACKET_AI_STATE)
        return DropActorPacket(PACKET_AI_STATE, "another packet's id");
    AIManager* ai = AIManager::Get();
    // Without an AI manager the records are applied with clock 0. Records cut short make the call
    // return false.
    const AIState::ReadResult result = AIState::Apply(data + 1, size - 1, ai != nullptr ? ai->GetClockUs() : 0);
    return !result.truncated;
}

bool ReceiveActorFlags(const uint8_t* data, std::size_t size)
{
    ActorFlags flags;
    if (!ReadActorFlags(data, size, flags, &ActorPacketIsMover))
        return false;
    CharacterActions& actions = ActorPacketMover(flags.characterID)->GetActions();
    // The whole mask is stored first, including bits without parameters; ReportsUltra reads it
    // later. Only then is each running action below kParamActions requested, with the parameter
    // that came for it.
    actions.SetReceivedRequestMask(flags.mask);
    for (int32_t i = 0; i < kParamActions; ++i)
    {
        if (((flags.mask >> i) & 1u) != 0)
            actions.Request(i, &flags.params[i]);
    }
    return true;
}

// Applies a hit decided elsewhere: the packet's damage and the victim's health after it both go to
// ApplyDamage. On the host HandleClientHit comes through here too, with the health it worked out
// itself.
bool ReceiveDamage(const uint8_t* data, std::size_t size)
{
    Damage damage;
    if (!ReadDamage(data, size, damage))
        return false;
    Character* victim = ActorPacketCharacter(damage.victimID);
    // Tested here and not in the reader, because ReadDamage takes no character check.
    if (victim == nullptr)
        return DropActorPacket(PACKET_DAMAGE, "the victim is not a character");
    victim->ApplyDamage(damage.damageType, damage.damage, static_cast<float>(damage.directionDegrees),
                        ActorPacketWeapon(damage.weaponID), 0, false, true, false, damage.health);
    return true;
}

bool ReceiveBloodFX(const uint8_t* data, std::size_t size)
{
    BloodFX blood;
    if (!ReadBloodFX(data, size, blood))
        return false;
    Character* victim = ActorPacketCharacter(blood.victimID);
    if (victim == nullptr)
        return DropActorPacket(PACKET_BLOOD_FX, "the victim is not a character");
    // The packet's angle turned back into a level direction: x from the cosine, z from the sine,
    // nothing upwards.
    const Vector2 d = AngleVector(blood.direction);
    victim->ApplyWeaponHit(1.0f, ActorPacketWeapon(blood.weaponID), Vector3{d.x, 0.0f, d.y}, 0, true,
                           blood.damage, blood.health);
    return true;
}

// Returns true only when the chosen handler accepted the packet. An empty buffer or an id not
// listed here is refused without a log line.
bool ReceivePacket(const uint8_t* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return false;
    switch (data[0])
    {
    case PACKET_CHARACTER_INPUT:
        return ReceiveCharacterInput(data, size);
    case PACKET_AI_STATE:
        return ReceiveAIState(data, size);
    case PACKET_ACTOR_FLAGS:
        return ReceiveActorFlags(data, size);
    case PACKET_DAMAGE:
        return ReceiveDamage(data, size);
    case PACKET_BLOOD_FX:
        return ReceiveBloodFX(data, size);
    default:
        return false;
    }
}

// The argument packs two 32-bit values: the character's network id in the low half, and in the
// high half either a refresh mask or the bits of a float, depending on the event. An actor event
// other than EVENT_ACTIONS_REFRESHED is taken as body heat.
bool ReceiveEvent(int32_t event, uint64_t argument)
{
    if (!IsActorEvent(event))
        return false;
    const uint32_t networkID = static_cast<uint32_t>(argument);
    const uint32_t high = static_cast<uint32_t>(argument >> 32);
    Character* character = ActorPacketCharacter(networkID);
    if (character == nullptr)
    {
        if (const NetworkManager::RefusalNote note =
                NetworkManager::NoteRefusal(NetworkManager::PACKET_GAME_EVENT, "not a character");
            note.write)
            KS_LOG(WARNING, ActorPackets::ReceiveEvent, 1, "Game event %i dropped: %u is not a character%s",
                   event, networkID, note.suffix.c_str());
        return false;
    }
    if (event == EVENT_ACTIONS_REFRESHED)
    {
        character->GetActions().SetReceivedRefreshMask(high);
        return true;
    }
    float heat = 0.0f;
    std::memcpy(&heat, &high, sizeof(heat));
    if (!std::isfinite(heat))
    {
        if (const NetworkManager::RefusalNote note = NetworkManager::NoteRefusal(
                NetworkManager::PACKET_GAME_EVENT, "a body heat that is not finite");
            note.write)
            KS_LOG(WARNING, ActorPackets::ReceiveEvent, 2,
                   "Game event %i dropped: a body heat that is not finite%s", event, note.suffix.c_str());
        return false;
    }
    // Reset first so that the change starts from zero: the event carries the heat itself, not a
    // difference, and receiving it twice must not add it twice.
    character->SetBodyHeat(0.0f);
    character->ChangeBodyHeat(heat, true);
    return true;
}

// Whether a sender may speak for a character. A character in a player slot belongs to that slot's
// owner alone, so even the host is refused for a client's character; one in no slot belongs to the
// host. Sender 0 and an unknown character give false.
bool SenderControls(uint64_t sender, uint32_t characterID, uint64_t hostID)
{
    Character* character = ActorPacketCharacter(characterID);
    if (character == nullptr || sender == 0)
        return false;
    if (Game* game = Game::Get())
    {
        for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
        {
            const PlayerSlot& slot = game->GetPlayerSlot(i);
            if (slot.character == character)
                return slot.ownerId == sender;
        }
    }
    return sender == hostID;
}

bool ReportsUltra(uint32_t characterID)
{
    // Either of the two ultra actions counts, tested on the mask last received for the character
    // and not on the actions running here.
    constexpr uint64_t kUltras =
        (uint64_t(1) << CharacterActions::ACTION_ULTRA) | (uint64_t(1) << CharacterActions::ACTION_ULTRA_2);
    Character* character = ActorPacketCharacter(characterID);
    return character != nullptr && (character->GetActions().GetReceivedRequestMask() & kUltras) != 0;
}

bool IsCharacterHere(uint32_t characterID)
{
    return ActorPacketCharacter(characterID) != nullptr;
}

bool PacketCharacterID(const uint8_t* data, std::size_t size, uint32_t& characterID)
{
    if (data == nullptr || size < 5)
        return false;
    // The id byte fills the first eight bits, so the 32-bit id after it starts on a byte boundary
    // and can be read without a bit reader. Bytes 2C 01 00 00 give 300. This holds for packets
    // whose first field is a character, so not for PACKET_AI_STATE.
    characterID = uint32_t(data[1]) | (uint32_t(data[2]) << 8) | (uint32_t(data[3]) << 16) | (uint32_t(data[4]) << 24);
    return true;
}

} // namespace ActorPackets

// ---------------------------------------------------------------------------------------------
// A client's hits, on the host

namespace
{

// The two machines' sums of a hit's factors differ a little (rounding).
constexpr float kHitRelativeSlack = 1.05f;
// Added on top of the factor, so that small hits have room as well: a largest hit of 20 allows up
// to 20 * 1.05 + 1 = 22, and one of 0 still allows 1.
constexpr float kHitSlack = 1.0f;

// The character of the sender's player slot (alive or dying, not yet gone), or null.
Character* SlotCharacterOf(uint64_t sender)
{
    Game* game = Game::Get();
    if (game == nullptr || sender == 0)
        return nullptr;
    for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
    {
        const PlayerSlot& slot = game->GetPlayerSlot(i);
        if (slot.ownerId == sender && slot.character != nullptr && !slot.character->IsDeleted())
            return slot.character;
    }
    return nullptr;
}

} // namespace

// The host's path for a hit that a client reports. It returns true only once the hit was accepted,
// applied here and sent on; each refusal before that leaves the victim unchanged. The packet must
// hold at least its id byte, and an id other than PACKET_DAMAGE is left to ReadBloodFX to accept
// or refuse.
bool NetworkManager::HandleClientHit(const ReceivedPacket& packet)
{
    using namespace ActorPackets;
    // Read once: a packet its reader refuses is refused once, under its sender.
    const uint8_t id = packet.data[0];
    Damage damage;
    BloodFX blood;
    if (id == PACKET_DAMAGE ? !ReadDamage(packet.data, packet.size, damage)
                            : !ReadBloodFX(packet.data, packet.size, blood))
        return false;
    const uint32_t victimID = id == PACKET_DAMAGE ? damage.victimID : blood.victimID;
    const float dealt = id == PACKET_DAMAGE ? damage.damage : blood.damage;
    GameActor* actor = Map::FindGameActor(static_cast<int32_t>(victimID));
    Character* victim = actor != nullptr ? actor->AsCharacter() : nullptr;
    if (victim == nullptr)
    {
        // A victim gone here since the hit left (fallen and removed) is the two machines' paces.
        if (actor != nullptr)
            LogDropOnce(packet.sender, id, "the victim is not a character");
        return false;
    }
    Character* attacker = SlotCharacterOf(packet.sender);
    if (attacker == nullptr)
    {
        LogDropOnce(packet.sender, id, "a hit without a character of the sender's");
        return false;
    }
    // The damage is subtracted from the victim's health below, so a negative one would heal. The
    // reader has already refused a NaN, for which this and the later comparisons would be false.
    if (dealt < 0.0f)
    {
        LogDropOnce(packet.sender, id, "a hit that raises health");
        return false;
    }
    // A client's own character's afflictions (burning, bleeding, radiation) are its own machine's
    // to tick: they hurt no one else.
    if (victim != attacker)
    {
        // Made on first need, here or in NoteClientUltra; both use the same object, so an ultra
        // noted earlier counts when the hits are judged.
        if (!m_ClientHits)
            m_ClientHits = std::make_unique<ClientHits>();
        const uint64_t nowUs = GetClockUs();
        // What the attacker can do to this victim now, worked out from the means that ClientHits
        // gives for this sender at this time.
        const Character::HitReach reach = attacker->GetHitReach(
            *victim, m_ClientHits->Means(packet.sender, attacker->GetHitMeans(), nowUs));
        // First the single hit is held against the largest possible one; then Spend judges it
        // together with the sender's other hits over time. A hit refused here never reaches Spend.
        if (dealt > reach.largest * kHitRelativeSlack + kHitSlack)
        {
            LogDropOnce(packet.sender, id, "a hit beyond what the sender's character deals");
            return false;
        }
        if (!m_ClientHits->Spend(packet.sender, victimID, dealt, reach, nowUs))
        {
            LogDropOnce(packet.sender, id, "hits faster than the sender's character deals them");
            return false;
        }
    }
    // The hit takes its damage off the victim's health here, whatever health the sender saw: two
    // players striking one victim each take their own blow off, and a report cannot set health.
    const float after = victim->GetHealth() - dealt;
    // Written anew with the host's health, so the machines that get it take over the host's
    // result. With the victim at 80, hits of 30 and 25 from two clients go out with 50 and then
    // 25, whatever health each client had reported.
    std::vector<uint8_t> taken;
    if (id == PACKET_DAMAGE)
    {
        damage.health = after;
        taken = WriteDamage(damage);
    }
    else
    {
        blood.health = after;
        taken = WriteBloodFX(blood);
    }
    // Applied through the same handler a received packet takes, and sent on only if that
    // succeeded, so the others are not told of a hit the host did not apply.
    if (!ReceivePacket(taken.data(), taken.size()))
        return false;
    SendPacket(taken.data(), taken.size(), packet.sender, true);
    return true;
}

void NetworkManager::NoteClientUltra(uint64_t sender)
{
    if (!m_ClientHits)
        m_ClientHits = std::make_unique<ClientHits>();
    m_ClientHits->NoteUltra(sender, GetClockUs());
}

// ---------------------------------------------------------------------------------------------
// The network manager's senders of this family

bool NetworkManager::SendsActorPackets() const
{
    // Recording counts as a reason to send, so the senders below also run in an offline game while
    // it is on.
    return m_Recording || GetRole() != NetworkRole::Offline;
}

void NetworkManager::SendCharacterState(Character* character)
{
    // Network ids start at 1 for these senders; a character with 0 or less has no identity that
    // another machine could look up.
    if (character == nullptr || !SendsActorPackets() || character->GetNetworkID() <= 0)
        return;
    CharacterActions& actions = character->GetActions();
    ActorPackets::CharacterInput input;
    input.characterID = static_cast<uint32_t>(character->GetNetworkID());
    input.moving = actions.IsRunning(CharacterActions::ACTION_MOVE) || actions.IsRunning(CharacterActions::ACTION_CARRY);
    const Vector2 move = actions.moveDirection;
    // The threshold is compared with the squared length, so it is itself in squared units. Only
    // players are tested: another character with a running move action is sent as moving even when
    // its direction is close to zero.
    if (character->IsPlayer() && move.x * move.x + move.y * move.y < ActorPackets::kPlayerMoveThreshold)
        input.moving = false;
    // facing, moveDirection and the ground position are 2D vectors whose y is the world's z, which
    // is why y goes in as the z argument here and into input.z below.
    input.facing = ActorPackets::DirectionAngle(actions.facing.x, actions.facing.y);
    input.moveAngle = input.moving ? ActorPackets::DirectionAngle(move.x, move.y) : 0.0f;
    const Vector2 position = character->GetGroundPos();
    input.x = position.x;
    input.z = position.y;
    SendPacket(ActorPackets::WriteCharacterInput(input));
}

void NetworkManager::SendActionState(int32_t networkID, uint64_t runningMask)
{
    if (!SendsActorPackets() || networkID <= 0)
        return;
    ActorPackets::ActorFlags flags;
    flags.characterID = static_cast<uint32_t>(networkID);
    flags.mask = runningMask;
    // The running actions' parameters (a shot's yaw and weapon, a hit's direction) go with them.
    if (auto* character = dynamic_cast<Character*>(Map::FindGameActor(networkID)))
    {
        CharacterActions& actions = character->GetActions();
        for (int32_t i = 0; i < ActorPackets::kParamActions; ++i)
        {
            if (((runningMask >> i) & 1u) == 0)
                continue;
            // A mask bit may be set for an action that has no running instance here; its parameter
            // then keeps its default value.
            if (const ActionInstance* running = actions.FindRunning(i))
                flags.params[i] = running->param;
        }
    }
    SendPacket(ActorPackets::WriteActorFlags(flags));
}

void NetworkManager::SendDamage(int32_t victimID, int32_t damageType, float angle, int32_t weaponID, float damage,
                                float healthAfter)
{
    // Recorded before the tests below, so a call that sends nothing still leaves its entry.
    if (m_Recording)
        m_Sent.push_back({4, victimID, damageType, weaponID, angle, damage, healthAfter});
    if (!SendsActorPackets() || victimID <= 0)
        return;
    ActorPackets::Damage packet;
    packet.victimID = static_cast<uint32_t>(victimID);
    packet.damageType = static_cast<uint16_t>(damageType);
    // Whole degrees, cut towards zero after removing full turns: 450.7 becomes 90. The result lies
    // between -359 and 359, which fits the 16-bit field.
    packet.directionDegrees =
        std::isfinite(angle) ? static_cast<int16_t>(static_cast<int32_t>(std::fmod(angle, 360.0f))) : 0;
    packet.weaponID = static_cast<uint32_t>(weaponID);
    packet.damage = damage;
    packet.health = healthAfter;
    SendPacket(ActorPackets::WriteDamage(packet));
}

void NetworkManager::SendBloodFX(int32_t victimID, float angle, int32_t weaponID, float damage, float healthAfter)
{
    if (m_Recording)
        m_Sent.push_back({5, victimID, 0, weaponID, angle, damage, healthAfter});
    if (!SendsActorPackets() || victimID <= 0)
        return;
    // The caller's angle is a yaw in degrees (0 along +z, 90 along +x); the packet carries the
    // direction's own angle.
    const float yaw = std::isfinite(angle) ? angle * kDegToRad : 0.0f;
    ActorPackets::BloodFX packet;
    packet.victimID = static_cast<uint32_t>(victimID);
    // Sine and cosine are swapped against the usual order because a yaw starts at +z: yaw 0 gives
    // (0, 1) and an angle of pi/2, yaw 90 gives (1, 0) and an angle of about 0.
    packet.direction = ActorPackets::DirectionAngle(std::sin(yaw), std::cos(yaw));
    packet.weaponID = static_cast<uint32_t>(weaponID);
    packet.damage = damage;
    packet.health = healthAfter;
    SendPacket(ActorPackets::WriteBloodFX(packet));
}

void NetworkManager::SendBodyHeat(int32_t networkID, float heat)
{
    if (m_Recording)
        m_Sent.push_back({12, networkID, 0, -1, 0.0f, 0.0f, heat});
    // A heat that is not finite is dropped here, since ReceiveEvent on the other side would refuse
    // it anyway.
    if (!SendsActorPackets() || networkID <= 0 || !std::isfinite(heat))
        return;
    uint32_t bits = 0;
    std::memcpy(&bits, &heat, sizeof(bits));
    // Packed as ReceiveEvent takes it apart: id 7 with heat 1.0, whose bits are 3F800000, makes
    // 3F80000000000007.
    SendGameEvent(ActorPackets::EVENT_BODY_HEAT, uint64_t(static_cast<uint32_t>(networkID)) | (uint64_t(bits) << 32));
}

// Only a hint that building the records is worthwhile: the state can change once the lock is
// released, so SendAIState tests it again under its own lock.
bool NetworkManager::CanSendAIState() const
{
    std::lock_guard<std::mutex> guard(m_AsyncSendMutex);
    return m_AsyncHost && m_AsyncSink != nullptr;
}

void NetworkManager::SendAIState(const std::vector<uint8_t>& records)
{
    // Any thread (the AI's path task): only what PublishSendState left under the lock is read,
    // and the sink is held while it sends, so the main thread cannot take it away meanwhile.
    std::lock_guard<std::mutex> guard(m_AsyncSendMutex);
    if (!m_AsyncHost || m_AsyncSink == nullptr)
        return;
    const std::vector<uint8_t> packet = ActorPackets::WriteAIState(records);
    const std::size_t copies = m_AsyncSink->Broadcast(packet.data(), packet.size(), 0);
    // Counted as every other packet the host sends (the counters are atomic), so that the
    // traffic overlay shows the creatures' share.
    if (copies > 0)
    {
        m_PacketsSent.fetch_add(1);
        // One packet is counted however many receivers it had, but the bytes are counted per copy:
        // 200 bytes to three receivers add 1 and 600.
        m_BytesSent.fetch_add(static_cast<uint32_t>(copies * packet.size()));
    }
}

// Copies the main thread's sending state to where other threads may read it. It has to be called
// after each change of the sink, the server flag or the connection, and before a sink is
// destroyed, because SendAIState keeps using the last published pointer. The lock makes it wait
// for a broadcast under way.
void NetworkManager::PublishSendState()
{
    std::lock_guard<std::mutex> guard(m_AsyncSendMutex);
    m_AsyncSink = m_PacketSink;
    m_AsyncHost = m_Server && m_Connected;
}
