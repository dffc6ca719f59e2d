// The spawn messages: a creature or turret (packet 9) and a dropped pickup (packet 20) that the
// host made, sent so that every client makes the same object under the host's network id. The
// reader checks every field before anything is made: a bad packet is dropped whole with a log line.
#include "engine/kernel/Log.h"
#include "game/actors/Character.h"
#include "game/flow/Game.h"
#include "game/map/Pickup.h"
#include "game/net/BitStream.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

void NetworkManager::SendSpawnCreature(int32_t networkID, uint32_t value, int32_t creatureType, float yaw, float x,
                                       float, float z)
{
    BitStream stream = BitStream::BeginPacket(kPacketSpawnCreature);
    stream.WriteI32(networkID);
    stream.WriteU32(value);
    stream.WriteU32(static_cast<uint32_t>(creatureType));
    for (float v : {x, z, yaw})
        stream.WriteFloat(v);
    SendPacket(stream);
}

void NetworkManager::SendSpawnDrop(int32_t networkID, int32_t itemType, int32_t typeValue, int32_t amount, float x,
                                   float z)
{
    BitStream stream = BitStream::BeginPacket(kPacketSpawnDrop);
    stream.WriteI32(networkID);
    stream.WriteU32(static_cast<uint32_t>(itemType));
    stream.WriteU32(static_cast<uint32_t>(typeValue));
    stream.WriteU32(static_cast<uint32_t>(amount));
    for (float v : {x, z})
        stream.WriteFloat(v);
    SendPacket(stream);
}

namespace
{

bool DropSpawn(int32_t packet, const char* why)
{
    if (const NetworkManager::RefusalNote note = NetworkManager::NoteRefusal(packet, why); note.write)
        KS_LOG(WARNING, NetworkManager::ReceiveSpawnPacket, packet, "Packet %i dropped: %s%s", packet, why,
               note.suffix.c_str());
    return false;
}

// The largest amount a drop may carry: far beyond any the game hands out, small enough that
// counts added to it stay in range.
constexpr uint32_t kMaxDropAmount = 1u << 20;

} // namespace

bool NetworkManager::ReceiveSpawnPacket(const uint8_t* data, std::size_t size)
{
    BitStream in(data, data != nullptr ? size : 0);
    uint8_t id = 0;
    int32_t networkID = 0;
    if (!in.ReadU8(id) || !in.ReadI32(networkID))
        return DropSpawn(id, "cut short");
    if (id != kPacketSpawnCreature && id != kPacketSpawnDrop)
        return DropSpawn(id, "not a spawn packet");
    if (networkID <= 0)
        return DropSpawn(id, "no network id");
    // Only the host spawns; what reaches it from a client is not its to make.
    if (m_Server)
        return DropSpawn(id, "spawns come from the host only");
    Game* game = Game::Get();
    if (id == kPacketSpawnCreature)
    {
        uint32_t link = 0;
        uint32_t type = 0;
        float values[3] = {};
        if (!in.ReadU32(link) || !in.ReadU32(type))
            return DropSpawn(id, "cut short");
        for (float& v : values)
            if (!in.ReadFiniteFloat(v))
                return DropSpawn(id, "cut short or not a finite number");
        if (type >= static_cast<uint32_t>(Character::kCreatureTypeCount))
            return DropSpawn(id, "unknown creature type");
        if (game != nullptr)
            game->SpawnCreature(Vector3{values[0], 0.0f, values[1]}, values[2], static_cast<int32_t>(type),
                                networkID, link);
        return true;
    }
    uint32_t itemType = 0;
    uint32_t typeValue = 0;
    uint32_t amount = 0;
    float x = 0.0f;
    float z = 0.0f;
    if (!in.ReadU32(itemType) || !in.ReadU32(typeValue) || !in.ReadU32(amount))
        return DropSpawn(id, "cut short");
    if (!in.ReadFiniteFloat(x) || !in.ReadFiniteFloat(z))
        return DropSpawn(id, "cut short or not a finite number");
    if (itemType >= static_cast<uint32_t>(PickupeableActor::kItemTypeCount))
        return DropSpawn(id, "unknown item type");
    if (typeValue >= static_cast<uint32_t>(PickupeableActor::kWeaponKeyCount) || amount > kMaxDropAmount)
        return DropSpawn(id, "type value or amount out of range");
    if (game != nullptr)
        game->SpawnDropItem(Vector3{x, 0.0f, z}, networkID, static_cast<int32_t>(itemType),
                            static_cast<int32_t>(amount), static_cast<int32_t>(typeValue));
    return true;
}
