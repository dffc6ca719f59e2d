#include "platform/online/directory/DirectoryTransport.h"

#include "platform/online/directory/detail/Enet.h"

namespace Keystone::Online::Directory
{

namespace
{

class EnetTransport final : public ClientTransport
{
public:
    EnetTransport(std::string host, uint16_t port) : m_Host(std::move(host)), m_Port(port) {}
    ~EnetTransport() override
    {
        Close();
        if (m_Enet)
            enet_host_destroy(m_Enet);
    }

    bool Connect() override
    {
        Close();
        if (!m_Enet)
        {
            if (!Detail::EnsureEnet())
                return false;
            m_Enet = enet_host_create(nullptr, 1, 1, 0, 0);
            if (!m_Enet)
                return false;
            m_Enet->maximumPacketSize = kMaxMessageBytes;
            m_Enet->maximumWaitingData = 2 * kMaxMessageBytes;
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
        return true;
    }

    bool Send(std::span<const uint8_t> bytes) override
    {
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
        if (m_Peer)
        {
            enet_peer_disconnect_now(m_Peer, 0);
            m_Peer = nullptr;
        }
        m_Connected = false;
    }

    bool Poll(TransportEvent& out) override
    {
        if (!m_Enet)
            return false;
        ENetEvent event;
        while (enet_host_service(m_Enet, &event, 0) > 0)
        {
            switch (event.type)
            {
            case ENET_EVENT_TYPE_CONNECT:
                if (event.peer != m_Peer)
                    break;
                m_Connected = true;
                out = {TransportEvent::Kind::Connected, {}};
                return true;
            case ENET_EVENT_TYPE_DISCONNECT:
                if (event.peer != m_Peer)
                    break;
                m_Peer = nullptr;
                m_Connected = false;
                out = {TransportEvent::Kind::Disconnected, {}};
                return true;
            case ENET_EVENT_TYPE_RECEIVE:
            {
                const bool ours = event.peer == m_Peer && m_Connected;
                out = {TransportEvent::Kind::Message,
                       {event.packet->data, event.packet->data + event.packet->dataLength}};
                enet_packet_destroy(event.packet);
                if (ours)
                    return true;
                break;
            }
            case ENET_EVENT_TYPE_NONE:
                break;
            }
        }
        return false;
    }

    void Wait(uint32_t timeoutMs) override
    {
        if (!m_Enet)
            return;
        enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
        enet_socket_wait(m_Enet->socket, &condition, timeoutMs);
    }

private:
    std::string m_Host;
    uint16_t m_Port;
    ENetHost* m_Enet = nullptr;
    ENetPeer* m_Peer = nullptr;
    bool m_Connected = false;
};

} // namespace

std::unique_ptr<ClientTransport> MakeEnetTransport(const std::string& host, uint16_t port)
{
    return std::make_unique<EnetTransport>(host, port);
}

} // namespace Keystone::Online::Directory
