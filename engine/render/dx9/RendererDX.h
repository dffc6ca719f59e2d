// Keystone::DX9::RendererDX: the device back end of the renderer ("RendererDX9"), written on the
// platform graphics device (a Direct3D 9-shaped device over OpenGL). The device side measures the
// caps, creates the device on the application's window (headless: an off-screen back buffer),
// presents with vsync, and runs window changes, vsync changes and multisample changes through the
// reset path with the device-object callbacks. The drawing side turns the dirty state groups into
// device calls through the device-state cache, uploads the renderer's constants at their
// registers (frame c0-c3, camera and view/projection c4-c12, world c13-c16) with a per-stage
// constant cache, and draws.
//
// Draws without a bound shader use the back end's own shaders for the fixed-function pipeline
// (transform, vertex colour, texture unit 0 modulated); fog, lights and texture stages beyond
// that are not drawn by this device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/render/Renderer.h"
#include "engine/render/Shader.h"
#include "platform/gfx/Device.h"

namespace Keystone::DX9
{

namespace Detail
{
class DeviceStateCache;
}
class InternalRenderTextureDX;
class RenderBufferDX;
class RuntimeShaderDX;
class VertexFormatsDX;

class RendererDX : public Renderer
{
    KS_PLUGIN_CLASS(RendererDX, "Renderer")

public:
    // Makes the device: window is the SDL window (null: headless).
    using DeviceFactory = std::function<Gfx::Result(void* window, const Gfx::PresentParams& params,
                                                    std::unique_ptr<Gfx::Device>& out)>;
    static void SetDeviceFactory(DeviceFactory factory);
    static void ResetDeviceFactory();
    // Device classes of libraries above the renderer (the shader particles) cannot be named
    // here: the plugin set hands in the function that files them; onCreate calls it with the
    // root after filing its own. Null: none.
    using DeviceClassMaker = void (*)(PluginNode* root);
    static void SetDeviceClassMaker(DeviceClassMaker maker);

    static constexpr int32_t kPaletteRegister = 111; // the register -3 names

    RendererDX();
    ~RendererDX() override;

    const char* GetDescription() const override { return "RendererDX9"; }
    void onCreate() override;
    void onAllPluginsInit() override;
    void onInit() override;
    void Update() override;
    void onUninit() override;

    void CreateVertexDeclarations(uint32_t vertexType) override;
    void ResetRenderState(bool full) override;
    void CreateDevice() override;
    void ReleaseDevice() override;
    void PresentFrame() override;
    void CheckCaps() override;
    void ReleaseSwapChainSurfaces() override;

    void SetMatrix(int32_t type, const Matrix4& matrix) override;
    void SetShaderConstantsF(int32_t stage, int32_t reg, const float* data, uint32_t count) override;
    void SetShaderConstantsI(int32_t stage, int32_t reg, const int32_t* data, uint32_t count) override;
    void SetShaderConstantsB(int32_t stage, int32_t reg, const int32_t* data, uint32_t count) override;
    void SetShaderConstants(int32_t stage, int32_t reg, const void* data, uint32_t bytes) override;
    void BeginRender() override;
    void ClearTarget(uint8_t index) override;
    void Clear(bool depth, bool stencil) override;
    void ResolveTo(RenderTexture* texture) override;

    RenderBuffer* CreateIndexBuffer(uint32_t count, int32_t flags, const void* data) override;
    RenderBuffer* CreateVertexBuffer(uint32_t count, uint32_t vertexType, int32_t flags,
                                     const void* data) override;

    void SetVertexBuffer(RenderBuffer* buffer, uint32_t stream) override;
    void SetIndexBuffer(RenderBuffer* buffer) override;
    // A buffer set while its upload is still queued: noted as a waiting draw, its upload put first.
    void WaitForBuffer(RenderBufferDX& buffer);
    void Draw(uint32_t vertexCount, uint32_t startVertex) override;
    void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) override;
    void DrawInstanced() override;
    void DrawIndexedInstanced(uint32_t instanceCount, uint32_t indexCount, uint32_t startIndex,
                              int32_t baseVertex) override;
    void SetShader(int32_t stage, IShader* shader, const uint64_t* materialFlags,
                   const char* const* featureNames) override;

    // The sample count the device gets for a requested antialiasing count (0: none).
    uint32_t ChooseSampleCount(uint32_t requested);
    // The constant-buffer register a negative register names (-3: 111).
    static int32_t GetConstantBufferRegister(int32_t reg);

    Gfx::Device* GetDevice() const { return m_Device.get(); }
    bool IsMainThread() const;
    bool IsDeviceLost() const { return m_DeviceLost; }
    bool IsDrawValid() const { return m_DrawValid; }
    // Draws handed to the device since it was made (refused draws not counted): lets a measurement
    // see that each side it compares really drew.
    uint64_t GetDeviceDrawCount() const { return m_DeviceDraws; }
    VertexFormatsDX* GetVertexFormats() const { return m_VertexFormats.get(); }
    Gfx::Surface* GetBackBufferSurface() const { return m_BackBufferSurface; }
    const float* GetConstantCache(int32_t stage, uint32_t reg) const { return m_ConstantCache[stage][reg]; }

private:
    Gfx::PresentParams BuildPresentParams();
    void FillCaps(Gfx::Device& device);
    bool CreateSwapChainSurfaces();
    void DeleteInternalTargets();
    // Tasks still run a frame whose drawing is skipped (minimised, paused, lost): the physics
    // step runs as a task and a minimised host must keep its game going.
    void RunTasksOnly();
    void ForEachDeviceObject(void (*call)(IRendererResource*, bool), bool flag);

    // Drawing side.
    void ApplyState();
    void ApplyDepthStencil();
    void ApplyBlend();
    void ApplyRaster();
    void ApplyVertexType();
    void ApplyTargets();
    void ApplyTextures();
    void ApplySampler(uint32_t unit, BaseTexture* texture);
    void ApplyShaders();
    void ApplyConstants();
    void UploadMatrix(int32_t stage, int32_t reg, const Matrix4& matrix);
    void SetInstanceCount(uint32_t count);
    void MarkConstants();

    std::unique_ptr<Gfx::Device> m_Device;
    std::unique_ptr<Detail::DeviceStateCache> m_Cache;
    std::unique_ptr<VertexFormatsDX> m_VertexFormats;
    Gfx::Surface* m_BackBufferSurface = nullptr;
    std::unique_ptr<Gfx::Surface> m_DepthSurface;
    std::unique_ptr<InternalRenderTextureDX> m_BackBufferTexture;
    std::unique_ptr<InternalRenderTextureDX> m_DepthBufferTexture;
    bool m_VSyncAtCreation = true;
    bool m_DeviceLost = false;
    uint32_t m_MultisampleKnown = 0;     // bit n: sample count n was tested
    uint32_t m_MultisampleSupported = 0; // bit n: sample count n is supported
    uint32_t m_MainThread = 0;

    // Drawing side.
    alignas(16) float m_ConstantCache[3][256][4];
    struct BoundShader
    {
        IShader* shader = nullptr;
        uint64_t materialFlags = 0;
        const char* const* names = nullptr;
    } m_Shaders[2];
    bool m_ShaderBound[2] = {}; // a user shader (not the fixed-function one) is bound
    RenderBufferDX* m_Streams[2] = {};
    RenderBufferDX* m_Indices = nullptr;
    BaseTexture* m_AppliedTextures[16] = {};
    bool m_DrawValid = true;
    uint64_t m_DeviceDraws = 0;
    alignas(16) float m_FrameConstants[4][4] = {};
    bool m_FrameConstantsDirty = true;
    bool m_ViewProjectionDirty = true;
    bool m_WorldDirty = true;
    bool m_ScreenSpaceUploaded = false;
    int32_t m_ScreenSpaceSize[2] = {-1, -1};
    Vector3 m_CameraPosition;
    Matrix4 m_View;
    Matrix4 m_Projection;
    Matrix4 m_World;
    uint32_t m_InstanceCount = 0;
    std::unique_ptr<RuntimeShaderDX> m_FixedVertexShader;
    std::unique_ptr<RuntimeShaderDX> m_FixedPixelShader;
};

} // namespace Keystone::DX9
