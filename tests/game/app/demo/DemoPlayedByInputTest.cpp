// The demo played from the menus to its end as a player plays it, inside the test's process
// through the calls the program makes (StartEngine, frames, RunMainLoop, ShutdownEngine): the
// menus by a game pad, or by keys and a click, every event through the system's queue, and a bot
// on the pad's sticks and trigger in the hero's place. The frame clock steps 1/60 s a frame, so a
// run is the same whatever the machine's speed; seeded, with the physics step and the path
// searches on the main thread, two runs give one trace. A log line with a warning's words fails
// the run unless demo-log-allowed.txt, beside this file, excuses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/geometry/SkinModelInstance.h"
#include "engine/kernel/Application.h"
#include "engine/kernel/Input.h"
#include "engine/kernel/Random.h"
#include "engine/kernel/Timer.h"
#include "engine/physics/PhysicManagerBullet.h"
#include "engine/render/Shader.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/resources/EntityResource.h"
#include "engine/scene/Camera.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/actors/Player.h"
#include "game/ai/AIManager.h"
#include "game/flow/Game.h"
#include "game/flow/Objective.h"
#include "game/flow/SurvivalSystem.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/game/app/demo/DemoBot.h"
#include "tests/game/app/demo/DemoGameFixture.h"
#include "tests/game/app/demo/DemoPictures.h"
#include "tests/game/app/demo/MenuHands.h"
#include "tests/support/GameInput.h"
#include "tests/support/LogCapture.h"
#include "tools/menuart/MenuArtTool.h"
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
// Frames of play drawn while the bot plays: one in four (the rest run as in a minimised window).
// Menus, loading and every picture the test reads are drawn each frame.
constexpr int kPlayDrawnOneIn = 4;

class DemoPlayedByInput : public DemoGameFixture
{
protected:
    DemoPlayedByInput() : DemoGameFixture(kPlayFrameLimit) {}

    // The game started as the program starts it, on the stepped clock, with the input driver
    // and the bot on it; every frame records the menu's and the game's states.
    void Start(bool fights)
    {
        shutDown = false;
        state = StartGame("");
        ASSERT_NE(state.application, nullptr);
        PlayOnSteppedClock(state, kPlayDrawnOneIn);
        input = std::make_unique<GameInput>(*state.application, [this] { Frame(); }, kPlayFrameLimit);
        bot = std::make_unique<DemoBot>(*input, fights);
        game = Game::Get();
        menu = GUIMainMenu::GetInstance();
        ASSERT_NE(game, nullptr);
        ASSERT_NE(menu, nullptr);
        hands = std::make_unique<MenuHands>(*input, *menu);
    }

    // A test that stopped half way still shuts its game down, as a player's quit does.
    void TearDown() override
    {
        hands.reset();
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
        const std::string now = MenuHands::TraceStep(gameState, menuState);
        if (trace.empty() || trace.back() != now)
        {
            trace.push_back(now);
            Record("state " + now);
        }
        if (gameState == Game::GS_GAME)
        {
            // A replayed run's numbers start over with its play.
            if (playFrames == 0 && seed != 0)
                SeedRandoms();
            ++playFrames;
        }
        CountFallen();
        RecordPlaces();
        FollowObjectives();
        FollowHero();
        if (state.application != nullptr)
            state.application->SetTimeFactor(gameState == Game::GS_GAME ? playTimeFactor : 1.0f);
        Step(state);
    }

    // An event of the run, stamped with the frames of play so far, while the test records them.
    void Record(const std::string& what)
    {
        if (recording)
            events.push_back(std::to_string(playFrames) + " " + what);
    }

    // The mission's objectives by name, while it plays.
    static Objective* FindObjective(const char* name)
    {
        SceneManager* scenes = SceneManager::Get();
        Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
        return scene != nullptr ? dynamic_cast<Objective*>(scene->FindObject(name)) : nullptr;
    }

    // When the Kill objective was done (with the kills so far), when the Hold objective started
    // and when it was done (in seconds of the game's clock); each objective's start and end.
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
        for (const char* name : {"DemoKill", "DemoHold"})
            if (const Objective* objective = FindObjective(name))
            {
                const std::string seen = std::string(objective->IsEnabled() ? "started" : "waiting") +
                                         (objective->IsCompleted() ? " done" : "");
                std::string& last = objectiveStates[name];
                if (last != seen)
                    Record(std::string("objective ") + name + " " + seen);
                last = seen;
            }
    }

    // The hero's deaths (each character the slot gets falls once) and the slot's score.
    void FollowHero()
    {
        if (game == nullptr || game->GetState() != Game::GS_GAME)
            return;
        const PlayerSlot& slot = game->GetPlayerSlot(0);
        const Character* hero = slot.character;
        const bool down = hero == nullptr || hero->IsDead() || hero->Get("Health").ToFloat() <= 0.0f;
        if (hero != lastHero)
            lastHeroDown = false;
        if (hero != nullptr && down && !lastHeroDown)
        {
            ++deaths;
            Record("death " + std::to_string(deaths));
        }
        lastHero = hero;
        lastHeroDown = down;
        if (slot.score != lastScore)
            Record("score " + std::to_string(slot.score));
        lastScore = slot.score;
    }

    // Every half second of play, where each character stands and faces, to the bit: two runs
    // that part by a rounding show it here long before it changes a kill or the score.
    void RecordPlaces()
    {
        if (!recording || game == nullptr || game->GetState() != Game::GS_GAME || playFrames % 30 != 1)
            return;
        std::string places = "places";
        ScopedLock guard(game->GetActiveCharactersLock());
        for (const Character* c : game->GetActiveCharactersLocked())
        {
            const Vector3 p = c->GetPos();
            const Quaternion q = c->GetRot();
            char place[160];
            std::snprintf(place, sizeof place, " %d:%a,%a,%a,%a,%a", c->GetNetworkID(), p.x, p.y, p.z, q.y, q.w);
            places += place;
        }
        Record(places);
    }

    // Creatures of the spawners seen alive and then dead (or gone) count as kills, named by their
    // network id and creature type.
    void CountFallen()
    {
        if (game == nullptr || game->GetState() != Game::GS_GAME)
            return;
        std::map<const Character*, std::string> alive;
        {
            ScopedLock guard(game->GetActiveCharactersLock());
            for (const Character* c : game->GetActiveCharactersLocked())
                if (DemoBot::IsFoe(*c) && !c->IsDead() && !c->IsDeleted() &&
                    c->Get("Health").ToFloat() > 0.0f)
                    alive[c] = "id " + std::to_string(c->GetNetworkID()) + " type " +
                               std::to_string(c->GetCreatureType());
        }
        for (const auto& [c, name] : standing)
            if (alive.count(c) == 0)
            {
                ++kills;
                Record("kill " + name);
            }
        standing = std::move(alive);
    }

    // Both generators the game draws from (the engine's and the C library's) from one seed.
    void SeedRandoms() const
    {
        SeedRandom(seed);
        std::srand(seed);
    }

    // A run that gives the same trace each time: the game's numbers seeded, the physics step and
    // the path searches on the main thread in the frame's order.
    void MakeReplayable(uint32_t runSeed)
    {
        seed = runSeed;
        SeedRandoms();
        auto* physics = dynamic_cast<PhysicManagerBullet*>(PhysicManager::Get());
        ASSERT_NE(physics, nullptr);
        physics->Set("MultiThreaded", SValue::FromBool(false));
        ASSERT_FALSE(physics->IsMultiThreaded());
        AIManager* ai = AIManager::Get();
        ASSERT_NE(ai, nullptr);
        ai->SetPathTaskInline(true);
        ASSERT_FALSE(ai->HasRendererTask());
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
    static std::string Menu(int32_t s) { return MenuHands::MenuStep(s); }
    static std::string Play(int32_t s) { return MenuHands::PlayStep(s); }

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

    // The lines a healthy run writes that name a warning's words, from the list beside the test
    // (one piece of a line per line; blank lines and '#' comments, which say why, skipped).
    static std::vector<std::string> AllowedLogLines()
    {
        std::ifstream in(KS_DEMO_LOG_ALLOWED);
        EXPECT_TRUE(in.good()) << "no list of allowed log lines at " << KS_DEMO_LOG_ALLOWED;
        std::vector<std::string> allowed;
        std::string line;
        while (std::getline(in, line))
        {
            const auto first = line.find_first_not_of(" \t\r");
            const auto last = line.find_last_not_of(" \t\r");
            if (first == std::string::npos || line[first] == '#')
                continue;
            allowed.push_back(line.substr(first, last - first + 1));
        }
        return allowed;
    }

    static void ExpectCleanLog(const LogCapture& log)
    {
        const std::vector<std::string> allowed = AllowedLogLines();
        for (const std::string& line : log.Lines())
        {
            const bool bad = line.find("LUA") != std::string::npos || line.find("ERROR") != std::string::npos ||
                             line.find("WARNING") != std::string::npos || line.find("Warning") != std::string::npos;
            const bool excused = std::any_of(allowed.begin(), allowed.end(),
                                             [&](const std::string& a) { return line.find(a) != std::string::npos; });
            EXPECT_FALSE(bad && !excused) << line;
        }
    }

    // The mission as a player with a pad starts it: the film, A on "PLAY_OFFLINE", Up to "COOP",
    // A, "NEXT_BTN", Start in the lobby, up to its first frame of play. The main page's picture
    // is checked on the way when asked.
    void StartMissionByPad(bool pictureTheMenu) { StartByPad(false, pictureTheMenu); }

    // The same walk to survival: A on "PLAY_OFFLINE" leaves the focus on "COMING_SOON", which A
    // takes as it is.
    void StartSurvivalByPad() { StartByPad(true, false); }

    void StartByPad(bool survival, bool pictureTheMenu)
    {
        ASSERT_TRUE(input->PlugPad()) << "the virtual pad is not read as pad 0";
        ASSERT_TRUE(input->WaitFor([&] { return menu->GetCurrentState() >= MMS_INTRO; }));
        if (menu->GetCurrentState() == MMS_INTRO)
            ASSERT_TRUE(input->TapPadButton(MenuHands::kPadA));
        ASSERT_TRUE(hands->Reach(MMS_MENU, menu->GetTopPanel()));
        ASSERT_TRUE(input->WaitFor([&] { return !game->GetMapList().empty(); }));
        if (pictureTheMenu)
            ASSERT_NO_FATAL_FAILURE(CheckMenuBackground());
        ASSERT_TRUE(hands->FocusByPad(menu->GetTopPanel()->FindChild("PLAY_OFFLINE"), MenuHands::kPadDown));
        ASSERT_TRUE(input->TapPadButton(MenuHands::kPadA));
        ASSERT_TRUE(input->WaitFor(
            [&] { return menu->GetFocus() == menu->GetModePanel()->FindChild("COMING_SOON"); }));
        if (!survival)
            ASSERT_TRUE(hands->FocusByPad(menu->GetModePanel()->FindChild("COOP"), MenuHands::kPadUp));
        ASSERT_TRUE(input->TapPadButton(MenuHands::kPadA));
        ASSERT_TRUE(hands->Reach(MMS_CREATE_GAME, menu->GetCreatePage()));
        EXPECT_EQ(game->GetGameMode(), survival ? Game::GM_SURVIVAL : Game::GM_COOPERATIVE);
        ASSERT_TRUE(hands->FocusByPad(menu->GetCreatePage()->FindChild("NEXT_BTN"), MenuHands::kPadDown));
        ASSERT_TRUE(input->TapPadButton(MenuHands::kPadA));
        ASSERT_TRUE(hands->Reach(MMS_LOBBY, menu->GetLobbyPage()));
        ASSERT_TRUE(input->TapPadButton(MenuHands::kPadStart));
        ASSERT_TRUE(input->WaitFor([&] { return game->GetState() == Game::GS_GAME; }))
            << "menu " << menu->GetCurrentState() << " game " << game->GetState() << ": " << Trace();
        EXPECT_EQ(game->GetSceneName(), "demo");
    }

    // --- Pictures -------------------------------------------------------------------------------

    void Read(const std::string& name)
    {
        auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
        ASSERT_NE(renderer, nullptr);
        pixels = ReadBackBuffer(renderer, "demo/played-" + name);
        const Gfx::SurfaceDesc desc = renderer->GetBackBufferSurface()->GetDesc();
        width = int(desc.width);
        rows = int(desc.height);
        ASSERT_EQ(pixels.size(), size_t(width) * size_t(rows));
    }
    Rgba At(int x, int y) const
    {
        return pixels[size_t(std::clamp(y, 0, rows - 1)) * size_t(width) +
                      size_t(std::clamp(x, 0, width - 1))];
    }
    // Frames of the game without the test's frame work (the bot, the records), the world's clock
    // and physics held when the game plays.
    void HeldFrames(int count)
    {
        DrawEveryFrame();
        for (int i = 0; i < count; ++i)
            state.root->Update();
    }

    // The main page over the menu's background (gui/menu/Main_menu_background.png, made by
    // tools/menuart): the page is authored at 1280 x 720 and drawn scaled to fit, the background
    // stretched over the whole window. Outside the page's panel each patch shows the picture's
    // pixels there (the window would be the clear colour without it): the night sky in the
    // upper corners, the sea in the lower ones.
    void CheckMenuBackground()
    {
        ASSERT_TRUE(input->WaitFor([] { return PendingShaderJobs().load() == 0; }));
        input->Frames(30);
        ASSERT_NO_FATAL_FAILURE(Read("menu"));
        const float points[][2] = {
            {0.04f, 0.05f}, {0.96f, 0.05f}, {0.04f, 0.93f}, {0.96f, 0.93f}, {0.10f, 0.40f}};
        for (const auto& point : points)
        {
            const int sx = int(point[0] * float(width)), sy = int(point[1] * float(rows));
            int shown[3] = {}, drawn[3] = {}, count = 0;
            for (int y = sy - 2; y <= sy + 2; ++y)
                for (int x = sx - 2; x <= sx + 2; ++x, ++count)
                {
                    const Rgba p = At(x, y);
                    shown[0] += p.r;
                    shown[1] += p.g;
                    shown[2] += p.b;
                    uint8_t rgba[4] = {};
                    MenuArt::BackgroundPixel(uint32_t(x * int(MenuArt::kBackgroundWidth) / width),
                                             uint32_t(y * int(MenuArt::kBackgroundHeight) / rows), rgba);
                    for (int i = 0; i < 3; ++i)
                        drawn[i] += rgba[i];
                }
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(shown[i] / count, drawn[i] / count, 20)
                    << "channel " << i << " at (" << sx << ", " << sy << "): " << At(sx, sy);
        }
    }

    // A creature of the spawners whose whole body the camera shows apart from the hero's, near
    // enough to be fought, or null.
    Character* CreatureOnScreen(const Character& hero) const
    {
        const Camera* camera = game->GetGameCamera();
        const Renderer* renderer = Renderer::Get();
        if (camera == nullptr || renderer == nullptr)
            return nullptr;
        const int w = int(renderer->GetBackBufferWidth()), h = int(renderer->GetBackBufferHeight());
        const BodyBox heroBox = ProjectBodyBox(*camera, hero.GetPos(), 1.8f, w, h);
        ScopedLock guard(game->GetActiveCharactersLock());
        for (Character* c : game->GetActiveCharactersLocked())
        {
            if (!DemoBot::IsFoe(*c) || c->IsDead() || c->IsDeleted() || c->GetSkinModel() == nullptr)
                continue;
            const BodyBox box = ProjectBodyBox(*camera, c->GetPos(), 1.8f, w, h);
            const bool apart =
                box.x1 < heroBox.x0 || box.x0 > heroBox.x1 || box.y1 < heroBox.y0 || box.y0 > heroBox.y1;
            if (box.whole && apart && box.Area() > 100)
                return c;
        }
        return nullptr;
    }

    // Pixels of the character's body box that change when its skinned body is taken out of the
    // scene (frames of the held world).
    int BodyChange(Character& character, const std::string& name, BodyBox& box)
    {
        box = ProjectBodyBox(*game->GetGameCamera(), character.GetPos(), 1.8f, width, rows);
        HeldFrames(2);
        Read(name + "-shown");
        const std::vector<Rgba> shown = pixels;
        character.GetSkinModel()->SetActive(false);
        HeldFrames(2);
        Read(name + "-hidden");
        character.GetSkinModel()->SetActive(true);
        return CountChangedPixels(shown, pixels, width, box);
    }

    // The world in play, held still: the lit terrain over the frame (the clear colour, one colour,
    // without it), the hero and the creature each drawn in their boxes, the hero's health bar in
    // the lower left panel (the one thing a frame at half health changes). False where a check
    // does not hold; `report` makes each such check fail the test.
    bool CheckPlay(Character& hero, Character& creature, bool report)
    {
        HeldFrames(2);
        Read("play");
        int lit = 0;
        std::map<uint32_t, int> colours;
        for (int y = rows / 2; y < rows; ++y)
            for (int x = 0; x < width; ++x)
            {
                const Rgba p = At(x, y);
                lit += int(p.r) + int(p.g) + int(p.b) > 60 ? 1 : 0;
                ++colours[uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | uint32_t(p.b)];
            }
        int most = 0;
        for (const auto& entry : colours)
            most = std::max(most, entry.second);
        const int half = width * (rows - rows / 2);
        const bool terrain = lit > half * 3 / 4 && most < half / 2;
        EXPECT_TRUE(terrain || !report) << lit << " of " << half << " lit, " << most << " of one colour";

        // The aim mark is drawn over everything, the creature the bot aims at included: it stays
        // out of the bodies' pictures.
        auto* player = dynamic_cast<Player*>(&hero);
        Entity* reticle = player != nullptr ? player->GetReticle() : nullptr;
        auto* mark = reticle != nullptr ? dynamic_cast<EntityResourceInstance*>(reticle->Get("Resource").AsObject())
                                        : nullptr;
        if (mark != nullptr)
            mark->SetActive(false);
        BodyBox heroBox, creatureBox;
        const int heroChange = BodyChange(hero, "hero", heroBox);
        const int creatureChange = BodyChange(creature, "creature", creatureBox);
        if (mark != nullptr)
            mark->SetActive(true);
        const bool heroShown = heroChange > heroBox.Area() / 10;
        const bool creatureShown = creatureChange > creatureBox.Area() / 10;
        EXPECT_TRUE(heroShown || !report) << heroChange << " of the hero's " << heroBox.Area() << " pixels";
        EXPECT_TRUE(creatureShown || !report)
            << creatureChange << " of the creature's " << creatureBox.Area() << " pixels";

        const float health = hero.GetHealth(), maximum = hero.GetMaxHealth();
        hero.SetHealth(maximum, maximum);
        HeldFrames(2);
        Read("health-full");
        const std::vector<Rgba> full = pixels;
        hero.SetHealth(maximum * 0.5f, maximum);
        HeldFrames(2);
        Read("health-half");
        hero.SetHealth(health, maximum);
        int changed = 0;
        const BodyBox bar = ChangedBox(full, pixels, width, rows, changed);
        const bool barShown =
            changed > 30 && bar.x1 < width / 2 && bar.y0 > rows / 2 && bar.y1 - bar.y0 < rows / 8;
        EXPECT_TRUE(barShown || !report) << changed << " pixels changed in (" << bar.x0 << ", " << bar.y0
                                         << ") - (" << bar.x1 << ", " << bar.y1 << ")";
        return terrain && heroShown && creatureShown && barShown;
    }

    // The first moment of play that shows the hero and a creature apart, the world held while its
    // pictures are taken; a moment whose pictures miss something (a creature behind a crate) is
    // let go for the next, within a few tries.
    void PicturePlay()
    {
        auto* physics = PhysicManager::Get();
        ASSERT_NE(physics, nullptr);
        ASSERT_TRUE(input->WaitFor([] { return PendingShaderJobs().load() == 0; }));
        constexpr int kTries = 5;
        for (int attempt = 1; attempt <= kTries; ++attempt)
        {
            Character* creature = nullptr;
            Character* hero = nullptr;
            ASSERT_TRUE(input->WaitFor(
                [&]
                {
                    hero = game->GetPlayerSlot(0).character;
                    creature = hero != nullptr && !hero->IsDead() && hero->GetSkinModel() != nullptr
                                   ? CreatureOnScreen(*hero)
                                   : nullptr;
                    return creature != nullptr || game->GetState() != Game::GS_GAME;
                }));
            ASSERT_EQ(game->GetState(), Game::GS_GAME) << "the mission ended before a creature showed";
            state.application->SetTimeFactor(0.0f);
            physics->SetPaused(true);
            const bool shown = CheckPlay(*hero, *creature, attempt == kTries);
            physics->SetPaused(false);
            if (shown)
                return;
            input->Frames(20);
        }
    }

    // The mission-end page's title: its rectangle changes when the title is hidden.
    void CheckMissionEndTitle()
    {
        auto* title = dynamic_cast<LatticeFramework::FlashLabel*>(
            menu->GetMissionEndPage()->FindChild("MISSION_COMPLETE"));
        ASSERT_NE(title, nullptr);
        input->Frames(30);
        Read("mission-end");
        const std::vector<Rgba> shown = pixels;
        title->m_Visible = false;
        HeldFrames(2);
        Read("mission-end-untitled");
        title->m_Visible = true;
        const LatticeFramework::RectFL2& rect = title->m_WorldRect;
        const BodyBox box{std::clamp(int(rect.x), 0, width - 1), std::clamp(int(rect.y), 0, rows - 1),
                          std::clamp(int(rect.x + rect.width), 0, width - 1),
                          std::clamp(int(rect.y + rect.height), 0, rows - 1), true};
        ASSERT_GT(box.Area(), 0) << rect.x << ", " << rect.y << " " << rect.width << " x " << rect.height;
        const int changed = CountChangedPixels(shown, pixels, width, box);
        EXPECT_GT(changed, std::max(20, box.Area() / 50))
            << "the title's box (" << box.x0 << ", " << box.y0 << ") - (" << box.x1 << ", " << box.y1
            << ") is the same without it";
    }

    // Everything recorded of a run forgotten, for the next one.
    void ForgetRun()
    {
        trace.clear();
        events.clear();
        standing.clear();
        objectiveStates.clear();
        kills = deaths = playFrames = 0;
        killsAtKillDone = -1;
        holdStarted = holdDone = -1.0;
        lastHero = nullptr;
        lastHeroDown = false;
        lastScore = 0;
    }

    EngineState state;
    bool shutDown = false;
    std::unique_ptr<GameInput> input;
    std::unique_ptr<MenuHands> hands;
    std::unique_ptr<DemoBot> bot;
    Game* game = nullptr;
    GUIMainMenu* menu = nullptr;
    std::vector<std::string> trace;
    std::map<const Character*, std::string> standing;
    int kills = 0;
    int deaths = 0;
    int playFrames = 0;
    float playTimeFactor = 1.0f;
    int killsAtKillDone = -1;
    double holdStarted = -1.0;
    double holdDone = -1.0;
    // The replayed runs' records.
    uint32_t seed = 0;
    bool recording = false;
    std::vector<std::string> events;
    std::map<std::string, std::string> objectiveStates;
    const Character* lastHero = nullptr;
    bool lastHeroDown = false;
    int64_t lastScore = 0;
    // The frame read last.
    std::vector<Rgba> pixels;
    int width = 0;
    int rows = 0;
};

TEST_F(DemoPlayedByInput, SurvivalIsStartedByPadAndTheBotOutlivesTheFirstWave)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ASSERT_NO_FATAL_FAILURE(StartSurvivalByPad());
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
    hands.reset();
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
// score; "MAIN_MENU", "EXIT" and "YES" end the program as a player ends it. On the way, frames read
// back and saved under the build folder: the main page over the menu's background, the terrain,
// the hero and a creature and the hero's health bar in play, the mission-end page's title.
TEST_F(DemoPlayedByInput, TheMissionIsStartedByPadWonByTheBotAndTheGameQuitFromTheMenu)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(Start(true));
    playTimeFactor = kMissionTimeFactor;
    ASSERT_NO_FATAL_FAILURE(StartMissionByPad(true));
    ASSERT_NO_FATAL_FAILURE(PicturePlay());

    // The bot plays until the mission is over and the mission-end page is open.
    ASSERT_TRUE(input->WaitFor([&] { return game->GetState() != Game::GS_GAME; }))
        << "kills " << kills << ", Kill done at " << killsAtKillDone << ", hold from " << holdStarted;
    const PlayerSlot& slot = game->GetPlayerSlot(0);
    EXPECT_EQ(killsAtKillDone, 12);
    ASSERT_GE(holdStarted, 0.0);
    ASSERT_GE(holdDone, 0.0);
    EXPECT_GE(holdDone - holdStarted, 20.0) << "the ring was held " << holdDone - holdStarted << " s";
    EXPECT_TRUE(log.Contains("Mission end in 5 seconds"));
    ASSERT_TRUE(hands->Reach(MMS_MISSION_END, menu->GetMissionEndPage())) << Trace();
    EXPECT_EQ(game->GetState(), Game::GS_MENU);
    auto label = [&](const char* name) { return MenuHands::Text(menu->GetMissionEndPage(), name); };
    EXPECT_EQ(label("MISSION_COMPLETE"), "MissionComplete");
    EXPECT_EQ(label("P1_KILLS"), std::to_string(slot.kills));
    EXPECT_EQ(label("P1_SCORE"), std::to_string(slot.score));
    EXPECT_GE(slot.kills, 12);
    EXPECT_GT(slot.score, 0);
    const int64_t score = slot.score;
    ASSERT_NO_FATAL_FAILURE(CheckMissionEndTitle());

    RecordProperty("play_frames", playFrames);

    // "MAIN_MENU" (the main page comes back with the game modes open, "COOP" focused), B back to
    // the top buttons, then "EXIT" and "YES": the main loop returns and the engine shuts down.
    ASSERT_TRUE(hands->FocusByPad(menu->GetMissionEndPage()->FindChild("MAIN_MENU"), MenuHands::kPadDown));
    ASSERT_TRUE(input->TapPadButton(MenuHands::kPadA));
    ASSERT_TRUE(hands->Reach(MMS_MENU, menu->GetTopPanel())) << Trace();
    if (menu->GetMainPageLevel() != 0)
    {
        ASSERT_TRUE(input->TapPadButton(MenuHands::kPadB));
        ASSERT_TRUE(input->WaitFor([&] { return menu->GetMainPageLevel() == 0; }));
        ASSERT_TRUE(hands->Reach(MMS_MENU, menu->GetTopPanel()));
    }
    ASSERT_TRUE(hands->FocusByPad(menu->GetTopPanel()->FindChild("EXIT"), MenuHands::kPadDown));
    ASSERT_TRUE(input->TapPadButton(MenuHands::kPadA));
    ASSERT_TRUE(input->WaitFor([&] { return menu->GetPopupKind() == 2; }));
    const GUIMainMenu::Page* question = menu->GetPopupPage(2);
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(input->WaitFor(
        [&] { return question->m_Player.m_Status == LatticeFramework::TimelinePlayer::STATUS_FINISHED; }));
    ASSERT_TRUE(hands->FocusByPad(question->FindChild("YES"), MenuHands::kPadUp) ||
                hands->FocusByPad(question->FindChild("YES"), MenuHands::kPadDown));
    ASSERT_TRUE(input->TapPadButton(MenuHands::kPadA));
    EXPECT_TRUE(input->WaitFor([&] { return state.application->IsQuitRequested(); }));
    hands.reset();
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

    ASSERT_TRUE(hands->Reach(MMS_MENU, menu->GetTopPanel()));
    ASSERT_TRUE(input->WaitFor([&] { return !game->GetMapList().empty(); }));
    ASSERT_TRUE(hands->FocusByKeys(menu->GetTopPanel()->FindChild("PLAY_OFFLINE"), MenuHands::kKeyDown));
    ASSERT_TRUE(input->TapKey(MenuHands::kKeyReturn));
    ASSERT_TRUE(input->WaitFor([&] { return menu->GetFocus() == menu->GetModePanel()->FindChild("COMING_SOON"); }));
    ASSERT_TRUE(hands->FocusByKeys(menu->GetModePanel()->FindChild("COOP"), MenuHands::kKeyUp));
    ASSERT_TRUE(input->TapKey(MenuHands::kKeyReturn));
    ASSERT_TRUE(hands->Reach(MMS_CREATE_GAME, menu->GetCreatePage()));
    EXPECT_EQ(game->GetGameMode(), Game::GM_COOPERATIVE);
    ASSERT_TRUE(hands->FocusByKeys(menu->GetCreatePage()->FindChild("NEXT_BTN"), MenuHands::kKeyDown));
    ASSERT_TRUE(input->TapKey(MenuHands::kKeyReturn));
    ASSERT_TRUE(hands->Reach(MMS_LOBBY, menu->GetLobbyPage()));
    ASSERT_TRUE(hands->ClickOn(menu->GetLobbyPage()->FindChild("READY")));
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
    ASSERT_TRUE(hands->Reach(MMS_MISSION_END, menu->GetMissionEndPage())) << Trace();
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

// The mission played twice in one process, each game started from the shipped data and an empty
// user folder, by the pad as a player starts it and fought by the bot, on the stepped clock with
// the game's numbers seeded and the physics step and the path searches on the main thread: the
// two runs give one trace. The trace covers play from its first frame until the Kill objective is
// done (the farm's twelve creatures felled): the states, each creature felled with its network id
// and type, the hero's deaths, the objectives' starts and ends, the score as it changed and every
// half second where each character stands, each stamped with its frame of play. The runs' loading
// screens draw different numbers of frames (the second finds the shaders compiled; a loaded
// machine draws fewer), which play must not feel.
TEST_F(DemoPlayedByInput, TwoRunsOfTheMissionGiveOneTrace)
{
    constexpr uint32_t kTraceSeed = 20240611u;
    LogCapture log;
    std::vector<std::string> runs[2];
    for (std::vector<std::string>& run : runs)
    {
        if (&run != &runs[0])
        {
            PrepareAnotherGame();
            ForgetRun();
        }
        ASSERT_NO_FATAL_FAILURE(Start(true));
        ASSERT_NO_FATAL_FAILURE(MakeReplayable(kTraceSeed));
        playTimeFactor = kMissionTimeFactor;
        recording = true;
        ASSERT_NO_FATAL_FAILURE(StartMissionByPad(false));
        ASSERT_TRUE(input->WaitFor([&] { return killsAtKillDone >= 0 || game->GetState() != Game::GS_GAME; }))
            << "kills " << kills;
        EXPECT_EQ(game->GetState(), Game::GS_GAME);
        EXPECT_EQ(killsAtKillDone, 12);
        recording = false;
        run = events;
        hands.reset();
        input.reset();
        bot.reset();
        Quit(state);
        shutDown = true;
    }
    RecordProperty("trace_events", int(runs[0].size()));
    const auto felled =
        std::count_if(runs[0].begin(), runs[0].end(),
                      [](const std::string& e) { return e.find(" kill ") != std::string::npos; });
    EXPECT_EQ(felled, 12);
    std::size_t first = 0;
    while (first < runs[0].size() && first < runs[1].size() && runs[0][first] == runs[1][first])
        ++first;
    // Where they part, with the events just before it from both runs.
    std::string around;
    for (const std::vector<std::string>& run : runs)
    {
        around += &run == &runs[0] ? "\n first run:" : "\n second run:";
        for (std::size_t e = first >= 8 ? first - 8 : 0; e < std::min(run.size(), first + 4); ++e)
            around += "\n   " + std::to_string(e) + ": " + run[e];
    }
    EXPECT_EQ(runs[0], runs[1]) << "the runs part at event " << first << ": \""
                                << (first < runs[0].size() ? runs[0][first] : "<end>") << "\" against \""
                                << (first < runs[1].size() ? runs[1][first] : "<end>") << "\"" << around;
    ExpectCleanLog(log);
}

} // namespace
} // namespace Keystone::Test
