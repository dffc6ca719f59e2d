// The demo played from the menus inside the test's process, as a player reaches it: the main page,
// "Play offline", a mode, the create-game page, the lobby, the mission, the mission-end page and
// back to the main page; co-operative by keys (and the lobby's start by a click, where a keyboard
// has no start), survival by keys and mouse. Kills and the hero's death come from script and code,
// as in the demo's other scenarios.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/kernel/Input.h"
#include "engine/render/Renderer.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/flow/Game.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "platform/window/WindowEvent.h"
#include "tests/engine/kernel/KernelTestAccess.h"
#include "tests/game/app/demo/DemoGameFixture.h"
#include "tests/support/LogCapture.h"
#include "ui/vector/Containers.h"
#include "ui/vector/Controls.h"

namespace Keystone::Test
{
namespace
{

constexpr int kWalkFrameLimit = 4000; // every wait below ends long before; a stuck one fails here
constexpr int kWidth = 640;
constexpr int kHeight = 360;

class MenuWalk : public DemoGameFixture
{
protected:
    MenuWalk() : DemoGameFixture(kWalkFrameLimit, kWidth, kHeight) {}

    void Send(Platform::WindowEventType type, int key = 0, int x = 0, int y = 0) const
    {
        SendWindowEvent(type, key, x, y);
    }
    // A key down for a frame, then up for a frame.
    void Key(EngineState& state, int key)
    {
        Send(Platform::WindowEventType::KeyDown, key);
        state.root->Update();
        Send(Platform::WindowEventType::KeyUp, key);
        state.root->Update();
    }
    // The pointer onto the control's middle for a frame, pressed for one, released for one.
    void ClickOn(EngineState& state, const GUIMainMenu::Control* control)
    {
        const auto* item = dynamic_cast<const LatticeFramework::FlashItem*>(control);
        ASSERT_NE(item, nullptr);
        const int x = static_cast<int>(item->m_WorldRect.x + item->m_WorldRect.width / 2);
        const int y = static_cast<int>(item->m_WorldRect.y + item->m_WorldRect.height / 2);
        Send(Platform::WindowEventType::MouseMove, 0, x, y);
        state.root->Update();
        Send(Platform::WindowEventType::MouseDown, 0, x, y);
        state.root->Update();
        Send(Platform::WindowEventType::MouseUp, 0, x, y);
        state.root->Update();
    }
    // Frames until the menu shows the state with its page opened.
    bool ReachPage(EngineState& state, MainMenuState wanted, GUIMainMenu::Page* page)
    {
        GUIMainMenu* menu = GUIMainMenu::GetInstance();
        return RunUntil(state,
                        [&]
                        {
                            visited.push_back(menu->GetCurrentState());
                            return menu->GetCurrentState() == wanted && !menu->IsClosing() &&
                                   (page == nullptr || page->GetState() == GUIMainMenu::PAGE_IDLE);
                        });
    }
    // The states the menu went through, each once in a row.
    std::vector<int32_t> Walked() const
    {
        std::vector<int32_t> walked;
        for (const int32_t s : visited)
            if (walked.empty() || walked.back() != s)
                walked.push_back(s);
        return walked;
    }
    static void ExpectCleanLog(const LogCapture& log)
    {
        EXPECT_TRUE(log.Contains("MMS_START_GAME"));
        EXPECT_TRUE(log.Contains("SetScene('demo')"));
        for (const std::string& line : log.Lines())
        {
            EXPECT_EQ(line.find("LUA"), std::string::npos) << line;
            EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
        }
    }
    std::vector<int32_t> visited;
};

TEST_F(MenuWalk, TheCampaignIsPlayedFromTheMenusAndWonBackToTheMainPage)
{
    LogCapture log;
    EngineState state = StartGame("-nosound -safe");
    ASSERT_NE(state.application, nullptr);
    state.application->SetFrameCapEnabled(false);
    Game* game = Game::Get();
    ScriptManager* scripts = ScriptManager::Get();
    GUIMainMenu* menu = GUIMainMenu::GetInstance();
    ASSERT_NE(game, nullptr);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(RunUntil(state, [&] { return !game->GetMapList().empty(); }));
    ASSERT_TRUE(ReachPage(state, MMS_MENU, menu->GetTopPanel()));

    // Down to "Play offline" (when online play is there, it has the focus), Return, Up to
    // "COOP", Return.
    if (menu->GetFocus() != menu->GetTopPanel()->FindChild("PLAY_OFFLINE"))
        Key(state, 40);
    ASSERT_EQ(menu->GetFocus(), menu->GetTopPanel()->FindChild("PLAY_OFFLINE"));
    Key(state, 13);
    ASSERT_EQ(menu->GetMainPageLevel(), 1);
    for (int i = 0; i < 30; ++i)
        state.root->Update();
    Key(state, 38);
    ASSERT_EQ(menu->GetFocus(), menu->GetModePanel()->FindChild("COOP"));
    Key(state, 13);
    ASSERT_TRUE(ReachPage(state, MMS_CREATE_GAME, menu->GetCreatePage()));
    EXPECT_EQ(game->GetGameMode(), Game::GM_COOPERATIVE);
    EXPECT_EQ(game->GetCurrentMapIndex(), 0u);
    EXPECT_EQ(menu->GetEpisodes(), (std::vector<std::string>{"Demo valley"}));

    // Down to "Next" (the private row is out of a local game), Space.
    for (int i = 0; i < 3; ++i)
        Key(state, 40);
    ASSERT_EQ(menu->GetFocus(), menu->GetCreatePage()->FindChild("NEXT_BTN"));
    Key(state, 32);
    ASSERT_TRUE(ReachPage(state, MMS_LOBBY, menu->GetLobbyPage()));
    EXPECT_EQ(game->GetLocalCharacterChoice(), 96);

    // The lobby starts by its button.
    ASSERT_NO_FATAL_FAILURE(ClickOn(state, menu->GetLobbyPage()->FindChild("READY")));
    const bool played = RunUntil(state, [&] { return game->GetState() == Game::GS_GAME; });
    if (!played)
        for (const std::string& line : log.Lines())
            std::fprintf(stderr, "LOG %s\n", line.c_str());
    ASSERT_TRUE(played) << "menu " << menu->GetCurrentState() << "/" << menu->GetRequestedState() << " game "
                        << game->GetState();
    EXPECT_EQ(game->GetSceneName(), "demo");

    scripts->RunNow("DemoKills = 0", nullptr);
    int frames = 0;
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             if (++frames % 30 == 0)
                                 scripts->RunNow("gGame.CharactersRunScript('if this.GetSpawner() ~= nil and "
                                                 "this.Health > 0 then DemoKills = DemoKills + 1 this.Kill() end')",
                                                 nullptr);
                             return game->GetState() == Game::GS_MENU;
                         }));
    ASSERT_TRUE(ReachPage(state, MMS_MISSION_END, menu->GetMissionEndPage()));
    const auto* title =
        dynamic_cast<const LatticeFramework::FlashLabel*>(menu->GetMissionEndPage()->FindChild("MISSION_COMPLETE"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->m_Text, "MissionComplete");
    ASSERT_NO_FATAL_FAILURE(ClickOn(state, menu->GetMissionEndPage()->FindChild("MAIN_MENU")));
    ASSERT_TRUE(ReachPage(state, MMS_MENU, nullptr));

    const std::vector<int32_t> expected = {MMS_INTRO, MMS_MENU, MMS_CREATE_GAME, MMS_LOBBY, MMS_MISSION_END, MMS_MENU};
    EXPECT_EQ(Walked(), expected);
    Quit(state);
    ExpectCleanLog(log);
}

TEST_F(MenuWalk, SurvivalIsPlayedByKeysAndMouseAndLostBackThroughTheMissionEnd)
{
    LogCapture log;
    EngineState state = StartGame("-nosound -safe");
    ASSERT_NE(state.application, nullptr);
    state.application->SetFrameCapEnabled(false);
    Game* game = Game::Get();
    GUIMainMenu* menu = GUIMainMenu::GetInstance();
    ASSERT_NE(game, nullptr);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(RunUntil(state, [&] { return !game->GetMapList().empty(); }));
    ASSERT_TRUE(ReachPage(state, MMS_MENU, menu->GetTopPanel()));

    // Return on "Play offline" puts the focus on "Survival"; Return again.
    if (menu->GetFocus() != menu->GetTopPanel()->FindChild("PLAY_OFFLINE"))
        Key(state, 40);
    ASSERT_EQ(menu->GetFocus(), menu->GetTopPanel()->FindChild("PLAY_OFFLINE"));
    Key(state, 13);
    for (int i = 0; i < 30; ++i)
        state.root->Update();
    ASSERT_EQ(menu->GetFocus(), menu->GetModePanel()->FindChild("COMING_SOON"));
    Key(state, 13);
    ASSERT_TRUE(ReachPage(state, MMS_CREATE_GAME, menu->GetCreatePage()));
    EXPECT_EQ(game->GetGameMode(), Game::GM_SURVIVAL);
    EXPECT_EQ(game->GetCurrentMapIndex(), 1u);
    ASSERT_NO_FATAL_FAILURE(ClickOn(state, menu->GetCreatePage()->FindChild("NEXT_BTN")));
    ASSERT_TRUE(ReachPage(state, MMS_LOBBY, menu->GetLobbyPage()));
    ASSERT_NO_FATAL_FAILURE(ClickOn(state, menu->GetLobbyPage()->FindChild("READY")));
    ASSERT_TRUE(RunUntil(state, [&] { return game->GetState() == Game::GS_GAME; }));
    EXPECT_TRUE(game->IsSurvivalMode());

    // The hero falls with its one life: the mission is over.
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             PlayerSlot& slot = game->GetPlayerSlot(0);
                             if (slot.character != nullptr && !slot.character->IsDeleted() &&
                                 slot.character->Get("Health").ToFloat() > 0.0f)
                                 slot.character->Kill();
                             return game->GetState() == Game::GS_MENU;
                         }));
    ASSERT_TRUE(ReachPage(state, MMS_MISSION_END, menu->GetMissionEndPage()));
    const auto* title =
        dynamic_cast<const LatticeFramework::FlashLabel*>(menu->GetMissionEndPage()->FindChild("MISSION_COMPLETE"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->m_Text, "MissionComplete");
    Key(state, 27);
    ASSERT_TRUE(ReachPage(state, MMS_MENU, nullptr));

    const std::vector<int32_t> expected = {MMS_INTRO, MMS_MENU, MMS_CREATE_GAME, MMS_LOBBY, MMS_MISSION_END, MMS_MENU};
    EXPECT_EQ(Walked(), expected);
    Quit(state);
    ExpectCleanLog(log);
}

} // namespace
} // namespace Keystone::Test
