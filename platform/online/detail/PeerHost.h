// The peer channels over one ENet host: HELLO checks, sessions by user id, bounded receive
// queues, and the queue that carries sends made on other threads to the owning thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/online/Client.h"

namespace Keystone::Online::Detail
{

struct PeerHostOptions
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

// Parses "a.b.c.d:port" (numeric IPv4; "0.0.0.0" is every interface).
bool ParseAddress(const std::string& text, uint32_t& hostNetworkOrder, uint16_t& port);

class PeerHost
{
public:
    // Receive queue limits per peer; a queue that stays full for a second cuts its peer off.
    static constexpr std::size_t kMaxQueuedPackets = 512;
    static constexpr std::size_t kMaxQueuedBytes = 1 << 20;
    static constexpr std::size_t kMaxHeldPackets = 32; // before the session is accepted
    static constexpr std::size_t kMaxPeers = 8;

    // Null (reason in `error`) when the address is bad or cannot be bound.
    static std::unique_ptr<PeerHost> Create(const PeerHostOptions& options, std::string& error);
    virtual ~PeerHost() = default;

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

} // namespace Keystone::Online::Detail
