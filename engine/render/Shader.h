// Shaders as the renderer sees them. A shader resource names one HLSL source and compiles it
// lazily into variants: one table per variant key (shader model, quality), and in each table one
// variant per feature key (the vertex elements of the bound vertex type, the pass flag of the
// colour write and the material's define bits; each set bit becomes a define,
// WriteShaderDefineNames). Keystone::Shader is the device-independent resource; the device back
// end's form (Keystone::DX9::ShaderDX) compiles and draws.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/kernel/FastCast.h"
#include "engine/kernel/String.h"
#include "engine/resources/Resource.h"

namespace Keystone
{

// Vertex elements that reach a pixel shader's key (TANGENT and COLOR2).
constexpr uint16_t kPixelShaderElementMask = 0x14;

struct ShaderFeatureKey
{
    uint16_t vertexElements = 0;
    uint16_t renderFlags = 0; // pass flags
    uint32_t reserved = 0;    // not part of the key
    uint64_t materialDefines = 0;

    bool operator==(const ShaderFeatureKey& o) const
    {
        return vertexElements == o.vertexElements && renderFlags == o.renderFlags &&
               materialDefines == o.materialDefines;
    }
    bool operator<(const ShaderFeatureKey& o) const
    {
        if (vertexElements != o.vertexElements)
            return vertexElements < o.vertexElements;
        if (renderFlags != o.renderFlags)
            return renderFlags < o.renderFlags;
        return materialDefines < o.materialDefines;
    }
};
static_assert(sizeof(ShaderFeatureKey) == 16);

// Selects one of a shader's variant tables: shader model 0-3, quality 0 low, 1 medium, 2 high.
struct ShaderVariantKey
{
    uint8_t shaderModel = 0;
    uint8_t quality = 0;

    bool operator==(const ShaderVariantKey&) const = default;
};

constexpr int32_t kShaderVariantTables = 64;
// Table index of a variant key: (model x 3 + quality) modulo 256, below 64 for every key made
// from models 0-3 and qualities 0-2 (others fall into the last table rather than past it).
inline int32_t GetVariantTableIndex(ShaderVariantKey key)
{
    const int32_t index = (key.shaderModel * 3 + key.quality) % 256;
    return index < kShaderVariantTables ? index : kShaderVariantTables - 1;
}

// Compiled code shared between a variant, its build job and the cache (SPIR-V words).
using SharedBytes = std::shared_ptr<const std::vector<uint32_t>>;

class IShader
{
public:
    virtual ~IShader() = default;
    // The device shader (Gfx::VertexShader or Gfx::PixelShader) of the variant, or null while it
    // is not compiled (the draw is skipped and tried again).
    virtual void* GetDeviceShader(const ShaderFeatureKey& key, const char* const* materialNames) = 0;
};

// The shader resource: "File" names "shaders/<File>.cgfx"; without a file the text given to
// SetSource is compiled. "Type" 0 is a vertex shader, 1 a pixel shader.
class Shader : public Resource, public IShader
{
    KS_PLUGIN_CLASS(Shader, "Shader")
    KS_PROTOTYPE(Shader)

public:
    enum ShaderType : int32_t
    {
        SHADER_VERTEX = 0,
        SHADER_PIXEL = 1,
    };

    Shader() = default;
    ~Shader() override;

    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetDescription() const override { return "ShaderBase"; }
    void Declare(const char* key) override;
    const char* GetInstanceClassKey() const override { return "ShaderInstance"; }

    bool onLoad() override;
    bool onUnload() override;
    bool IsIdle() override;
    bool CanDelete() override;

    virtual void Refresh() {}
    // Ignored while "File" is set; null leaves no text.
    virtual void SetSource(const char* text);
    // Hands the material flags and names to the renderer for the next draws.
    virtual bool Bind(const ShaderFeatureKey& key, const char* const* featureNames);
    // Starts the compilation of a variant that does not exist yet; true when one was started.
    virtual bool RequestVariant(const ShaderFeatureKey& key, const char* const* featureNames,
                                const ShaderVariantKey* variantKey);
    void* GetDeviceShader(const ShaderFeatureKey&, const char* const*) override { return nullptr; }

    const char* GetSourceText() const { return m_Source.get(); }
    bool HasSource() const { return m_Source != nullptr; }
    const String& GetFile() const { return m_File; }
    int32_t GetType() const { return m_Type; }
    void SetType(int32_t type) { m_Type = type; }
    int32_t GetPendingJobs() const { return m_PendingJobs.load(); }
    void _AddPendingJob() { m_PendingJobs.fetch_add(1); }
    void _RemovePendingJob() { m_PendingJobs.fetch_sub(1); }

    void SetFileCB(const SValue& value, uint32_t index);

protected:
    // Loads the resource once when nothing was asked yet, and keeps it from idling out.
    void Touch();

    std::unique_ptr<char[]> m_Source;
    std::atomic<int32_t> m_PendingJobs{0};
    std::atomic<bool> m_LoadAsked{false};
    String m_File;
    int32_t m_Type = SHADER_VERTEX;
    bool m_Refresh = false;
};

class ShaderInstance : public ResourceInstance
{
    KS_PLUGIN_CLASS(ShaderInstance, "ShaderInstance")
    KS_PROTOTYPE(ShaderInstance)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetDescription() const override { return "ShaderInstance"; }
    Shader* GetShader() const { return FastCast<Shader>(GetMaster()); }
};

// Compile and build jobs of every shader not yet finished (the save and shutdown wait for them).
std::atomic<int32_t>& PendingShaderJobs();

// One define name slot: at most 63 characters and the terminator.
struct ShaderDefineName
{
    char text[64];
};

// Writes the define names of a variant into consecutive slots: vertex element names (bits 0..14),
// then the material's names (when a list is given), then the render flag names (bits 0..3; bit 0
// writes the empty text). Returns the number of slots written (at most 95).
int32_t WriteShaderDefineNames(const ShaderFeatureKey& key, ShaderDefineName* slots, const char* const* materialNames);

// The render flag name of a bit, null for bits without one.
const char* GetRenderFlagName(uint32_t bit);

// The pass-flag name table: "", "COLOR_WRITE_DISABLED", "DEPTH_AS_RED", "VIEW_LENGTH_AS_RED".
const char* const* GetPassFlagNames();

// The basic material's define lists, null-terminated; the position of a name is its bit.
const char* const* GetBasicMaterialPixelDefineNames();
const char* const* GetBasicMaterialVertexDefineNames();
// The Blinn shaders' lists: bit 3 x light + kind for four lights, then the material's features.
const char* const* GetBlinnMaterialPixelDefineNames();
const char* const* GetBlinnMaterialVertexDefineNames();

} // namespace Keystone
