// The demo played from the menus to its end as a player plays it, inside the test's process
// through the calls the program makes (StartEngine, frames, RunMainLoop, ShutdownEngine): the
// menus by a game pad, or by keys and a click, every event through the system's queue, and a bot
// on the pad's sticks and trigger in the hero's place. The frame clock steps 1/60 s a frame, so a run is the same whatever the machine's speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/kernel/Input.h"
#include "engine/kernel/Timer.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/flow/Game.h"
#include "game/flow/Objective.h"
#include "game/flow/SurvivalSystem.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/game/app/demo/DemoBot.h"
#include "tests/game/app/demo/DemoGameFixture.h"
#include "tests/support/GameInput.h"
#include "tests/support/LogCapture.h"
#include "ui/vector/Containers.h"
#include "ui/vector/Controls.h"

namespace Keystone::Test
{
namespace
{

constexpr int kPlayFrameLimit = 9000; // two and a half minutes of play; every wait ends long before
// The mission's own fights run at twice the clock's pace (the game's time factor while it plays:
// a frame of 1/60 s stands for 1/30 s of play, still within the characters' step), so that its
// minute and a half of play takes half the frames.
constexpr float kMissionTimeFactor = 2.0f;

// Keys (virtual-key codes).
constexpr int kKeyReturn = 0x0D;
constexpr int kKeyUp = 0x26;
constexpr int kKeyDown = 0x28;

// Pad bits (XInput layout).
constexpr uint16_t kPadUp = 0x0001;
constexpr uint16_t kPadDown = 0x0002;
constexpr uint16_t kPadStart = 0x0010;
constexpr uint16_t kPadA = 0x1000;
constexpr uint16_t kPadB = 0x2000;

class DemoPlayedByInput : public DemoGameFixture
{
protected:
    DemoPlayedByInput() : DemoGameFixture(kPlayFrameLimit) {}

    // The game started as the program starts it, on the stepped clock, with the input driver
    // and the bot on it; every frame records the menu's and the game's states.
    void Start(bool fights)
    {
        state = StartGame("");
        ASSERT_NE(state.application, nullptr);
        UseSteppedClock(*state.application);
        state.application->SetFrameCapEnabled(true);
        input = std::make_unique<GameInput>(*state.application, [this] { Frame(); }, kPlayFrameLimit);
        bot = std::make_unique<DemoBot>(*input, fights);
        game = Game::Get();
        menu = GUIMainMenu::GetInstance();
        ASSERT_NE(game, nullptr);
        ASSERT_NE(menu, nullptr);
    }

    // A test that stopped half way still shuts its game down, as a player's quit does.
    void TearDown() override
    {
        input.reset();
        bot.reset();
        if (state.application != nullptr && !shutDown)
            Quit(state);
        DemoGameFixture::TearDown();
    }

    void Frame()
    {
        if (bot != nullptr)
            bot->Step();
        const int32_t menuState = menu != nullptr ? int32_t(menu->GetCurrentState()) : 0;
        const int32_t gameState = game != nullptr ? int32_t(game->GetState()) : -1;
        // The menu's states while the menu shows, the game's while it loads and plays.
        const std::string now = gameState == Game::GS_MENU ? "menu:" + std::to_string(menuState)
                                                           : "game:" + std::to_string(gameState);
        if (trace.empty() || trace.back() != now)
            trace.push_back(now);
        if (gameState == Game::GS_GAME)
            ++playFrames;
        CountFallen();
        FollowObjectives();
        if (state.application != nullptr)
            state.application->SetTimeFactor(gameState == Game::GS_GAME ? playTimeFactor : 1.0f);
        state.root->Update();
    }

    // The mission's objectives by name, while it plays.
    static Objective* FindObjective(const char* name)
    {
        SceneManager* scenes = SceneManager::Get();
        Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
        return scene != nullptr ? dynamic_cast<Objective*>(scene->FindObject(name)) : nullptr;
    }

    // When the Kill objective was done (with the kills so far), when the Hold objective started
    // and when it was done (in seconds of the game's clock).
    void FollowObjectives()
    {
        if (game == nullptr || game->GetState() != Game::GS_GAME)
            return;
        const double now = game->GetGameClockSeconds();
        if (const Objective* kill = FindObjective("DemoKill"); kill != nullptr && kill->IsCompleted() && killsAtKillDone < 0)
            killsAtKillDone = kills;
        if (const Objective* hold = FindObjective("DemoHold"))
        {
            if (hold->IsEnabled() && holdStarted < 0.0)
                holdStarted = now;
            if (hold->IsCompleted() && holdDone < 0.0)
                holdDone = now;
        }
    }

    // Creatures of the spawners seen alive and then dead (or gone) count as kills.
    void CountFallen()
    {
        if (game == nullptr || game->GetState() != Game::GS_GAME)
            return;
        std::set<const Character*> alive;
        {
            ScopedLock guard(game->GetActiveCharactersLock());
            for (const Character* c : game->GetActiveCharactersLocked())
                if (DemoBot::IsFoe(*c) && !c->IsDead() && !c->IsDeleted() &&
                    c->Get("Health").ToFloat() > 0.0f)
                    alive.insert(c);
        }
        for (const Character* c : standing)
            if (alive.count(c) == 0)
                ++kills;
        standing = std::move(alive);
    }

    // Frames until the menu shows the state with its page opened.
    bool Reach(MainMenuState wanted, GUIMainMenu::Page* page)
    {
        return input->WaitFor(
            [&]
            {
                return menu->GetCurrentState() == wanted && !menu->IsClosing() &&
                       (page == nullptr || page->GetState() == GUIMainMenu::PAGE_IDLE);
            });
    }

    // The arrow keys move the focus, up to ten steps, until the control has it.
    bool FocusByKeys(const GUIMainMenu::Control* control, int key)
    {
        for (int step = 0; step < 10 && menu->GetFocus() != control; ++step)
            if (!input->TapKey(key))
                return false;
        return menu->GetFocus() == control && control != nullptr;
    }

    // The pointer clicks the control's middle (client pixels are the back buffer's here).
    bool ClickOn(const GUIMainMenu::Control* control)
    {
        const auto* item = dynamic_cast<const LatticeFramework::FlashItem*>(control);
        if (item == nullptr)
            return false;
        return input->Click(int(item->m_WorldRect.x + item->m_WorldRect.width / 2),
                            int(item->m_WorldRect.y + item->m_WorldRect.height / 2));
    }

    // The pad's d-pad moves the focus, up to ten steps, until the control has it.
    bool FocusByPad(const GUIMainMenu::Control* control, uint16_t direction)
    {
        for (int step = 0; step < 10 && menu->GetFocus() != control; ++step)
            if (!input->TapPadButton(direction))
                return false;
        return menu->GetFocus() == control && control != nullptr;
    }

    // The states so far, for a failure's message.
    std::string Trace() const
    {
        std::string text;
        for (const std::string& s : trace)
            text += s + " ";
        return text;
    }

    // The states the menu and the game went through, by their numbers.
    static std::string Menu(int32_t s) { return "menu:" + std::to_string(s); }
    static std::string Play(int32_t s) { return "game:" + std::to_string(s); }

    // An integer of the user folder's stats file ("i <name> <value>" lines), -1 when absent.
    int64_t StoredStat(const std::string& name) const
    {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path() / "xdg"))
        {
            const std::string file = entry.path().filename().string();
            if (file.rfind("stats-", 0) != 0 || entry.path().extension() != ".txt")
                continue;
            std::ifstream in(entry.path());
            std::string kind, key;
            int64_t value = 0;
            while (in >> kind >> key)
            {
                if (kind == "i" && key == name && in >> value)
                    return value;
                std::string rest;
                std::getline(in, rest);
            }
        }
        return -1;
    }

    static void ExpectCleanLog(const LogCapture& log)
    {
        // Lines the game writes on a healthy run that name a warning's words.
        const std::vector<std::string> allowed = {};
        for (const std::string& line : log.Lines())
        {
            const bool bad = line.find("LUA") != std::string::npos || line.find("ERROR") != std::string::npos ||
                             line.find("WARNING") != std::string::npos || line.find("Warning") != std::string::npos;
            const bool excused = std::any_of(allowed.begin(), allowed.end(),
                                             [&](const std::string& a) { return line.find(a) != std::string::npos; });
            EXPECT_FALSE(bad && !excused) << line;
        }
    }

    EngineState state;
    bool shutDown = false;
    std::unique_ptr<GameInput> input;
    std::unique_ptr<DemoBot> bot;
    Game* game = nullptr;
    GUIMainMenu* menu = nullptr;
    std::vector<std::string> trace;
    std::set<const Character*> standing;
    int kills = 0;
    int playFrames = 0;
    float playTimeFactor = 1.0f;
    int killsAtKillDone = -1;
    double holdStarted = -1.0;
    double holdDone = -1.0;
};

TEST_F(DemoPlayedByInput, SurvivalIsStartedByPadAndTheBotOutlivesTheFirstWave)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ASSERT_TRUE(input->PlugPad()) << "the virtual pad is not read as pad 0";

    // A on "PLAY_OFFLINE" puts the focus on "COMING_SOON" (survival); A, "NEXT_BTN", Start.
    ASSERT_TRUE(input->WaitFor([&] { return menu->GetCurrentState() >= MMS_INTRO; }));
    if (menu->GetCurrentState() == MMS_INTRO)
        ASSERT_TRUE(input->TapPadButton(kPadA));
    ASSERT_TRUE(Reach(MMS_MENU, menu->GetTopPanel()));
    ASSERT_TRUE(input->WaitFor([&] { return !game->GetMapList().empty(); }));
    ASSERT_TRUE(FocusByPad(menu->GetTopPanel()->FindChild("PLAY_OFFLINE"), kPadDown));
    ASSERT_TRUE(input->TapPadButton(kPadA));
    ASSERT_TRUE(input->WaitFor([&] { return menu->GetFocus() == menu->GetModePanel()->FindChild("COMING_SOON"); }));
    ASSERT_TRUE(input->TapPadButton(kPadA));
    ASSERT_TRUE(Reach(MMS_CREATE_GAME, menu->GetCreatePage()));
    EXPECT_EQ(game->GetGameMode(), Game::GM_SURVIVAL);
    ASSERT_TRUE(FocusByPad(menu->GetCreatePage()->FindChild("NEXT_BTN"), kPadDown));
    ASSERT_TRUE(input->TapPadButton(kPadA));
    ASSERT_TRUE(Reach(MMS_LOBBY, menu->GetLobbyPage()));
    ASSERT_TRUE(input->TapPadButton(kPadStart));
    ASSERT_TRUE(input->WaitFor([&] { return game->GetState() == Game::GS_GAME; }))
        << "menu " << menu->GetCurrentState() << " game " << game->GetState() << ": " << Trace();
    ASSERT_TRUE(game->IsSurvivalMode());

    // The first wave comes and falls to the bot, which is still standing when the next comes.
    SurvivalSystem* survival = SurvivalSystem::Get();
    ASSERT_NE(survival, nullptr);
    ASSERT_TRUE(input->WaitFor([&] { return survival->GetWaveCounter() >= 1; }));
    const uint32_t first = survival->GetWaveCounter();
    const int lives = game->GetPlayerSlot(0).lives;
    const bool outlived = input->WaitFor(
        [&]
        {
            const Character* hero = game->GetPlayerSlot(0).character;
            const bool fallen = hero == nullptr || hero->IsDead() || game->GetState() != Game::GS_GAME;
            return fallen || survival->GetWaveCounter() > first;
        });
    ASSERT_TRUE(outlived) << "wave " << survival->GetWaveCounter() << ", kills " << kills;
    EXPECT_EQ(game->GetState(), Game::GS_GAME) << Trace();
    EXPECT_GT(survival->GetWaveCounter(), first) << "kills " << kills;
    EXPECT_EQ(game->GetPlayerSlot(0).lives, lives);
    EXPECT_GT(kills, 0);
    input.reset();
    bot.reset();
    Quit(state);
    shutDown = true;
    ExpectCleanLog(log);
}

// The mission as a player with a pad plays it: the film, A on "PLAY_OFFLINE", Up to "COOP", A,
// "NEXT_BTN", Start in the lobby; the bot clears the farm (the Kill objective is done at the
// twelfth kill) and holds the ring through the brutes for its 20 seconds; the mission-end page
// says it was won and shows the slot's kills and score; the stats file has the mission's bit and
// score; "MAIN_MENU", "EXIT" and "YES" end the program as a player ends it.
TEST_F(DemoPlayedByInput, TheMissionIsStartedByPadWonByTheBotAndTheGameQuitFromTheMenu)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(Start(true));
    playTimeFactor = kMissionTimeFactor;
    ASSERT_TRUE(input->PlugPad()) << "the virtual pad is not read as pad 0";

    ASSERT_TRUE(input->WaitFor([&] { return menu->GetCurrentState() >= MMS_INTRO; }));
    if (menu->GetCurrentState() == MMS_INTRO)
        ASSERT_TRUE(input->TapPadButton(kPadA));
    ASSERT_TRUE(Reach(MMS_MENU, menu->GetTopPanel()));
    ASSERT_TRUE(input->WaitFor([&] { return !game->GetMapList().empty(); }));
    ASSERT_TRUE(FocusByPad(menu->GetTopPanel()->FindChild("PLAY_OFFLINE"), kPadDown));
    ASSERT_TRUE(input->TapPadButton(kPadA));
    ASSERT_TRUE(input->WaitFor([&] { return menu->GetFocus() == menu->GetModePanel()->FindChild("COMING_SOON"); }));
    ASSERT_TRUE(FocusByPad(menu->GetModePanel()->FindChild("COOP"), kPadUp));
    ASSERT_TRUE(input->TapPadButton(kPadA));
    ASSERT_TRUE(Reach(MMS_CREATE_GAME, menu->GetCreatePage()));
    EXPECT_EQ(game->GetGameMode(), Game::GM_COOPERATIVE);
    ASSERT_TRUE(FocusByPad(menu->GetCreatePage()->FindChild("NEXT_BTN"), kPadDown));
    ASSERT_TRUE(input->TapPadButton(kPadA));
    ASSERT_TRUE(Reach(MMS_LOBBY, menu->GetLobbyPage()));
    ASSERT_TRUE(input->TapPadButton(kPadStart));
    ASSERT_TRUE(input->WaitFor([&] { return game->GetState() == Game::GS_GAME; }))
        << "menu " << menu->GetCurrentState() << " game " << game->GetState() << ": " << Trace();
    EXPECT_EQ(game->GetSceneName(), "demo");

    // The bot plays until the mission is over and the mission-end page is open.
    ASSERT_TRUE(input->WaitFor([&] { return game->GetState() != Game::GS_GAME; }))
        << "kills " << kills << ", Kill done at " << killsAtKillDone << ", hold from " << holdStarted;
    const PlayerSlot& slot = game->GetPlayerSlot(0);
    EXPECT_EQ(killsAtKillDone, 12);
    ASSERT_GE(holdStarted, 0.0);
    ASSERT_GE(holdDone, 0.0);
    EXPECT_GE(holdDone - holdStarted, 20.0) << "the ring was held " << holdDone - holdStarted << " s";
    EXPECT_TRUE(log.Contains("Mission end in 5 seconds"));
    ASSERT_TRUE(Reach(MMS_MISSION_END, menu->GetMissionEndPage())) << Trace();
    EXPECT_EQ(game->GetState(), Game::GS_MENU);
    auto label = [&](const char* name)
    {
        const auto* l = dynamic_cast<const LatticeFramework::FlashLabel*>(menu->GetMissionEndPage()->FindChild(name));
        return l != nullptr ? l->m_Text : std::string("<missing>");
    };
    EXPECT_EQ(label("MISSION_COMPLETE"), "MissionComplete");
    EXPECT_EQ(label("P1_KILLS"), std::to_string(slot.kills));
    EXPECT_EQ(label("P1_SCORE"), std::to_string(slot.score));
    EXPECT_GE(slot.kills, 12);
    EXPECT_GT(slot.score, 0);
    const int64_t score = slot.score;

    RecordProperty("play_frames", playFrames);

    // "MAIN_MENU" (the main page comes back with the game modes open, "COOP" focused), B back to
    // the top buttons, then "EXIT" and "YES": the main loop returns and the engine shuts down.
    ASSERT_TRUE(FocusByPad(menu->GetMissionEndPage()->FindChild("MAIN_MENU"), kPadDown));
    ASSERT_TRUE(input->TapPadButton(kPadA));
    ASSERT_TRUE(Reach(MMS_MENU, menu->GetTopPanel())) << Trace();
    if (menu->GetMainPageLevel() != 0)
    {
        ASSERT_TRUE(input->TapPadButton(kPadB));
        ASSERT_TRUE(input->WaitFor([&] { return menu->GetMainPageLevel() == 0; }));
        ASSERT_TRUE(Reach(MMS_MENU, menu->GetTopPanel()));
    }
    ASSERT_TRUE(FocusByPad(menu->GetTopPanel()->FindChild("EXIT"), kPadDown));
    ASSERT_TRUE(input->TapPadButton(kPadA));
    ASSERT_TRUE(input->WaitFor([&] { return menu->GetPopupKind() == 2; }));
    const GUIMainMenu::Page* question = menu->GetPopupPage(2);
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(input->WaitFor(
        [&] { return question->m_Player.m_Status == LatticeFramework::TimelinePlayer::STATUS_FINISHED; }));
    ASSERT_TRUE(FocusByPad(question->FindChild("YES"), kPadUp) || FocusByPad(question->FindChild("YES"), kPadDown));
    ASSERT_TRUE(input->TapPadButton(kPadA));
    EXPECT_TRUE(input->WaitFor([&] { return state.application->IsQuitRequested(); }));
    input.reset();
    bot.reset();
    RunMainLoop(state.root, state.application);
    ShutdownEngine(state.root, false);
    shutDown = true;

    const std::vector<std::string> expected = {Menu(MMS_INTRO),         Menu(MMS_MENU),  Menu(MMS_CREATE_GAME),
                                               Menu(MMS_LOBBY),         Menu(MMS_START_GAME), Play(Game::GS_LOADING),
                                               Play(Game::GS_GAME),     Menu(MMS_MISSION_END), Menu(MMS_MENU)};
    std::vector<std::string> walked;
    for (const std::string& s : trace)
        if (s != Menu(MMS_NONE))
            walked.push_back(s);
    EXPECT_EQ(walked, expected) << Trace();
    // The user folder keeps the first mission's bit and its best score.
    const int64_t progress = StoredStat("Stat/Progress/Campaign");
    EXPECT_GE(progress, 0);
    EXPECT_EQ(progress & 1, 1);
    EXPECT_EQ(StoredStat("Stat/Score/Mission_1"), score);
    ExpectCleanLog(log);
}

// The mission lost: the menus by keys and a click, the bot standing without firing while the
// creatures come for it; its third death ends the mission, which the mission-end page says was
// failed, with no next mission to restart into and no bit in the stats.
TEST_F(DemoPlayedByInput, TheMissionIsStartedByKeysAndAClickAndLostByAHeroWhoNeverFires)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(Start(false));
    playTimeFactor = kMissionTimeFactor;

    ASSERT_TRUE(Reach(MMS_MENU, menu->GetTopPanel()));
    ASSERT_TRUE(input->WaitFor([&] { return !game->GetMapList().empty(); }));
    ASSERT_TRUE(FocusByKeys(menu->GetTopPanel()->FindChild("PLAY_OFFLINE"), kKeyDown));
    ASSERT_TRUE(input->TapKey(kKeyReturn));
    ASSERT_TRUE(input->WaitFor([&] { return menu->GetFocus() == menu->GetModePanel()->FindChild("COMING_SOON"); }));
    ASSERT_TRUE(FocusByKeys(menu->GetModePanel()->FindChild("COOP"), kKeyUp));
    ASSERT_TRUE(input->TapKey(kKeyReturn));
    ASSERT_TRUE(Reach(MMS_CREATE_GAME, menu->GetCreatePage()));
    EXPECT_EQ(game->GetGameMode(), Game::GM_COOPERATIVE);
    ASSERT_TRUE(FocusByKeys(menu->GetCreatePage()->FindChild("NEXT_BTN"), kKeyDown));
    ASSERT_TRUE(input->TapKey(kKeyReturn));
    ASSERT_TRUE(Reach(MMS_LOBBY, menu->GetLobbyPage()));
    ASSERT_TRUE(ClickOn(menu->GetLobbyPage()->FindChild("READY")));
    ASSERT_TRUE(input->WaitFor([&] { return game->GetState() == Game::GS_GAME; }))
        << "menu " << menu->GetCurrentState() << " game " << game->GetState() << ": " << Trace();
    const int lives = game->GetPlayerSlot(0).lives;
    EXPECT_EQ(lives, 3);

    // Three deaths: every hero the slot gets falls where it stands.
    std::set<const Character*> heroes;
    int deaths = 0;
    const Character* last = nullptr;
    bool lastDown = false;
    ASSERT_TRUE(input->WaitFor(
        [&]
        {
            if (game->GetState() != Game::GS_GAME)
                return true;
            const Character* hero = game->GetPlayerSlot(0).character;
            const bool down = hero == nullptr || hero->IsDead() || hero->Get("Health").ToFloat() <= 0.0f;
            if (hero != nullptr)
                heroes.insert(hero);
            if (hero != last)
                lastDown = false;
            if (hero != nullptr && down && !lastDown)
                ++deaths;
            last = hero;
            lastDown = down;
            return false;
        }))
        << "deaths " << deaths << ", lives " << game->GetPlayerSlot(0).lives;
    EXPECT_EQ(deaths, 3);
    EXPECT_EQ(kills, 0);
    ASSERT_TRUE(Reach(MMS_MISSION_END, menu->GetMissionEndPage())) << Trace();
    const auto* title =
        dynamic_cast<const LatticeFramework::FlashLabel*>(menu->GetMissionEndPage()->FindChild("MISSION_COMPLETE"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->m_Text, "MissionFailed");
    EXPECT_TRUE(GUIMainMenu::IsButtonDisabled(menu->GetMissionEndPage()->FindChild("RESTART_MISSION")));
    Quit(state);
    shutDown = true;
    const int64_t progress = StoredStat("Stat/Progress/Campaign");
    EXPECT_TRUE(progress < 0 || (progress & 1) == 0) << progress;
    ExpectCleanLog(log);
}

} // namespace
} // namespace Keystone::Test
