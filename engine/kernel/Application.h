// Keystone::Application: the lifecycle plugin that owns the one top-level window, pumps its
// events into the window hooks, keeps the quit flag and the main thread's id, and measures
// the frame time with a Keystone::Timer. The game replaces it under the same class key.
//
// The entry point's main loop ends once IsQuitRequested() is true (and no scene load runs):
// closing the window, RequestQuit(), or a SIGINT/SIGTERM (QuitSignalReceived, Shutdown.h).
// "-lowmem" sets the "LowMemoryProfile" attribute (SetLowMemoryProfile).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/FramePacer.h"
#include "engine/kernel/PluginNode.h"
#include "engine/kernel/Timer.h"

namespace Keystone
{

namespace Platform
{
struct WindowEvent;
class Window;
} // namespace Platform

class Application : public PluginNode
{
    KS_PLUGIN_CLASS(Application, ClassKeys::Application)

public:
    // A window hook sees every window event before the default handling; answering true
    // stops the hooks after it (the default handling still runs).
    using WindowHookFn = bool (*)(void* context, const Platform::WindowEvent& event);

    // Full-screen size of the engine's own application, whatever the display.
    static constexpr int32_t kFullscreenWidth = 1280;
    static constexpr int32_t kFullscreenHeight = 720;
    static constexpr int32_t kDefaultWidth = 800;
    static constexpr int32_t kDefaultHeight = 600;

    Application();
    ~Application() override;

    // The process-wide application (the last one constructed or initialised), or null.
    static Application* GetInstance();

    // Node operations.
    void Declare(const char* key) override;
    void onCreate() override;
    void onAllPluginsInit() override;
    void onInit() override;
    void Update() override;
    void onUninit() override;
    const char* GetDescription() const override { return "ApplicationBase"; }
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }

    virtual bool IsQuitRequested() const;
    virtual void RequestQuit() { m_QuitRequested = true; }
    // Full screen: 1280 x 720; windowed: the window's client size, or 800 x 600 without one.
    virtual void GetScreenSize(int32_t& width, int32_t& height);
    virtual bool IsFullscreen() const { return m_Fullscreen; }
    // The window icon; none for the engine.
    virtual const void* GetIcon() const { return nullptr; }
    virtual const char* GetWindowTitle() const { return "Keystone"; }

    // The frame time: the timer's last step, scaled by TimeFactor.
    int64_t GetFrameTimeUs() const;
    // The timer's last step, unscaled.
    int64_t GetTimerStepUs() const;
    double GetTotalTimeSeconds() const;
    bool IsMainThread() const;
    Timer* GetTimer() { return m_Timer.get(); }

    // Creates the window (again, at its current size, when one exists).
    void _CreateWindow();
    // Sets the window's frame and size for the current Fullscreen value; 0 x 0 keeps the size.
    void _PlaceWindow(int32_t width, int32_t height);
    Platform::Window* GetWindow() { return m_Window.get(); }

    void AddWindowHook(int32_t priority, WindowHookFn handler, void* context);
    void RemoveWindowHook(WindowHookFn handler, void* context);
    // Runs one window event through the hooks and the default handling.
    void DispatchWindowEvent(const Platform::WindowEvent& event);
    void CaptureMouse(bool capture);
    // Cursor navigation: places the system cursor at a point of the window's client area
    // (nothing without a window).
    void WarpCursor(int32_t x, int32_t y);

    void SetFullScreenValue(bool fullscreen);
    void SetFullscreenCB(const SValue& value, uint32_t index);
    void SetAntiAliasingCB(const SValue& value, uint32_t index);

    float GetTimeFactor() const { return m_TimeFactor; }
    void SetTimeFactor(float factor) { m_TimeFactor = factor; }
    bool IsCursorVisible() const { return m_CursorVisible; }
    void SetCursorVisible(bool visible);
    int32_t GetAntiAliasing() const { return m_AntiAliasing; }
    bool IsLowMemoryProfile() const { return m_LowMemoryProfile; }
    void SetLowMemoryProfile(bool on) { m_LowMemoryProfile = on; }
    void GetDesktopSize(int32_t& width, int32_t& height) const
    {
        width = m_DesktopWidth;
        height = m_DesktopHeight;
    }

    // The frame cap: unless presenting a frame waits for the display, each frame waits for its
    // slot at the display's refresh rate (60 Hz when it is unknown) before the frame clock steps.
    // The renderer reports after each present whether it waited (FramePacer checks the report).
    void SetPresentWaits(bool waits) { m_Pacer.SetPresentWaits(waits); }
    const FramePacer& GetFramePacer() const { return m_Pacer; }

    // For tests: the counter behind the frame timer (taken by the next onInit, or at once by a
    // running application, whose frame clock then starts over from 0), and the pause
    // that follows a full-screen toggle and the single-processor yields.
    void SetClock(const Timer::Clock& clock);
    using SleepFn = void (*)(int32_t milliseconds);
    void SetSleepFunction(SleepFn sleep) { m_Sleep = sleep; }
    void SetProcessorCount(uint16_t count) { m_ProcessorCount = count; }
    // The frame cap's wait (a real sleep by default), and the cap itself: tests that run the
    // loop on the real clock switch it off to stay fast.
    using FrameWaitFn = void (*)(int64_t microseconds);
    void SetFrameWaitFunction(FrameWaitFn wait) { m_FrameWait = wait; }
    void SetFrameCapEnabled(bool enabled) { m_FrameCapEnabled = enabled; }

    // The application's own prototypes (the editor camera) come from a library above the
    // kernel, so the plugin set hands in the function that files them under the application;
    // onCreate calls it. Null: the application files none.
    using PrototypeMaker = void (*)(PluginNode* application);
    static void SetPrototypeMaker(PrototypeMaker maker);

protected:
    void MakeCurrent();
    // The window event pump, the Alt+Enter toggle, the desktop size, the timer step.
    void RunFrame();
    void Sleep(int32_t milliseconds) { m_Sleep(milliseconds); }
    uint16_t GetProcessorCount() const { return m_ProcessorCount; }
    void ReadDesktopSize();

    bool m_Fullscreen = false;
    int32_t m_AntiAliasing = 2;
    bool m_LowMemoryProfile = false;
    // Read by the console's input thread as well as the main loop.
    std::atomic<bool> m_QuitRequested{false};
    bool m_Resizable = true;

private:
    struct Hook
    {
        int32_t priority;
        WindowHookFn handler;
        void* context;
    };

    uint16_t m_ProcessorCount = 1;
    std::thread::id m_MainThread;
    std::vector<Hook> m_Hooks;
    std::unique_ptr<Platform::Window> m_Window;
    std::unique_ptr<Timer> m_Timer;
    std::unique_ptr<Timer::Clock> m_Clock;
    float m_TimeFactor = 1.0f;
    uint16_t m_WindowWidth = kDefaultWidth;
    uint16_t m_WindowHeight = kDefaultHeight;
    uint16_t m_DesktopWidth = 0;
    uint16_t m_DesktopHeight = 0;
    bool m_CursorVisible = true;
    FramePacer m_Pacer;
    bool m_FrameCapEnabled = true;
    SleepFn m_Sleep;
    FrameWaitFn m_FrameWait;
};

// Whether the span in microseconds is longer than the limit in seconds.
bool MicrosecondsExceed(int64_t microseconds, float limitSeconds);

} // namespace Keystone
