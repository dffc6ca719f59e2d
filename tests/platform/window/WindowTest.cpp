/*
 * Exercises the window layer without real devices: SDL events are pushed by hand, PollEvent
 * translates them, and the tests compare the WindowEvents that come out. The fixture makes a fresh
 * window for each test and empties the queue first, so a test can count exactly what its own input
 * produced. That count matters, since one SDL event may give none, one or several WindowEvents.
 * Two tests stand apart from the fixture, covering the thread count for software rendering and the
 * graphics driver staying loaded after its window has gone.
 */
#include "platform/window/GraphicsDriver.h"
#include "platform/window/KeyCodes.h"
#include "platform/window/Window.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace Keystone::Test
{

using namespace Keystone::Platform;

namespace
{
class WindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Window::Desc desc;
        desc.title = "Test";
        desc.width = 640;
        desc.height = 480;
        window = Window::Create(desc);
        // A fatal failure here makes gtest skip the test body, which is why the tests use window
        // without checking it.
        ASSERT_TRUE(window) << Window::LastError();
        // Events left from creating the window would otherwise be counted by the first Pump.
        Drain();
    }

    void Drain()
    {
        WindowEvent e;
        while (window->PollEvent(e))
        {
        }
    }

    // Polls until the queue is empty and keeps the order of arrival. Translation happens during
    // this polling, so a test must push its whole input before calling it, and a second call
    // returns only what came later.
    std::vector<WindowEvent> Pump()
    {
        std::vector<WindowEvent> out;
        WindowEvent e;
        while (window->PollEvent(e))
            out.push_back(e);
        return out;
    }

    // The window's id has to be filled in, because events for another window are dropped, and
    // state has to agree with type. An ASSERT in a helper only leaves the helper: the calling test
    // is marked failed but runs on.
    void PushKey(Uint32 type, SDL_Keycode sym, SDL_Scancode sc, Uint16 mod = 0, Uint8 repeat = 0)
    {
        SDL_Event e{};
        e.type = type;
        e.key.windowID = window->GetId();
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = sc;
        e.key.keysym.mod = mod;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }

    void PushButton(Uint32 type, Uint8 button, int x, int y, Uint8 clicks = 1)
    {
        SDL_Event e{};
        e.type = type;
        e.button.windowID = window->GetId();
        e.button.button = button;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = clicks;
        e.button.x = x;
        e.button.y = y;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }

    std::unique_ptr<Window> window;
};
} // namespace

TEST(SoftwareRasteriser, TwoThreadsWithoutADisplayUnlessTheUserChose)
{
    struct Case
    {
        // driver and user may be null, for no driver name and no user setting; a null expected
        // means no thread count is proposed. Letter case in the driver name makes no difference.
        const char* driver;
        const char* user;
        const char* expected;
    };
    const Case cases[] = {{"offscreen", nullptr, "2"},   {"OFFSCREEN", nullptr, "2"},
                          {"dummy", nullptr, "2"},       {"offscreen", "8", nullptr},
                          {"offscreen", "", nullptr},    {"x11", nullptr, nullptr},
                          {"wayland", nullptr, nullptr}, {nullptr, nullptr, nullptr}};
    for (const Case& c : cases)
    {
        const char* got = SoftwareRasteriserThreads(c.driver, c.user);
        if (c.expected == nullptr)
            EXPECT_EQ(got, nullptr) << (c.driver ? c.driver : "(none)") << " "
                                    << (c.user ? c.user : "(unset)");
        else
            EXPECT_STREQ(got, c.expected) << (c.driver ? c.driver : "(none)");
    }
}

// Mesa unloads its driver with the last display. What the driver set up once per process stays
// allocated but loses its only reference, which the leak checker reports at exit; the next window
// would also pay for the driver's set-up again.
TEST(GraphicsDriver, StaysLoadedAfterTheLastGLWindowCloses)
{
    {
        // The inner block makes the window's destructor run before the checks after it.
        Window::Desc desc;
        desc.title = "Driver";
        desc.width = 64;
        desc.height = 64;
        auto window = Window::Create(desc);
        ASSERT_TRUE(window) << Window::LastError();
        // Counted while the window is open: a zero afterwards could not tell a driver that was
        // unloaded from one that was never there.
        if (CountLoadedGraphicsDrivers() == 0)
            GTEST_SKIP() << "no Mesa driver behind this machine's GL";
    }
    // If video were still running, the driver could be loaded just because it is in use, and the
    // next check would prove nothing.
    ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "a video session outlived the window";
    EXPECT_GT(CountLoadedGraphicsDrivers(), 0);
}

TEST_F(WindowTest, CreatedOffscreenWithClientSize)
{
    int w = 0, h = 0;
    window->GetClientSize(w, h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_FALSE(window->IsFullscreen());
    EXPECT_NE(window->GetNativeHandle(), nullptr);
    int dw = 0, dh = 0;
    EXPECT_TRUE(GetDesktopSize(dw, dh));
    EXPECT_GT(dw, 0);
    EXPECT_GT(dh, 0);
}

TEST_F(WindowTest, FullscreenAndBack)
{
    window->Place(0, 0, true, false);
    EXPECT_TRUE(window->IsFullscreen());
    window->Place(800, 600, false, false);
    EXPECT_FALSE(window->IsFullscreen());
    int w = 0, h = 0;
    window->GetClientSize(w, h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    // 0 x 0 keeps the current client size.
    window->Place(0, 0, false, true);
    window->GetClientSize(w, h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
}

TEST_F(WindowTest, CloseRequestArrivesAsOneEvent)
{
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = window->GetId();
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    auto events = Pump();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, WindowEventType::Close);
    EXPECT_EQ(events[0].windowWidth, 640);

    // Events of some other window are not ours.
    e.window.windowID = window->GetId() + 100;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    EXPECT_TRUE(Pump().empty());

    // SDL_QUIT names no window, so the id check cannot apply to it; it has to arrive as the same
    // Close.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    events = Pump();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, WindowEventType::Close);
}

TEST_F(WindowTest, FocusAndResize)
{
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = window->GetId();
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    SDL_PushEvent(&e);
    // SDL_PushEvent copies the event, so one struct can be altered and pushed again.
    e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    SDL_PushEvent(&e);
    e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    e.window.data1 = 300;
    e.window.data2 = 200;
    SDL_PushEvent(&e);
    auto events = Pump();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type, WindowEventType::FocusLost);
    EXPECT_EQ(events[1].type, WindowEventType::FocusGained);
    EXPECT_EQ(events[2].type, WindowEventType::Resized);
    // A resize has no position, so x and y carry the new width and height.
    EXPECT_EQ(events[2].x, 300);
    EXPECT_EQ(events[2].y, 200);
}

TEST_F(WindowTest, KeysBecomeVirtualKeys)
{
    PushKey(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A);
    // The last argument marks an auto-repeat, which must still arrive, told apart by its repeat
    // flag.
    PushKey(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A, 0, 1);
    PushKey(SDL_KEYUP, SDLK_a, SDL_SCANCODE_A);
    PushKey(SDL_KEYDOWN, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT);
    PushKey(SDL_KEYDOWN, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT);
    PushKey(SDL_KEYDOWN, SDLK_UNKNOWN, SDL_SCANCODE_UNKNOWN);
    auto ev = Pump();
    // Six pushes give six events, but not one for one: the unknown key gives none and Return gives
    // two, its KeyDown and a Char.
    ASSERT_EQ(ev.size(), 6u);
    EXPECT_EQ(ev[0].type, WindowEventType::KeyDown);
    EXPECT_EQ(ev[0].key, 'A');
    EXPECT_FALSE(ev[0].repeat);
    EXPECT_TRUE(ev[1].repeat);
    EXPECT_EQ(ev[2].type, WindowEventType::KeyUp);
    EXPECT_EQ(ev[2].key, 'A');
    EXPECT_EQ(ev[3].key, VK_SHIFT);
    EXPECT_EQ(ev[3].sideKey, VK_LSHIFT);
    EXPECT_EQ(ev[4].key, VK_RETURN);
    EXPECT_TRUE(ev[4].alt);
    // Enter also types its control character.
    EXPECT_EQ(ev[5].type, WindowEventType::Char);
    EXPECT_EQ(ev[5].character, 13u);
}

TEST_F(WindowTest, TextBecomesCharacters)
{
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = window->GetId();
    // Characters of one, two, three and four bytes, then 0xFF, which can begin no UTF-8 sequence
    // and has to come out as the replacement character 0xFFFD. One SDL event thus gives five Char
    // events.
    std::strcpy(e.text.text, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF");
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    auto ev = Pump();
    std::vector<uint32_t> chars;
    for (const auto& x : ev)
    {
        EXPECT_EQ(x.type, WindowEventType::Char);
        chars.push_back(x.character);
    }
    EXPECT_EQ(chars, (std::vector<uint32_t>{'a', 0xE9, 0x20AC, 0x1F600, 0xFFFD}));
}

TEST_F(WindowTest, MouseButtonsMovesAndWheel)
{
    SDL_Event m{};
    m.type = SDL_MOUSEMOTION;
    m.motion.windowID = window->GetId();
    m.motion.x = 10;
    m.motion.y = 20;
    SDL_PushEvent(&m);
    PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 20, 1);
    PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 11, 21, 1);
    PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 10, 20, 1);
    PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 20, 2);
    PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X1, 10, 20, 1);
    SDL_Event w{};
    w.type = SDL_MOUSEWHEEL;
    w.wheel.windowID = window->GetId();
    w.wheel.y = 1;
    w.wheel.preciseY = 1.0f;
    // Differs from the last motion at 10, 20, so the check on x and y shows that the wheel event's
    // own position is used.
    w.wheel.mouseX = 5;
    w.wheel.mouseY = 6;
    SDL_PushEvent(&w);
    w.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    // y stays 1 here, so the expected -0.5 can only come from preciseY, with its sign turned by
    // the flipped direction.
    w.wheel.preciseY = 0.5f;
    SDL_PushEvent(&w);

    auto ev = Pump();
    // Eight pushes give seven events: the X1 press has no counterpart and is dropped.
    ASSERT_EQ(ev.size(), 7u);
    EXPECT_EQ(ev[0].type, WindowEventType::MouseMove);
    EXPECT_EQ(ev[0].x, 10);
    EXPECT_EQ(ev[0].y, 20);
    EXPECT_EQ(ev[1].type, WindowEventType::MouseDown);
    // Buttons are numbered 0 for left and 2 for right, not by SDL's own 1 and 3.
    EXPECT_EQ(ev[1].button, 0);
    EXPECT_EQ(ev[2].button, 2);
    // buttonsDown is the state after the event: the press adds its own bit, and the release below
    // has already removed the left one.
    EXPECT_EQ(ev[2].buttonsDown, MOUSE_LEFT_MASK | MOUSE_RIGHT_MASK);
    EXPECT_EQ(ev[3].type, WindowEventType::MouseUp);
    EXPECT_EQ(ev[3].buttonsDown, MOUSE_RIGHT_MASK);
    EXPECT_EQ(ev[4].type, WindowEventType::MouseDoubleClick);
    EXPECT_EQ(ev[5].type, WindowEventType::MouseWheel);
    EXPECT_EQ(ev[5].wheel, 1.0f);
    EXPECT_EQ(ev[5].x, 5);
    EXPECT_EQ(ev[5].y, 6);
    EXPECT_EQ(ev[6].wheel, -0.5f);
}


// Events a program posts for the window come back from the queue as the devices' own would; a
// key no keyboard key gives, or a kind that is not input, is refused.
TEST_F(WindowTest, PostedInputComesBackAsTheDevicesEvents)
{
    struct Case
    {
        WindowEvent posted;
        WindowEventType type;
        int key, sideKey, button, x, y;
    };
    auto event = [](WindowEventType type, int key, int sideKey, int button, int x, int y)
    {
        WindowEvent e;
        e.type = type;
        e.key = key;
        e.sideKey = sideKey;
        e.button = button;
        e.x = x;
        e.y = y;
        return e;
    };
    const Case cases[] = {
        {event(WindowEventType::KeyDown, 'A', 0, 0, 0, 0), WindowEventType::KeyDown, 'A', 0, 0, 0, 0},
        {event(WindowEventType::KeyUp, VK_DOWN, 0, 0, 0, 0), WindowEventType::KeyUp, VK_DOWN, 0, 0, 0, 0},
        {event(WindowEventType::KeyDown, VK_SHIFT, VK_RSHIFT, 0, 0, 0), WindowEventType::KeyDown, VK_SHIFT,
         VK_RSHIFT, 0, 0, 0},
        {event(WindowEventType::MouseMove, 0, 0, 0, 320, 180), WindowEventType::MouseMove, 0, 0, 0, 320, 180},
        {event(WindowEventType::MouseDown, 0, 0, 2, 7, 9), WindowEventType::MouseDown, 0, 0, 2, 7, 9},
        {event(WindowEventType::MouseUp, 0, 0, 2, 7, 9), WindowEventType::MouseUp, 0, 0, 2, 7, 9},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(window->PostInputEvent(c.posted)) << int(c.posted.type);
        const auto ev = Pump();
        // Exactly one event per post also shows that posting the letter A gives no Char of its
        // own, unlike Return below.
        ASSERT_EQ(ev.size(), 1u) << int(c.posted.type);
        EXPECT_EQ(ev[0].type, c.type);
        EXPECT_EQ(ev[0].key, c.key);
        EXPECT_EQ(ev[0].sideKey, c.sideKey);
        EXPECT_EQ(ev[0].button, c.button);
        EXPECT_EQ(ev[0].x, c.x);
        EXPECT_EQ(ev[0].y, c.y);
    }

    // Return also types its control character, as a pressed one does.
    ASSERT_TRUE(window->PostInputEvent(event(WindowEventType::KeyDown, VK_RETURN, 0, 0, 0, 0)));
    const auto enter = Pump();
    ASSERT_EQ(enter.size(), 2u);
    EXPECT_EQ(enter[1].type, WindowEventType::Char);
    EXPECT_EQ(enter[1].character, 13u);

    WindowEvent wheel = event(WindowEventType::MouseWheel, 0, 0, 0, 5, 6);
    wheel.wheel = -1.0f;
    ASSERT_TRUE(window->PostInputEvent(wheel));
    const auto turned = Pump();
    ASSERT_EQ(turned.size(), 1u);
    EXPECT_EQ(turned[0].wheel, -1.0f);

    // Typed characters come back as the code points typed, from one byte to four of UTF-8.
    for (const uint32_t typed : {uint32_t('a'), 0x0105u, 0x4E2Du, 0x1F600u})
    {
        WindowEvent text;
        text.type = WindowEventType::Char;
        text.character = typed;
        ASSERT_TRUE(window->PostInputEvent(text)) << typed;
        const auto chars = Pump();
        ASSERT_EQ(chars.size(), 1u) << typed;
        EXPECT_EQ(chars[0].type, WindowEventType::Char);
        EXPECT_EQ(chars[0].character, typed);
    }
    WindowEvent surrogate;
    surrogate.type = WindowEventType::Char;
    // Half of a UTF-16 surrogate pair, which is not a character and has no valid UTF-8 form.
    surrogate.character = 0xD800;
    EXPECT_FALSE(window->PostInputEvent(surrogate));

    EXPECT_FALSE(window->PostInputEvent(event(WindowEventType::KeyDown, 7, 0, 0, 0, 0)));
    EXPECT_FALSE(window->PostInputEvent(event(WindowEventType::MouseDown, 0, 0, 7, 0, 0)));
    EXPECT_FALSE(window->PostInputEvent(event(WindowEventType::Close, 0, 0, 0, 0, 0)));
    // A refused post must also leave nothing in the queue, or it would surface in a later poll.
    EXPECT_TRUE(Pump().empty());
}

} // namespace Keystone::Test
