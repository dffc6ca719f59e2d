#include "platform/gfx/detail/DeviceGL.h"
#include "platform/window/GraphicsDriver.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <SDL2/SDL.h>

namespace Keystone::Gfx::Detail
{
namespace
{

// The surfaceless display is shared by every headless device. Mesa keeps a screen per initialised
// display, with its own renderer threads and memory. Opening it costs about a tenth of a second
// and closing it as much again, so it stays open between headless devices (tests make hundreds),
// but a window device closes it when no headless device uses it any more: the device that read the
// capabilities before the window existed must not leave a second screen running beside the
// window's. eglTerminate pulls the rug from under every context on the display, hence the count.
struct SurfacelessState
{
    std::mutex mutex;
    EGLDisplay display = EGL_NO_DISPLAY;
    int users = 0;
};

SurfacelessState& Surfaceless()
{
    static SurfacelessState state;
    return state;
}

EGLDisplay AcquireSurfacelessDisplay(std::string& error)
{
    SurfacelessState& state = Surfaceless();
    std::lock_guard lock(state.mutex);
    if (state.display == EGL_NO_DISPLAY)
    {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getPlatformDisplay)
        {
            error = "EGL has no eglGetPlatformDisplayEXT";
            return EGL_NO_DISPLAY;
        }
        EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (d == EGL_NO_DISPLAY || !eglInitialize(d, nullptr, nullptr))
        {
            error = "cannot open the EGL surfaceless display";
            return EGL_NO_DISPLAY;
        }
        state.display = d;
        // The display's driver outlives it: closing the last display would unload it, and the
        // next one would load and set it up all over again.
        Platform::KeepGraphicsDriverLoaded();
    }
    ++state.users;
    return state.display;
}

void ReleaseSurfacelessDisplay()
{
    SurfacelessState& state = Surfaceless();
    std::lock_guard lock(state.mutex);
    if (state.users > 0)
        --state.users;
}

void CloseIdleSurfacelessDisplay()
{
    SurfacelessState& state = Surfaceless();
    std::lock_guard lock(state.mutex);
    if (state.display == EGL_NO_DISPLAY || state.users > 0)
        return;
    eglTerminate(state.display);
    state.display = EGL_NO_DISPLAY;
}

class EglBackend final : public ContextBackend
{
public:
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;

    ~EglBackend() override
    {
        if (context != EGL_NO_CONTEXT)
        {
            if (eglGetCurrentContext() == context)
                eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(display, context);
        }
        if (display != EGL_NO_DISPLAY)
            ReleaseSurfacelessDisplay();
    }
    bool MakeCurrent() override
    {
        return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE;
    }
    bool IsCurrent() const override { return eglGetCurrentContext() == context; }
    void ReleaseCurrent() override
    {
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    bool HasWindow() const override { return false; }
    bool IsShown() const override { return false; }
    void GetWindowSize(uint32_t& width, uint32_t& height) const override { width = height = 0; }
    void SetVsync(bool) override {}
    bool SwapWaits() const override { return false; }
    void Swap() override {}
};

class SdlBackend final : public ContextBackend
{
public:
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;

    ~SdlBackend() override
    {
        if (context)
        {
            if (SDL_GL_GetCurrentContext() == context)
                SDL_GL_MakeCurrent(window, nullptr);
            SDL_GL_DeleteContext(context);
        }
    }
    bool MakeCurrent() override { return SDL_GL_MakeCurrent(window, context) == 0; }
    bool IsCurrent() const override { return SDL_GL_GetCurrentContext() == context; }
    void ReleaseCurrent() override { SDL_GL_MakeCurrent(window, nullptr); }
    bool HasWindow() const override { return true; }
    bool IsShown() const override { return shown; }
    void GetWindowSize(uint32_t& width, uint32_t& height) const override
    {
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(window, &w, &h);
        width = static_cast<uint32_t>(std::max(w, 1));
        height = static_cast<uint32_t>(std::max(h, 1));
    }
    bool swapWaits = false;
    // False under the off-screen and dummy video drivers: they have no display.
    bool shown = true;

    void SetVsync(bool on) override
    {
        // A driver that refuses the interval keeps its own; presenting works either way.
        const bool taken = SDL_GL_SetSwapInterval(on ? 1 : 0) == 0;
        // The off-screen and dummy video drivers accept an interval but have no display to
        // wait for.
        swapWaits = on && taken && shown && SDL_GL_GetSwapInterval() != 0;
    }
    bool SwapWaits() const override { return swapWaits; }
    void Swap() override { SDL_GL_SwapWindow(window); }
};

} // namespace

bool IsSurfacelessDisplayOpen()
{
    SurfacelessState& state = Surfaceless();
    std::lock_guard lock(state.mutex);
    return state.display != EGL_NO_DISPLAY;
}

std::unique_ptr<ContextBackend> CreateEglBackend(std::string& error)
{
    auto backend = std::make_unique<EglBackend>();
    // From here the backend holds its use of the display and gives it back when it goes.
    backend->display = AcquireSurfacelessDisplay(error);
    if (backend->display == EGL_NO_DISPLAY)
        return nullptr;
    EGLDisplay display = backend->display;
    // The surfaceless platform has no window configs: ask for pbuffer ones (and check the count, an
    // empty answer leaves the config untouched).
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                    EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display, configAttribs, &config, 1, &count) || count < 1)
    {
        error = "no EGL config for desktop OpenGL";
        return nullptr;
    }
    if (!eglBindAPI(EGL_OPENGL_API))
    {
        error = "EGL cannot bind the OpenGL API";
        return nullptr;
    }
    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                     3,
                                     EGL_CONTEXT_MINOR_VERSION,
                                     3,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                     EGL_NONE};
    backend->context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    if (backend->context == EGL_NO_CONTEXT)
    {
        error = "cannot create an OpenGL 3.3 core context";
        return nullptr;
    }
    if (!backend->MakeCurrent())
    {
        error = "cannot make the EGL context current";
        return nullptr;
    }
    return backend;
}

std::unique_ptr<ContextBackend> CreateSdlBackend(SDL_Window* window, std::string& error)
{
    if (!window)
    {
        error = "no window";
        return nullptr;
    }
    if ((SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL) == 0)
    {
        error = "the window was not created with SDL_WINDOW_OPENGL";
        return nullptr;
    }
    // The window's context lives on the window system's display; a headless display nobody
    // uses any more (the capability probe's) would keep a second driver screen alive.
    CloseIdleSurfacelessDisplay();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    auto backend = std::make_unique<SdlBackend>();
    backend->window = window;
    const char* driver = SDL_GetCurrentVideoDriver();
    backend->shown =
        driver != nullptr && SDL_strcmp(driver, "offscreen") != 0 && SDL_strcmp(driver, "dummy") != 0;
    backend->context = SDL_GL_CreateContext(window);
    if (!backend->context)
    {
        error = std::string("cannot create an OpenGL 3.3 core context: ") + SDL_GetError();
        return nullptr;
    }
    // A window system that opens its driver with the first context (GLX) has it open now.
    Platform::KeepGraphicsDriverLoaded();
    if (!backend->MakeCurrent())
    {
        error = std::string("cannot make the GL context current: ") + SDL_GetError();
        return nullptr;
    }
    return backend;
}

} // namespace Keystone::Gfx::Detail
