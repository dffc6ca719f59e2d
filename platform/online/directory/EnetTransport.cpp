#include "platform/online/directory/DirectoryTransport.h"

#include "platform/online/directory/detail/Enet.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Keystone::Online::Directory
{

namespace
{

// How often the link's own thread serves ENet when no traffic wakes it: its pings, resends and
// time-outs keep this pace whatever the caller's thread is doing.
constexpr uint32_t kLinkServiceMs = 10;
// What the directory may have waiting for a caller that does not read it (a game stalled in a
// level load) before the link is counted broken: far above what a directory sends.
constexpr std::size_t kMaxWaitingLinkBytes = 8 * kMaxMessageBytes;

// The client's ENet link to a directory, served by a thread of its own: a game whose main thread
// stalls (a slow frame, a level loading) still acknowledges the directory's traffic and sends its
// pings, so neither end counts the link lost. The caller's calls and the thread take turns on
// ENet under one lock; the thread keeps what arrives until the caller's Poll takes it.
class EnetTransport final : public ClientTransport
{
public:
    EnetTransport(std::string host, uint16_t port) : m_Host(std::move(host)), m_Port(port) {}
    ~EnetTransport() override
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Stop = true;
        }
        if (m_Thread.joinable())
            m_Thread.join();
        std::lock_guard<std::mutex> lock(m_Lock);
        CloseLocked();
        if (m_Enet)
            enet_host_destroy(m_Enet);
    }

    bool Connect() override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        CloseLocked();
        if (!m_Enet)
        {
            if (!Detail::EnsureEnet())
                return false;
            m_Enet = enet_host_create(nullptr, 1, 1, 0, 0);
            if (!m_Enet)
                return false;
            m_Enet->maximumPacketSize = kMaxMessageBytes;
            m_Enet->maximumWaitingData = 2 * kMaxMessageBytes;
            m_Thread = std::thread([this] { ServeLink(); });
        }
        ENetAddress address{};
        address.port = m_Port;
        if (enet_address_set_host(&address, m_Host.c_str()) != 0)
            return false;
        m_Peer = enet_host_connect(m_Enet, &address, 1, 0);
        if (!m_Peer)
            return false;
        // A directory that stopped answering is noticed within seconds, not ENet's half minute;
        // the limits are the directory's own for its clients.
        enet_peer_timeout(m_Peer, 0, kLinkTimeoutMinMs, kLinkTimeoutMaxMs);
        enet_host_flush(m_Enet);
        return true;
    }

    bool Send(std::span<const uint8_t> bytes) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_Peer || !m_Connected)
            return false;
        ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
        if (!packet)
            return false;
        if (enet_peer_send(m_Peer, 0, packet) != 0)
        {
            enet_packet_destroy(packet);
            return false;
        }
        enet_host_flush(m_Enet);
        return true;
    }

    void Close() override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        CloseLocked();
    }

    bool Poll(TransportEvent& out) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // What already waits on the socket is read now, not at the thread's next turn.
        if (m_Enet)
            ServeLocked();
        if (m_Events.empty())
            return false;
        out = std::move(m_Events.front());
        m_Events.pop_front();
        m_WaitingBytes -= out.bytes.size();
        return true;
    }

    void Wait(uint32_t timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_Events.empty(); });
    }

private:
    void CloseLocked()
    {
        if (m_Peer)
        {
            // Said on purpose: the directory gives up this user's places at once.
            enet_peer_disconnect_now(m_Peer, kLinkGoodbye);
            m_Peer = nullptr;
        }
        m_Connected = false;
        // Nothing more is told of the connection that ended.
        m_Events.clear();
        m_WaitingBytes = 0;
    }

    void Push(TransportEvent event)
    {
        m_WaitingBytes += event.bytes.size();
        m_Events.push_back(std::move(event));
        m_Arrived.notify_all();
    }

    // The link's thread: serves ENet until the transport ends, waiting on its socket in between.
    void ServeLink()
    {
        for (;;)
        {
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                if (m_Stop)
                    return;
                ServeLocked();
            }
            enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
            enet_socket_wait(m_Enet->socket, &condition, kLinkServiceMs);
        }
    }

    void ServeLocked()
    {
        ENetEvent event;
        while (enet_host_service(m_Enet, &event, 0) > 0)
        {
            switch (event.type)
            {
            case ENET_EVENT_TYPE_CONNECT:
                if (event.peer != m_Peer)
                    break;
                m_Connected = true;
                Push({TransportEvent::Kind::Connected, {}});
                break;
            case ENET_EVENT_TYPE_DISCONNECT:
                if (event.peer != m_Peer)
                    break;
                m_Peer = nullptr;
                m_Connected = false;
                Push({TransportEvent::Kind::Disconnected, {}});
                break;
            case ENET_EVENT_TYPE_RECEIVE:
            {
                if (event.peer == m_Peer && m_Connected)
                    Push({TransportEvent::Kind::Message,
                          {event.packet->data, event.packet->data + event.packet->dataLength}});
                enet_packet_destroy(event.packet);
                if (m_Peer && m_WaitingBytes > kMaxWaitingLinkBytes)
                {
                    // Nobody reads, and the directory keeps sending: the link is cut rather
                    // than the memory spent.
                    enet_peer_disconnect_now(m_Peer, 0);
                    m_Peer = nullptr;
                    m_Connected = false;
                    Push({TransportEvent::Kind::Disconnected, {}});
                }
                break;
            }
            case ENET_EVENT_TYPE_NONE:
                break;
            }
        }
        enet_host_flush(m_Enet);
    }

    std::string m_Host;
    uint16_t m_Port;
    std::mutex m_Lock; // ENet, the peer and the events
    std::condition_variable m_Arrived;
    std::thread m_Thread;
    bool m_Stop = false;
    ENetHost* m_Enet = nullptr;
    ENetPeer* m_Peer = nullptr;
    bool m_Connected = false;
    std::deque<TransportEvent> m_Events;
    std::size_t m_WaitingBytes = 0;
};

} // namespace

std::unique_ptr<ClientTransport> MakeEnetTransport(const std::string& host, uint16_t port)
{
    return std::make_unique<EnetTransport>(host, port);
}

} // namespace Keystone::Online::Directory
