#include "game/net/NetworkManager.h"

#include <cmath>

#include "engine/kernel/Log.h"
#include "engine/kernel/Math.h"
#include "game/combat/Weapon.h"
#include "game/map/Map.h"
#include "game/map/MapRegistry.h"
#include "game/net/BitStream.h"

void NetworkManager::onCreate()
{
    SetUpdatePriority(kUpdatePriority);
}

void NetworkManager::RaiseNextNetworkID(uint32_t id)
{
    const uint32_t above = id + 1;
    uint32_t next = m_NextNetworkID.load();
    while (above > next && !m_NextNetworkID.compare_exchange_weak(next, above))
    {
    }
}

bool NetworkManager::HasAuthority()
{
    NetworkManager* network = Get();
    return network == nullptr || network->IsServer() || !network->IsConnected();
}

void NetworkManager::SendGameEvent(int32_t event, uint64_t argument)
{
    // The map objects' events and the game flow's are written here; the others wait for their
    // packets.
    if (event != GAME_EVENT_PICKUP_TYPE && event != GAME_EVENT_PICKUP_ENABLED && event != GAME_EVENT_LOADED &&
        event != GAME_EVENT_MISSION_END && !IsLevelEvent(event) && !IsActorEvent(event))
        return;
    BitStream stream;
    stream.WriteU8(PACKET_GAME_EVENT);
    stream.WriteU8(static_cast<uint8_t>(event));
    stream.WriteU64(argument);
    SendPacket(PACKET_GAME_EVENT, stream.GetBytes());
}

void NetworkManager::Disconnect()
{
    // Online layer: what the session sent reaches the peers before the session ends.
    FlushOnline();
    StopVoice();
    m_Server = false;
    m_Connected = false;
    m_TableBoard.clear();
}

// The player-info packet's layout belongs with the lobby's table board; until the lobby speaks it,
// the entry is only kept for the recorder.
void NetworkManager::SendPlayerInfo(const TableBoardEntry& entry)
{
    if (m_Recording)
        m_SentPlayerInfo.push_back(entry);
}

// ---------------------------------------------------------------------------------------------
// Mesh projectiles (packet 22)

void NetworkManager::SendPacket(const std::vector<uint8_t>& bytes)
{
    if (m_Recording)
        m_SentPackets.push_back(bytes);
    if (m_PacketSink != nullptr && m_Connected)
        m_PacketSink->SendPacket(bytes, true);
}

// Role and gameplay effects

NetworkRole NetworkManager::GetCurrentRole()
{
    NetworkManager* network = Get();
    return network != nullptr ? network->GetRole() : NetworkRole::Offline;
}

bool NetworkManager::ReceiveDestroyMeshBullet(const uint8_t* data, std::size_t size)
{
    // id, kind, projectile id; kind 1 adds the actor id. The id byte routed the packet here.
    BitStream in(data, data != nullptr ? size : 0);
    uint8_t packetID = 0;
    uint8_t kind = 0;
    uint32_t id = 0;
    if (!in.ReadU8(packetID) || !in.ReadU8(kind) || !in.ReadU32(id))
    {
        KS_LOG(ERROR, NetworkManager::ReceiveDestroyMeshBullet, 1, "packet 22 of %zu bytes is too short",
               size);
        return false;
    }
    if (kind > 1)
    {
        KS_LOG(ERROR, NetworkManager::ReceiveDestroyMeshBullet, 2, "packet 22 of unknown kind %u",
               unsigned(kind));
        return false;
    }
    uint32_t actorID = 0;
    if (kind == 1 && !in.ReadU32(actorID))
    {
        KS_LOG(ERROR, NetworkManager::ReceiveDestroyMeshBullet, 3,
               "packet 22 kind 1 of %zu bytes is too short", size);
        return false;
    }
    if (m_Server && m_Connected) // relayed to the others, without what follows the message
        SendPacket(std::vector<uint8_t>(in.GetBytes().begin(), in.GetBytes().begin() + in.GetReadPosition()));
    if (Keystone::Map::GetCurrentMap() == nullptr)
        return false;
    Keystone::IMeshProjectile* projectile = Keystone::FindMeshProjectile(static_cast<int32_t>(id));
    if (projectile == nullptr)
    {
        KS_LOG(WARNING, NetworkManager::ReceiveDestroyMeshBullet, 4, "packet 22: no projectile %u", id);
        return false;
    }
    if (kind == 0)
        projectile->OnRemoteEnd();
    else
        projectile->OnRemoteAttach(static_cast<int32_t>(actorID));
    return true;
}

void NetworkManager::SendGameplayEffect(const Weapon* weapon, float startTime, int32_t owner, float x,
                                        float z)
{
    if (weapon == nullptr || GetRole() == NetworkRole::Offline || m_PacketSink == nullptr)
        return;
    BitStream packet;
    packet.WriteU8(kPacketGameplayEffect);
    packet.WriteI32(weapon->m_NetworkID);
    packet.WriteI32(owner);
    for (float v : {startTime, x, z})
        packet.WriteFloat(v);
    m_PacketSink->SendPacket(packet.GetBytes(), true);
}

bool NetworkManager::ReceiveGameplayEffect(const uint8_t* data, std::size_t size)
{
    BitStream in(data, data != nullptr ? size : 0);
    uint8_t packetID = 0;
    int32_t weaponID = 0;
    int32_t owner = 0;
    if (in.GetSize() != kGameplayEffectPacketSize || !in.ReadU8(packetID) ||
        packetID != kPacketGameplayEffect || !in.ReadI32(weaponID) || !in.ReadI32(owner))
    {
        KS_LOG(WARNING, NetworkManager::ReceiveGameplayEffect, 1,
               "gameplay effect packet of %u bytes dropped", static_cast<unsigned>(in.GetSize()));
        return false;
    }
    float startTime = 0.0f;
    float x = 0.0f;
    float z = 0.0f;
    if (!in.ReadFiniteFloat(startTime) || !in.ReadFiniteFloat(x) || !in.ReadFiniteFloat(z))
    {
        KS_LOG(WARNING, NetworkManager::ReceiveGameplayEffect, 2,
               "gameplay effect with a number that is not finite dropped");
        return false;
    }
    WeaponManager* weapons = WeaponManager::Get();
    Weapon* weapon = weapons != nullptr ? weapons->GetWeaponByNetworkID(weaponID) : nullptr;
    if (weapon == nullptr)
    {
        KS_LOG(WARNING, NetworkManager::ReceiveGameplayEffect, 3,
               "gameplay effect of unknown weapon %i dropped", weaponID);
        return false;
    }
    Weapon::SpawnGameplayEffect(weapon, Keystone::Vector3{x, 0.0f, z}, startTime, owner, 1);
    return true;
}
