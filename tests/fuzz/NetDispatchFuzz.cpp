// Any bytes as one received packet through the network manager's dispatch table. Byte 0 picks the
// receiver: offline, host (with one client) or connected client (with its host), in a mission or
// not; byte 1 the sender: the host, the receiver's own client, another lobby member, a stranger.
// The rest is the packet. Whatever arrives, the table keeps at most four players, each once, and
// a client's host stays its host.
#include "FuzzSupport.h"

#include <algorithm>
#include <cstdlib>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/ScriptValue.h"
#include "game/flow/Game.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace
{

constexpr std::uint64_t kHost = 0x11;
constexpr std::uint64_t kLocal = 0x22;
constexpr std::uint64_t kClient = 0x33;
constexpr std::uint64_t kMember = 0x44;
constexpr std::uint64_t kStranger = 0x55;

// The lobby's members without a lobby service: the host, the players and one more member.
class FuzzNetwork : public NetworkManager
{
public:
    bool IsLobbyMember(std::uint64_t id) const override
    {
        return id == kHost || id == kLocal || id == kClient || id == kMember;
    }
};

struct World
{
    KeystoneFuzz::QuietLog log;
    Plugins* root = nullptr;
    Game* game = nullptr;
    FuzzNetwork* network = nullptr;

    World()
    {
        root = new Plugins();
        Plugins::SetRoot(root);
        game = CreatePlugin<Game>(root);
        Scriptable::CloseRegistration();
        root->onRegister();
        root->onInit();
        root->onAllPluginsInit();
        network = new FuzzNetwork();
    }
};

NetworkManager::TableBoardEntry Entry(std::uint64_t id)
{
    NetworkManager::TableBoardEntry entry;
    entry.steamID = id;
    entry.character = 105;
    return entry;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World world;
    if (size < 3)
        return 0;
    NetworkManager& network = *world.network;
    network.Disconnect();
    world.game->SetState(Game::GS_MENU);
    network.SetLocalUserID(kLocal);
    const int role = (data[0] & 0x7F) % 3;
    const std::uint64_t senders[] = {kHost, kClient, kMember, kStranger};
    const std::uint64_t sender = senders[data[1] % 4];
    if (role == 1)
    {
        network.SetSession(true, true);
        network.AddPlayer(Entry(kLocal));
        network.AddPlayer(Entry(kClient));
    }
    else if (role == 2)
    {
        network.SetSession(false, true);
        network.SetHostSteamID(kHost);
        network.AddPlayer(Entry(kHost));
        network.AddPlayer(Entry(kLocal));
    }
    network.SetInGame((data[0] & 0x80) != 0);
    network.DispatchPacket(sender, data + 2, size - 2);

    const auto& table = network.GetTableBoard();
    if (table.size() > NetworkManager::kMaxPlayers)
        std::abort();
    for (std::size_t i = 0; i < table.size(); ++i)
        for (std::size_t j = i + 1; j < table.size(); ++j)
            if (table[i].steamID == table[j].steamID)
                std::abort();
    if (role == 2 && network.IsClientConnected() && network.GetHostSteamID() != kHost)
        std::abort();
    return 0;
}
