// The network manager's share of the statistics service: it owns the local user's statistics
// and runs their callbacks once a frame on the main thread.
#include "game/net/NetworkManager.h"

#include "platform/online/Client.h"
#include "platform/online/Stats.h"

bool NetworkManager::StartUserStats(const Keystone::Online::StatsOptions& options)
{
    if (m_UserStats)
        return IsSteamReady();
    Keystone::Online::StatsOptions resolved = options;
    // A running online client holds the profile's identity (and its lock): the statistics belong
    // to the user it signed in as, and a guest's stay in memory.
    if (m_Online && resolved.user == 0)
    {
        resolved.user = m_Online->GetUser()->GetSteamID();
        resolved.inMemory = resolved.inMemory || m_Online->GetUser()->IsGuest();
    }
    m_UserStats = Keystone::Online::UserStats::Start(resolved);
    return IsSteamReady();
}

bool NetworkManager::IsSteamReady() const
{
    return m_UserStats && m_UserStats->GetUserId() != 0;
}
