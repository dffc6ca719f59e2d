#include "game/net/NetworkManager.h"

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
void NetworkManager::SendDamage(int32_t, int32_t, float, int32_t, float, float) {}

void NetworkManager::SendBloodFX(int32_t, float, int32_t, float, float) {}

void NetworkManager::SendBodyHeat(int32_t, float) {}

void NetworkManager::SendAIState(const std::vector<uint8_t>&) {}

void NetworkManager::SendActionState(int32_t, uint64_t) {}

void NetworkManager::SendGameEvent(int32_t, uint64_t) {}

void NetworkManager::SendCharacterState(Character*) {}
