/*
 * Sends game packets to peers of the online layer over one reliable channel. SetPeers replaces the
 * whole peer list and Broadcast copies it, both under the mutex; Broadcast then goes through
 * SendTo peer by peer, so the size limit is checked in one place.
 */
#include "game/net/OnlinePacketSink.h"

#include <algorithm>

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

bool OnlinePacketSink::SendTo(uint64_t peer, const uint8_t* data, std::size_t size)
{
    if (size > Keystone::Online::kMaxPacketSize)
    {
        KS_LOG(ERROR, OnlinePacketSink::SendPacket, 1, "a packet of %zu bytes is too long to send; dropped", size);
        return false;
    }
    // Peer 0 stands for nobody: it fails without a log line.
    return peer != 0 && m_Networking.SendP2PPacket(peer, data, static_cast<uint32_t>(size), true, kGameChannel);
}

std::size_t OnlinePacketSink::Broadcast(const uint8_t* data, std::size_t size, uint64_t except)
{
    // A copy of the list on the stack: the send may run on any thread while the session changes it.
    Keystone::Online::UserId peers[kMaxPeers] = {};
    std::size_t count = 0;
    {
        // The lock ends before the first send, so SetPeers never waits for the network. Peers past
        // kMaxPeers would get nothing.
        std::lock_guard<std::mutex> guard(m_Mutex);
        count = std::min(m_Peers.size(), kMaxPeers);
        std::copy_n(m_Peers.begin(), count, peers);
    }
    std::size_t sent = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        if (peers[i] != except && SendTo(peers[i], data, size))
            ++sent;
    }
    return sent;
}
