#pragma once
// Internal: the GL implementation of the device and its objects.

#include "platform/gfx/Device.h"
#include "platform/gfx/detail/GlCommon.h"
#include "platform/gfx/detail/ShaderTranslate.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace Keystone::Gfx::Detail
{

class DeviceGL;

// The context a device renders with: EGL surfaceless or an SDL window.
class ContextBackend
{
public:
    virtual ~ContextBackend() = default;
    virtual bool MakeCurrent() = 0;
    virtual bool IsCurrent() const = 0;
    virtual void ReleaseCurrent() = 0;
    virtual bool HasWindow() const = 0;
    // Whether what is swapped into the window reaches a display anybody can see: false for
    // headless contexts and for windows of the off-screen and dummy video drivers.
    virtual bool IsShown() const = 0;
    virtual void GetWindowSize(uint32_t& width, uint32_t& height) const = 0;
    virtual void SetVsync(bool on) = 0;
    // Whether Swap waits for the display: vsync asked for, taken by the driver, and a display
    // that refreshes (not an off-screen video driver).
    virtual bool SwapWaits() const = 0;
    virtual void Swap() = 0;
};

std::unique_ptr<ContextBackend> CreateEglBackend(std::string& error);
// Whether the surfaceless display of the headless devices is initialised (one of them is alive).
bool IsSurfacelessDisplayOpen();
std::unique_ptr<ContextBackend> CreateSdlBackend(SDL_Window* window, std::string& error);

// Every object made by a device is registered with it, so that the device can drop its GL names when it
// goes away first, and unbind it from the device state when the object goes away first.
class GlResource
{
public:
    explicit GlResource(DeviceGL* device);
    virtual ~GlResource();
    GlResource(const GlResource&) = delete;
    GlResource& operator=(const GlResource&) = delete;
    // Deletes the GL names; called on the owner thread with the context current.
    virtual void DropGl() = 0;
    DeviceGL* device = nullptr;

protected:
    void Unregister(); // call first in the most-derived destructor
};

class TextureStorage;

class SurfaceGL final : public Surface, public GlResource
{
public:
    enum class Kind
    {
        TextureLevel, // a level (and face) of a texture
        Renderbuffer, // render target or depth-stencil surface, possibly multisampled
        Plain,        // CPU memory only (off-screen plain)
    };
    SurfaceGL(DeviceGL* device, Kind kind, const SurfaceDesc& desc);
    ~SurfaceGL() override;
    SurfaceDesc GetDesc() const override { return desc; }
    Result LockRect(LockedRect& out, const Rect* rect, uint32_t flags) override;
    Result UnlockRect() override;
    void DropGl() override;
    // Attaches this surface to the bound draw framebuffer at the attachment point.
    void Attach(GLenum target, GLenum attachment) const;

    Kind kind;
    SurfaceDesc desc;
    GLuint renderbuffer = 0;
    TextureStorage* owner = nullptr; // TextureLevel
    uint32_t face = 0, level = 0;
    std::vector<uint8_t> memory; // Plain
    bool locked = false;
};

// GL texture with a CPU copy of every level (what a managed D3D texture keeps), so locks need no GL
// read-back. Render-target and depth textures have no copy and cannot be locked.
class TextureStorage : public GlResource
{
public:
    TextureStorage(DeviceGL* device, ResourceType type, uint32_t width, uint32_t height, uint32_t depth,
                   uint32_t levels, uint32_t usage, Format format);
    ~TextureStorage() override;
    Result Init(); // creates the GL texture
    void DropGl() override;
    Result Lock(uint32_t face, uint32_t level, const Box& box, bool wholeLevel, uint32_t flags,
                LockedBox& out);
    Result Unlock(uint32_t face, uint32_t level);
    uint32_t LevelWidth(uint32_t level) const { return std::max(1u, width >> level); }
    uint32_t LevelHeight(uint32_t level) const { return std::max(1u, height >> level); }
    uint32_t LevelDepth(uint32_t level) const { return std::max(1u, depth >> level); }
    bool Lockable() const { return (usage & (UsageRenderTarget | UsageDepthStencil)) == 0; }
    GLenum Target() const;

    ResourceType type;
    uint32_t width, height, depth, levels, usage;
    Format format;
    GLuint texture = 0;
    bool decodeDxt = false;
    struct LevelData
    {
        std::vector<uint8_t> bytes;
        bool locked = false;
        Box box;
    };
    std::vector<LevelData> data;                      // [face * levels + level]
    std::vector<std::unique_ptr<SurfaceGL>> surfaces; // [face * levels + level]

private:
    void Upload(uint32_t face, uint32_t level, const Box& box);
};

class TextureGL final : public Texture
{
public:
    explicit TextureGL(std::unique_ptr<TextureStorage> s) : storage(std::move(s)) {}
    ResourceType GetType() const override { return ResourceType::Texture; }
    Format GetFormat() const override { return storage->format; }
    uint32_t GetLevelCount() const override { return storage->levels; }
    uint32_t GetUsage() const override { return storage->usage; }
    Result GetLevelDesc(uint32_t level, SurfaceDesc& out) const override;
    Surface* GetSurfaceLevel(uint32_t level) override;
    Result LockRect(uint32_t level, LockedRect& out, const Rect* rect, uint32_t flags) override;
    Result UnlockRect(uint32_t level) override;
    std::unique_ptr<TextureStorage> storage;
};

class CubeTextureGL final : public CubeTexture
{
public:
    explicit CubeTextureGL(std::unique_ptr<TextureStorage> s) : storage(std::move(s)) {}
    ResourceType GetType() const override { return ResourceType::CubeTexture; }
    Format GetFormat() const override { return storage->format; }
    uint32_t GetLevelCount() const override { return storage->levels; }
    uint32_t GetUsage() const override { return storage->usage; }
    Result GetLevelDesc(uint32_t level, SurfaceDesc& out) const override;
    Surface* GetCubeMapSurface(CubeFace face, uint32_t level) override;
    Result LockRect(CubeFace face, uint32_t level, LockedRect& out, const Rect* rect,
                    uint32_t flags) override;
    Result UnlockRect(CubeFace face, uint32_t level) override;
    std::unique_ptr<TextureStorage> storage;
};

class VolumeTextureGL final : public VolumeTexture
{
public:
    explicit VolumeTextureGL(std::unique_ptr<TextureStorage> s) : storage(std::move(s)) {}
    ResourceType GetType() const override { return ResourceType::VolumeTexture; }
    Format GetFormat() const override { return storage->format; }
    uint32_t GetLevelCount() const override { return storage->levels; }
    uint32_t GetUsage() const override { return storage->usage; }
    Result GetLevelDesc(uint32_t level, VolumeDesc& out) const override;
    Result LockBox(uint32_t level, LockedBox& out, const Box* box, uint32_t flags) override;
    Result UnlockBox(uint32_t level) override;
    std::unique_ptr<TextureStorage> storage;
};

TextureStorage* StorageOf(BaseTexture* t);

class BufferGL : public GlResource
{
public:
    BufferGL(DeviceGL* device, uint32_t bytes, uint32_t usage);
    ~BufferGL() override;
    Result Init(GLenum target);
    void DropGl() override;
    Result Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags);
    Result Unlock();
    GLuint buffer = 0;
    uint32_t bytes, usage;
    bool locked = false;
};

class VertexBufferGL final : public VertexBuffer
{
public:
    explicit VertexBufferGL(std::unique_ptr<BufferGL> b) : buf(std::move(b)) {}
    uint32_t GetSize() const override { return buf->bytes; }
    uint32_t GetUsage() const override { return buf->usage; }
    Result Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) override
    {
        return buf->Lock(offset, size, data, flags);
    }
    Result Unlock() override { return buf->Unlock(); }
    std::unique_ptr<BufferGL> buf;
};

class IndexBufferGL final : public IndexBuffer
{
public:
    IndexBufferGL(std::unique_ptr<BufferGL> b, IndexFormat f) : buf(std::move(b)), format(f) {}
    uint32_t GetSize() const override { return buf->bytes; }
    uint32_t GetUsage() const override { return buf->usage; }
    IndexFormat GetFormat() const override { return format; }
    Result Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) override
    {
        return buf->Lock(offset, size, data, flags);
    }
    Result Unlock() override { return buf->Unlock(); }
    std::unique_ptr<BufferGL> buf;
    IndexFormat format;
};

class VertexDeclarationGL final : public VertexDeclaration, public GlResource
{
public:
    VertexDeclarationGL(DeviceGL* device, std::span<const VertexElement> e);
    ~VertexDeclarationGL() override;
    std::span<const VertexElement> GetElements() const override { return elements; }
    void DropGl() override {}
    std::vector<VertexElement> elements;
};

class ShaderStageGL : public GlResource
{
public:
    ShaderStageGL(DeviceGL* device) : GlResource(device) {}
    ~ShaderStageGL() override;
    void DropGl() override;
    GLuint shader = 0; // 0 when its compile failed
    bool compileFailed = false;
    std::shared_ptr<const TranslatedStage> stage;
};

class VertexShaderGL final : public VertexShader
{
public:
    explicit VertexShaderGL(std::unique_ptr<ShaderStageGL> s) : stage(std::move(s)) {}
    const std::string& GetGlsl() const override { return stage->stage->glsl; }
    std::unique_ptr<ShaderStageGL> stage;
};

class PixelShaderGL final : public PixelShader
{
public:
    explicit PixelShaderGL(std::unique_ptr<ShaderStageGL> s) : stage(std::move(s)) {}
    const std::string& GetGlsl() const override { return stage->stage->glsl; }
    std::unique_ptr<ShaderStageGL> stage;
};

struct ProgramGL
{
    GLuint program = 0;
    bool failed = false;
    struct Registers
    {
        // The float registers come from the stage's register buffer: the bytes its block reads
        // (0 when the stage reads no float register).
        GLsizeiptr floatBytes = 0;
        GLint intLoc = -1, boolLoc = -1;
        GLint intCount = 0, boolCount = 0;
        uint64_t intGen = 0, boolGen = 0; // generation last uploaded
    } regs[2];                            // 0 vertex, 1 pixel
};

struct StageConstants
{
    float f[kFloatRegisters][4] = {};
    int32_t i[kIntRegisters][4] = {};
    int32_t b[kBoolRegisters][4] = {}; // .x used, so one upload fits GLSL's ivec4 array
    uint64_t intGen = 1, boolGen = 1;
    // The float registers are one register file per stage that every program reads (as in
    // D3D9): registers written since the last draw, [floatDirtyLo, floatDirtyHi), go to the
    // stage's uniform buffer before the next draw (see DeviceGL::UploadConstants).
    uint32_t floatDirtyLo = kFloatRegisters, floatDirtyHi = 0;
};

class DeviceGL final : public Device
{
public:
    DeviceGL(std::unique_ptr<ContextBackend> backend);
    ~DeviceGL() override;
    Result Init(const PresentParams& params, std::string& error);

    // Texture uploads bind unit 0 behind the draw path's back: the next draw binds every unit again.
    void ForgetTextureBindings()
    {
        m_TextureBindingsKnown = false;
        Unready();
    }
    // A buffer was locked: the next draw checks its streams again (a locked one is refused).
    void ForgetCheckedStreams()
    {
        m_Ready.streamsCheckedEnd = 0;
        Unready();
    }
    // The device's context stops being current on this thread (destruction).
    void ForgetKnownCurrent();
    void SetLogCallback(LogCallback callback) override;
    const std::string& GetLastError() const override { return m_LastError; }
    bool IsOwnerThread() const override { return std::this_thread::get_id() == m_Owner; }
    const DeviceCaps& GetCaps() const override { return m_Caps; }
    bool CheckFormat(Format format, uint32_t usage, ResourceType type) const override;
    bool CheckMultiSample(Format format, uint32_t samples) const override;

    Result TestCooperativeLevel() override { return Result::Ok; }
    Result Reset(const PresentParams& params) override;
    const PresentParams& GetPresentParams() const override { return m_Params; }
    Result BeginScene() override;
    Result EndScene() override;
    Result Present() override;
    bool PresentWaitsForDisplay() const override { return m_Backend->HasWindow() && m_Backend->SwapWaits(); }
    Surface* GetBackBuffer() override { return m_BackBuffer.get(); }

    Result CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, Format format,
                         std::unique_ptr<Texture>& out) override;
    Result CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, Format format,
                             std::unique_ptr<CubeTexture>& out) override;
    Result CreateVolumeTexture(uint32_t width, uint32_t height, uint32_t depth, uint32_t levels,
                               uint32_t usage, Format format, std::unique_ptr<VolumeTexture>& out) override;
    Result CreateRenderTarget(uint32_t width, uint32_t height, Format format, uint32_t samples,
                              std::unique_ptr<Surface>& out) override;
    Result CreateDepthStencilSurface(uint32_t width, uint32_t height, Format format, uint32_t samples,
                                     std::unique_ptr<Surface>& out) override;
    Result CreateOffscreenPlainSurface(uint32_t width, uint32_t height, Format format,
                                       std::unique_ptr<Surface>& out) override;
    Result CreateVertexBuffer(uint32_t bytes, uint32_t usage, std::unique_ptr<VertexBuffer>& out) override;
    Result CreateIndexBuffer(uint32_t bytes, uint32_t usage, IndexFormat format,
                             std::unique_ptr<IndexBuffer>& out) override;
    Result CreateVertexDeclaration(std::span<const VertexElement> elements,
                                   std::unique_ptr<VertexDeclaration>& out) override;
    Result CreateVertexShader(std::span<const uint32_t> code, std::unique_ptr<VertexShader>& out) override;
    Result CreatePixelShader(std::span<const uint32_t> code, std::unique_ptr<PixelShader>& out) override;
    Result CreateVertexShader(const PreparedShader& prepared, std::unique_ptr<VertexShader>& out) override;
    Result CreatePixelShader(const PreparedShader& prepared, std::unique_ptr<PixelShader>& out) override;

    Result SetRenderState(RenderState state, uint32_t value) override;
    uint32_t GetRenderState(RenderState state) const override;
    Result SetSamplerState(uint32_t sampler, SamplerState state, uint32_t value) override;
    uint32_t GetSamplerState(uint32_t sampler, SamplerState state) const override;
    Result SetTexture(uint32_t sampler, BaseTexture* texture) override;
    BaseTexture* GetTexture(uint32_t sampler) const override;
    Result SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) override;
    uint32_t GetTextureStageState(uint32_t stage, uint32_t type) const override;
    Result SetTransform(TransformType type, const float matrix[16]) override;
    Result SetLight(uint32_t index, const Light& light) override;
    Result LightEnable(uint32_t index, bool enable) override;
    Result SetMaterial(const Material& material) override;
    Result SetFVF(uint32_t fvf) override;

    Result SetRenderTarget(uint32_t index, Surface* surface) override;
    Surface* GetRenderTarget(uint32_t index) const override;
    Result SetDepthStencilSurface(Surface* surface) override;
    Surface* GetDepthStencilSurface() const override;
    Result SetViewport(const Viewport& viewport) override;
    Viewport GetViewport() const override { return m_Viewport; }
    Result SetScissorRect(const Rect& rect) override;

    Result SetVertexDeclaration(VertexDeclaration* declaration) override;
    Result SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t offset, uint32_t stride) override;
    Result SetStreamSourceFreq(uint32_t stream, uint32_t setting) override;
    Result SetIndices(IndexBuffer* buffer) override;
    Result SetVertexShader(VertexShader* shader) override;
    Result SetPixelShader(PixelShader* shader) override;

    Result SetVertexShaderConstantF(uint32_t start, const float* data, uint32_t count) override;
    Result SetVertexShaderConstantI(uint32_t start, const int32_t* data, uint32_t count) override;
    Result SetVertexShaderConstantB(uint32_t start, const int32_t* data, uint32_t count) override;
    Result SetPixelShaderConstantF(uint32_t start, const float* data, uint32_t count) override;
    Result SetPixelShaderConstantI(uint32_t start, const int32_t* data, uint32_t count) override;
    Result SetPixelShaderConstantB(uint32_t start, const int32_t* data, uint32_t count) override;

    Result Clear(uint32_t flags, uint32_t color, float z, uint32_t stencil) override;
    Result DrawPrimitive(PrimitiveType type, uint32_t startVertex, uint32_t primitiveCount) override;
    Result DrawIndexedPrimitive(PrimitiveType type, int32_t baseVertex, uint32_t minIndex,
                                uint32_t numVertices, uint32_t startIndex, uint32_t primitiveCount) override;
    Result StretchRect(Surface* source, const Rect* sourceRect, Surface* dest, const Rect* destRect,
                       TextureFilter filter) override;
    Result GetRenderTargetData(Surface* renderTarget, Surface* dest) override;

    // For the objects.
    Result Fail(Result r, const std::string& message);
    // Also makes the device's context current. Every call but a draw goes through it, and any of
    // them may change what a draw sets up (GL bindings, locks), so the next draw prepares again.
    Result CheckThread(const char* call)
    {
        Unready();
        return CheckDrawThread(call);
    }
    Result CheckDrawThread(const char* call);
    void EnsureCurrent();
    void Register(GlResource* r);
    void Forget(GlResource* r); // unbinds and drops everything that refers to r
    bool HasS3tc() const { return m_Caps.s3tcInHardware; }
    GLuint ScratchFramebuffer(int which);
    // Tests: the first pending GL error, 0 when none.
    uint32_t TakeGlError()
    {
        EnsureCurrent();
        uint32_t first = glGetError();
        while (glGetError() != GL_NO_ERROR)
        {
        }
        return first;
    }
    // Tests: store block-compressed textures decoded, as on a driver without S3TC.
    void ForceCpuDxtDecode() { m_Caps.s3tcInHardware = false; }

private:
    Result CreateStorage(ResourceType type, uint32_t w, uint32_t h, uint32_t d, uint32_t levels,
                         uint32_t usage, Format format, std::unique_ptr<TextureStorage>& out);
    Result CreateRenderbufferSurface(uint32_t w, uint32_t h, Format format, uint32_t samples, uint32_t usage,
                                     std::unique_ptr<SurfaceGL>& out);
    Result MakeBackBuffer();
    Result CreateShaderStage(const PreparedShader& prepared, bool vertex,
                             std::unique_ptr<ShaderStageGL>& out);
    // Compiles the stage's GLSL when it is not compiled yet; false (logged once) when it does not.
    bool CompileStage(ShaderStageGL& stage);
    Result PrepareFromCode(std::span<const uint32_t> code, bool vertex, PreparedShader& prepared);
    Result SetConstants(int stage, int set, uint32_t start, const void* data, uint32_t count);
    Result BindTargets();
    void ApplyRenderStates();
    void BindTextures();
    Result CheckStreams(uint32_t vertexEnd, uint32_t instances, const char* call);
    Result PrepareDraw(uint32_t vertexEnd, uint32_t instances, const char* call);
    // DrawIndexedPrimitive with every check, for whatever its short path for a draw with nothing
    // changed does not take.
    Result DrawIndexedChecked(PrimitiveType type, int32_t baseVertex, uint32_t minIndex, uint32_t numVertices,
                              uint32_t startIndex, uint32_t primitiveCount);
    void IssueIndexed(PrimitiveType type, uint64_t count, uint32_t startIndex, uint32_t instances,
                      int32_t baseVertex);
    // The declaration, a stream or the vertex shader changed: attributes to set up again, streams
    // to check again.
    void InputChanged()
    {
        m_InputDirty = true;
        m_Ready.streamsCheckedEnd = 0;
        Unready();
    }
    ProgramGL* GetProgram();
    void UploadConstants(ProgramGL& program);
    void BindUniformBuffer(GLuint buffer);
    void WriteRegisterSlice(GLsizeiptr bytes);
    void UpdateSampler(uint32_t unit);
    float DepthUnitsScale() const;
    void InitCaps();
    void ResetStates();

    std::unique_ptr<ContextBackend> m_Backend;
    std::thread::id m_Owner;
    DeviceCaps m_Caps;
    PresentParams m_Params;
    std::string m_LastError;
    LogCallback m_Log;
    std::mutex m_RegistryMutex;
    std::set<GlResource*> m_Live;
    bool m_Destroying = false;

    std::unique_ptr<SurfaceGL> m_BackBuffer;
    std::unique_ptr<SurfaceGL> m_PresentResolve; // single-sample copy of a multisampled back buffer

    // State.
    uint32_t m_RenderStates[static_cast<size_t>(RenderState::Count)] = {};
    static constexpr uint32_t kUnits = kMaxSamplers + kMaxVertexSamplers;
    uint32_t m_SamplerStates[kUnits][static_cast<size_t>(SamplerState::Count)] = {};
    BaseTexture* m_Textures[kUnits] = {};
    TextureStorage* m_TextureStorage[kUnits] = {};
    uint32_t m_StageStates[kMaxTextureStages][kTextureStageStateCount] = {};
    float m_Transforms[static_cast<size_t>(TransformType::Count)][16] = {};
    Light m_Lights[kMaxLights];
    bool m_LightEnabled[kMaxLights] = {};
    Material m_Material;
    uint32_t m_Fvf = 0;
    SurfaceGL* m_Targets[kMaxRenderTargets] = {};
    SurfaceGL* m_Depth = nullptr;
    Viewport m_Viewport;
    Rect m_Scissor;
    VertexDeclarationGL* m_Decl = nullptr;
    struct Stream
    {
        BufferGL* buffer = nullptr;
        uint32_t offset = 0, stride = 0, freq = 1;
    } m_Streams[kMaxStreams];
    IndexBuffer* m_IndexApi = nullptr;
    BufferGL* m_IndexBuffer = nullptr;
    IndexFormat m_IndexFormat = IndexFormat::Index16;
    ShaderStageGL* m_Vs = nullptr;
    ShaderStageGL* m_Ps = nullptr;
    StageConstants m_Constants[2];
    // Each stage's float registers live in its uniform buffer (binding = stage). The vertex stage's
    // holds the register file and is written in place. The pixel stage's streams: a draw after a
    // change reads a fresh slice, written without waiting and never one an earlier draw may still
    // read; a full buffer gets new storage, the draws queued before keeping the old. Writing into
    // a buffer a queued draw's pixels read would make a software driver finish its queued work
    // first.
    static constexpr GLuint kVertexRegisterStage = 0, kPixelRegisterStage = 1;
    static constexpr GLsizeiptr kRegisterRingBytes = GLsizeiptr{64} << 10;
    GLuint m_RegisterBuffers[2] = {};
    GLintptr m_RegisterAlign = 256;  // GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT
    GLintptr m_RegisterHead = 0;     // the next free byte of the pixel stage's buffer
    GLsizeiptr m_RegisterSlice = 0;  // the bytes of the pixel slice bound now (0: none yet)
    GLuint m_BoundUniformBuffer = 0; // GL_UNIFORM_BUFFER's generic binding

    bool m_StatesDirty = true;
    bool m_TargetsDirty = true;
    bool m_InputDirty = true;
    // What a draw with nothing changed since the last one reads, kept together so that such a draw
    // touches few cache lines between the driver's (a draw on the software driver evicts most of
    // what the device read for the previous one).
    struct Ready
    {
        // The last draw's preparation (targets, states, program, registers, textures, input) still
        // holds: nothing it reads has changed since, so a draw of no more vertices and the same
        // instance count goes straight to GL. Whatever changes state a draw sets up clears it.
        bool draw = false;
        // The index buffer is unlocked and bound, holds `indexBytes` of `indexSize`-byte indices,
        // and stream 0 draws `instances` instances (cleared with `draw` and by SetIndices).
        bool indices = false;
        uint8_t indexSize = 2;
        uint32_t indexBytes = 0;
        uint32_t instances = 1;
        // The streams were found to hold vertices [0, streamsCheckedEnd) for draws of
        // streamsCheckedInstances instances (0: nothing checked since the input changed).
        uint32_t streamsCheckedEnd = 0;
        uint32_t streamsCheckedInstances = 0;
        uint32_t appliedInstances = 1; // the attribute divisors set up for this many instances
        uint64_t contextSerial = 0;    // names this device's context for EnsureCurrent
    } m_Ready;
    void Unready()
    {
        m_Ready.draw = false;
        m_Ready.indices = false;
    }
    bool m_SamplerDirty[kUnits] = {};

    GLuint m_Vao = 0;
    // What GL has bound right now, so that a draw repeating the previous one's program and index
    // buffer makes no GL call for them (0: not known).
    GLuint m_BoundProgram = 0;
    GLuint m_BoundTexture[kUnits][3] = {}; // per unit: 2D, cube, 3D
    bool m_SamplerBound[kUnits] = {};
    bool m_TextureBindingsKnown = false;
    GLuint m_BoundIndexBuffer = 0;
    GLuint m_Samplers[kUnits] = {};
    GLuint m_ScratchFbo[2] = {};
    std::map<std::array<const SurfaceGL*, kMaxRenderTargets + 1>, GLuint> m_Fbos;
    std::map<std::pair<const ShaderStageGL*, const ShaderStageGL*>, ProgramGL> m_Programs;
    ProgramGL* m_Program = nullptr; // the linked program of m_Vs and m_Ps, null until looked up
};

} // namespace Keystone::Gfx::Detail
