// The online pages walked inside the test's process against a run of the built game, both meeting
// at the built lobby directory: the other run hosts, this game finds its lobby on the join page,
// joins it by a double click, marks itself ready and goes back; then this game hosts from the
// create page, the other run joins, and the start asks to force it past the player not ready.
// The other run is driven through its network manager by the driver of tests/support/GameRuns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/kernel/Input.h"
#include "engine/render/Renderer.h"
#include "game/flow/Game.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "game/net/NetworkManager.h"
#include "platform/window/WindowEvent.h"
#include "tests/engine/kernel/KernelTestAccess.h"
#include "tests/game/app/demo/DemoGameFixture.h"
#include "tests/support/GameRuns.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"
#include "ui/vector/Containers.h"
#include "ui/vector/Controls.h"

namespace Keystone::Test
{
namespace
{

namespace Vec = LatticeFramework;

// The game keeps its own frame pace here (16 ms frames), so that the frames a wait allows are
// time the other run has to answer in: every wait ends long before.
constexpr int kOnlineWalkFrameLimit = 6000;
// A sanitized run of the built game loading its menu beside this one.
constexpr int kOnlineWalkStartMs = 180000;
constexpr uint64_t kOnlineWalkSelf = 7101;
constexpr uint64_t kOnlineWalkOther = 7202;
constexpr int kOnlineWalkWidth = 640;
constexpr int kOnlineWalkHeight = 360;
constexpr int32_t kOnlineWalkReturn = 0x0D;
constexpr int32_t kOnlineWalkEscape = 0x1B;
constexpr int32_t kOnlineWalkLeft = 0x25;
constexpr int32_t kOnlineWalkUp = 0x26;
constexpr int32_t kOnlineWalkDown = 0x28;

class OnlineMenuWalk : public DemoGameFixture
{
protected:
    OnlineMenuWalk() : DemoGameFixture(kOnlineWalkFrameLimit, kOnlineWalkWidth, kOnlineWalkHeight)
    {
    }

    void Send(Platform::WindowEventType type, int key = 0, int x = 0, int y = 0) const
    {
        SendWindowEvent(type, key, x, y);
    }
    void Key(EngineState& state, int key)
    {
        Send(Platform::WindowEventType::KeyDown, key);
        Frame(state);
        Send(Platform::WindowEventType::KeyUp, key);
        Frame(state);
    }
    void ClickAt(EngineState& state, int x, int y)
    {
        Send(Platform::WindowEventType::MouseMove, 0, x, y);
        Frame(state);
        Send(Platform::WindowEventType::MouseDown, 0, x, y);
        Frame(state);
        Send(Platform::WindowEventType::MouseUp, 0, x, y);
        Frame(state);
    }
    void ClickOn(EngineState& state, const GUIMainMenu::Control* control)
    {
        const auto* item = dynamic_cast<const Vec::FlashItem*>(control);
        ASSERT_NE(item, nullptr);
        ClickAt(state, static_cast<int>(item->m_WorldRect.x + item->m_WorldRect.width / 2),
                static_cast<int>(item->m_WorldRect.y + item->m_WorldRect.height / 2));
    }
    // A click, then the second click of a double click in the same place.
    void DoubleClickAt(EngineState& state, int x, int y)
    {
        ClickAt(state, x, y);
        Send(Platform::WindowEventType::MouseDoubleClick, 0, x, y);
        Send(Platform::WindowEventType::MouseDown, 0, x, y);
        Frame(state);
        Send(Platform::WindowEventType::MouseUp, 0, x, y);
        Frame(state);
    }

    // A frame of this game; what the other programs printed meanwhile is read, so that none of
    // them waits on a full pipe.
    void Frame(EngineState& state)
    {
        state.root->Update();
        if (runs != nullptr)
            runs->Group().Drain();
    }
    template <class Test>
    bool Until(EngineState& state, Test test)
    {
        return RunUntil(state,
                        [&]
                        {
                            if (runs != nullptr)
                                runs->Group().Drain();
                            return test();
                        });
    }
    bool Reach(EngineState& state, MainMenuState wanted, GUIMainMenu::Page* page)
    {
        GUIMainMenu* menu = GUIMainMenu::GetInstance();
        return Until(state,
                     [&]
                     {
                         return menu->GetCurrentState() == wanted && !menu->IsClosing() &&
                                (page == nullptr || page->GetState() == GUIMainMenu::PAGE_IDLE);
                     });
    }
    // Frames until the other run printed a line matching `pattern` after the ones already taken.
    bool OtherSays(EngineState& state, const std::string& pattern, std::string* said = nullptr)
    {
        return Until(state,
                     [&]
                     {
                         const std::vector<std::string>& lines = runs->Group().Transcript(other);
                         const std::regex wanted(pattern);
                         for (; taken < lines.size(); ++taken)
                             if (std::regex_search(lines[taken], wanted))
                             {
                                 if (said != nullptr)
                                     *said = lines[taken];
                                 ++taken;
                                 return true;
                             }
                         return false;
                     });
    }
    static std::string Text(const GUIMainMenu::Control* control)
    {
        if (const auto* button = dynamic_cast<const Vec::FlashButton*>(control))
            return button->m_Text;
        if (const auto* label = dynamic_cast<const Vec::FlashLabel*>(control))
            return label->m_Text;
        return "(none)";
    }

    GameRuns* runs = nullptr;
    std::size_t other = 0;
    std::size_t taken = 0; // the other run's lines looked at
};

TEST_F(OnlineMenuWalk, AListedLobbyIsJoinedReadiedAndLeftThenTheOtherJoinsOursAndTheStartIsForced)
{
    GameRuns processes({KS_EMBERTIDE_PATH, KS_LOBBYD_PATH, KS_GAME_BASE_DIR}, kOnlineWalkStartMs);
    runs = &processes;
    // The runs' folder became the working folder as it was made: this game reads its own copy.
    std::filesystem::current_path(folder.Path());
    ASSERT_TRUE(runs->StartDirectory());
    other = runs->StartGame("Other", kOnlineWalkOther);
    // The other run hosts before this game starts: its menu takes the longest to come up.
    ASSERT_TRUE(runs->Group().WaitFor(other, "^NET ready "));
    runs->Command(other, "host");
    std::string hosted;
    ASSERT_TRUE(runs->Group().WaitFor(other, "^NET hosted ", &hosted));
    const uint64_t theirs = std::stoull(GameRuns::Value(hosted, "lobby"));
    taken = runs->Group().Transcript(other).size();

    WriteAll(folder.Path() / "xdg" / "Ytx" / "online" / "identity.txt",
             "id " + std::to_string(kOnlineWalkSelf) + "\nname Walker\n");
    LogCapture log;
    // A failed walk tells what this game logged of its menu and network.
    struct Tell
    {
        const LogCapture& log;
        ~Tell()
        {
            if (!::testing::Test::HasFailure())
                return;
            if (const GUIMainMenu* menu = GUIMainMenu::GetInstance())
                std::fprintf(stderr, "MENU state %d requested %d closing %d popup %d lobby page %d\n",
                             int(menu->GetCurrentState()), int(menu->GetRequestedState()), int(menu->IsClosing()),
                             menu->GetPopupKind(),
                             menu->GetLobbyPage() != nullptr ? int(menu->GetLobbyPage()->GetState()) : -1);
            for (const std::string& line : log.Lines())
                if (line.find("Network") != std::string::npos || line.find("Menu") != std::string::npos ||
                    line.find("Lobby") != std::string::npos || line.find("ERROR") != std::string::npos)
                    std::fprintf(stderr, "LOG %s\n", line.c_str());
        }
    } tell{log};
    // Online as the built game is (test games stay offline unless they ask), at the directory.
    struct OnlineAtStart
    {
        OnlineAtStart() { NetworkManager::SetOnlineAtStart(true); }
        ~OnlineAtStart() { NetworkManager::SetOnlineAtStart(false); }
    } online;
    EngineState state = StartGame("-nosound -lobby " + runs->DirectoryAddress());
    ASSERT_NE(state.application, nullptr);
    Game* game = Game::Get();
    GUIMainMenu* menu = GUIMainMenu::GetInstance();
    NetworkManager* network = NetworkManager::Get();
    ASSERT_NE(game, nullptr);
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(network, nullptr);
    ASSERT_TRUE(Until(state, [&] { return !game->GetMapList().empty(); }));
    ASSERT_TRUE(Reach(state, MMS_MENU, menu->GetTopPanel()));
    // Online play is offered once the online layer has signed in.
    ASSERT_TRUE(Until(state, [&] { return network->IsSteamReady(); }));
    Frame(state);
    if (menu->GetFocus() != menu->GetTopPanel()->FindChild("PLAY_ONLINE"))
        Key(state, kOnlineWalkUp);
    ASSERT_EQ(menu->GetFocus(), menu->GetTopPanel()->FindChild("PLAY_ONLINE"));

    // "Play online", "COOP", "JOIN": the join page lists the other's lobby.
    Key(state, kOnlineWalkReturn);
    for (int i = 0; i < 30; ++i)
        Frame(state);
    ASSERT_EQ(menu->GetFocus(), menu->GetModePanel()->FindChild("COOP"));
    Key(state, kOnlineWalkReturn);
    for (int i = 0; i < 30; ++i)
        Frame(state);
    ASSERT_EQ(menu->GetFocus(), menu->GetOnlinePanel()->FindChild("CREATE"));
    Key(state, kOnlineWalkDown);
    ASSERT_EQ(menu->GetFocus(), menu->GetOnlinePanel()->FindChild("JOIN"));
    Key(state, kOnlineWalkReturn);
    ASSERT_TRUE(Reach(state, MMS_JOIN_GAME, menu->GetJoinPage()));
    const auto rowOf = [&]
    {
        const auto& rows = menu->GetJoinRows();
        const auto found = std::find_if(rows.begin(), rows.end(),
                                        [&](const GUIMainMenu::JoinRow& row) { return row.lobby == theirs; });
        return found == rows.end() ? -1 : int(found - rows.begin());
    };
    ASSERT_TRUE(Until(state, [&] { return rowOf() >= 0; }));

    // A double click on its row joins: the joining popup, then the lobby page as a client.
    const auto* column = dynamic_cast<const Vec::FlashItem*>(menu->GetJoinPage()->FindChild("SERVER_COL_TXT"));
    ASSERT_NE(column, nullptr);
    const float scale = column->m_WorldTransform.scaleY;
    DoubleClickAt(state, int(column->m_WorldRect.x + 20.0f),
                  int(column->m_WorldRect.y + (GUIMainMenu::kJoinRowHeight * float(rowOf()) + 8.0f) * scale));
    bool joining = false;
    ASSERT_TRUE(Until(state,
                      [&]
                      {
                          joining = joining || (menu->GetPopupKind() == 1 &&
                                                Text(menu->GetPopupPage(1)->FindChild("TITLE_TXT")) == "JoiningGame");
                          return menu->GetCurrentState() == MMS_LOBBY && !menu->IsClosing() &&
                                 menu->GetLobbyPage()->GetState() == GUIMainMenu::PAGE_IDLE;
                      }));
    EXPECT_TRUE(joining);
    ASSERT_TRUE(Until(state, [&] { return network->IsClientConnected() && network->GetTableBoard().size() == 2; }));
    EXPECT_EQ(network->GetLobbyID(), theirs);

    // READY: the host sees this player ready.
    const uint64_t self = network->GetLocalUserID();
    EXPECT_EQ(self, kOnlineWalkSelf);
    ClickOn(state, menu->GetLobbyPage()->FindChild("READY"));
    ASSERT_NE(network->GetLocalPlayer(), nullptr);
    EXPECT_EQ(network->GetLocalPlayer()->state, 2);
    runs->Command(other, "player " + std::to_string(self) + " 2");
    ASSERT_TRUE(OtherSays(state, "^NET player id=" + std::to_string(self) + " state=2"));

    // Back: this game is back on the list, the host alone again; the host leaves too.
    Key(state, kOnlineWalkEscape);
    ASSERT_TRUE(Reach(state, MMS_JOIN_GAME, menu->GetJoinPage()));
    EXPECT_FALSE(network->IsClientConnected());
    ASSERT_TRUE(OtherSays(state, "^NET state role=\\S+ count=1 "));
    runs->Command(other, "leave");
    ASSERT_TRUE(OtherSays(state, "^NET left "));

    // Back to the online panel, "CREATE", "Next": this game hosts.
    Key(state, kOnlineWalkEscape);
    ASSERT_TRUE(Reach(state, MMS_MENU, nullptr));
    ASSERT_TRUE(Until(state, [&] { return menu->GetMainPageLevel() == 2; }));
    for (int i = 0; i < 30; ++i)
        Frame(state);
    if (menu->GetFocus() != menu->GetOnlinePanel()->FindChild("CREATE"))
        Key(state, kOnlineWalkUp);
    ASSERT_EQ(menu->GetFocus(), menu->GetOnlinePanel()->FindChild("CREATE"));
    Key(state, kOnlineWalkReturn);
    ASSERT_TRUE(Reach(state, MMS_CREATE_GAME, menu->GetCreatePage()));
    ClickOn(state, menu->GetCreatePage()->FindChild("NEXT_BTN"));
    ASSERT_TRUE(Reach(state, MMS_LOBBY, menu->GetLobbyPage()));
    ASSERT_TRUE(network->IsServer());
    ASSERT_TRUE(Until(state, [&] { return network->GetLobbyID() != 0; }));

    // The other joins: two names on the page.
    runs->Command(other, "join " + std::to_string(network->GetLobbyID()));
    ASSERT_TRUE(OtherSays(state, "^NET joining "));
    const auto named = [&](const char* name)
    {
        for (int i = 1; i <= 4; ++i)
            if (Text(menu->GetLobbyPage()->FindChild(("PLAYER" + std::to_string(i) + "_NAME_TXT").c_str())) == name)
                return true;
        return false;
    };
    ASSERT_TRUE(Until(state, [&] { return network->GetTableBoard().size() == 2 && named("Walker") && named("Other"); }));

    // Start: the other is not ready, so the host is asked to force it; YES starts the game.
    ClickOn(state, menu->GetLobbyPage()->FindChild("READY"));
    ASSERT_EQ(menu->GetPopupKind(), 2);
    EXPECT_EQ(Text(menu->GetPopupPage(2)->FindChild("TITLE_TXT")), "ForceStart");
    EXPECT_TRUE(log.Contains("1 player(s) not ready"));
    ASSERT_TRUE(Until(state,
                      [&]
                      {
                          const Vec::FlashContainer* page = menu->GetPopupPage(2);
                          return page->GetState() == GUIMainMenu::PAGE_OPENING &&
                                 page->m_Player.m_Status == Vec::TimelinePlayer::STATUS_FINISHED;
                      }));
    Key(state, kOnlineWalkLeft);
    ASSERT_EQ(menu->GetFocus(), menu->GetPopupPage(2)->FindChild("YES"));
    Key(state, kOnlineWalkReturn);
    ASSERT_TRUE(Until(state, [&] { return log.Contains("StartGame with 2 players"); }));
    EXPECT_NE(game->GetState(), Game::GS_MENU);

    // The other run goes first: this game's shutdown then waits on nobody.
    EXPECT_EQ(runs->Group().Stop(other, kOnlineWalkStartMs), 0);
    Quit(state);
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("LUA"), std::string::npos) << line;
    runs = nullptr;
}

} // namespace
} // namespace Keystone::Test
