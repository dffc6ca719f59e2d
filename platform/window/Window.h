#pragma once

#include "platform/window/WindowEvent.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Keystone::Platform
{

// Sets the process-wide SDL hints once, before any SDL subsystem starts: pad input also while
// the window has no focus, the offscreen video driver when the machine has no display, the
// window class name, and the software rasteriser's threads without a display.
void SetSdlProcessHints();
// The rasteriser thread count (LP_NUM_THREADS) the process hints give Mesa's software driver
// for a video driver, or null to leave it alone: "2" for the off-screen and dummy drivers
// (nobody sees their frames), never when the user set a count (userCount not null). It must be
// set before the first GL window opens the driver.
const char* SoftwareRasteriserThreads(const char* videoDriver, const char* userCount);

// Keeps the SDL video and event subsystems up while held.
class VideoSession
{
public:
    VideoSession();
    ~VideoSession();
    VideoSession(const VideoSession&) = delete;
    VideoSession& operator=(const VideoSession&) = delete;
    bool IsValid() const { return m_Ok; }

private:
    bool m_Ok = false;
};

// The primary display's desktop size; false (and 0 x 0) when it cannot be read.
bool GetDesktopSize(int& width, int& height);

// The part of the primary display's desktop a window may cover (without panels and task
// bars); false (and 0 x 0) when it cannot be read, or when the video driver draws to no
// screen at all (off-screen, dummy), which has no size a window must fit.
bool GetUsableDesktopSize(int& width, int& height);

// An error the user must see before the program gives up: "caption: text" on standard error
// always, and SDL's simple message box (one OK button, no owner window) when a display exists;
// returns once the box is closed.
void ShowErrorMessage(const char* caption, const char* text);

// Every mode the primary display reports (width, height; repeats possible); false when none
// can be read (no video subsystem running).
bool GetDisplayModes(std::vector<std::pair<int, int>>& modes);

// The name of the video driver SDL runs on ("x11", "wayland", "offscreen"...), "none" while the
// video subsystem is not running.
const char* GetVideoDriverName();

// The window class that window managers group the engine's windows under.
inline constexpr const char* kWindowClassName = "Keystone";

// The application's one top-level window. Full screen is a borderless window covering the
// desktop; windowed sizes are client sizes.
class Window
{
public:
    struct Desc
    {
        const char* title = "Keystone";
        int width = 800;
        int height = 600;
        bool fullscreen = false;
        bool resizable = true;
    };

    // Null when the window cannot be created (the reason goes to the log by the caller).
    static std::unique_ptr<Window> Create(const Desc& desc);
    // SDL's last error text, for the caller's log line.
    static const char* LastError();
    ~Window();

    // Takes the next event for this window from the queue; false when the queue is empty.
    // Events of other kinds (pads, other windows) are dropped on the way.
    bool PollEvent(WindowEvent& event);
    // Puts a key, typed-text or mouse event for this window into the system's queue as the keyboard
    // or the mouse would (key down and up, a typed character, mouse move, button down and up,
    // wheel), for programs that drive the application from outside its devices; PollEvent takes it
    // back like any other. A key no keyboard key gives, or another kind of event, is refused (false).
    bool PostInputEvent(const WindowEvent& event);

    // Full screen: borderless over the desktop. Windowed: the given client size (0 x 0 keeps
    // the current one), the top-left corner kept, resizable or fixed frame.
    void Place(int width, int height, bool fullscreen, bool resizable);
    void GetClientSize(int& width, int& height) const;
    bool IsFullscreen() const;
    // The refresh rate of the display the window is on, in hertz; 0 when it is not known.
    int GetRefreshRate() const;
    void SetTitle(const char* title);
    void SetCursorVisible(bool visible);
    void CaptureMouse(bool capture);
    // Moves the system cursor to a point of the client area (client pixels; SDL converts them
    // to screen coordinates itself).
    void WarpCursor(int x, int y);
    // The SDL_Window, for the renderer's context creation.
    void* GetNativeHandle() const;
    uint32_t GetId() const;

private:
    struct Impl;
    explicit Window(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_Impl;
};

} // namespace Keystone::Platform
