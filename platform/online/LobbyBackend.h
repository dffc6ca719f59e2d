// LobbyBackend: what the online layer's lobby calls (`Online::Matchmaking`) run on. One backend
// serves one signed-in client; the in-memory one serves tests inside one process, the directory
// one serves processes on a machine or a LAN through the lobby directory service.
//
// Threading: every call, and every event, happens on the client's owning thread. Requests that
// need an answer from elsewhere (create, join, list) return at once; their answers, and whatever
// the service pushes (lobby state, invitations), are handed to the `LobbyEvents` given to `Poll`,
// and only from inside `Poll`, which the client calls from its `RunCallbacks`. A request that
// cannot be served (no service, not signed in) is still answered, by an event carrying the
// failure, at the next `Poll`: never silence.
//
// Everything a backend answers about lobbies came from outside this process; callers treat names,
// keys, values and addresses as untrusted text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Keystone::Online
{

using UserId = uint64_t;  // never 0 for a real user
using LobbyId = uint64_t; // 0: none; a directory's ids have the top bit set, never a user id

// How visible a lobby is. The values are the wire's and the game's.
enum class LobbyType : int32_t
{
    Private = 0,     // joinable by invitation only
    FriendsOnly = 1, // listed to, and joinable by, users in the owner's friend list
    Public = 2,
};

// The outcome of a lobby creation.
enum class LobbyCreateResult : int32_t
{
    OK = 1,
    Failed = 2,       // refused for another reason (bad arguments)
    NoDirectory = 3,  // no lobby service reachable
    LimitReached = 4, // the service's lobby limit, or this user already owns one
};

// The answer to entering a lobby (joining it, or having created it).
enum class LobbyEnterResponse : int32_t
{
    Success = 1,
    DoesNotExist = 2,
    NotAllowed = 3, // not joinable, or friends-only and not the owner's friend
    Full = 4,
    Error = 5,       // no service, not signed in, or a malformed answer
    LimitReached = 6 // this user is already in another lobby
};

// One member of a joined lobby as the service knows it. `host` is the numeric IPv4 address the
// service saw the member's connection come from ("127.0.0.1"), `peerPort` the port the member
// said its peer channels listen on; together they are where the member's peer traffic comes from.
struct LobbyMember
{
    UserId id = 0;
    std::string name;
    std::string host;
    uint16_t peerPort = 0;
};

// Who the backend signs in as, given once by `Start`.
struct LobbyUser
{
    UserId id = 0;
    std::string name;             // UTF-8, at most 32 bytes
    uint16_t peerPort = 0;        // the port of the client's peer channels (0: none)
    std::vector<UserId> friends;  // the local friend list (at most 256 are announced)
};

// The answers and pushes. Called by a backend only from inside its `Poll`.
class LobbyEvents
{
public:
    virtual ~LobbyEvents() = default;
    // A `CreateLobby` answered. On OK the lobby is entered too: `OnLobbyEntered` follows.
    virtual void OnLobbyCreated(LobbyCreateResult result, LobbyId lobby) = 0;
    // A `JoinLobby` answered, or the lobby just created entered.
    virtual void OnLobbyEntered(LobbyId lobby, LobbyEnterResponse response) = 0;
    // A joined lobby's owner, members or data changed (members' addresses included); read them
    // back through the backend's getters.
    virtual void OnLobbyChanged(LobbyId lobby) = 0;
    // An invitation from `from` to `lobby`. The face raises the game's join request only when
    // `from` is in the local friend list.
    virtual void OnInvited(LobbyId lobby, UserId from) = 0;
    // A `RequestLobbyList` answered: the lobbies in the service's order (at most 50). `failed`
    // when the list could not be asked for (no service); `lobbies` is empty then.
    virtual void OnLobbyList(uint64_t requestId, bool failed, const std::vector<LobbyId>& lobbies) = 0;
};

class LobbyBackend
{
public:
    virtual ~LobbyBackend() = default;

    // Signs in as `user` (a directory backend keeps trying while no service answers). Called
    // once, before any other call.
    virtual void Start(const LobbyUser& user) = 0;
    // Serves the backend's transport and hands every answer and push that arrived to `events`.
    virtual void Poll(LobbyEvents& events) = 0;

    // --- Requests answered through the events ------------------------------------------------
    // `maxMembers` is asked for (the service caps it at 8).
    virtual void CreateLobby(LobbyType type, int32_t maxMembers) = 0;
    virtual void JoinLobby(LobbyId lobby) = 0;
    // Asks for the lobby list; the answer carries `requestId`.
    virtual void RequestLobbyList(uint64_t requestId) = 0;

    // --- Requests with no answer event ---------------------------------------------------------
    // Leaves a joined lobby; nothing when not in it.
    virtual void LeaveLobby(LobbyId lobby) = 0;
    // Owner only: false when this user does not own the lobby (or no service).
    virtual bool SetLobbyJoinable(LobbyId lobby, bool joinable) = 0;
    // Owner only, keys 1-32 characters of [A-Za-z0-9_], values at most 255 bytes without NUL:
    // false otherwise (or no service). The new value is readable at once.
    virtual bool SetLobbyData(LobbyId lobby, const std::string& key, const std::string& value) = 0;
    // Members only, to a user whose friend list holds this user (the service checks the
    // latter): false when it cannot be sent.
    virtual bool InviteUserToLobby(LobbyId lobby, UserId invitee) = 0;

    // --- What is known, for joined lobbies and those of the last list result --------------------
    // Empty text when the key, or the lobby, is unknown.
    virtual std::string GetLobbyData(LobbyId lobby, const std::string& key) const = 0;
    // 0 for an unknown lobby.
    virtual int32_t GetNumLobbyMembers(LobbyId lobby) const = 0;
    // 0 for an unknown lobby.
    virtual UserId GetLobbyOwner(LobbyId lobby) const = 0;
    // Joined lobbies only (addresses go to members only): empty otherwise.
    virtual std::vector<LobbyMember> GetLobbyMembers(LobbyId lobby) const = 0;
};

} // namespace Keystone::Online
