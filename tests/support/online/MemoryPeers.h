// Peer channels in memory for the multiplayer unit tests: clients made with `Factory()` reach
// each other by user id without sockets. What a client sends waits until the receiver's
// RunCallbacks (after `SetDelay` more of them, when set), in order per sender and channel; the
// session rules are the layer's (request once, held until accepted, dropped on close, a small
// buffer drops the packet). `FailConnectsTo` scripts a peer nobody reaches.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/online/PeerTransport.h"

namespace Keystone::Test
{

class MemoryPeerNetwork
{
public:
    using Factory =
        std::function<std::unique_ptr<Online::PeerTransport>(const Online::PeerTransportOptions&)>;
    // For ClientOptions::transport (the network must outlive the clients).
    Factory MakeFactory();
    // Sends to `peer` fail: the sender's next RunCallbacks raises the connect failure.
    void FailConnectsTo(Online::UserId peer);
    // Packets wait this many more of the receiver's RunCallbacks before they arrive.
    void SetDelay(int serves);

private:
    class Endpoint;
    friend class Endpoint;

    std::mutex m_Mutex;
    std::map<Online::UserId, Endpoint*> m_Endpoints;
    std::set<Online::UserId> m_Unreachable;
    int m_Delay = 0;
};

} // namespace Keystone::Test
