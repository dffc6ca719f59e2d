// How a client reaches a lobby directory: over ENet to a service at an address, or inside the
// process to a `LocalDirectory` (tests). One connection at a time; its calls come from one thread.
// The ENet link is served by a thread of its own, so a caller that stalls keeps it.
#pragma once

#include "platform/online/directory/DirectoryService.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Keystone::Online::Directory
{

struct TransportEvent
{
    enum class Kind
    {
        Connected,
        Message,
        Disconnected, // the connection ended, or a connection attempt failed
    };
    Kind kind = Kind::Message;
    std::vector<uint8_t> bytes;
};

class ClientTransport
{
public:
    virtual ~ClientTransport() = default;
    // Starts a connection attempt; its end is reported as Connected or Disconnected. False
    // when the attempt could not even start (reported as nothing).
    virtual bool Connect() = 0;
    // One message, reliably and in order; false when not connected.
    virtual bool Send(std::span<const uint8_t> bytes) = 0;
    // Ends the connection at once; nothing more is reported of it.
    virtual void Close() = 0;
    // Serves the transport and hands out the next event, false when none waits.
    virtual bool Poll(TransportEvent& event) = 0;
    // Waits up to `timeoutMs` for an event to hand out (nothing is consumed); the in-process
    // transport never waits.
    virtual void Wait(uint32_t timeoutMs) {}
};

// How long either end of an ENet directory link waits for the other before it counts the link
// lost: at least kLinkTimeoutMinMs, and at most kLinkTimeoutMaxMs of silence. Both ends wait
// alike. Neither limit bounds how long a game's frame may take: the client's link is served by a
// thread of its own, so a main thread busy loading a level for longer leaves it answering.
inline constexpr uint32_t kLinkTimeoutMinMs = 5000;
inline constexpr uint32_t kLinkTimeoutMaxMs = 15000;
// The ENet disconnect data of a client that ends its link on purpose; any other end (silence,
// data 0) is a lost link, whose member's places the directory holds a while.
inline constexpr uint32_t kLinkGoodbye = 1;

// An ENet client connection to "host:port" (the host a name or a dotted IPv4 address, looked up
// at each attempt). Messages above kMaxMessageBytes are refused by ENet before assembly.
std::unique_ptr<ClientTransport> MakeEnetTransport(const std::string& host, uint16_t port);

// A directory inside the process: a `DirectoryService` whose connections are in-memory queues.
// Delivery to the service happens inside the client's `Send`; delivery to a client at its next
// `Poll`. `SetDown(true)` refuses new connections and ends the current ones, as a stopped
// service would.
class LocalDirectory
{
public:
    LocalDirectory();
    ~LocalDirectory();

    // A transport whose connections come from `address` as the service sees it.
    std::unique_ptr<ClientTransport> MakeTransport(PeerAddress address);
    DirectoryService& Service();
    void SetDown(bool down);
    // Ends the current connections as a network fault would: the service counts each link lost
    // (its member's places held), the clients see it end.
    void LoseLinks();
    // The time the service is given with each message (rate limits).
    void SetTime(uint64_t nowMs);

    struct State;

private:
    std::shared_ptr<State> m_State;
};

} // namespace Keystone::Online::Directory
