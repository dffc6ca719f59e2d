// What the set-up pages' tests share: the menu fixture with a map list of three campaigns of three
// co-operative missions and two survival maps (named "m<entry>" by their MapTexts), menu texts for
// the keys the pages show, the objective system and the network manager online over memory peers
// and lobbies (started by the tests that need it), and the pages' controls by name.
#pragma once

#include <algorithm>
#include <map>
#include <vector>
#include <string>

#include "game/flow/ObjectiveSystem.h"
#include "game/frontend/GameGUI.h"
#include "game/net/NetworkManager.h"
#include "platform/online/Client.h"
#include "platform/online/OnlineLog.h"
#include "tests/game/frontend/menu/MenuTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/online/MemoryLobbies.h"
#include "tests/support/online/MemoryPeers.h"
#include "tests/support/online/TestClients.h"

namespace Keystone::Test
{

class SetUpPagesFixture : public MenuFixture
{
protected:
    static constexpr Online::UserId kSelf = 100;
    static constexpr uint16_t kPadStart = 0x0010;
    static constexpr uint16_t kPadA = 0x1000;
    static constexpr int32_t kDisabled = GUIMainMenu::BUTTON_DISABLED;

    void CreateMorePlugins() override
    {
        MenuFixture::CreateMorePlugins();
        objectives = CreatePlugin<ObjectiveSystem>(root);
    }

    void SetUp() override
    {
        MenuFixture::SetUp();
        scripts->RunNow("gGame.SetMapList(StructFromTable({ 'farm1', 'C', 'farm2', 'C', 'farm3', 'C', 'cem1', 'C', "
                        "'cem2', 'C', 'cem3', 'C', 'mars1', 'C', 'mars2', 'C', 'mars3', 'C', 'swamp', 'SX', "
                        "'dunes', 'S' }))",
                        nullptr);
        scripts->RunNow("MapTexts = {} for i = 1, 33 do MapTexts[i] = 'm' .. i end "
                        "MenuTexts = { Campaign = 'Campaign', Survival = 'Survival', PlayNow = 'Open', "
                        "Wait = 'Waiting', InMission = 'In a mission', Full = 'Full', Normal = 'Normal' }",
                        nullptr);
        game->SetUserName("Tester");
    }

    void TearDown() override
    {
        if (online)
            network->StopOnline();
        m_Puppets.clear();
        Online::SetLogHandler(nullptr);
        GameGUI::ClosePopup();
        GameGUI::SetMenuState(0);
        MenuFixture::TearDown();
    }

    // The network manager online over the memory network and directory, as this machine; the
    // directory said to be at `lobbyDirectory`.
    void GoOnline(const std::string& lobbyDirectory = "192.0.2.7:27950")
    {
        Online::SetLogHandler([](const std::string&) {});
        ASSERT_TRUE(network->StartOnline(
            MakeTestClientOptions(folder.Path(), {.id = kSelf,
                                                  .name = "Self",
                                                  .lobbies = directory.MakeBackend(),
                                                  .transport = peers.MakeFactory()}),
            lobbyDirectory));
        online = true;
    }

    // Another machine in the same memory network and directory.
    Online::Client& Puppet(Online::UserId id)
    {
        auto& puppet = m_Puppets[id];
        if (!puppet)
        {
            puppet = StartTestClient(folder.Path(), {.id = id,
                                                     .name = "P" + std::to_string(id),
                                                     .lobbies = directory.MakeBackend(),
                                                     .transport = peers.MakeFactory()});
            puppet->GetNetworking()->AcceptP2PSessionWithUser(kSelf);
        }
        return *puppet;
    }
    // A frame of the menu, then of every puppet.
    void NetFrame()
    {
        Frame();
        network->Update();
        for (auto& [id, puppet] : m_Puppets)
            puppet->RunCallbacks();
    }
    bool NetFramesUntil(const std::function<bool()>& done, int limit = 100)
    {
        for (int i = 0; i < limit; ++i)
        {
            NetFrame();
            if (done())
                return true;
        }
        return false;
    }
    // A puppet hosts a lobby with that data.
    Online::LobbyId PuppetLobby(Online::UserId id, const std::map<std::string, std::string>& data)
    {
        Online::Client& puppet = Puppet(id);
        Online::LobbyId lobby = 0;
        const auto callback = puppet.OnLobbyEnter([&](const Online::LobbyEnter& e) { lobby = e.lobby; });
        puppet.GetMatchmaking()->CreateLobby(Online::LobbyType::Public, 5);
        EXPECT_TRUE(NetFramesUntil([&] { return lobby != 0; }));
        puppet.Unregister(callback);
        for (const auto& [key, value] : data)
            puppet.GetMatchmaking()->SetLobbyData(lobby, key, value);
        return lobby;
    }
    // A puppet enters a lobby as a member.
    void EnterLobby(Online::UserId id, Online::LobbyId lobby)
    {
        Online::Client& puppet = Puppet(id);
        bool entered = false;
        const auto callback = puppet.OnLobbyEnter(
            [&](const Online::LobbyEnter& e) { entered = e.response == Online::LobbyEnterResponse::Success; });
        puppet.GetMatchmaking()->JoinLobby(lobby);
        EXPECT_TRUE(NetFramesUntil([&] { return entered; }));
        puppet.Unregister(callback);
    }

    void Send(Online::UserId from, const std::vector<uint8_t>& bytes)
    {
        Puppet(from).GetNetworking()->SendP2PPacket(kSelf, bytes.data(), static_cast<uint32_t>(bytes.size()), true,
                                                    0);
    }
    // Everything waiting at a puppet on channel 0, packet by packet.
    std::vector<std::vector<uint8_t>> ReceivedPackets(Online::UserId id)
    {
        std::vector<std::vector<uint8_t>> packets;
        uint8_t buffer[0x8000];
        uint32_t size = 0;
        Online::UserId sender = 0;
        Online::Client& puppet = Puppet(id);
        puppet.RunCallbacks();
        while (puppet.GetNetworking()->ReadP2PPacket(buffer, sizeof(buffer), &size, &sender, 0))
            if (size > 0)
                packets.emplace_back(buffer, buffer + size);
        return packets;
    }
    // The ids of everything waiting at a puppet on channel 0.
    std::vector<uint8_t> ReceivedIds(Online::UserId id)
    {
        std::vector<uint8_t> ids;
        for (const std::vector<uint8_t>& packet : ReceivedPackets(id))
            ids.push_back(packet[0]);
        return ids;
    }
    static bool Has(const std::vector<uint8_t>& ids, uint8_t id)
    {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }
    // This machine joins the puppet's lobby and the puppet accepts it: a connected client.
    void ConnectTo(Online::UserId host, Online::LobbyId lobby)
    {
        network->StartClient(lobby);
        ASSERT_TRUE(network->JoinLobby(lobby));
        ASSERT_TRUE(NetFramesUntil([&] { return Has(ReceivedIds(host), NetworkManager::PACKET_REQUEST_CONNECTION); }));
        Send(host, {NetworkManager::PACKET_CONNECTION_ACCEPTED});
        ASSERT_TRUE(NetFramesUntil([&] { return network->IsClientConnected(); }));
    }

    GUIMainMenu::Control* Create(const char* name) const { return menu->GetCreatePage()->FindChild(name); }
    GUIMainMenu::Control* Lobby(const char* name) const { return menu->GetLobbyPage()->FindChild(name); }
    GUIMainMenu::Control* Join(const char* name) const { return menu->GetJoinPage()->FindChild(name); }
    GUIMainMenu::Control* End(const char* name) const { return menu->GetMissionEndPage()->FindChild(name); }
    static std::string Text(const GUIMainMenu::Control* control)
    {
        if (const auto* button = dynamic_cast<const LatticeFramework::FlashButton*>(control))
            return button->m_Text;
        if (const auto* label = dynamic_cast<const LatticeFramework::FlashLabel*>(control))
            return label->m_Text;
        return "(none)";
    }
    static bool Visible(const GUIMainMenu::Control* control) { return control != nullptr && control->m_Visible; }
    void PadPress(uint16_t button)
    {
        Pad(true, 0, button);
        menu->Update();
        Pad(true, button, 0);
        menu->Update();
        Pad(false, 0, 0);
    }

    // A local or network game of the mode on its first map, the menu made and on the page.
    void Open(MainMenuState state, int32_t mode, bool networkGame = false)
    {
        game->SetGameMode(mode);
        game->Set("GameType", SValue::FromInt(networkGame ? Game::kGameTypeNetwork : 0));
        game->SetFirstMap();
        if (!menu)
            MakeMenu();
        EnterState(state);
    }

    ObjectiveSystem* objectives = nullptr;
    TempFolder folder;
    MemoryLobbyDirectory directory;
    MemoryPeerNetwork peers;
    bool online = false;
    std::map<Online::UserId, std::unique_ptr<Online::Client>> m_Puppets;
};

} // namespace Keystone::Test
