// DirectoryService: the lobby directory itself, apart from any transport. A transport (the ENet
// server, or the in-process one tests use) reports connections, messages and disconnections, and
// carries what the service sends back through its `ServiceLink`. Single-threaded; time comes from
// the caller, in milliseconds of any steady clock.
#pragma once

#include "platform/online/directory/DirectoryProtocol.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace Keystone::Online::Directory
{

using ConnectionId = uint64_t;

// Where a connection came from: IPv4 (first octet in the low byte) and port.
struct PeerAddress
{
    uint32_t host = 0;
    uint16_t port = 0;
    bool operator==(const PeerAddress&) const = default;
};

class ServiceLink
{
public:
    virtual ~ServiceLink() = default;
    // One message to one connection, reliably and in order.
    virtual void Send(ConnectionId connection, std::span<const uint8_t> bytes) = 0;
    // Ends a connection after what was sent to it; the service has already forgotten it.
    virtual void Close(ConnectionId connection) = 0;
};

// What the program's "list" command and the tests see of a lobby.
struct LobbySummary
{
    LobbyId id = 0;
    UserId owner = 0;
    LobbyType type = LobbyType::Public;
    uint8_t maxMembers = 0;
    bool joinable = true;
    std::vector<MemberRecord> members;
    LobbyData data;
};

class DirectoryService
{
public:
    using LogFunction = std::function<void(const std::string&)>;

    // `idSeed` 0 draws lobby ids nobody can foresee; another value gives the same ids every run
    // (fuzzing, whose inputs must name them).
    explicit DirectoryService(ServiceLink& link, LogFunction log = {}, uint64_t idSeed = 0);
    ~DirectoryService();
    DirectoryService(const DirectoryService&) = delete;
    DirectoryService& operator=(const DirectoryService&) = delete;

    // A connection that has not signed in within kSignInTimeoutMs is closed by `Tick`.
    static constexpr uint64_t kSignInTimeoutMs = 5000;
    // How long a member whose link was lost keeps its places: the client notices the loss within
    // the link's time-out and signs in again at once.
    static constexpr uint64_t kHoldPlacesMs = 30000;

    void OnConnect(ConnectionId connection, PeerAddress address, uint64_t nowMs = 0);
    // One whole message. Malformed or unknown ones, and anything but SIGN_IN first, close the
    // connection; more than 64 a second are dropped, and a minute of that closes it.
    void OnMessage(ConnectionId connection, std::span<const uint8_t> bytes, uint64_t nowMs);
    // The connection is gone: its user leaves every lobby. A link `lost` (gone silent, or ended
    // without the client's goodbye) keeps its user's places for kHoldPlacesMs instead: the same
    // user signing in again from the same IPv4 address takes each back by joining it, as a member
    // already; a sign-in from elsewhere, a leave or the end of the time gives them up.
    void OnDisconnect(ConnectionId connection, bool lost = false, uint64_t nowMs = 0);
    // Closes the connections that did not sign in in time and gives up the places held too long.
    void Tick(uint64_t nowMs);

    // An invitation on a member's behalf (the program's "invite" command), under the rules of
    // INVITE.
    RequestCode Invite(LobbyId lobby, UserId from, UserId invitee);

    std::vector<LobbySummary> Lobbies() const; // in creation order
    std::size_t ConnectionCount() const;
    std::size_t SignedInCount() const;

private:
    struct Session;
    struct Lobby;
    struct Held; // the places of a member whose link was lost

    void Handle(Session& session, const ClientMessage& message);
    void HandleSignIn(Session& session, const SignIn& message);
    void HandleCreate(Session& session, const CreateLobby& message);
    void HandleJoin(Session& session, const JoinLobby& message);
    void HandleList(Session& session, const RequestList& message);
    RequestCode Leave(Session& session, LobbyId lobby);
    // Takes `user` out of the lobby's members: ownership passes on, an empty lobby goes.
    void RemoveMember(UserId user, LobbyId lobby);
    void ReleaseHeld(UserId user);
    bool HeldIn(UserId user, LobbyId lobby) const;
    // The lobbies the session's user is in, its held places among them (the limits count both).
    std::vector<LobbyId> PlacesOf(const Session& session) const;
    bool HasFriend(UserId user, UserId friendId) const; // a signed-in or held user's friend list
    // The lobby when `session`'s user owns it, else null and why.
    Lobby* OwnedBy(const Session& session, LobbyId id, RequestCode& refusal);
    RequestCode SetJoinableFor(Session& session, const SetJoinable& message);
    RequestCode SetDataFor(Session& session, const SetLobbyData& message);
    bool CountMessage(Session& session, uint64_t nowMs);

    void Send(ConnectionId connection, const ServiceMessage& message);
    void Drop(Session& session, const std::string& why);
    void Broadcast(const Lobby& lobby);
    LobbyState StateOf(const Lobby& lobby) const;
    Session* SessionOf(UserId user);
    const Session* SessionOf(UserId user) const;
    bool MayJoin(const Lobby& lobby, UserId user) const;
    bool Visible(const Lobby& lobby, UserId user) const;
    LobbyId NewLobbyId();
    void Log(const std::string& line) const;

    ServiceLink& m_Link;
    LogFunction m_Log;
    std::unordered_map<ConnectionId, std::unique_ptr<Session>> m_Sessions;
    std::unordered_map<UserId, ConnectionId> m_Users;
    std::unordered_map<UserId, std::unique_ptr<Held>> m_Held;
    std::map<LobbyId, std::unique_ptr<Lobby>> m_Lobbies;
    std::vector<LobbyId> m_Order; // creation order
    uint64_t m_IdState;
    uint64_t m_NowMs = 0; // the time of the message being handled
};

} // namespace Keystone::Online::Directory
