#include "game/net/NetworkManager.h"

#include "engine/kernel/Log.h"
#include "game/map/Map.h"
#include "game/map/MapRegistry.h"
#include "game/net/BitStream.h"
#include <cmath>
#include <cstring>

#include "engine/kernel/Log.h"
#include "engine/kernel/Math.h"
#include "game/combat/Weapon.h"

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
    if (m_PacketSink != nullptr && m_Connected)
        m_PacketSink->SendPacket(bytes, true);
}

// Role and gameplay effects

NetworkRole NetworkManager::GetCurrentRole()
{
    NetworkManager* network = Get();
    return network != nullptr ? network->GetRole() : NetworkRole::Offline;
}

namespace
{

uint32_t ReadU32(const uint8_t* data)
{
    return static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
           static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
}

void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutF32(std::vector<uint8_t>& out, float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    PutU32(out, bits);
}

uint32_t GetU32(const uint8_t* data)
{
    return uint32_t(data[0]) | (uint32_t(data[1]) << 8) | (uint32_t(data[2]) << 16) | (uint32_t(data[3]) << 24);
}

float GetF32(const uint8_t* data)
{
    const uint32_t bits = GetU32(data);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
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
void NetworkManager::SendGameplayEffect(const Weapon* weapon, float startTime, int32_t owner, float x, float z)
{
    if (weapon == nullptr || GetRole() == NetworkRole::Offline || m_PacketSink == nullptr)
        return;
    std::vector<uint8_t> packet;
    packet.reserve(kGameplayEffectPacketSize);
    packet.push_back(kPacketGameplayEffect);
    PutU32(packet, static_cast<uint32_t>(weapon->m_NetworkID));
    PutU32(packet, static_cast<uint32_t>(owner));
    PutF32(packet, startTime);
    PutF32(packet, x);
    PutF32(packet, z);
    m_PacketSink->SendPacket(packet, true);
}

bool NetworkManager::ReceiveGameplayEffect(const uint8_t* data, std::size_t size)
{
    if (data == nullptr || size != kGameplayEffectPacketSize || data[0] != kPacketGameplayEffect)
    {
        KS_LOG(WARNING, NetworkManager::ReceiveGameplayEffect, 1, "gameplay effect packet of %u bytes dropped",
               static_cast<unsigned>(data != nullptr ? size : 0));
        return false;
    }
    const auto weaponID = static_cast<int32_t>(GetU32(data + 1));
    const auto owner = static_cast<int32_t>(GetU32(data + 5));
    const float startTime = GetF32(data + 9);
    const float x = GetF32(data + 13);
    const float z = GetF32(data + 17);
    if (!std::isfinite(startTime) || !std::isfinite(x) || !std::isfinite(z))
    {
        KS_LOG(WARNING, NetworkManager::ReceiveGameplayEffect, 2, "gameplay effect with a number that is not finite dropped");
        return false;
    }
    WeaponManager* weapons = WeaponManager::Get();
    Weapon* weapon = weapons != nullptr ? weapons->GetWeaponByNetworkID(weaponID) : nullptr;
    if (weapon == nullptr)
    {
        KS_LOG(WARNING, NetworkManager::ReceiveGameplayEffect, 3, "gameplay effect of unknown weapon %i dropped", weaponID);
        return false;
    }
    Weapon::SpawnGameplayEffect(weapon, Keystone::Vector3{x, 0.0f, z}, startTime, owner, 1);
    return true;
}
