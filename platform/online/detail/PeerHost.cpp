#include "platform/online/detail/PeerHost.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include <enet/enet.h>

#include "platform/online/PeerProtocol.h"
#include "platform/online/detail/Log.h"

namespace Keystone::Online::Detail
{

namespace
{

// ENet keeps process-wide state: started with the first host, ended with the last.
std::mutex g_EnetMutex;
int g_EnetUsers = 0;

bool AcquireEnet()
{
    std::lock_guard<std::mutex> guard(g_EnetMutex);
    if (g_EnetUsers == 0 && enet_initialize() != 0)
        return false;
    ++g_EnetUsers;
    return true;
}

void ReleaseEnet()
{
    std::lock_guard<std::mutex> guard(g_EnetMutex);
    if (--g_EnetUsers == 0)
        enet_deinitialize();
}

std::string AddressText(const ENetAddress& address)
{
    char host[32] = {};
    in_addr in{};
    in.s_addr = address.host;
    inet_ntop(AF_INET, &in, host, sizeof(host));
    return std::string(host) + ":" + std::to_string(address.port);
}

bool SameAddress(const ENetAddress& a, const ENetAddress& b)
{
    return a.host == b.host && a.port == b.port;
}

using Clock = std::chrono::steady_clock;

// The disconnect code of a link refused because the two users opened links to each other at once.
constexpr uint32_t kDisconnectDuplicate = 2;

struct Outgoing
{
    UserId peer = 0;
    std::vector<uint8_t> frame; // the DATA frame, header included
    bool reliable = true;
    int channel = 0;
};

struct PacketDeleter
{
    void operator()(ENetPacket* packet) const { enet_packet_destroy(packet); }
};
using PacketPtr = std::unique_ptr<ENetPacket, PacketDeleter>;

// A received DATA frame, kept in ENet's own packet: the payload follows the frame header.
struct Incoming
{
    UserId from = 0;
    PacketPtr packet;
    std::size_t Size() const { return packet->dataLength - kFrameHeaderSize; }
    const uint8_t* Payload() const { return packet->data + kFrameHeaderSize; }
};

struct Link
{
    ENetPeer* peer = nullptr;
    ENetAddress address{};
    bool outgoing = false;
    bool connected = false;
    bool helloIn = false;
    bool closing = false; // cut or superseded: its end raises nothing
    UserId id = 0;        // the target of an outgoing link; the HELLO's id once checked
    Clock::time_point opened{};
};

struct Session
{
    Link* link = nullptr;
    bool accepted = false;
    bool requestRaised = false;
    std::deque<Outgoing> pending; // waiting for the link's HELLO
    std::size_t pendingBytes = 0;
    std::optional<Clock::time_point> fullSince; // the receive queue reached its limit
    std::deque<Incoming> held[2];               // arrived before acceptance
    std::size_t heldPackets = 0;
    std::size_t queuedPackets = 0; // in the channel queues
    std::size_t queuedBytes = 0;
    std::string name;
};

class EnetPeerHost final : public PeerTransport
{
public:
    EnetPeerHost(const PeerTransportOptions& options, ENetHost* host)
        : m_Options(options), m_Host(host), m_Owner(std::this_thread::get_id())
    {
    }

    ~EnetPeerHost() override
    {
        // Tell every peer; what ENet cannot send right away is lost with the host.
        for (auto& link : m_Links)
        {
            if (link->peer != nullptr)
                enet_peer_disconnect_now(link->peer, 0);
        }
        enet_host_destroy(m_Host);
        ReleaseEnet();
    }

    bool Send(UserId peer, const void* data, uint32_t size, bool reliable, int channel) override
    {
        if (channel < 0 || channel >= kPeerChannels || size > kMaxPacketSize ||
            (data == nullptr && size > 0) || peer == 0 || peer == m_Options.self)
            return false;
        const bool owner = std::this_thread::get_id() == m_Owner;
        if (owner)
        {
            DrainCrossThread();
            // The common case: straight into an ENet packet on a greeted link.
            auto it = m_Sessions.find(peer);
            if (it != m_Sessions.end() && it->second.accepted && it->second.link != nullptr &&
                it->second.link->helloIn)
                return Transmit(*it->second.link, static_cast<const uint8_t*>(data), size, reliable, channel);
        }
        Outgoing out;
        out.peer = peer;
        out.reliable = reliable;
        out.channel = channel;
        out.frame.resize(kFrameHeaderSize + size);
        out.frame[0] = kFrameData;
        if (size > 0)
            std::memcpy(out.frame.data() + kFrameHeaderSize, data, size);
        if (!owner)
        {
            // ENet is single-threaded: the owning thread hands these over at its next serve.
            std::lock_guard<std::mutex> guard(m_QueueMutex);
            if (m_CrossThread.size() >= kMaxCrossThread)
                return false;
            m_CrossThread.push_back(std::move(out));
            m_CrossThreadCount.store(m_CrossThread.size(), std::memory_order_release);
            return true;
        }
        return SendOwned(std::move(out));
    }

    void Serve() override
    {
        DrainCrossThread();
        // The service sends what waits before it reads; a flush after it is only needed for what
        // the events handled in it queued (greetings, held sends, goodbyes). Another pass would
        // walk ENet's whole outgoing queue again, which is long while a peer's window is full.
        m_Unsent = false;
        ServiceEnet(0);
        CheckHelloTimeouts();
        if (m_Unsent)
            enet_host_flush(m_Host);
    }

    // The channel's queue, refilled from ENet when it ran dry while paused; null when nothing
    // waits (or no such channel).
    std::deque<Incoming>* Waiting(int channel)
    {
        if (channel < 0 || channel >= kPeerChannels)
            return nullptr;
        if (m_Queues[channel].empty())
            Refill();
        return m_Queues[channel].empty() ? nullptr : &m_Queues[channel];
    }

    bool Available(uint32_t* size, int channel) override
    {
        if (Waiting(channel) == nullptr)
            return false;
        if (size != nullptr)
            *size = static_cast<uint32_t>(m_Queues[channel].front().Size());
        return true;
    }

    bool Read(void* destination, uint32_t capacity, uint32_t* size, UserId* sender, int channel) override
    {
        std::deque<Incoming>* queue = Waiting(channel);
        if (queue == nullptr)
            return false;
        Incoming packet = std::move(queue->front());
        queue->pop_front();
        const std::size_t bytes = packet.Size();
        auto it = m_Sessions.find(packet.from);
        if (it != m_Sessions.end())
        {
            it->second.queuedPackets -= 1;
            it->second.queuedBytes -= bytes;
        }
        if (bytes > capacity || (destination == nullptr && bytes > 0))
        {
            Log("a packet of " + std::to_string(bytes) + " bytes from " + std::to_string(packet.from) +
                " was dropped: the reader offered " + std::to_string(capacity));
            return false;
        }
        if (bytes > 0)
            std::memcpy(destination, packet.Payload(), bytes);
        if (size != nullptr)
            *size = static_cast<uint32_t>(bytes);
        if (sender != nullptr)
            *sender = packet.from;
        return true;
    }

    bool Accept(UserId peer) override
    {
        if (peer == 0 || peer == m_Options.self)
            return false;
        // Accepting ahead of the first packet is allowed: the session then starts accepted.
        Session& session = m_Sessions[peer];
        if (session.accepted)
            return true;
        session.accepted = true;
        // What waited goes into the channel queues in the order it came.
        for (int channel = 0; channel < kPeerChannels; ++channel)
        {
            for (Incoming& packet : session.held[channel])
                Enqueue(peer, session, channel, std::move(packet));
            session.held[channel].clear();
        }
        session.heldPackets = 0;
        return true;
    }

    bool Close(UserId peer) override
    {
        auto it = m_Sessions.find(peer);
        if (it == m_Sessions.end())
            return false;
        EndSession(peer, false, P2PError::None);
        return true;
    }

    bool AddKnown(UserId peer, const std::string& address) override
    {
        uint32_t host = 0;
        uint16_t port = 0;
        if (peer == 0 || peer == m_Options.self || !ParseAddress(address, host, port) || host == 0 ||
            port == 0)
        {
            Log("the peer address \"" + address + "\" for " + std::to_string(peer) + " is not usable");
            return false;
        }
        ENetAddress known{};
        known.host = host;
        known.port = port;
        m_Known[peer] = known;
        return true;
    }

    bool Flush(uint32_t maxMs) override
    {
        DrainCrossThread();
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(std::min<uint32_t>(maxMs, 250));
        for (;;)
        {
            enet_host_flush(m_Host);
            if (AllAcknowledged())
                return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            ServiceEnet(static_cast<uint32_t>(std::min<long long>(left, 10)));
        }
    }

    uint16_t Port() const override { return m_Port; }
    void SetLobby(LobbyId lobby) override { m_Lobby = lobby; }

    const std::string* PeerName(UserId peer) const override
    {
        auto it = m_Sessions.find(peer);
        if (it == m_Sessions.end() || it->second.name.empty())
            return nullptr;
        return &it->second.name;
    }

    std::vector<PeerEvent> TakeEvents() override
    {
        std::vector<PeerEvent> events;
        events.swap(m_Events);
        return events;
    }

    void SetPort(uint16_t port) { m_Port = port; }

private:
    static constexpr std::size_t kMaxCrossThread = 8192;
    static constexpr std::chrono::seconds kMaxFullTime{1};
    // Sends waiting for a connection: as many as the cross-thread queue holds, so that a send
    // that queue took is not dropped here.
    static constexpr std::size_t kMaxPending = kMaxCrossThread;
    static constexpr std::size_t kMaxPendingBytes = 16u << 20;

    void DrainCrossThread()
    {
        if (m_CrossThreadCount.load(std::memory_order_acquire) == 0)
            return;
        std::vector<Outgoing> queued;
        {
            std::lock_guard<std::mutex> guard(m_QueueMutex);
            queued.swap(m_CrossThread);
            m_CrossThreadCount.store(0, std::memory_order_release);
        }
        for (Outgoing& out : queued)
            SendOwned(std::move(out));
    }

    bool SendOwned(Outgoing out)
    {
        Session& session = m_Sessions[out.peer];
        // Sending to a peer accepts its session.
        if (!session.accepted)
        {
            session.accepted = true;
            Accept(out.peer);
        }
        if (session.link != nullptr && session.link->helloIn)
            return Transmit(*session.link, out);
        if (session.pending.size() >= kMaxPending ||
            session.pendingBytes + out.frame.size() > kMaxPendingBytes)
        {
            Log("the send queue to " + std::to_string(out.peer) + " is full; a packet was dropped");
            return false;
        }
        const UserId peer = out.peer;
        session.pendingBytes += out.frame.size();
        session.pending.push_back(std::move(out));
        if (session.link == nullptr && !Connect(peer, session))
            return false;
        return true;
    }

    bool Transmit(Link& link, const Outgoing& out)
    {
        return Transmit(link, out.frame.data() + kFrameHeaderSize, out.frame.size() - kFrameHeaderSize,
                        out.reliable, out.channel);
    }

    bool Transmit(Link& link, const uint8_t* payload, std::size_t size, bool reliable, int channel)
    {
        ENetPacket* packet =
            enet_packet_create(nullptr, kFrameHeaderSize + size, reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
        if (packet == nullptr)
            return false;
        packet->data[0] = kFrameData;
        if (size > 0)
            std::memcpy(packet->data + kFrameHeaderSize, payload, size);
        if (enet_peer_send(link.peer, static_cast<enet_uint8>(channel), packet) != 0)
        {
            enet_packet_destroy(packet);
            return false;
        }
        m_Unsent = true;
        return true;
    }

    bool Connect(UserId peer, Session& session)
    {
        auto known = m_Known.find(peer);
        ENetPeer* enetPeer = nullptr;
        if (known != m_Known.end())
            enetPeer = enet_host_connect(m_Host, &known->second, kPeerChannels, kPeerProtocolVersion);
        if (enetPeer == nullptr)
        {
            Log(known == m_Known.end()
                    ? "no address is known for " + std::to_string(peer)
                    : "no room for another peer; " + std::to_string(peer) + " not reached");
            session.pending.clear();
            m_Events.push_back({PeerEvent::Kind::ConnectFail, peer, P2PError::NotRunning});
            m_Sessions.erase(peer);
            return false;
        }
        Link& link = NewLink(enetPeer, true);
        link.id = peer;
        session.link = &link;
        return true;
    }

    Link& NewLink(ENetPeer* peer, bool outgoing)
    {
        auto link = std::make_unique<Link>();
        link->peer = peer;
        link->address = peer->address;
        link->outgoing = outgoing;
        link->opened = Clock::now();
        peer->data = link.get();
        if (m_Options.peerTimeoutMs > 0)
            enet_peer_timeout(peer, 0, m_Options.peerTimeoutMs, m_Options.peerTimeoutMs);
        m_Links.push_back(std::move(link));
        return *m_Links.back();
    }

    // True when some session's receive queue is full. ENet is then left alone, so what else
    // comes waits in the socket and in ENet (its senders held back by the missing
    // acknowledgements) until the game reads. A queue full for longer than kMaxFullTime belongs
    // to a peer sending faster than the game reads: it is cut off.
    bool QueuesFull()
    {
        if (!m_MaybeFull)
            return false;
        m_MaybeFull = false;
        const Clock::time_point now = Clock::now();
        bool full = false;
        std::vector<UserId> flooding;
        for (auto& [id, session] : m_Sessions)
        {
            if (session.queuedPackets < kMaxQueuedPackets && session.queuedBytes < kMaxQueuedBytes)
            {
                session.fullSince.reset();
                continue;
            }
            if (!session.fullSince)
                session.fullSince = now;
            if (now - *session.fullSince > kMaxFullTime)
                flooding.push_back(id);
            else
                full = true;
        }
        for (UserId id : flooding)
            Overflow(id);
        m_MaybeFull = full;
        return full;
    }

    void ServiceEnet(uint32_t timeoutMs)
    {
        if (QueuesFull())
            return;
        ENetEvent event;
        int result = enet_host_service(m_Host, &event, timeoutMs);
        while (result > 0)
        {
            Handle(event);
            if (QueuesFull())
            {
                m_Paused = true;
                return;
            }
            result = enet_host_check_events(m_Host, &event);
        }
        m_Paused = false;
    }

    // Once the game has read a paused queue empty, the events ENet already received are taken
    // in (no socket traffic: that waits for the next serve).
    void Refill()
    {
        if (!m_Paused || QueuesFull())
            return;
        ENetEvent event;
        while (enet_host_check_events(m_Host, &event) > 0)
        {
            Handle(event);
            if (QueuesFull())
                return;
        }
        m_Paused = false;
    }

    void Handle(ENetEvent& event)
    {
        switch (event.type)
        {
            case ENET_EVENT_TYPE_CONNECT:
            {
                Link* link = static_cast<Link*>(event.peer->data);
                if (link == nullptr)
                {
                    link = &NewLink(event.peer, false);
                    if (!AdoptIncoming(*link))
                        break;
                }
                link->connected = true;
                link->opened = Clock::now();
                Hello hello;
                hello.user = m_Options.self;
                hello.lobby = m_Lobby;
                hello.name = m_Options.name;
                const std::vector<uint8_t> frame = WriteHello(hello);
                ENetPacket* packet =
                    enet_packet_create(frame.data(), frame.size(), ENET_PACKET_FLAG_RELIABLE);
                if (packet != nullptr && enet_peer_send(event.peer, 0, packet) != 0)
                    enet_packet_destroy(packet);
                m_Unsent = true;
                break;
            }
            case ENET_EVENT_TYPE_RECEIVE:
            {
                PacketPtr packet(event.packet);
                Link* link = static_cast<Link*>(event.peer->data);
                if (link != nullptr)
                    Receive(*link, event.channelID, std::move(packet));
                break;
            }
            case ENET_EVENT_TYPE_DISCONNECT:
            {
                Link* link = static_cast<Link*>(event.peer->data);
                event.peer->data = nullptr;
                if (link != nullptr)
                    LinkEnded(*link, event.data);
                break;
            }
            case ENET_EVENT_TYPE_NONE:
                break;
        }
    }

    // An incoming link from the address of a known user: one link per pair of users, decided
    // before either side greets, so no packet ever travels on a link the other side drops. When
    // both opened a link at once, the one opened by the smaller id stays. False when this link
    // was refused (it is gone then).
    bool AdoptIncoming(Link& link)
    {
        UserId user = 0;
        for (const auto& [id, address] : m_Known)
        {
            if (SameAddress(address, link.address))
                user = id;
        }
        if (user == 0)
            return true; // its HELLO is refused
        link.id = user;
        auto it = m_Sessions.find(user);
        if (it == m_Sessions.end())
            return true;
        Session& session = it->second;
        if (session.link != nullptr && session.link != &link)
        {
            if (m_Options.self < user)
            {
                link.closing = true;
                enet_peer_disconnect_now(link.peer, kDisconnectDuplicate);
                ForgetLink(link);
                return false;
            }
            Link* mine = session.link;
            session.link = nullptr;
            Drop(*mine);
        }
        session.link = &link;
        return true;
    }

    void Receive(Link& link, int channel, PacketPtr frame)
    {
        const uint8_t* data = frame->data;
        const std::size_t size = frame->dataLength;
        if (link.closing)
            return;
        if (channel >= kPeerChannels)
            return; // ENet clamps channels to ours; anything else is dropped
        if (!link.helloIn)
        {
            Hello hello;
            std::string error;
            if (channel != 0 || !ReadHello(data, size, hello, error))
                return Cut(link, channel != 0 ? "data before HELLO" : error);
            ReceiveHello(link, hello);
            return;
        }
        const uint8_t* payload = nullptr;
        std::size_t payloadSize = 0;
        std::string error;
        if (!ReadDataFrame(data, size, payload, payloadSize, error))
            return Cut(link, error);
        auto it = m_Sessions.find(link.id);
        if (it == m_Sessions.end())
            return;
        Session& session = it->second;
        Incoming packet{link.id, std::move(frame)};
        if (!session.accepted)
        {
            if (!session.requestRaised)
            {
                session.requestRaised = true;
                m_Events.push_back({PeerEvent::Kind::Request, link.id, P2PError::None});
            }
            if (session.heldPackets >= kMaxHeldPackets)
                return Overflow(link.id);
            session.held[channel].push_back(std::move(packet));
            session.heldPackets += 1;
            return;
        }
        // The queue limits are kept by leaving ENet alone while a queue is full (QueuesFull).
        Enqueue(link.id, session, channel, std::move(packet));
    }

    void ReceiveHello(Link& link, const Hello& hello)
    {
        // The id must be the one this address was given (by the lobby or by the caller), and a
        // link must reach the user it was opened for (or, incoming, whose address it came from).
        auto known = m_Known.find(hello.user);
        if (hello.user == m_Options.self || (link.id != 0 && hello.user != link.id) ||
            known == m_Known.end() || !SameAddress(known->second, link.address))
            return Cut(link,
                       "HELLO claims user " + std::to_string(hello.user) + ", not known at this address");
        link.id = hello.user;
        Session& session = m_Sessions[hello.user];
        if (session.link != nullptr && session.link != &link)
        {
            // Both sides opened a link at once: both keep the one opened by the smaller id.
            const UserId mine = link.outgoing ? m_Options.self : hello.user;
            const UserId theirs = session.link->outgoing ? m_Options.self : hello.user;
            if (theirs < mine || (theirs == mine && session.link->helloIn))
            {
                Drop(link);
                return;
            }
            Link* superseded = session.link;
            session.link = nullptr;
            Drop(*superseded);
        }
        link.helloIn = true;
        session.link = &link;
        session.name = hello.name;
        while (!session.pending.empty())
        {
            Transmit(link, session.pending.front());
            session.pending.pop_front();
        }
        session.pendingBytes = 0;
    }

    void Enqueue(UserId from, Session& session, int channel, Incoming packet)
    {
        session.queuedPackets += 1;
        session.queuedBytes += packet.Size();
        if (session.queuedPackets >= kMaxQueuedPackets || session.queuedBytes >= kMaxQueuedBytes)
            m_MaybeFull = true;
        m_Queues[channel].push_back(std::move(packet));
        (void)from;
    }

    void Overflow(UserId peer)
    {
        Log("peer " + std::to_string(peer) + " overflowed its receive queue and was cut off");
        EndSession(peer, true, P2PError::Refused);
    }

    // Cuts a link that broke the protocol, logged once per address.
    void Cut(Link& link, const std::string& reason)
    {
        const std::string address = AddressText(link.address);
        if (m_LoggedAddresses.insert(address).second)
            Log("peer at " + address + " cut off: " + reason);
        if (link.helloIn)
            return EndSession(link.id, true, P2PError::Refused);
        const bool failsSend = link.outgoing && link.id != 0;
        const UserId target = link.id;
        auto session = m_Sessions.find(target);
        if (failsSend && session != m_Sessions.end() && session->second.link == &link)
            session->second.link = nullptr;
        enet_peer_disconnect_now(link.peer, 0);
        ForgetLink(link);
        // An outgoing link names its user: the sends that opened it failed.
        if (failsSend && session != m_Sessions.end() && session->second.link == nullptr)
            FailSession(target, P2PError::Refused);
    }

    // Closes a link: a connected one says goodbye after what is queued (its end arrives as an
    // event); one still connecting is dropped at once.
    void Drop(Link& link)
    {
        link.closing = true;
        if (link.peer == nullptr)
            return;
        if (link.connected)
        {
            enet_peer_disconnect_later(link.peer, 0);
            m_Unsent = true;
            return;
        }
        enet_peer_reset(link.peer);
        ForgetLink(link);
    }

    // Ends a session: its link closed, its waiting packets dropped; `raise` tells the caller.
    void EndSession(UserId peer, bool raise, P2PError error)
    {
        auto it = m_Sessions.find(peer);
        if (it == m_Sessions.end())
            return;
        Link* link = it->second.link;
        it->second.link = nullptr;
        if (link != nullptr)
            Drop(*link);
        for (auto& queue : m_Queues)
            queue.erase(std::remove_if(queue.begin(), queue.end(),
                                       [&](const Incoming& packet) { return packet.from == peer; }),
                        queue.end());
        m_Sessions.erase(it);
        if (raise)
            m_Events.push_back({PeerEvent::Kind::ConnectFail, peer, error});
    }

    // A session whose link failed without a session end of its own: the waiting sends go.
    void FailSession(UserId peer, P2PError error)
    {
        auto it = m_Sessions.find(peer);
        if (it == m_Sessions.end())
            return;
        it->second.link = nullptr;
        it->second.pending.clear();
        it->second.pendingBytes = 0;
        for (auto& held : it->second.held)
            held.clear();
        it->second.heldPackets = 0;
        m_Sessions.erase(it);
        m_Events.push_back({PeerEvent::Kind::ConnectFail, peer, error});
    }

    void LinkEnded(Link& link, uint32_t reason)
    {
        if (!link.closing && link.id != 0)
        {
            auto it = m_Sessions.find(link.id);
            if (it != m_Sessions.end() && it->second.link == &link)
            {
                it->second.link = nullptr;
                // The peer keeps the link it opened to us: ours carried nothing, and what waits
                // goes on theirs once it greets (or on a new link at the next send).
                if (reason == kDisconnectDuplicate && !link.helloIn)
                {
                    ForgetLink(link);
                    return;
                }
                FailSession(link.id, P2PError::Timeout);
            }
        }
        else if (link.id != 0)
        {
            auto it = m_Sessions.find(link.id);
            if (it != m_Sessions.end() && it->second.link == &link)
                it->second.link = nullptr;
        }
        ForgetLink(link);
    }

    void ForgetLink(Link& link)
    {
        if (link.peer != nullptr)
            link.peer->data = nullptr;
        link.peer = nullptr;
        m_Links.erase(std::remove_if(m_Links.begin(), m_Links.end(),
                                     [&](const std::unique_ptr<Link>& l) { return l.get() == &link; }),
                      m_Links.end());
    }

    void CheckHelloTimeouts()
    {
        const Clock::time_point now = Clock::now();
        const auto limit = std::chrono::milliseconds(m_Options.helloTimeoutMs);
        std::vector<Link*> late;
        for (auto& link : m_Links)
        {
            if (link->connected && !link->helloIn && !link->closing && now - link->opened > limit)
                late.push_back(link.get());
        }
        for (Link* link : late)
            Cut(*link, "no HELLO in time");
    }

    bool AllAcknowledged() const
    {
        for (const auto& link : m_Links)
        {
            if (link->peer == nullptr || link->peer->state != ENET_PEER_STATE_CONNECTED)
                continue;
            if (!enet_list_empty(&link->peer->outgoingCommands) ||
                !enet_list_empty(&link->peer->sentReliableCommands))
                return false;
        }
        for (const auto& [id, session] : m_Sessions)
        {
            if (!session.pending.empty())
                return false;
        }
        return true;
    }

    PeerTransportOptions m_Options;
    ENetHost* m_Host;
    std::thread::id m_Owner;
    uint16_t m_Port = 0;
    LobbyId m_Lobby = 0;
    std::mutex m_QueueMutex;
    std::vector<Outgoing> m_CrossThread;
    std::atomic<std::size_t> m_CrossThreadCount{0};
    bool m_MaybeFull = false; // some receive queue may be at its limit
    bool m_Paused = false;    // ENet holds received events back for a full queue
    bool m_Unsent = false;    // something was given to ENet since its last send pass
    std::vector<std::unique_ptr<Link>> m_Links;
    std::unordered_map<UserId, Session> m_Sessions;
    std::unordered_map<UserId, ENetAddress> m_Known;
    std::deque<Incoming> m_Queues[kPeerChannels];
    std::vector<PeerEvent> m_Events;
    std::set<std::string> m_LoggedAddresses;
};

} // namespace

bool ParseAddress(const std::string& text, uint32_t& hostNetworkOrder, uint16_t& port)
{
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() || text.size() - colon > 6)
        return false;
    const std::string host = text.substr(0, colon);
    unsigned value = 0;
    for (std::size_t i = colon + 1; i < text.size(); ++i)
    {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    if (value > 65535)
        return false;
    in_addr in{};
    if (inet_pton(AF_INET, host.c_str(), &in) != 1)
        return false;
    hostNetworkOrder = in.s_addr;
    port = static_cast<uint16_t>(value);
    return true;
}

std::unique_ptr<PeerTransport> CreateEnetTransport(const PeerTransportOptions& options, std::string& error)
{
    uint32_t host = 0;
    uint16_t port = 0;
    if (!ParseAddress(options.address, host, port))
    {
        error = "the network address \"" + options.address + "\" is not a.b.c.d:port";
        return nullptr;
    }
    if (!AcquireEnet())
    {
        error = "ENet did not start";
        return nullptr;
    }
    ENetAddress address{};
    address.host = host;
    address.port = port;
    ENetHost* enetHost = enet_host_create(&address, PeerTransport::kMaxPeers, kPeerChannels, 0, 0);
    if (enetHost == nullptr)
    {
        ReleaseEnet();
        error = "cannot bind " + options.address;
        return nullptr;
    }
    // Refused before assembly: nothing longer than the largest frame is ever buffered.
    enetHost->maximumPacketSize = kMaxPacketSize + kFrameHeaderSize;
    enetHost->maximumWaitingData = 2 * PeerTransport::kMaxQueuedBytes;
    enetHost->duplicatePeers = PeerTransport::kMaxPeers;
    ENetAddress bound{};
    enet_socket_get_address(enetHost->socket, &bound);
    auto peerHost = std::make_unique<EnetPeerHost>(options, enetHost);
    peerHost->SetPort(bound.port);
    return peerHost;
}

} // namespace Keystone::Online::Detail
