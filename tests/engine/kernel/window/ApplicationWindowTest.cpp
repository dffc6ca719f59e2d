// The application and the input over a real (offscreen) SDL window and virtual pads.
#include "engine/kernel/Application.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "game/app/TundraApp.h"
#include "platform/window/Window.h"
#include "tests/engine/kernel/window/AppTestSupport.h"

namespace Keystone::Test
{

namespace
{

using ApplicationTest = AppFixture<Application>;
using TundraAppTest = AppFixture<TundraApp>;
} // namespace

TEST_F(ApplicationTest, ClosingTheWindowRequestsQuit)
{
    EXPECT_EQ(app->GetUpdatePriority(), kPriorityApplication);
    Frame();
    EXPECT_FALSE(app->IsQuitRequested());
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = app->GetWindow()->GetId();
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    Frame();
    EXPECT_TRUE(app->IsQuitRequested());
}

TEST_F(ApplicationTest, FrameClockAndTimeFactor)
{
    Frame(20000);
    EXPECT_EQ(app->GetFrameTimeUs(), 20000);
    EXPECT_FLOAT_EQ(app->GetTotalTimeSeconds(), 0.02f);
    auto call = [&](const char* name, std::vector<SValue> args)
    {
        const Scriptable::Function* f = Scriptable::FindFunction(app, name);
        EXPECT_NE(f, nullptr) << name;
        SValue result;
        return f ? f->Call(app, result, uint32_t(args.size()), args.data()) : result;
    };
    EXPECT_FLOAT_EQ(call("GetDT", {}).ToFloat(), 0.02f);
    call("SetTimeFactor", {});
    call("SetTimeFactor", {SValue::FromFloat(3), SValue::FromFloat(4)});
    EXPECT_EQ(app->GetTimeFactor(), 1.0f);
    call("SetTimeFactor", {SValue::FromFloat(0.5f)});
    EXPECT_EQ(call("GetTimeFactor", {}).ToFloat(), 0.5f);
    EXPECT_EQ(app->GetFrameTimeUs(), 10000);
    Frame(5000);
    EXPECT_EQ(app->GetFrameTimeUs(), 2500);
    EXPECT_NEAR(call("GetTime", {}).ToFloat(), 0.025f, 1e-6f);

    call("SetCursor", {SValue::FromBool(false)});
    EXPECT_FALSE(app->IsCursorVisible());
    call("SetCursor", {});
    EXPECT_TRUE(app->IsCursorVisible());
    EXPECT_TRUE(Sleeps().empty()); // several processors: no yields
}

TEST_F(ApplicationTest, AClockGivenWhileRunningIsTakenAtOnce)
{
    Frame(20000);
    EXPECT_EQ(app->GetFrameTimeUs(), 20000);
    // A second counter, far from the first: the frame clock starts over on it.
    FakeCounter other;
    other.ticks = 5000000;
    app->SetClock({&FakeCounter::Read, &other, 1000000});
    EXPECT_EQ(app->GetTimer()->GetTotalUs(), 0);
    other.ticks += 16667;
    root->Update();
    EXPECT_EQ(app->GetFrameTimeUs(), 16667);
    EXPECT_NEAR(app->GetTotalTimeSeconds(), 0.016667, 1e-6);
    // The first counter no longer moves the clock.
    Frame(50000);
    EXPECT_EQ(app->GetFrameTimeUs(), 0);
}

TEST_F(ApplicationTest, AltEnterTogglesOncePerPress)
{
    PushKey(SDL_KEYDOWN, SDLK_LALT, SDL_SCANCODE_LALT, KMOD_LALT);
    Frame();
    PushKey(SDL_KEYDOWN, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT);
    Frame(); // the application pumps the press after the input's step
    EXPECT_FALSE(app->IsFullscreen());
    Frame(); // the input sees it as pressed; the application toggles
    EXPECT_TRUE(app->IsFullscreen());
    EXPECT_TRUE(app->GetWindow()->IsFullscreen());
    EXPECT_EQ(Sleeps(), std::vector<int32_t>{200});
    // Held: no second toggle.
    Frame();
    Frame();
    EXPECT_TRUE(app->IsFullscreen());
    // Released and pressed again: back to a window.
    PushKey(SDL_KEYUP, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT);
    Frame();
    PushKey(SDL_KEYDOWN, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT);
    Frame();
    Frame();
    EXPECT_FALSE(app->IsFullscreen());
    EXPECT_FALSE(app->GetWindow()->IsFullscreen());
}

TEST_F(ApplicationTest, ScreenSizeRules)
{
    int32_t w = 0, h = 0;
    app->GetScreenSize(w, h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    app->Set("Fullscreen", SValue::FromBool(true));
    EXPECT_TRUE(app->IsFullscreen());
    app->GetScreenSize(w, h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    app->Set("Fullscreen", SValue::FromBool(false));
    // Back to a window with the size last used.
    app->GetScreenSize(w, h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);

    const int32_t cases[][2] = {{0, 1}, {3, 2}, {12, 8}, {100, 16}, {-5, 1}, {4, 4}};
    for (const auto& c : cases)
    {
        app->Set("AntiAliasing", SValue::FromInt(c[0]));
        EXPECT_EQ(app->GetAntiAliasing(), c[1]) << c[0];
    }
}

TEST_F(ApplicationTest, WindowHooksRunByPriorityAndCloseStillQuits)
{
    struct Hooks
    {
        static bool First(void* ctx, const Platform::WindowEvent&)
        {
            static_cast<std::vector<int>*>(ctx)->push_back(1);
            return true;
        }
        static bool Second(void* ctx, const Platform::WindowEvent&)
        {
            static_cast<std::vector<int>*>(ctx)->push_back(2);
            return false;
        }
    };
    std::vector<int> order;
    app->AddWindowHook(-100, &Hooks::Second, &order);
    app->AddWindowHook(-200, &Hooks::First, &order);
    app->AddWindowHook(-300, &Hooks::First, &order); // already there
    Platform::WindowEvent close;
    close.type = Platform::WindowEventType::Close;
    app->DispatchWindowEvent(close);
    // The first hook stopped the others, but not the default handling.
    EXPECT_EQ(order, std::vector<int>{1});
    EXPECT_TRUE(app->IsQuitRequested());
    app->RemoveWindowHook(&Hooks::First, &order);
    app->DispatchWindowEvent(close);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    app->RemoveWindowHook(&Hooks::Second, &order);
}

TEST_F(ApplicationTest, SingleProcessorYieldsAndFramesKeepToTheRefreshRate)
{
    app->SetProcessorCount(1);
    Frame();
    EXPECT_EQ(Sleeps(), std::vector<int32_t>{1});

    // Until a renderer reports that presenting waits for the display, frames are capped at the
    // display's refresh (the offscreen display's own rate, or 60 Hz when it has none).
    Sleeps().clear();
    app->SetProcessorCount(4);
    app->SetFrameCapEnabled(true);
    const int refresh = app->GetWindow()->GetRefreshRate();
    const int64_t period = 1000000 / (refresh > 0 ? refresh : 60);
    EXPECT_EQ(app->GetFramePacer().GetPeriodUs(), period);
    EXPECT_TRUE(app->GetFramePacer().IsCapping());
    root->Update(); // the first capped frame starts the grid
    EXPECT_TRUE(FrameWaits().empty());
    // The counter did not move during this frame's work, so the whole period is waited for,
    // and the frame clock steps over the wait.
    root->Update();
    EXPECT_EQ(FrameWaits(), std::vector<int64_t>{period});
    // A frame whose work took longer than its slot waits for nothing; the next keeps the grid.
    FrameWaits().clear();
    counter.ticks += 2 * period + 3000;
    root->Update();
    EXPECT_TRUE(FrameWaits().empty());
    root->Update();
    EXPECT_EQ(FrameWaits(), std::vector<int64_t>{period - 3000});
    EXPECT_TRUE(Sleeps().empty());

    // Presenting that waits for the display paces the frames itself.
    FrameWaits().clear();
    app->SetPresentWaits(true);
    EXPECT_FALSE(app->GetFramePacer().IsCapping());
    root->Update();
    root->Update();
    EXPECT_TRUE(FrameWaits().empty());
}

TEST_F(TundraAppTest, GameWindow)
{
    EXPECT_STREQ(app->GetClassName(), "Application");
    EXPECT_STREQ(app->GetDescription(), "TundraApp");
    EXPECT_STREQ(SDL_GetWindowTitle(static_cast<SDL_Window*>(app->GetWindow()->GetNativeHandle())),
                 "Ember Tide");
    EXPECT_EQ(SDL_GetWindowFlags(static_cast<SDL_Window*>(app->GetWindow()->GetNativeHandle())) &
                  SDL_WINDOW_RESIZABLE,
              0u);
    // Full screen takes the display's desktop mode.
    app->SetFullScreenValue(true);
    int32_t w = 0, h = 0, dw = 0, dh = 0;
    app->GetScreenSize(w, h);
    app->GetDesktopSize(dw, dh);
    EXPECT_GT(dw, 0);
    EXPECT_EQ(w, dw);
    EXPECT_EQ(h, dh);
    EXPECT_FALSE(TundraApp::IsFrenchKeyboard()); // offscreen: US key map

    app->SetProcessorCount(1);
    Frame();
    EXPECT_EQ(Sleeps(), (std::vector<int32_t>{1, 2}));
}

TEST_F(TundraAppTest, CleanUpListRunsBeforeShutdown)
{
    struct Counted : TundraApp::IAtExit
    {
        explicit Counted(std::vector<int>& log, int id) : log(log), id(id) {}
        void Run() override { log.push_back(id); }
        std::vector<int>& log;
        int id;
    };
    std::vector<int> log;
    app->RegisterAtExit(new Counted(log, 1));
    app->RegisterAtExit(new Counted(log, 2));
    root->onPreUninit();
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
    root->onPreUninit(); // ran once, and gone
    EXPECT_EQ(log.size(), 2u);
}

} // namespace Keystone::Test
