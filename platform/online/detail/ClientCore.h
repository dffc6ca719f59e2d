// The state behind one Client and its faces.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/CaptureDevice.h"
#include "platform/online/Client.h"
#include "platform/online/detail/IdentityStore.h"
#include "platform/online/detail/PeerHost.h"

namespace Keystone::Online::Detail
{

// Deriving from LobbyEvents lets lobby results come straight into this object as calls to the
// On... overrides below.
class ClientCore final : public LobbyEvents
{
public:
    explicit ClientCore(ClientOptions options);
    // ProfileIdentity has no destructor that closes its descriptor, so the profile lock ends
    // through ReleaseIdentity, not through member destruction.
    ~ClientCore() override;

    void RunCallbacks();

    // --- The faces' calls
    ProfileIdentity m_Identity;
    std::vector<FriendEntry> m_Friends;
    std::unique_ptr<PeerTransport> m_Peers;
    std::unique_ptr<LobbyBackend> m_Lobbies;

    // The faces are declared after m_Peers and m_Lobbies: members are destroyed in reverse order,
    // so the faces go first.
    std::unique_ptr<User> m_User;
    std::unique_ptr<Friends> m_FriendsFace;
    std::unique_ptr<Networking> m_Networking;
    std::unique_ptr<Matchmaking> m_Matchmaking;

    // Voice
    std::unique_ptr<Platform::Audio::CaptureDevice> m_Capture;
    bool m_Recording = false;
    bool m_CaptureTried = false;
    // Must go back to 0 for a new recording and otherwise carry over unbroken between blocks.
    int m_VoiceStepIndex = 0;
    // A block takes exactly 505 samples: of 1200 captured, 1010 make two blocks and 190 stay here.
    std::vector<int16_t> m_CapturedSamples; // not yet a whole block
    std::deque<uint8_t> m_VoiceBytes;       // whole encoded blocks
    void PullVoice();

    // Lobbies
    std::vector<LobbyId> m_LastList;
    uint64_t m_NextCall = 1;
    // 0 matches no call, as m_NextCall starts at 1.
    CallHandle m_BoundList = 0;
    std::function<void(const LobbyMatchList&, bool)> m_ListHandler;
    void LearnMembers(LobbyId lobby);

    // Callbacks
    template <typename T>
    struct Handlers
    {
        std::vector<std::pair<Client::CallbackId, std::function<void(const T&)>>> list;
        // Calls the handlers in list order. One added meanwhile first sees the next value; one
        // removed meanwhile may still get this one, so what it captured must outlive the call.
        void Raise(const T& value)
        {
            // A copy: a handler may register or unregister.
            auto copy = list;
            for (auto& entry : copy)
                entry.second(value);
        }
    };
    Client::CallbackId m_NextCallbackId = 1;
    Handlers<P2PSessionRequest> m_OnRequest;
    Handlers<P2PSessionConnectFail> m_OnConnectFail;
    Handlers<LobbyCreated> m_OnLobbyCreated;
    Handlers<LobbyEnter> m_OnLobbyEnter;
    Handlers<GameLobbyJoinRequested> m_OnJoinRequested;

    // LobbyEvents (inside RunCallbacks only)
    void OnLobbyCreated(LobbyCreateResult result, LobbyId lobby) override;
    void OnLobbyEntered(LobbyId lobby, LobbyEnterResponse response) override;
    void OnLobbyChanged(LobbyId lobby) override;
    void OnInvited(LobbyId lobby, UserId from) override;
    void OnLobbyList(uint64_t requestId, bool failed, const std::vector<LobbyId>& lobbies) override;
};

} // namespace Keystone::Online::Detail
