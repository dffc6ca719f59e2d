// The join page over lobbies puppets host in the memory directory: in-mission lobbies drawn last
// while the keys walk the received order, rows past the 25th reachable but not drawn, the row
// colours, a click that selects and a double click that joins (never a full lobby), the joining
// popup's cancel asking a fresh list, hosts' values that are only ever looked up, and a list with
// no directory behind it.

#include <gtest/gtest.h>

#include "tests/game/frontend/menu/SetUpPagesSupport.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{
namespace
{

class JoinPageTest : public SetUpPagesFixture
{
protected:
    // Online, with the lobbies of the puppets listed and the join page open.
    void OpenWithLobbies(const std::vector<std::map<std::string, std::string>>& lobbies)
    {
        GoOnline();
        Open(MMS_MENU, Game::GM_COOPERATIVE, true);
        Online::UserId id = 300;
        for (const auto& data : lobbies)
            ids.push_back(PuppetLobby(id++, data));
        network->StartClient(0);
        ASSERT_TRUE(NetFramesUntil([&] { return network->GetLobbyList().size() == lobbies.size(); }));
        EnterState(MMS_JOIN_GAME);
    }
    std::vector<uint64_t> DrawnOrder() const
    {
        std::vector<uint64_t> order;
        for (const GUIMainMenu::JoinRow& row : menu->GetJoinRows())
            order.push_back(row.lobby);
        return order;
    }
    const GUIMainMenu::JoinRow* Row(uint64_t lobby) const
    {
        for (const GUIMainMenu::JoinRow& row : menu->GetJoinRows())
            if (row.lobby == lobby)
                return &row;
        return nullptr;
    }
    // The screen point inside drawn row r.
    std::pair<int, int> RowPoint(int r) const
    {
        const auto* column = dynamic_cast<const LatticeFramework::FlashItem*>(Join("SERVER_COL_TXT"));
        EXPECT_NE(column, nullptr);
        const float scale = column->m_WorldTransform.scaleY;
        return {static_cast<int>(column->m_WorldRect.x + 20.0f),
                static_cast<int>(column->m_WorldRect.y + (GUIMainMenu::kJoinRowHeight * float(r) + 8.0f) * scale)};
    }
    void DoubleClick(int x, int y)
    {
        Click(x, y);
        Frame();
        Window(Platform::WindowEventType::MouseDoubleClick, 0, x, y);
        Window(Platform::WindowEventType::MouseDown, 0, x, y);
        Frame();
        Window(Platform::WindowEventType::MouseUp, 0, x, y);
        Frame();
    }
    static bool Near(const Vector4& a, const Vector4& b)
    {
        return std::abs(a.x - b.x) < 1e-4f && std::abs(a.y - b.y) < 1e-4f && std::abs(a.z - b.z) < 1e-4f;
    }
    std::vector<uint64_t> ids;
};

const Vector4 kNormal{0.1f, 0.7f, 0.1f, 1.0f};
const Vector4 kSelected{1.0f, 1.0f, 1.0f, 1.0f};
const Vector4 kHover{0.8f, 0.8f, 0.6f, 1.0f};
const Vector4 kFull{0.6f, 0.6f, 0.6f, 1.0f};
const Vector4 kWaiting{0.7f, 0.7f, 0.1f, 1.0f};

TEST_F(JoinPageTest, LobbiesInAMissionSinkWhileTheKeysWalkTheReceivedOrder)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithLobbies({{{"ingame", "true"}, {"davail", "Wait"}, {"name", "A"}},
                                             {{"davail", "PlayNow"}, {"name", "B"}},
                                             {{"davail", "PlayNow"}, {"name", "C"}}}));
    std::vector<uint64_t> received;
    for (const NetworkManager::LobbyRecord& record : network->GetLobbyList())
        received.push_back(record.lobbyID);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(menu->GetSelectedLobby(), received[0]);
    // Drawn: the lobbies out of a mission first, each group in received order.
    std::vector<uint64_t> drawn = received;
    std::stable_partition(drawn.begin(), drawn.end(), [&](uint64_t id) { return id != ids[0]; });
    EXPECT_EQ(DrawnOrder(), drawn);
    EXPECT_TRUE(Near(Row(ids[0])->colour, kWaiting)); // selected, but waiting
    EXPECT_EQ(Row(ids[0])->players, "1/4");
    EXPECT_EQ(Row(ids[0])->availability, "In a mission");
    EXPECT_EQ(Row(ids[1])->availability, "Open");
    EXPECT_TRUE(Near(Row(ids[1])->colour, kNormal));
    for (std::size_t step : {1u, 2u, 2u})
    {
        Press(kKeyDown);
        EXPECT_EQ(menu->GetSelectedLobby(), received[step]);
    }
    Press(kKeyUp);
    EXPECT_EQ(menu->GetSelectedLobby(), received[1]);
    EXPECT_TRUE(Near(Row(received[1])->colour, kSelected) || Row(received[1])->lobby == ids[0]);
}

// "Wait" is a host away from its create-game and mission-end pages: in a mission only once its
// lobby says "ingame"; before that it waits on its lobby page.
TEST_F(JoinPageTest, OnlyALobbyWhoseMissionRunsShowsInAMission)
{
    const std::vector<std::map<std::string, std::string>> lobbies = {
        {{"davail", "Wait"}}, {{"davail", "Wait"}, {"ingame", "true"}}, {{"davail", "PlayNow"}, {"ingame", "true"}}};
    ASSERT_NO_FATAL_FAILURE(OpenWithLobbies(lobbies));
    const char* const shown[] = {"Waiting", "In a mission", "Open"};
    for (std::size_t i = 0; i < lobbies.size(); ++i)
    {
        ASSERT_NE(Row(ids[i]), nullptr) << i;
        EXPECT_EQ(Row(ids[i])->availability, shown[i]) << i;
    }
    EXPECT_TRUE(Near(Row(ids[0])->colour, kWaiting));
}

TEST_F(JoinPageTest, TheTwentySixthLobbyIsNotDrawnButTheKeysReachIt)
{
    std::vector<std::map<std::string, std::string>> lobbies(26, {{"davail", "PlayNow"}});
    ASSERT_NO_FATAL_FAILURE(OpenWithLobbies(lobbies));
    EXPECT_EQ(menu->GetJoinRows().size(), 25u);
    for (int i = 0; i < 25; ++i)
        Press(kKeyDown);
    const uint64_t last = network->GetLobbyList().back().lobbyID;
    EXPECT_EQ(menu->GetSelectedLobby(), last);
    EXPECT_EQ(Row(last), nullptr);
}

TEST_F(JoinPageTest, AClickSelectsADoubleClickJoinsAndAFullLobbyIsNeverJoined)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithLobbies({{{"davail", "PlayNow"}}, {{"davail", "PlayNow"}}}));
    for (Online::UserId member : {401u, 402u, 403u})
        EnterLobby(member, ids[0]);
    // The member counts as the next list brings them.
    const int32_t listed = network->GetLobbyListVersion();
    network->RequestLobbyList();
    ASSERT_TRUE(NetFramesUntil([&] { return network->GetLobbyListVersion() > listed; }));
    Frame();
    ASSERT_EQ(DrawnOrder(), (std::vector<uint64_t>{ids[0], ids[1]}));
    EXPECT_TRUE(Near(Row(ids[0])->colour, kFull)); // selected and full: grey
    EXPECT_EQ(Row(ids[0])->players, "4/4");
    EXPECT_EQ(Row(ids[0])->availability, "Full");

    // A full lobby: neither the key nor a double click joins it.
    Press(kKeyReturn);
    const auto [fx, fy] = RowPoint(0);
    DoubleClick(fx, fy);
    EXPECT_EQ(menu->GetPopupKind(), 0);
    EXPECT_EQ(network->GetLobbyID(), 0u);

    // The pointer over the other row: the hover colour; a click selects it, and only that.
    const auto [x, y] = RowPoint(1);
    MoveMouse(x, y);
    Frame();
    EXPECT_TRUE(Near(Row(ids[1])->colour, kHover));
    Click(x, y);
    Frame();
    EXPECT_EQ(menu->GetSelectedLobby(), ids[1]);
    EXPECT_EQ(menu->GetPopupKind(), 0);
    DoubleClick(x, y);
    EXPECT_EQ(menu->GetPopupKind(), 1);
    EXPECT_EQ(Text(menu->GetPopupPage(1)->FindChild("TITLE_TXT")), "JoiningGame");
    ASSERT_TRUE(NetFramesUntil([&] { return network->GetLobbyID() == ids[1]; }));

    // "CANCEL" leaves the lobby and asks a fresh list.
    const int32_t version = network->GetLobbyListVersion();
    Frames(40);
    Press(kKeyEscape);
    ASSERT_TRUE(NetFramesUntil([&] { return network->GetLobbyListVersion() > version; }));
    EXPECT_EQ(menu->GetRequestedState(), MMS_JOIN_GAME);
    EXPECT_NE(network->GetLobbyID(), ids[1]);
}

// What a host writes is looked up among the menu's texts, never run; a map index outside the
// list reads nothing.
TEST_F(JoinPageTest, AHostsValuesAreOnlyLookedUp)
{
    scripts->RunNow("Sentinel = 1", nullptr);
    ASSERT_NO_FATAL_FAILURE(OpenWithLobbies({{{"dmode", "x'] os.exit() --"},
                                              {"dcamp", "x'] Sentinel = 2 --"},
                                              {"depi", "farm1"},
                                              {"ddiff", "Normal"},
                                              {"davail", "]] Sentinel = 3 --"},
                                              {"map", "9999"}}}));
    Frame();
    EXPECT_EQ(Text(Join("MODE_TXT")), " \n ");
    EXPECT_EQ(Text(Join("DIFFICULTY_TXT")), "farm1\nNormal");
    EXPECT_EQ(Row(ids[0])->availability, " ");
    EXPECT_EQ(scripts->Eval("Sentinel", nullptr).ToInt(), 1);
    EXPECT_EQ(menu->GetCampaignIndex(), 0u);
    EXPECT_EQ(menu->GetEpisodeIndex(), 0u);
    // Back leaves for the main page.
    Press(kKeyEscape);
    EXPECT_EQ(menu->GetRequestedState(), MMS_MENU);
}

// No directory answers: the page says so, and where the game looks for one, in place of a list
// it can no longer vouch for; the log says it once however often the list is asked again. Once
// the directory answers the notice goes and the list is back; a later outage is told again.
TEST_F(JoinPageTest, WithoutADirectoryThePageSaysWhereItLooksUntilOneAnswers)
{
    scripts->RunNow("MenuTexts.NoLobbyDirectory = 'Nobody answers at %s.'", nullptr);
    ASSERT_NO_FATAL_FAILURE(OpenWithLobbies({{{"davail", "PlayNow"}, {"name", "A"}}}));
    EXPECT_EQ(menu->GetJoinNotice(), "");
    EXPECT_EQ(menu->GetJoinRows().size(), 1u);

    LogCapture log;
    const char* const said = "the lobby list could not be read";
    auto askTimes = [&](int times)
    {
        for (int i = 0; i < times; ++i)
        {
            network->RequestLobbyList();
            NetFrame();
        }
        Frame();
    };
    directory.SetDown(true);
    askTimes(11);
    EXPECT_TRUE(network->IsLobbyDirectoryMissing());
    EXPECT_EQ(menu->GetJoinNotice(), "Nobody answers at 192.0.2.7:27950.");
    EXPECT_TRUE(menu->GetJoinRows().empty());
    EXPECT_EQ(log.Count(said), 1);

    directory.SetDown(false);
    askTimes(1);
    EXPECT_FALSE(network->IsLobbyDirectoryMissing());
    EXPECT_EQ(menu->GetJoinNotice(), "");
    ASSERT_EQ(DrawnOrder(), std::vector<uint64_t>{ids[0]});

    directory.SetDown(true);
    askTimes(3);
    EXPECT_NE(menu->GetJoinNotice(), "");
    EXPECT_EQ(log.Count(said), 2);
}

} // namespace
} // namespace Keystone::Test
