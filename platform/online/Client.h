// The online layer: one `Client` per signed-in user (several in one process for tests). It knows
// who the user is (the profile's identity file, or a guest when another process holds it), the
// friend list, peer-to-peer channels to other clients over ENet, the microphone's voice and the
// lobby calls over a `LobbyBackend`.
//
// Threading: the client belongs to the thread that started it. Every call is made there, except
// `Networking::SendP2PPacket`, which any thread may make. Callbacks and call results run only
// inside `RunCallbacks`, on that thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/online/LobbyBackend.h"
#include "platform/online/PeerTransport.h"
#include "platform/online/VoiceCodec.h"

namespace Keystone::Online
{

namespace Detail
{
class ClientCore;
}

using CallHandle = uint64_t; // 0: no call

// --- Callbacks -----------------------------------------------------------------------------------
struct P2PSessionRequest
{
    UserId remote = 0;
};
struct P2PSessionConnectFail
{
    UserId remote = 0;
    P2PError error = P2PError::None;
};
struct LobbyCreated
{
    LobbyCreateResult result = LobbyCreateResult::Failed;
    LobbyId lobby = 0;
};
struct LobbyEnter
{
    LobbyId lobby = 0;
    LobbyEnterResponse response = LobbyEnterResponse::Error;
};
struct GameLobbyJoinRequested
{
    LobbyId lobby = 0;
    UserId friendId = 0;
};
struct LobbyMatchList
{
    uint32_t lobbiesMatching = 0;
};

// --- Faces ---------------------------------------------------------------------------------------
class User
{
public:
    UserId GetSteamID() const;
    // True in a second process of the same profile: its id is made fresh for the run and its
    // statistics stay in memory.
    bool IsGuest() const;

    void StartVoiceRecording();
    void StopVoiceRecording();
    // The compressed bytes waiting (whole blocks, at most 1024).
    VoiceResult GetAvailableVoice(uint32_t* compressed);
    // Whole 256-byte blocks, at most 1024 bytes and at most `capacity`.
    VoiceResult GetVoice(void* destination, uint32_t capacity, uint32_t* written);
    // 16-bit mono PCM; only 11025 Hz is offered.
    VoiceResult DecompressVoice(const void* data, uint32_t size, void* destination, uint32_t capacity,
                                uint32_t* written, uint32_t sampleRate);

private:
    friend class Detail::ClientCore;
    explicit User(Detail::ClientCore& core) : m_Core(core) {}
    Detail::ClientCore& m_Core;
};

class Friends
{
public:
    static constexpr int kFriendFlagImmediate = 4;
    const char* GetPersonaName() const;
    // The name a connected peer sent, else the friend list's; null when neither knows the id.
    const char* GetFriendPersonaName(UserId user) const;
    bool HasFriend(UserId user, int flags) const;

private:
    friend class Detail::ClientCore;
    explicit Friends(Detail::ClientCore& core) : m_Core(core) {}
    Detail::ClientCore& m_Core;
};

class Networking
{
public:
    // Whole and in order per channel (reliable); `channel` 0 or 1, at most kMaxPacketSize bytes.
    // A peer not yet connected is connected first, its packets waiting in order. Any thread.
    bool SendP2PPacket(UserId peer, const void* data, uint32_t size, bool reliable, int channel);
    bool IsP2PPacketAvailable(uint32_t* size, int channel);
    // False when nothing waits, or when the next packet is larger than `capacity` (it is then
    // dropped, logged).
    bool ReadP2PPacket(void* destination, uint32_t capacity, uint32_t* size, UserId* sender, int channel);
    bool AcceptP2PSessionWithUser(UserId peer);
    bool CloseP2PSessionWithUser(UserId peer);
    // Where `peer` is reached and where its traffic must come from ("a.b.c.d:port").
    bool AddKnownPeer(UserId peer, const std::string& address);
    // Serves ENet until every queued reliable packet is acknowledged, at most `maxMs` (250).
    // True when all were.
    bool Flush(uint32_t maxMs = 250);
    // The bound port of the peer channels.
    uint16_t GetPort() const;

private:
    friend class Detail::ClientCore;
    explicit Networking(Detail::ClientCore& core) : m_Core(core) {}
    Detail::ClientCore& m_Core;
};

class Matchmaking
{
public:
    void CreateLobby(LobbyType type, int32_t maxMembers);
    void JoinLobby(LobbyId lobby);
    void LeaveLobby(LobbyId lobby);
    bool SetLobbyJoinable(LobbyId lobby, bool joinable);
    int32_t GetNumLobbyMembers(LobbyId lobby) const;
    UserId GetLobbyOwner(LobbyId lobby) const;
    // A joined lobby's member (0 to GetNumLobbyMembers - 1), in the backend's order; 0 outside
    // the list or for a lobby not joined.
    UserId GetLobbyMemberByIndex(LobbyId lobby, int32_t index) const;
    // Empty text when missing.
    std::string GetLobbyData(LobbyId lobby, const std::string& key) const;
    bool SetLobbyData(LobbyId lobby, const std::string& key, const std::string& value);
    // One directory serves one LAN: accepted, nothing to filter.
    void AddRequestLobbyListDistanceFilter(int32_t) {}
    // The answer arrives as the `LobbyMatchList` call result bound to the handle.
    CallHandle RequestLobbyList();
    // Within the last list result; 0 outside it.
    LobbyId GetLobbyByIndex(int32_t index) const;
    bool InviteUserToLobby(LobbyId lobby, UserId invitee);

private:
    friend class Detail::ClientCore;
    explicit Matchmaking(Detail::ClientCore& core) : m_Core(core) {}
    Detail::ClientCore& m_Core;
};

struct ClientOptions
{
    // The folder holding "online/"; empty: the user data folder.
    std::filesystem::path profileFolder;
    // The peer channels' address (the setting "NetworkAddress"): "a.b.c.d:port", port 0 = the
    // system's choice; empty: no networking.
    std::string networkAddress = "0.0.0.0:0";
    // The time a silent peer has before it counts as lost; 0: ENet's own.
    uint32_t peerTimeoutMs = 0;
    // The time a connected peer has to send its HELLO.
    uint32_t helloTimeoutMs = 5000;
    // The lobby calls' backend; none: no matchmaking.
    std::unique_ptr<LobbyBackend> lobbies;
    // What carries the peer channels instead of ENet (tests); it gets this client's id, name and
    // the options above. None: ENet at networkAddress.
    std::function<std::unique_ptr<PeerTransport>(const PeerTransportOptions&)> transport;
};

class Client
{
public:
    // Starts a client; the faces that cannot start answer null (logged) and the game plays on
    // without them.
    static std::unique_ptr<Client> Start(ClientOptions options);
    ~Client(); // shuts down: peers told, the identity lock released
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Hands queued sends to ENet, serves it, polls the lobby backend and runs the callbacks.
    void RunCallbacks();

    User* GetUser();
    Friends* GetFriends();
    Networking* GetNetworking();
    Matchmaking* GetMatchmaking();

    using CallbackId = uint32_t;
    CallbackId OnP2PSessionRequest(std::function<void(const P2PSessionRequest&)> handler);
    CallbackId OnP2PSessionConnectFail(std::function<void(const P2PSessionConnectFail&)> handler);
    CallbackId OnLobbyCreated(std::function<void(const LobbyCreated&)> handler);
    CallbackId OnLobbyEnter(std::function<void(const LobbyEnter&)> handler);
    CallbackId OnGameLobbyJoinRequested(std::function<void(const GameLobbyJoinRequested&)> handler);
    void Unregister(CallbackId id);
    // The one lobby list call result: binding a handle replaces the handle bound before, whose
    // answer is then dropped.
    void SetLobbyListResult(CallHandle handle,
                            std::function<void(const LobbyMatchList&, bool ioFailure)> handler);

private:
    Client();
    std::unique_ptr<Detail::ClientCore> m_Core;
};

} // namespace Keystone::Online
