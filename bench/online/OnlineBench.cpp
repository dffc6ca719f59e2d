// Online: three clients each sending 20,000 reliable 64-byte packets on channel 0 to a host over
// 127.0.0.1, all read out by the host, through the online layer (HELLO-checked links, sessions,
// receive queues) against the same traffic through bare ENet hosts in the same program. All
// endpoints live on the measuring thread, so its processor time holds both ends' work; the
// links are made before the timing starts.
//
// An exchange ends when the host has read everything and every client holds the host's
// acknowledgements, on both sides alike. Left unacknowledged, the last window would wait out
// the other side's turn, and ENet would take that pause for the round trip: it then resends
// and narrows its window, a stall of a second or two that falls on whichever side came second.
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <enet/enet.h>
#include <unistd.h>

#include "platform/online/Client.h"
#include "platform/online/OnlineLog.h"
#include "platform/online/PeerProtocol.h"
#include "platform/online/ProfileFiles.h"

using namespace Keystone;

namespace
{

constexpr int kClients = 3;
constexpr int kPackets = 20000;
constexpr std::size_t kPacketBytes = 64;
constexpr Online::UserId kHostId = 9000;

// Text and a number joined (GCC 12 warns falsely on a literal + std::string temporary).
std::string Join(std::string text, uint64_t number)
{
    text += std::to_string(number);
    return text;
}

class TempProfiles
{
public:
    TempProfiles()
        : m_Path(std::filesystem::temp_directory_path() /
                 Join("ks-online-bench-", static_cast<uint64_t>(::getpid())))
    {
        std::filesystem::create_directories(m_Path);
    }
    ~TempProfiles()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
    }
    const std::filesystem::path& Path() const { return m_Path; }

private:
    std::filesystem::path m_Path;
};

// The layer's side: a host client and three clients, linked.
struct OnlineRig
{
    TempProfiles profiles;
    std::unique_ptr<Online::Client> host;
    std::vector<std::unique_ptr<Online::Client>> clients;
    std::vector<uint8_t> packet = std::vector<uint8_t>(kPacketBytes, 0x5A);
    std::vector<uint8_t> buffer = std::vector<uint8_t>(Online::kMaxPacketSize);

    OnlineRig();
    void Exchange(int count);
};

OnlineRig::OnlineRig()
{
    auto start = [this](Online::UserId id)
    {
        const std::filesystem::path folder = profiles.Path() / std::to_string(id);
        std::filesystem::create_directories(folder / "online");
        std::ofstream(folder / "online" / "identity.txt") << Online::FormatIdentity({id, Join("P", id)});
        Online::ClientOptions options;
        options.profileFolder = folder;
        options.networkAddress = "127.0.0.1:0";
        return Online::Client::Start(std::move(options));
    };
    auto address = [](Online::Client& client)
    { return Join("127.0.0.1:", client.GetNetworking()->GetPort()); };
    host = start(kHostId);
    for (int i = 0; i < kClients; ++i)
    {
        const Online::UserId id = kHostId + 1 + static_cast<Online::UserId>(i);
        clients.push_back(start(id));
        clients.back()->GetNetworking()->AddKnownPeer(kHostId, address(*host));
        host->GetNetworking()->AddKnownPeer(id, address(*clients.back()));
        host->GetNetworking()->AcceptP2PSessionWithUser(id);
    }
    Exchange(1); // the links
}

// Sends `count` from every client, reads until the host has them all, and waits until the
// clients hold every acknowledgement (the layer's Flush, as when the game leaves).
void OnlineRig::Exchange(int count)
{
    Online::Networking& hostNet = *host->GetNetworking();
    for (auto& client : clients)
    {
        for (int i = 0; i < count; ++i)
            client->GetNetworking()->SendP2PPacket(kHostId, packet.data(), kPacketBytes, true, 0);
    }
    int received = 0;
    while (received < count * kClients)
    {
        for (auto& client : clients)
            client->RunCallbacks();
        host->RunCallbacks();
        uint32_t size = 0;
        Online::UserId sender = 0;
        while (hostNet.ReadP2PPacket(buffer.data(), static_cast<uint32_t>(buffer.size()), &size, &sender, 0))
            ++received;
    }
    for (auto& client : clients)
        client->GetNetworking()->Flush(250);
}

// The baseline: the same four endpoints as bare ENet hosts.
struct EnetRig
{
    ENetHost* host = nullptr;
    std::vector<ENetHost*> clients;
    std::vector<ENetPeer*> peers;
    std::vector<uint8_t> packet = std::vector<uint8_t>(kPacketBytes, 0x5A);

    EnetRig()
    {
        enet_initialize();
        ENetAddress local{};
        enet_address_set_host_ip(&local, "127.0.0.1");
        host = enet_host_create(&local, 8, 2, 0, 0);
        ENetAddress hostAddress{};
        enet_socket_get_address(host->socket, &hostAddress);
        for (int i = 0; i < kClients; ++i)
        {
            ENetAddress any{};
            enet_address_set_host_ip(&any, "127.0.0.1");
            clients.push_back(enet_host_create(&any, 1, 2, 0, 0));
            peers.push_back(enet_host_connect(clients.back(), &hostAddress, 2, 0));
        }
        for (int connected = 0; connected < kClients;)
        {
            ServeClients();
            ENetEvent event;
            while (enet_host_service(host, &event, 0) > 0)
                connected += event.type == ENET_EVENT_TYPE_CONNECT ? 1 : 0;
        }
        Exchange(1);
    }

    ~EnetRig()
    {
        for (ENetHost* client : clients)
            enet_host_destroy(client);
        enet_host_destroy(host);
        enet_deinitialize();
    }

    void ServeClients()
    {
        ENetEvent event;
        for (ENetHost* client : clients)
        {
            while (enet_host_service(client, &event, 0) > 0)
            {
                if (event.type == ENET_EVENT_TYPE_RECEIVE)
                    enet_packet_destroy(event.packet);
            }
        }
    }

    // As the layer's Flush: ENet served, waiting at most 10 ms a time, until nothing reliable
    // is unacknowledged.
    static bool Acknowledged(const ENetHost* client)
    {
        for (std::size_t i = 0; i < client->peerCount; ++i)
        {
            const ENetPeer& peer = client->peers[i];
            if (peer.state == ENET_PEER_STATE_CONNECTED &&
                (!enet_list_empty(&peer.outgoingCommands) || !enet_list_empty(&peer.sentReliableCommands)))
                return false;
        }
        return true;
    }

    void Flush(ENetHost* client)
    {
        for (int waits = 0; waits < 25; ++waits)
        {
            enet_host_flush(client);
            if (Acknowledged(client))
                return;
            ENetEvent event;
            if (enet_host_service(client, &event, 10) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(event.packet);
        }
    }

    void Exchange(int count)
    {
        for (ENetPeer* peer : peers)
        {
            for (int i = 0; i < count; ++i)
                enet_peer_send(peer, 0,
                               enet_packet_create(packet.data(), kPacketBytes, ENET_PACKET_FLAG_RELIABLE));
        }
        int received = 0;
        while (received < count * kClients)
        {
            ServeClients();
            ENetEvent event;
            while (enet_host_service(host, &event, 0) > 0)
            {
                if (event.type == ENET_EVENT_TYPE_RECEIVE)
                {
                    ++received;
                    enet_packet_destroy(event.packet);
                }
            }
        }
        for (ENetHost* client : clients)
            Flush(client);
    }
};

// Both sides in every iteration, one after the other: the machine's load falls on both.
void BM_OnlineLayerVsEnetAlone(benchmark::State& state)
{
    Online::SetLogHandler([](const std::string&) {});
    {
        OnlineRig ours;
        EnetRig bare;
        // One untimed exchange each first: a side's first exchange runs on a fresh heap and
        // fresh windows, quicker than every later one, and the timed pairs start with ours.
        ours.Exchange(kPackets);
        bare.Exchange(kPackets);
        KeystoneBench::MeasurePair(
            state, [&] { ours.Exchange(kPackets); }, [&] { bare.Exchange(kPackets); });
    }
    Online::SetLogHandler(nullptr);
}

BENCHMARK(BM_OnlineLayerVsEnetAlone)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4)
    ->Repetitions(KeystoneBench::kMinRepetitions)
    ->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.counters = {{"3 x 20,000 reliable 64-byte packets, online layer / ENet alone, timed side by side",
                       "BM_OnlineLayerVsEnetAlone", "ratio", 1.3}}});
}
