// The network manager's online half: it starts the online client once the settings are read,
// runs the client's callbacks once a frame and hands the session its transport.
#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "engine/kernel/CommandLine.h"
#include "engine/kernel/Log.h"
#include "game/combat/MeshBullet.h"
#include "game/flow/Config.h"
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

std::atomic<bool> g_OnlineAtStart{false};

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

NetworkManager::~NetworkManager()
{
    StopOnline();
}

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
}

void NetworkManager::Update()
{
    // Every callback and call result of the online layer runs here, on the main thread.
    if (m_UserStats)
        m_UserStats->RunCallbacks();
    if (!m_Online)
        return;
    m_Online->RunCallbacks();
    ReadPackets();
    UpdateVoice();
}

void NetworkManager::onUninit()
{
    Disconnect();
    StopOnline();
    PluginNode::onUninit();
}

bool NetworkManager::StartOnline()
{
    namespace Online = Keystone::Online;
    namespace Directory = Keystone::Online::Directory;
    StopOnline();
    Online::SetLogHandler(&OnlineLogLine);

    const Config* config = Config::Get();
    std::vector<std::string> warnings;
    const Directory::DirectoryAddress directory = Directory::ResolveDirectoryAddress(
        config != nullptr ? config->GetLobbyDirectory().c_str() : Config::kDefaultLobbyDirectory,
        std::getenv(Directory::kDirectoryEnvironment), CommandLineWords(), &warnings);
    for (const std::string& warning : warnings)
        OnlineLogLine(warning);

    Online::ClientOptions options;
    options.networkAddress =
        config != nullptr ? config->GetNetworkAddress().c_str() : Config::kDefaultNetworkAddress;
    options.lobbies = Directory::MakeDirectoryLobbyBackend(directory.host, directory.port, &OnlineLogLine);
    m_Online = Online::Client::Start(std::move(options));
    if (!m_Online)
    {
        KS_LOG(ERROR, NetworkManager::StartOnline, 1, "the online layer did not start; playing offline");
        Online::SetLogHandler(nullptr);
        return false;
    }
    const Online::User* user = m_Online->GetUser();
    const Online::Networking* networking = m_Online->GetNetworking();
    KS_LOG(INFO, NetworkManager::StartOnline, 2, "online as %llu, peer channels on port %u, lobby directory %s:%u",
           static_cast<unsigned long long>(user != nullptr ? user->GetSteamID() : 0),
           networking != nullptr ? unsigned(networking->GetPort()) : 0u, directory.host.c_str(),
           unsigned(directory.port));
    if (Online::Networking* peers = m_Online->GetNetworking())
    {
        m_OnlineSink = std::make_unique<OnlinePacketSink>(*peers);
        SetPacketSink(m_OnlineSink.get());
    }
    return true;
}

void NetworkManager::StopOnline()
{
    if (m_OnlineSink && GetPacketSink() == m_OnlineSink.get())
        SetPacketSink(nullptr);
    m_OnlineSink.reset();
    if (!m_Online)
        return;
    // What the session queued reaches the peers before the client says goodbye.
    FlushOnline();
    m_Online.reset();
    Keystone::Online::SetLogHandler(nullptr);
}

void NetworkManager::ReadPackets()
{
    Keystone::Online::Networking* networking = m_Online ? m_Online->GetNetworking() : nullptr;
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
        DispatchPacket(sender, m_ReceiveBuffer.data(), size);
    }
}

bool NetworkManager::DispatchPacket(uint64_t sender, const uint8_t* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return false;
    const int32_t id = static_cast<int8_t>(data[0]);
    switch (id)
    {
    case PACKET_MAPACTOR_EVENT:
    case PACKET_GAME_EVENT:
    case PACKET_ITEM_PICKED:
    case PACKET_PICKUP:
    case PACKET_POWERUP:
        return ReceiveMapObjectPacket(data, size);
    case kPacketGameplayEffect:
        return ReceiveGameplayEffect(data, size);
    case MeshBullet::kPacketID:
        return ReceiveDestroyMeshBullet(data, size);
    // Broadcast notices.
    case PACKET_NOTICE:
        return ReceiveNotice(data, size);
    default:
        break;
    }
    // The game's other ids (the connection's, the players' and the actors') have no reader yet.
    if ((id >= 0 && id <= 11) || id == 14 || (id >= 15 && id <= 27))
        return false;
    KS_LOG(WARNING, NetworkManager::DispatchPacket, 1, "Network: unhandled packet id [%d] from %llx", id,
           static_cast<unsigned long long>(sender));
    return false;
}

void NetworkManager::FlushOnline()
{
    if (Keystone::Online::Networking* networking = m_Online ? m_Online->GetNetworking() : nullptr)
        networking->Flush();
}
