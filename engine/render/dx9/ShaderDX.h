// Keystone::DX9::ShaderDX: the shader resource of the device back end. Each variant compiles
// lazily: the first draw that needs it queues a compile job on the job workers (the draw is
// skipped until the variant is ready), and the device shader is built afterwards on the main
// thread through the renderer's main-thread queue. The compiled code stays with the variant so
// that the shader cache can store it.
// Keystone::DX9::RuntimeShaderDX: an IShader over HLSL source compiled per variant at first use
// through the device layer's compiler; each define name of the variant becomes "_NAME" = "1"
// (the back end's own fixed-function shaders).
// Keystone::DX9::InternalRenderTextureDX: a render texture wrapping the swap chain's colour
// surface or the default depth surface, so that they bind like any other target.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/render/RendererInterfaces.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "engine/render/dx9/DeviceRegistration.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/ShaderCompiler.h"

namespace Keystone::DX9
{

struct ShaderVariant
{
    std::unique_ptr<Gfx::PixelShader> pixel;
    std::unique_ptr<Gfx::VertexShader> vertex;
    SharedBytes code;
    // The code translated for the device, kept for the cache (shared with the device shader).
    Gfx::PreparedShader prepared;
    // Ready without a device shader: failed (never compiled again until the shader refreshes).
    bool ready = false;
    // A draw asked for it before it was ready: its compile and build were put first.
    bool urgent = false;
};

class ShaderDX : public Shader, public IRendererResource
{
    KS_PLUGIN_CLASS(ShaderDX, "Shader")
    KS_PROTOTYPE(ShaderDX)

public:
    using Table = std::map<ShaderFeatureKey, ShaderVariant>;

    ShaderDX() = default;
    ~ShaderDX() override;

    const char* GetDescription() const override { return "ShaderDX"; }
    bool onLoad() override;
    bool onUnload() override;
    void onUninit() override;

    void Refresh() override;
    void SetSource(const char* text) override;
    bool Bind(const ShaderFeatureKey& key, const char* const* featureNames) override;
    bool RequestVariant(const ShaderFeatureKey& key, const char* const* featureNames,
                        const ShaderVariantKey* variantKey) override;
    // The device shader of the current variant key's variant when it is ready, else null.
    void* GetDeviceShader(const ShaderFeatureKey& key, const char* const* featureNames) override;

    void OnDeviceLost() override {}
    void OnDeviceReset() override {}
    void OnResetRequested() override {}
    void OnDeviceDestroyed() override { ReleaseVariants(); }

    // The stored variant of the key (created and queued for compilation when absent); never null.
    // urgent: a draw waits for it, so its compile goes before every queued one.
    ShaderVariant* GetVariant(const char* const* featureNames, const ShaderVariantKey* variantKey,
                              ShaderFeatureKey key, bool urgent = false);
    // Waits for this process's pending compile and build jobs (running the main-thread queue),
    // then releases every variant.
    void ReleaseVariants();

    // Compiles one variant (job thread, or the caller's thread without job workers); an urgent
    // one's build goes first on the main thread.
    void Compile(const ShaderFeatureKey& key, const char* const* featureNames, ShaderVariantKey variantKey,
                 bool urgent = false);
    // Whether a queued compile of the variant still has work: not once the variant is ready, and
    // not for an ahead-of-need compile once a draw's urgent one has taken the variant over.
    bool WantsCompile(ShaderVariantKey variantKey, const ShaderFeatureKey& key, bool urgent);
    // Main thread: makes the device shader and stores the ready variant. prepared: the code's
    // translation when it was made already (on the worker, or read from the cache); else the code
    // is translated here. Code from the cache that the device refuses leaves no variant (it
    // compiles on first use).
    void BuildVariant(ShaderVariantKey variantKey, const ShaderFeatureKey& key, const SharedBytes& code,
                      bool fromCache = false, const Gfx::PreparedShader& prepared = {});

    // --- Cache ------------------------------------------------------------------------------
    // The entries of one table: entryLength (20 + code + form bytes), the 16 key bytes, u32 code
    // bytes, the code, the translated form.
    std::vector<uint8_t> SerializeVariants(ShaderVariantKey variantKey, int32_t* entries);
    // Reads one group of entries (withPrepared: the layout with the translated form, else the one
    // without); returns how many build jobs it queued.
    int32_t LoadVariantGroup(ShaderVariantKey variantKey, const uint8_t* bytes, std::size_t length,
                             bool withPrepared = false);

    // Queries for tests and the cache.
    std::size_t GetVariantCount(ShaderVariantKey variantKey);
    bool IsVariantReady(ShaderVariantKey variantKey, ShaderFeatureKey key);
    bool HasVariantObject(ShaderVariantKey variantKey, ShaderFeatureKey key);

    // The macros of a compilation in their order (see the source for the list).
    static std::vector<Gfx::ShaderMacro> BuildMacros(const ShaderFeatureKey& key, const char* const* featureNames,
                                                     ShaderVariantKey variantKey, int32_t type, bool hwShadowMaps);
    // Turns the compiler's messages into the "'name'(line): text" form.
    static std::string FormatCompilerMessage(const char* shaderName, const std::string& messages, bool failed);

private:
    // A draw found the variant queued and not ready: its compile is queued again, first, once.
    void Hurry(const char* const* featureNames, ShaderVariantKey variantKey, const ShaderFeatureKey& key);
    void MarkFailed(ShaderVariantKey variantKey, const ShaderFeatureKey& key);
    // Loads "shaders/<File>.cgfx" behind the prelude; false (logged) when missing or empty.
    bool LoadSourceFile();
    ShaderFeatureKey MaskKey(ShaderFeatureKey key) const;
    ShaderVariantKey CurrentVariantKey() const;
    // Every writer of the tables calls it under the variant lock before it stores, changes or
    // drops a variant: the remembered answers read before then no longer stand.
    void VariantsChanging();

    // The device shaders of ready variants drawn lately, by table and key (see GetDeviceShader).
    struct KnownAnswer
    {
        ShaderFeatureKey key;
        int32_t table = -1;
        int32_t type = -1;
        uint64_t generation = 0;
        void* device = nullptr;
    };
    static constexpr std::size_t kKnownAnswers = 8;
    static std::size_t KnownSlot(int32_t tableIndex, const ShaderFeatureKey& key);

    Table m_Tables[kShaderVariantTables];
    KnownAnswer m_Known[kKnownAnswers];
    SpinLock m_KnownLock;
    std::atomic<uint64_t> m_VariantGeneration{1};
    DeviceRegistration m_Registration;
};

// The lock of the variant tables and the lazy source loads: the shader manager (a fallback lock
// when there is none).
ICriticalSection& ShaderVariantLock();

class RuntimeShaderDX : public IShader
{
public:
    // profile: "vs_3_0", "ps_3_0", ...
    RuntimeShaderDX(Gfx::Device* device, std::string source, std::string entry, std::string profile);
    void* GetDeviceShader(const ShaderFeatureKey& key, const char* const* materialNames) override;
    // Drops every compiled variant (device reset or release).
    void ReleaseVariants() { m_Variants.clear(); }
    void SetDevice(Gfx::Device* device)
    {
        ReleaseVariants();
        m_Device = device;
    }

private:
    struct Variant
    {
        std::unique_ptr<Gfx::VertexShader> vertex;
        std::unique_ptr<Gfx::PixelShader> pixel;
        bool failed = false;
    };
    struct KeyLess
    {
        bool operator()(const ShaderFeatureKey& a, const ShaderFeatureKey& b) const
        {
            if (a.vertexElements != b.vertexElements)
                return a.vertexElements < b.vertexElements;
            if (a.renderFlags != b.renderFlags)
                return a.renderFlags < b.renderFlags;
            return a.materialDefines < b.materialDefines;
        }
    };

    Gfx::Device* m_Device;
    std::string m_Source;
    std::string m_Entry;
    std::string m_Profile;
    std::map<ShaderFeatureKey, Variant, KeyLess> m_Variants;
};

class InternalRenderTextureDX : public RenderTexture
{
public:
    InternalRenderTextureDX(Gfx::Surface* colour, Gfx::Surface* depth, uint32_t width, uint32_t height,
                            int32_t samples);
    DeviceTextureRecord* GetDeviceTexture() override { return &m_Record; }

private:
    DeviceTextureRecord m_Record;
};

} // namespace Keystone::DX9
