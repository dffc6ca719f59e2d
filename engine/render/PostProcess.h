// Keystone::PostProcess ("Post Process Interface"): the base of the post-processing chain. It
// owns one full-screen quad and draws it on request with the two states every full-screen pass
// needs (depth test always, the quad's vertex layout); the chain binds its own targets, shaders,
// textures and blending before each draw. There is one post-process object, published at
// construction (PostProcess::Get). A chain that rebuilds a colour-correction table overrides
// UpdateColorCorrection; the colour-correction presets ask for it through Apply.
#pragma once

#include <cstdint>

#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/PluginNode.h"

namespace Keystone
{

class RenderBuffer;

class PostProcess : public PluginNode
{
    KS_PLUGIN_CLASS(PostProcess, "PostProcess")

public:
    static constexpr uint32_t kQuadVertexCount = 6;
    static constexpr uint8_t kQuadVertexType = 3; // position, colour, secondary colour, UV0

    // One quad vertex as vertex type 3 lays it out.
    struct QuadVertex
    {
        float x, y, z;
        uint32_t color;
        uint32_t secondaryColor;
        float u, v;
    };
    static_assert(sizeof(QuadVertex) == 28);

    // The two clip-space triangles at depth 0.5: texture coordinates (0, 0) at the top left and
    // (1, 1) at the bottom right, as on the device the chain was written for.
    static const QuadVertex kQuad[kQuadVertexCount];

    // The published post-process, or null.
    static PostProcess* Get() { return CurrentInstance<PostProcess>::Get(); }

    const char* GetDescription() const override { return "Post Process Interface"; }
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    void Declare(const char* key) override;
    void onAllPluginsInit() override;
    void onPreUninit() override;

    // Depth test always, triangle list, vertex type 3, the quad on stream 0, six vertices.
    void DrawQuad();
    RenderBuffer* GetQuad() const { return m_Quad; }

    // Whether the chain is set up to rebuild its colour correction (the base never is).
    virtual bool IsInitialized() const { return false; }
    // Rebuilds the chain's colour correction from the current preset (the base has none).
    virtual void UpdateColorCorrection() {}

private:
    RenderBuffer* m_Quad = nullptr;
    CurrentInstance<PostProcess> m_Current{this};
};

} // namespace Keystone
