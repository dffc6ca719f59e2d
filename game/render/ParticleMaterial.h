// Keystone::ParticleMaterial: the material of particles, trails, billboards and other camera-
// facing sprites, drawn with "Fired/ParticleVS" and "Fired/ParticlePS": lit by the scene's lights,
// fogged, with soft edges against the scene's depth (above "GfxQuality" 3), refraction of the
// scene behind, decals and the far shadow map. Like the game material, SetupPass sets state,
// registers and textures, Render chooses the features, binds the shaders and draws, and
// Precompile lists every variant ahead.
//
// Keystone::ParticleMaterialInstance carries the decal sphere and model flag the decal code
// writes, besides the base instance's "Alpha".
#pragma once

#include <cstdint>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/Math.h"
#include "game/render/GameMaterialSupport.h"
#include "game/render/ShaderPairMaterial.h"

namespace Keystone
{

class ParticleMaterial : public ShaderPairMaterial
{
    KS_PLUGIN_CLASS(ParticleMaterial, ClassKeys::ParticleMaterial)
    KS_PROTOTYPE(ParticleMaterial)

public:
    // Files the ParticleMaterialInstance prototype under itself.
    void onCreate() override;
    static constexpr const char* kVertexShaderName = "Fired/ParticleVS";
    static constexpr const char* kPixelShaderName = "Fired/ParticlePS";
    // Vertex feature bits.
    static constexpr uint32_t kVertexLight0Directional = 0;
    static constexpr uint32_t kVertexNoLighting = 1;
    static constexpr uint32_t kVertexNormalMap = 2;
    static constexpr uint32_t kVertexRefractionMap = 3;
    static constexpr uint32_t kVertexShadowMap = 4;
    static constexpr uint32_t kVertexDecal = 5;
    // Pixel feature bits.
    static constexpr uint32_t kPixelLight0Directional = 0;
    static constexpr uint32_t kPixelNoLighting = 1;
    static constexpr uint32_t kPixelAlbedoMap = 2;
    static constexpr uint32_t kPixelNormalMap = 3;
    static constexpr uint32_t kPixelFog = 4;
    static constexpr uint32_t kPixelVerticalFog = 5;
    static constexpr uint32_t kPixelRefractionMap = 6;
    static constexpr uint32_t kPixelShadowMap = 7;
    static constexpr uint32_t kPixelAlbedo3D = 8;
    static constexpr uint32_t kPixelSoftParticles = 9;
    static constexpr uint32_t kPixelDecal = 10;
    static constexpr uint32_t kPixelDecalModel = 11;
    static constexpr uint32_t kPixelAdditive = 12;
    static constexpr uint32_t kPixelBlend = 13;
    // Registers.
    static constexpr int32_t kVertexDiffuse = 20;   // and PS 6
    static constexpr int32_t kVertexAmbient = 21;   // (ambient, alpha)
    static constexpr int32_t kVertexHemiGround = 22; // and PS 7
    static constexpr int32_t kVertexHemiSky = 23;    // and PS 8
    static constexpr int32_t kVertexAmbientLight = 24;
    static constexpr int32_t kVertexSunDirection = 25;
    static constexpr int32_t kVertexDecalSphere = 26; // and PS 10
    static constexpr int32_t kVertexShadowMatrix = 28;
    static constexpr int32_t kVertexLightCount = 39;
    static constexpr int32_t kVertexLights = 40;
    static constexpr int32_t kPixelDiffuse = 6;
    static constexpr int32_t kPixelHemiGround = 7;
    static constexpr int32_t kPixelHemiSky = 8;
    static constexpr int32_t kPixelSunColor = 9;
    static constexpr int32_t kPixelDecalSphere = 10;
    // Texture stages.
    static constexpr uint32_t kAlbedoUnit = 0;
    static constexpr uint32_t kNormalUnit = 1;
    static constexpr uint32_t kRefractionUnit = 2;
    static constexpr uint32_t kColorDepthUnit = 3;
    static constexpr uint32_t kShadowUnit = 13;
    // The particle quads' layout, registered at start-up.
    static constexpr uint16_t kParticleVertexMask = 105;

    ParticleMaterial();

    const char* GetDescription() const override { return "ParticleMaterial"; }
    void Declare(const char* key) override;
    const char* GetInstanceClassKey() const override { return ClassKeys::ParticleMaterialInstance; }

    bool SetupPass(MaterialInstance* instance) override;
    void Render(MaterialInstance* instance, IRenderable* renderable, int32_t part) override;
    int32_t Precompile() override;

    static const char* const* GetVertexFeatureNames();
    static const char* const* GetPixelFeatureNames();

    void SetAlbedoCB(const SValue& value, uint32_t index);
    void SetNormalMapCB(const SValue& value, uint32_t index);

private:
    // The colour-pass features SetupPass (no instance) and Render share.
    void _ColourPassFeatures();
    bool _UploadShadow();
    int32_t _PrecompileStage(bool vertexStage);

    bool m_Lighting = true;
    bool m_Shadows = false;
    bool m_Fog = true;
    bool m_SoftParticles = false;
    Vector4 m_FixedDiffuse{1.0f, 1.0f, 1.0f, 1.0f};
    Vector3 m_FixedAmbient{1.0f, 1.0f, 1.0f};
    Vector3 m_Diffuse{1.0f, 1.0f, 1.0f};
    Vector3 m_Ambient{1.0f, 1.0f, 1.0f};
    float m_Alpha = 1.0f;
    float m_BumpFactor = 1.0f;
    float m_ParallaxFactor = 0.02f;
    float m_RefractionFactor = 0.0f;
    float m_HemiSphereFactor = 1.0f;
    ResourceInstance* m_Albedo = nullptr;
    ResourceInstance* m_NormalMap = nullptr;
    int32_t m_BlendMode = 0;
    bool m_DepthWrite = false;
    bool m_DepthTest = true;
    int32_t m_Priority = 0;
};

class ParticleMaterialInstance : public MaterialInstance, public GameMaterial::DecalSphere
{
    KS_PLUGIN_CLASS(ParticleMaterialInstance, ClassKeys::ParticleMaterialInstance)
    KS_PROTOTYPE(ParticleMaterialInstance)

public:
    const char* GetDescription() const override { return "ParticleMaterialInstance"; }
};

} // namespace Keystone
