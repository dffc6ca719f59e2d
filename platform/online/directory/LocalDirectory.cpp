/*
 * Joins clients and a directory service in one process without sockets. A transport's Send calls
 * straight into the service, whose answers go through State's Send and Close into the inbox of the
 * endpoint with that connection number, where they wait for Poll. Directory and transports share
 * one State, so it lives until the last of them is gone. Nothing here takes a lock, so all calls
 * must come from one thread.
 */
#include "platform/online/directory/DirectoryTransport.h"

#include <unordered_map>

namespace Keystone::Online::Directory
{

namespace
{

struct Endpoint
{
    std::deque<TransportEvent> inbox;
    ConnectionId connection = 0; // 0: not connected
};

} // namespace

struct LocalDirectory::State : ServiceLink
{
    State() : service(*this) {}

    void Send(ConnectionId connection, std::span<const uint8_t> bytes) override
    {
        auto it = endpoints.find(connection);
        if (it != endpoints.end())
            it->second->inbox.push_back({TransportEvent::Kind::Message, {bytes.begin(), bytes.end()}});
    }
    // The service's side ends the link: the client finds Disconnected after the messages already
    // queued, and the zeroed number makes its later Send return false.
    void Close(ConnectionId connection) override
    {
        auto it = endpoints.find(connection);
        if (it == endpoints.end())
            return;
        it->second->inbox.push_back({TransportEvent::Kind::Disconnected, {}});
        it->second->connection = 0;
        endpoints.erase(it);
    }

    DirectoryService service;
    // Not owned: each pointer is to a LocalTransport's m_Endpoint, so its entry must go before
    // that transport does.
    std::unordered_map<ConnectionId, Endpoint*> endpoints;
    ConnectionId nextConnection = 1;
    uint64_t nowMs = 0;
    bool down = false;
};

namespace
{

class LocalTransport final : public ClientTransport
{
public:
    LocalTransport(std::shared_ptr<LocalDirectory::State> state, PeerAddress address)
        : m_State(std::move(state)), m_Address(address)
    {
    }
    ~LocalTransport() override { Close(); }

    bool Connect() override
    {
        Close();
        if (m_State->down)
        {
            // A refused attempt still counts as started; the client learns of the failure from
            // Poll.
            m_Endpoint.inbox.push_back({TransportEvent::Kind::Disconnected, {}});
            return true;
        }
        m_Endpoint.connection = m_State->nextConnection++;
        m_State->endpoints[m_Endpoint.connection] = &m_Endpoint;
        // Each connection comes from its own port, as a new socket's would.
        PeerAddress address = m_Address;
        // With base port 5000, connection 3 appears as port 5003; the sum wraps at 16 bits.
        address.port = uint16_t(address.port + m_Endpoint.connection);
        m_State->service.OnConnect(m_Endpoint.connection, address);
        m_Endpoint.inbox.push_back({TransportEvent::Kind::Connected, {}});
        return true;
    }
    bool Send(std::span<const uint8_t> bytes) override
    {
        if (m_Endpoint.connection == 0)
            return false;
        m_State->service.OnMessage(m_Endpoint.connection, bytes, m_State->nowMs);
        return true;
    }
    void Close() override
    {
        if (m_Endpoint.connection != 0)
        {
            const ConnectionId connection = m_Endpoint.connection;
            // Unregistered before the service is told, so whatever it sends to this number in
            // OnDisconnect is dropped.
            m_State->endpoints.erase(connection);
            m_Endpoint.connection = 0;
            m_State->service.OnDisconnect(connection);
        }
        m_Endpoint.inbox.clear();
    }
    bool Poll(TransportEvent& event) override
    {
        if (m_Endpoint.inbox.empty())
            return false;
        event = std::move(m_Endpoint.inbox.front());
        m_Endpoint.inbox.pop_front();
        return true;
    }

private:
    std::shared_ptr<LocalDirectory::State> m_State;
    PeerAddress m_Address;
    Endpoint m_Endpoint;
};

} // namespace

LocalDirectory::LocalDirectory() : m_State(std::make_shared<State>()) {}
// Transports may outlive the directory; with State marked down, their later Connect calls end in
// Disconnected.
LocalDirectory::~LocalDirectory() { SetDown(true); }

std::unique_ptr<ClientTransport> LocalDirectory::MakeTransport(PeerAddress address)
{
    return std::make_unique<LocalTransport>(m_State, address);
}

DirectoryService& LocalDirectory::Service() { return m_State->service; }

void LocalDirectory::SetDown(bool down)
{
    m_State->down = down;
    if (!down)
        return;
    // Close erases the entry, so the loop takes a fresh begin() each round instead of keeping an
    // iterator.
    while (!m_State->endpoints.empty())
    {
        auto it = m_State->endpoints.begin();
        const ConnectionId connection = it->first;
        m_State->Close(connection);
        m_State->service.OnDisconnect(connection);
    }
}

void LocalDirectory::LoseLinks()
{
    while (!m_State->endpoints.empty())
    {
        const ConnectionId connection = m_State->endpoints.begin()->first;
        m_State->Close(connection);
        m_State->service.OnDisconnect(connection, true, m_State->nowMs);
    }
}

void LocalDirectory::SetTime(uint64_t nowMs) { m_State->nowMs = nowMs; }

} // namespace Keystone::Online::Directory
