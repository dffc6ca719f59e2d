// A plugin tree holding an application (the engine's or the game's) and the input, started
// the way the entry point starts it, on a fake counter and with the sleeps recorded instead
// of slept.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "engine/kernel/Application.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Input.h"
#include "platform/window/Window.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{

struct FakeCounter
{
    int64_t ticks = 0;
    static int64_t Read(void* self) { return static_cast<FakeCounter*>(self)->ticks; }
};

inline std::vector<int32_t>& Sleeps()
{
    static std::vector<int32_t> sleeps;
    return sleeps;
}
inline void RecordSleep(int32_t ms)
{
    Sleeps().push_back(ms);
}
inline std::vector<int64_t>& FrameWaits()
{
    static std::vector<int64_t> waits;
    return waits;
}
inline void RecordFrameWait(int64_t us)
{
    FrameWaits().push_back(us);
}

template <class App>
class AppFixture : public PluginTreeFixture
{
protected:
    void SetUp() override
    {
        PluginTreeFixture::SetUp();
        Sleeps().clear();
        FrameWaits().clear();
        app = Keystone::CreatePlugin<App>(root);
        input = Keystone::CreatePlugin<Keystone::Input>(root);
        ASSERT_TRUE(app && input);
        app->SetClock({&FakeCounter::Read, &counter, 1000000});
        app->SetSleepFunction(&RecordSleep);
        app->SetFrameWaitFunction(&RecordFrameWait);
        app->SetFrameCapEnabled(false);
        Keystone::Scriptable::CloseRegistration();
        root->onRegister();
        root->onInit();
        app->SetProcessorCount(4);
        root->onAllPluginsInit();
        ASSERT_NE(app->GetWindow(), nullptr);
    }

    void TearDown() override
    {
        root->onPreUninit();
        root->onUninit();
        root->onAllPluginsUninit();
        PluginTreeFixture::TearDown();
    }

    // One frame of the given length: the input steps first (priority 0), then the
    // application pumps the window (10).
    void Frame(int64_t microseconds = 16000)
    {
        counter.ticks += microseconds;
        root->Update();
    }

    void PushKey(Uint32 type, SDL_Keycode sym, SDL_Scancode sc, Uint16 mod = 0)
    {
        SDL_Event e{};
        e.type = type;
        e.key.windowID = app->GetWindow()->GetId();
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = sc;
        e.key.keysym.mod = mod;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }

    FakeCounter counter;
    App* app = nullptr;
    Keystone::Input* input = nullptr;
};

} // namespace Keystone::Test
