// The network manager's online half: it starts the online client once the settings are read,
// runs the client's callbacks once a frame and hands the session its transport.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "engine/kernel/CommandLine.h"
#include "engine/kernel/Log.h"
#include "game/combat/MeshBullet.h"
#include "game/flow/Config.h"
#include "game/flow/Game.h"
#include "game/frontend/GameGUI.h"
#include "game/net/ClientHits.h"
#include "game/net/NetworkManager.h"
#include "game/net/OnlinePacketSink.h"
#include "platform/online/Client.h"
#include "platform/online/OnlineLog.h"
#include "platform/online/Stats.h"
#include "platform/online/directory/DirectoryLobbyBackend.h"
#include "platform/online/directory/DirectorySettings.h"

namespace
{

// The online layer's and the directory client's lines join the engine's log: a player started
// from a terminal sees why nobody can join (no directory, a refused peer).
void OnlineLogLine(const std::string& line)
{
    KS_LOG(WARNING, NetworkManager::Online, 1, "%s", line.c_str());
}

// A lost directory link signing in again is no news to a player (the lobby goes on): a note.
void OnlineNoteLine(const std::string& line)
{
    KS_LOG(INFO, NetworkManager::Online, 2, "%s", line.c_str());
}

std::atomic<bool> g_OnlineAtStart{false};

// Splits on white space only: quotes mean nothing here, so a quoted value with a space in it
// arrives as two words.
std::vector<std::string> CommandLineWords()
{
    std::vector<std::string> words;
    std::istringstream in(Keystone::GetCommandLine());
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

} // namespace

NetworkManager::NetworkManager() = default;

// After onUninit this finds nothing left to stop; without onUninit it still takes the sink down
// before the client it refers to.
NetworkManager::~NetworkManager()
{
    StopOnline();
}

// The flag is read in onAllPluginsInit, so setting it later neither starts nor stops the client by
// itself.
void NetworkManager::SetOnlineAtStart(bool on)
{
    g_OnlineAtStart = on;
}

bool NetworkManager::GetOnlineAtStart()
{
    return g_OnlineAtStart;
}

void NetworkManager::onAllPluginsInit()
{
    PluginNode::onAllPluginsInit();
    if (g_OnlineAtStart)
        StartOnline();
    // StartOnline sets the name only when it succeeds; this call covers playing offline and a
    // failed start.
    SetPlayerName();
}

// The online persona wins if it is not empty, then the name the game already has, then "USER".
// Without a Game m_Name stays as it was. It runs again after each successful start, because only
// then can there be a persona to read.
void NetworkManager::SetPlayerName()
{
    Game* game = Game::Get();
    if (game == nullptr)
        return;
    const Keystone::Online::Friends* friends = m_Online ? m_Online->GetFriends() : nullptr;
    const char* persona = friends != nullptr ? friends->GetPersonaName() : nullptr;
    if (persona != nullptr && persona[0] != '\0')
        game->SetUserName(Game::Utf8ToLocal(persona));
    if (game->GetUserName().empty())
        game->SetUserName("USER");
    m_Name = game->GetUserName();
}

void NetworkManager::SetClock(const Keystone::Timer::Clock& clock)
{
    m_Clock = clock;
    // Update builds a new timer on the new clock; the old one would go on measuring with the clock
    // it was made with.
    m_Timer.reset();
}

void NetworkManager::Update()
{
    // Every callback and call result of the online layer runs here, on the main thread.
    if (m_UserStats)
        m_UserStats->RunCallbacks();
    if (!m_Online)
        return;
    m_Online->RunCallbacks();
    if (!m_Timer)
        m_Timer = std::make_unique<Keystone::Timer>(m_Clock);
    // A negative step counts as zero: cast to unsigned it would become a huge time and fire all
    // the timers below at once.
    const auto stepUs = static_cast<uint64_t>(std::max<int64_t>(m_Timer->Update(), 0));
    m_LobbyRefreshUs += stepUs;
    m_PingTimerUs += stepUs;
    m_StatisticsTimerUs += stepUs;
    // Microseconds to seconds: a step of 20000 gives 0.02.
    const float dt = static_cast<float>(stepUs) / 1e6f;
    UpdateConnectTimeout(dt);
    Game* game = Game::Get();
    if (game != nullptr && game->GetState() == Game::GS_MENU)
    {
        // The front end's main page runs the command-line join once it has one; until then the
        // first menu frame does.
        if (m_CommandLineJoinPending)
            CheckCommandLineJoin();
        // The refresh time also runs on other pages, so it may already be past the two seconds
        // when this page opens, and the first request then goes out at once.
        if (GetMenuState() == GameGUI::MMS_JOIN_GAME && m_LocalUserID != 0 && m_LobbyRefreshUs > 2000000)
        {
            m_LobbyRefreshUs = 0;
            RequestLobbyList();
        }
    }
    // The order matters. UpdatePings adds this frame's time before ReadPackets handles a PONG, so
    // the measured ping includes it. ReadPackets may end the online client, so what runs after it
    // must not count on m_Online; UpdateVoice tests it again.
    UpdateGameFlow(stepUs);
    UpdatePings(dt);
    UpdateTraffic();
    ReadPackets();
    WriteDueRefusals();
    UpdateVoice();
}

void NetworkManager::onUninit()
{
    // Disconnect needs the running client to send its goodbye, so StopOnline comes last; the flush
    // between them gives packets still queued one more chance to leave.
    Disconnect();
    FlushOnline(100);
    StopOnline();
    PluginNode::onUninit();
}

bool NetworkManager::StartOnline()
{
    namespace Online = Keystone::Online;
    namespace Directory = Keystone::Online::Directory;
    // The old client goes first, because StopOnline also removes the log handler that the next
    // line installs.
    StopOnline();
    Online::SetLogHandler(&OnlineLogLine);

    const Config* config = Config::Get();
    std::vector<std::string> warnings;
    // The configured address, the environment and the command line all go to the resolver, which
    // returns one address. Its warnings come back as text and are written here.
    const Directory::DirectoryAddress directory = Directory::ResolveDirectoryAddress(
        config != nullptr ? config->GetLobbyDirectory().c_str() : Config::kDefaultLobbyDirectory,
        std::getenv(Directory::kDirectoryEnvironment), CommandLineWords(), &warnings);
    for (const std::string& warning : warnings)
        OnlineLogLine(warning);

    Online::ClientOptions options;
    options.networkAddress =
        config != nullptr ? config->GetNetworkAddress().c_str() : Config::kDefaultNetworkAddress;
    options.peerTimeoutMs = kPeerLinkTimeoutMs;
    options.lobbies =
        Directory::MakeDirectoryLobbyBackend(directory.host, directory.port, &OnlineLogLine, &OnlineNoteLine);
    // The options are moved away here and must not be read afterwards. The other StartOnline does
    // the real start and has already logged a failure.
    if (!StartOnline(std::move(options), directory.host + ":" + std::to_string(directory.port)))
        return false;
    const Online::User* user = m_Online->GetUser();
    const Online::Networking* networking = m_Online->GetNetworking();
    KS_LOG(INFO, NetworkManager::StartOnline, 2, "online as %llu, peer channels on port %u, lobby directory %s:%u",
           static_cast<unsigned long long>(user != nullptr ? user->GetSteamID() : 0),
           networking != nullptr ? unsigned(networking->GetPort()) : 0u, directory.host.c_str(),
           unsigned(directory.port));
    return true;
}

// Starts the client from finished options, so a caller can bring its own lobby backend. The order
// inside is fixed: client, user id, packet sink, callbacks, name. On failure m_Online stays empty,
// which the rest of the manager reads as playing offline.
bool NetworkManager::StartOnline(Keystone::Online::ClientOptions options, std::string lobbyDirectory)
{
    namespace Online = Keystone::Online;
    if (m_Online)
        StopOnline();
    m_LobbyDirectory = std::move(lobbyDirectory);
    m_LobbyDirectoryMissing = false;
    // Set again even after the other StartOnline, since a caller may come straight here and
    // StopOnline above clears the handler.
    Online::SetLogHandler(&OnlineLogLine);
    m_Online = Online::Client::Start(std::move(options));
    if (!m_Online)
    {
        KS_LOG(ERROR, NetworkManager::StartOnline, 1, "the online layer did not start; playing offline");
        Online::SetLogHandler(nullptr);
        return false;
    }
    Online::User* user = m_Online->GetUser();
    // An id of 0 means no signed-in user; Update asks for no lobby list while it is 0.
    m_LocalUserID = user != nullptr ? user->GetSteamID() : 0;
    if (Online::Networking* peers = m_Online->GetNetworking())
    {
        m_OnlineSink = std::make_unique<OnlinePacketSink>(*peers);
        // The manager keeps ownership and installs a plain pointer, so StopOnline must take it
        // back before the sink is destroyed.
        SetPacketSink(m_OnlineSink.get());
    }
    RegisterCallbacks();
    // The next Update makes a fresh timer, so the time spent starting the client is not charged to
    // the first frame.
    m_Timer.reset();
    SetPlayerName();
    return true;
}

// The handlers capture this, so the client must not outlive the manager; the destructor sees to
// that through StopOnline. They turn the online layer's result codes into plain integers and pass
// the rest on to the session's own methods.
void NetworkManager::RegisterCallbacks()
{
    namespace Online = Keystone::Online;
    m_Online->OnLobbyCreated([this](const Online::LobbyCreated& created)
                             { OnLobbyCreated(static_cast<int32_t>(created.result), created.lobby); });
    m_Online->OnLobbyEnter([this](const Online::LobbyEnter& entered)
                           { OnLobbyEnter(entered.lobby, static_cast<int32_t>(entered.response)); });
    m_Online->OnGameLobbyJoinRequested([this](const Online::GameLobbyJoinRequested& request)
                                       { JoinGame(request.lobby); });
    m_Online->OnP2PSessionRequest([this](const Online::P2PSessionRequest& request)
                                  { OnP2PSessionRequest(request.remote); });
    m_Online->OnP2PSessionConnectFail([this](const Online::P2PSessionConnectFail& fail)
                                      { OnP2PSessionConnectFail(fail.remote); });
}

Keystone::Online::Matchmaking* NetworkManager::GetMatchmaking() const
{
    return m_Online ? m_Online->GetMatchmaking() : nullptr;
}

Keystone::Online::Networking* NetworkManager::GetNetworking() const
{
    return m_Online ? m_Online->GetNetworking() : nullptr;
}

void NetworkManager::StopOnline()
{
    // Only the manager's own sink is taken out; one that somebody else installed stays in use.
    if (m_OnlineSink && GetPacketSink() == m_OnlineSink.get())
        SetPacketSink(nullptr);
    // The sink holds a reference to the client's Networking, so it has to go before m_Online does.
    m_OnlineSink.reset();
    if (!m_Online)
        return;
    // What the session queued reaches the peers before the client says goodbye.
    FlushOnline();
    m_Online.reset();
    m_LocalUserID = 0;
    m_LobbyDirectoryMissing = false;
    Keystone::Online::SetLogHandler(nullptr);
}

// Drains the game channel once a frame. All packets share one receive buffer, so a handler that
// wants to keep the data must copy it before it returns.
void NetworkManager::ReadPackets()
{
    Keystone::Online::Networking* networking = GetNetworking();
    if (networking == nullptr)
        return;
    m_ReceiveBuffer.resize(kReceiveBufferSize);
    uint32_t size = 0;
    while (networking->IsP2PPacketAvailable(&size, OnlinePacketSink::kGameChannel))
    {
        // The buffer's own size is the capacity: a longer packet is dropped by the layer (logged)
        // and the rest wait for the next frame.
        Keystone::Online::UserId sender = 0;
        if (!networking->ReadP2PPacket(m_ReceiveBuffer.data(), static_cast<uint32_t>(m_ReceiveBuffer.size()),
                                       &size, &sender, OnlinePacketSink::kGameChannel))
            break;
        // Counted before the dispatch, because HandlePing and HandlePong take their packet off the
        // count again.
        ++m_PacketsReceived;
        m_BytesReceived += size;
        DispatchPacket(sender, m_ReceiveBuffer.data(), size);
        // The handler may have ended the online client (leaving the game).
        if (GetNetworking() != networking)
            break;
    }
}

// Without a client there is nothing to flush and the call does nothing.
void NetworkManager::FlushOnline(uint32_t ms)
{
    if (Keystone::Online::Networking* networking = GetNetworking())
        networking->Flush(ms);
}
