// The whole game inside the test's process on a copy of the shipped data, with its own user
// folder: the base folder copied, the plugin globals reset around the test, and frames run until
// a test holds.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/kernel/Application.h"
#include "engine/kernel/Input.h"
#include "engine/kernel/Plugins.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/Renderer.h"
#include "engine/render/Shader.h"
#include "engine/script/ScriptManager.h"
#include "game/app/EntryPoint.h"
#include "game/flow/Game.h"
#include "game/frontend/GameGUI.h"
#include "ui/gui/GUIRect.h"
#include "platform/files/UserFolder.h"
#include "platform/window/WindowEvent.h"
#include "tests/engine/kernel/KernelTestAccess.h"
#include "tests/support/DemoShaderCache.h"
#include "tests/support/DrawingPace.h"
#include "tests/support/PluginTree.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{

class DemoGameFixture : public ::testing::Test
{
protected:
    // frameLimit: every wait of the test ends long before; a stuck one fails there.
    // width, height: the window a player's settings file gives the game.
    explicit DemoGameFixture(int frameLimit, int width = 640, int height = 360)
        : m_FrameLimit(frameLimit), m_Width(width), m_Height(height)
    {
    }

    void SetUp() override { PrepareGameFolders(); }
    void TearDown() override { ScopedPluginTree::ResetGlobals(); }

    // A second game in the same test, after the first has shut down: it starts as the first did,
    // from the shipped data and an empty user folder (nothing the first game wrote, no cache of
    // its shaders beyond the warm-up's, no stats), so that it meets what the first one met.
    void PrepareAnotherGame()
    {
        ScopedPluginTree::ResetGlobals();
        m_Pace.Forget(); // the first game's renderer is gone with it
        std::filesystem::remove_all(folder.Path() / "base");
        std::filesystem::remove_all(folder.Path() / "xdg");
        PrepareGameFolders();
    }

private:
    // The plugin globals reset, the base folder copied, the player's settings file written.
    void PrepareGameFolders()
    {
        // A case stopped at its time limit keeps what it printed up to there, for the reader of
        // the log to see where it stood.
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        ScopedPluginTree::ResetGlobals();
        std::filesystem::copy(KS_GAME_BASE_DIR, folder.Path() / "base",
                              std::filesystem::copy_options::recursive);
        // A game run from the source tree leaves its shader cache in the shipped folder; the
        // test starts from the shipped data alone (and the warm-up's cache where it asks).
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path() / "base"))
        {
            if (entry.path().filename().string().rfind("shadercache", 0) == 0)
                std::filesystem::remove(entry.path());
        }
        // A small window by default, as a player's settings file gives it: the software rasteriser
        // draws a ninth of the default 1920x1080 frame's pixels, and the checks read the frame's
        // own size.
        const std::filesystem::path user = Platform::UserDataFolder(); // below the test's own folder
        ASSERT_FALSE(user.empty());
        std::ofstream(user / "config.xml") << "<Attributes>\n<Attribute Name=\"Width\" Val=\"" << m_Width
                                           << "\"/>\n<Attribute Name=\"Height\" Val=\"" << m_Height
                                           << "\"/>\n</Attributes>\n";
    }

protected:
    // The game started without sound: the variants the warm-up run compiled (DemoShaderCache.h),
    // the menu's and the level's, are read as it starts, where that run left them. Every cached
    // variant is built on the main thread as the game starts, which costs far less than
    // compiling again the few a menu draws (frames run while compiles are pending do not count
    // towards a wait). A test of the game's own first frames, whose variants are still being
    // built, starts through StartEngine instead.
    EngineState StartGame(const std::string& commandLine = "-nosound")
    {
        const bool shared = readSharedShaders && CopySharedDemoShaderCache(folder.Path() / "base");
        EngineState state = StartEngine(commandLine);
        if (shared && state.application != nullptr)
        {
            auto* shaders = dynamic_cast<DX9::ShaderManagerDX*>(ShaderManager::Get());
            EXPECT_NE(shaders, nullptr);
            const int32_t loaded = shaders != nullptr ? shaders->GetLoadedShaderCount() : 0;
            EXPECT_GT(loaded, 0) << "the shared shader cache was not read";
            RecordProperty("precompiled_shaders", loaded);
        }
        return state;
    }

    // Runs frames until the test holds or the limit is reached; answers whether it held. Frames
    // run while shaders are still being compiled do not count: how many of them go by depends on
    // the machine's load and the window's size, not on the game (a compile that never ends meets
    // the test's time limit instead).
    // A long wait says how long it took on standard error, so that a case that meets its time
    // limit shows which wait it was in and how far the ones before it went.
    template <class Test>
    bool RunUntil(EngineState& state, Test test, int line = __builtin_LINE())
    {
        int frame = 0, compiling = 0;
        bool held = false;
        while (frame < m_FrameLimit)
        {
            if (test())
            {
                held = true;
                break;
            }
            if (PendingShaderJobs().load() == 0)
                ++frame;
            else
                ++compiling;
            Step(state);
            if ((frame + compiling) % 2000 == 1999)
                std::fprintf(stderr, "wait at line %d: %d frames, %d more while shaders compiled\n", line, frame,
                             compiling);
        }
        if (!held)
            held = test();
        if (frame + compiling >= 200 || !held)
            std::fprintf(stderr, "wait at line %d %s after %d frames, %d more while shaders compiled\n", line,
                         held ? "held" : "gave up", frame, compiling);
        return held;
    }

    // The game started up to its menu (frame cap off, the level list read), then the demo loaded
    // as a designer's line loads it, up to its first frame of play, the local player playing the
    // character given (the menu's first, 96, when none). Call it through ASSERT_NO_FATAL_FAILURE:
    // a failed step ends the test.
    void StartDemo(EngineState& state, int32_t character = 0)
    {
        state = StartGame();
        ASSERT_NE(state.application, nullptr);
        state.application->SetFrameCapEnabled(false);
        Game* game = Game::Get();
        ScriptManager* scripts = ScriptManager::Get();
        ASSERT_NE(game, nullptr);
        ASSERT_NE(scripts, nullptr);
        ASSERT_TRUE(RunUntil(state, [&] { return !game->GetMapList().empty(); }));
        EXPECT_EQ(game->GetState(), Game::GS_MENU);
        if (character != 0)
            game->SetLocalCharacterChoice(character);
        scripts->RunNow("gGame.Load('demo')", nullptr);
        ASSERT_TRUE(RunUntil(state, [&] { return game->GetState() == Game::GS_GAME; }));
        // The cursor rests in the window's middle, as a player's does: the view leans towards the
        // cursor's point on the ground, which from the window's corner lies far off.
        const Renderer* renderer = Renderer::Get();
        ASSERT_NE(renderer, nullptr);
        SendWindowEvent(Platform::WindowEventType::MouseMove, 0, renderer->GetBackBufferWidth() / 2,
                        renderer->GetBackBufferHeight() / 2);
    }

    // A picture test's held frame let go (physics running, normal time), then the game quits as a
    // player quits it and the engine shuts down.
    // Pictures of the world alone: the HUD's panels and screen tints (which change from frame to
    // frame as the hero is hit or frozen) left out of the frame.
    static void HideHUD()
    {
        Game* game = Game::Get();
        if (game != nullptr && game->GetGUI() != nullptr && game->GetGUI()->GetRoot() != nullptr)
            game->GetGUI()->GetRoot()->m_Visible = false;
    }

    static void ResumeAndQuit(EngineState& state)
    {
        if (PhysicManager* physics = PhysicManager::Get())
            physics->SetPaused(false);
        state.application->SetTimeFactor(1.0f);
        Quit(state);
    }

    // The game quits as a player quits it and the engine shuts down.
    static void Quit(EngineState& state)
    {
        state.application->RequestQuit();
        RunMainLoop(state.root, state.application);
        ShutdownEngine(state.root, false);
    }

    // Input as the window feeds it: a key going down or up, a pointer event at (x, y) of the
    // game's window.
    void SendKey(int32_t key, bool down) const
    {
        Platform::WindowEvent event;
        event.type = down ? Platform::WindowEventType::KeyDown : Platform::WindowEventType::KeyUp;
        event.key = key;
        SendEvent(event);
    }
    void SendPointer(Platform::WindowEventType type, int x, int y) const
    {
        Platform::WindowEvent event;
        event.type = type;
        event.x = x;
        event.y = y;
        event.windowWidth = m_Width;
        event.windowHeight = m_Height;
        SendEvent(event);
    }
    // The stepped clock: it moves only by the frame cap's waits, one display period a frame, so
    // the game takes the same steps however slowly the machine draws.
    static void UseSteppedClock(Application& application)
    {
        SteppedClockUs() = 0;
        application.SetClock(Timer::Clock{&ReadSteppedClock, nullptr, 1000000});
        application.SetFrameWaitFunction(&WaitSteppedFrame);
    }
    static int64_t& SteppedClockUs()
    {
        static int64_t microseconds = 0;
        return microseconds;
    }
    static int64_t ReadSteppedClock(void*) { return SteppedClockUs(); }
    static void WaitSteppedFrame(int64_t microseconds) { SteppedClockUs() += microseconds; }

    // An event of the game's window, which is the back buffer's size (the game's own choice on
    // this device; the fixture's size before there is a renderer).
    void SendWindowEvent(Platform::WindowEventType type, int key = 0, int x = 0, int y = 0) const
    {
        Platform::WindowEvent event;
        event.type = type;
        event.key = key;
        event.x = x;
        event.y = y;
        const Renderer* renderer = Renderer::Get();
        event.windowWidth = renderer != nullptr ? int(renderer->GetBackBufferWidth()) : m_Width;
        event.windowHeight = renderer != nullptr ? int(renderer->GetBackBufferHeight()) : m_Height;
        SendEvent(event);
    }
    // A key down for one frame and up in the next, as a player taps it.
    void TapKey(EngineState& state, int32_t key) const
    {
        SendKey(key, true);
        state.root->Update();
        SendKey(key, false);
        state.root->Update();
    }

    // Frames of play drawn while a test waits: one in `every` (1, the default: all), the others
    // run as in a minimised window (DrawingPace). A test that reads a picture calls DrawEveryFrame
    // first.
    void DrawOneFrameOfPlayIn(int every) { m_Pace.SetOneIn(every); }
    // Called before each frame a test runs.
    void PaceDrawing()
    {
        const Game* game = Game::Get();
        m_Pace.BeforeFrame(game != nullptr && game->GetState() == Game::GS_GAME);
    }
    void DrawEveryFrame() { m_Pace.DrawEveryFrame(); }
    // One frame, drawn or not as the pace has it.
    void Step(EngineState& state)
    {
        PaceDrawing();
        state.root->Update();
    }
    // Play on the stepped clock (a frame is one display period of play however slowly the
    // machine draws) with one frame of play drawn in `drawnOneIn`: for runs that read no picture
    // and count frames as spans of play.
    void PlayOnSteppedClock(EngineState& state, int drawnOneIn)
    {
        DrawOneFrameOfPlayIn(drawnOneIn);
        UseSteppedClock(*state.application);
        state.application->SetFrameCapEnabled(true);
    }

    // Off for the warm-up run itself, which compiles the cache the others read.
    bool readSharedShaders = true;
    TempFolder folder;
    ScopedEnv xdg{"XDG_DATA_HOME", (folder.Path() / "xdg").c_str()};

private:
    static void SendEvent(const Platform::WindowEvent& event)
    {
        Input* input = Input::GetInstance();
        ASSERT_NE(input, nullptr);
        InputTestAccess::WindowHook(*input, event);
    }

    int m_FrameLimit;
    int m_Width;
    int m_Height;
    DrawingPace m_Pace;
};

} // namespace Keystone::Test
