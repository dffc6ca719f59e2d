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
