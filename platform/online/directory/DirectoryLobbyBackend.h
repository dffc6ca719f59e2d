// DirectoryLobbyBackend: the client half of the lobby calls, over a lobby directory service.
// Signs in when started and again every 5 s while no directory answers; a request that cannot be
// served (not signed in, or the connection lost before its answer) is answered with a failure at
// the next `Poll`. Every reply is decoded against the protocol's lengths and limits and checked
// against what was asked: anything else ends the connection (a log line) and signing in starts
// over.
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

    // `clock` defaults to the steady clock; `log` to the standard error.
    explicit DirectoryLobbyBackend(std::unique_ptr<ClientTransport> transport, Clock clock = {}, LogFunction log = {});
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
    void Lost(const std::string& why);
    bool SendMessage(const ClientMessage& message);
    void Queue(Event event);
    const LobbyState* Joined(LobbyId lobby) const;
    const ListRecord* Listed(LobbyId lobby) const;
    void Log(const std::string& line) const;

    std::unique_ptr<ClientTransport> m_Transport;
    Clock m_Clock;
    LogFunction m_Log;
    LobbyUser m_User;
    bool m_Started = false;
    bool m_Connecting = false;
    bool m_Connected = false; // the transport is up; signed in once the service said so
    bool m_SignedIn = false;
    uint64_t m_NextAttemptMs = 0;
    bool m_LoggedDown = false;

    // Requests in flight, answered in order by the service.
    uint32_t m_PendingCreates = 0;
    std::deque<LobbyId> m_PendingJoins;
    std::deque<uint64_t> m_PendingLists;
    std::vector<LobbyId> m_Entering;  // created and not yet entered
    std::vector<LobbyId> m_Abandoned; // left while the join was in flight

    std::map<LobbyId, LobbyState> m_Joined;
    std::vector<ListRecord> m_LastList;
    std::deque<Event> m_Events;
};

// The backend a game client uses: over ENet to the directory at `address` (see
// DirectorySettings.h for where the address comes from).
std::unique_ptr<LobbyBackend> MakeDirectoryLobbyBackend(const std::string& host, uint16_t port,
                                                        DirectoryLobbyBackend::LogFunction log = {});

} // namespace Keystone::Online::Directory
