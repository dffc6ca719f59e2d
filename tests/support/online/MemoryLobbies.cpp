/*
 * Plays an online lobby directory inside one process: several backends, one per user, act on the
 * lobby table of a shared directory. Requests change that table at once, but their outcomes are
 * queued as callbacks and reach a user only when that user's backend is polled. Changes to members
 * or data are queued for every remaining member who has a backend. A lobby's first member is its
 * owner, and a lobby is erased when its last member leaves.
 */
#include "tests/support/online/MemoryLobbies.h"

#include <algorithm>

namespace Keystone::Test
{

using namespace Online;

// Holds a plain reference to the directory and enters itself in its list, so the directory must
// outlive it. Nothing here locks.
class MemoryLobbyDirectory::Backend final : public LobbyBackend
{
public:
    Backend(MemoryLobbyDirectory& directory, std::string host)
        : m_Directory(directory), m_Host(std::move(host))
    {
        m_Directory.m_Backends.push_back(this);
    }

    ~Backend() override
    {
        // Joined() returns a copy of the ids, so LeaveLobby may erase lobbies from the table while
        // this loop runs.
        for (LobbyId lobby : Joined())
            LeaveLobby(lobby);
        auto& list = m_Directory.m_Backends;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }

    void Start(const LobbyUser& user) override { m_User = user; }

    void Poll(LobbyEvents& events) override
    {
        // Each callback is taken off the queue before it runs, so one that makes further requests
        // can append to the queue; their answers are delivered in this same call.
        while (!m_Pushes.empty())
        {
            auto push = std::move(m_Pushes.front());
            m_Pushes.pop_front();
            push(events);
        }
    }

    void CreateLobby(LobbyType type, int32_t maxMembers) override
    {
        if (m_Directory.m_Down)
            return Push([](LobbyEvents& e) { e.OnLobbyCreated(LobbyCreateResult::NoDirectory, 0); });
        if (maxMembers < 1)
            return Push([](LobbyEvents& e) { e.OnLobbyCreated(LobbyCreateResult::Failed, 0); });
        // Owning a lobby blocks creating another: the owner must leave first, while a plain member
        // is moved out of the old lobby below.
        for (const auto& [id, lobby] : m_Directory.m_Lobbies)
        {
            if (!lobby.members.empty() && lobby.members.front().id == m_User.id)
                return Push([](LobbyEvents& e) { e.OnLobbyCreated(LobbyCreateResult::LimitReached, 0); });
        }
        for (LobbyId joined : Joined())
            LeaveLobby(joined);
        const LobbyId id = m_Directory.m_NextLobby++;
        Lobby& lobby = m_Directory.m_Lobbies[id];
        lobby.type = type;
        lobby.maxMembers = std::min(maxMembers, kMaxMembers);
        lobby.members.push_back(Me());
        // One queued entry carries both events, so the creator hears that the lobby exists and
        // then that it was entered, with nothing in between.
        Push(
            [id](LobbyEvents& e)
            {
                e.OnLobbyCreated(LobbyCreateResult::OK, id);
                e.OnLobbyEntered(id, LobbyEnterResponse::Success);
            });
    }

    void JoinLobby(LobbyId id) override
    {
        if (m_Directory.m_Down)
            return Push([id](LobbyEvents& e) { e.OnLobbyEntered(id, LobbyEnterResponse::Error); });
        auto it = m_Directory.m_Lobbies.find(id);
        // The first failing check decides the answer: a lobby that is both closed and full answers
        // NotAllowed, not Full. For a lobby that isn't public, it is the owner's friend list that
        // must name the joiner.
        LobbyEnterResponse response = LobbyEnterResponse::Success;
        if (it == m_Directory.m_Lobbies.end())
            response = LobbyEnterResponse::DoesNotExist;
        else if (!it->second.joinable || (it->second.type != LobbyType::Public &&
                                          !m_Directory.IsFriendOf(it->second.members.front().id, m_User.id)))
            response = LobbyEnterResponse::NotAllowed;
        else if (static_cast<int32_t>(it->second.members.size()) >= it->second.maxMembers)
            response = LobbyEnterResponse::Full;
        if (response == LobbyEnterResponse::Success)
        {
            for (LobbyId joined : Joined())
                LeaveLobby(joined);
            it->second.members.push_back(Me());
            // The joiner is already a member here, so its own queue gets OnLobbyChanged ahead of
            // the OnLobbyEntered pushed below.
            m_Directory.Broadcast(id);
        }
        Push([id, response](LobbyEvents& e) { e.OnLobbyEntered(id, response); });
    }

    void RequestLobbyList(uint64_t requestId) override
    {
        if (m_Directory.m_Down)
            return Push([requestId](LobbyEvents& e) { e.OnLobbyList(requestId, true, {}); });
        std::vector<LobbyId> ids;
        // Cleared only once the directory has answered; a request made while it is down keeps the
        // previous list readable.
        m_Listed.clear();
        for (const auto& [id, lobby] : m_Directory.m_Lobbies)
        {
            // A lobby that is neither Public nor FriendsOnly is not listed, though the owner's
            // friends can still join it by id. Closed and full lobbies are listed too.
            const bool visible = lobby.type == LobbyType::Public ||
                                 (lobby.type == LobbyType::FriendsOnly &&
                                  m_Directory.IsFriendOf(lobby.members.front().id, m_User.id));
            if (visible && ids.size() < 50)
            {
                ids.push_back(id);
                // A copy, so later changes to the lobby don't show until the next request.
                m_Listed[id] = lobby;
            }
        }
        Push([requestId, ids](LobbyEvents& e) { e.OnLobbyList(requestId, false, ids); });
    }

    void LeaveLobby(LobbyId id) override
    {
        auto it = m_Directory.m_Lobbies.find(id);
        if (it == m_Directory.m_Lobbies.end())
            return;
        auto& members = it->second.members;
        const auto before = members.size();
        // Erasing keeps the order of the rest, which hands ownership on: with members 7, 9, 4,
        // when 7 leaves, 9 comes first and is the owner.
        members.erase(std::remove_if(members.begin(), members.end(),
                                     [&](const LobbyMember& m) { return m.id == m_User.id; }),
                      members.end());
        if (members.size() == before)
            return;
        // Erasing the empty lobby is what lets other code call members.front() without a check.
        // The leaver is already out of the list, so the broadcast doesn't reach it.
        if (members.empty())
            m_Directory.m_Lobbies.erase(it);
        else
            m_Directory.Broadcast(id);
    }

    bool SetLobbyJoinable(LobbyId id, bool joinable) override
    {
        Lobby* lobby = Owned(id);
        if (lobby == nullptr)
            return false;
        // Takes effect at the next JoinLobby; members get no change event.
        lobby->joinable = joinable;
        return true;
    }

    bool SetLobbyData(LobbyId id, const std::string& key, const std::string& value) override
    {
        Lobby* lobby = Owned(id);
        const bool keyOk = !key.empty() && key.size() <= 32 &&
                           std::all_of(key.begin(), key.end(),
                                       [](char c) {
                                           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                                  (c >= '0' && c <= '9') || c == '_';
                                       });
        // Limits are in bytes: keys of 1 to 32 ASCII letters, digits or underscores, values up to
        // 255. With 32 keys stored a new one is refused, but an existing one can still be
        // overwritten.
        if (lobby == nullptr || !keyOk || value.size() > 255 || value.find('\0') != std::string::npos ||
            (lobby->data.size() >= 32 && lobby->data.count(key) == 0))
            return false;
        lobby->data[key] = value;
        m_Directory.Broadcast(id);
        return true;
    }

    bool InviteUserToLobby(LobbyId id, UserId invitee) override
    {
        const Lobby* lobby = Member(id);
        Backend* target = m_Directory.Find(invitee);
        // The inviter needs only to be a member, not the owner, but the invitee must have a
        // backend and list the inviter as a friend.
        if (m_Directory.m_Down || lobby == nullptr || target == nullptr ||
            !m_Directory.IsFriendOf(invitee, m_User.id))
            return false;
        const UserId from = m_User.id;
        target->Push([id, from](LobbyEvents& e) { e.OnInvited(id, from); });
        return true;
    }

    std::string GetLobbyData(LobbyId id, const std::string& key) const override
    {
        const Lobby* lobby = Known(id);
        if (lobby == nullptr)
            return {};
        // An unset key and an unknown lobby both answer an empty string.
        auto it = lobby->data.find(key);
        return it == lobby->data.end() ? std::string() : it->second;
    }

    int32_t GetNumLobbyMembers(LobbyId id) const override
    {
        const Lobby* lobby = Known(id);
        return lobby == nullptr ? 0 : static_cast<int32_t>(lobby->members.size());
    }

    UserId GetLobbyOwner(LobbyId id) const override
    {
        const Lobby* lobby = Known(id);
        return lobby == nullptr || lobby->members.empty() ? 0 : lobby->members.front().id;
    }

    std::vector<LobbyMember> GetLobbyMembers(LobbyId id) const override
    {
        // Uses Member, not Known: a lobby that was only listed gives its count and owner but an
        // empty member list here.
        const Lobby* lobby = Member(id);
        return lobby == nullptr ? std::vector<LobbyMember>() : lobby->members;
    }

    void Push(std::function<void(LobbyEvents&)> push) { m_Pushes.push_back(std::move(push)); }
    UserId Id() const { return m_User.id; }
    const std::vector<UserId>& FriendIds() const { return m_User.friends; }

private:
    LobbyMember Me() const { return {m_User.id, m_User.name, m_Host, m_User.peerPort}; }

    std::vector<LobbyId> Joined() const
    {
        std::vector<LobbyId> ids;
        for (const auto& [id, lobby] : m_Directory.m_Lobbies)
        {
            if (Member(id) != nullptr)
                ids.push_back(id);
        }
        return ids;
    }

    const Lobby* Member(LobbyId id) const
    {
        auto it = m_Directory.m_Lobbies.find(id);
        if (it == m_Directory.m_Lobbies.end())
            return nullptr;
        for (const LobbyMember& member : it->second.members)
        {
            if (member.id == m_User.id)
                return &it->second;
        }
        return nullptr;
    }

    // Null while the directory is down, so the owner's setters fail then; leaving and reading
    // don't check for that.
    Lobby* Owned(LobbyId id)
    {
        if (m_Directory.m_Down)
            return nullptr;
        auto it = m_Directory.m_Lobbies.find(id);
        if (it == m_Directory.m_Lobbies.end() || it->second.members.front().id != m_User.id)
            return nullptr;
        return &it->second;
    }

    // Joined lobbies as they are now; listed ones as the last list showed them.
    const Lobby* Known(LobbyId id) const
    {
        if (const Lobby* lobby = Member(id))
            return lobby;
        auto it = m_Listed.find(id);
        return it == m_Listed.end() ? nullptr : &it->second;
    }

    MemoryLobbyDirectory& m_Directory;
    std::string m_Host;
    LobbyUser m_User;
    std::deque<std::function<void(LobbyEvents&)>> m_Pushes;
    std::map<LobbyId, Lobby> m_Listed;
};

std::unique_ptr<LobbyBackend> MemoryLobbyDirectory::MakeBackend(const std::string& host)
{
    return std::make_unique<Backend>(*this, host);
}

MemoryLobbyDirectory::Backend* MemoryLobbyDirectory::Find(UserId user) const
{
    // When two backends carry the same id, the one registered first is found.
    for (Backend* backend : m_Backends)
    {
        if (backend->Id() == user)
            return backend;
    }
    return nullptr;
}

void MemoryLobbyDirectory::Broadcast(LobbyId lobby)
{
    auto it = m_Lobbies.find(lobby);
    if (it == m_Lobbies.end())
        return;
    // This only queues events and runs no callback, so the member list can't change during the
    // loop. Whoever caused the change is told too if still a member.
    for (const LobbyMember& member : it->second.members)
    {
        if (Backend* backend = Find(member.id))
            backend->Push([lobby](LobbyEvents& e) { e.OnLobbyChanged(lobby); });
    }
}

bool MemoryLobbyDirectory::IsFriendOf(UserId owner, UserId user) const
{
    // Friendship is one-sided: only the owner's own list counts, and an owner without a backend
    // has no friends.
    const Backend* backend = Find(owner);
    if (backend == nullptr)
        return false;
    const auto& friends = backend->FriendIds();
    return std::find(friends.begin(), friends.end(), user) != friends.end();
}

} // namespace Keystone::Test
