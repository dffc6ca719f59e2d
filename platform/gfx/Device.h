#pragma once
// The graphics device: a Direct3D 9-shaped device over OpenGL 3.3 core. Every call that reaches GL
// must come from the thread that created the device; other threads get Result::WrongThread and an
// error line. Objects are owned by the caller (std::unique_ptr); surfaces handed out by textures and
// by GetBackBuffer belong to their owner. An object may outlive its device: it then turns inert.

#include "platform/gfx/GfxTypes.h"

#include <functional>
#include <memory>
#include <span>
#include <string>

struct SDL_Window;

namespace Keystone::Gfx
{

class PreparedShader;

class Device;

class Surface
{
public:
    virtual ~Surface() = default;
    virtual SurfaceDesc GetDesc() const = 0;
    // Lockable: texture levels and faces of textures without render-target or depth usage, and
    // off-screen plain surfaces. rect null locks the whole surface. Rows run top to bottom.
    virtual Result LockRect(LockedRect& out, const Rect* rect, uint32_t flags) = 0;
    virtual Result UnlockRect() = 0;
};

class BaseTexture
{
public:
    virtual ~BaseTexture() = default;
    virtual ResourceType GetType() const = 0;
    virtual Format GetFormat() const = 0;
    virtual uint32_t GetLevelCount() const = 0;
    virtual uint32_t GetUsage() const = 0;
};

class Texture : public BaseTexture
{
public:
    virtual Result GetLevelDesc(uint32_t level, SurfaceDesc& out) const = 0;
    virtual Surface* GetSurfaceLevel(uint32_t level) = 0; // owned by the texture
    virtual Result LockRect(uint32_t level, LockedRect& out, const Rect* rect, uint32_t flags) = 0;
    virtual Result UnlockRect(uint32_t level) = 0;
};

class CubeTexture : public BaseTexture
{
public:
    virtual Result GetLevelDesc(uint32_t level, SurfaceDesc& out) const = 0;
    virtual Surface* GetCubeMapSurface(CubeFace face, uint32_t level) = 0; // owned by the texture
    virtual Result LockRect(CubeFace face, uint32_t level, LockedRect& out, const Rect* rect,
                            uint32_t flags) = 0;
    virtual Result UnlockRect(CubeFace face, uint32_t level) = 0;
};

class VolumeTexture : public BaseTexture
{
public:
    virtual Result GetLevelDesc(uint32_t level, VolumeDesc& out) const = 0;
    virtual Result LockBox(uint32_t level, LockedBox& out, const Box* box, uint32_t flags) = 0;
    virtual Result UnlockBox(uint32_t level) = 0;
};

class VertexBuffer
{
public:
    virtual ~VertexBuffer() = default;
    virtual uint32_t GetSize() const = 0;
    virtual uint32_t GetUsage() const = 0;
    // size 0 with offset 0 locks the whole buffer. LockDiscard, LockNoOverwrite and LockReadOnly map to
    // an invalidating, an unsynchronised and a read-only GL buffer mapping.
    virtual Result Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) = 0;
    virtual Result Unlock() = 0;
};

class IndexBuffer
{
public:
    virtual ~IndexBuffer() = default;
    virtual uint32_t GetSize() const = 0;
    virtual uint32_t GetUsage() const = 0;
    virtual IndexFormat GetFormat() const = 0;
    virtual Result Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) = 0;
    virtual Result Unlock() = 0;
};

class VertexDeclaration
{
public:
    virtual ~VertexDeclaration() = default;
    virtual std::span<const VertexElement> GetElements() const = 0;
};

class VertexShader
{
public:
    virtual ~VertexShader() = default;
    virtual const std::string& GetGlsl() const = 0; // the generated GLSL, for diagnostics
};

class PixelShader
{
public:
    virtual ~PixelShader() = default;
    virtual const std::string& GetGlsl() const = 0;
};

using LogCallback = std::function<void(LogLevel, const std::string&)>;

class Device
{
public:
    // A device on an EGL surfaceless context (no display needed) with an off-screen back buffer.
    static Result CreateHeadless(const PresentParams& params, std::unique_ptr<Device>& out,
                                 std::string* error = nullptr);
    // Whether the display behind the headless devices is open. The first headless device opens
    // it; it stays open between headless devices, and CreateForWindow closes it (with the
    // driver's threads and memory) when no headless device is left.
    static bool IsHeadlessDisplayOpen();
    // Whether a GL_RENDERER string names a driver that rasterises on the processor (Mesa's
    // llvmpipe or softpipe); DeviceCaps::softwareRasterizer holds the answer for a device.
    static bool IsSoftwareRenderer(const std::string& rendererName);
    // A device on the application's SDL window, which must have been created with SDL_WINDOW_OPENGL.
    // The device makes its own GL context; Present shows the back buffer in the window.
    static Result CreateForWindow(SDL_Window* window, const PresentParams& params,
                                  std::unique_ptr<Device>& out, std::string* error = nullptr);

    virtual ~Device() = default;

    // Every error is also sent to the log callback (when set) as one line.
    virtual void SetLogCallback(LogCallback callback) = 0;
    virtual const std::string& GetLastError() const = 0;
    virtual bool IsOwnerThread() const = 0;

    virtual const DeviceCaps& GetCaps() const = 0;
    virtual bool CheckFormat(Format format, uint32_t usage, ResourceType type) const = 0;
    virtual bool CheckMultiSample(Format format, uint32_t samples) const = 0;

    // Frame and swap chain.
    virtual Result TestCooperativeLevel() = 0; // always Ok: a GL context is never lost here
    virtual Result Reset(const PresentParams& params) = 0;
    virtual const PresentParams& GetPresentParams() const = 0;
    virtual Result BeginScene() = 0;
    virtual Result EndScene() = 0;
    virtual Result Present() = 0;
    // Whether Present waits for the display's refresh (vsync asked for and honoured as far as
    // the driver tells; never for a headless device or an off-screen window). A frame loop that
    // does not wait here must pace itself.
    virtual bool PresentWaitsForDisplay() const { return false; }
    virtual Surface* GetBackBuffer() = 0; // owned by the device, re-made by Reset

    // Resources.
    virtual Result CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                                 Format format, std::unique_ptr<Texture>& out) = 0;
    virtual Result CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, Format format,
                                     std::unique_ptr<CubeTexture>& out) = 0;
    virtual Result CreateVolumeTexture(uint32_t width, uint32_t height, uint32_t depth, uint32_t levels,
                                       uint32_t usage, Format format,
                                       std::unique_ptr<VolumeTexture>& out) = 0;
    virtual Result CreateRenderTarget(uint32_t width, uint32_t height, Format format, uint32_t samples,
                                      std::unique_ptr<Surface>& out) = 0;
    virtual Result CreateDepthStencilSurface(uint32_t width, uint32_t height, Format format, uint32_t samples,
                                             std::unique_ptr<Surface>& out) = 0;
    virtual Result CreateOffscreenPlainSurface(uint32_t width, uint32_t height, Format format,
                                               std::unique_ptr<Surface>& out) = 0;
    virtual Result CreateVertexBuffer(uint32_t bytes, uint32_t usage, std::unique_ptr<VertexBuffer>& out) = 0;
    virtual Result CreateIndexBuffer(uint32_t bytes, uint32_t usage, IndexFormat format,
                                     std::unique_ptr<IndexBuffer>& out) = 0;
    virtual Result CreateVertexDeclaration(std::span<const VertexElement> elements,
                                           std::unique_ptr<VertexDeclaration>& out) = 0;
    // code: the SPIR-V words produced by CompileShader.
    virtual Result CreateVertexShader(std::span<const uint32_t> code, std::unique_ptr<VertexShader>& out) = 0;
    virtual Result CreatePixelShader(std::span<const uint32_t> code, std::unique_ptr<PixelShader>& out) = 0;
    // A stage already translated (CompileShader's `prepared`, PrepareShader, ReadPreparedShader),
    // so that building a variant costs the calling thread no translation, only the GL compile of
    // its GLSL; a compile failure is logged with the driver's message and fails the stage's draws.
    virtual Result CreateVertexShader(const PreparedShader& prepared, std::unique_ptr<VertexShader>& out) = 0;
    virtual Result CreatePixelShader(const PreparedShader& prepared, std::unique_ptr<PixelShader>& out) = 0;

    // States. Setters only record; the GL state is brought up to date by the next draw or clear.
    virtual Result SetRenderState(RenderState state, uint32_t value) = 0;
    virtual uint32_t GetRenderState(RenderState state) const = 0;
    // sampler: 0..15 for the pixel stage, kVertexSamplerBase + 0..3 for the vertex stage.
    virtual Result SetSamplerState(uint32_t sampler, SamplerState state, uint32_t value) = 0;
    virtual uint32_t GetSamplerState(uint32_t sampler, SamplerState state) const = 0;
    virtual Result SetTexture(uint32_t sampler, BaseTexture* texture) = 0;
    virtual BaseTexture* GetTexture(uint32_t sampler) const = 0;
    virtual Result SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) = 0; // stored only
    virtual uint32_t GetTextureStageState(uint32_t stage, uint32_t type) const = 0;
    virtual Result SetTransform(TransformType type, const float matrix[16]) = 0; // stored only
    virtual Result SetLight(uint32_t index, const Light& light) = 0;             // stored only
    virtual Result LightEnable(uint32_t index, bool enable) = 0;                 // stored only
    virtual Result SetMaterial(const Material& material) = 0;                    // stored only
    virtual Result SetFVF(uint32_t fvf) = 0;                                     // stored only

    // Setting render target 0 also sets the viewport to the whole target and turns scissoring's
    // rectangle to the whole target, as the renderer expects of the device.
    virtual Result SetRenderTarget(uint32_t index, Surface* surface) = 0;
    virtual Surface* GetRenderTarget(uint32_t index) const = 0;
    virtual Result SetDepthStencilSurface(Surface* surface) = 0;
    virtual Surface* GetDepthStencilSurface() const = 0;
    virtual Result SetViewport(const Viewport& viewport) = 0;
    virtual Viewport GetViewport() const = 0;
    virtual Result SetScissorRect(const Rect& rect) = 0;

    virtual Result SetVertexDeclaration(VertexDeclaration* declaration) = 0;
    virtual Result SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t offset,
                                   uint32_t stride) = 0;
    virtual Result SetStreamSourceFreq(uint32_t stream, uint32_t setting) = 0;
    virtual Result SetIndices(IndexBuffer* buffer) = 0;
    virtual Result SetVertexShader(VertexShader* shader) = 0;
    virtual Result SetPixelShader(PixelShader* shader) = 0;

    // Constant registers: float4 x 256, int4 x 16, bool x 16 per stage. Setting them is a copy.
    virtual Result SetVertexShaderConstantF(uint32_t start, const float* data, uint32_t count) = 0;
    virtual Result SetVertexShaderConstantI(uint32_t start, const int32_t* data, uint32_t count) = 0;
    virtual Result SetVertexShaderConstantB(uint32_t start, const int32_t* data, uint32_t count) = 0;
    virtual Result SetPixelShaderConstantF(uint32_t start, const float* data, uint32_t count) = 0;
    virtual Result SetPixelShaderConstantI(uint32_t start, const int32_t* data, uint32_t count) = 0;
    virtual Result SetPixelShaderConstantB(uint32_t start, const int32_t* data, uint32_t count) = 0;

    // Clears the viewport area of the bound targets (limited further by the scissor rectangle when
    // scissoring is on, and by the colour-write mask). color is packed A8R8G8B8.
    virtual Result Clear(uint32_t flags, uint32_t color, float z, uint32_t stencil) = 0;
    virtual Result DrawPrimitive(PrimitiveType type, uint32_t startVertex, uint32_t primitiveCount) = 0;
    virtual Result DrawIndexedPrimitive(PrimitiveType type, int32_t baseVertex, uint32_t minIndex,
                                        uint32_t numVertices, uint32_t startIndex,
                                        uint32_t primitiveCount) = 0;
    // Copies a rectangle between render targets (colour or depth), scaling with the filter; a
    // multisampled source is resolved. Null rectangles mean whole surfaces.
    virtual Result StretchRect(Surface* source, const Rect* sourceRect, Surface* dest, const Rect* destRect,
                               TextureFilter filter) = 0;
    // Copies a single-sample render target into an off-screen plain surface of the same size and format.
    virtual Result GetRenderTargetData(Surface* renderTarget, Surface* dest) = 0;
};

} // namespace Keystone::Gfx
