#include "game/net/NetworkManager.h"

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
