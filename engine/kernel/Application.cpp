#include "engine/kernel/Application.h"

#include <algorithm>
#include <chrono>

#include "engine/kernel/Input.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Shutdown.h"
#include "engine/kernel/Thread.h"
#include "platform/window/Window.h"
#include "platform/window/WindowEvent.h"

namespace Keystone
{

namespace
{
Application* g_Application = nullptr;
Application::PrototypeMaker g_PrototypeMaker = nullptr;

void SleepMilliseconds(int32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SleepMicroseconds(int64_t us)
{
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

constexpr int kKeyAlt = 18;
constexpr int kKeyEnter = 13;
} // namespace

Application::Application() : m_Sleep(&SleepMilliseconds), m_FrameWait(&SleepMicroseconds)
{
    g_Application = this;
    ReadDesktopSize();
}

Application::~Application()
{
    if (g_Application == this)
        g_Application = nullptr;
}

Application* Application::GetInstance()
{
    return g_Application;
}

void Application::MakeCurrent()
{
    g_Application = this;
}

void Application::Declare(const char* key)
{
    PluginNode::Declare(key);
    Declarator<Application> d(this, key);
    d.Attr("Fullscreen", &Application::m_Fullscreen, false, &Application::SetFullscreenCB);
    d.Attr("AntiAliasing", &Application::m_AntiAliasing, 2, &Application::SetAntiAliasingCB);
    d.Attr("LowMemoryProfile", &Application::m_LowMemoryProfile, false);
    d.Func<[](const Application& a) { return float(double(a.GetFrameTimeUs()) * 1e-6); }>("GetDT", "()", "FLOAT");
    d.Func<[](const Application& a) { return float(a.GetTotalTimeSeconds()); }>("GetTime", "()", "FLOAT");
    d.Func<[](Application& a, float f) { a.SetTimeFactor(f); return 1; }, ExtraArguments::Refuse>(
        "SetTimeFactor", "(FLOAT)", "VOID");
    // Declared "VOID" yet answers the factor as a float.
    d.Func<[](const Application& a) { return SValue::FromFloat(a.m_TimeFactor); }>("GetTimeFactor", "()",
                                                                                   "VOID");
    // Without an argument the cursor is shown.
    d.Func<[](Application& a, bool visible) { a.SetCursorVisible(visible); }>("SetCursor", "(BOOL)", "NULL",
                                                                              Defaults(true));
}

void Application::onCreate()
{
    SetUpdatePriority(kPriorityApplication);
    if (g_PrototypeMaker != nullptr)
        g_PrototypeMaker(this);
}

void Application::SetPrototypeMaker(PrototypeMaker maker)
{
    g_PrototypeMaker = maker;
}

void Application::onInit()
{
    if (IsInitialised())
        return;
    m_ProcessorCount = uint16_t(std::min(ProcessorCount(), 0xFFFFu));
    m_MainThread = std::this_thread::get_id();
    PluginNode::onInit();
    m_Timer = m_Clock ? std::make_unique<Timer>(*m_Clock) : std::make_unique<Timer>();
    m_Timer->Reset();
    m_Pacer.Restart();
}

void Application::onAllPluginsInit()
{
    // The window comes with the renderer's device; until there is a renderer the
    // application opens it itself.
    if (!m_Window)
        _CreateWindow();
}

void Application::onUninit()
{
    m_Timer.reset();
    m_Window.reset();
    PluginNode::onUninit();
}

void Application::SetClock(const Timer::Clock& clock)
{
    m_Clock = std::make_unique<Timer::Clock>(clock);
    // A running application's frame clock starts over on the new counter at once, so a test can
    // take over the clock of a game it started the way the program starts.
    if (m_Timer)
    {
        m_Timer = std::make_unique<Timer>(*m_Clock);
        m_Timer->Reset();
        m_Pacer.Restart();
    }
}

// ---- Frame -------------------------------------------------------------------------------

void Application::Update()
{
    RunFrame();
}

bool Application::IsQuitRequested() const { return m_QuitRequested || QuitSignalReceived(); }

void Application::RunFrame()
{
    // A termination signal asks for the end as closing the window does.
    if (QuitSignalReceived())
        RequestQuit();

    if (m_Window)
    {
        Platform::WindowEvent event;
        while (m_Window && m_Window->PollEvent(event))
            DispatchWindowEvent(event);
    }

    // Alt+Enter, once per press of Enter: the pressed bit lasts one update.
    if (Input* input = Input::GetInstance())
    {
        if ((input->GetKeyState(kKeyAlt) & Input::STATE_DOWN) &&
            (input->GetKeyState(kKeyEnter) & Input::STATE_PRESSED))
        {
            SetFullScreenValue(!m_Fullscreen);
            Sleep(200);
        }
    }

    if (!m_Fullscreen)
        ReadDesktopSize();
    if (m_ProcessorCount == 1)
        Sleep(1);
    if (m_Timer)
    {
        if (m_FrameCapEnabled)
        {
            // Waits without spinning; the frame clock then steps over the wait, so the frame
            // time stays the real time between frames.
            const int64_t waitUs = m_Pacer.NextFrame(m_Timer->GetElapsed());
            if (waitUs > 0)
                m_FrameWait(waitUs);
        }
        m_Timer->Update();
    }
}

void Application::ReadDesktopSize()
{
    int w = 0, h = 0;
    if (Platform::GetDesktopSize(w, h))
    {
        m_DesktopWidth = uint16_t(w);
        m_DesktopHeight = uint16_t(h);
    }
}

int64_t Application::GetTimerStepUs() const
{
    return m_Timer ? m_Timer->GetStepUs() : 0;
}

int64_t Application::GetFrameTimeUs() const
{
    const int64_t step = GetTimerStepUs();
    if (m_TimeFactor == 1.0f)
        return step;
    return static_cast<int64_t>(double(step) * 1e-6 * double(m_TimeFactor) * 1e6);
}

double Application::GetTotalTimeSeconds() const
{
    return m_Timer ? double(m_Timer->GetTotalUs()) * 1e-6 : 0.0;
}

bool Application::IsMainThread() const
{
    return std::this_thread::get_id() == m_MainThread;
}

bool MicrosecondsExceed(int64_t microseconds, float limitSeconds)
{
    return double(microseconds) * 1e-6 > double(limitSeconds);
}

// ---- Window ------------------------------------------------------------------------------

namespace
{
// A windowed client area never outgrows the desktop's usable part, so the whole frame (and
// the menu drawn in it) stays on the screen whatever size the settings ask for; the settings
// keep what the player chose. Screenless drivers have no size to fit.
void FitToUsableDesktop(int32_t& width, int32_t& height)
{
    int usableWidth = 0;
    int usableHeight = 0;
    if (!Platform::GetUsableDesktopSize(usableWidth, usableHeight))
        return;
    width = std::min(width, usableWidth);
    height = std::min(height, usableHeight);
}
} // namespace

void Application::GetScreenSize(int32_t& width, int32_t& height)
{
    if (m_Fullscreen)
    {
        width = kFullscreenWidth;
        height = kFullscreenHeight;
        return;
    }
    if (m_Window)
    {
        int w = 0, h = 0;
        m_Window->GetClientSize(w, h);
        width = w;
        height = h;
        return;
    }
    width = kDefaultWidth;
    height = kDefaultHeight;
}

void Application::_CreateWindow()
{
    int32_t width = 0, height = 0;
    if (m_Window)
    {
        int w = 0, h = 0;
        m_Window->GetClientSize(w, h);
        width = w;
        height = h;
        m_Window.reset();
    }
    else
    {
        GetScreenSize(width, height);
    }

    if (!m_Fullscreen)
        FitToUsableDesktop(width, height);
    Platform::Window::Desc desc;
    desc.title = GetWindowTitle();
    desc.width = width;
    desc.height = height;
    desc.fullscreen = m_Fullscreen;
    desc.resizable = m_Resizable;
    m_Window = Platform::Window::Create(desc);
    if (!m_Window)
    {
        // Without a window nobody could ever ask the program to close.
        KS_LOG_ERROR("Keystone::Application::_CreateWindow", "cannot create the window: %s",
                     Platform::Window::LastError());
        RequestQuit();
        return;
    }
    m_Window->SetCursorVisible(m_CursorVisible);
    m_Pacer.SetRefreshRate(uint32_t(std::max(m_Window->GetRefreshRate(), 0)));
    ReadDesktopSize();
    m_WindowWidth = uint16_t(width);
    m_WindowHeight = uint16_t(height);
}

void Application::_PlaceWindow(int32_t width, int32_t height)
{
    if (!m_Window)
        return;
    if (m_Fullscreen)
    {
        GetScreenSize(width, height);
        m_Window->Place(0, 0, true, false);
    }
    else
    {
        if (width <= 0 || height <= 0)
        {
            int w = 0, h = 0;
            m_Window->GetClientSize(w, h);
            width = w;
            height = h;
        }
        FitToUsableDesktop(width, height);
        m_Window->Place(width, height, false, m_Resizable);
    }
    // The window may have moved to another display.
    m_Pacer.SetRefreshRate(uint32_t(std::max(m_Window->GetRefreshRate(), 0)));
    m_WindowWidth = uint16_t(width);
    m_WindowHeight = uint16_t(height);
}

void Application::AddWindowHook(int32_t priority, WindowHookFn handler, void* context)
{
    for (const Hook& h : m_Hooks)
        if (h.handler == handler && h.context == context)
            return;
    m_Hooks.push_back({priority, handler, context});
    std::stable_sort(m_Hooks.begin(), m_Hooks.end(),
                     [](const Hook& a, const Hook& b) { return a.priority < b.priority; });
}

void Application::RemoveWindowHook(WindowHookFn handler, void* context)
{
    std::erase_if(m_Hooks, [&](const Hook& h) { return h.handler == handler && h.context == context; });
}

void Application::DispatchWindowEvent(const Platform::WindowEvent& event)
{
    // A copy: a hook may add or remove hooks.
    const std::vector<Hook> hooks = m_Hooks;
    for (const Hook& h : hooks)
        if (h.handler(h.context, event))
            break;
    if (event.type == Platform::WindowEventType::Close)
        RequestQuit();
}

void Application::CaptureMouse(bool capture)
{
    if (m_Window)
        m_Window->CaptureMouse(capture);
}

void Application::WarpCursor(int32_t x, int32_t y)
{
    if (m_Window)
        m_Window->WarpCursor(x, y);
}

void Application::SetCursorVisible(bool visible)
{
    if (visible == m_CursorVisible)
        return;
    m_CursorVisible = visible;
    if (m_Window)
        m_Window->SetCursorVisible(visible);
}

// ---- Setters -----------------------------------------------------------------------------

void Application::SetFullScreenValue(bool fullscreen)
{
    SetFullscreenCB(SValue::FromBool(fullscreen), 0);
}

void Application::SetFullscreenCB(const SValue& value, uint32_t)
{
    const bool fullscreen = value.ToBool();
    if (fullscreen == m_Fullscreen)
        return;
    m_Fullscreen = fullscreen;
    if (fullscreen)
        _PlaceWindow(0, 0);
    else
        _PlaceWindow(m_WindowWidth, m_WindowHeight);
    // The renderer checks its resolution here once there is one.
}

void Application::SetAntiAliasingCB(const SValue& value, uint32_t)
{
    const int32_t requested = value.ToInt();
    if (requested == m_AntiAliasing)
        return;
    const int32_t clamped = std::clamp(requested, 1, 16);
    int32_t samples = 1;
    while (samples * 2 <= clamped)
        samples *= 2;
    m_AntiAliasing = samples;
    // The renderer checks its resolution here once there is one.
}

} // namespace Keystone
