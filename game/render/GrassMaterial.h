// Keystone::GrassMaterial: the terrain's grass, the map's "GrassMaterial". The terrain's grass pass
// sets the pass up once, then draws the blade mesh once per blade record of each visible block it
// binds (FiredHeightmap::RenderGrass); this material binds "Fired/Grass/VS" and "Fired/Grass/PS"
// with the blade and instance layout, the "Albedo" texture, fog, the far shadow map and the point
// lights that reach the terrain. Its instances are plain material instances.
//
// Registers: VS c52-c55 the far shadow camera's view-projection; VS i0 (point-light count, 0, 0,
// 0); VS c60 on: three registers a point light, at most 32. Textures: 1 "Albedo", 13 the far
// shadow map.
#pragma once

#include <cstdint>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/Math.h"
#include "game/render/ShaderPairMaterial.h"

namespace Keystone
{

class BaseTexture;

class GrassMaterial : public ShaderPairMaterial
{
    KS_PLUGIN_CLASS(GrassMaterial, ClassKeys::GrassMaterial)
    KS_PROTOTYPE(GrassMaterial)

public:
    static constexpr const char* kVertexShaderName = "Fired/Grass/VS";
    static constexpr const char* kPixelShaderName = "Fired/Grass/PS";
    // Feature bits.
    static constexpr uint32_t kVertexShadowMap = 0;
    static constexpr uint32_t kVertexFakePerspective = 1;
    static constexpr uint32_t kPixelAlbedoMap = 0;
    static constexpr uint32_t kPixelFog = 1;
    static constexpr uint32_t kPixelVerticalFog = 2;
    static constexpr uint32_t kPixelShadowMap = 3;
    // Registers and stages.
    static constexpr int32_t kVertexShadowMatrix = 52;
    static constexpr int32_t kVertexLights = 60;
    static constexpr int32_t kMaxLights = 32;
    static constexpr uint32_t kAlbedoUnit = 1;
    static constexpr uint32_t kShadowUnit = 13;
    // The blade mesh's vertex type and the instance stream's kind (one float4 a blade).
    static constexpr uint8_t kBladeVertexType = 3;
    static constexpr uint8_t kInstanceKind = 2;

    GrassMaterial();

    const char* GetDescription() const override { return "GrassMaterial"; }
    void Declare(const char* key) override;
    // The pass: textures, the far shadow map and the fixed states; false when not ready.
    bool SetupPass(MaterialInstance* instance) override;
    // Chooses the features, uploads the lights, binds both shaders and draws the part.
    void Render(MaterialInstance* instance, IRenderable* renderable, int32_t part) override;
    // Lists every variant the blades may draw with for the shader system to compile ahead; the
    // number of requests that queued a compile.
    int32_t Precompile() override;

    // The far shadow map the pass binds while shadow maps are on (null: none).
    static void SetFarShadow(BaseTexture* map, const Matrix4& viewProjection);

    static const char* const* GetVertexFeatureNames();
    static const char* const* GetPixelFeatureNames();

    void SetAlbedoCB(const SValue& value, uint32_t index);

private:
    ResourceInstance* m_Albedo = nullptr;
};

} // namespace Keystone
