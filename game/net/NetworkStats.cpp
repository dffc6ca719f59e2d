// The network manager's share of the statistics service: it owns the local user's statistics
// and runs their callbacks once a frame on the main thread.
#include "game/net/NetworkManager.h"

#include "platform/online/Stats.h"

bool NetworkManager::StartUserStats(const Keystone::Online::StatsOptions& options)
{
    if (!m_UserStats)
        m_UserStats = Keystone::Online::UserStats::Start(options);
    return IsSteamReady();
}

bool NetworkManager::IsSteamReady() const
{
    return m_UserStats && m_UserStats->GetUserId() != 0;
}

void NetworkManager::Update()
{
    if (m_UserStats)
        m_UserStats->RunCallbacks();
}
