// Chat lines between the machines of a network game (packet 0), and the figures the in-game
// network overlay shows: traffic per second, the average ping and each player's ping.
#include <algorithm>
#include <string>

#include "game/net/BitStream.h"
#include "game/net/NetworkManager.h"

void NetworkManager::SendChat(const std::string& text)
{
    if (!IsConnected())
        return;
    BitStream stream;
    stream.WriteU8(kPacketChat);
    stream.WriteString(text);
    SendPacket(kPacketChat, stream.GetBytes());
}

int32_t NetworkManager::GetPeerPing(uint64_t id) const
{
    const auto found = std::find_if(m_PeerPings.begin(), m_PeerPings.end(),
                                    [id](const std::pair<uint64_t, int32_t>& entry) { return entry.first == id; });
    return found != m_PeerPings.end() ? found->second : -1;
}

void NetworkManager::SetPeerPing(uint64_t id, int32_t milliseconds)
{
    for (auto& entry : m_PeerPings)
    {
        if (entry.first == id)
        {
            entry.second = milliseconds;
            return;
        }
    }
    m_PeerPings.emplace_back(id, milliseconds);
}
