/*
 * Keeps the directory's whole state in memory and answers each client message as it arrives.
 * OnConnect opens a session, OnMessage applies the rate limit, decodes and hands on to a handler,
 * and the replies leave through m_Link. A lobby's member list spans two places: a member is either
 * in the session's own lobbies or, after a lost link, in m_Held, and both must be kept in step
 * with Lobby::members. Lobbies live in m_Lobbies and m_Order together, and one disappears with its
 * last member. Changes to a lobby end in Broadcast, which sends the full state instead of a
 * difference. Tick has to be called regularly, since the sign-in and hold deadlines are checked
 * nowhere else.
 */
#include "platform/online/directory/DirectoryService.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>

namespace Keystone::Online::Directory
{

// One open connection. Until HandleSignIn accepts it, signedIn is false and user, name, peerPort
// and friends hold their defaults.
struct DirectoryService::Session
{
    ConnectionId connection = 0;
    PeerAddress address;
    uint64_t connectedMs = 0;
    bool signedIn = false;
    UserId user = 0;
    std::string name;
    uint16_t peerPort = 0;
    // Must stay sorted, because HasFriend uses a binary search.
    std::vector<UserId> friends; // sorted
    // Places taken through this connection. Those still waiting after a lost link stay in m_Held
    // until a join moves them here, so limits are checked on PlacesOf and not on this list alone.
    std::vector<LobbyId> lobbies; // at most one owned and one joined
    // Rate limit: messages in the current one-second window, whether it overflowed, and how
    // many seconds in a row did.
    uint64_t windowStart = 0;
    // Counts the refused messages too, not just those let through.
    uint32_t windowCount = 0;
    bool windowExcess = false;
    // Covers closed windows only; the open one is added where the limit is tested.
    uint32_t excessSeconds = 0;
    bool started = false;

    bool HasFriend(UserId id) const { return std::binary_search(friends.begin(), friends.end(), id); }
};

// What remains of a signed-in user once its session is gone: enough for StateOf to list it and for
// HasFriend to answer for a lobby it owns. An entry exists only while it has at least one place in
// it.
struct DirectoryService::Held
{
    PeerAddress address; // where the lost link came from
    std::string name;
    uint16_t peerPort = 0;
    std::vector<UserId> friends; // sorted
    std::vector<LobbyId> lobbies;
    // One deadline for all the places; losing the link again moves it for every one of them.
    uint64_t untilMs = 0;
};

// A lobby exists as long as it has a member, and its owner is one of them.
struct DirectoryService::Lobby
{
    LobbyId id = 0;
    UserId owner = 0;
    LobbyType type = LobbyType::Public;
    uint8_t maxMembers = 0;
    bool joinable = true;
    std::map<std::string, std::string> data;
    std::vector<UserId> members; // join order: the earliest takes over from a leaving owner
    // Entries outlive both the join they allowed and the inviter's membership; they go when newer
    // ones push them out or the lobby ends.
    std::vector<UserId> invited; // oldest first, bounded

    bool HasMember(UserId user) const { return std::find(members.begin(), members.end(), user) != members.end(); }
    bool WasInvited(UserId user) const { return std::find(invited.begin(), invited.end(), user) != invited.end(); }
};

// With seed 0 the 64-bit starting state is put together from two random_device draws, one shifted
// into the upper half. Any other seed makes the sequence of ids repeatable.
DirectoryService::DirectoryService(ServiceLink& link, LogFunction log, uint64_t idSeed)
    : m_Link(link), m_Log(std::move(log)),
      m_IdState(idSeed != 0 ? idSeed : (uint64_t(std::random_device{}()) << 32) ^ std::random_device{}())
{
}

DirectoryService::~DirectoryService() = default;

void DirectoryService::Log(const std::string& line) const
{
    // Calling an empty std::function throws, so a service built without a log has to be caught
    // here.
    if (m_Log)
        m_Log(line);
}

void DirectoryService::OnConnect(ConnectionId connection, PeerAddress address, uint64_t nowMs)
{
    auto session = std::make_unique<Session>();
    session->connection = connection;
    session->address = address;
    session->connectedMs = nowMs;
    m_Sessions[connection] = std::move(session);
}

// Each message passes the same gates in order: known connection, rate limit, decoding, sign-in
// state. Any of them can end the session, so nothing may touch `session` after a Drop.
void DirectoryService::OnMessage(ConnectionId connection, std::span<const uint8_t> bytes, uint64_t nowMs)
{
    auto it = m_Sessions.find(connection);
    if (it == m_Sessions.end())
        return; // closed already: whatever was still in flight is ignored
    Session& session = *it->second;
    // Handlers are not given the time; HandleSignIn reads it from here when it sets the hold
    // deadline of a replaced connection.
    m_NowMs = nowMs;
    if (!CountMessage(session, nowMs))
        return;
    if (!m_Sessions.count(connection))
        return; // the flood closed it
    std::string error;
    std::optional<ClientMessage> message = DecodeClientMessage(bytes, &error);
    if (!message)
    {
        Drop(session, "malformed message (" + error + ")");
        return;
    }
    const bool isSignIn = std::holds_alternative<SignIn>(*message);
    // Equal values are the two forbidden cases: a sign-in when already signed in (true, true) and
    // another request before it (false, false).
    if (isSignIn == session.signedIn)
    {
        Drop(session, isSignIn ? "a second sign-in" : "a request before signing in");
        return;
    }
    Handle(session, *message);
}

// Returns true when the message may be handled. Windows are opened by messages, not by the clock:
// the first message at least 1000 ms after windowStart starts the next one. A clock that steps
// backwards also starts a new window and ends the run.
bool DirectoryService::CountMessage(Session& session, uint64_t nowMs)
{
    if (!session.started || nowMs >= session.windowStart + 1000 || nowMs < session.windowStart)
    {
        // A window closes: a second with excess extends the run, a quiet second (or a gap of
        // one) ends it.
        const bool contiguous = session.started && nowMs >= session.windowStart && nowMs < session.windowStart + 2000;
        // With a window opened at 0 that overflowed, a message at 1500 is still contiguous and
        // adds one to the run; one at 2000 or later means a whole second passed quietly, and the
        // run returns to 0.
        session.excessSeconds = (session.windowExcess && contiguous) ? session.excessSeconds + 1 : 0;
        session.started = true;
        session.windowStart = nowMs;
        session.windowCount = 0;
        session.windowExcess = false;
    }
    if (++session.windowCount <= kMessagesPerSecond)
        return true;
    // The first message over the limit marks the window, so a second counts once however many
    // messages it drops. The + 1 is this window, which excessSeconds does not include yet.
    if (!session.windowExcess)
    {
        session.windowExcess = true;
        if (session.excessSeconds + 1 >= kExcessSecondsToDisconnect)
        {
            Drop(session, "more than 64 messages a second for a minute");
            return false;
        }
    }
    return false;
}

// Ends a session in one of two ways: a normal end leaves its lobbies at once, a lost link moves
// them to m_Held. Drop uses the defaults, so a client closed for breaking the rules keeps none of
// the places it had in this session.
void DirectoryService::OnDisconnect(ConnectionId connection, bool lost, uint64_t nowMs)
{
    auto it = m_Sessions.find(connection);
    if (it == m_Sessions.end())
        return;
    Session& session = *it->second;
    if (session.signedIn)
    {
        auto user = m_Users.find(session.user);
        // The user is unmapped only if it still points at this connection, so that closing an old
        // one cannot sign out a newer one.
        if (user != m_Users.end() && user->second == connection)
            m_Users.erase(user);
    }
    if (lost && session.signedIn && !session.lobbies.empty())
    {
        // The member stays in its lobbies, unreachable, until it comes back for them.
        std::unique_ptr<Held>& held = m_Held[session.user];
        // An entry may already exist: a user who came back and rejoined one of two lobbies before
        // losing the link again still has the other place here. The lists are merged and the
        // details refreshed.
        if (!held)
            held = std::make_unique<Held>();
        held->address = session.address;
        held->name = session.name;
        held->peerPort = session.peerPort;
        held->friends = session.friends;
        for (LobbyId lobby : session.lobbies)
            if (std::find(held->lobbies.begin(), held->lobbies.end(), lobby) == held->lobbies.end())
                held->lobbies.push_back(lobby);
        // A link lost at 10000 is held until 40000, and the first Tick at or after that time gives
        // the places up.
        held->untilMs = nowMs + kHoldPlacesMs;
        Log("lobby directory: user " + std::to_string(session.user) + " lost its link; its places are kept for " +
            std::to_string(kHoldPlacesMs / 1000) + " s");
        // Emptied so that the loop below does not leave the lobbies just put on hold.
        session.lobbies.clear();
    }
    // Leave erases from session.lobbies, so the loop needs its own copy.
    const std::vector<LobbyId> lobbies = session.lobbies;
    for (LobbyId lobby : lobbies)
        Leave(session, lobby);
    m_Sessions.erase(it);
}

// Both passes collect ids first, because Drop and ReleaseHeld erase from the very maps being
// walked.
void DirectoryService::Tick(uint64_t nowMs)
{
    std::vector<ConnectionId> late;
    for (const auto& [connection, session] : m_Sessions)
        if (!session->signedIn && nowMs >= session->connectedMs + kSignInTimeoutMs)
            late.push_back(connection);
    for (ConnectionId connection : late)
        Drop(*m_Sessions.at(connection), "no sign-in within 5 s");
    std::vector<UserId> expired;
    for (const auto& [user, held] : m_Held)
        if (nowMs >= held->untilMs)
            expired.push_back(user);
    for (UserId user : expired)
        ReleaseHeld(user);
}

bool DirectoryService::HeldIn(UserId user, LobbyId lobby) const
{
    auto it = m_Held.find(user);
    return it != m_Held.end() &&
           std::find(it->second->lobbies.begin(), it->second->lobbies.end(), lobby) != it->second->lobbies.end();
}

void DirectoryService::ReleaseHeld(UserId user)
{
    auto it = m_Held.find(user);
    if (it == m_Held.end())
        return;
    // The list is moved out before the entry is erased, since RemoveMember still needs the ids
    // afterwards.
    const std::vector<LobbyId> lobbies = std::move(it->second->lobbies);
    m_Held.erase(it);
    for (LobbyId lobby : lobbies)
        RemoveMember(user, lobby);
}

std::vector<LobbyId> DirectoryService::PlacesOf(const Session& session) const
{
    std::vector<LobbyId> places = session.lobbies;
    auto held = m_Held.find(session.user);
    if (held != m_Held.end())
        places.insert(places.end(), held->second->lobbies.begin(), held->second->lobbies.end());
    return places;
}

bool DirectoryService::HasFriend(UserId user, UserId friendId) const
{
    // The live session goes first: a user who has signed in again may still have a held entry,
    // with the older friend list.
    if (const Session* session = SessionOf(user))
        return session->HasFriend(friendId);
    auto held = m_Held.find(user);
    return held != m_Held.end() &&
           std::binary_search(held->second->friends.begin(), held->second->friends.end(), friendId);
}

// Destroys `session`, so callers must return without using it. The address and connection id are
// read beforehand for that reason, and the link is closed last so that a refusal sent just before
// still goes out.
void DirectoryService::Drop(Session& session, const std::string& why)
{
    const PeerAddress address = session.address;
    Log("lobby directory: closing " + AddressText(address.host) + ":" + std::to_string(address.port) + ": " + why);
    const ConnectionId connection = session.connection;
    OnDisconnect(connection); // forgets the session: nothing after this uses it
    m_Link.Close(connection);
}

void DirectoryService::Send(ConnectionId connection, const ServiceMessage& message)
{
    const std::vector<uint8_t> bytes = Encode(message);
    m_Link.Send(connection, bytes);
}

DirectoryService::Session* DirectoryService::SessionOf(UserId user)
{
    auto it = m_Users.find(user);
    if (it == m_Users.end())
        return nullptr;
    auto session = m_Sessions.find(it->second);
    return session == m_Sessions.end() ? nullptr : session->second.get();
}

const DirectoryService::Session* DirectoryService::SessionOf(UserId user) const
{
    // The cast is harmless because the other overload only looks things up.
    return const_cast<DirectoryService*>(this)->SessionOf(user);
}

// The acting user is taken from the session, not from the message, so a client cannot act for
// another. `Directory::Invite` is qualified because the plain name finds the method here.
void DirectoryService::Handle(Session& session, const ClientMessage& message)
{
    const ConnectionId connection = session.connection;
    if (auto* m = std::get_if<SignIn>(&message))
        HandleSignIn(session, *m);
    else if (auto* m = std::get_if<CreateLobby>(&message))
        HandleCreate(session, *m);
    else if (auto* m = std::get_if<JoinLobby>(&message))
        HandleJoin(session, *m);
    else if (auto* m = std::get_if<LeaveLobby>(&message))
        Send(connection, RequestResult{MessageKind::LeaveLobby, m->lobby, Leave(session, m->lobby)});
    else if (auto* m = std::get_if<SetJoinable>(&message))
        Send(connection, RequestResult{MessageKind::SetJoinable, m->lobby, SetJoinableFor(session, *m)});
    else if (auto* m = std::get_if<SetLobbyData>(&message))
        Send(connection, RequestResult{MessageKind::SetLobbyData, m->lobby, SetDataFor(session, *m)});
    else if (auto* m = std::get_if<RequestList>(&message))
        HandleList(session, *m);
    else if (auto* m = std::get_if<Directory::Invite>(&message))
        Send(connection, RequestResult{MessageKind::Invite, m->lobby, Invite(m->lobby, session.user, m->invitee)});
}

// Accepts or refuses a user id. The order matters: an older connection of the same user is put on
// hold first, then the held entry is compared with the new address, and only then is m_Users
// pointed at this connection.
void DirectoryService::HandleSignIn(Session& session, const SignIn& message)
{
    const ConnectionId connection = session.connection;
    auto refuse = [&](SignInCode code, const std::string& why) {
        Send(connection, SignInResult{code});
        Drop(session, why);
    };
    if (message.version != kProtocolVersion)
        return refuse(SignInCode::VersionMismatch, "protocol version " + std::to_string(message.version));
    if (Session* other = SessionOf(message.user))
    {
        // The same address signing in again lost its old connection (the old one has not timed
        // out yet); any other address is someone else claiming the id.
        if (!(other->address == session.address))
            return refuse(SignInCode::IdInUse, "user " + std::to_string(message.user) + " signed in elsewhere");
        // Its places are held for the new connection to take back.
        const PeerAddress address = other->address;
        Log("lobby directory: closing " + AddressText(address.host) + ":" + std::to_string(address.port) +
            ": replaced by a new sign-in from the same address");
        // `other` is destroyed by OnDisconnect, so its id is copied for the Close.
        const ConnectionId stale = other->connection;
        OnDisconnect(stale, true, m_NowMs);
        m_Link.Close(stale);
    }
    // Held places wait for their own machine; a sign-in from another gives them up.
    auto held = m_Held.find(message.user);
    if (held != m_Held.end() && held->second->address.host != session.address.host)
        ReleaseHeld(message.user);
    // The session starts with no lobbies even when places are held; HandleJoin moves each one over
    // when the client asks for it.
    session.signedIn = true;
    session.user = message.user;
    session.name = message.name;
    session.peerPort = message.peerPort;
    session.friends = message.friends;
    std::sort(session.friends.begin(), session.friends.end());
    m_Users[message.user] = connection;
    Send(connection, SignInResult{SignInCode::OK});
}

LobbyId DirectoryService::NewLobbyId()
{
    for (;;)
    {
        // splitmix64: ids nobody can guess in advance, never repeating a live one.
        uint64_t z = (m_IdState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // Setting this bit can turn two different outputs into one id, so the check against live
        // lobbies is needed even though the generator's own values do not repeat within its
        // period.
        const LobbyId id = z | kLobbyIdBit;
        if (!m_Lobbies.count(id))
            return id;
    }
}

void DirectoryService::HandleCreate(Session& session, const CreateLobby& message)
{
    const ConnectionId connection = session.connection;
    LobbyCreateResult result = LobbyCreateResult::OK;
    // Held places count as well, so a user cannot get round the limit by losing its link. `at`
    // cannot fail on them: a lobby goes only with its last member, and the place is removed before
    // the membership.
    const std::vector<LobbyId> places = PlacesOf(session);
    const bool ownsOne = std::any_of(places.begin(), places.end(),
                                     [&](LobbyId id) { return m_Lobbies.at(id)->owner == session.user; });
    if (message.maxMembers == 0)
        result = LobbyCreateResult::Failed;
    else if (ownsOne || places.size() >= 2 || m_Lobbies.size() >= kMaxLobbies)
        result = LobbyCreateResult::LimitReached;
    if (result != LobbyCreateResult::OK)
    {
        Send(connection, LobbyCreated{result, 0});
        return;
    }
    auto lobby = std::make_unique<Lobby>();
    lobby->id = NewLobbyId();
    lobby->owner = session.user;
    lobby->type = message.type;
    lobby->maxMembers = std::min(message.maxMembers, kMaxMembers);
    lobby->members.push_back(session.user);
    const LobbyId id = lobby->id;
    m_Order.push_back(id);
    session.lobbies.push_back(id);
    // Moving the unique_ptr does not move the lobby, so this reference stays valid.
    const Lobby& created = *lobby;
    m_Lobbies[id] = std::move(lobby);
    // The client learns the new id first, then the state, then that it has entered.
    Send(connection, LobbyCreated{LobbyCreateResult::OK, id});
    Send(connection, StateOf(created));
    Send(connection, LobbyEntered{id, LobbyEnterResponse::Success});
}

// An invitation overrides the type but not a closed lobby, which HandleJoin tests first. For a
// friends-only lobby it is the owner's list that must name the user, not the reverse.
bool DirectoryService::MayJoin(const Lobby& lobby, UserId user) const
{
    if (lobby.WasInvited(user))
        return true;
    switch (lobby.type)
    {
    case LobbyType::Public:
        return true;
    case LobbyType::FriendsOnly:
        return HasFriend(lobby.owner, user);
    case LobbyType::Private:
        break;
    }
    return false;
}

// Decides listing, not entry: a private lobby is not listed even for those invited, and a lobby
// closed to joining is hidden from its own members too.
bool DirectoryService::Visible(const Lobby& lobby, UserId user) const
{
    if (!lobby.joinable || lobby.type == LobbyType::Private)
        return false;
    if (lobby.type == LobbyType::Public || lobby.HasMember(user))
        return true;
    return HasFriend(lobby.owner, user);
}

void DirectoryService::HandleJoin(Session& session, const JoinLobby& message)
{
    const ConnectionId connection = session.connection;
    auto it = m_Lobbies.find(message.lobby);
    LobbyEnterResponse response = LobbyEnterResponse::Success;
    if (it == m_Lobbies.end())
        response = LobbyEnterResponse::DoesNotExist;
    else if (!it->second->HasMember(session.user))
    {
        const Lobby& lobby = *it->second;
        const std::vector<LobbyId> places = PlacesOf(session);
        const bool inJoinedOne = std::any_of(places.begin(), places.end(),
                                             [&](LobbyId id) { return m_Lobbies.at(id)->owner != session.user; });
        // The size is tested as well because ownership can pass on: a user who owns A and joined B
        // owns both once B's owner leaves, so inJoinedOne is false although two places are taken.
        if (inJoinedOne || places.size() >= 2)
            response = LobbyEnterResponse::LimitReached;
        else if (!lobby.joinable || !MayJoin(lobby, session.user))
            response = LobbyEnterResponse::NotAllowed;
        else if (lobby.members.size() >= lobby.maxMembers)
            response = LobbyEnterResponse::Full;
    }
    if (response != LobbyEnterResponse::Success)
    {
        Send(connection, LobbyEntered{message.lobby, response});
        return;
    }
    Lobby& lobby = *it->second;
    if (!lobby.HasMember(session.user))
    {
        // Added before the broadcast, so the newcomer receives the state with the others.
        lobby.members.push_back(session.user);
        session.lobbies.push_back(lobby.id);
        Broadcast(lobby);
    }
    else if (HeldIn(session.user, lobby.id))
    {
        // A member back after losing its link takes its place again, where it is now.
        std::vector<LobbyId>& held = m_Held.at(session.user)->lobbies;
        // Just this place moves to the session; any other stays held under its old deadline.
        held.erase(std::remove(held.begin(), held.end(), lobby.id), held.end());
        if (held.empty())
            m_Held.erase(session.user);
        session.lobbies.push_back(lobby.id);
        Broadcast(lobby);
    }
    else
        Send(connection, StateOf(lobby));
    // The state went first: the entered member reads owner, members and data at once.
    Send(connection, LobbyEntered{lobby.id, LobbyEnterResponse::Success});
}

RequestCode DirectoryService::Leave(Session& session, LobbyId id)
{
    auto it = m_Lobbies.find(id);
    if (it == m_Lobbies.end())
        return RequestCode::NoSuchLobby;
    if (!it->second->HasMember(session.user))
        return RequestCode::NotMember;
    // The place is cleared from both lists before RemoveMember, which may destroy the lobby and
    // leave an id that PlacesOf's users would look up in vain.
    session.lobbies.erase(std::remove(session.lobbies.begin(), session.lobbies.end(), id), session.lobbies.end());
    auto held = m_Held.find(session.user);
    if (held != m_Held.end())
    {
        // A place held for this user is given up by leaving it.
        std::vector<LobbyId>& places = held->second->lobbies;
        places.erase(std::remove(places.begin(), places.end(), id), places.end());
        if (places.empty())
            m_Held.erase(held);
    }
    RemoveMember(session.user, id);
    return RequestCode::OK;
}

void DirectoryService::RemoveMember(UserId user, LobbyId id)
{
    auto it = m_Lobbies.find(id);
    if (it == m_Lobbies.end())
        return;
    Lobby& lobby = *it->second;
    auto member = std::find(lobby.members.begin(), lobby.members.end(), user);
    if (member == lobby.members.end())
        return;
    // Erased before the broadcast, so the one leaving is not sent the new state.
    lobby.members.erase(member);
    if (lobby.members.empty())
    {
        m_Lobbies.erase(it);
        m_Order.erase(std::remove(m_Order.begin(), m_Order.end(), id), m_Order.end());
        return;
    }
    if (lobby.owner == user)
        lobby.owner = lobby.members.front();
    Broadcast(lobby);
}

// Writes `refusal` only when it returns null. Ownership alone is checked, so an owner who has
// signed in again can change its lobby before rejoining it.
DirectoryService::Lobby* DirectoryService::OwnedBy(const Session& session, LobbyId id, RequestCode& refusal)
{
    auto it = m_Lobbies.find(id);
    if (it == m_Lobbies.end())
    {
        refusal = RequestCode::NoSuchLobby;
        return nullptr;
    }
    Lobby& lobby = *it->second;
    if (lobby.owner != session.user)
    {
        refusal = lobby.HasMember(session.user) ? RequestCode::NotOwner : RequestCode::NotMember;
        return nullptr;
    }
    return &lobby;
}

RequestCode DirectoryService::SetJoinableFor(Session& session, const SetJoinable& message)
{
    RequestCode refusal = RequestCode::OK;
    Lobby* owned = OwnedBy(session, message.lobby, refusal);
    if (!owned)
        return refusal;
    Lobby& lobby = *owned;
    if (lobby.joinable != message.joinable)
    {
        lobby.joinable = message.joinable;
        Broadcast(lobby);
    }
    return RequestCode::OK;
}

// A request that changes nothing succeeds without a broadcast. The key limit applies to new keys
// alone, so a full lobby can still change or remove those it has.
RequestCode DirectoryService::SetDataFor(Session& session, const SetLobbyData& message)
{
    RequestCode refusal = RequestCode::OK;
    Lobby* owned = OwnedBy(session, message.lobby, refusal);
    if (!owned)
        return refusal;
    Lobby& lobby = *owned;
    auto key = lobby.data.find(message.key);
    if (message.value.empty())
    {
        // An empty value reads as a missing one: the key goes, freeing its place.
        if (key == lobby.data.end())
            return RequestCode::OK;
        lobby.data.erase(key);
    }
    else if (key != lobby.data.end())
    {
        if (key->second == message.value)
            return RequestCode::OK;
        key->second = message.value;
    }
    else
    {
        if (lobby.data.size() >= kMaxKeysPerLobby)
            return RequestCode::LimitReached;
        lobby.data.emplace(message.key, message.value);
    }
    Broadcast(lobby);
    return RequestCode::OK;
}

// Walks the lobbies oldest first and stops at kMaxListRecords, so newer ones are left out when
// many are visible. A reply goes out even with no records.
void DirectoryService::HandleList(Session& session, const RequestList& message)
{
    ListResult result;
    result.request = message.request;
    for (LobbyId id : m_Order)
    {
        if (result.records.size() >= kMaxListRecords)
            break;
        const Lobby& lobby = *m_Lobbies.at(id);
        if (!Visible(lobby, session.user))
            continue;
        ListRecord record;
        record.lobby = lobby.id;
        record.owner = lobby.owner;
        // Fits in a byte: joins stop at maxMembers, itself a uint8_t.
        record.members = uint8_t(lobby.members.size());
        record.maxMembers = lobby.maxMembers;
        record.data.assign(lobby.data.begin(), lobby.data.end());
        result.records.push_back(std::move(record));
    }
    Send(session.connection, result);
}

// The invitee must be signed in and have the sender in its own friend list, which keeps strangers
// from sending invitations. It need not be a friend of the lobby's owner.
RequestCode DirectoryService::Invite(LobbyId id, UserId from, UserId invitee)
{
    auto it = m_Lobbies.find(id);
    if (it == m_Lobbies.end())
        return RequestCode::NoSuchLobby;
    Lobby& lobby = *it->second;
    if (!lobby.HasMember(from))
        return RequestCode::NotMember;
    const Session* target = SessionOf(invitee);
    if (!target)
        return RequestCode::NoSuchUser;
    if (!target->HasFriend(from))
        return RequestCode::NotFriend;
    // The invitation is the invitee's pass into a friends-only or private lobby.
    if (!lobby.WasInvited(invitee))
    {
        if (lobby.invited.size() >= kMaxInvitationsPerLobby)
            lobby.invited.erase(lobby.invited.begin());
        lobby.invited.push_back(invitee);
    }
    Send(target->connection, Invited{id, from});
    return RequestCode::OK;
}

LobbyState DirectoryService::StateOf(const Lobby& lobby) const
{
    LobbyState state;
    state.lobby = lobby.id;
    state.owner = lobby.owner;
    state.type = lobby.type;
    state.maxMembers = lobby.maxMembers;
    state.joinable = lobby.joinable;
    for (UserId user : lobby.members)
    {
        // The host is the one the connection came from, the port the one given at sign-in. The
        // live session is preferred, so a user who has signed in but not yet rejoined is shown at
        // its current address.
        if (const Session* member = SessionOf(user))
            state.members.push_back(MemberRecord{user, member->name, member->address.host, member->peerPort});
        else if (auto held = m_Held.find(user); held != m_Held.end())
        {
            // Away: where it was last.
            const Held& away = *held->second;
            state.members.push_back(MemberRecord{user, away.name, away.address.host, away.peerPort});
        }
    }
    state.data.assign(lobby.data.begin(), lobby.data.end());
    return state;
}

// Encodes once and sends the same bytes to each member with a session, including one signed in
// again whose place is still held; members without a link are skipped.
void DirectoryService::Broadcast(const Lobby& lobby)
{
    // Member addresses go to members only.
    const std::vector<uint8_t> bytes = Encode(ServiceMessage(StateOf(lobby)));
    for (UserId user : lobby.members)
        if (const Session* member = SessionOf(user))
            m_Link.Send(member->connection, bytes);
}

std::vector<LobbySummary> DirectoryService::Lobbies() const
{
    std::vector<LobbySummary> out;
    for (LobbyId id : m_Order)
    {
        // Built on StateOf, so members whose links are lost are included here as well.
        const LobbyState state = StateOf(*m_Lobbies.at(id));
        out.push_back(LobbySummary{state.lobby, state.owner, state.type, state.maxMembers, state.joinable,
                                   state.members, state.data});
    }
    return out;
}

std::size_t DirectoryService::ConnectionCount() const { return m_Sessions.size(); }
std::size_t DirectoryService::SignedInCount() const { return m_Users.size(); }

} // namespace Keystone::Online::Directory
