#include "platform/online/directory/DirectoryServer.h"

#include "platform/online/directory/detail/Enet.h"
#include "platform/online/directory/DirectoryTransport.h"

#include <algorithm>
#include <unordered_map>

namespace Keystone::Online::Directory
{

// The most clients one ENet host takes, and from one IPv4 address (one machine cannot take every
// place).
constexpr std::size_t kMaxClients = 4000;
constexpr std::size_t kMaxClientsPerAddress = 64;

struct DirectoryServer::Impl : ServiceLink
{
    explicit Impl(DirectoryService::LogFunction logFunction) : log(logFunction), service(*this, std::move(logFunction)) {}

    ~Impl() override
    {
        if (host)
        {
            for (auto& [connection, peer] : peers)
                enet_peer_disconnect_now(peer, 0);
            enet_host_destroy(host);
        }
    }

    void Send(ConnectionId connection, std::span<const uint8_t> bytes) override
    {
        auto it = peers.find(connection);
        if (it == peers.end())
            return;
        ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
        if (packet && enet_peer_send(it->second, 0, packet) != 0)
            enet_packet_destroy(packet);
    }

    void Close(ConnectionId connection) override
    {
        auto it = peers.find(connection);
        if (it == peers.end())
            return;
        // What was sent (a refusal's reason) goes out first; the peer is forgotten now, so
        // nothing it still sends reaches the service.
        it->second->data = nullptr;
        enet_peer_disconnect_later(it->second, 0);
        peers.erase(it);
    }

    static ConnectionId IdOf(const ENetPeer* peer) { return ConnectionId(reinterpret_cast<uintptr_t>(peer->data)); }

    DirectoryService::LogFunction log;
    DirectoryService service;
    ENetHost* host = nullptr;
    std::unordered_map<ConnectionId, ENetPeer*> peers;
    ConnectionId nextConnection = 1;
    uint32_t linkTimeoutMaxMs = kLinkTimeoutMaxMs;
};

DirectoryServer::DirectoryServer(DirectoryService::LogFunction log) : m_Impl(std::make_unique<Impl>(std::move(log))) {}
DirectoryServer::~DirectoryServer() = default;

bool DirectoryServer::Start(const std::string& host, uint16_t port, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    if (m_Impl->host)
        return fail("already listening");
    if (!Detail::EnsureEnet())
        return fail("ENet could not start");
    ENetAddress address{};
    address.port = port;
    if (enet_address_set_host_ip(&address, host.c_str()) != 0 && enet_address_set_host(&address, host.c_str()) != 0)
        return fail("unknown host \"" + host + "\"");
    m_Impl->host = enet_host_create(&address, kMaxClients, 1, 0, 0);
    if (!m_Impl->host)
        return fail("cannot listen at " + host + ":" + std::to_string(port) + " (address in use?)");
    m_Impl->host->maximumPacketSize = kMaxMessageBytes;
    m_Impl->host->maximumWaitingData = 2 * kMaxMessageBytes;
    m_Impl->host->duplicatePeers = kMaxClientsPerAddress;
    return true;
}

uint16_t DirectoryServer::Port() const
{
    if (!m_Impl->host)
        return 0;
    ENetAddress bound{};
    if (enet_socket_get_address(m_Impl->host->socket, &bound) != 0)
        return 0;
    return bound.port;
}

void DirectoryServer::Serve(uint32_t timeoutMs, uint64_t nowMs)
{
    if (!m_Impl->host)
        return;
    Impl& impl = *m_Impl;
    ENetEvent event;
    int got = enet_host_service(impl.host, &event, timeoutMs);
    while (got > 0)
    {
        switch (event.type)
        {
        case ENET_EVENT_TYPE_CONNECT:
        {
            const ConnectionId connection = impl.nextConnection++;
            event.peer->data = reinterpret_cast<void*>(uintptr_t(connection));
            impl.peers[connection] = event.peer;
            enet_peer_timeout(event.peer, 0, std::min(kLinkTimeoutMinMs, impl.linkTimeoutMaxMs), impl.linkTimeoutMaxMs);
            impl.service.OnConnect(connection, PeerAddress{Detail::WireAddress(event.peer->address), event.peer->address.port},
                                   nowMs);
            break;
        }
        case ENET_EVENT_TYPE_RECEIVE:
        {
            const ConnectionId connection = Impl::IdOf(event.peer);
            if (connection != 0)
            {
                if (event.channelID != 0 || !(event.packet->flags & ENET_PACKET_FLAG_RELIABLE))
                {
                    if (impl.log)
                        impl.log("lobby directory: closing a client that sent outside reliable channel 0");
                    impl.service.OnDisconnect(connection);
                    impl.Close(connection);
                }
                else
                    impl.service.OnMessage(connection, {event.packet->data, event.packet->dataLength}, nowMs);
            }
            enet_packet_destroy(event.packet);
            break;
        }
        case ENET_EVENT_TYPE_DISCONNECT:
        {
            const ConnectionId connection = Impl::IdOf(event.peer);
            event.peer->data = nullptr;
            if (connection != 0)
            {
                // Without the client's goodbye the link was lost (silence, or a client that
                // could not say it): the member's places wait for it a while.
                impl.peers.erase(connection);
                impl.service.OnDisconnect(connection, event.data != kLinkGoodbye, nowMs);
            }
            break;
        }
        case ENET_EVENT_TYPE_NONE:
            break;
        }
        got = enet_host_service(impl.host, &event, 0);
    }
    impl.service.Tick(nowMs);
    enet_host_flush(impl.host);
}

void DirectoryServer::SetLinkTimeout(uint32_t maxMs) { m_Impl->linkTimeoutMaxMs = std::max<uint32_t>(maxMs, 1); }

DirectoryService& DirectoryServer::Service() { return m_Impl->service; }
std::size_t DirectoryServer::ClientCount() const { return m_Impl->peers.size(); }

} // namespace Keystone::Online::Directory
