// The map objects' messages: damage on props (packet 6), pickups taken (14), pickup-box drops
// (18), power-ups handed out (19) and the pickups' game events 2 and 3. Senders write through a
// BitStream and hand the bytes over (nothing leaves without a session); the receive entry reads
// every field with bounds checks and checks every value before it touches an actor: a bad
// packet is dropped whole with a log line.
#include <cmath>

#include "engine/kernel/Log.h"
#include "game/actors/Character.h"
#include "game/actors/Player.h"
#include "game/actors/PowerUp.h"
#include "game/flow/Game.h"
#include "game/map/Map.h"
#include "game/map/MapActor.h"
#include "game/map/Pickup.h"
#include "game/map/PickupsBox.h"
#include "game/net/BitStream.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

// Writes the target's id, then amount, x, y, z and repel as five floats. ReceiveDamage reads them
// back by position, so a change of order here has to be made there too.
void NetworkManager::SendMapActorDamage(int32_t networkID, float amount, float x, float y, float z,
                                        float repel)
{
    BitStream stream = BitStream::BeginPacket(PACKET_MAPACTOR_EVENT);
    stream.WriteI32(networkID);
    for (float v : {amount, x, y, z, repel})
        stream.WriteFloat(v);
    SendPacket(stream);
}

void NetworkManager::SendItemPicked(int32_t pickupID, int32_t characterID, int32_t itemType, int32_t slot)
{
    BitStream stream = BitStream::BeginPacket(PACKET_ITEM_PICKED);
    stream.WriteI32(pickupID);
    stream.WriteI32(characterID);
    stream.WriteU8(static_cast<uint8_t>(itemType));
    // A slot of -1 travels as byte 255, and the reader's cast back to a signed byte turns it into
    // -1 again.
    stream.WriteU8(static_cast<uint8_t>(static_cast<int8_t>(slot)));
    SendPacket(stream);
}

void NetworkManager::SendPowerUp(int32_t powerUpType, uint8_t slotMask)
{
    BitStream stream = BitStream::BeginPacket(PACKET_POWERUP);
    stream.WriteI32(powerUpType);
    stream.WriteU8(slotMask);
    SendPacket(stream);
}

namespace
{

// Null stands both for a lookup that found nothing and for an actor of another class, because
// dynamic_cast of null gives null.
template <class T>
T* FindActor(int32_t networkID)
{
    return dynamic_cast<T*>(Map::FindGameActor(networkID));
}

// Gives back false in every case, so a reader can refuse and return in one statement. NoteRefusal
// decides whether the line is written, so a repeated refusal may leave no line of its own.
bool Drop(int32_t packet, const char* why)
{
    if (const NetworkManager::RefusalNote note = NetworkManager::NoteRefusal(packet, why); note.write)
        KS_LOG(WARNING, NetworkManager::ReceiveMapObjectPacket, packet, "Packet %i dropped: %s%s", packet,
               why, note.suffix.c_str());
    return false;
}

bool ReceiveDamage(BitStream& in)
{
    int32_t id = 0;
    float values[5] = {};
    if (!in.ReadI32(id))
        return Drop(6, "cut short");
    for (float& v : values)
        if (!in.ReadFiniteFloat(v))
            return Drop(6, "cut short or not a finite number");
    // The lookup waits until all five numbers have been read, so a packet cut short in the middle
    // has changed nothing.
    MapActor* actor = FindActor<MapActor>(id);
    if (actor == nullptr)
        return Drop(6, "no map actor of that id");
    actor->ApplyDamage(values[0], Vector3{values[1], values[2], values[3]}, values[4], 0, true, false);
    return true;
}

bool ReceiveItemPicked(BitStream& in)
{
    int32_t pickupID = 0;
    int32_t characterID = 0;
    uint8_t type = 0;
    uint8_t slotByte = 0;
    if (!in.ReadI32(pickupID) || !in.ReadI32(characterID) || !in.ReadU8(type) || !in.ReadU8(slotByte))
        return Drop(14, "cut short");
    const int32_t slot = static_cast<int8_t>(slotByte);
    if (type >= PickupeableActor::kItemTypeCount)
        return Drop(14, "unknown item type");
    if (slot < -1 || slot > 1)
        return Drop(14, "weapon slot out of range");
    auto* pickup = FindActor<PickupeableActor>(pickupID);
    auto* character = FindActor<Character>(characterID);
    if (pickup == nullptr || character == nullptr)
        return Drop(14, "unknown pickup or character");
    // The type from the packet is put on the pickup before the pick, so PickItem works on the type
    // the sender named even if the pickup here held another.
    if (pickup->GetItemType() != type)
        pickup->SetItemType(type);
    // OnPicked runs only when PickItem accepts. A pick that is declined still answers true, since
    // the packet itself was well formed.
    if (pickup->PickItem(true, character, slot))
        pickup->OnPicked();
    return true;
}

bool ReceivePickupDrop(BitStream& in)
{
    int32_t boxID = 0;
    if (!in.ReadI32(boxID))
        return Drop(18, "cut short");
    auto* box = FindActor<PickupsBox>(boxID);
    if (box == nullptr)
        return Drop(18, "no pickup box of that id");
    // The stream is passed on with its read position just after the box id, so SpawnPickups reads
    // the drop list from there.
    return box->SpawnPickups(&in) ? true : Drop(18, "bad drop list");
}

bool ReceivePowerUp(BitStream& in)
{
    int32_t type = 0;
    uint8_t mask = 0;
    if (!in.ReadI32(type) || !in.ReadU8(mask))
        return Drop(19, "cut short");
    if (type < 0 || type >= PickupeableActor::kPowerUpTypeCount)
        return Drop(19, "unknown power-up");
    // With four slots the limit is 16, so masks 0 to 15 pass and a mask naming a slot that does
    // not exist is refused.
    if (mask >= (1u << Game::kPlayerSlotCount))
        return Drop(19, "slot mask out of range");
    Game* game = Game::Get();
    if (game == nullptr)
        return true;
    for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
        if (auto* player = dynamic_cast<Player*>(game->GetPlayerSlot(i).character))
        {
            // Each player found in a slot loses its power-ups, named in the mask or not, and the
            // clearing comes first so that it cannot take away the new one. With mask 5, slots 0
            // and 2 get the power-up while the players in the other slots end with none.
            player->ClearPowerUps();
            if ((mask & (1u << i)) != 0)
                player->AddPowerUp(type);
        }
    return true;
}

bool ReceiveGameEvent(BitStream& in)
{
    uint8_t event = 0;
    uint64_t argument = 0;
    if (!in.ReadU8(event) || !in.ReadU64(argument))
        return Drop(10, "cut short");
    const auto id = static_cast<int32_t>(static_cast<uint32_t>(argument));
    const auto high = static_cast<uint32_t>(argument >> 32);
    if (event == NetworkManager::GAME_EVENT_PICKUP_TYPE)
    {
        // A high half of 131075 is 3 + 2 x 65536, so it gives item type 3 and weapon 2. Both parts
        // come from an unsigned number, which is why only upper limits are checked.
        const int32_t type = static_cast<int32_t>(high % 65536);
        const int32_t weapon = static_cast<int32_t>(high / 65536);
        if (type >= PickupeableActor::kItemTypeCount || weapon >= PickupeableActor::kWeaponKeyCount)
            return Drop(10, "item type or weapon out of range");
        auto* pickup = FindActor<PickupeableActor>(id);
        if (pickup == nullptr)
            return Drop(10, "unknown pickup");
        pickup->Set("WeaponType", SValue::FromInt(weapon));
        pickup->SetItemType(type);
        return true;
    }
    if (event == NetworkManager::GAME_EVENT_PICKUP_ENABLED)
    {
        if (high > 1)
            return Drop(10, "enabled flag out of range");
        auto* actor = FindActor<MapActor>(id);
        // The attribute is looked for first because the lookup takes any MapActor, and one without
        // "Enabled" is to be refused before Set.
        if (actor == nullptr || Scriptable::FindAttribute(actor, "Enabled") == nullptr)
            return Drop(10, "unknown pickup or box");
        actor->Set("Enabled", SValue::FromBool(high == 1));
        return true;
    }
    if (NetworkManager::IsLevelEvent(event)) // objectives and survival
        return NetworkManager::ReceiveLevelEvent(event, argument);
    return Drop(10, "not a map-object event");
}

} // namespace

bool NetworkManager::ReceiveMapObjectPacket(const uint8_t* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return Drop(0, "empty");
    BitStream in(data, size);
    uint8_t id = 0;
    // The size check above leaves at least one byte, so the result of this read needs no test.
    in.ReadU8(id);
    switch (id)
    {
        case PACKET_MAPACTOR_EVENT:
            return ReceiveDamage(in);
        case PACKET_ITEM_PICKED:
            return ReceiveItemPicked(in);
        case PACKET_PICKUP:
            return ReceivePickupDrop(in);
        case PACKET_POWERUP:
            return ReceivePowerUp(in);
        case PACKET_GAME_EVENT:
            return ReceiveGameEvent(in);
        // Spawning.
        case kPacketSpawnCreature:
        case kPacketSpawnDrop:
            // This reader takes the whole packet, id byte included, and not the stream that has
            // already moved past it.
            return ReceiveSpawnPacket(data, size);
        case PACKET_OBJECTIVE_LIST: // objectives
            if (NetworkManager* network = NetworkManager::Get())
                return network->ReceiveObjectiveList(data, size);
            return Drop(id, "no network manager");
        default:
            return Drop(id, "not a map-object packet");
    }
}
