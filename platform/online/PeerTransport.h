// PeerTransport: what carries a client's peer channels. The client runs one over ENet; the
// multiplayer tests may give one in memory instead (ClientOptions::transport). The calls are
// Networking's (Client.h says what each promises), plus Serve, which the client's RunCallbacks
// makes first, and TakeEvents, whose events it then raises as callbacks. Only Send may be called
// from other threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/online/LobbyBackend.h"

namespace Keystone::Online
{

// Why a peer channel ended on its own.
enum class P2PError : uint8_t
{
    None = 0,
    NotRunning = 1, // no address known, or no room for another peer
    Timeout = 4,    // the peer stopped answering (or never did)
    Refused = 5,    // the peer broke the protocol or overflowed its queues, and was cut off
};
struct PeerTransportOptions
{
    std::string address = "0.0.0.0:0";
    UserId self = 0;
    std::string name;
    uint32_t peerTimeoutMs = 0;
    uint32_t helloTimeoutMs = 5000;
};

// What happened to a session, handed to the client to raise as callbacks.
struct PeerEvent
{
    enum class Kind
    {
        Request,
        ConnectFail
    };
    Kind kind = Kind::Request;
    UserId peer = 0;
    P2PError error = P2PError::None;
};

class PeerTransport
{
public:
    // Receive queue limits per peer; a queue that stays full for a second cuts its peer off.
    static constexpr std::size_t kMaxQueuedPackets = 512;
    static constexpr std::size_t kMaxQueuedBytes = 1 << 20;
    static constexpr std::size_t kMaxHeldPackets = 32; // before the session is accepted
    static constexpr std::size_t kMaxPeers = 8;

    virtual ~PeerTransport() = default;

    virtual bool Send(UserId peer, const void* data, uint32_t size, bool reliable, int channel) = 0;
    virtual void Serve() = 0;
    virtual bool Available(uint32_t* size, int channel) = 0;
    virtual bool Read(void* destination, uint32_t capacity, uint32_t* size, UserId* sender, int channel) = 0;
    virtual bool Accept(UserId peer) = 0;
    virtual bool Close(UserId peer) = 0;
    virtual bool AddKnown(UserId peer, const std::string& address) = 0;
    virtual bool Flush(uint32_t maxMs) = 0;
    virtual uint16_t Port() const = 0;
    virtual void SetLobby(LobbyId lobby) = 0;
    // The name the peer's HELLO gave; null when none came.
    virtual const std::string* PeerName(UserId peer) const = 0;
    // The events since the last call, in order.
    virtual std::vector<PeerEvent> TakeEvents() = 0;
};

} // namespace Keystone::Online
