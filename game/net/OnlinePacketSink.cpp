#include "game/net/OnlinePacketSink.h"

#include "engine/kernel/Log.h"
#include "platform/online/PeerProtocol.h"

void OnlinePacketSink::SetPeers(std::vector<Keystone::Online::UserId> peers)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Peers = std::move(peers);
}

std::vector<Keystone::Online::UserId> OnlinePacketSink::GetPeers() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Peers;
}

void OnlinePacketSink::SendPacket(const std::vector<uint8_t>& packet, bool reliable)
{
    if (packet.size() > Keystone::Online::kMaxPacketSize)
    {
        KS_LOG(ERROR, OnlinePacketSink::SendPacket, 1, "a packet of %zu bytes is too long to send; dropped",
               packet.size());
        return;
    }
    // A copy of the list: the send may run on any thread while the session changes it.
    for (const Keystone::Online::UserId peer : GetPeers())
        m_Networking.SendP2PPacket(peer, packet.data(), static_cast<uint32_t>(packet.size()), reliable,
                                   kGameChannel);
}
