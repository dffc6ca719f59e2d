// DirectoryLobbyBackend: the client half of the lobby calls, over a lobby directory service.
// Signs in when started and again every 5 s while no directory answers; a request that cannot be
// served (not signed in, or the connection lost before its answer) is answered with a failure at
// the next `Poll`. Every reply is decoded against the protocol's lengths and limits and checked
// against what was asked: anything else ends the connection (a log line) and signing in starts
// over. A link that is lost signs in again at once, and the lobbies joined before stay readable
// and are taken back from the directory (which holds a lost member's places a while); one the
// directory no longer has is dropped, told as a change. Losing a link and getting it back is a
// note, not a warning: the player's lobby goes on.
#pragma once

#include "platform/online/LobbyBackend.h"
#include "platform/online/directory/DirectoryProtocol.h"
#include "platform/online/directory/DirectoryTransport.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Keystone::Online::Directory
{

class DirectoryLobbyBackend final : public LobbyBackend
{
public:
    using Clock = std::function<uint64_t()>; // milliseconds of a steady clock
    using LogFunction = std::function<void(const std::string&)>;

    static constexpr uint64_t kRetryMs = 5000;
    // The soonest a lost link is asked again after the attempt that opened it.
    static constexpr uint64_t kRelinkMs = 1000;

    // `clock` defaults to the steady clock; `log` (what a player should hear of) to the standard
    // error; `note` (a lost link signing in again) to nowhere.
    explicit DirectoryLobbyBackend(std::unique_ptr<ClientTransport> transport, Clock clock = {}, LogFunction log = {},
                                   LogFunction note = {});
    ~DirectoryLobbyBackend() override;

    void Start(const LobbyUser& user) override;
    void Poll(LobbyEvents& events) override;

    void CreateLobby(LobbyType type, int32_t maxMembers) override;
    void JoinLobby(LobbyId lobby) override;
    void RequestLobbyList(uint64_t requestId) override;

    void LeaveLobby(LobbyId lobby) override;
    bool SetLobbyJoinable(LobbyId lobby, bool joinable) override;
    bool SetLobbyData(LobbyId lobby, const std::string& key, const std::string& value) override;
    bool InviteUserToLobby(LobbyId lobby, UserId invitee) override;

    std::string GetLobbyData(LobbyId lobby, const std::string& key) const override;
    int32_t GetNumLobbyMembers(LobbyId lobby) const override;
    UserId GetLobbyOwner(LobbyId lobby) const override;
    std::vector<LobbyMember> GetLobbyMembers(LobbyId lobby) const override;

    bool IsSignedIn() const { return m_SignedIn; }
    // Blocks up to `timeoutMs` until the directory's traffic arrives (programs and tests that
    // have nothing else to wait on).
    void WaitForTraffic(uint32_t timeoutMs)
    {
        if (m_Transport)
            m_Transport->Wait(timeoutMs);
    }

private:
    struct Event; // an answer or push waiting for the next Poll

    void Serve();
    void OnMessage(const std::vector<uint8_t>& bytes);
    bool Apply(const ServiceMessage& message); // false: the reply breaks the protocol
    // `fault`: the directory broke the protocol or refused; otherwise the link just ended.
    void Lost(const std::string& why, bool fault);
    void Rejoin(); // after signing in again: the lobbies held before
    bool SendMessage(const ClientMessage& message);
    void Queue(Event event);
    const LobbyState* Joined(LobbyId lobby) const;
    const ListRecord* Listed(LobbyId lobby) const;
    void Log(const std::string& line) const;

    std::unique_ptr<ClientTransport> m_Transport;
    Clock m_Clock;
    LogFunction m_Log;
    LogFunction m_Note;
    LobbyUser m_User;
    bool m_Started = false;
    bool m_Connecting = false;
    bool m_Connected = false; // the transport is up; signed in once the service said so
    bool m_SignedIn = false;
    uint64_t m_NextAttemptMs = 0;
    bool m_LoggedDown = false;
    bool m_Relinking = false; // signing in again after a lost link

    // Requests in flight, answered in order by the service.
    uint32_t m_PendingCreates = 0;
    std::deque<LobbyId> m_PendingJoins;
    std::deque<uint64_t> m_PendingLists;
    std::vector<LobbyId> m_Entering;  // created and not yet entered
    std::vector<LobbyId> m_Abandoned; // left while the join was in flight
    std::vector<LobbyId> m_Rejoining; // joined before the link was lost, asked back, unanswered

    std::map<LobbyId, LobbyState> m_Joined;
    std::vector<ListRecord> m_LastList;
    std::deque<Event> m_Events;
};

// The backend a game client uses: over ENet to the directory at `address` (see
// DirectorySettings.h for where the address comes from).
std::unique_ptr<LobbyBackend> MakeDirectoryLobbyBackend(const std::string& host, uint16_t port,
                                                        DirectoryLobbyBackend::LogFunction log = {},
                                                        DirectoryLobbyBackend::LogFunction note = {});

} // namespace Keystone::Online::Directory
