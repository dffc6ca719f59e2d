// Keystone::Renderer: the API-free base of the one renderer plugin (class key "Renderer",
// lifecycle plugin, priority -1). It owns the frame, a shadow copy of the pipeline state in
// which every setter only records a value and marks a dirty group, the render-layer registry,
// the device-object registry, the renderer tasks and the main-thread queue. The device back end
// (Keystone::DX9::RendererDX) derives from it and applies the dirty groups before each draw or
// clear. The renderer publishes itself as the process-wide renderer (Renderer::Get).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/kernel/Lock.h"
#include "engine/kernel/Math.h"
#include "engine/kernel/PluginNode.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/RendererInterfaces.h"
#include "engine/render/RendererTasks.h"
#include "engine/render/ShaderParams.h"

namespace Keystone
{

class BaseTexture;
class Camera;
class IShader;
class RenderBuffer;
class RenderScene;
class RenderTexture;
class Script;

namespace Platform
{
struct WindowEvent;
}

// The device capability record; the back end fills it.
struct RendererCaps
{
    uint16_t maxTextureUnits = 0;
    uint32_t maxTextureSize = 256;
    uint32_t maxVolumeTextureSize = 0;
    uint32_t maxCubeTextureSize = 0;
    uint8_t maxAnisotropy = 0;
    bool compressedTextures = false;
    bool hwShadowMaps = false;
    bool depthTextureShadowMaps = false;
    bool halfPixelOffset = false;
    uint8_t maxMultisample = 1;
    uint8_t maxRenderTargets = 1;
    bool fp16RenderTargets = false;
    bool fp16Blending = false;
    uint8_t minShaderModel = 0;
    uint8_t shaderModelLimit = 255;
    uint8_t shaderModel = 0;
    bool softwareVertexProcessing = false;
    bool integerConstants = false;
    bool extendedVertexConstants = false;
    bool shaderModel3 = false;

    uint8_t GetEffectiveShaderModel() const
    {
        return shaderModel < shaderModelLimit ? shaderModel : shaderModelLimit;
    }
};

// The pipeline-state shadow. Fields hold "unset" values after a full reset so that the first
// setter call marks its group.
struct PipelineState
{
    static constexpr int kMaxTextures = 32;
    static constexpr int kMaxTargets = 8;

    int32_t depthFunc = -1;
    float depthBias = 0.0f;
    float slopeScaleDepthBias = 0.0f;
    bool depthWrite = false;
    bool stencilEnable = false;
    bool twoSidedStencil = false;
    int32_t stencilFunc[2] = {-1, -1};
    int32_t stencilFail[2] = {-1, -1};
    int32_t stencilDepthFail[2] = {-1, -1};
    int32_t stencilPass[2] = {-1, -1};
    uint32_t stencilReadMask = 0xFFFFFFFFu;
    uint32_t stencilWriteMask = 0xFFFFFFFFu;
    uint32_t stencilRef = 0xFFFFFFFFu;
    ColorWrite colorWrite = 1;
    BlendMode blendMode = -1;
    int32_t alphaFunc = -1;
    uint8_t alphaRef = 255;
    bool multisample = true;
    int32_t fillMode = -1;
    int32_t cullMode = -1;
    int32_t primitiveType = -1;
    uint32_t vertexType = 0xFFFFFFFFu;
    BaseTexture* textures[kMaxTextures] = {};
    int32_t textureCount = 0;
    bool textureMatrixEnabled[kMaxTextures] = {};
    Matrix4 textureMatrix[kMaxTextures];
    RenderTexture* renderTargets[kMaxTargets] = {};
    uint8_t renderTargetFaces[kMaxTargets] = {};
    int32_t renderTargetCount = 0;
    RenderTexture* depthTarget = nullptr;
    uint8_t depthTargetFace = 0;
    bool customViewport = false;
    int32_t viewport[4] = {};
    bool scissorEnabled = false;
    int32_t scissor[4] = {};
    bool screenSpace2D = false;
};

// One byte per state group.
struct DirtyGroups
{
    bool depthStencil = false;
    bool blend = false;
    bool raster = false;
    bool vertexType = false;
    bool textures = false;
    bool targets = false;
    bool shaders = false; // the back end's
    bool viewport = false;
    bool scissor = false;
    bool screenSpace2D = false;
};

class Renderer : public PluginNode, public ICriticalSection
{
    KS_PLUGIN_CLASS(Renderer, "Renderer")

public:
    static constexpr int32_t kMaxRenderLayers = 32; // 31 usable: the table ends with an empty slot
    static constexpr int32_t kBackBufferHandle = -1;

    Renderer();
    ~Renderer() override;

    // The process-wide renderer, or null.
    static Renderer* Get();

    // --- Plugin --------------------------------------------------------------------------
    void Declare(const char* key) override;
    void onCreate() override;
    void onAllPluginsInit() override;
    void onPreUninit() override;
    void onAllPluginsUninit() override;
    void onInit() override;
    void Update() override;
    void onUninit() override;
    const char* GetDescription() const override { return "RendererBase"; }
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }

    // --- Render layers (process-wide) -----------------------------------------------------
    // Appends a layer; the index, or -1 (with an error) when 31 are already registered.
    static int32_t RegisterRenderLayer(const char* name);
    static int32_t GetRenderLayerCount();
    static const char* GetRenderLayerName(int32_t index);
    static void ClearRenderLayers();

    // --- Display modes (process-wide, filled once) ---------------------------------------
    using DisplayModeSet = std::set<std::pair<uint16_t, uint16_t>>;
    static void GetDisplayModes(DisplayModeSet* out);
    // The modes held so far, without asking the display (0 until the first GetDisplayModes).
    static std::size_t GetDisplayModeCount();
    static float GetDisplayAspectRatio();
    // The game's aspect setting rewrites the aspect full-screen cameras take.
    static void SetDisplayAspectRatio(float aspect);
    // The display's width / height over the display aspect ratio (back buffer in full screen,
    // desktop in a window); 1 when either is unknown. Full-screen pictures and the game
    // renderer's cameras correct their width by it.
    float GetDisplayAspectScale() const;
    // Tests: replace the modes the display reports.
    static void SetDisplayModesForTests(const DisplayModeSet& modes);

    // --- Frame and device ------------------------------------------------------------------
    virtual void RenderDefault();
    virtual int32_t GetShaderCacheVersion() const { return 0; }
    // A camera the renderer keeps of its own by index (a game renderer's shadow cameras); none
    // here.
    virtual Camera* GetActiveCamera(int32_t index) const { return nullptr; }
    virtual void CreateVertexDeclarations(uint32_t vertexType) {}
    virtual void ResetRenderState(bool full);
    virtual void RequestReset() { m_ResetRequested = true; }
    virtual void CheckResolution();
    virtual void RequestCheckResolution() { m_CheckResolutionRequested = true; }
    virtual void CreateDevice();
    virtual void ReleaseDevice();
    virtual void PresentFrame() {}

    // --- State setters: record and mark a group -------------------------------------------
    virtual void SetMatrix(int32_t type, const Matrix4& matrix) {}
    void SetDepthFunc(int32_t func);
    void SetDepthBias(float bias, float slopeScale);
    void SetDepthWrite(bool write);
    void SetStencilEnable(bool enable, bool twoSided);
    void SetStencilFunc(int32_t front, int32_t back);
    void SetStencilRef(uint32_t ref);
    void SetStencilMask(uint32_t read, uint32_t write);
    void SetStencilOp(int32_t fail, int32_t depthFail, int32_t pass, uint8_t face);
    void SetColorWrite(uint8_t colorWrite);
    void SetBlendMode(BlendMode mode);
    void SetAlphaFunc(int32_t func);
    void SetAlphaRef(uint8_t ref);
    void SetMultisample(bool on);
    void SetFillMode(int32_t mode);
    void SetCullMode(int32_t mode);
    void SetPrimitiveType(int32_t type);
    void SetVertexType(uint8_t type, uint8_t secondary, uint8_t set);
    void SetScreenSpace2D(bool on);
    void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height);
    void ClearViewport();
    void SetScissor(bool enable, int32_t left, int32_t top, int32_t right, int32_t bottom);

    virtual void SetShaderConstantsF(int32_t stage, int32_t reg, const float* data, uint32_t count) {}
    virtual void SetShaderConstantsI(int32_t stage, int32_t reg, const int32_t* data, uint32_t count) {}
    virtual void SetShaderConstantsB(int32_t stage, int32_t reg, const int32_t* data, uint32_t count) {}
    virtual void SetShaderConstants(int32_t stage, int32_t reg, const void* data, uint32_t bytes) {}
    virtual void BeginRender() {}
    virtual void ClearTarget(uint8_t index) {}
    virtual void Clear(bool depth, bool stencil) {}

    // --- Buffers ---------------------------------------------------------------------------
    virtual RenderBuffer* CreateIndexBuffer(uint32_t count, int32_t flags, const void* data);
    virtual RenderBuffer* CreateVertexBuffer(uint32_t count, uint32_t vertexType, int32_t flags,
                                             const void* data);
    virtual RenderBuffer* CreateSecondaryVertexBuffer(uint32_t count, uint32_t kind, int32_t flags,
                                                      const void* data);
    virtual void DrawBuffers(RenderBuffer* vertexBuffer, RenderBuffer* indexBuffer, uint32_t indexCount);

    // --- Textures and targets ----------------------------------------------------------------
    void SetTexture(uint32_t unit, BaseTexture* texture);
    BaseTexture* GetTexture(uint32_t unit) const { return unit < 32 ? m_State.textures[unit] : nullptr; }
    void SetTextureMatrix(uint32_t unit, const Matrix4* matrix);
    void ClearTextures(uint32_t first, uint32_t count);
    // target: null clears the slot; kBackBufferTarget means the back buffer.
    void SetRenderTarget(RenderTexture* target, uint32_t index, uint8_t face);
    void SetDepthTarget(RenderTexture* target, uint8_t face);
    static RenderTexture* const kBackBufferTarget; // the -1 handle
    virtual void ResolveTo(RenderTexture* texture) {}

    // --- Drawing -----------------------------------------------------------------------------
    virtual void SetVertexBuffer(RenderBuffer* buffer, uint32_t stream) {}
    virtual void SetIndexBuffer(RenderBuffer* buffer) {}
    virtual void Draw(uint32_t vertexCount, uint32_t startVertex) {}
    virtual void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) {}
    virtual void DrawInstanced() {}
    virtual void DrawIndexedInstanced(uint32_t instanceCount, uint32_t indexCount, uint32_t startIndex,
                                      int32_t baseVertex)
    {
    }
    virtual void SetShader(int32_t stage, IShader* shader, const uint64_t* materialFlags,
                           const char* const* featureNames)
    {
    }
    virtual void CheckCaps() {}
    virtual void ReleaseSwapChainSurfaces() {}

    // --- Named targets (a subclass may fill the list) ---------------------------------------
    std::size_t GetNamedTargetCount() const { return m_NamedTargets.size(); }
    std::string GetNamedTargetName(std::size_t index) const { return m_NamedTargets[index].first; }
    RenderTexture* GetNamedTarget(std::size_t index) const { return m_NamedTargets[index].second; }

    // --- Device objects, main-thread queue, tasks ---------------------------------------------
    void RegisterDeviceObject(IRendererResource* object);
    void UnregisterDeviceObject(IRendererResource* object);
    std::size_t GetDeviceObjectCount();
    void PostToMainThread(INotify* object) { m_MainThreadQueue.Post(object); }
    // Posts before everything queued: a frame is waiting for it.
    void PostToMainThreadFirst(INotify* object) { m_MainThreadQueue.PostFirst(object); }
    // Moves the object's queued calls to the front: a frame is waiting for them.
    bool HurryOnMainThread(INotify* object) { return m_MainThreadQueue.MoveToFront(object); }
    void RemoveFromMainThread(INotify* object) { m_MainThreadQueue.Remove(object); }
    uint32_t ProcessMainThreadCalls(bool all) { return m_MainThreadQueue.Process(all); }
    MainThreadQueue& GetMainThreadQueue() { return m_MainThreadQueue; }
    bool AddRendererTask(IRendererTask* task) { return m_Tasks.AddTask(task); }
    void RemoveRendererTask(IRendererTask* task) { m_Tasks.RemoveTask(task); }
    void SignalTasks() { m_Tasks.SignalTasks(); }
    void WaitTasks() { m_Tasks.WaitTasks(); }
    RendererTaskRunner& GetTaskRunner() { return m_Tasks; }

    // --- Queries -----------------------------------------------------------------------------
    const PipelineState& GetState() const { return m_State; }
    const DirtyGroups& GetDirty() const { return m_Dirty; }
    DirtyGroups& _GetDirty() { return m_Dirty; }
    RendererCaps* GetCaps() { return m_Caps; }
    // The fixed-function material and light slots the materials write (ShaderParams).
    RendererFixedFunction& GetFixedFunction() { return m_FixedFunction; }
    bool IsDeviceReady() const { return m_DeviceReady; }
    bool IsPaused() const { return m_Paused; }
    void SetPaused(bool paused) { m_Paused = paused; }
    bool IsResetRequested() const { return m_ResetRequested; }
    bool IsInFrame() const { return m_InFrame; }

    // --- Whether a frame drew in full ---------------------------------------------------------
    // A draw left out, or drawn without a texture, because a shader variant or a picture it
    // needs is still being made ready (not one that failed): the back end notes each as it
    // meets it.
    void NoteWaitingDraw() { ++m_FrameWaits; }
    // The drawn frames so far, and how many waiting draws the last of them met (0: it drew
    // everything it was asked to draw).
    uint64_t GetDrawnFrameCount() const { return m_DrawnFrames; }
    uint32_t GetLastFrameWaits() const { return m_LastFrameWaits; }
    uint64_t GetRenderTime() const { return m_RenderTime; }
    RenderScene* GetDefaultRenderScene() const { return m_DefaultRenderScene; }
    RenderScene* GetCurrentRenderScene() const { return m_CurrentRenderScene; }
    void SetCurrentRenderScene(RenderScene* scene) { m_CurrentRenderScene = scene; }
    uint32_t GetClearColor() const { return static_cast<uint32_t>(m_ClearColor); }
    void SetClearColor(uint32_t argb) { m_ClearColor = static_cast<int32_t>(argb); }
    int32_t GetMask() const { return m_Mask; }
    void SetMask(int32_t mask) { m_Mask = mask; }
    bool GetVSync() const { return m_VSync; }
    void SetVSync(bool on) { m_VSync = on; }
    bool IsFogEnabled() const { return m_FogEnabled; }
    bool IsVerticalFogEnabled() const { return m_VerticalFogEnabled; }
    const Vector4& GetFogOptions() const { return m_FogOptions; }
    const Vector4& GetFogColor() const { return m_FogColor; }
    const Vector4& GetVerticalFogColor() const { return m_VerticalFogColor; }
    const uint8_t* GetColorShifts() const { return m_ColorShifts; }
    uint16_t GetBackBufferWidth() const { return m_AppliedWidth; }
    uint16_t GetBackBufferHeight() const { return m_AppliedHeight; }
    uint8_t GetAppliedSampleCount() const { return m_AppliedSamples; }
    bool IsAppliedFullscreen() const { return m_AppliedFullscreen; }
    // The window state the next reset applies (tools and tests without an application).
    void SetAppliedWindowState(uint16_t width, uint16_t height, uint8_t samples, bool fullscreen)
    {
        m_AppliedWidth = width;
        m_AppliedHeight = height;
        m_AppliedSamples = samples;
        m_AppliedFullscreen = fullscreen;
    }
    RenderTexture* GetBackBufferTarget() const { return m_BackBufferTarget; }
    RenderTexture* GetDepthBufferTarget() const { return m_DepthBufferTarget; }
    Script* GetRenderScript() const { return m_RenderScript; }
    // Packs a colour of floats (1.0 = full) at the renderer's channel shifts: each x 255,
    // truncated, clamped to 0..255.
    uint32_t PackColor(float r, float g, float b, float a) const;

    // --- Attribute setters and script methods --------------------------------------------------
    void SetClearColorCB(const SValue& value, uint32_t index);
    void SetForceWireframeCB(const SValue& value, uint32_t index);
    void SetForceCullModeCB(const SValue& value, uint32_t index);
    void SetForceDepthWriteCB(const SValue& value, uint32_t index);
    void SetInvertFrontFaceCB(const SValue& value, uint32_t index);
    void SetMaxShaderModelCB(const SValue& value, uint32_t index);
    void SetRenderScriptCB(const SValue& value, uint32_t index);
    void IgnoreWriteCB(const SValue& value, uint32_t index) {}

    // Script methods: "Render" draws the default render scene with the current "Mask"; "SetTexture"
    // makes the texture loaded first; "SetBlendMode" knows "Replace", "Blend" and "Add" only.
    void RenderDefaultScene();
    void SetTextureFromScript(int32_t unit, const SValue& texture);
    void SetBlendModeByName(const std::string& name);

    // Window events: minimise pauses and requests a reset, restore and resize check the size.
    static bool WindowHook(void* context, const Platform::WindowEvent& event);
    // The texture a script argument names, or null (textures are not script objects yet).
    static BaseTexture* TextureFromScript(const SValue& value);

protected:
    // Marks a group when a stored value changed.
    template <class T>
    static bool Store(T& field, const T& value)
    {
        if (field == value)
            return false;
        field = value;
        return true;
    }

    PipelineState m_State;
    DirtyGroups m_Dirty;
    RendererCaps* m_Caps = nullptr;
    RendererFixedFunction m_FixedFunction;
    bool m_DeviceReady = false;
    bool m_Paused = true;
    bool m_CheckResolutionRequested = false;
    bool m_InFrame = false;
    bool m_ResetRequested = false;
    bool m_AppliedFullscreen = false;
    uint16_t m_AppliedWidth = 0;
    uint16_t m_AppliedHeight = 0;
    uint8_t m_AppliedSamples = 0;
    uint64_t m_RenderTime = 0;
    uint32_t m_FrameWaits = 0;
    uint32_t m_LastFrameWaits = 0;
    uint64_t m_DrawnFrames = 0;
    RenderScene* m_DefaultRenderScene = nullptr;
    RenderScene* m_CurrentRenderScene = nullptr;
    Script* m_RenderScript = nullptr;
    std::vector<IRendererResource*> m_DeviceObjects;
    std::vector<std::pair<std::string, RenderTexture*>> m_NamedTargets;
    MainThreadQueue m_MainThreadQueue;
    RendererTaskRunner m_Tasks;
    RenderTexture* m_BackBufferTarget = nullptr;
    RenderTexture* m_DepthBufferTarget = nullptr;
    uint8_t m_ColorShifts[4] = {16, 8, 0, 24}; // red, green, blue, alpha bit positions
    bool m_LayersRegistered = false;
    bool m_HookInstalled = false;

    // Attributes.
    int32_t m_BackBuffer = -1;
    int32_t m_DepthBuffer = -1;
    int32_t m_ClearColor = 0;
    bool m_VSync = true;
    int32_t m_ForceWireframe = -1;
    int32_t m_ForceCullMode = -1;
    int32_t m_ForceDepthWrite = -1;
    bool m_InvertFrontFace = false;
    int32_t m_MaxShaderModel = 255;
    String m_RenderScriptName;
    int32_t m_Mask = 1;
    Vector4 m_FogOptions{100, 200, -20, 0};
    Vector4 m_FogColor{};
    Vector4 m_VerticalFogColor{};
    bool m_FogEnabled = true;
    bool m_VerticalFogEnabled = false;

private:
    void ApplyCullMode(int32_t mode);
    // Binds a target slot (null clears it); true when a target was bound. A target whose device
    // data is not ready changes nothing.
    bool BindTargetSlot(RenderTexture*& slot, uint8_t& slotFace, RenderTexture* target, uint8_t face);
    void ReleaseRenderScript();
};

} // namespace Keystone
