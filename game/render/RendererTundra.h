// RendererTundra: the game's renderer, in the place of the device renderer. What stands so far:
// once a frame, before the frame is drawn, it has the active map's terrain cull its blocks
// against the camera; it publishes the current render stage (a bit set the map draws by) and
// the pass kind (1: colour pass); it keeps the records of its two shadow maps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/kernel/Math.h"
#include "engine/render/dx9/RendererDX.h"

namespace Keystone
{
class BaseTexture;
}

class RendererTundra : public Keystone::DX9::RendererDX
{
    KS_PLUGIN_CLASS(RendererTundra, "Renderer")

public:
    static constexpr int32_t kPassColor = 1;
    static constexpr int32_t kShadowMapCount = 2;

    // One shadow map: its texture, whether it was drawn this frame, the shadow camera.
    struct ShadowMapRecord
    {
        Keystone::BaseTexture* texture = nullptr;
        bool ready = false;
        Keystone::Matrix4 view;
        Keystone::Matrix4 projection;
    };

    void Update() override;

    // The frame's terrain step: the active map's terrain culls its blocks (no map: nothing).
    static void CullActiveTerrain();

    // The render stage as a bit set and the pass kind, set by the render passes as they run.
    static uint32_t GetStageBits() { return s_StageBits; }
    static int32_t GetPassKind() { return s_PassKind; }
    static void SetStage(uint32_t stageBits, int32_t passKind)
    {
        s_StageBits = stageBits;
        s_PassKind = passKind;
    }
    static ShadowMapRecord& GetShadowMap(int32_t index);

    // Floating texts in the world (pickups, reloads), each shown for its duration.
    struct Billboard
    {
        Keystone::Vector3 position;
        std::string text;
        Keystone::Vector4 colour;
        float duration = 0.0f;
        float size = 0.0f;
    };
    static void AddBillboard(const Keystone::Vector3& position, const std::string& text,
                             const Keystone::Vector4& colour, float duration, float size);
    static std::vector<Billboard>& GetBillboards();

private:
    static inline uint32_t s_StageBits = 0;
    static inline int32_t s_PassKind = 0;
};
