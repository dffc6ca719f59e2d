/*
 * Keeps one user signed in to a lobby directory and turns the service's messages into LobbyEvents
 * callbacks. Start stores the user, and from then on Serve opens the link, signs in and feeds
 * incoming messages to OnMessage and Apply, which update the local lobby copies and queue events
 * that Poll delivers. Requests go straight out, but their outcome comes back through that queue,
 * even when refused at once. The getters read only the local copies: joined lobbies first, then
 * the last list. Nothing is sent before Start, and nothing here locks, so calls must come from one
 * thread at a time.
 */
#include "platform/online/directory/DirectoryLobbyBackend.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace Keystone::Online::Directory
{

// One callback waiting for Poll. The kind decides which fields count: `created` goes with Created,
// `entered` with Entered, `from` with Invited, and `request`, `failed` and `lobbies` with List.
// The rest keep their defaults.
struct DirectoryLobbyBackend::Event
{
    enum class Kind
    {
        Created,
        Entered,
        Changed,
        Invited,
        List,
    };
    explicit Event(Kind k, LobbyId id = 0) : kind(k), lobby(id) {}
    static Event Created(LobbyCreateResult result, LobbyId id)
    {
        Event e(Kind::Created, id);
        e.created = result;
        return e;
    }
    static Event Entered(LobbyId id, LobbyEnterResponse response)
    {
        Event e(Kind::Entered, id);
        e.entered = response;
        return e;
    }

    Kind kind;
    LobbyCreateResult created = LobbyCreateResult::OK;
    LobbyEnterResponse entered = LobbyEnterResponse::Success;
    LobbyId lobby = 0;
    UserId from = 0;
    uint64_t request = 0;
    bool failed = false;
    std::vector<LobbyId> lobbies;
};

namespace
{

// The name the service accepts: cut to 32 bytes at a character boundary; a name that still
// breaks the rules (control characters, broken UTF-8) is replaced.
std::string AnnouncedName(const std::string& name)
{
    std::string cut = name.substr(0, kMaxNameBytes);
    while (!cut.empty() && (uint8_t(cut.back()) & 0xC0) == 0x80)
        cut.pop_back();
    if (!cut.empty() && uint8_t(cut.back()) >= 0xC0)
        cut.pop_back();
    return IsValidName(cut) ? cut : std::string("Player");
}

// The steady clock never runs backwards, so changing the system time cannot bring a retry forward
// or hold it back. Its origin is arbitrary: compare these values only with each other.
uint64_t SteadyMs()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

} // namespace

// An empty clock falls back to SteadyMs. The two sinks differ when empty: Log then writes to
// stderr, while each use of m_Note checks it first and drops the line.
DirectoryLobbyBackend::DirectoryLobbyBackend(std::unique_ptr<ClientTransport> transport, Clock clock, LogFunction log,
                                             LogFunction note)
    : m_Transport(std::move(transport)), m_Clock(clock ? std::move(clock) : Clock(SteadyMs)), m_Log(std::move(log)),
      m_Note(std::move(note))
{
}

DirectoryLobbyBackend::~DirectoryLobbyBackend()
{
    if (m_Transport)
        m_Transport->Close();
}

void DirectoryLobbyBackend::Log(const std::string& line) const
{
    if (m_Log)
        m_Log(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

// Calling Serve here makes the first connection attempt at once, without waiting for the first
// Poll. Requests made before the sign-in is answered are still refused, because m_SignedIn is not
// yet set.
void DirectoryLobbyBackend::Start(const LobbyUser& user)
{
    m_User = user;
    m_User.name = AnnouncedName(user.name);
    // The service refuses ids that cannot be users; at most 256 friends are announced.
    m_User.friends.clear();
    for (UserId id : user.friends)
        if (IsUserId(id) && m_User.friends.size() < kMaxFriends)
            m_User.friends.push_back(id);
    m_Started = true;
    m_NextAttemptMs = m_Clock();
    Serve();
}

void DirectoryLobbyBackend::Queue(Event event) { m_Events.push_back(std::move(event)); }

// Serving comes first, so a reply that has already arrived reaches the caller in this same poll.
void DirectoryLobbyBackend::Poll(LobbyEvents& events)
{
    Serve();
    // Only what waited when the poll began: a callback's own request is answered next time.
    std::deque<Event> ready;
    // The swap also protects the loop: a callback that makes a request may push to m_Events, which
    // would invalidate the iterators if the loop ran over that deque.
    ready.swap(m_Events);
    for (const Event& e : ready)
    {
        switch (e.kind)
        {
        case Event::Kind::Created:
            events.OnLobbyCreated(e.created, e.lobby);
            break;
        case Event::Kind::Entered:
            events.OnLobbyEntered(e.lobby, e.entered);
            break;
        case Event::Kind::Changed:
            events.OnLobbyChanged(e.lobby);
            break;
        case Event::Kind::Invited:
            events.OnInvited(e.lobby, e.from);
            break;
        case Event::Kind::List:
            events.OnLobbyList(e.request, e.failed, e.lobbies);
            break;
        }
    }
}

void DirectoryLobbyBackend::Serve()
{
    if (!m_Started || !m_Transport)
        return;
    const uint64_t now = m_Clock();
    // At most one attempt is open at a time. A true result from Connect only means the attempt has
    // begun; a Connected or Disconnected event settles it.
    if (!m_Connected && !m_Connecting && now >= m_NextAttemptMs)
    {
        // Set before connecting, so retries are spaced from the start of an attempt, however it
        // ends. Lost subtracts kRetryMs from this value to find when the attempt was made.
        m_NextAttemptMs = now + kRetryMs;
        m_Connecting = m_Transport->Connect();
        // m_LoggedDown keeps an outage to one line. It is cleared by a successful sign-in, or when
        // Lost handles a link that ended without a fault.
        if (!m_Connecting && !m_LoggedDown)
        {
            Log("lobby directory: cannot reach the directory's address; trying again every 5 s");
            m_LoggedDown = true;
        }
    }
    TransportEvent event;
    while (m_Transport->Poll(event))
    {
        switch (event.kind)
        {
        case TransportEvent::Kind::Connected:
        {
            // The link is up but the user is not signed in: m_SignedIn waits for the SignInResult,
            // and until then Apply accepts no other message.
            m_Connecting = false;
            m_Connected = true;
            SignIn signIn;
            signIn.user = m_User.id;
            signIn.name = m_User.name;
            signIn.peerPort = m_User.peerPort;
            signIn.friends = m_User.friends;
            SendMessage(signIn);
            break;
        }
        case TransportEvent::Kind::Disconnected:
            if (m_Connected)
                Lost("the link to the directory was lost", false);
            else
            {
                m_Connecting = false;
                if (!m_LoggedDown)
                    Log("lobby directory: no directory answers; trying again every 5 s");
                m_LoggedDown = true;
            }
            break;
        case TransportEvent::Kind::Message:
            // Lost may have closed the link earlier in this same loop. A message that still comes
            // out afterwards belongs to the dead session and is ignored.
            if (m_Connected)
                OnMessage(event.bytes);
            break;
        }
    }
}

// True means the transport took the bytes, not that the service agreed. On false nothing may be
// recorded as pending, since no answer will come.
bool DirectoryLobbyBackend::SendMessage(const ClientMessage& message)
{
    const std::vector<uint8_t> bytes = Encode(message);
    return m_Transport->Send(bytes);
}

// Ends the session and resets what belonged to it. `fault` is true when the service sent something
// unacceptable or refused the sign-in, which is logged as a warning; false is a plain loss of the
// link, told only as a note.
void DirectoryLobbyBackend::Lost(const std::string& why, bool fault)
{
    if (m_Connected || m_Connecting)
    {
        if (fault)
            Log("lobby directory: " + why + "; signing in again every 5 s");
        else if (m_Note)
            m_Note("lobby directory: " + why + "; signing in again");
    }
    m_Transport->Close();
    if (m_SignedIn && !fault)
    {
        // The directory was there a moment ago: ask again at once, not a whole retry later
        // (though never twice within kRelinkMs, should a link keep ending as soon as it opens).
        const uint64_t lastAttempt = m_NextAttemptMs - kRetryMs;
        // With a retry of 5000 ms, an attempt at 100000 left m_NextAttemptMs at 105000, so
        // lastAttempt is 100000. A link lost at 160000 is tried again at 160000, provided
        // kRelinkMs is under 60000; one lost at 100001 waits until 100000 + kRelinkMs.
        m_NextAttemptMs = std::max(m_Clock(), lastAttempt + kRelinkMs);
    }
    // Must run before m_SignedIn is cleared. The flag survives failed attempts in between and is
    // reset only by the next successful sign-in, which then calls Rejoin.
    m_Relinking = m_Relinking || m_SignedIn;
    m_Connected = false;
    m_Connecting = false;
    m_SignedIn = false;
    // A fault was told; a lost link is worth a warning only when no directory answers again.
    m_LoggedDown = fault;
    // Every request in flight is answered: nothing waits for ever. Lobbies being taken back
    // are asked again at the next sign-in.
    for (; m_PendingCreates > 0; --m_PendingCreates)
        Queue(Event::Created(LobbyCreateResult::NoDirectory, 0));
    for (LobbyId lobby : m_PendingJoins)
    {
        // One m_Rejoining entry is used up per pending join. If the caller also asked for a lobby
        // being taken back, m_PendingJoins holds it twice: the first is dropped silently and the
        // second still gets its Error.
        auto rejoin = std::find(m_Rejoining.begin(), m_Rejoining.end(), lobby);
        if (rejoin != m_Rejoining.end())
            m_Rejoining.erase(rejoin);
        else
            Queue(Event::Entered(lobby, LobbyEnterResponse::Error));
    }
    m_PendingJoins.clear();
    m_Rejoining.clear();
    for (uint64_t request : m_PendingLists)
    {
        Event e(Event::Kind::List);
        e.request = request;
        e.failed = true;
        Queue(e);
    }
    m_PendingLists.clear();
    m_Entering.clear();
    m_Abandoned.clear();
    // The joined lobbies stay as they were last told: the directory holds this member's places
    // for it to take back once signed in again.
    m_LastList.clear();
}

// Asks again for each lobby in m_Joined after a relink. The ids go into m_PendingJoins like any
// join, because answers are matched in order, and into m_Rejoining so that Apply does not report
// an entry the caller never requested.
void DirectoryLobbyBackend::Rejoin()
{
    for (const auto& [lobby, state] : m_Joined)
    {
        // The Directory:: prefix is needed: inside a member function, plain JoinLobby would name
        // the method and not the message type.
        if (!SendMessage(Directory::JoinLobby{lobby}))
            return; // the loss is reported next, and the next sign-in asks again
        m_PendingJoins.push_back(lobby);
        m_Rejoining.push_back(lobby);
    }
}

// A message that cannot be decoded or does not fit the current state ends the link as a fault,
// since the local copies could no longer be matched to the service's.
void DirectoryLobbyBackend::OnMessage(const std::vector<uint8_t>& bytes)
{
    std::string error;
    std::optional<ServiceMessage> message = DecodeServiceMessage(bytes, &error);
    if (!message)
    {
        Lost("malformed reply (" + error + ")", true);
        return;
    }
    if (!Apply(*message))
        Lost("a reply nothing asked for", true);
}

// Returns false only when the message breaks the expected exchange, which makes OnMessage drop the
// link. Messages that are merely late, such as a state for a lobby just left, are ignored and
// return true.
bool DirectoryLobbyBackend::Apply(const ServiceMessage& message)
{
    if (auto* m = std::get_if<SignInResult>(&message))
    {
        if (m_SignedIn)
            return false;
        if (m->code != SignInCode::OK)
        {
            // Indexed by the numeric SignInCode, so the order must follow that enum, and a new
            // code needs an entry here or the read runs past the end.
            static const char* const kReasons[] = {"", "", "another protocol version", "this id is signed in elsewhere",
                                                   "the id is not a user id"};
            Lost(std::string("sign-in refused: ") + kReasons[uint8_t(m->code)], true);
            // Set after Lost, which leaves the time alone for a fault: a refused sign-in waits a
            // full kRetryMs from the refusal, not from the connection attempt.
            m_NextAttemptMs = m_Clock() + kRetryMs;
            // True although the sign-in failed: Lost has already run, and false would make
            // OnMessage call it again with a different reason.
            return true;
        }
        m_SignedIn = true;
        m_LoggedDown = false;
        if (m_Relinking)
        {
            m_Relinking = false;
            if (m_Note)
                m_Note("lobby directory: signed in again");
            Rejoin();
        }
        return true;
    }
    if (!m_SignedIn)
        return false;

    if (auto* m = std::get_if<LobbyCreated>(&message))
    {
        // Creates are counted, not identified, so any reply settles one of them, and a reply
        // beyond the count is a fault.
        if (m_PendingCreates == 0)
            return false;
        --m_PendingCreates;
        // The creator also enters the lobby. m_Entering lets the LobbyState and LobbyEntered that
        // follow be accepted without a join having been sent.
        if (m->result == LobbyCreateResult::OK)
            m_Entering.push_back(m->lobby);
        Queue(Event::Created(m->result, m->lobby));
        return true;
    }
    if (auto* m = std::get_if<LobbyState>(&message))
    {
        // Storing this state would put a lobby the user has already left back into m_Joined.
        if (std::find(m_Abandoned.begin(), m_Abandoned.end(), m->lobby) != m_Abandoned.end())
            return true;
        const bool entering = std::find(m_Entering.begin(), m_Entering.end(), m->lobby) != m_Entering.end() ||
                              std::find(m_PendingJoins.begin(), m_PendingJoins.end(), m->lobby) != m_PendingJoins.end();
        const bool joined = m_Joined.count(m->lobby) != 0;
        if (!entering && !joined)
            return true; // a lobby this user just left: the state crossed the leave
        const bool hasSelf = std::any_of(m->members.begin(), m->members.end(),
                                         [&](const MemberRecord& member) { return member.user == m_User.id; });
        if (!hasSelf)
            return false;
        // Replaces the whole copy, including values SetLobbyData or SetLobbyJoinable wrote ahead
        // of the service.
        m_Joined[m->lobby] = *m;
        // While an entry is pending the state is stored silently, because the LobbyEntered that
        // follows produces the event. A lobby being taken back counts as entering too.
        if (joined && !entering)
            Queue(Event(Event::Kind::Changed, m->lobby));
        return true;
    }
    if (auto* m = std::get_if<LobbyEntered>(&message))
    {
        Event e = Event::Entered(m->lobby, m->response);
        // Joins are answered in the order sent, so only the front can match. Anything else must be
        // the entry into a lobby this user created.
        if (!m_PendingJoins.empty() && m_PendingJoins.front() == m->lobby)
        {
            m_PendingJoins.pop_front();
            auto rejoin = std::find(m_Rejoining.begin(), m_Rejoining.end(), m->lobby);
            if (rejoin != m_Rejoining.end())
            {
                // A lobby joined before the link was lost: the caller never asked, so no entry
                // is told; what changed meanwhile is.
                m_Rejoining.erase(rejoin);
                // The caller left while the lobby was being taken back. LeaveLobby has already
                // removed the local copy, so nothing is told.
                auto left = std::find(m_Abandoned.begin(), m_Abandoned.end(), m->lobby);
                if (left != m_Abandoned.end())
                {
                    m_Abandoned.erase(left);
                    return true;
                }
                if (m->response != LobbyEnterResponse::Success)
                {
                    if (m_Note)
                        m_Note("lobby directory: lobby " + std::to_string(m->lobby) + " is gone (code " +
                               std::to_string(int(m->response)) + ")");
                    m_Joined.erase(m->lobby);
                }
                else if (!m_Joined.count(m->lobby))
                    return false;
                // Sent for a lost lobby as well: its copy is gone by then, so Joined returns null
                // when the caller looks.
                Queue(Event(Event::Kind::Changed, m->lobby));
                return true;
            }
            auto abandoned = std::find(m_Abandoned.begin(), m_Abandoned.end(), m->lobby);
            if (abandoned != m_Abandoned.end())
            {
                // Left before the answer came: the service saw the leave after the join, so
                // the user is not in it; the join is still answered.
                m_Abandoned.erase(abandoned);
                m_Joined.erase(m->lobby);
                e.entered = LobbyEnterResponse::Error;
                Queue(e);
                return true;
            }
        }
        else
        {
            // Creation was already reported as OK, so an entry other than Success contradicts it
            // and counts as a fault.
            auto created = std::find(m_Entering.begin(), m_Entering.end(), m->lobby);
            if (created == m_Entering.end() || m->response != LobbyEnterResponse::Success)
                return false;
        }
        m_Entering.erase(std::remove(m_Entering.begin(), m_Entering.end(), m->lobby), m_Entering.end());
        if (m->response == LobbyEnterResponse::Success && !m_Joined.count(m->lobby))
            return false; // the service sends the state before the entry
        Queue(e);
        return true;
    }
    if (auto* m = std::get_if<ListResult>(&message))
    {
        if (m_PendingLists.empty() || m_PendingLists.front() != m->request)
            return false;
        m_PendingLists.pop_front();
        // The event carries only ids; the getters read the details from here. Each new answer
        // replaces the previous records.
        m_LastList = m->records;
        Event e(Event::Kind::List);
        e.request = m->request;
        for (const ListRecord& record : m->records)
            e.lobbies.push_back(record.lobby);
        Queue(std::move(e));
        return true;
    }
    if (auto* m = std::get_if<Invited>(&message))
    {
        Event e(Event::Kind::Invited, m->lobby);
        e.from = m->from;
        Queue(e);
        return true;
    }
    if (auto* m = std::get_if<RequestResult>(&message))
    {
        // A refusal is only logged. No event is queued, and a value written ahead locally stays
        // until the next LobbyState replaces it.
        if (m->code != RequestCode::OK && m->code != RequestCode::NotMember)
            Log("lobby directory: request " + std::to_string(int(m->request)) + " on lobby " + std::to_string(m->lobby) +
                " refused (code " + std::to_string(int(m->code)) + ")");
        return true;
    }
    return false;
}

void DirectoryLobbyBackend::CreateLobby(LobbyType type, int32_t maxMembers)
{
    LobbyCreateResult refusal = LobbyCreateResult::OK;
    // The checks run in order and the first failure decides the answer. The type is compared as a
    // number, so a value cast from outside the enum gives Failed. The member limit is capped
    // before narrowing to one byte: 300 is sent as 255, where a bare cast would give 44.
    if (!m_SignedIn)
        refusal = LobbyCreateResult::NoDirectory;
    else if (maxMembers < 1 || int32_t(type) < int32_t(LobbyType::Private) || int32_t(type) > int32_t(LobbyType::Public))
        refusal = LobbyCreateResult::Failed;
    else if (!SendMessage(Directory::CreateLobby{type, uint8_t(std::min<int32_t>(maxMembers, 255))}))
        refusal = LobbyCreateResult::NoDirectory;
    if (refusal != LobbyCreateResult::OK)
    {
        Queue(Event::Created(refusal, 0));
        return;
    }
    // Counted only once sent, so each create gets one answer: from the service, or NoDirectory
    // from Lost.
    ++m_PendingCreates;
}

void DirectoryLobbyBackend::JoinLobby(LobbyId lobby)
{
    Event e = Event::Entered(lobby, LobbyEnterResponse::Error);
    if (!IsLobbyId(lobby))
        e.entered = LobbyEnterResponse::DoesNotExist;
    else if (!m_SignedIn || !SendMessage(Directory::JoinLobby{lobby}))
        e.entered = LobbyEnterResponse::Error;
    else
    {
        // The order of this queue must match the order of sending, because Apply compares each
        // answer with its front.
        m_PendingJoins.push_back(lobby);
        return;
    }
    Queue(e);
}

void DirectoryLobbyBackend::RequestLobbyList(uint64_t requestId)
{
    if (m_SignedIn && SendMessage(RequestList{requestId}))
    {
        m_PendingLists.push_back(requestId);
        return;
    }
    // After a failed request, records from an earlier list must not pass for its result.
    m_LastList.clear();
    Event e(Event::Kind::List);
    e.request = requestId;
    e.failed = true;
    Queue(e);
}

void DirectoryLobbyBackend::LeaveLobby(LobbyId lobby)
{
    // The erase stands first because || stops at the first true operand; placed later, it could be
    // skipped and the copy would stay.
    const bool known = m_Joined.erase(lobby) != 0 ||
                       std::find(m_Entering.begin(), m_Entering.end(), lobby) != m_Entering.end() ||
                       std::find(m_PendingJoins.begin(), m_PendingJoins.end(), lobby) != m_PendingJoins.end();
    m_Entering.erase(std::remove(m_Entering.begin(), m_Entering.end(), lobby), m_Entering.end());
    // The join stays in m_PendingJoins because its answer is still due and later answers must stay
    // in step. m_Abandoned marks it, at most once, so that Apply discards the entry.
    if (std::find(m_PendingJoins.begin(), m_PendingJoins.end(), lobby) != m_PendingJoins.end() &&
        std::find(m_Abandoned.begin(), m_Abandoned.end(), lobby) == m_Abandoned.end())
        m_Abandoned.push_back(lobby);
    // When signed out there is nothing to send, but removing the lobby from m_Joined also keeps
    // Rejoin from asking for it again.
    if (known && m_SignedIn)
        SendMessage(Directory::LeaveLobby{lobby});
}

// Only the owner may change this, and only while signed in. True means the request was sent; the
// local copy changes at once, without waiting for the service.
bool DirectoryLobbyBackend::SetLobbyJoinable(LobbyId lobby, bool joinable)
{
    auto it = m_Joined.find(lobby);
    if (!m_SignedIn || it == m_Joined.end() || it->second.owner != m_User.id)
        return false;
    if (!SendMessage(SetJoinable{lobby, joinable}))
        return false;
    it->second.joinable = joinable;
    return true;
}

bool DirectoryLobbyBackend::SetLobbyData(LobbyId lobby, const std::string& key, const std::string& value)
{
    auto it = m_Joined.find(lobby);
    if (!m_SignedIn || it == m_Joined.end() || it->second.owner != m_User.id || !IsValidKey(key) || !IsValidValue(value))
        return false;
    LobbyData& data = it->second.data;
    // The data must be sorted by key for this search, and inserting at `place` keeps it so. With
    // "map" and "mode" present, "mask" finds "mode" and goes in before it.
    auto place = std::lower_bound(data.begin(), data.end(), key,
                                  [](const auto& entry, const std::string& k) { return entry.first < k; });
    const bool present = place != data.end() && place->first == key;
    // The limit applies only to adding a key. At the limit, replacing a value still works, and so
    // does removing one, which is what an empty value means.
    if (!present && !value.empty() && data.size() >= kMaxKeysPerLobby)
        return false;
    if (!SendMessage(Directory::SetLobbyData{lobby, key, value}))
        return false;
    // Readable at once; the service's state confirms it.
    if (value.empty())
    {
        if (present)
            data.erase(place);
    }
    else if (present)
        place->second = value;
    else
        data.insert(place, {key, value});
    return true;
}

// Any member may invite, not only the owner. The result says whether the request was sent, not
// whether the invitee got it.
bool DirectoryLobbyBackend::InviteUserToLobby(LobbyId lobby, UserId invitee)
{
    if (!m_SignedIn || !m_Joined.count(lobby) || !IsUserId(invitee))
        return false;
    return SendMessage(Invite{lobby, invitee});
}

// Points into m_Joined, so do not keep it across Poll or LeaveLobby, which may remove the entry.
// During an outage it still gives the state last told.
const LobbyState* DirectoryLobbyBackend::Joined(LobbyId lobby) const
{
    auto it = m_Joined.find(lobby);
    return it == m_Joined.end() ? nullptr : &it->second;
}

// Points into m_LastList, which the next list answer, a failed request or a lost link replaces or
// clears.
const ListRecord* DirectoryLobbyBackend::Listed(LobbyId lobby) const
{
    for (const ListRecord& record : m_LastList)
        if (record.lobby == lobby)
            return &record;
    return nullptr;
}

namespace
{

// A missing key and an empty value look the same to the caller, in line with SetLobbyData, where
// an empty value removes the key.
std::string Find(const LobbyData& data, const std::string& key)
{
    for (const auto& [k, v] : data)
        if (k == key)
            return v;
    return {};
}

} // namespace

// The joined copy comes first because the service keeps updating it, while a list record is a
// snapshot from when the list was answered. The count and owner getters below choose in the same
// way and give 0 for an unknown lobby.
std::string DirectoryLobbyBackend::GetLobbyData(LobbyId lobby, const std::string& key) const
{
    if (const LobbyState* state = Joined(lobby))
        return Find(state->data, key);
    if (const ListRecord* record = Listed(lobby))
        return Find(record->data, key);
    return {};
}

int32_t DirectoryLobbyBackend::GetNumLobbyMembers(LobbyId lobby) const
{
    if (const LobbyState* state = Joined(lobby))
        return int32_t(state->members.size());
    if (const ListRecord* record = Listed(lobby))
        return record->members;
    return 0;
}

UserId DirectoryLobbyBackend::GetLobbyOwner(LobbyId lobby) const
{
    if (const LobbyState* state = Joined(lobby))
        return state->owner;
    if (const ListRecord* record = Listed(lobby))
        return record->owner;
    return 0;
}

// Needs a joined lobby: the last list is not consulted, so a lobby that is only listed gives an
// empty result even though GetNumLobbyMembers reports a count.
std::vector<LobbyMember> DirectoryLobbyBackend::GetLobbyMembers(LobbyId lobby) const
{
    std::vector<LobbyMember> out;
    if (const LobbyState* state = Joined(lobby))
        for (const MemberRecord& member : state->members)
            out.push_back(LobbyMember{member.user, member.name, AddressText(member.address), member.peerPort});
    return out;
}

// The empty Clock selects SteadyMs in the constructor. The backend stays idle until Start is
// called.
std::unique_ptr<LobbyBackend> MakeDirectoryLobbyBackend(const std::string& host, uint16_t port,
                                                        DirectoryLobbyBackend::LogFunction log,
                                                        DirectoryLobbyBackend::LogFunction note)
{
    return std::make_unique<DirectoryLobbyBackend>(MakeEnetTransport(host, port), DirectoryLobbyBackend::Clock{},
                                                   std::move(log), std::move(note));
}

} // namespace Keystone::Online::Directory
