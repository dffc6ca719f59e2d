// The transport of a running session over the online layer's peer channels: the game's packets
// go reliable (or not, as the caller asks) on channel 0, from the host to every client and from a
// client to the host. Any thread may send: the AI state goes out from the path-finding task, and
// the online layer hands such sends to ENet on its own thread.
#pragma once

#include <mutex>
#include <vector>

#include "game/net/NetworkManager.h"
#include "platform/online/Client.h"

class OnlinePacketSink : public IPacketSink
{
public:
    static constexpr int kGameChannel = 0;

    explicit OnlinePacketSink(Keystone::Online::Networking& networking) : m_Networking(networking) {}

    // Where the packets go: a host's clients, or a client's host.
    void SetPeers(std::vector<Keystone::Online::UserId> peers);
    std::vector<Keystone::Online::UserId> GetPeers() const;

    void SendPacket(const std::vector<uint8_t>& packet, bool reliable) override;

private:
    Keystone::Online::Networking& m_Networking;
    mutable std::mutex m_Mutex;
    std::vector<Keystone::Online::UserId> m_Peers;
};
