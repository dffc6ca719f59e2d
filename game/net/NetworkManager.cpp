#include "game/net/NetworkManager.h"

#include "engine/kernel/Log.h"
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

// The packets travel once sessions exist; until then a message goes nowhere.
void NetworkManager::SendDamage(int32_t victimID, int32_t damageType, float angle, int32_t weaponID,
                                float damage, float healthAfter)
{
    if (m_Recording)
        m_Sent.push_back({4, victimID, damageType, weaponID, angle, damage, healthAfter});
}

void NetworkManager::SendBloodFX(int32_t victimID, float angle, int32_t weaponID, float damage,
                                 float healthAfter)
{
    if (m_Recording)
        m_Sent.push_back({5, victimID, 0, weaponID, angle, damage, healthAfter});
}

void NetworkManager::SendBodyHeat(int32_t networkID, float heat)
{
    if (m_Recording)
        m_Sent.push_back({12, networkID, 0, -1, 0.0f, 0.0f, heat});
}

void NetworkManager::SendAIState(const std::vector<uint8_t>&) {}

void NetworkManager::SendActionState(int32_t, uint64_t) {}

void NetworkManager::SendGameEvent(int32_t event, uint64_t argument)
{
    // The map objects' events are written here; the others wait for their packets.
    if (event != GAME_EVENT_PICKUP_TYPE && event != GAME_EVENT_PICKUP_ENABLED)
        return;
    BitStream stream;
    stream.WriteU8(PACKET_GAME_EVENT);
    stream.WriteU8(static_cast<uint8_t>(event));
    stream.WriteU64(argument);
    SendPacket(PACKET_GAME_EVENT, stream.GetBytes());
}

void NetworkManager::SendCharacterState(Character*) {}

// ---------------------------------------------------------------------------------------------
// Mesh projectiles (packet 22)

void NetworkManager::SendPacket(const std::vector<uint8_t>& bytes)
{
    if (m_Recording)
        m_SentPackets.push_back(bytes);
}

namespace
{

uint32_t ReadU32(const uint8_t* data)
{
    return static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
           static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
}

} // namespace

bool NetworkManager::ReceiveDestroyMeshBullet(const uint8_t* data, std::size_t size)
{
    // id, kind, projectile id; kind 1 adds the actor id.
    if (data == nullptr || size < 6)
    {
        KS_LOG(ERROR, NetworkManager::ReceiveDestroyMeshBullet, 1, "packet 22 of %zu bytes is too short",
               size);
        return false;
    }
    const uint8_t kind = data[1];
    if (kind > 1)
    {
        KS_LOG(ERROR, NetworkManager::ReceiveDestroyMeshBullet, 2, "packet 22 of unknown kind %u",
               unsigned(kind));
        return false;
    }
    if (kind == 1 && size < 10)
    {
        KS_LOG(ERROR, NetworkManager::ReceiveDestroyMeshBullet, 3,
               "packet 22 kind 1 of %zu bytes is too short", size);
        return false;
    }
    if (m_Server && m_Connected)
        SendPacket(std::vector<uint8_t>(data, data + (kind == 1 ? 10 : 6))); // relayed to the others
    if (Keystone::Map::GetCurrentMap() == nullptr)
        return false;
    const uint32_t id = ReadU32(data + 2);
    Keystone::IMeshProjectile* projectile = Keystone::FindMeshProjectile(static_cast<int32_t>(id));
    if (projectile == nullptr)
    {
        KS_LOG(WARNING, NetworkManager::ReceiveDestroyMeshBullet, 4, "packet 22: no projectile %u", id);
        return false;
    }
    if (kind == 0)
        projectile->OnRemoteEnd();
    else
        projectile->OnRemoteAttach(static_cast<int32_t>(ReadU32(data + 6)));
    return true;
}
void NetworkManager::SendSpawnCreature(int32_t, uint32_t, int32_t, float, float, float, float) {}
