// The transport of a running session over the online layer's peer channels: the game's packets
// go reliable on channel 0, from the host to every client and from a client to the host. Its
// peers follow the player table (the network manager sets them). Any thread may send: the AI
// state goes out from the path-finding task, and the online layer hands such sends to ENet on its
// own thread.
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

    // Where broadcasts go: a host's clients, or a client's host.
    void SetPeers(std::vector<Keystone::Online::UserId> peers);
    std::vector<Keystone::Online::UserId> GetPeers() const;

    bool SendTo(uint64_t peer, const uint8_t* data, std::size_t size) override;
    std::size_t Broadcast(const uint8_t* data, std::size_t size, uint64_t except) override;

private:
    static constexpr std::size_t kMaxPeers = 8;
    Keystone::Online::Networking& m_Networking;
    mutable std::mutex m_Mutex;
    std::vector<Keystone::Online::UserId> m_Peers;
};
