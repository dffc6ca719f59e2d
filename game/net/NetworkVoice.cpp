// The network manager's side of the voice chat: the session's shape handed to it each frame, the
// speakers following the table board, push-to-talk and the chat's own packet loop.
#include "engine/kernel/Input.h"
#include "game/net/NetworkManager.h"
#include "game/net/OnlinePacketSink.h"
#include "game/net/VoiceChat.h"
#include "platform/online/Client.h"
#include "platform/window/KeyCodes.h"

namespace
{

// Pad buttons in the engine's layout: the left stick pressed.
constexpr uint16_t kTalkPadButton = 0x0040;

bool TalkHeld()
{
    const Keystone::Input* input = Keystone::Input::GetInstance();
    if (input == nullptr)
        return false;
    return input->KeyDown(Keystone::Platform::VK_CONTROL) ||
           (input->IsPadConnected(0) && (input->GetPad(0).current.buttons & kTalkPadButton) != 0);
}

} // namespace

VoiceChat& NetworkManager::GetVoiceChat()
{
    if (!m_Voice)
        m_Voice = std::make_shared<VoiceChat>();
    return *m_Voice;
}

void NetworkManager::UpdateVoice()
{
    VoiceChat& voice = GetVoiceChat();
    Keystone::Online::User* user = m_Online ? m_Online->GetUser() : nullptr;
    Keystone::Online::Networking* networking = m_Online ? m_Online->GetNetworking() : nullptr;
    const NetworkRole role = GetRole();
    if (role == NetworkRole::Offline)
    {
        if (voice.IsActive())
            StopVoice();
    }
    else
    {
        voice.SetLocalID(m_LocalUserID != 0 ? m_LocalUserID : (user != nullptr ? user->GetSteamID() : 0));
        uint64_t host = 0;
        if (role == NetworkRole::Client && m_OnlineSink)
        {
            const std::vector<Keystone::Online::UserId> peers = m_OnlineSink->GetPeers();
            host = peers.empty() ? 0 : peers.front();
        }
        voice.SetSession(role == NetworkRole::Host, host);
        std::vector<uint64_t> players;
        players.reserve(m_TableBoard.size());
        for (const TableBoardEntry& entry : m_TableBoard)
            players.push_back(entry.steamID);
        voice.FollowPlayers(players);
    }
    // Nobody hears a game alone: the microphone opens only in a network game.
    voice.SetTalking(role != NetworkRole::Offline && (TalkHeld() || m_ScriptTalk), user);
    voice.Update({user, networking});
}

void NetworkManager::StopVoice()
{
    if (!m_Voice)
        return;
    m_Voice->Stop(m_Online ? m_Online->GetUser() : nullptr);
    m_Voice->DropAllSpeakers();
}
