/*
 * Drives a Direct3D 9 device for the renderer: creates it, brings it back after a loss and turns
 * the engine's recorded pipeline state into device calls. Most setters only record a change and
 * raise a dirty flag; ApplyState flushes the dirty groups just before a draw, in an order where
 * earlier groups can still mark the shaders dirty. Float constants pass through m_ConstantCache
 * and most states through m_Cache, so both must be invalidated whenever the device forgets its
 * state. Update runs the frame: queued main-thread calls, presenting the last picture, a state
 * reset, then the base class's drawing. PresentFrame also carries out device resets.
 */
#include "engine/render/dx9/RendererDX.h"

#include "engine/render/image/PixelFormat.h"

#include <algorithm>
#include <cstring>

#include "engine/kernel/Application.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Thread.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Texture.h"
#include "engine/render/VertexFormats.h"
#include "engine/render/detail/DeviceStateCache.h"
#include "engine/render/dx9/RenderBufferDX.h"
#include "engine/render/dx9/ShaderDX.h"
#include "engine/render/dx9/ShaderManagerDX.h"
#include "engine/render/dx9/ShaderMaterialDX.h"
#include "engine/render/dx9/VertexFormatsDX.h"
#include "engine/render/dx9/DynamicTexturesDX.h"
#include "engine/render/dx9/RenderTextureDX.h"
#include "engine/render/dx9/TextureDX.h"
#include "engine/render/image/PixelFormat.h"
#include "platform/window/Window.h"

// Only a pointer of this type is needed, for the cast in DefaultFactory, so a forward declaration
// is enough.
struct SDL_Window;

namespace Keystone::DX9
{

using Gfx::RenderState;
using Gfx::SamplerState;

namespace
{

// A null window gives a headless device, which is how CheckCaps gets its probe. The device's own
// error text is known only here, so it is logged here; callers still have to check the result.
Gfx::Result DefaultFactory(void* window, const Gfx::PresentParams& params, std::unique_ptr<Gfx::Device>& out)
{
    std::string error;
    Gfx::Result result = window != nullptr ? Gfx::Device::CreateForWindow(static_cast<SDL_Window*>(window),
                                                                          params, out, &error)
                                           : Gfx::Device::CreateHeadless(params, out, &error);
    if (result != Gfx::Result::Ok)
        KS_LOG(ERROR, Keystone::DX9::RendererDX::CreateDevice, 1, "%s", error.c_str());
    return result;
}

// A function-local static is built on first use, so a factory can be installed even during static
// initialisation. The two setters write through the returned reference.
RendererDX::DeviceFactory& Factory()
{
    static RendererDX::DeviceFactory factory = &DefaultFactory;
    return factory;
}

// The hook carries no object, so the renderer is looked up on each call, and a call made while
// there is none does nothing.
void CreateDeclarationsHook(uint32_t userType)
{
    if (Renderer* renderer = Renderer::Get())
        renderer->CreateVertexDeclarations(userType);
}

// The fixed-function pipeline as shaders: transform, vertex colour, texture unit 0 modulated.
const char* const kFixedVertexSource = R"(
float4 CameraPosition : register(c4);
float4x4 View : register(c5);
float4x4 Projection : register(c9);
float4x4 World : register(c13);
struct VertexInput
{
#ifdef _POSITION
    float3 pos : POSITION;
#endif
#ifdef _COLOR
    float4 color : COLOR0;
#endif
#ifdef _UV0
    float2 uv : TEXCOORD0;
#endif
    float4 unused : TEXCOORD7;
};
struct VertexOutput
{
    float4 pos : POSITION;
    float4 color : COLOR0;
    float2 uv : TEXCOORD0;
};
VertexOutput main(VertexInput input)
{
    VertexOutput output;
    float4 p = float4(0, 0, 0, 1);
#ifdef _POSITION
    p = float4(input.pos, 1);
#endif
    p = mul(p, World);
    p = mul(p, View);
    output.pos = mul(p, Projection);
    output.color = float4(1, 1, 1, 1);
#ifdef _COLOR
    output.color = input.color;
#endif
    output.uv = float2(0, 0);
#ifdef _UV0
    output.uv = input.uv;
#endif
    return output;
}
)";

// Without _TEXTURE the vertex colour comes out alone. ApplyShaders chooses the variant by whether
// unit 0 has a device texture.
const char* const kFixedPixelSource = R"(
sampler2D Texture0 : register(s0);
struct PixelInput
{
    float4 color : COLOR0;
    float2 uv : TEXCOORD0;
};
float4 main(PixelInput input) : COLOR
{
#ifdef _TEXTURE
    return input.color * tex2D(Texture0, input.uv);
#else
    return input.color;
#endif
}
)";

// Translates one 16-bit half of a packed blend mode for ApplyBlend. Flags not listed become
// BlendZero.
uint32_t BlendFactor(int32_t flag)
{
    switch (flag)
    {
        case kBlendfactorOne:
            return Gfx::BlendOne;
        case kBlendfactorSrcalpha:
            return Gfx::BlendSrcAlpha;
        case kBlendfactorInvsrcalpha:
            return Gfx::BlendInvSrcAlpha;
        case kBlendfactorSrccolor:
            return Gfx::BlendSrcColor;
        case kBlendfactorDestcolor:
            return Gfx::BlendDestColor;
        default:
            return Gfx::BlendZero;
    }
}

// Whether count registers hold the same bits (what memcmp answers): most uploads are one to
// four registers that differ in their first, where a call to the library's comparison costs more
// than the comparison.
bool SameRegisters(const float* cached, const float* data, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        // Each register is 16 bytes, read as two 64-bit words. The copy through memcpy avoids
        // alignment and aliasing trouble, and comparing bits lets a NaN equal itself while 0.0 and
        // -0.0 count as different.
        uint64_t a[2];
        uint64_t b[2];
        std::memcpy(a, cached + 4 * i, sizeof a);
        std::memcpy(b, data + 4 * i, sizeof b);
        if (((a[0] ^ b[0]) | (a[1] ^ b[1])) != 0)
            return false;
    }
    return true;
}

// The device takes float-valued states as 32-bit integers holding the same bits: 1.0f is passed as
// 0x3F800000, not as 1.
uint32_t FloatBits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

} // namespace

// Used from the next probe or device creation on; a device that already exists is kept.
void RendererDX::SetDeviceFactory(DeviceFactory factory)
{
    Factory() = std::move(factory);
}

void RendererDX::ResetDeviceFactory()
{
    Factory() = &DefaultFactory;
}

namespace
{
// Read once, in onCreate, so a maker has to be set before the renderer is created. Null means
// there are no further classes to file.
RendererDX::DeviceClassMaker g_DeviceClassMaker = nullptr;

// Files a device class where its engine class's key already lives (texture manager, material
// manager); a tree without that key gets none, so no orphan lands at the root.
template <class T>
void FileWhereKeyLives(PluginNode* root)
{
    if (root->FindParentOf(T::ClassKey) != nullptr)
        CreatePlugin<T>(root);
}
} // namespace

void RendererDX::SetDeviceClassMaker(DeviceClassMaker maker)
{
    g_DeviceClassMaker = maker;
}

RendererDX::RendererDX()
{
    // All-ones bytes form a NaN pattern that ordinary constants do not hold, so the first upload
    // of a register differs from the cache and reaches the device. A cache filled with zeros would
    // swallow a first upload of zeros.
    std::memset(m_ConstantCache, 0xFF, sizeof m_ConstantCache);
}

// The hook goes first, so a vertex type registered later cannot reach a renderer being torn down.
// Objects made from the device are freed next, and the device itself last.
RendererDX::~RendererDX()
{
    VertexFormats::SetDeclarationsHook(nullptr);
    DeleteInternalTargets();
    m_FixedVertexShader.reset();
    m_FixedPixelShader.reset();
    m_VertexFormats.reset();
    m_DepthSurface.reset();
    m_Cache.reset();
    m_Device.reset();
}

// Without an Application, the thread that ran onInit counts as the main one.
bool RendererDX::IsMainThread() const
{
    if (Application* app = Application::GetInstance())
        return app->IsMainThread();
    return CurrentThreadId() == m_MainThread;
}

// --- Plugin -----------------------------------------------------------------------------------

void RendererDX::onCreate()
{
    Renderer::onCreate();
    // The device classes under the API-free class keys: every later creation by key gets them.
    // A node already holding the key (anywhere in the tree) hands its place and children over.
    PluginNode* registry = Plugins::GetRoot();
    // With no plugin tree the renderer serves as the root, so the device classes still have a
    // place.
    if (registry == nullptr)
        registry = this;
    // Starting from fresh caps means that a failed probe leaves the defaults in place rather than
    // older values.
    delete m_Caps;
    m_Caps = new RendererCaps();
    CheckCaps();
    CreatePlugin<ShaderManagerDX>(registry);
    CreatePlugin<ShaderMaterialDX>(registry);
    FileWhereKeyLives<TextureDX>(registry);
    FileWhereKeyLives<RenderTextureDX>(registry);
    FileWhereKeyLives<ColorTextureDX>(registry);
    FileWhereKeyLives<DynamicTextureDX>(registry);
    // Runs after the built-in device classes have been filed.
    if (g_DeviceClassMaker != nullptr)
        g_DeviceClassMaker(registry);
}

void RendererDX::onAllPluginsInit()
{
    Renderer::onAllPluginsInit();
    ProcessMainThreadCalls(true);
}

void RendererDX::onInit()
{
    // Recorded before the base class's onInit, so IsMainThread already answers rightly for
    // whatever that runs.
    m_MainThread = CurrentThreadId();
    Renderer::onInit();
}

void RendererDX::onUninit()
{
    Renderer::onUninit();
    m_Initialised = false;
}

void RendererDX::CheckCaps()
{
    if (m_Caps == nullptr)
        m_Caps = new RendererCaps();
    // The caps are read from a small off-screen device of the same kind.
    Gfx::PresentParams params;
    // The caps do not depend on the size of the back buffer, so one pixel is enough.
    params.backBufferWidth = 1;
    params.backBufferHeight = 1;
    std::unique_ptr<Gfx::Device> probe;
    // On failure m_Caps keeps what it held. The probe lives only until this method returns, so
    // FillCaps has to copy the values out of it.
    if (Factory()(nullptr, params, probe) != Gfx::Result::Ok || !probe)
    {
        KS_LOG(ERROR, Keystone::DX9::RendererDX::CheckCaps, 1, "%s", "Render device not supported");
        return;
    }
    FillCaps(*probe);
}

// Runs for the probe and again for the real device in CreateDevice, whose answers replace the
// probe's. m_Caps must already exist.
void RendererDX::FillCaps(Gfx::Device& device)
{
    const Gfx::DeviceCaps& caps = device.GetCaps();
    RendererCaps& out = *m_Caps;
    // The weaker stage decides: vertex shader 3 with pixel shader 2 gives model 2.
    out.shaderModel = static_cast<uint8_t>(std::min(caps.vertexShaderMajor, caps.pixelShaderMajor));
    // From model 2 on the count is fixed at 16, the number of units ApplyTextures walks; below
    // that the device's own limit holds.
    out.maxTextureUnits = static_cast<uint16_t>(out.shaderModel > 1 ? 16 : caps.maxSimultaneousTextures);
    // A square texture must fit both limits, so 4096 by 2048 gives 2048.
    out.maxTextureSize = std::min(caps.maxTextureWidth, caps.maxTextureHeight);
    // The image readers refuse files larger than the device takes.
    SetMaxTextureSize(out.maxTextureSize);
    out.maxVolumeTextureSize = caps.volumeMaps ? caps.maxVolumeExtent : 0;
    out.maxCubeTextureSize = caps.cubeMaps ? out.maxTextureSize : 0;
    // Limited to 255 before the cast, because a larger value would wrap in eight bits.
    out.maxAnisotropy = static_cast<uint8_t>(std::min<uint32_t>(caps.maxAnisotropy, 255));
    out.compressedTextures = caps.compressedTextures;
    // Depth textures cannot be sampled with a comparison here: shadow maps take the manual path.
    out.depthTextureShadowMaps = caps.hardwareShadowMaps;
    out.hwShadowMaps = caps.hardwareShadowMaps;
    out.halfPixelOffset = caps.halfPixelOffset;
    out.maxMultisample = 0;
    // Each count is asked for separately, since support may have gaps. The last one accepted wins:
    // 2, 4 and 8 give 8, and none leaves 0.
    for (uint32_t n = 2; n <= 16; ++n)
        if (device.CheckMultiSample(Gfx::Format::X8R8G8B8, n))
            out.maxMultisample = static_cast<uint8_t>(n);
    out.maxRenderTargets = static_cast<uint8_t>(caps.numSimultaneousRTs);
    out.fp16RenderTargets = caps.fp16RenderTargets;
    out.fp16Blending = caps.fp16RenderTargets && caps.fp16Blending;
    out.minShaderModel = 0;
    out.softwareVertexProcessing = false;
    out.integerConstants = true;
    out.extendedVertexConstants = true;
    out.shaderModel3 = out.shaderModel >= 3;
}

// Returns 0 for no multisampling, 1 as a marker for a request above 16, and otherwise the largest
// supported count not above the request. Asking for 6 on a device that has 2 and 4 gives 4.
uint32_t RendererDX::ChooseSampleCount(uint32_t requested)
{
    if (requested < 2)
        return 0;
    if (requested > 16)
        return 1;
    uint32_t best = 0;
    for (uint32_t n = 2; n <= requested; ++n)
    {
        // Bit n of the two masks stands for n samples: one records that the question was asked,
        // the other the answer. Each count is put to the device once until CreateDevice clears the
        // masks.
        if ((m_MultisampleKnown & (1u << n)) == 0)
        {
            // Marked as known even when there is no device to ask, which then reads as
            // unsupported. CreateDevice therefore clears both masks as soon as it has a device.
            m_MultisampleKnown |= 1u << n;
            if (m_Device && m_Device->CheckMultiSample(Gfx::Format::X8R8G8B8, n))
                m_MultisampleSupported |= 1u << n;
        }
        if ((m_MultisampleSupported & (1u << n)) != 0)
            best = n;
    }
    return best;
}

// Describes the back buffer from the applied settings. Used for the first creation and for each
// reset, so both follow the same rules, and neither side goes below one pixel.
Gfx::PresentParams RendererDX::BuildPresentParams()
{
    Gfx::PresentParams params;
    params.backBufferWidth = std::max<uint32_t>(m_AppliedWidth, 1);
    params.backBufferHeight = std::max<uint32_t>(m_AppliedHeight, 1);
    // A result of 1 is the marker, not a count. A request of 17 ends as maxMultisample, while a
    // request of 4 with nothing supported comes back as 0 and ends as one sample.
    const uint32_t samples = ChooseSampleCount(m_AppliedSamples);
    // "Non-maskable" (a request above 16) takes the best the device has.
    params.multiSampleCount = samples == 1
                                  ? std::max<uint32_t>(m_Caps != nullptr ? m_Caps->maxMultisample : 0, 1)
                                  : std::max<uint32_t>(samples, 1);
    params.vsync = m_VSync;
    return params;
}

void RendererDX::CreateDevice()
{
    if (m_DeviceReady)
        return;
    m_ResetRequested = false;
    m_Paused = false;
    CheckResolution();
    // Cleared a second time because CheckResolution ran in between: a reset it may have asked for
    // is pointless for a device that is about to be made.
    m_ResetRequested = false;
    // Stays null when there is no application or window, and the default factory then makes a
    // headless device.
    void* window = nullptr;
    if (Application* app = Application::GetInstance())
        if (Platform::Window* w = app->GetWindow())
            window = w->GetNativeHandle();
    // The multisample choice asks the device, so it is made on a first device and checked again.
    Gfx::PresentParams params = BuildPresentParams();
    if (Factory()(window, params, m_Device) != Gfx::Result::Ok || !m_Device)
    {
        KS_LOG(ERROR, Keystone::DX9::RendererDX::CreateDevice, 2, "%s", "Render device not supported");
        m_Device.reset();
        return;
    }
    m_Device->SetLogCallback(
        [](Gfx::LogLevel level, const std::string& line)
        {
            if (level == Gfx::LogLevel::Error)
                KS_LOG(ERROR, Keystone::DX9::RendererDX::Device, 1, "%s", line.c_str());
        });
    // The first BuildPresentParams may have filled these masks without a device, so the answers
    // are dropped and the real device is asked.
    m_MultisampleKnown = 0;
    m_MultisampleSupported = 0;
    const Gfx::PresentParams checked = BuildPresentParams();
    // With 4 samples requested, the first pass typically yields 1 and this one 4 if the device has
    // it. The reset comes before any surface, shader or cache is made from the device, so nothing
    // has to be released for it.
    if (checked.multiSampleCount != params.multiSampleCount)
        m_Device->Reset(checked);
    // PresentFrame compares this with m_VSync to notice a change, which takes a device reset to
    // apply.
    m_VSyncAtCreation = m_VSync;
    FillCaps(*m_Device);
    // The cache, the shaders and the vertex formats hold the plain device pointer, so they must be
    // freed before m_Device.
    m_Cache = std::make_unique<Detail::DeviceStateCache>(m_Device.get());
    m_FixedVertexShader =
        std::make_unique<RuntimeShaderDX>(m_Device.get(), kFixedVertexSource, "main", "vs_3_0");
    m_FixedPixelShader =
        std::make_unique<RuntimeShaderDX>(m_Device.get(), kFixedPixelSource, "main", "ps_3_0");
    CreateSwapChainSurfaces();
    m_VertexFormats = std::make_unique<VertexFormatsDX>(m_Device.get());
    m_VertexFormats->Init();
    VertexFormats::SetDeclarationsHook(&CreateDeclarationsHook);
    // Elements 2 and 3 of this row are written only when the caps ask for a half-pixel offset, so
    // they need a defined value from the start.
    std::memset(m_FrameConstants[0], 0, sizeof m_FrameConstants[0]);
    // The base class comes last, when the surfaces, formats and cache are already in place.
    Renderer::CreateDevice();
}

// Does nothing before the device exists or after its release, when there is no format table.
void RendererDX::CreateVertexDeclarations(uint32_t vertexType)
{
    if (m_VertexFormats)
        m_VertexFormats->CreateUserDeclarations(vertexType);
}

// m_State holds plain pointers to these two wrappers, so any that match are cleared before the
// wrappers are destroyed. Other targets that are set stay as they are.
void RendererDX::DeleteInternalTargets()
{
    if (m_State.depthTarget == m_DepthBufferTexture.get() && m_DepthBufferTexture)
        m_State.depthTarget = nullptr;
    for (auto& target : m_State.renderTargets)
        if (target == m_BackBufferTexture.get() && m_BackBufferTexture)
            target = nullptr;
    m_BackBufferTexture.reset();
    m_DepthBufferTexture.reset();
    m_BackBufferTarget = nullptr;
    m_DepthBufferTarget = nullptr;
}

// Wraps the back buffer and a new depth surface as render textures, so the rest of the renderer
// can treat them like any other target. If the device is not usable, it asks for a reset and
// returns false without touching the current surfaces.
bool RendererDX::CreateSwapChainSurfaces()
{
    if (m_Device->TestCooperativeLevel() != Gfx::Result::Ok)
    {
        m_ResetRequested = true;
        return false;
    }
    m_BackBufferSurface = m_Device->GetBackBuffer();
    const Gfx::SurfaceDesc desc = m_BackBufferSurface->GetDesc();
    m_DepthSurface.reset();
    // Size and sample count are taken from the back buffer, because Direct3D 9 needs the depth
    // surface to match the colour target's multisampling. On failure the depth wrapper is made
    // around a null surface.
    if (m_Device->CreateDepthStencilSurface(desc.width, desc.height, Gfx::Format::D24S8,
                                            desc.multiSampleCount, m_DepthSurface) != Gfx::Result::Ok)
        m_DepthSurface.reset();
    DeleteInternalTargets();
    m_BackBufferTexture = std::make_unique<InternalRenderTextureDX>(
        m_BackBufferSurface, nullptr, desc.width, desc.height, int32_t(desc.multiSampleCount));
    m_DepthBufferTexture = std::make_unique<InternalRenderTextureDX>(
        nullptr, m_DepthSurface.get(), desc.width, desc.height, int32_t(desc.multiSampleCount));
    m_BackBufferTarget = m_BackBufferTexture.get();
    m_DepthBufferTarget = m_DepthBufferTexture.get();
    // DeleteInternalTargets has just cleared the old wrappers from m_State, so the new ones have
    // to be set again.
    SetRenderTarget(m_BackBufferTarget, 0, 0);
    SetDepthTarget(m_DepthBufferTarget, 0);
    return true;
}

void RendererDX::ReleaseSwapChainSurfaces()
{
    // Unbinds everything first. Direct3D 9 refuses a reset while surfaces of this kind are still
    // in use, so bindings, wrappers and depth surface have to be gone before Reset.
    ResetRenderState(true);
    DeleteInternalTargets();
    m_DepthSurface.reset();
    m_BackBufferSurface = nullptr;
}

void RendererDX::ReleaseDevice()
{
    // Deferred work (buffers destroyed while their creation was queued) runs before the device goes.
    ProcessMainThreadCalls(true);
    if (!m_DeviceReady)
        return;
    // Needs the cache and the device alive to unbind through them, so it comes before everything
    // that frees them.
    ResetRenderState(true);
    Renderer::ReleaseDevice();
    // Removed before the formats are freed, so that a vertex type registered later does not ask
    // for a declaration.
    VertexFormats::SetDeclarationsHook(nullptr);
    if (m_VertexFormats)
        m_VertexFormats->ReleaseDeclarations();
    DeleteInternalTargets();
    m_FixedVertexShader.reset();
    m_FixedPixelShader.reset();
    m_DepthSurface.reset();
    m_BackBufferSurface = nullptr;
    m_VertexFormats.reset();
    // These pointers do not own their buffers; they are cleared so that no draw uses one that
    // belonged to the old device.
    m_Streams[0] = m_Streams[1] = nullptr;
    m_Indices = nullptr;
    m_Cache.reset();
    m_Device.reset();
}

// The renderer stays locked for the whole walk, and the callbacks run under that lock. The
// callback is a plain function pointer, so the lambdas passed in cannot capture and receive their
// one value through flag.
void RendererDX::ForEachDeviceObject(void (*call)(IRendererResource*, bool), bool flag)
{
    ScopedLock guard(*this);
    // A copy is walked, so a callback that adds or removes an object does not invalidate the loop.
    const std::vector<IRendererResource*> objects = m_DeviceObjects;
    for (IRendererResource* object : objects)
        call(object, flag);
}

// Presents the finished picture or, when a loss or a reset is pending, goes through the whole
// recovery: objects released, surfaces dropped, device reset, surfaces and then objects made
// again.
void RendererDX::PresentFrame()
{
    if (!m_DeviceReady || m_Paused)
        return;
    if (!m_Device)
        m_DeviceLost = true;
    if (!m_DeviceLost && !m_ResetRequested)
    {
        m_Device->Present();
        // Presenting that does not wait for the display leaves the pacing to the frame cap.
        if (Application* app = Application::GetInstance())
            app->SetPresentWaits(m_Device->PresentWaitsForDisplay());
    }
    // The picture has already been shown at this point. The change only raises the request here,
    // and a later call carries out the reset.
    if (m_VSync != m_VSyncAtCreation)
    {
        m_VSyncAtCreation = m_VSync;
        m_ResetRequested = true;
        return;
    }
    if (!m_DeviceLost && !m_ResetRequested)
        return;
    if (!m_Device)
        return;
    // Objects give up their device resources before Reset, which fails in Direct3D 9 while
    // default-pool resources exist.
    ForEachDeviceObject([](IRendererResource* object, bool) { object->OnDeviceLost(); }, false);
    ReleaseSwapChainSurfaces();
    // The flags stay set on failure, so a later frame tries again. OnDeviceLost is then called
    // once more on objects already released and has to tolerate that.
    if (m_Device->Reset(BuildPresentParams()) != Gfx::Result::Ok)
        return;
    m_DeviceLost = false;
    ResetRenderState(true);
    CreateSwapChainSurfaces();
    // The surfaces already exist when the objects are restored. After a requested reset each
    // object also gets OnResetRequested; the flag is passed before it is cleared below.
    ForEachDeviceObject(
        [](IRendererResource* object, bool requested)
        {
            object->OnDeviceReset();
            if (requested)
                object->OnResetRequested();
        },
        m_ResetRequested);
    m_ResetRequested = false;
}

// Keeps the tasks moving in frames that draw nothing.
void RendererDX::RunTasksOnly()
{
    SignalTasks();
    WaitTasks();
}

// Runs one frame. Whenever the device cannot be drawn to, the frame falls back to RunTasksOnly and
// returns early.
void RendererDX::Update()
{
    if (m_Paused || !m_Device)
    {
        RunTasksOnly();
        return;
    }
    // The device exists but its setup has not finished, so the base class runs without a scene
    // around it.
    if (!m_DeviceReady)
    {
        Renderer::Update();
        return;
    }
    if (!m_ResetRequested)
    {
        // A lost device gets its recovery attempt from PresentFrame, and drawing resumes on a
        // later frame even if that succeeds.
        if (m_DeviceLost)
        {
            PresentFrame();
            RunTasksOnly();
            return;
        }
        // Only the request is noted here; the next Update takes the reset path at the bottom.
        if (m_Device->TestCooperativeLevel() != Gfx::Result::Ok)
        {
            m_ResetRequested = true;
            RunTasksOnly();
            return;
        }
        // Queued calls run before drawing, so resources they create can be used in this frame.
        // PresentFrame then shows what the previous Update drew.
        ProcessMainThreadCalls(false);
        PresentFrame();
        ResetRenderState(false);
        // PresentFrame may just have requested a reset for a vsync change, or failed to finish
        // one, so the flags are tested again before a scene is opened.
        if (m_DeviceLost || m_ResetRequested)
        {
            RunTasksOnly();
            return;
        }
        m_Device->BeginScene();
        Renderer::Update();
        m_Device->EndScene();
        return;
    }
    // A requested reset waits until the queue is empty: frames go to the queued calls first, and
    // PresentFrame then performs the reset.
    if (!m_MainThreadQueue.IsEmpty())
        ProcessMainThreadCalls(false);
    else
        PresentFrame();
    RunTasksOnly();
}

// --- State reset ------------------------------------------------------------------------------

void RendererDX::MarkConstants()
{
    // Makes the next ApplyConstants upload all three groups: frame values, view with projection,
    // and world.
    m_FrameConstantsDirty = true;
    m_ViewProjectionDirty = true;
    m_WorldDirty = true;
}

// A partial reset, done for each drawn frame, only forgets which textures and shaders were
// applied. A full one also writes defaults to the device and drops the bound buffers, as needed
// before a release and after a device reset.
void RendererDX::ResetRenderState(bool full)
{
    Renderer::ResetRenderState(full);
    std::fill(std::begin(m_AppliedTextures), std::end(m_AppliedTextures), nullptr);
    m_Shaders[0] = m_Shaders[1] = BoundShader();
    m_ShaderBound[0] = m_ShaderBound[1] = false;
    if (full && m_Cache)
    {
        // The register contents can no longer be relied on, so the cache gets the pattern that
        // makes the next upload of each register go through.
        std::memset(m_ConstantCache, 0xFF, sizeof m_ConstantCache);
        // Comes before the writes below, so that they are not measured against values from before
        // the reset.
        m_Cache->Invalidate();
        Gfx::Device* device = m_Device.get();
        for (uint32_t unit = 0; unit < 16; ++unit)
            m_Cache->SetTexture(unit, nullptr);
        // Starts at 1 because Direct3D 9 does not accept a null surface for target 0.
        for (uint32_t index = 1; index < 4; ++index)
            m_Cache->SetRenderTarget(index, nullptr);
        m_Cache->SetDepthStencilSurface(nullptr);
        m_Cache->SetVertexDeclaration(nullptr);
        m_Cache->SetFVF(0);
        m_Cache->SetRenderState(RenderState::NormalizeNormals, 1);
        m_Cache->SetRenderState(RenderState::ColorVertex, 0);
        m_Cache->SetRenderState(RenderState::SpecularEnable, 0);
        m_Cache->SetRenderState(RenderState::Ambient, 0);
        // A frequency of 1 is ordinary, non-instanced drawing. m_InstanceCount is set to match
        // just below, since SetInstanceCount skips its work when the count is unchanged.
        m_Cache->SetStreamSourceFreq(0, 1);
        m_Cache->SetStreamSourceFreq(1, 1);
        m_InstanceCount = 1;
        m_Cache->SetVertexShader(nullptr);
        m_Cache->SetPixelShader(nullptr);
        m_Cache->SetIndices(nullptr);
        for (uint32_t stream = 0; stream < 8; ++stream)
            m_Cache->SetStreamSource(stream, nullptr, 0, 0);
        m_Streams[0] = m_Streams[1] = nullptr;
        m_Indices = nullptr;
        m_Cache->SetRenderState(RenderState::MultisampleAntialias, 1);
        m_State.multisample = true;
        (void)device;
        SetStencilEnable(false, false);
    }
    SetShader(kStageVertex, nullptr, nullptr, nullptr);
    SetShader(kStagePixel, nullptr, nullptr, nullptr);
    MarkConstants();
    m_DrawValid = true;
}

// --- Matrices and constants -------------------------------------------------------------------

void RendererDX::SetMatrix(int32_t type, const Matrix4& matrix)
{
    switch (type)
    {
        case MATRIX_WORLD:
            m_World = matrix;
            m_WorldDirty = true;
            break;
        case MATRIX_VIEW:
        {
            m_View = matrix;
            // The camera's position is the translation of the inverted view matrix: a view that
            // only moves the world by +5 along z puts the camera at z = -5.
            Matrix4 inverse = matrix;
            Matrix4Invert(inverse);
            m_CameraPosition = Matrix4GetTranslation(inverse);
            m_ViewProjectionDirty = true;
            break;
        }
        case MATRIX_PROJECTION:
            m_Projection = matrix;
            m_ViewProjectionDirty = true;
            break;
        default:
            break;
    }
}

// Non-negative values already are registers; -3 is a symbolic name for the palette register.
int32_t RendererDX::GetConstantBufferRegister(int32_t reg)
{
    if (reg >= 0)
        return reg;
    if (reg == -3)
        return kPaletteRegister;
    KS_LOG(ERROR, Keystone::DX9::RendererDX::GetConstantBufferRegister, 1, "%s", "Not implemented");
    return 0;
}

void RendererDX::SetShaderConstantsF(int32_t stage, int32_t reg, const float* data, uint32_t count)
{
    if (!m_Device || m_Caps == nullptr || m_Caps->shaderModel == 0 || stage < 0 || stage > 1 || reg < 0)
        return;
    // A stage has 256 float registers here, so an upload running past the end is cut: 10 registers
    // from 250 become 6.
    if (uint32_t(reg) + count > 256)
        count = 256 - uint32_t(reg);
    float* cached = m_ConstantCache[stage][reg];
    const std::size_t bytes = std::size_t(count) * 16;
    // Skipping equal data is right only while the cache mirrors the device. Float constants must
    // therefore go through this method, or the cache must be refilled.
    if (SameRegisters(cached, data, count))
        return;
    std::memcpy(cached, data, bytes);
    if (stage == kStageVertex)
        m_Device->SetVertexShaderConstantF(uint32_t(reg), data, count);
    else
        m_Device->SetPixelShaderConstantF(uint32_t(reg), data, count);
}

// Integer and boolean constants have no cache, so each valid call goes to the device.
void RendererDX::SetShaderConstantsI(int32_t stage, int32_t reg, const int32_t* data, uint32_t count)
{
    if (!m_Device || m_Caps == nullptr || m_Caps->shaderModel == 0 || reg < 0)
        return;
    if (stage == kStageVertex)
        m_Device->SetVertexShaderConstantI(uint32_t(reg), data, count);
    else if (stage == kStagePixel)
        m_Device->SetPixelShaderConstantI(uint32_t(reg), data, count);
}

void RendererDX::SetShaderConstantsB(int32_t stage, int32_t reg, const int32_t* data, uint32_t count)
{
    if (!m_Device || m_Caps == nullptr || m_Caps->shaderModel == 0 || reg < 0)
        return;
    if (stage == kStageVertex)
        m_Device->SetVertexShaderConstantB(uint32_t(reg), data, count);
    else if (stage == kStagePixel)
        m_Device->SetPixelShaderConstantB(uint32_t(reg), data, count);
}

void RendererDX::SetShaderConstants(int32_t stage, int32_t reg, const void* data, uint32_t bytes)
{
    // One register is 16 bytes: a 64-byte matrix takes 4, and a remainder below 16 bytes is not
    // sent.
    SetShaderConstantsF(stage, GetConstantBufferRegister(reg), static_cast<const float*>(data), bytes / 16);
}

void RendererDX::UploadMatrix(int32_t stage, int32_t reg, const Matrix4& matrix)
{
    // Shader matrices are column-major: the registers take the transpose of a row-vector matrix.
    const Matrix4 transposed = Matrix4Transpose(matrix);
    // A matrix fills four registers in a row, so the world matrix at 13 covers 13 to 16, as the
    // fixed vertex shader declares it.
    SetShaderConstantsF(stage, reg, &transposed.m[0][0], 4);
}

void RendererDX::BeginRender()
{
    // Without a scene or camera the far plane is passed as 1.
    float zFar = 1.0f;
    if (m_CurrentRenderScene != nullptr && m_CurrentRenderScene->GetCamera() != nullptr)
        zFar = m_CurrentRenderScene->GetCamera()->GetZFar();
    // The division is done in double, since a large counter would lose precision as a float. An
    // m_RenderTime of 2500000 gives 2.5.
    m_FrameConstants[0][0] = float(double(m_RenderTime) / 1e6);
    m_FrameConstants[0][1] = zFar;
    std::memcpy(m_FrameConstants[1], &m_FogOptions, 16);
    std::memcpy(m_FrameConstants[2], &m_FogColor, 16);
    std::memcpy(m_FrameConstants[3], &m_VerticalFogColor, 16);
    // The four rows are only prepared here; ApplyConstants sends them to registers 0 to 3 of both
    // stages with the next draw.
    m_FrameConstantsDirty = true;
}

// --- Buffers ----------------------------------------------------------------------------------

RenderBuffer* RendererDX::CreateIndexBuffer(uint32_t count, int32_t flags, const void* data)
{
    return new RenderBufferDX(this, RenderBuffer::kIndexBuffer, count, 0, flags, data);
}

RenderBuffer* RendererDX::CreateVertexBuffer(uint32_t count, uint32_t vertexType, int32_t flags,
                                             const void* data)
{
    return new RenderBufferDX(this, RenderBuffer::kVertexBuffer, count, vertexType, flags, data);
}

void RendererDX::SetVertexBuffer(RenderBuffer* buffer, uint32_t stream)
{
    // Stream 0 carries the geometry and stream 1 the per-instance data.
    if (stream > 1)
        return;
    auto* dx = static_cast<RenderBufferDX*>(buffer);
    // The same buffer is skipped only while it is ready; one that has lost its device buffer must
    // take the path below.
    if (dx == m_Streams[stream] && (dx == nullptr || dx->IsReady()))
        return;
    if (dx != nullptr && dx->IsReady() && dx->GetDeviceVertexBuffer() != nullptr)
    {
        m_Streams[stream] = dx;
        if (m_Cache)
            m_Cache->SetStreamSource(stream, dx->GetDeviceVertexBuffer(), 0, dx->GetDeviceStride());
        return;
    }
    // An empty stream 0 makes the draw calls return early, so nothing is drawn from the buffer
    // bound before.
    m_Streams[stream] = nullptr;
    if (dx != nullptr)
        WaitForBuffer(*dx);
}

// Shared by the vertex and index setters. A buffer that is not pending has no queued upload to
// bring forward, so it is left alone.
void RendererDX::WaitForBuffer(RenderBufferDX& buffer)
{
    // Filled but not yet on the device: what draws from it is left out of this frame, and its
    // upload goes first.
    if (!buffer.IsPending())
        return;
    HurryOnMainThread(&buffer);
    NoteWaitingDraw();
}

void RendererDX::SetIndexBuffer(RenderBuffer* buffer)
{
    auto* dx = static_cast<RenderBufferDX*>(buffer);
    if (dx == m_Indices && (dx == nullptr || dx->IsReady()))
        return;
    if (dx != nullptr && dx->IsReady() && dx->GetDeviceIndexBuffer() != nullptr)
    {
        m_Indices = dx;
        if (m_Cache)
            m_Cache->SetIndices(dx->GetDeviceIndexBuffer());
        return;
    }
    // As with the streams, a null index buffer makes indexed draws return rather than use the old
    // indices.
    m_Indices = nullptr;
    if (dx != nullptr)
        WaitForBuffer(*dx);
}

// --- Shaders ----------------------------------------------------------------------------------

void RendererDX::SetShader(int32_t stage, IShader* shader, const uint64_t* materialFlags,
                           const char* const* featureNames)
{
    if (stage != kStageVertex && stage != kStagePixel)
        return;
    // The flags are copied now, so changing them later takes another SetShader call. The name
    // table is kept and compared by address and has to stay valid until the draw.
    const uint64_t flags = materialFlags != nullptr ? *materialFlags : 0;
    BoundShader& bound = m_Shaders[stage];
    if (bound.shader == shader && bound.materialFlags == flags && bound.names == featureNames)
        return;
    // Switching between a custom vertex shader and the fixed one marks the matrices for upload
    // again. ApplyConstants also hands them to the device's own transforms only while a stage has
    // no shader.
    if (stage == kStageVertex && (bound.shader == nullptr) != (shader == nullptr))
        MarkConstants();
    bound.shader = shader;
    bound.materialFlags = flags;
    bound.names = featureNames;
    m_ShaderBound[stage] = shader != nullptr;
    // The device shader is not chosen yet, because the variant also depends on the vertex type and
    // colour write, which may change before the draw.
    m_Dirty.shaders = true;
}

// --- State application ------------------------------------------------------------------------

void RendererDX::ApplyDepthStencil()
{
    const PipelineState& s = m_State;
    m_Cache->SetRenderState(RenderState::ZEnable, s.depthFunc != CMP_ALWAYS);
    // Comparison values are passed on unchanged, so the CMP_ constants have to follow the device's
    // numbering.
    m_Cache->SetRenderState(RenderState::ZFunc, uint32_t(s.depthFunc));
    m_Cache->SetRenderState(RenderState::ZWriteEnable, s.depthWrite);
    m_Cache->SetRenderState(RenderState::StencilEnable, s.stencilEnable);
    m_Cache->SetRenderState(RenderState::TwoSidedStencilMode, s.twoSidedStencil);
    // Index 0 feeds the ordinary stencil states; index 1 feeds the counter-clockwise ones, which
    // the device uses only in two-sided mode.
    m_Cache->SetRenderState(RenderState::StencilFunc, uint32_t(s.stencilFunc[0]));
    m_Cache->SetRenderState(RenderState::CcwStencilFunc, uint32_t(s.stencilFunc[1]));
    m_Cache->SetRenderState(RenderState::StencilRef, s.stencilRef);
    m_Cache->SetRenderState(RenderState::StencilMask, s.stencilReadMask);
    m_Cache->SetRenderState(RenderState::StencilWriteMask, s.stencilWriteMask);
    // Unset operations (after a full reset) keep the device's own default.
    auto op = [](int32_t v) { return v < 1 || v > 8 ? uint32_t(Gfx::StencilKeep) : uint32_t(v); };
    m_Cache->SetRenderState(RenderState::StencilFail, op(s.stencilFail[0]));
    m_Cache->SetRenderState(RenderState::StencilZFail, op(s.stencilDepthFail[0]));
    m_Cache->SetRenderState(RenderState::StencilPass, op(s.stencilPass[0]));
    m_Cache->SetRenderState(RenderState::CcwStencilFail, op(s.stencilFail[1]));
    m_Cache->SetRenderState(RenderState::CcwStencilZFail, op(s.stencilDepthFail[1]));
    m_Cache->SetRenderState(RenderState::CcwStencilPass, op(s.stencilPass[1]));
}

void RendererDX::ApplyBlend()
{
    const BlendMode mode = m_State.blendMode;
    uint32_t source = Gfx::BlendOne;
    uint32_t dest = Gfx::BlendZero;
    switch (mode)
    {
        case kBlendReplace:
            break;
        case kBlendBlend:
            source = Gfx::BlendSrcAlpha;
            dest = Gfx::BlendInvSrcAlpha;
            break;
        case kBlendAdd:
            dest = Gfx::BlendOne;
            break;
        case kBlendAlphaAdd:
            source = Gfx::BlendSrcAlpha;
            dest = Gfx::BlendOne;
            break;
        default:
            if (mode >= 4)
            {
                // Larger modes pack two factors, the source in the low 16 bits and the destination
                // in the high 16. kBlendfactorSrcalpha below kBlendfactorOne gives the same pair
                // as kBlendAlphaAdd.
                source = BlendFactor(mode & 0xFFFF);
                dest = BlendFactor((mode >> 16) & 0xFFFF);
            }
            break;
    }
    m_Cache->SetRenderState(RenderState::AlphaBlendEnable, mode > 0);
    m_Cache->SetRenderState(RenderState::SrcBlend, source);
    m_Cache->SetRenderState(RenderState::DestBlend, dest);
    // 1 writes all channels, 0 none, and other values red alone.
    const uint8_t write = m_State.colorWrite;
    m_Cache->SetRenderState(RenderState::ColorWriteEnable,
                            write == 1 ? Gfx::ColorWriteAll
                                       : (write == 0 ? 0u : uint32_t(Gfx::ColorWriteRed)));
}

void RendererDX::ApplyRaster()
{
    m_Cache->SetRenderState(RenderState::FillMode,
                            m_State.fillMode == 0 ? Gfx::FillSolid : Gfx::FillWireframe);
    // Clamped to 0 to 2 and moved up by one, as the device's cull modes start at 1: 0 is sent as
    // 1, which is no culling, and 5 becomes 2 and is sent as 3.
    m_Cache->SetRenderState(RenderState::CullMode, uint32_t(std::clamp(m_State.cullMode, 0, 2) + 1));
    m_Cache->SetRenderState(RenderState::MultisampleAntialias, m_State.multisample);
    m_Cache->SetRenderState(RenderState::DepthBias, FloatBits(m_State.depthBias));
    m_Cache->SetRenderState(RenderState::SlopeScaleDepthBias, FloatBits(m_State.slopeScaleDepthBias));
}

void RendererDX::ApplyVertexType()
{
    if (m_Caps->GetEffectiveShaderModel() > 0)
        m_Cache->SetVertexDeclaration(m_VertexFormats ? m_VertexFormats->GetDeclaration(m_State.vertexType)
                                                      : nullptr);
    else
        m_Cache->SetFVF(m_VertexFormats ? m_VertexFormats->GetFVF(m_State.vertexType) : 0);
    // The vertex elements are part of the shader key, so a new vertex type may need another
    // variant.
    m_Dirty.shaders = true;
}

// Binds the colour and depth surfaces, then derives viewport and scissor from them. A target that
// is not on the device clears m_DrawValid; the callers then keep their dirty flags, so the next
// draw tries again.
void RendererDX::ApplyTargets()
{
    PipelineState& s = m_State;
    // At least one pass, so that slot 0 is written even when no target is counted.
    const int32_t count = std::max(s.renderTargetCount, 1);
    Gfx::Surface* first = nullptr;
    for (int32_t i = 0; i < count && i < int32_t(Gfx::kMaxRenderTargets); ++i)
    {
        Gfx::Surface* surface = nullptr;
        RenderTexture* target = s.renderTargets[i];
        if (target != nullptr)
        {
            DeviceTextureRecord* record = target->GetDeviceTexture();
            // A missing surface makes the draw invalid, whereas face 255 deliberately binds none
            // and leaves the draw valid.
            if (record == nullptr || !record->HasSurface())
                m_DrawValid = false;
            else if (s.renderTargetFaces[i] != 255)
                surface = record->colourSurfaces[s.renderTargetFaces[i] % DeviceTextureRecord::kMaxFaces];
        }
        if (i == 0 || surface != nullptr)
            m_Cache->SetRenderTarget(uint32_t(i), surface);
        if (i == 0)
            first = surface;
    }
    Gfx::Surface* depth = nullptr;
    if (s.depthTarget != nullptr)
    {
        DeviceTextureRecord* record = s.depthTarget->GetDeviceTexture();
        if (record == nullptr || !record->HasSurface())
            m_DrawValid = false;
        else if (s.depthTargetFace != 255)
            depth = record->depthSurfaces[s.depthTargetFace % DeviceTextureRecord::kMaxFaces];
    }
    m_Cache->SetDepthStencilSurface(depth);

    if (!s.customViewport)
    {
        // The whole of the surface the device draws into: a target's own size may already be
        // its next one while its surface is still being remade (a window being resized).
        s.viewport[0] = 0;
        s.viewport[1] = 0;
        // The size comes from the colour surface, else the depth surface. With neither bound it
        // falls back to the target texture's own size, and finally to 1 by 1.
        if (Gfx::Surface* bound = first != nullptr ? first : depth)
        {
            const Gfx::SurfaceDesc desc = bound->GetDesc();
            s.viewport[2] = int32_t(desc.width);
            s.viewport[3] = int32_t(desc.height);
        }
        else
        {
            RenderTexture* sizeSource = s.renderTargets[0] != nullptr ? s.renderTargets[0] : s.depthTarget;
            s.viewport[2] = sizeSource != nullptr ? int32_t(sizeSource->GetWidth()) : 1;
            s.viewport[3] = sizeSource != nullptr ? int32_t(sizeSource->GetHeight()) : 1;
        }
    }
    Gfx::Viewport viewport;
    // Negative values are raised to 0 before the cast, since -1 would turn into a huge unsigned
    // number.
    viewport.x = uint32_t(std::max(s.viewport[0], 0));
    viewport.y = uint32_t(std::max(s.viewport[1], 0));
    viewport.width = uint32_t(std::max(s.viewport[2], 0));
    viewport.height = uint32_t(std::max(s.viewport[3], 0));
    m_Cache->SetViewport(viewport);

    Gfx::Rect rect;
    if (s.scissorEnabled)
    {
        const int32_t width = s.viewport[2];
        const int32_t height = s.viewport[3];
        rect.left = std::clamp(s.scissor[0], 0, width);
        rect.top = std::clamp(s.scissor[1], 0, height);
        // The right edge is clamped from the left one upwards, so an inverted rectangle ends up
        // empty. With a width of 800, left 900 and right 100 both become 800.
        rect.right = std::clamp(s.scissor[2], rect.left, width);
        rect.bottom = std::clamp(s.scissor[3], rect.top, height);
    }
    m_Cache->SetScissorRect(rect);
    m_Cache->SetRenderState(RenderState::ScissorTestEnable, s.scissorEnabled);
}

void RendererDX::ApplySampler(uint32_t unit, BaseTexture* texture)
{
    if (texture != nullptr)
    {
        // Level 0 means point sampling without mipmaps; anything above it turns on anisotropic and
        // linear filtering.
        const uint8_t level = texture->GetFilteringLevel();
        if (level > 0)
        {
            // Mip filtering is switched on only when there is a second level to blend with.
            m_Cache->SetSamplerState(
                unit, SamplerState::MipFilter,
                uint32_t(texture->GetMipCount() > 1 ? Gfx::TextureFilter::Linear : Gfx::TextureFilter::None));
            m_Cache->SetSamplerState(unit, SamplerState::MinFilter,
                                     uint32_t(Gfx::TextureFilter::Anisotropic));
            m_Cache->SetSamplerState(unit, SamplerState::MagFilter, uint32_t(Gfx::TextureFilter::Linear));
            m_Cache->SetSamplerState(unit, SamplerState::MaxAnisotropy,
                                     std::max<uint32_t>(level, m_Caps->maxAnisotropy));
        }
        else
        {
            m_Cache->SetSamplerState(unit, SamplerState::MipFilter, uint32_t(Gfx::TextureFilter::None));
            m_Cache->SetSamplerState(unit, SamplerState::MinFilter, uint32_t(Gfx::TextureFilter::Point));
            m_Cache->SetSamplerState(unit, SamplerState::MagFilter, uint32_t(Gfx::TextureFilter::Point));
        }
        uint32_t u = Gfx::AddressClamp;
        uint32_t v = Gfx::AddressClamp;
        uint32_t w = Gfx::AddressClamp;
        // 0 wraps on all axes, 2 only along u and 3 only along v; other values keep the clamping
        // set above.
        switch (texture->GetAddressing())
        {
            case 0:
                u = v = w = Gfx::AddressWrap;
                break;
            case 2:
                u = Gfx::AddressWrap;
                break;
            case 3:
                v = Gfx::AddressWrap;
                break;
            default:
                break;
        }
        m_Cache->SetSamplerState(unit, SamplerState::AddressU, u);
        m_Cache->SetSamplerState(unit, SamplerState::AddressV, v);
        m_Cache->SetSamplerState(unit, SamplerState::AddressW, w);
    }
    // A texture with no device record yet leaves its unit empty instead of showing the one bound
    // before.
    DeviceTextureRecord* record = texture != nullptr ? texture->GetDeviceTexture() : nullptr;
    m_Cache->SetTexture(unit, record != nullptr ? record->baseTexture : nullptr);
}

void RendererDX::ApplyTextures()
{
    for (uint32_t unit = 0; unit < 16; ++unit)
    {
        BaseTexture* texture = m_State.textures[unit];
        // The comparison is by pointer, so a change to the filtering or addressing of a texture
        // already applied is not picked up until ResetRenderState clears this table.
        if (texture == m_AppliedTextures[unit])
            continue;
        ApplySampler(unit, texture);
        // Recorded even if the device texture was not there yet. Update clears the table before
        // each drawn frame, so the texture is not passed over for good.
        m_AppliedTextures[unit] = texture;
    }
    if (m_Caps->halfPixelOffset)
    {
        BaseTexture* first = m_State.textures[0];
        // Direct3D 9 places pixel centres half a pixel away from texel centres, and shaders
        // correct this with half a texel of unit 0: a width of 256 gives 0.5 / 256 = 0.001953125.
        m_FrameConstants[0][2] = first != nullptr ? 0.5f / float(first->GetWidth()) : 0.0f;
        m_FrameConstants[0][3] = first != nullptr ? 0.5f / float(first->GetHeight()) : 0.0f;
        // Sent at once because ApplyConstants uploads the frame registers only when they are
        // marked dirty, which a texture change does not do.
        SetShaderConstantsF(kStageVertex, 0, m_FrameConstants[0], 1);
        SetShaderConstantsF(kStagePixel, 0, m_FrameConstants[0], 1);
    }
    // The fixed-function pixel shader samples unit 0 only when a texture is bound there.
    m_Dirty.shaders = true;
}

// Builds a key from the vertex elements, the colour-write pass and the material flags, and asks
// each stage's shader for the matching variant. A stage without a shader uses the fixed one.
void RendererDX::ApplyShaders()
{
    ShaderFeatureKey key;
    key.vertexElements = VertexFormats::GetVertexTypeFlags(m_State.vertexType);
    key.renderFlags = PassFlagOfColorWrite(m_State.colorWrite);
    for (int32_t stage = 0; stage < 2; ++stage)
    {
        BoundShader& bound = m_Shaders[stage];
        IShader* shader = bound.shader;
        const char* const* names = bound.names;
        key.materialDefines = bound.materialFlags;
        if (shader == nullptr)
        {
            // The fixed-function pipeline, as the back end's own shaders.
            if (stage == kStageVertex)
            {
                shader = m_FixedVertexShader.get();
                key.materialDefines = 0;
                names = nullptr;
            }
            else
            {
                shader = m_FixedPixelShader.get();
                DeviceTextureRecord* record =
                    m_State.textures[0] != nullptr ? m_State.textures[0]->GetDeviceTexture() : nullptr;
                // Depends on the device texture rather than the engine's, so a texture still being
                // loaded selects the variant for no texture.
                key.materialDefines = record != nullptr && record->baseTexture != nullptr ? 1 : 0;
                names = GetBasicMaterialPixelDefineNames();
            }
        }
        void* device = shader != nullptr ? shader->GetDeviceShader(key, names) : nullptr;
        if (stage == kStageVertex)
            m_Cache->SetVertexShader(static_cast<Gfx::VertexShader*>(device));
        else
            m_Cache->SetPixelShader(static_cast<Gfx::PixelShader*>(device));
        // With a shader missing the draw is dropped. ApplyState then leaves the shaders dirty, so
        // the variant is asked for again at the next draw.
        if (device == nullptr)
            m_DrawValid = false;
    }
}

void RendererDX::ApplyConstants()
{
    if (m_FrameConstantsDirty)
    {
        SetShaderConstantsF(kStageVertex, 0, &m_FrameConstants[0][0], 4);
        SetShaderConstantsF(kStagePixel, 0, &m_FrameConstants[0][0], 4);
    }
    const bool screenSpace = m_State.screenSpace2D;
    if (screenSpace)
    {
        // At least 1, because both sizes are divisors below.
        const int32_t width = std::max(m_State.viewport[2], 1);
        const int32_t height = std::max(m_State.viewport[3], 1);
        // The screen-space matrices depend only on the viewport size, so a run of 2D draws uploads
        // them once.
        if (!m_ScreenSpaceUploaded || width != m_ScreenSpaceSize[0] || height != m_ScreenSpaceSize[1])
        {
            // Pixel-exact: pixel (x, y) of the viewport maps to its own pixel, rows from the top.
            Matrix4 projection;
            // With a width of 800, x = 0 maps to -1 and x = 800 to 1. The negative y scale turns
            // the axis over: at a height of 600, y = 0 maps to 1 and y = 600 to -1.
            projection.m[0][0] = 2.0f / float(width);
            projection.m[1][1] = -2.0f / float(height);
            projection.m[3][0] = -1.0f;
            projection.m[3][1] = 1.0f;
            const float position[4] = {0, 0, 0, 1};
            SetShaderConstantsF(kStageVertex, 4, position, 1);
            UploadMatrix(kStageVertex, 5, Matrix4::Identity());
            UploadMatrix(kStageVertex, 9, projection);
            m_ScreenSpaceUploaded = true;
            m_ScreenSpaceSize[0] = width;
            m_ScreenSpaceSize[1] = height;
        }
        // The view and projection registers now hold the 2D values, so the 3D matrices stay marked
        // and the next 3D draw puts them back.
        m_ViewProjectionDirty = true;
    }
    else
    {
        // The 3D matrices use the same registers, so the next 2D draw must upload its own again.
        m_ScreenSpaceUploaded = false;
        if (m_ViewProjectionDirty)
        {
            const float position[4] = {m_CameraPosition.x, m_CameraPosition.y, m_CameraPosition.z, 1.0f};
            SetShaderConstantsF(kStageVertex, 4, position, 1);
            UploadMatrix(kStageVertex, 5, m_View);
            UploadMatrix(kStageVertex, 9, m_Projection);
            SetShaderConstantsF(kStagePixel, 4, position, 1);
        }
    }
    // The world matrix applies in screen-space mode too, before the pixel-to-clip projection: a
    // 2D transform (a scaled page's text) is set as the world matrix.
    if (m_WorldDirty)
        UploadMatrix(kStageVertex, 13, m_World);
    if (!m_ShaderBound[kStageVertex] || !m_ShaderBound[kStagePixel])
    {
        // The fixed-function transforms, kept for whoever reads the device state back.
        if (m_WorldDirty)
            m_Device->SetTransform(Gfx::TransformType::World, &m_World.m[0][0]);
        if (m_ViewProjectionDirty && !screenSpace)
        {
            m_Device->SetTransform(Gfx::TransformType::View, &m_View.m[0][0]);
            m_Device->SetTransform(Gfx::TransformType::Projection, &m_Projection.m[0][0]);
        }
    }
    // In screen-space mode the flags are left set, so 2D draws repeat some uploads;
    // SetShaderConstantsF drops those whose data has not changed.
    if (!screenSpace)
    {
        m_FrameConstantsDirty = false;
        m_ViewProjectionDirty = false;
        m_WorldDirty = false;
    }
}

// Brings the device up to date before a draw. Blend, vertex type and textures can each mark the
// shaders dirty, so shaders come after them. Constants come last, because screen-space mode needs
// the viewport that ApplyTargets works out. Callers must check m_DrawValid afterwards.
void RendererDX::ApplyState()
{
    m_DrawValid = true;
    if (m_Dirty.depthStencil)
    {
        ApplyDepthStencil();
        m_Dirty.depthStencil = false;
    }
    if (m_Dirty.blend)
    {
        ApplyBlend();
        m_Dirty.blend = false;
        // The colour write picks the shader's pass variant.
        m_Dirty.shaders = true;
    }
    if (m_Dirty.raster)
    {
        ApplyRaster();
        m_Dirty.raster = false;
    }
    if (m_Dirty.vertexType)
    {
        ApplyVertexType();
        m_Dirty.vertexType = false;
    }
    if (m_Dirty.targets || m_Dirty.viewport || m_Dirty.scissor || m_Dirty.screenSpace2D)
    {
        ApplyTargets();
        // Cleared only when the targets were bound in full, so one that is still being made is
        // tried again at the next draw.
        if (m_DrawValid)
            m_Dirty.targets = m_Dirty.viewport = m_Dirty.scissor = m_Dirty.screenSpace2D = false;
    }
    if (m_Dirty.textures)
    {
        ApplyTextures();
        m_Dirty.textures = false;
    }
    // A picture still on its way draws as nothing: the frame is not drawn in full, and its
    // upload goes first.
    const int32_t units = std::min(m_State.textureCount, 16);
    for (int32_t unit = 0; unit < units; ++unit)
        if (BaseTexture* texture = m_State.textures[unit]; texture != nullptr && !texture->IsReady() && texture->Hurry())
            NoteWaitingDraw();
    if (m_Dirty.shaders)
    {
        ApplyShaders();
        // An invalid draw keeps the flag, so a variant that was not available is looked up again.
        if (m_DrawValid)
            m_Dirty.shaders = false;
    }
    // Alpha testing belongs to the pixel shader on this device; the states are kept for readers.
    if (!m_ShaderBound[kStagePixel])
    {
        m_Cache->SetRenderState(RenderState::AlphaTestEnable, m_State.alphaFunc != CMP_ALWAYS);
        m_Cache->SetRenderState(RenderState::AlphaFunc, uint32_t(std::max(m_State.alphaFunc, 1)));
        m_Cache->SetRenderState(RenderState::AlphaRef, 128);
    }
    else
    {
        m_Cache->SetRenderState(RenderState::AlphaFunc, CMP_ALWAYS);
    }
    ApplyConstants();
}

// Sets the stream frequencies for instancing and skips the work when the count is unchanged, which
// relies on ResetRenderState keeping m_InstanceCount in step with the device.
void RendererDX::SetInstanceCount(uint32_t count)
{
    if (count == m_InstanceCount)
        return;
    m_InstanceCount = count;
    if (count > 1)
    {
        // For a count of 50 the indexed geometry of stream 0 is repeated 50 times, while stream 1
        // moves on by one element per instance.
        m_Cache->SetStreamSourceFreq(0, Gfx::StreamIndexedData | count);
        m_Cache->SetStreamSourceFreq(1, Gfx::StreamInstanceData | 1);
    }
    else
    {
        m_Cache->SetStreamSourceFreq(0, 1);
        m_Cache->SetStreamSourceFreq(1, 1);
    }
}

// --- Clears and draws -------------------------------------------------------------------------

void RendererDX::ClearTarget(uint8_t index)
{
    if (!m_Cache)
        return;
    m_DrawValid = true;
    if (m_Dirty.blend)
    {
        ApplyBlend();
        m_Dirty.blend = false;
        // ApplyState will not see the blend flag any more, so the shader variant that depends on
        // colour write has to be marked here.
        m_Dirty.shaders = true;
    }
    // A device clear is limited by the viewport and scissor, so pending changes to them have to be
    // applied first.
    if (m_Dirty.targets || m_Dirty.viewport || m_Dirty.scissor)
    {
        ApplyTargets();
        if (m_DrawValid)
            m_Dirty.targets = m_Dirty.viewport = m_Dirty.scissor = false;
    }
    if (index >= PipelineState::kMaxTargets || m_State.renderTargets[index] == nullptr || !m_DrawValid)
        return;
    DeviceTextureRecord* record = m_State.renderTargets[index]->GetDeviceTexture();
    if (record == nullptr || !record->HasSurface())
        return;
    m_Device->Clear(Gfx::ClearTarget, static_cast<uint32_t>(m_ClearColor), 1.0f, 0);
}

void RendererDX::Clear(bool depth, bool stencil)
{
    if (!m_Cache)
        return;
    m_DrawValid = true;
    if (m_Dirty.targets || m_Dirty.viewport || m_Dirty.scissor)
    {
        ApplyTargets();
        if (m_DrawValid)
            m_Dirty.targets = m_Dirty.viewport = m_Dirty.scissor = false;
    }
    if (m_State.depthTarget == nullptr || !m_DrawValid)
        return;
    DeviceTextureRecord* record = m_State.depthTarget->GetDeviceTexture();
    if (record == nullptr || !record->HasSurface())
        return;
    // Either part can be cleared alone, and with neither asked for the device is not called. Depth
    // is cleared to 1.0, the far end, and stencil to 0.
    const uint32_t flags = (depth ? Gfx::ClearZBuffer : 0u) | (stencil ? Gfx::ClearStencil : 0u);
    if (flags != 0)
        m_Device->Clear(flags, 0, 1.0f, 0);
}

void RendererDX::ResolveTo(RenderTexture* texture)
{
    if (texture == nullptr || !m_Device)
        return;
    // Loading comes first, because the test below skips a texture that is not ready.
    texture->MakeLoaded();
    RenderTexture* source = m_State.renderTargets[0];
    if (!texture->IsReady() || source == nullptr)
        return;
    DeviceTextureRecord* from = source->GetDeviceTexture();
    DeviceTextureRecord* to = texture->GetDeviceTexture();
    if (from == nullptr || to == nullptr || from->colourSurfaces[0] == nullptr ||
        to->colourSurfaces[0] == nullptr)
        return;
    // Null rectangles mean the whole of both surfaces, so the picture is scaled if their sizes
    // differ. A multisampled source is resolved in the same step.
    m_Device->StretchRect(from->colourSurfaces[0], nullptr, to->colourSurfaces[0], nullptr,
                          Gfx::TextureFilter::Linear);
}

void RendererDX::Draw(uint32_t vertexCount, uint32_t startVertex)
{
    // Stream 0 is also empty when its buffer was not ready at binding, and the draw is then left
    // out.
    if (m_Streams[0] == nullptr || !m_Cache)
        return;
    ApplyState();
    if (!m_DrawValid)
        return;
    // Removes the stream frequencies an earlier instanced draw may have left, which would
    // otherwise repeat this one.
    SetInstanceCount(1);
    const uint32_t primitives = PrimitiveCount(m_State.primitiveType, vertexCount);
    if (primitives == 0)
        return;
    ++m_DeviceDraws;
    // The engine counts primitive types from 0 and the device from 1.
    m_Device->DrawPrimitive(static_cast<Gfx::PrimitiveType>(m_State.primitiveType + 1), startVertex,
                            primitives);
}

void RendererDX::DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex)
{
    DrawIndexedInstanced(1, indexCount, startIndex, baseVertex);
}

void RendererDX::DrawInstanced()
{
    if (m_Cache)
        ApplyState();
    // Stream-frequency instancing in Direct3D 9 works with indexed draws only, so this logs an
    // error and issues no draw.
    KS_LOG(ERROR, Keystone::DX9::RendererDX::DrawInstanced, 1, "%s",
           "Non-Indexed Instanced isn't supported on DX9");
}

void RendererDX::DrawIndexedInstanced(uint32_t instanceCount, uint32_t indexCount, uint32_t startIndex,
                                      int32_t baseVertex)
{
    if (m_Streams[0] == nullptr || m_Indices == nullptr || !m_Cache)
        return;
    // More than one instance needs per-instance data in stream 1, so without it nothing is drawn.
    if (instanceCount > 1 && m_Streams[1] == nullptr)
        return;
    ApplyState();
    if (!m_DrawValid)
        return;
    SetInstanceCount(instanceCount);
    const uint32_t primitives = PrimitiveCount(m_State.primitiveType, indexCount);
    if (primitives == 0)
        return;
    ++m_DeviceDraws;
    // The device is told how many vertices lie after the base: 1000 in the buffer with a base of
    // 200 gives 800. The 64-bit subtraction cannot wrap, and a base beyond the end gives 0.
    const int64_t vertices = int64_t(m_Streams[0]->GetCount()) - baseVertex;
    m_Device->DrawIndexedPrimitive(static_cast<Gfx::PrimitiveType>(m_State.primitiveType + 1), baseVertex, 0,
                                   uint32_t(std::max<int64_t>(vertices, 0)), startIndex, primitives);
}

} // namespace Keystone::DX9
