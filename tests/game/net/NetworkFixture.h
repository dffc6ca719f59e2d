// One network manager under test, online over peer channels and lobbies in memory, with a clock
// the test moves; the other machines are puppet clients whose packets the test writes and reads
// byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/kernel/CommandLine.h"
#include "game/flow/Game.h"
#include "game/frontend/GameGUI.h"
#include "game/net/NetworkManager.h"
#include "platform/online/Client.h"
#include "platform/online/OnlineLog.h"
#include "tests/support/PluginTree.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestStream.h"
#include "tests/support/online/MemoryLobbies.h"
#include "tests/support/online/MemoryPeers.h"
#include "tests/support/online/TestClients.h"

namespace Keystone::Test
{

// Everything runs on the test's thread and moves only when a frame is stepped: a helper that waits
// for an answer does so by running frames, never by sleeping.
class NetworkFixture : public PluginTreeFixture
{
protected:
    // The manager's id; puppets need ids other than this one.
    static constexpr Online::UserId kSelf = 100;

    void SetUp() override
    {
        Online::SetLogHandler([](const std::string&) {});
        game = tree.Create<Game>();
        network = tree.Create<NetworkManager>();
        tree.Start();
        game->SetState(Game::GS_MENU);
        GameGUI::ClosePopup();
        GameGUI::SetMenuState(GameGUI::MMS_MENU);
        // ReadClock gets this fixture back as its context, and the rate of 1000000 matches nowUs,
        // which counts microseconds.
        network->SetClock({&ReadClock, this, 1000000});
        // The manager and the puppets take their backends from the same directory and peers
        // objects, which is how they find each other.
        ASSERT_TRUE(network->StartOnline(MakeTestClientOptions(
            m_Folder.Path(),
            {.id = kSelf, .name = "Self", .lobbies = directory.MakeBackend(), .transport = peers.MakeFactory()})));
        ASSERT_EQ(network->GetLocalSteamID(), kSelf);
    }

    void TearDown() override
    {
        // The tree comes from the base class, whose members are destroyed after this class's, so
        // the manager's client is closed here while directory and peers still exist. The resets
        // below are for global state that would otherwise carry over into the next test.
        network->StopOnline();
        m_Puppets.clear();
        SetCommandLine("");
        GameGUI::ClosePopup();
        GameGUI::SetMenuState(0);
        Online::SetLogHandler(nullptr);
    }

    static int64_t ReadClock(void* context) { return static_cast<NetworkFixture*>(context)->nowUs; }

    // A puppet machine: its own client with its id, in the same memory network and directory.
    Online::Client& Puppet(Online::UserId id)
    {
        // The first use of an id inserts an empty pointer and starts the client below; later calls
        // return the same client, which lives until TearDown.
        auto& puppet = m_Puppets[id];
        if (!puppet)
        {
            puppet = StartTestClient(m_Folder.Path(), {.id = id,
                                                       .name = "P" + std::to_string(id),
                                                       .lobbies = directory.MakeBackend(),
                                                       .transport = peers.MakeFactory()});
            // Accepted in advance, so the manager's packets get through without a test having to
            // answer a session request.
            puppet->GetNetworking()->AcceptP2PSessionWithUser(kSelf);
        }
        return *puppet;
    }

    // One frame of every machine after `seconds` on the clock.
    void Frame(double seconds = 0.0)
    {
        // Time moves first, then the manager, then the puppets. What a puppet does in its
        // callbacks is therefore seen by the manager in the next frame at the earliest. Frame(1.5)
        // adds 1500000 to nowUs.
        nowUs += static_cast<int64_t>(seconds * 1e6);
        network->Update();
        for (auto& [id, puppet] : m_Puppets)
            puppet->RunCallbacks();
    }
    // Frames without time passing until `done`, at most `limit`.
    bool FramesUntil(const std::function<bool()>& done, int limit = 50)
    {
        // The condition is tested after each frame, so at least one frame runs even if it already
        // holds. A condition with side effects, such as Received, takes effect once per frame.
        for (int i = 0; i < limit; ++i)
        {
            Frame();
            if (done())
                return true;
        }
        return false;
    }

    void Send(Online::UserId from, const std::vector<uint8_t>& bytes, Online::UserId to = kSelf)
    {
        // This only queues the packet; the manager reads it in a later Frame.
        Puppet(from).GetNetworking()->SendP2PPacket(to, bytes.data(), static_cast<uint32_t>(bytes.size()), true, 0);
    }
    // Everything waiting at a puppet on channel 0.
    std::vector<std::vector<uint8_t>> Received(Online::UserId id)
    {
        // Reading empties the queue: each packet is returned once, and a caller that only looks
        // for one id with HasPacket loses the others. The buffer is reused, so every packet is
        // copied out.
        std::vector<std::vector<uint8_t>> packets;
        uint8_t buffer[0x8000];
        uint32_t size = 0;
        Online::UserId sender = 0;
        Online::Client& puppet = Puppet(id);
        puppet.RunCallbacks();
        while (puppet.GetNetworking()->ReadP2PPacket(buffer, sizeof(buffer), &size, &sender, 0))
            packets.emplace_back(buffer, buffer + size);
        return packets;
    }
    static bool HasPacket(const std::vector<std::vector<uint8_t>>& packets, uint8_t id)
    {
        for (const auto& packet : packets)
        {
            // The first byte is the packet id; the empty check must come before it is read.
            if (!packet.empty() && packet[0] == id)
                return true;
        }
        return false;
    }

    static std::vector<uint8_t> PlayerInfo(uint64_t id, const std::string& name, uint8_t state, uint8_t character,
                                           uint8_t team, uint8_t variant)
    {
        // The order of the writes is the layout of the packet, so it has to match what the manager
        // reads. The closing float and bit are fixed at zero and false.
        TestStream s;
        s.WriteU8(NetworkManager::PACKET_PLAYER_INFO);
        s.WriteU64(id);
        s.WriteString(name);
        s.WriteU8(state);
        s.WriteU8(character);
        s.WriteU8(team);
        s.WriteU8(variant);
        s.WriteFloat(0.0f);
        s.WriteBit(false);
        return s.GetBytes();
    }

    // The manager hosts a lobby.
    void Host()
    {
        // The lobby id stays 0 until the creation is answered. A failed ASSERT in this or another
        // helper leaves only the helper; the calling test runs on.
        ASSERT_TRUE(network->StartServer(false));
        ASSERT_TRUE(FramesUntil([&] { return network->GetLobbyID() != 0; }));
    }
    // A puppet enters the manager's lobby (a member, no player yet).
    void EnterLobby(Online::UserId id)
    {
        Online::Client& puppet = Puppet(id);
        bool entered = false;
        const auto callback = puppet.OnLobbyEnter(
            [&](const Online::LobbyEnter& e) { entered = e.response == Online::LobbyEnterResponse::Success; });
        puppet.GetMatchmaking()->JoinLobby(network->GetLobbyID());
        // The result is kept so that the callback, which refers to the local variable, is
        // unregistered before the ASSERT can return.
        const bool done = FramesUntil([&] { return entered; });
        puppet.Unregister(callback);
        ASSERT_TRUE(done);
    }
    // ... and asks to play: answered with CONNECTION_ACCEPTED.
    void Join(Online::UserId id)
    {
        EnterLobby(id);
        Send(id, {NetworkManager::PACKET_REQUEST_CONNECTION});
        ASSERT_TRUE(FramesUntil([&] { return network->FindPlayer(id) != nullptr; }));
        // The player is known to the manager by now; one more frame gives the answer time to reach
        // the puppet.
        Frame();
    }

    // A puppet hosts a lobby with that data; the manager joins it and is accepted.
    Online::LobbyId PuppetLobby(Online::UserId id, const std::map<std::string, std::string>& data)
    {
        // Only the lobby is made here; the manager stays outside until ConnectTo. The creator also
        // enters its own lobby, and that event supplies the id.
        Online::Client& puppet = Puppet(id);
        Online::LobbyId lobby = 0;
        const auto callback = puppet.OnLobbyEnter([&](const Online::LobbyEnter& e) { lobby = e.lobby; });
        puppet.GetMatchmaking()->CreateLobby(Online::LobbyType::Public, 5);
        // ASSERT cannot be used in a function that returns a value; if the creation fails, the id
        // returned is 0.
        EXPECT_TRUE(FramesUntil([&] { return lobby != 0; }));
        puppet.Unregister(callback);
        for (const auto& [key, value] : data)
            puppet.GetMatchmaking()->SetLobbyData(lobby, key, value);
        return lobby;
    }
    void ConnectTo(Online::UserId host, Online::LobbyId lobby)
    {
        network->StartClient(lobby);
        ASSERT_TRUE(network->JoinLobby(lobby));
        // Waiting here empties the host's queue, so packets that arrived with the request are gone
        // for the test.
        ASSERT_TRUE(FramesUntil([&] { return HasPacket(Received(host), NetworkManager::PACKET_REQUEST_CONNECTION); }));
        EXPECT_TRUE(network->IsConnecting());
        Send(host, {NetworkManager::PACKET_CONNECTION_ACCEPTED});
        // The outcome of the wait is not asserted; a test that relies on the connection checks
        // IsClientConnected itself.
        FramesUntil([&] { return network->IsClientConnected(); });
    }

    TempFolder m_Folder;
    MemoryLobbyDirectory directory;
    // Declared before m_Puppets, as directory is, so that both outlive the puppets that use them.
    MemoryPeerNetwork peers;
    Game* game = nullptr;
    NetworkManager* network = nullptr;
    int64_t nowUs = 1;
    std::map<Online::UserId, std::unique_ptr<Online::Client>> m_Puppets;
};

} // namespace Keystone::Test
