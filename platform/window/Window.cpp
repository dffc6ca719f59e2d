/*
 * Wraps SDL's video side: process-wide hints, a counted hold on the video subsystem, questions
 * about the desktop, and the window with its input events. PollEvent pulls events from SDL,
 * Translate turns each into zero or more WindowEvents on a pending queue, and PollEvent hands them
 * out one by one. PostInputEvent goes the other way and puts made-up input into SDL's queue, so
 * that it returns through the same translation as real input. The hints have to be set before SDL
 * starts, which is why VideoSession sets them before its init call. The desktop questions do not
 * start video themselves and fail while nothing holds it.
 */
#include "platform/window/Window.h"

#include "platform/window/GraphicsDriver.h"
#include "platform/window/KeyCodes.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace Keystone::Platform
{

namespace
{
// One mask for start and quit, so that SDL's counts per subsystem stay balanced.
constexpr Uint32 kVideoSubsystems = SDL_INIT_VIDEO | SDL_INIT_EVENTS;

std::once_flag g_hintsOnce;

// Runs before SDL starts a subsystem, because the video driver is picked at that moment and a
// later hint would not change it.
void SetProcessHintsOnce()
{
    // Without this SDL drops every pad event while no window of ours has the keyboard focus,
    // which is always the case for an offscreen window.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // With neither a chosen driver nor a display, SDL would find no screen to open; the offscreen
    // driver still lets a window with GL be created.
    if (!std::getenv("SDL_VIDEODRIVER") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    // Window class for X11 and Wayland window managers, unless the user chose one.
    SDL_setenv("SDL_VIDEO_X11_WMCLASS", kWindowClassName, 0);
    SDL_setenv("SDL_VIDEO_WAYLAND_WMCLASS", kWindowClassName, 0);
    // SDL_GetHint sees the environment variable as well as the hint set above, so the thread count
    // follows the driver whichever way it was chosen. It has to be in the environment before Mesa
    // starts its rasteriser.
    if (const char* count =
            SoftwareRasteriserThreads(SDL_GetHint(SDL_HINT_VIDEODRIVER), std::getenv("LP_NUM_THREADS")))
        SDL_setenv("LP_NUM_THREADS", count, 0);
}

// The engine counts 0 left, 1 middle, 2 right. Other buttons, such as the side buttons, give -1
// and Translate drops them. SdlButton is the inverse.
int ButtonIndex(Uint8 sdlButton)
{
    switch (sdlButton)
    {
        case SDL_BUTTON_LEFT:
            return 0;
        case SDL_BUTTON_MIDDLE:
            return 1;
        case SDL_BUTTON_RIGHT:
            return 2;
        default:
            return -1;
    }
}

// Decodes one UTF-8 sequence; returns the bytes used (0 at the end of the text). Malformed
// bytes come out one at a time as U+FFFD.
int DecodeUtf8(const unsigned char* s, uint32_t& cp)
{
    if (!s[0])
        return 0;
    const unsigned char c = s[0];
    int len;
    if (c < 0x80)
    {
        cp = c;
        return 1;
    }
    // The lead byte gives the length and the top bits of the code point. For "é", 0xC3 0xA9, the
    // lead leaves 3 and the next byte adds 0x29: (3 << 6) | 0x29 = 0xE9.
    if ((c & 0xE0) == 0xC0)
        len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
        len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
        len = 4, cp = c & 0x07;
    else
    {
        cp = 0xFFFD;
        return 1;
    }
    for (int i = 1; i < len; ++i)
    {
        // The terminating zero fails this test too, so a sequence cut off at the end of the text
        // is never read past it. Using up a single byte lets the caller pick up again at the next
        // one.
        if ((s[i] & 0xC0) != 0x80)
        {
            cp = 0xFFFD;
            return 1;
        }
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    return len;
}
} // namespace

// The value to put into LP_NUM_THREADS, or null to leave it alone: when the user has set a count,
// when no driver was named, or when the driver draws to a real screen. The result is a string
// constant, so nobody frees it.
const char* SoftwareRasteriserThreads(const char* videoDriver, const char* userCount)
{
    // Without a display GL runs on Mesa's software rasteriser, which starts one thread per core
    // and hands every batch of drawing to all of them: on 8 cores 8 threads wake some 40 times a
    // frame, for a picture nobody sees, and the waking costs more than the little work they share.
    // Two threads keep a heavy off-screen scene (a level drawn for a test) parallel.
    if (userCount != nullptr || videoDriver == nullptr)
        return nullptr;
    if (SDL_strcasecmp(videoDriver, "offscreen") == 0 || SDL_strcasecmp(videoDriver, "dummy") == 0)
        return "2";
    return nullptr;
}

// Window sessions and game pads both call this before they start SDL, in whichever order they come
// up. The once flag lets the first call do the work and makes a call from another thread wait
// until it is done.
void SetSdlProcessHints()
{
    std::call_once(g_hintsOnce, SetProcessHintsOnce);
}

VideoSession::VideoSession()
{
    SetSdlProcessHints();
    // SDL counts the starts of each subsystem, so sessions may overlap; video ends with the last
    // one.
    m_Ok = SDL_InitSubSystem(kVideoSubsystems) == 0;
}

VideoSession::~VideoSession()
{
    // A failed start is not given back, since that would take away a count held by someone else.
    if (m_Ok)
        SDL_QuitSubSystem(kVideoSubsystems);
}

const char* GetVideoDriverName()
{
    // SDL names a driver only while video runs; otherwise the answer is "none", so the caller
    // never gets null.
    const char* name = SDL_WasInit(SDL_INIT_VIDEO) != 0 ? SDL_GetCurrentVideoDriver() : nullptr;
    return name != nullptr ? name : "none";
}

bool GetDesktopSize(int& width, int& height)
{
    SDL_DisplayMode mode;
    // Asks about display 0. On failure both sizes are zeroed, so the caller never reads stale
    // numbers.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || SDL_GetDesktopDisplayMode(0, &mode) != 0)
    {
        width = height = 0;
        return false;
    }
    width = mode.w;
    height = mode.h;
    return true;
}

// Like GetDesktopSize but without the space taken by task bars and docks. The sizes are zeroed
// first, so every failing path below leaves 0 x 0.
bool GetUsableDesktopSize(int& width, int& height)
{
    width = height = 0;
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    // These drivers have no real screen, so the bounds they report say nothing about how large a
    // window may be.
    if (driver == nullptr || SDL_strcasecmp(driver, "offscreen") == 0 || SDL_strcasecmp(driver, "dummy") == 0)
        return false;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0)
        return false;
    width = usable.w;
    height = usable.h;
    return true;
}

void ShowErrorMessage(const char* caption, const char* text)
{
    caption = caption != nullptr ? caption : "Error";
    text = text != nullptr ? text : "";
    std::fprintf(stderr, "%s: %s\n", caption, text);
    // Flushed before the message box, which blocks until the user closes it.
    std::fflush(stderr);
    // Without a display (a server, a test run) standard error is all there is to show it on.
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    // The environment is read here instead of asking SDL, because an error may have to be shown
    // before video was started or after it failed to start.
    const bool screenless =
        driver != nullptr && (SDL_strcasecmp(driver, "offscreen") == 0 || SDL_strcasecmp(driver, "dummy") == 0);
    if (screenless || (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr))
        return;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, nullptr);
}

// Lists the modes of display 0 in SDL's order. SDL has a separate mode for each refresh rate, so
// the same size can occur several times.
bool GetDisplayModes(std::vector<std::pair<int, int>>& modes)
{
    modes.clear();
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return false;
    // On an error the count is negative, the loop does not run and the answer is false.
    const int count = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < count; ++i)
    {
        SDL_DisplayMode mode;
        if (SDL_GetDisplayMode(0, i, &mode) == 0)
            modes.emplace_back(mode.w, mode.h);
    }
    return !modes.empty();
}

// Owns the window and what is needed to read its events. The destructor's body runs before the
// members are destroyed, so the SDL window goes while the session still holds the video subsystem.
struct Window::Impl
{
    VideoSession session;
    SDL_Window* window = nullptr;
    Uint32 id = 0;
    // A queue is needed because one SDL event can give several of ours: Backspace gives a KeyDown
    // and a Char, and a text event gives one Char per code point.
    std::deque<WindowEvent> pending;
    // Bit 0 is left, bit 1 middle and bit 2 right, as ButtonIndex numbers them.
    uint8_t buttonsDown = 0;

    ~Impl()
    {
        if (window)
            SDL_DestroyWindow(window);
    }

    // True when the event put something on the pending queue.
    bool Translate(const SDL_Event& e);
    void Push(WindowEvent ev) { pending.push_back(ev); }
    // SDL uses window 0 for input that belongs to no window; it is accepted along with this
    // window's own.
    bool Mine(Uint32 windowId) const { return windowId == 0 || windowId == id; }
};

// Null when video cannot start or the window cannot be made. Either early return drops impl, which
// undoes what had been set up so far.
std::unique_ptr<Window> Window::Create(const Desc& desc)
{
    auto impl = std::make_unique<Impl>();
    if (!impl->session.IsValid())
        return nullptr;
    // The renderer's device draws into the window through a GL context of its own.
    Uint32 flags = SDL_WINDOW_SHOWN | SDL_WINDOW_OPENGL;
    // Full screen means the desktop's own mode, so the display does not change its resolution. The
    // resizable wish counts only for a window that is not full screen.
    if (desc.fullscreen)
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS;
    else if (desc.resizable)
        flags |= SDL_WINDOW_RESIZABLE;
    impl->window = SDL_CreateWindow(desc.title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, desc.width,
                                    desc.height, flags);
    if (!impl->window)
        return nullptr;
    // A GL window has opened the graphics driver by now (under the off-screen driver through EGL).
    KeepGraphicsDriverLoaded();
    impl->id = SDL_GetWindowID(impl->window);
    return std::unique_ptr<Window>(new Window(std::move(impl)));
}

const char* Window::LastError()
{
    // SDL keeps only its latest message, so read it right after the call that failed.
    return SDL_GetError();
}

Window::Window(std::unique_ptr<Impl> impl) : m_Impl(std::move(impl)) {}
// Defined here because the owning pointer needs the complete Impl to destroy it.
Window::~Window() = default;

bool Window::Impl::Translate(const SDL_Event& e)
{
    WindowEvent ev;
    switch (e.type)
    {
        // A quit request names no window, so there is no owner to check. When the last window is
        // asked to close, SDL sends this as well as the window's close event, so a reader must be
        // ready for Close twice.
        case SDL_QUIT:
            ev.type = WindowEventType::Close;
            Push(ev);
            return true;
        case SDL_WINDOWEVENT:
            if (!Mine(e.window.windowID))
                return false;
            switch (e.window.event)
            {
                case SDL_WINDOWEVENT_CLOSE:
                    ev.type = WindowEventType::Close;
                    break;
                case SDL_WINDOWEVENT_FOCUS_GAINED:
                    ev.type = WindowEventType::FocusGained;
                    break;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    ev.type = WindowEventType::FocusLost;
                    break;
                case SDL_WINDOWEVENT_MINIMIZED:
                    ev.type = WindowEventType::Minimized;
                    break;
                case SDL_WINDOWEVENT_RESTORED:
                // Maximizing a minimized window also brings it back, so both count as Restored.
                case SDL_WINDOWEVENT_MAXIMIZED:
                    ev.type = WindowEventType::Restored;
                    break;
                // SDL sends this for changes made by the user and for those made through
                // SetWindowSize alike. The new width and height travel in x and y.
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    ev.type = WindowEventType::Resized;
                    ev.x = e.window.data1;
                    ev.y = e.window.data2;
                    break;
                default:
                    return false;
            }
            Push(ev);
            return true;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
        {
            if (!Mine(e.key.windowID))
                return false;
            const KeyCode code = VirtualKeyFromSdl(e.key.keysym.sym, e.key.keysym.scancode);
            // A key without a virtual code is dropped here; any text it types still arrives as a
            // text event.
            if (code.key == VK_NONE)
                return false;
            ev.type = e.type == SDL_KEYDOWN ? WindowEventType::KeyDown : WindowEventType::KeyUp;
            ev.key = code.key;
            ev.sideKey = code.sideKey;
            ev.repeat = e.key.repeat != 0;
            ev.alt = (e.key.keysym.mod & KMOD_ALT) != 0;
            Push(ev);
            // Control characters are typed by keys that produce no text event; report them as
            // characters too, so text fields can react to them as to any other character.
            if (e.type == SDL_KEYDOWN &&
                (code.key == VK_BACK || code.key == VK_TAB || code.key == VK_RETURN || code.key == VK_ESCAPE))
            {
                // For these four keys the virtual code equals the ASCII control character (8, 9,
                // 13, 27), so it can be passed on as it is. The Char follows its KeyDown in the
                // queue, and a held key sends both again on each repeat.
                WindowEvent ch;
                ch.type = WindowEventType::Char;
                ch.character = static_cast<uint32_t>(code.key);
                Push(ch);
            }
            return true;
        }
        case SDL_TEXTINPUT:
        {
            if (!Mine(e.text.windowID))
                return false;
            const auto* s = reinterpret_cast<const unsigned char*>(e.text.text);
            uint32_t cp = 0;
            bool any = false;
            // An input method can deliver several characters in one event. The loop advances by
            // the bytes each one used and stops at the terminating zero.
            for (int n; (n = DecodeUtf8(s, cp)) > 0; s += n)
            {
                ev.type = WindowEventType::Char;
                ev.character = cp;
                Push(ev);
                any = true;
            }
            return any;
        }
        case SDL_MOUSEMOTION:
            // Motion that SDL makes up from touches is left out.
            if (!Mine(e.motion.windowID) || e.motion.which == SDL_TOUCH_MOUSEID)
                return false;
            ev.type = WindowEventType::MouseMove;
            ev.x = e.motion.x;
            ev.y = e.motion.y;
            ev.buttonsDown = buttonsDown;
            Push(ev);
            return true;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        {
            const int button = ButtonIndex(e.button.button);
            if (!Mine(e.button.windowID) || button < 0)
                return false;
            // In a run of quick clicks, the first and third report MouseDown and the second and
            // fourth MouseDoubleClick. A release is MouseUp whatever the count.
            if (e.type == SDL_MOUSEBUTTONDOWN)
            {
                // The mask changes before it is copied into the event, so a press already includes
                // its own button and a release no longer does.
                buttonsDown |= uint8_t(1u << button);
                // As with double-click window classes: the second click of a pair reports a
                // double click instead of a second press.
                ev.type = (e.button.clicks >= 2 && e.button.clicks % 2 == 0)
                              ? WindowEventType::MouseDoubleClick
                              : WindowEventType::MouseDown;
            }
            else
            {
                buttonsDown &= uint8_t(~(1u << button));
                ev.type = WindowEventType::MouseUp;
            }
            ev.button = button;
            ev.x = e.button.x;
            ev.y = e.button.y;
            ev.buttonsDown = buttonsDown;
            Push(ev);
            return true;
        }
        case SDL_MOUSEWHEEL:
        {
            if (!Mine(e.wheel.windowID))
                return false;
            // Fine-grained wheels and touchpads report fractions of a notch in preciseY; the
            // whole-number field is the fallback when that is zero.
            float notches = e.wheel.preciseY != 0.0f ? e.wheel.preciseY : float(e.wheel.y);
            // With flipped ("natural") scrolling SDL reports the opposite sign; turning it back
            // gives the same meaning on every system.
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
                notches = -notches;
            // A purely horizontal scroll ends here, since only the vertical part is reported.
            if (notches == 0.0f)
                return false;
            ev.type = WindowEventType::MouseWheel;
            ev.wheel = notches;
            ev.x = e.wheel.mouseX;
            ev.y = e.wheel.mouseY;
            Push(ev);
            return true;
        }
        default:
            return false;
    }
}

bool Window::PollEvent(WindowEvent& event)
{
    SDL_Event e;
    // Goes on past SDL events that translate to nothing, so false means that SDL's queue is empty
    // and not merely that one event was ignored. SDL is asked again only once the pending queue is
    // empty, which keeps a KeyDown and its Char together.
    while (m_Impl->pending.empty() && SDL_PollEvent(&e))
        m_Impl->Translate(e);
    if (m_Impl->pending.empty())
        return false;
    event = m_Impl->pending.front();
    m_Impl->pending.pop_front();
    // This is the size at delivery, which can be newer than the event itself.
    SDL_GetWindowSize(m_Impl->window, &event.windowWidth, &event.windowHeight);
    return true;
}

namespace
{

// The keyboard key whose SDL event gives the virtual key (the side key for the modifiers), or
// SDL_SCANCODE_UNKNOWN when none does on the current layout.
SDL_Scancode ScancodeForVirtualKey(int key, int sideKey)
{
    // Searches by running every key through VirtualKeyFromSdl, so the two directions cannot drift
    // apart. The lowest scancode wins: VK_RETURN finds the main Enter key before the keypad's, and
    // VK_SHIFT without a side finds the left one.
    for (int scancode = SDL_SCANCODE_A; scancode < SDL_NUM_SCANCODES; ++scancode)
    {
        const SDL_Keycode sym = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode));
        if (sym == SDLK_UNKNOWN)
            continue;
        const KeyCode code = VirtualKeyFromSdl(sym, scancode);
        // Without a side key the generic code is enough; with one, both must match.
        if (code.key == key && (sideKey == VK_NONE || code.sideKey == sideKey))
            return static_cast<SDL_Scancode>(scancode);
    }
    return SDL_SCANCODE_UNKNOWN;
}

// SDL numbers its buttons from 1, so 0 is free to mean that there is no such button.
Uint8 SdlButton(int button)
{
    switch (button)
    {
        case 0:
            return SDL_BUTTON_LEFT;
        case 1:
            return SDL_BUTTON_MIDDLE;
        case 2:
            return SDL_BUTTON_RIGHT;
        default:
            return 0;
    }
}

} // namespace

// Queues input as if the user had made it; it takes effect when PollEvent reads it back. Key,
// mouse move, press, release, text and wheel events can be posted, while the rest,
// MouseDoubleClick among them, answer false.
bool Window::PostInputEvent(const WindowEvent& event)
{
    // Zeroing matters: it ends the text written below and leaves the mouse's device number at a
    // value that Translate does not take for touch.
    SDL_Event e{};
    switch (event.type)
    {
        case WindowEventType::KeyDown:
        case WindowEventType::KeyUp:
        {
            const SDL_Scancode scancode = ScancodeForVirtualKey(event.key, event.sideKey);
            if (scancode == SDL_SCANCODE_UNKNOWN)
                return false;
            const bool down = event.type == WindowEventType::KeyDown;
            e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
            e.key.windowID = m_Impl->id;
            e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
            e.key.repeat = event.repeat ? 1 : 0;
            e.key.keysym.scancode = scancode;
            // The key code is needed as well as the position, because Translate names letters by
            // what they type.
            e.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
            // Left Alt stands for either side, since Translate tests the two together.
            e.key.keysym.mod = event.alt ? KMOD_LALT : KMOD_NONE;
            break;
        }
        case WindowEventType::MouseMove:
            e.type = SDL_MOUSEMOTION;
            e.motion.windowID = m_Impl->id;
            e.motion.x = event.x;
            e.motion.y = event.y;
            break;
        case WindowEventType::MouseDown:
        case WindowEventType::MouseUp:
        {
            const Uint8 button = SdlButton(event.button);
            if (button == 0)
                return false;
            const bool down = event.type == WindowEventType::MouseDown;
            e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
            e.button.windowID = m_Impl->id;
            e.button.button = button;
            e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
            // A count of 1 makes Translate report a plain press, never a double click.
            e.button.clicks = 1;
            e.button.x = event.x;
            e.button.y = event.y;
            break;
        }
        case WindowEventType::Char:
        {
            // Typed text: the code point as UTF-8, as the system hands text over.
            const uint32_t cp = event.character;
            // Zero would end the text at once, surrogates are not characters of their own, and
            // Unicode stops at 0x10FFFF.
            if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                return false;
            char* out = e.text.text;
            if (cp < 0x80)
                out[0] = static_cast<char>(cp);
            else if (cp < 0x800)
            {
                out[0] = static_cast<char>(0xC0 | (cp >> 6));
                out[1] = static_cast<char>(0x80 | (cp & 0x3F));
            }
            else if (cp < 0x10000)
            {
                // Three bytes carry 4, 6 and 6 bits: the euro sign U+20AC becomes E2 82 AC.
                out[0] = static_cast<char>(0xE0 | (cp >> 12));
                out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out[2] = static_cast<char>(0x80 | (cp & 0x3F));
            }
            else
            {
                // Four bytes carry 3, 6, 6 and 6 bits: U+1F600 becomes F0 9F 98 80.
                out[0] = static_cast<char>(0xF0 | (cp >> 18));
                out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out[3] = static_cast<char>(0x80 | (cp & 0x3F));
            }
            e.type = SDL_TEXTINPUT;
            e.text.windowID = m_Impl->id;
            break;
        }
        case WindowEventType::MouseWheel:
            e.type = SDL_MOUSEWHEEL;
            e.wheel.windowID = m_Impl->id;
            // The whole-number field cuts half a notch down to 0; preciseY keeps the 0.5, and
            // Translate prefers it.
            e.wheel.y = static_cast<Sint32>(event.wheel);
            e.wheel.preciseY = event.wheel;
            e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
            e.wheel.mouseX = event.x;
            e.wheel.mouseY = event.y;
            break;
        default:
            return false;
    }
    // SDL answers 1 when the event was queued, 0 when a filter dropped it and a negative number on
    // an error.
    return SDL_PushEvent(&e) == 1;
}

// Switches an existing window between full screen and windowed. In full screen the size and the
// resizable wish are ignored; when windowed, a width or height of 0 or less keeps the current
// size.
void Window::Place(int width, int height, bool fullscreen, bool resizable)
{
    if (fullscreen)
    {
        // SDL does not change the border of a full-screen window, so the border goes before the
        // switch.
        SDL_SetWindowBordered(m_Impl->window, SDL_FALSE);
        SDL_SetWindowFullscreen(m_Impl->window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
    else
    {
        // The reverse order for the same reason: border, resizing and size take hold only once
        // full screen is left.
        SDL_SetWindowFullscreen(m_Impl->window, 0);
        SDL_SetWindowBordered(m_Impl->window, SDL_TRUE);
        SDL_SetWindowResizable(m_Impl->window, resizable ? SDL_TRUE : SDL_FALSE);
        if (width > 0 && height > 0)
        {
            SDL_SetWindowSize(m_Impl->window, width, height);
            // A window grown where its smaller first size was centred can reach past the
            // screen's edge: put it back in the middle of its display then.
            SDL_Rect bounds{};
            int x = 0;
            int y = 0;
            const int display = SDL_GetWindowDisplayIndex(m_Impl->window);
            SDL_GetWindowPosition(m_Impl->window, &x, &y);
            // On a 1920 wide usable area, a window at x = 640 grown to 1600 would end at 2240, so
            // it is centred. A window that still fits stays where the user put it.
            if (display >= 0 && SDL_GetDisplayUsableBounds(display, &bounds) == 0 &&
                (x < bounds.x || y < bounds.y || x + width > bounds.x + bounds.w || y + height > bounds.y + bounds.h))
                SDL_SetWindowPosition(m_Impl->window, SDL_WINDOWPOS_CENTERED_DISPLAY(display),
                                      SDL_WINDOWPOS_CENTERED_DISPLAY(display));
        }
    }
    SDL_ShowWindow(m_Impl->window);
    SDL_RaiseWindow(m_Impl->window);
}

void Window::GetClientSize(int& width, int& height) const
{
    SDL_GetWindowSize(m_Impl->window, &width, &height);
}

// The rate of the window's own mode comes first, then that of the display it is on. SDL gives 0
// for a rate it does not know, and so does this method when both are unknown.
int Window::GetRefreshRate() const
{
    SDL_DisplayMode mode{};
    if (SDL_GetWindowDisplayMode(m_Impl->window, &mode) == 0 && mode.refresh_rate > 0)
        return mode.refresh_rate;
    const int display = SDL_GetWindowDisplayIndex(m_Impl->window);
    if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0)
        return mode.refresh_rate;
    return 0;
}

bool Window::IsFullscreen() const
{
    return (SDL_GetWindowFlags(m_Impl->window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) !=
           0;
}

void Window::SetTitle(const char* title)
{
    SDL_SetWindowTitle(m_Impl->window, title);
}

void Window::SetCursorVisible(bool visible)
{
    // SDL keeps one cursor state for the whole process, so this is not limited to this window.
    SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

void Window::CaptureMouse(bool capture)
{
    // While captured, the mouse is reported outside the window too, so a drag that leaves it still
    // gets its moves and its release.
    SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE);
}

void Window::WarpCursor(int x, int y)
{
    SDL_WarpMouseInWindow(m_Impl->window, x, y);
}

void* Window::GetNativeHandle() const
{
    // This is the SDL_Window, not an X11 or Wayland handle. It still belongs to this object and is
    // gone when the object is destroyed.
    return m_Impl->window;
}

uint32_t Window::GetId() const
{
    return m_Impl->id;
}

} // namespace Keystone::Platform
