/*
 * Keeps a shadow of the pipeline state and runs the frame on top of it. Setters write to m_State
 * and mark the matching group in m_Dirty, many of them only when the value differs. Update waits
 * for blocking jobs, then runs the loaded render script or falls back to RenderDefault; it draws
 * nothing while paused or without a device. onInit publishes the instance and starts it paused,
 * and CreateDevice has to follow before drawing can begin. Layer names and display modes live in
 * process-wide tables, each behind its own mutex.
 */
#include "engine/render/Renderer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "engine/kernel/Application.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/JobManager.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Thread.h"
#include "engine/render/GUIRenderHook.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/RenderScene.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/Texture.h"
#include "engine/script/Script.h"
#include "engine/script/ScriptManager.h"
#include "platform/window/Window.h"
#include "platform/window/WindowEvent.h"

namespace Keystone
{

namespace
{

// The renderer whose onInit ran last. The destructor and onUninit clear it only while it still
// points to the renderer going away, so ending an old renderer does not unpublish one that has
// taken its place.
Renderer* g_Renderer = nullptr;

// The layer table: 32 name slots, always terminated by an empty slot.
struct LayerTable
{
    // Guards names and count together, since adding a layer changes both.
    std::mutex lock;
    std::string names[Renderer::kMaxRenderLayers];
    int32_t count = 0;
};

LayerTable& Layers()
{
    // A function-local static is built on first use, and thread-safely, so registering a layer
    // does not depend on the order in which source files are initialised.
    static LayerTable table;
    return table;
}

// Display modes with the aspect ratio derived from them, filled by the first GetDisplayModes call
// and kept from then on.
struct DisplayModes
{
    std::mutex lock;
    // Set after the first query even if no mode was reported, so the platform is asked once at
    // most.
    bool filled = false;
    Renderer::DisplayModeSet modes;
    float aspect = 1.0f;
};

DisplayModes& Modes()
{
    static DisplayModes modes;
    return modes;
}

// The job type that must be drained before a frame renders.
constexpr int32_t kRenderBlockingJob = 1;

} // namespace

// An all-ones address used purely as a marker, so it must never be dereferenced. SetRenderTarget
// and SetDepthTarget replace it with the renderer's own colour or depth target before anything
// touches the pointer.
RenderTexture* const Renderer::kBackBufferTarget = reinterpret_cast<RenderTexture*>(~uintptr_t{0});

Renderer::Renderer() = default;

Renderer::~Renderer()
{
    if (g_Renderer == this)
        g_Renderer = nullptr;
    delete m_Caps;
}

Renderer* Renderer::Get()
{
    return g_Renderer;
}

// --- Layers -----------------------------------------------------------------------------------

int32_t Renderer::RegisterRenderLayer(const char* name)
{
    LayerTable& table = Layers();
    std::lock_guard guard(table.lock);
    // One slot stays free for the empty terminator, so 31 of the 32 slots can hold a name; a
    // further registration is logged and answered with -1.
    if (table.count >= kMaxRenderLayers - 1)
    {
        KS_LOG(ERROR, Keystone::Renderer::RegisterRenderLayer, 1, "Too many render layers: %s", name);
        return -1;
    }
    table.names[table.count] = name;
    table.names[table.count + 1].clear();
    // The post-increment returns the new layer's index and then counts it. Index 2, for example,
    // corresponds to mask bit 1 << 2 = 4.
    return table.count++;
}

int32_t Renderer::GetRenderLayerCount()
{
    LayerTable& table = Layers();
    std::lock_guard guard(table.lock);
    return table.count;
}

const char* Renderer::GetRenderLayerName(int32_t index)
{
    LayerTable& table = Layers();
    std::lock_guard guard(table.lock);
    if (index < 0 || index >= table.count)
        return nullptr;
    // The pointer leads into the table's own string, which ClearRenderLayers empties, so callers
    // should not keep it across that call.
    return table.names[index].c_str();
}

void Renderer::ClearRenderLayers()
{
    LayerTable& table = Layers();
    std::lock_guard guard(table.lock);
    for (std::string& name : table.names)
        name.clear();
    table.count = 0;
}

// --- Display modes --------------------------------------------------------------------------

void Renderer::GetDisplayModes(DisplayModeSet* out)
{
    DisplayModes& modes = Modes();
    std::lock_guard guard(modes.lock);
    if (!modes.filled)
    {
        std::vector<std::pair<int, int>> reported;
        Platform::GetDisplayModes(reported);
        for (const auto& [w, h] : reported)
            modes.modes.emplace(static_cast<uint16_t>(w), static_cast<uint16_t>(h));
        modes.filled = true;
        if (!modes.modes.empty())
        {
            // The set is ordered by width and then height, so its last entry is the widest mode
            // and, among equals, the tallest. With 1280x1024, 1920x1080 and 1920x1200 that is
            // 1920x1200, giving an aspect of 1.6. Without modes the aspect stays 1.
            const auto& largest = *modes.modes.rbegin();
            modes.aspect = float(largest.first) / float(largest.second);
        }
    }
    if (out != nullptr)
        *out = modes.modes;
}

std::size_t Renderer::GetDisplayModeCount()
{
    DisplayModes& modes = Modes();
    std::lock_guard guard(modes.lock);
    return modes.modes.size();
}

float Renderer::GetDisplayAspectRatio()
{
    DisplayModes& modes = Modes();
    std::lock_guard guard(modes.lock);
    return modes.aspect;
}

float Renderer::GetDisplayAspectScale() const
{
    int32_t width = 0;
    int32_t height = 0;
    if (IsAppliedFullscreen())
    {
        width = GetBackBufferWidth();
        height = GetBackBufferHeight();
    }
    else if (const Application* application = Application::GetInstance())
    {
        application->GetDesktopSize(width, height);
    }
    const float aspect = GetDisplayAspectRatio();
    // Without an application in windowed mode the sizes are still 0, and the neutral scale 1 is
    // returned instead of dividing. The negated comparison also catches a NaN aspect, which a
    // plain aspect <= 0 would let through.
    if (width <= 0 || height <= 0 || !(aspect > 0.0f))
        return 1.0f;
    return float(width) / float(height) / aspect;
}

void Renderer::SetDisplayAspectRatio(float aspect)
{
    GetDisplayModes(nullptr); // filled first, so that a later first read keeps this value
    DisplayModes& modes = Modes();
    // Locked only after GetDisplayModes has returned: that call takes the same std::mutex, which
    // is not recursive, so holding it earlier would deadlock.
    std::lock_guard guard(modes.lock);
    modes.aspect = aspect;
}

void Renderer::SetDisplayModesForTests(const DisplayModeSet& set)
{
    DisplayModes& modes = Modes();
    std::lock_guard guard(modes.lock);
    modes.modes = set;
    // Marking the table as filled keeps a later GetDisplayModes from adding the platform's modes
    // to the given set.
    modes.filled = true;
    modes.aspect = set.empty() ? 1.0f : float(set.rbegin()->first) / float(set.rbegin()->second);
}

namespace
{
uint32_t ColorArgument(const SValue& value);
}

// --- Plugin -----------------------------------------------------------------------------------

void Renderer::Declare(const char* key)
{
    PluginNode::Declare(key);
    Declarator<Renderer> d(this, key);
    d.Attr("BackBuffer", &Renderer::m_BackBuffer, -1, &Renderer::IgnoreWriteCB);
    d.Attr("DepthBuffer", &Renderer::m_DepthBuffer, -1, &Renderer::IgnoreWriteCB);
    d.Attr("ClearColor", &Renderer::m_ClearColor, 0, &Renderer::SetClearColorCB);
    d.Attr("VSync", &Renderer::m_VSync, true);
    d.Attr("ForceWireframe", &Renderer::m_ForceWireframe, -1, &Renderer::SetForceWireframeCB);
    d.Attr("ForceCullMode", &Renderer::m_ForceCullMode, -1, &Renderer::SetForceCullModeCB);
    d.Attr("ForceDepthWrite", &Renderer::m_ForceDepthWrite, -1, &Renderer::SetForceDepthWriteCB);
    d.Attr("InvertFrontFace", &Renderer::m_InvertFrontFace, false, &Renderer::SetInvertFrontFaceCB);
    d.Attr("MaxShaderModel", &Renderer::m_MaxShaderModel, 255, &Renderer::SetMaxShaderModelCB);
    d.Group("RENDER SCRIPT");
    d.Attr("RenderScript", &Renderer::m_RenderScriptName, String(""), &Renderer::SetRenderScriptCB);
    d.Attr("Mask", &Renderer::m_Mask, 1);
    d.Attr("FogOptions", &Renderer::m_FogOptions, Vector4{100, 200, -20, 0});
    d.Attr("FogColor", &Renderer::m_FogColor, Vector4{});
    d.Attr("VerticalFogColor", &Renderer::m_VerticalFogColor, Vector4{});
    d.Attr("FogEnabled", &Renderer::m_FogEnabled, true);
    d.Attr("VerticalFogEnabled", &Renderer::m_VerticalFogEnabled, false);
    d.Func<[](Renderer& r, const SValue& colour) { r.SetClearColor(ColorArgument(colour)); }>(
        "SetClearColor", "(INT)", "VOID");
    d.Func<[](Renderer& r, int32_t value) { r.SetColorWrite(static_cast<uint8_t>(value)); }>("SetColorWrite",
                                                                                             "(INT)", "VOID");
    d.Func<[](Renderer&) {}>("RenderDebugLines", "()", "VOID");
    d.Func<[](Renderer&) {}>("ShowCaps", "()", "VOID");
    d.Func<[](Renderer&) {}>("ShowPerfCounters", "()", "VOID");
    // These answer no value. Without a target (or with no render texture) slot 0 takes the
    // back buffer, another slot is cleared.
    d.Func<[](Renderer& r, const SValue& texture, int32_t index, int32_t face)
           {
               RenderTexture* target = nullptr;
               if (texture.GetType() == VT_OBJECT)
                   target = dynamic_cast<RenderTexture*>(TextureFromScript(texture));
               if (target == nullptr && index == 0)
                   target = kBackBufferTarget;
               // A negative index turns into a huge unsigned number here, which SetRenderTarget
               // rejects through its range check.
               r.SetRenderTarget(target, static_cast<uint32_t>(index), static_cast<uint8_t>(face));
               return SValue();
           }>("SetRenderTarget", "(OBJECT, INT, INT)", "VOID", Defaults(SValue(), 0, 0));
    // No target, void or a null object clears the depth target; a value that is no object
    // means the back buffer's.
    d.Func<[](Renderer& r, const SValue& texture)
           {
               // An object that is not a RenderTexture takes the second branch, where the cast
               // yields null, so it clears the depth target as well. An integer reaches the last
               // branch and selects the back buffer's depth.
               if (texture.IsVoid() || (texture.GetType() == VT_OBJECT && texture.AsObject() == nullptr))
                   r.SetDepthTarget(nullptr, 0);
               else if (texture.GetType() == VT_OBJECT)
                   r.SetDepthTarget(dynamic_cast<RenderTexture*>(TextureFromScript(texture)), 0);
               else
                   r.SetDepthTarget(kBackBufferTarget, 0);
               return SValue();
           }>("SetDepthTarget", "(OBJECT)", "VOID", Defaults(SValue()));
    d.Func<[](Renderer& r, int32_t index)
           {
               r.ClearTarget(static_cast<uint8_t>(index));
               return SValue();
           }>("ClearTarget", "(INT)", "VOID", Defaults(0));
    d.Func<[](Renderer& r) { r.Clear(true, false); }>("ClearDepth", "()", "VOID");
    d.Func<[](Renderer& r) { r.Clear(false, true); }>("ClearStencil", "()", "VOID");
    d.Func<[](Renderer& r) { r.Clear(true, true); }>("ClearDepthStencil", "()", "VOID");
    d.Func<&Renderer::RenderDefaultScene>("Render", "()", "VOID");
    d.Func<&Renderer::SetTextureFromScript>("SetTexture", "(INT, OBJECT)", "VOID");
    d.Func<[](Renderer& r, const SValue& target) {
        r.ResolveTo(dynamic_cast<RenderTexture*>(TextureFromScript(target)));
    }>("ResolveTo", "(OBJECT)", "VOID");
    // Shader objects are bound by the materials; these do nothing in this renderer.
    d.Func<[](Renderer&, const SValue&) {}>("SetVertexShader", "(OBJECT)", "VOID");
    d.Func<[](Renderer&, const SValue&) {}>("SetPixelShader", "(OBJECT)", "VOID");
    d.Func<&Renderer::SetBlendModeByName>("SetBlendMode", "(STRING)", "VOID");
}

void Renderer::onCreate()
{
    GetDisplayModes(nullptr);
    // Deleting first lets onCreate run again without leaking the earlier caps; deleting null is
    // harmless.
    delete m_Caps;
    m_Caps = new RendererCaps();
    SetUpdatePriority(kPriorityRenderer);
    CreatePlugin<ShaderManager>(this);
    CreatePlugin<ImmediateRenderer>(this);
    // The default render scene stands beside the renderer, under the root; a renderer taking
    // another's place keeps the one there.
    if (Plugins* root = Plugins::GetRoot(); root != nullptr && root->FindParentOf(RenderScene::ClassKey) == nullptr)
        CreatePlugin<RenderScene>(root);
    else if (root == nullptr && FindChild(RenderScene::ClassKey) == nullptr)
        CreatePlugin<RenderScene>(this);
}

void Renderer::onAllPluginsInit()
{
    // The flag keeps a repeated call from adding the hook twice, and tells onUninit whether there
    // is one to remove.
    if (Application* app = Application::GetInstance(); app != nullptr && !m_HookInstalled)
    {
        app->AddWindowHook(0, &Renderer::WindowHook, this);
        m_HookInstalled = true;
    }
    CheckResolution();
    // Looked up here rather than in onCreate because the scene may belong to the root and have
    // been created for an earlier renderer.
    if (m_DefaultRenderScene == nullptr)
        m_DefaultRenderScene = dynamic_cast<RenderScene*>(Plugins::Get(RenderScene::ClassKey));
    m_CurrentRenderScene = m_DefaultRenderScene;
    ReleaseRenderScript();
}

void Renderer::onPreUninit()
{
    // While paused, Update returns before drawing. That includes the Update call ReleaseDevice
    // makes during shutdown.
    m_Paused = true;
}

void Renderer::onAllPluginsUninit()
{
    ReleaseDevice();
}

void Renderer::onInit()
{
    g_Renderer = this;
    // onUninit deletes the caps, so a renderer initialised again without a new onCreate needs
    // fresh ones.
    if (m_Caps == nullptr)
        m_Caps = new RendererCaps();
    if (!m_LayersRegistered)
    {
        // In an empty table these three take indices 0, 1 and 2, thus mask bits 1, 2 and 4.
        // RenderDefault relies on the first two, so their order must not change.
        RegisterRenderLayer("Default");
        RegisterRenderLayer("Transparent");
        RegisterRenderLayer("Shadowmap");
        m_LayersRegistered = true;
    }
    m_DeviceReady = false;
    m_Paused = true;
    // With m_DeviceReady just cleared, this resets the shadow state and the current scene but
    // stops before the setters that prepare a device.
    ResetRenderState(true);
    m_RenderTime = 0;
    m_InFrame = false;
    m_BackBufferTarget = nullptr;
    m_DepthBufferTarget = nullptr;
    PluginNode::onInit();
}

void Renderer::onUninit()
{
    // Whatever waits for the main thread (deferred deletions among it) runs now: no frame follows.
    ProcessMainThreadCalls(true);
    if (m_LayersRegistered)
    {
        ClearRenderLayers();
        m_LayersRegistered = false;
    }
    m_Tasks.RemoveAll();
    if (m_HookInstalled)
    {
        if (Application* app = Application::GetInstance())
            app->RemoveWindowHook(&Renderer::WindowHook, this);
        m_HookInstalled = false;
    }
    ReleaseRenderScript();
    m_Initialised = false;
    if (m_DefaultRenderScene != nullptr)
    {
        m_DefaultRenderScene->Delete();
        m_DefaultRenderScene = nullptr;
        m_CurrentRenderScene = nullptr;
    }
    delete m_Caps;
    m_Caps = nullptr;
    // Cleared last, so that the main-thread calls and the scene deletion above can still reach the
    // renderer through Get.
    if (g_Renderer == this)
        g_Renderer = nullptr;
}

bool Renderer::WindowHook(void* context, const Platform::WindowEvent& event)
{
    auto* self = static_cast<Renderer*>(context);
    switch (event.type)
    {
        case Platform::WindowEventType::Minimized:
            self->RequestReset();
            self->m_Paused = true;
            break;
        case Platform::WindowEventType::Restored:
        case Platform::WindowEventType::Resized:
            // A restore rechecks the resolution in any case, a resize only once a device exists.
            // Unpausing needs the device too, so window events arriving before CreateDevice leave
            // the renderer paused.
            if (self->m_DeviceReady || event.type == Platform::WindowEventType::Restored)
                self->CheckResolution();
            if (self->m_DeviceReady)
                self->m_Paused = false;
            break;
        default:
            break;
    }
    return false;
}

// --- Frame ------------------------------------------------------------------------------------

void Renderer::Update()
{
    if (m_CheckResolutionRequested)
    {
        CheckResolution();
        m_CheckResolutionRequested = false;
    }
    m_InFrame = true;
    // Each way out of Update below this point ends in WaitTasks, so tasks signalled here are
    // waited for before the function returns. A new early return has to keep that pairing and
    // clear m_InFrame.
    SignalTasks();
    if (JobManager* jobs = JobManager::GetInstance())
        jobs->WaitForJobs(kRenderBlockingJob);
    if (m_Paused)
    {
        m_InFrame = false;
        WaitTasks();
        return;
    }
    if (m_DefaultRenderScene != nullptr)
        m_DefaultRenderScene->Update();
    // A negative frame time is raised to 0 first; cast directly to uint64_t it would wrap and
    // throw the render clock far ahead. The clock stands still while paused but runs on without a
    // device.
    if (Application* app = Application::GetInstance())
        m_RenderTime += static_cast<uint64_t>(std::max<int64_t>(app->GetFrameTimeUs(), 0));
    if (m_DeviceReady)
    {
        bool scripted = false;
        m_FrameWaits = 0;
        if (m_RenderScript != nullptr)
        {
            // Only a loaded script replaces the default drawing. One that was never requested is
            // requested now, and until it is loaded each frame falls through to RenderDefault, so
            // the picture does not stay empty meanwhile.
            if (m_RenderScript->GetLoadingState() == ILoadable::LS_LOADED)
            {
                if (ScriptManager* scripts = ScriptManager::Get())
                {
                    scripts->RunScriptResource(m_RenderScript, this, 0.0f);
                    scripted = true;
                }
            }
            else if (m_RenderScript->GetLoadingState() == ILoadable::LS_NONE)
            {
                m_RenderScript->RequestLoad();
            }
        }
        if (!scripted)
            RenderDefault();
        m_LastFrameWaits = m_FrameWaits;
        ++m_DrawnFrames;
        // Runs only after a drawn frame. Calls queued while paused or without a device stay queued
        // until drawing resumes or onUninit processes them.
        ProcessMainThreadCalls(false);
    }
    m_InFrame = false;
    WaitTasks();
}

// Draws the default scene in two passes, mask 1 and then mask 2, which are the bits of layers 0
// and 1 (Default and Transparent in registration order). The second pass therefore lands on top of
// the finished first one, and the GUI on top of both. Targets are bound before clearing because
// the clears act on what is bound.
void Renderer::RenderDefault()
{
    SetRenderTarget(kBackBufferTarget, 0, 0);
    SetDepthTarget(kBackBufferTarget, 0);
    ClearTarget(0);
    Clear(true, true);
    if (m_DefaultRenderScene != nullptr)
    {
        m_Mask = 1;
        m_DefaultRenderScene->Render();
        m_Mask = 2;
        m_DefaultRenderScene->Render();
    }
    RenderGUI();
}

namespace
{
// Atomic, so the hook can be swapped on one thread while another is drawing.
std::atomic<GUIRenderHook> g_GUIRenderHook{nullptr};
}

void SetGUIRenderHook(GUIRenderHook hook)
{
    g_GUIRenderHook.store(hook);
}

GUIRenderHook GetGUIRenderHook()
{
    return g_GUIRenderHook.load();
}

void RenderGUI()
{
    // One load into a local serves both the test and the call, so a hook reset to null in between
    // cannot lead to a call through null.
    if (GUIRenderHook hook = g_GUIRenderHook.load())
        hook();
}

// Compares the wanted screen settings with the applied ones and requests a reset when any of them
// differs. It only records the new values and raises the flag; it does not touch the device
// itself.
void Renderer::CheckResolution()
{
    // Without an application (tools, tests) the applied size stands.
    int32_t width = m_AppliedWidth != 0 ? m_AppliedWidth : Application::kDefaultWidth;
    int32_t height = m_AppliedHeight != 0 ? m_AppliedHeight : Application::kDefaultHeight;
    int32_t samples = m_AppliedSamples;
    bool fullscreen = m_AppliedFullscreen;
    if (Application* app = Application::GetInstance())
    {
        app->GetScreenSize(width, height);
        samples = app->GetAntiAliasing();
        fullscreen = app->IsFullscreen();
    }
    if (fullscreen)
    {
        DisplayModeSet modes;
        GetDisplayModes(&modes);
        // An empty mode list says nothing about support, so the requested size is kept then. It is
        // also kept if the desktop size cannot be read.
        if (!modes.empty() && modes.count({uint16_t(width), uint16_t(height)}) == 0)
        {
            int desktopWidth = 0;
            int desktopHeight = 0;
            if (Platform::GetDesktopSize(desktopWidth, desktopHeight))
            {
                KS_LOG(WARNING, Keystone::Renderer::CheckResolution, 1,
                       "Unsupported resolution %ix%i, switching to %ix%i", width, height, desktopWidth,
                       desktopHeight);
                width = desktopWidth;
                height = desktopHeight;
            }
        }
    }
    // Must come before the assignments below, which make the applied values equal to the wanted
    // ones. Going from 1280x720 to 1920x1080 raises the flag once; the next check finds no
    // difference and leaves it as it is.
    if (width != m_AppliedWidth || height != m_AppliedHeight || samples != m_AppliedSamples ||
        fullscreen != m_AppliedFullscreen)
        m_ResetRequested = true;
    m_AppliedWidth = static_cast<uint16_t>(width);
    m_AppliedHeight = static_cast<uint16_t>(height);
    m_AppliedSamples = static_cast<uint8_t>(samples);
    m_AppliedFullscreen = fullscreen;
}

void Renderer::CreateDevice()
{
    // 255 asks for the highest model: SetMaxShaderModelCB clamps it to what the caps allow.
    SetAttribute(SValue::FromInt(255), this, "MaxShaderModel", 0);
    // Has to be set before ResetRenderState, which otherwise returns before it reaches the
    // setters.
    m_DeviceReady = true;
    ResetRenderState(true);
}

void Renderer::ReleaseDevice()
{
    if (!m_DeviceReady)
        return;
    std::vector<IRendererResource*> objects;
    {
        // The list is copied under the lock and walked after releasing it, so an object may
        // unregister itself in OnDeviceDestroyed without invalidating the iteration.
        ScopedLock guard(*this);
        objects = m_DeviceObjects;
    }
    for (IRendererResource* object : objects)
        object->OnDeviceDestroyed();
    m_DeviceReady = false;
    Update();
}

// Returns the state to its defaults between users. A full reset also replaces the whole shadow,
// carrying over only the multisample flag and the scissor. Forced wireframe, cull mode and depth
// write still win, because the defaults go through the ordinary setters.
void Renderer::ResetRenderState(bool full)
{
    m_CurrentRenderScene = m_DefaultRenderScene;
    if (full)
    {
        const bool multisample = m_State.multisample;
        const bool scissorEnabled = m_State.scissorEnabled;
        int32_t scissor[4];
        std::memcpy(scissor, m_State.scissor, sizeof scissor);
        m_State = PipelineState();
        m_State.multisample = multisample;
        m_State.scissorEnabled = scissorEnabled;
        std::memcpy(m_State.scissor, scissor, sizeof scissor);
    }
    if (!m_DeviceReady)
        return;
    // Marked only if scissoring was on, since only then does switching it off on the next line
    // change anything.
    if (m_State.scissorEnabled)
        m_Dirty.scissor = true;
    m_State.scissorEnabled = false;
    m_State.customViewport = false;
    m_Dirty.viewport = true;
    SetScreenSpace2D(false);
    SetDepthFunc(CMP_LESSEQUAL);
    SetDepthWrite(true);
    SetStencilEnable(false, false);
    SetStencilFunc(CMP_ALWAYS, CMP_ALWAYS);
    SetBlendMode(kBlendBlend);
    SetAlphaFunc(CMP_ALWAYS);
    SetAlphaRef(128);
    SetFillMode(0);
    SetCullMode(0);
    SetPrimitiveType(PRIM_TRIANGLELIST);
    SetVertexType(5, 0, 0);
    SetVertexBuffer(nullptr, 0);
    SetVertexBuffer(nullptr, 1);
    SetIndexBuffer(nullptr);
    for (uint32_t i = 0; i < 8; ++i)
        SetRenderTarget(nullptr, i, 0);
    SetDepthTarget(nullptr, 0);
}

// --- Setters ----------------------------------------------------------------------------------

void Renderer::SetDepthFunc(int32_t func)
{
    // Store writes the value and reports whether it differed. The |= keeps a mark left by an
    // earlier setter, which a plain assignment would erase when this value is unchanged.
    m_Dirty.depthStencil |= Store(m_State.depthFunc, func);
}

void Renderer::SetDepthBias(float bias, float slopeScale)
{
    // Both values must be stored, so the results are gathered with |= in separate statements.
    // Joining the calls with || would skip the second one whenever the first value had changed.
    bool changed = Store(m_State.depthBias, bias);
    changed |= Store(m_State.slopeScaleDepthBias, slopeScale);
    m_Dirty.raster |= changed;
}

void Renderer::SetDepthWrite(bool write)
{
    // -1 means no override. Any other value beats the caller's wish, and the caller's wish is not
    // remembered.
    if (m_ForceDepthWrite != -1)
        write = m_ForceDepthWrite != 0;
    m_Dirty.depthStencil |= Store(m_State.depthWrite, write);
}

void Renderer::SetStencilEnable(bool enable, bool twoSided)
{
    bool changed = Store(m_State.stencilEnable, enable);
    changed |= Store(m_State.twoSidedStencil, twoSided);
    m_Dirty.depthStencil |= changed;
}

void Renderer::SetStencilFunc(int32_t front, int32_t back)
{
    bool changed = Store(m_State.stencilFunc[0], front);
    changed |= Store(m_State.stencilFunc[1], back);
    m_Dirty.depthStencil |= changed;
}

void Renderer::SetStencilRef(uint32_t ref)
{
    m_Dirty.depthStencil |= Store(m_State.stencilRef, ref);
}

void Renderer::SetStencilMask(uint32_t read, uint32_t write)
{
    bool changed = Store(m_State.stencilReadMask, read);
    changed |= Store(m_State.stencilWriteMask, write);
    m_Dirty.depthStencil |= changed;
}

void Renderer::SetStencilOp(int32_t fail, int32_t depthFail, int32_t pass, uint8_t face)
{
    // The arrays are indexed by face, 0 for front and 1 for back as in SetStencilFunc; a higher
    // face would write past them.
    if (face > 1)
        return;
    bool changed = Store(m_State.stencilFail[face], fail);
    changed |= Store(m_State.stencilDepthFail[face], depthFail);
    changed |= Store(m_State.stencilPass[face], pass);
    m_Dirty.depthStencil |= changed;
}

void Renderer::SetColorWrite(uint8_t colorWrite)
{
    if (colorWrite > 3)
        return; // values above 3 are not allowed
    m_Dirty.blend |= Store(m_State.colorWrite, colorWrite);
}

void Renderer::SetBlendMode(BlendMode mode)
{
    m_Dirty.blend |= Store(m_State.blendMode, mode);
}

void Renderer::SetAlphaFunc(int32_t func)
{
    m_Dirty.blend |= Store(m_State.alphaFunc, func);
}

void Renderer::SetAlphaRef(uint8_t ref)
{
    m_Dirty.blend |= Store(m_State.alphaRef, ref);
}

void Renderer::SetMultisample(bool on)
{
    m_Dirty.raster |= Store(m_State.multisample, on);
}

void Renderer::SetFillMode(int32_t mode)
{
    if (m_ForceWireframe != -1)
        mode = m_ForceWireframe;
    m_Dirty.raster |= Store(m_State.fillMode, mode);
}

// A forced mode is stored as it is and beats the inversion. Otherwise an inverted front face swaps
// 1 and 2, so a caller's clockwise becomes counter-clockwise, and anything else becomes 0.
void Renderer::ApplyCullMode(int32_t mode)
{
    if (m_ForceCullMode != -1)
        mode = m_ForceCullMode;
    else if (m_InvertFrontFace)
        mode = mode == 1 ? 2 : (mode == 2 ? 1 : 0);
    m_Dirty.raster |= Store(m_State.cullMode, mode);
}

void Renderer::SetCullMode(int32_t mode)
{
    ApplyCullMode(mode);
}

void Renderer::SetPrimitiveType(int32_t type)
{
    m_Dirty.raster |= Store(m_State.primitiveType, type);
}

void Renderer::SetVertexType(uint8_t type, uint8_t secondary, uint8_t set)
{
    // One byte each: type in bits 0 to 7, secondary in 8 to 15, set from 16 up. Type 5, secondary
    // 2 and set 1 give 0x010205, so a single comparison covers all three.
    const uint32_t packed = uint32_t(type) | (uint32_t(secondary) << 8) | (uint32_t(set) << 16);
    m_Dirty.vertexType |= Store(m_State.vertexType, packed);
}

void Renderer::SetScreenSpace2D(bool on)
{
    // Marks the group even when the value is the same, unlike the setters that go through Store.
    m_State.screenSpace2D = on;
    m_Dirty.screenSpace2D = true;
}

void Renderer::SetViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    m_State.customViewport = true;
    m_State.viewport[0] = x;
    m_State.viewport[1] = y;
    m_State.viewport[2] = width;
    m_State.viewport[3] = height;
    m_Dirty.viewport = true;
}

void Renderer::ClearViewport()
{
    m_State.customViewport = false;
    m_Dirty.viewport = true;
}

void Renderer::SetScissor(bool enable, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    m_State.scissorEnabled = enable;
    m_State.scissor[0] = left;
    m_State.scissor[1] = top;
    m_State.scissor[2] = right;
    m_State.scissor[3] = bottom;
    m_Dirty.scissor = true;
}

// --- Buffers ----------------------------------------------------------------------------------

RenderBuffer* Renderer::CreateIndexBuffer(uint32_t count, int32_t flags, const void* data)
{
    return new RenderBuffer(RenderBuffer::kIndexBuffer, count, 0, flags, data);
}

RenderBuffer* Renderer::CreateVertexBuffer(uint32_t count, uint32_t vertexType, int32_t flags,
                                           const void* data)
{
    return new RenderBuffer(RenderBuffer::kVertexBuffer, count, vertexType, flags, data);
}

RenderBuffer* Renderer::CreateSecondaryVertexBuffer(uint32_t count, uint32_t kind, int32_t flags,
                                                    const void* data)
{
    // The shift puts the kind where SetVertexType packs the secondary type, leaving the primary
    // byte 0: kind 2 becomes 0x200.
    return CreateVertexBuffer(count, kind << 8, flags, data);
}

// Draws nothing unless both buffers exist and are ready. Only the low byte of the buffer's vertex
// type is used, with secondary type and set forced to 0. The vertex type and both bindings stay in
// place after the draw, so later draws must set their own.
void Renderer::DrawBuffers(RenderBuffer* vertexBuffer, RenderBuffer* indexBuffer, uint32_t indexCount)
{
    if (vertexBuffer == nullptr || indexBuffer == nullptr || !vertexBuffer->IsReady() ||
        !indexBuffer->IsReady())
        return;
    const uint32_t type = vertexBuffer->GetVertexType();
    SetVertexType(static_cast<uint8_t>(type), 0, 0);
    SetVertexBuffer(vertexBuffer, 0);
    SetIndexBuffer(indexBuffer);
    DrawIndexed(indexCount, 0, 0);
}

// --- Textures and targets ---------------------------------------------------------------------

void Renderer::SetTexture(uint32_t unit, BaseTexture* texture)
{
    if (unit >= 32)
    {
        KS_LOG(ERROR, Keystone::Renderer::SetTexture, 1, "%s", "Unit >= 32");
        return;
    }
    if (m_State.textures[unit] == texture)
        return;
    m_State.textures[unit] = texture;
    m_Dirty.textures = true;
    // One past the highest unit touched, so binding unit 5 makes it at least 6. Binding null
    // raises it as well; only ClearTextures and a full state reset bring it down.
    m_State.textureCount = std::max<int32_t>(m_State.textureCount, static_cast<int32_t>(unit) + 1);
}

void Renderer::SetTextureMatrix(uint32_t unit, const Matrix4* matrix)
{
    if (unit >= 32)
        return;
    // Null switches the matrix off but leaves the old values stored.
    m_State.textureMatrixEnabled[unit] = matrix != nullptr;
    if (matrix != nullptr)
        m_State.textureMatrix[unit] = *matrix;
}

void Renderer::ClearTextures(uint32_t first, uint32_t count)
{
    if (first >= 32)
        return;
    // A count of 0 means everything up to and including unit 14: first = 3 gives 12 units, 3 to
    // 14. From unit 15 on it clears nothing.
    if (count == 0)
        count = first < 15 ? 15 - first : 0;
    const uint32_t end = std::min<uint32_t>(first + count, 32);
    for (uint32_t unit = first; unit < end; ++unit)
        m_State.textures[unit] = nullptr;
    m_Dirty.textures = true;
    // The count drops only if it ended inside the cleared range. Clearing 4 units from unit 4
    // turns a count of 6 into 4, while a count of 10 stays because units 8 and 9 may still be
    // bound.
    if (m_State.textureCount >= int32_t(first) && m_State.textureCount <= int32_t(first + count))
        m_State.textureCount = static_cast<int32_t>(first);
}

// Shared by colour and depth targets. True means a non-null target was newly bound, which
// SetRenderTarget uses to raise its count. False covers an unchanged slot, a target that is not
// ready and an unbinding, though the last still marks the targets as dirty.
bool Renderer::BindTargetSlot(RenderTexture*& slot, uint8_t& slotFace, RenderTexture* target, uint8_t face)
{
    if (slot == target && slotFace == face)
        return false;
    if (target != nullptr)
    {
        // Loading comes before the readiness test, so a target used for the first time gets its
        // chance. If it is still not ready, the slot keeps its former target.
        target->MakeLoaded();
        if (!target->IsReady())
            return false;
    }
    slot = target;
    slotFace = target != nullptr ? face : 0;
    m_Dirty.targets = true;
    return target != nullptr;
}

void Renderer::SetRenderTarget(RenderTexture* target, uint32_t index, uint8_t face)
{
    if (index >= 8)
    {
        KS_LOG(ERROR, Keystone::Renderer::SetRenderTarget, 1, "%s", "Target >= 8");
        return;
    }
    // The marker has to be replaced before BindTargetSlot, which would call methods on it. While
    // m_BackBufferTarget is null, as onInit leaves it, this simply empties the slot.
    if (target == kBackBufferTarget)
        target = m_BackBufferTarget;
    if (BindTargetSlot(m_State.renderTargets[index], m_State.renderTargetFaces[index], target, face))
        m_State.renderTargetCount = std::max<int32_t>(m_State.renderTargetCount, int32_t(index) + 1);
}

void Renderer::SetDepthTarget(RenderTexture* target, uint8_t face)
{
    if (target == kBackBufferTarget)
        target = m_DepthBufferTarget;
    BindTargetSlot(m_State.depthTarget, m_State.depthTargetFace, target, face);
}

// --- Device objects -------------------------------------------------------------------------

void Renderer::RegisterDeviceObject(IRendererResource* object)
{
    // A non-empty list holds one reference on the renderer, taken with the first object and
    // released with the last, so the renderer outlives its registered objects. Skipping duplicates
    // means that a single unregistering suffices for an object registered twice.
    ScopedLock guard(*this);
    if (std::find(m_DeviceObjects.begin(), m_DeviceObjects.end(), object) != m_DeviceObjects.end())
        return;
    if (m_DeviceObjects.empty())
        AddRef();
    m_DeviceObjects.push_back(object);
}

void Renderer::UnregisterDeviceObject(IRendererResource* object)
{
    ScopedLock guard(*this);
    auto it = std::find(m_DeviceObjects.begin(), m_DeviceObjects.end(), object);
    if (it == m_DeviceObjects.end())
        return;
    m_DeviceObjects.erase(it);
    if (m_DeviceObjects.empty())
        Release();
}

std::size_t Renderer::GetDeviceObjectCount()
{
    ScopedLock guard(*this);
    return m_DeviceObjects.size();
}

// Packs by the shifts in m_ColorShifts, so the channel order follows that table, unlike
// ColorArgument with its fixed order. Channels are clamped and truncated: 0.5 gives 127.
uint32_t Renderer::PackColor(float r, float g, float b, float a) const
{
    auto channel = [](float c) -> uint32_t
    {
        const float v = c * 255.0f;
        if (!(v > 0.0f))
            return 0;
        return v >= 255.0f ? 255u : static_cast<uint32_t>(v);
    };
    return (channel(r) << m_ColorShifts[0]) | (channel(g) << m_ColorShifts[1]) |
           (channel(b) << m_ColorShifts[2]) | (channel(a) << m_ColorShifts[3]);
}

// --- Attribute setters ------------------------------------------------------------------------

namespace
{

// A vector3 or vector4 is packed into A8R8G8B8 (each channel x 255, capped, truncated; a
// vector3 gives alpha 0); anything else is the packed integer.
uint32_t ColorArgument(const SValue& value)
{
    if (value.GetType() == VT_VECTOR3 || value.GetType() == VT_VECTOR4)
    {
        const float* v = value.AsFloats();
        auto channel = [](float c) -> uint32_t
        {
            const float x = c * 255.0f;
            // Written as a negated comparison so that NaN gives 0 as well; converting NaN to an
            // integer would be undefined behaviour.
            if (!(x > 0.0f))
                return 0;
            return x >= 255.0f ? 255u : static_cast<uint32_t>(x);
        };
        // The vector4 (1, 0.5, 0, 1) packs to 0xFFFF7F00, and the vector3 (1, 0.5, 0) to
        // 0x00FF7F00.
        const uint32_t alpha = value.GetType() == VT_VECTOR4 ? channel(v[3]) : 0;
        return (alpha << 24) | (channel(v[0]) << 16) | (channel(v[1]) << 8) | channel(v[2]);
    }
    return static_cast<uint32_t>(value.ToInt());
}

} // namespace

void Renderer::SetClearColorCB(const SValue& value, uint32_t)
{
    m_ClearColor = static_cast<int32_t>(ColorArgument(value));
}

void Renderer::SetForceWireframeCB(const SValue& value, uint32_t)
{
    const int32_t v = value.ToInt();
    if (v == -1)
    {
        m_ForceWireframe = -1;
        SetFillMode(0);
        return;
    }
    // The old override is lifted first, because SetFillMode would otherwise store the old forced
    // value instead of the new one. The new override takes effect once the shadow is updated.
    m_ForceWireframe = -1;
    SetFillMode(v != 0 ? 1 : 0);
    m_ForceWireframe = v;
}

void Renderer::SetForceCullModeCB(const SValue& value, uint32_t)
{
    const int32_t v = value.ToInt();
    m_ForceCullMode = -1;
    if (v == -1)
    {
        SetCullMode(0);
        return;
    }
    // Stored directly rather than through SetCullMode, which would swap 1 and 2 while the front
    // face is inverted; a forced mode is meant literally.
    m_Dirty.raster |= Store(m_State.cullMode, v);
    m_ForceCullMode = v;
}

void Renderer::SetForceDepthWriteCB(const SValue& value, uint32_t)
{
    const int32_t v = value.ToInt();
    // Lifted before SetDepthWrite for the new value to get through. With -1 it stays lifted and
    // depth writing returns to on, not to what a caller last asked for.
    m_ForceDepthWrite = -1;
    if (v == -1)
    {
        SetDepthWrite(true);
        return;
    }
    SetDepthWrite(v != 0);
    m_ForceDepthWrite = v;
}

void Renderer::SetInvertFrontFaceCB(const SValue& value, uint32_t)
{
    const bool wasInverted = m_InvertFrontFace;
    m_InvertFrontFace = value.ToBool();
    // Re-apply the caller's mode under the new flag: the shadow holds it inverted while the flag
    // was on. The shadow is made to differ first so that the group is marked in any case.
    int32_t mode = m_State.cullMode;
    // Undoes the swap to recover the caller's mode: 1 was held as 2, and 3 - 2 gives 1 again. A
    // forced mode was stored without swapping, so it must not be turned back.
    if (m_ForceCullMode == -1 && wasInverted && (mode == 1 || mode == 2))
        mode = 3 - mode;
    m_State.cullMode = -2;
    ApplyCullMode(mode);
}

void Renderer::SetMaxShaderModelCB(const SValue& value, uint32_t)
{
    uint8_t model = static_cast<uint8_t>(value.ToInt());
    // Model 1 is treated as 0, which the clamp below then raises to the minimum if caps exist.
    if (model == 1)
        model = 0;
    if (m_Caps != nullptr)
    {
        // The upper bound is never below the lower one, as std::clamp requires. With a minimum of
        // 2 and a supported model of 5, a request for 255 gives 5 and a request for 0 gives 2.
        model = std::clamp<uint8_t>(model, m_Caps->minShaderModel,
                                    std::max(m_Caps->minShaderModel, m_Caps->shaderModel));
        m_Caps->shaderModelLimit = model;
    }
    m_MaxShaderModel = model;
}

// Drops the reference taken in SetRenderScriptCB. Clearing the pointer allows repeated calls and
// sends Update back to RenderDefault.
void Renderer::ReleaseRenderScript()
{
    if (m_RenderScript != nullptr)
    {
        m_RenderScript->Release();
        m_RenderScript = nullptr;
    }
}

// The old script is released before the lookup, so an empty or unknown name leaves no script and
// the default drawing takes over. A script that is found keeps the reference added here until
// ReleaseRenderScript.
void Renderer::SetRenderScriptCB(const SValue& value, uint32_t)
{
    m_RenderScriptName = value.ToString();
    ReleaseRenderScript();
    ScriptManager* scripts = ScriptManager::Get();
    if (scripts == nullptr || m_RenderScriptName.c_str()[0] == '\0')
        return;
    if (Script* script = scripts->FindScript(m_RenderScriptName.c_str()))
    {
        script->AddRef();
        m_RenderScript = script;
        scripts->AddToUpdateList(script);
    }
}

// --- Script methods ---------------------------------------------------------------------------

void Renderer::RenderDefaultScene()
{
    if (m_DefaultRenderScene != nullptr)
        m_DefaultRenderScene->Render();
}

// Loads the texture before binding it, which SetTexture does not do. A value that holds no texture
// unbinds the unit, and a negative unit becomes a large unsigned number that SetTexture refuses.
void Renderer::SetTextureFromScript(int32_t unit, const SValue& texture)
{
    BaseTexture* object = TextureFromScript(texture);
    if (object != nullptr)
        object->MakeLoaded();
    SetTexture(static_cast<uint32_t>(unit), object);
}

// The comparison is case-sensitive, and an unknown name leaves the current blend mode as it was.
void Renderer::SetBlendModeByName(const std::string& name)
{
    if (name == "Replace")
        SetBlendMode(kBlendReplace);
    else if (name == "Blend")
        SetBlendMode(kBlendBlend);
    else if (name == "Add")
        SetBlendMode(kBlendAdd);
}

// Gives null for a value that is no object, for a null object and for an object of another class,
// so callers need only a null check.
BaseTexture* Renderer::TextureFromScript(const SValue& value)
{
    // Texture and render-texture resources carry the binding face beside their resource part.
    return value.GetType() == VT_OBJECT ? dynamic_cast<BaseTexture*>(value.AsObject()) : nullptr;
}

} // namespace Keystone
