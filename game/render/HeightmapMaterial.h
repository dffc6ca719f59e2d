// Keystone::HeightmapMaterial: the terrain's material. Four texture layers (albedo and optional
// normal map each) blended by the terrain's splat texture, a fixed colour a layer for the
// terrain's colour texture, hemisphere and light lighting, rim light, fog and shadow-map inputs,
// drawn with the "Fired/HeightmapVS" and "Fired/HeightmapPS" shaders. The terrain runs the pass
// setup once a frame and Render once a visible block, with the block's layer mask as the part.
//
// Registers (four floats each):
//   VS c20 specular; c21, c22 the sun's direction and colour; c24-c27 and c28-c31 the two shadow
//   maps' view-projection; c35 UV offset and scale; c36 (water level, size x, size y, 0); c37-c41
//   the rim block at low quality; c42 (hemisphere sky, factor), c43 (hemisphere ground, 0);
//   c158 x the light count without integer constants (else i0.x); c159 on: three registers a
//   light (position, direction, colour).
//   PS c6 diffuse; c7 specular; c8 emissive + ambient x ambient light; c9 bump factors; c11 the
//   sun's colour; c12-c16 the rim block above low quality.
// Textures: 0 splat, 1-4 layer albedos, 5-8 layer normal maps, 12 and 13 the shadow maps.
//
// Keystone::HeightmapMaterialInstance is its per-object instance and adds nothing of its own.
#pragma once

#include <cstdint>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/Math.h"
#include "game/render/ShaderPairMaterial.h"

namespace Keystone
{

class BaseTexture;
class FiredHeightmap;
class Map;

// What the game renderer hands the terrain each frame about its shadow maps.
struct TerrainShadowInputs
{
    bool enabled = false; // the configuration's shadow maps
    bool splits = false;  // the configuration's shadow splits
    BaseTexture* maps[2] = {};
    Matrix4 viewProjection[2];
};

class HeightmapMaterial : public ShaderPairMaterial
{
    KS_PLUGIN_CLASS(HeightmapMaterial, ClassKeys::HeightmapMaterial)
    KS_PROTOTYPE(HeightmapMaterial)

public:
    static constexpr const char* kVertexShaderName = "Fired/HeightmapVS";
    static constexpr const char* kPixelShaderName = "Fired/HeightmapPS";
    static constexpr int32_t kLayers = 4;

    // Vertex feature bits.
    static constexpr uint32_t kVertexLight0Directional = 0;
    static constexpr uint32_t kVertexNoLighting = 1;
    static constexpr uint32_t kVertexShadowMap = 2;
    static constexpr uint32_t kVertexRim = 3;
    static constexpr uint32_t kVertexWireframe = 4;
    // Pixel feature bits; layer k has its plain, N and NC features at 2 + 3k, 3 + 3k, 4 + 3k.
    static constexpr uint32_t kPixelLight0Directional = 0;
    static constexpr uint32_t kPixelNoLighting = 1;
    static constexpr uint32_t kPixelLayer0 = 2;
    static constexpr uint32_t kPixelFog = 14;
    static constexpr uint32_t kPixelVerticalFog = 15;
    static constexpr uint32_t kPixelShadowMap = 16;
    static constexpr uint32_t kPixelShadowSplits = 17;
    static constexpr uint32_t kPixelRim = 18;
    static constexpr uint32_t kPixelWireframe = 19;
    static constexpr uint32_t kPixelDraft = 20;
    static constexpr uint32_t kPixelWalkableSlopes = 21;
    static constexpr uint32_t PixelLayer(int32_t layer)
    {
        return kPixelLayer0 + 3 * static_cast<uint32_t>(layer);
    }
    static constexpr uint32_t PixelLayerN(int32_t layer) { return PixelLayer(layer) + 1; }
    static constexpr uint32_t PixelLayerNC(int32_t layer) { return PixelLayer(layer) + 2; }

    // Registers.
    static constexpr int32_t kVertexSpecular = 20;
    static constexpr int32_t kVertexSunDirection = 21;
    static constexpr int32_t kVertexSunColor = 22;
    static constexpr int32_t kVertexShadowMatrix0 = 24;
    static constexpr int32_t kVertexShadowMatrix1 = 28;
    static constexpr int32_t kVertexUV = 35;
    static constexpr int32_t kVertexTerrain = 36;
    static constexpr int32_t kVertexRimBlock = 37;
    static constexpr int32_t kVertexHemisphereSky = 42;
    static constexpr int32_t kVertexHemisphereGround = 43;
    static constexpr int32_t kVertexLightCount = 158;
    static constexpr int32_t kVertexLights = 159;
    static constexpr int32_t kPixelDiffuse = 6;
    static constexpr int32_t kPixelSpecular = 7;
    static constexpr int32_t kPixelEmissive = 8;
    static constexpr int32_t kPixelBumpFactors = 9;
    static constexpr int32_t kPixelSunColor = 11;
    static constexpr int32_t kPixelRimBlock = 12;
    static constexpr int32_t kMaxLights = 32;
    static constexpr uint32_t kSplatUnit = 0;
    static constexpr uint32_t kAlbedoUnit = 1;
    static constexpr uint32_t kNormalUnit = 5;
    static constexpr uint32_t kShadowUnit = 12;

    HeightmapMaterial();
    ~HeightmapMaterial() override = default;

    const char* GetDescription() const override { return "HeightmapMaterial"; }
    void Declare(const char* key) override;
    const char* GetInstanceClassKey() const override { return ClassKeys::HeightmapMaterialInstance; }

    void Render(MaterialInstance* instance, IRenderable* renderable, int32_t part) override;
    bool SetupPass(MaterialInstance* instance) override;
    // The shader-variant warm-up: the number of variants that started building.
    int32_t Precompile() override;

    // The feature names of each stage, null-terminated; a name's place is its bit.
    static const char* const* GetVertexFeatureNames();
    static const char* const* GetPixelFeatureNames();
    // The game renderer's shadow maps of this frame.
    static void SetShadowInputs(const TerrainShadowInputs& inputs);
    // What the renderer last handed over (the game materials read the same maps).
    static const TerrainShadowInputs& GetShadowInputs();

    const Vector4& GetFixedColor(int32_t index) const { return m_FixedColors[index & 3]; }

    void SetDiffuseCB(const SValue& value, uint32_t index);
    void SetSpecularCB(const SValue& value, uint32_t index);
    void SetAmbientCB(const SValue& value, uint32_t index);
    void SetSmoothnessCB(const SValue& value, uint32_t index);
    void SetEmissiveCB(const SValue& value, uint32_t index);
    void SetUVOffsetCB(const SValue& value, uint32_t index);
    void SetUVScaleCB(const SValue& value, uint32_t index);
    void SetAlbedo0CB(const SValue& value, uint32_t index);
    void SetNormalMap0CB(const SValue& value, uint32_t index);
    void SetAlbedo1CB(const SValue& value, uint32_t index);
    void SetNormalMap1CB(const SValue& value, uint32_t index);
    void SetAlbedo2CB(const SValue& value, uint32_t index);
    void SetNormalMap2CB(const SValue& value, uint32_t index);
    void SetAlbedo3CB(const SValue& value, uint32_t index);
    void SetNormalMap3CB(const SValue& value, uint32_t index);
    void SetAlbedoBaseCB(const SValue& value, uint32_t index);
    void SetFixedColorsCB(const SValue& value, uint32_t index);

private:
    // A layer's values, read through the members of its attributes.
    struct LayerView
    {
        ResourceInstance* albedo;
        ResourceInstance* normalMap;
        float bumpFactor;
        Vector4 rimColor;
        float rimPower;
        float rimOffset;
    };
    LayerView GetLayer(int32_t layer) const;
    // The layer textures and their features for the block's layer mask.
    void BindLayers(int32_t part, int32_t quality);
    // The selected lights: the sun's registers and the records from VS c159.
    void UploadLights(IRenderable* renderable);
    // The feature sets the warm-up prepares for one variant table.
    int32_t WarmUpTable(uint16_t pass, uint8_t model, uint8_t quality);

    bool m_ConstantsChanged = true;

    bool m_Fog = true;
    Vector4 m_Diffuse{1.0f, 1.0f, 1.0f, 1.0f};
    Vector4 m_Specular{1.0f, 1.0f, 1.0f, 1.0f};
    Vector3 m_Ambient{1.0f, 1.0f, 1.0f};
    float m_Smoothness = 1.0f;
    Vector3 m_Emissive{1.0f, 1.0f, 1.0f};
    float m_HemiSphereFactor = 0.25f;
    Vector2 m_UVOffset{0.25f, 0.25f};
    Vector2 m_UVScale{1.0f, 1.0f};
    ResourceInstance* m_Albedo0 = nullptr;
    ResourceInstance* m_NormalMap0 = nullptr;
    float m_BumpFactor0 = 1.0f;
    Vector4 m_GrassColor0{1.0f, 0.5f, 1.0f, 1.0f};
    Vector4 m_RimColor0{0.5f, 0.5f, 0.5f, 0.5f};
    float m_RimPower0 = 2.0f;
    float m_RimOffset0 = 0.5f;
    ResourceInstance* m_Albedo1 = nullptr;
    ResourceInstance* m_NormalMap1 = nullptr;
    float m_BumpFactor1 = 1.0f;
    Vector4 m_GrassColor1{1.0f, 0.5f, 1.0f, 1.0f};
    Vector4 m_RimColor1{0.5f, 0.5f, 0.5f, 0.5f};
    float m_RimPower1 = 2.0f;
    float m_RimOffset1 = 0.5f;
    ResourceInstance* m_Albedo2 = nullptr;
    ResourceInstance* m_NormalMap2 = nullptr;
    float m_BumpFactor2 = 1.0f;
    Vector4 m_GrassColor2{1.0f, 0.5f, 1.0f, 1.0f};
    Vector4 m_RimColor2{0.5f, 0.5f, 0.5f, 0.5f};
    float m_RimPower2 = 2.0f;
    float m_RimOffset2 = 0.5f;
    ResourceInstance* m_Albedo3 = nullptr;
    ResourceInstance* m_NormalMap3 = nullptr;
    float m_BumpFactor3 = 1.0f;
    Vector4 m_GrassColor3{1.0f, 0.5f, 1.0f, 1.0f};
    Vector4 m_RimColor3{0.5f, 0.5f, 0.5f, 0.5f};
    float m_RimPower3 = 2.0f;
    float m_RimOffset3 = 0.5f;
    ResourceInstance* m_AlbedoBase = nullptr;
    Vector4 m_FixedColors[4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
};

class HeightmapMaterialInstance : public MaterialInstance
{
    KS_PLUGIN_CLASS(HeightmapMaterialInstance, ClassKeys::HeightmapMaterialInstance)
    KS_PROTOTYPE(HeightmapMaterialInstance)

public:
    const char* GetDescription() const override { return "HeightmapMaterialInstance"; }
};

} // namespace Keystone
