// Keystone::ShaderPairMaterial: the part the game's own materials share. Each draws with one
// vertex and one pixel shader of the shader manager, chooses their variant from two feature masks
// named by its own feature tables, and is ready to draw once loaded with both shaders. The
// subclass names its shaders, tables and the log site of a missing shader in a ShaderPairNames;
// this class loads the shaders with the material, answers the readiness, binds the variant
// of the current features before drawing the part, and once loaded queues the material's
// warm-up (Precompile) on the main-thread queue, where the shader requests are made.
#pragma once

#include <cstdint>

#include "engine/render/Material.h"
#include "engine/resources/ResourceLoader.h"

namespace Keystone
{

class IRenderable;
class ShaderInstance;

struct ShaderPairNames
{
    const char* vertexShader;
    const char* pixelShader;
    // Null-terminated; a name's place is its bit in the feature mask.
    const char* const* vertexFeatures;
    const char* const* pixelFeatures;
    // "Keystone::Class::Method(number)": where the line about a missing shader comes from.
    const char* readySite;
};

class ShaderPairMaterial : public Material, public INotify
{
public:
    ~ShaderPairMaterial() override;
    // Attaches both shaders when a slot is empty, then loads as any material; a loaded material
    // queues its warm-up for the main thread.
    bool onLoad() override;
    // The queued warm-up (main thread).
    void Notify(int32_t parameter) override;
    // Warm-ups run so far (counted on the main thread).
    int32_t GetWarmUps() const { return m_WarmUps; }
    // Loaded with both shaders. A loaded material without one logs which is missing.
    bool isReady(); // NOLINT(readability-identifier-naming): the engine spells its readiness queries this way

    // The feature masks of the last draw.
    uint64_t GetVertexFeatures() const { return m_VertexFeatures; }
    uint64_t GetPixelFeatures() const { return m_PixelFeatures; }

protected:
    explicit ShaderPairMaterial(const ShaderPairNames& names) : m_Names(&names) {}

    // Attaches both shaders when a slot is empty (a name the shader manager does not know
    // leaves its slot empty).
    void _LoadShaderPair();
    // Both slots hold a shader (nothing is logged).
    bool _HasShaderPair() const;
    // Binds the variants of the current feature masks and draws the part; nothing is drawn
    // without both shaders or when a variant does not bind.
    void _BindAndDraw(IRenderable* renderable, int32_t part);

    ShaderInstance* m_VertexShader = nullptr;
    ShaderInstance* m_PixelShader = nullptr;
    uint64_t m_VertexFeatures = 0;
    uint64_t m_PixelFeatures = 0;

private:
    const ShaderPairNames* m_Names;
    int32_t m_WarmUps = 0;
};

} // namespace Keystone
