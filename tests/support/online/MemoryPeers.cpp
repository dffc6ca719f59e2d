/*
 * Passes packets between endpoints in one process, by user id. Send puts a packet straight into
 * the receiver's inbox, the receiver's Serve moves it to a channel queue or holds it in the
 * sender's session until Accept, and Read takes it from the queue. Session requests and connect
 * failures gather as events until TakeEvents. One network mutex guards the state of every
 * endpoint, because Send and Close reach into the other one; it is not recursive, so no method may
 * call another locking one while it holds it.
 */
#include "tests/support/online/MemoryPeers.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/online/PeerProtocol.h"

namespace Keystone::Test
{

using namespace Online;

class MemoryPeerNetwork::Endpoint final : public PeerTransport
{
public:
    Endpoint(MemoryPeerNetwork& network, const PeerTransportOptions& options)
        : m_Network(network), m_Options(options)
    {
        std::lock_guard<std::mutex> guard(m_Network.m_Mutex);
        m_Network.m_Endpoints[m_Options.self] = this;
    }

    ~Endpoint() override
    {
        // Taking the id out under the lock means no Send or Close on another thread is still using
        // this endpoint's pointer.
        std::lock_guard<std::mutex> guard(m_Network.m_Mutex);
        m_Network.m_Endpoints.erase(m_Options.self);
    }

    // Any thread, as the real one.
    bool Send(UserId peer, const void* data, uint32_t size, bool, int channel) override
    {
        if (channel < 0 || channel >= kPeerChannels || size > kMaxPacketSize || peer == 0 ||
            peer == m_Options.self || (data == nullptr && size > 0))
            return false;
        std::lock_guard<std::mutex> guard(m_Network.m_Mutex);
        // Sending to a peer also accepts it, so its later packets go to the queues without raising
        // a request.
        m_Sessions[peer].accepted = true;
        auto target = m_Network.m_Endpoints.find(peer);
        if (target == m_Network.m_Endpoints.end() || m_Network.m_Unreachable.count(peer) != 0)
        {
            m_Sessions.erase(peer);
            m_Events.push_back({PeerEvent::Kind::ConnectFail, peer, P2PError::Timeout});
            return true; // as a real send: it fails later, by callback
        }
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Stamped with the receiver's serve count: at 4 serves and a delay of 2, due is 6 and the
        // packet arrives in the serve that makes the count 7, the third from now. With no delay it
        // arrives in the next one.
        target->second->m_Inbox.push_back({m_Options.self, channel, std::vector<uint8_t>(bytes, bytes + size),
                                           target->second->m_Serves + m_Network.m_Delay});
        return true;
    }

    void Serve() override
    {
        std::lock_guard<std::mutex> guard(m_Network.m_Mutex);
        ++m_Serves;
        // Stops at the first packet not yet due, so one sent later with a shorter delay waits
        // behind it and the order holds.
        while (!m_Inbox.empty() && m_Inbox.front().due < m_Serves)
        {
            Packet packet = std::move(m_Inbox.front());
            m_Inbox.pop_front();
            // A sender not seen before, or closed since, gets a fresh session here and so raises a
            // new request.
            Session& session = m_Sessions[packet.from];
            if (session.accepted)
            {
                m_Queues[packet.channel].push_back(std::move(packet));
                continue;
            }
            if (!session.requestRaised)
            {
                session.requestRaised = true;
                m_Events.push_back({PeerEvent::Kind::Request, packet.from, P2PError::None});
            }
            session.held.push_back(std::move(packet));
        }
    }

    bool Available(uint32_t* size, int channel) override
    {
        std::lock_guard<std::mutex> guard(m_Network.m_Mutex);
        if (channel < 0 || channel >= kPeerChannels || m_Queues[channel].empty())
            return false;
        if (size != nullptr)
            *size = static_cast<uint32_t>(m_Queues[channel].front().bytes.size());
        return true;
    }

    bool Read(void* destination, uint32_t capacity, uint32_t* size, UserId* sender, int channel) override
    {
        std::lock_guard<std::mutex> guard(m_Network.m_Mutex);
        if (channel < 0 || channel >= kPeerChannels || m_Queues[channel].empty())
            return false;
        Packet packet = std::move(m_Queues[channel].front());
        // Taken out before the size check: 10 bytes read into a buffer of 4 are lost, and size and
        // sender stay unwritten.
        m_Queues[channel].pop_front();
        if (packet.bytes.size() > capacity)
            return false;
        if (!packet.bytes.empty())
            std::memcpy(destination, packet.bytes.data(), packet.bytes.size());
        if (size != nullptr)
            *size = static_cast<uint32_t>(packet.bytes.size());
        if (sender != nullptr)
            *sender = packet.from;
        return true;
    }

    bool Accept(UserId peer) override
    {
        std::lock_guard<std::mutex> guard(m_Network.m_Mutex);
        Session& session = m_Sessions[peer];
        session.accepted = true;
        // Held packets join their queues in arrival order. With none held, this accepts the peer
        // ahead of its first packet, which then raises no request.
        for (Packet& packet : session.held)
            m_Queues[packet.channel].push_back(std::move(packet));
        session.held.clear();
        return true;
    }

    bool Close(UserId peer) override
    {
        std::lock_guard<std::mutex> guard(m_Network.m_Mutex);
        // Packets held for the peer go with its session; those queued or still in the inbox are
        // removed below.
        if (m_Sessions.erase(peer) == 0)
            return false;
        for (auto& queue : m_Queues)
            std::erase_if(queue, [&](const Packet& packet) { return packet.from == peer; });
        std::erase_if(m_Inbox, [&](const Packet& packet) { return packet.from == peer; });
        auto other = m_Network.m_Endpoints.find(peer);
        if (other != m_Network.m_Endpoints.end() && other->second->m_Sessions.erase(m_Options.self) != 0)
            other->second->m_Events.push_back(
                {PeerEvent::Kind::ConnectFail, m_Options.self, P2PError::Timeout});
        return true;
    }

    bool AddKnown(UserId, const std::string&) override { return true; }
    bool Flush(uint32_t) override { return true; }
    uint16_t Port() const override { return 0; }
    void SetLobby(LobbyId) override {}

    const std::string* PeerName(UserId peer) const override
    {
        std::lock_guard<std::mutex> guard(m_Network.m_Mutex);
        auto other = m_Network.m_Endpoints.find(peer);
        // Points into the other endpoint's own options, so it holds only as long as that endpoint
        // lives.
        return other == m_Network.m_Endpoints.end() ? nullptr : &other->second->m_Options.name;
    }

    std::vector<PeerEvent> TakeEvents() override
    {
        std::lock_guard<std::mutex> guard(m_Network.m_Mutex);
        std::vector<PeerEvent> events;
        events.swap(m_Events);
        return events;
    }

private:
    struct Packet
    {
        UserId from = 0;
        int channel = 0;
        std::vector<uint8_t> bytes;
        long due = 0; // the serve it arrives at or after
    };
    struct Session
    {
        bool accepted = false;
        bool requestRaised = false;
        std::vector<Packet> held;
    };

    MemoryPeerNetwork& m_Network;
    PeerTransportOptions m_Options;
    long m_Serves = 0;
    std::deque<Packet> m_Inbox;
    std::deque<Packet> m_Queues[kPeerChannels];
    std::map<UserId, Session> m_Sessions;
    std::vector<PeerEvent> m_Events;
};

MemoryPeerNetwork::Factory MemoryPeerNetwork::MakeFactory()
{
    return [this](const PeerTransportOptions& options) { return std::make_unique<Endpoint>(*this, options); };
}

void MemoryPeerNetwork::FailConnectsTo(UserId peer)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    // Checked when a packet is sent: those already in the peer's inbox still arrive, and the peer
    // itself can still send.
    m_Unreachable.insert(peer);
}

void MemoryPeerNetwork::SetDelay(int serves)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Delay = serves;
}

} // namespace Keystone::Test
