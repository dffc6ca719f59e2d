// Keystone::FiredMaterial: the game's surface material for meshes, skinned models, water
// surfaces ("IsWater") and sky domes ("IsSky"), drawn with "Fired/VS" and "Fired/PS" compiled per
// feature set. SetupPass sets the pipeline state, the material's registers and its textures;
// Render picks the lights, shadow maps and shader features of the draw, draws the part and then,
// when the instance asks for it, the overlay material over it. Water draws the terrain's blocks
// flattened to the map's water level (the terrain draws its water pass only with a material that
// carries the flag, so a level author who binds an ordinary material as "WaterMaterial" is told
// so instead of seeing the ground drawn twice) and tints them by the depth behind the surface.
//
// Keystone::FiredMaterialInstance is its per-object instance: the object's tint, bloom strength,
// an overlay material drawn over it with a strength (the burnt, frozen and electrified looks,
// a dissolve), the occluded-outline colour and the decal sphere decals write. Game code fades
// and overlays models through it (FadeModel, ForObject).
#pragma once

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/Math.h"
#include "game/render/GameMaterialSupport.h"
#include "game/render/ShaderPairMaterial.h"

#include <cstdint>

namespace Keystone
{

class BaseTexture;
class FiredMaterialInstance;

class FiredMaterial : public ShaderPairMaterial
{
    KS_PLUGIN_CLASS(FiredMaterial, ClassKeys::FiredMaterial)
    KS_PROTOTYPE(FiredMaterial)

public:
    // Files the FiredMaterialInstance prototype under itself.
    void onCreate() override;
    FiredMaterial();

    const char* GetDescription() const override { return "FiredMaterial"; }
    void Declare(const char* key) override;
    const char* GetInstanceClassKey() const override { return ClassKeys::FiredMaterialInstance; }

    static constexpr const char* kVertexShaderName = "Fired/VS";
    static constexpr const char* kPixelShaderName = "Fired/PS";
    // Vertex feature bits.
    static constexpr uint32_t kVertexLight0Directional = 0;
    static constexpr uint32_t kVertexNoLighting = 1;
    static constexpr uint32_t kVertexNormalMap = 2;
    static constexpr uint32_t kVertexIsWater = 3;
    static constexpr uint32_t kVertexRefractionMap = 4;
    static constexpr uint32_t kVertexEnvironmentMap = 5;
    static constexpr uint32_t kVertexShadowMap = 6;
    static constexpr uint32_t kVertexSkydome = 7;
    static constexpr uint32_t kVertexOccluded = 8;
    static constexpr uint32_t kVertexNormalWave = 9;
    static constexpr uint32_t kVertexDecal = 10;
    static constexpr uint32_t kVertexDecalModel = 11;
    static constexpr uint32_t kVertexSkin1Bone = 12;
    // Pixel feature bits.
    static constexpr uint32_t kPixelLight0Directional = 0;
    static constexpr uint32_t kPixelNoLighting = 1;
    static constexpr uint32_t kPixelNormalMap = 2;
    static constexpr uint32_t kPixelEnvironmentMap = 3;
    static constexpr uint32_t kPixelEnvCube = 4;
    static constexpr uint32_t kPixelReflectionMap = 5;
    static constexpr uint32_t kPixelAlphaTest = 6;
    static constexpr uint32_t kPixelFog = 7;
    static constexpr uint32_t kPixelVerticalFog = 8;
    static constexpr uint32_t kPixelIsWater = 9;
    static constexpr uint32_t kPixelRefractionMap = 10;
    static constexpr uint32_t kPixelShadowMap = 11;
    static constexpr uint32_t kPixelShadowSplits = 12;
    static constexpr uint32_t kPixelVanish = 13;
    static constexpr uint32_t kPixelSkydome = 14;
    static constexpr uint32_t kPixelOccluded = 15;
    static constexpr uint32_t kPixelDualAlbedo = 16;
    static constexpr uint32_t kPixelDualNormal = 17;
    static constexpr uint32_t kPixelBloom = 18;
    static constexpr uint32_t kPixelNormalMapCompression = 19;
    static constexpr uint32_t kPixelDecal = 20;
    static constexpr uint32_t kPixelDecalModel = 21;
    static constexpr uint32_t kPixelMaterialMap = 22;
    static constexpr uint32_t kPixelAdditive = 23;
    static constexpr uint32_t kPixelColorMask = 24;
    // Vertex registers.
    static constexpr int32_t kVertexWater = 20;
    static constexpr int32_t kVertexWave = 21;
    static constexpr int32_t kVertexScroll = 22;       // two registers
    static constexpr int32_t kVertexMaterial = 24;     // four registers (PS 11, 12, 18, 19)
    static constexpr int32_t kVertexOccludedAlpha = 26;
    static constexpr int32_t kVertexSunDirection = 28;
    static constexpr int32_t kVertexDecalSphere = 29;
    static constexpr int32_t kVertexShadowMatrix0 = 30;
    static constexpr int32_t kVertexShadowMatrix1 = 34;
    static constexpr int32_t kVertexLightCount = 39;
    static constexpr int32_t kVertexLights = 40;
    static constexpr int32_t kMaxLights = 16;
    // Pixel registers.
    static constexpr int32_t kPixelDiffuse = 6;
    static constexpr int32_t kPixelSpecular = 7;
    static constexpr int32_t kPixelAmbient = 8;
    static constexpr int32_t kPixelAmbient2 = 9;
    static constexpr int32_t kPixelEmissive = 10;
    static constexpr int32_t kPixelFactors = 11;
    static constexpr int32_t kPixelRim = 12;
    static constexpr int32_t kPixelAmbientLight = 13;
    static constexpr int32_t kPixelSunDirection = 14;
    static constexpr int32_t kPixelSunColor = 15;
    static constexpr int32_t kPixelDecalSphere = 16;
    static constexpr int32_t kPixelColorMaskColor = 17;
    static constexpr int32_t kPixelHemisphereGround = 18;
    static constexpr int32_t kPixelHemisphereSky = 19;
    // Texture stages.
    static constexpr uint32_t kAlbedoUnit = 0;
    static constexpr uint32_t kNormalUnit = 1;
    static constexpr uint32_t kSpecularUnit = 2;
    static constexpr uint32_t kEmissiveUnit = 3;
    static constexpr uint32_t kEnvUnit = 4;
    static constexpr uint32_t kReflectionUnit = 5;
    static constexpr uint32_t kRefractionUnit = 6;
    static constexpr uint32_t kMaterialMapUnit = 7;
    static constexpr uint32_t kColorDepthUnit = 8;
    static constexpr uint32_t kColorMaskUnit = 9;
    static constexpr uint32_t kShadowUnit0 = 12;
    static constexpr uint32_t kShadowUnit1 = 13;
    // The one-bone skinned layout, the only one the skinned variants are compiled for.
    static constexpr uint8_t kSkinnedVertexType = 9;
    // The terrain's layout (water surfaces are its blocks), registered at start-up.
    static constexpr uint16_t kTerrainVertexMask = 103;

    static const char* const* GetVertexFeatureNames();
    static const char* const* GetPixelFeatureNames();

    // State, registers and textures of the next draw; false: the part is not drawn. Without an
    // instance the material binds its own shaders.
    bool SetupPass(MaterialInstance* instance) override;
    // Terrain blend, the draw in the layer being drawn, then the overlay.
    void Render(MaterialInstance* instance, IRenderable* renderable, int32_t part) override;
    // Queues the compile of every variant the attributes allow; the number queued.
    int32_t Precompile() override;

    bool IsWater() const { return m_IsWater; }
    void SetWater(bool water) { m_IsWater = water; }
    const Vector4& GetDiffuse() const { return m_Diffuse; }

    // Whether a material master is a game material meant for the water pass.
    static bool IsWaterMaterial(const Material* material);

#define KS_FIRED_TEXTURE_SLOTS(X)                                                                            \
    X(Albedo) X(NormalMap) X(SpecularMap) X(EmissiveMap) X(MaterialMap) X(ColorMaskMap) X(EnvMap) X(ReflectionMap)
#define KS_FIRED_TEXTURE_CB(name) void Set##name##CB(const SValue& value, uint32_t index);
    KS_FIRED_TEXTURE_SLOTS(KS_FIRED_TEXTURE_CB)
#undef KS_FIRED_TEXTURE_CB

private:
    // SetupPass with the instance already cast (null when it is not a game-material instance).
    bool _SetupPass(MaterialInstance* instance, const FiredMaterialInstance* fired);
    // The sky's colours into "Diffuse" and "Specular", lighting off.
    void _TakeSkyColours();
    // Starts both masks: the sky's and the bloom layer's whole sets (true), else the water's.
    bool _LayerFeatures(bool bloom);
    // The features of the colour pass shared by SetupPass (no instance) and Render.
    void _ColourPassFeatures(bool normalCompressed);
    // The lights that reach the renderable: features and registers.
    void _UploadLights(IRenderable* renderable);
    void _UploadShadows();
    void _UploadGeometryRegisters();
    bool _DrawOccluded(FiredMaterialInstance* instance, IRenderable* renderable, int32_t part);
    uint32_t _VertexType() const;
    int32_t _PrecompileStage(bool vertexStage);

    // The textures a pass binds: each slot's texture (bound once ready) or its fallback, and the
    // named ones. Finding them casts and looks names up, so it is done once and kept while no slot
    // is set, no manager lists or unlists a resource, no slot's texture turns ready or unready
    // and every fallback stays ready.
    enum TextureSlot : uint8_t
    {
        kSlotAlbedo,
        kSlotNormal,
        kSlotSpecular,
        kSlotEmissive,
        kSlotEnv,
        kSlotReflection,
        kSlotMaterialMap,
        kSlotColorMask,
        kSlotCount
    };
    struct ResolvedTextures
    {
        bool valid = false;
        bool compressedNormal = false;
        bool refractionMap = false;
        bool water = false;
        int32_t envKind = -1;
        uint32_t generation = 0;
        uint32_t manager = 0;
        uint32_t readyMask = 0;
        BaseTexture* own[kSlotCount] = {};
        BaseTexture* fallback[kSlotCount] = {};
        BaseTexture* white = nullptr;
        BaseTexture* black = nullptr;
        BaseTexture* refraction = nullptr;
        BaseTexture* colorDepth = nullptr;
    };
    const ResolvedTextures& _Textures();
    // The slot's texture once ready, else its fallback.
    BaseTexture* _Bound(TextureSlot slot) const;
    ResolvedTextures m_Resolved;

    bool m_Lighting = true;
    bool m_Fog = true;
    bool m_IsWater = false;
    bool m_IsSky = false;
    bool m_TwoSided = false;
    bool m_TerrainBlend = false;
    bool m_Decals = false;
    bool m_Vanish = false;
    Vector4 m_FixedDiffuse{1.0f, 1.0f, 1.0f, 1.0f};
    Vector4 m_FixedSpecular{0.5f, 0.5f, 0.5f, 64.0f};
    Vector3 m_FixedAmbient{1.0f, 1.0f, 1.0f};
    Vector4 m_Diffuse{1.0f, 1.0f, 1.0f, 1.0f};
    Vector4 m_Specular{1.0f, 1.0f, 1.0f, 64.0f};
    Vector3 m_Ambient{1.0f, 1.0f, 1.0f};
    float m_Scatter = 0.0f;
    Vector3 m_Ambient2{1.0f, 1.0f, 1.0f};
    float m_Ambient2Pad = 0.0f;
    Vector3 m_Emissive{0.0f, 0.0f, 0.0f};
    float m_BumpFactor = 1.0f;
    float m_ParallaxFactor = 0.0f;
    float m_ReflectionFactor = 1.0f;
    float m_HemiSphereFactor = 1.0f;
    float m_RimPower = 1.0f;
    Vector3 m_RimColor{1.0f, 1.0f, 1.0f};
    float m_RimOffset = 0.0f;
    bool m_NormalDisplacement = false;
    float m_WaveFactor = 0.0f;
    float m_WaveOffset = 0.0f;
    float m_WaveFreq = 1.0f;
    Vector2 m_UVScale0{1.0f, 1.0f};
    Vector2 m_UVSpeed0{0.0f, 0.0f};
    Vector2 m_UVScale1{1.0f, 1.0f};
    Vector2 m_UVSpeed1{0.0f, 0.0f};
    bool m_DualAlbedo = false;
    bool m_DualNormal = false;
#define KS_FIRED_TEXTURE_MEMBER(name) ResourceInstance* m_##name = nullptr;
    KS_FIRED_TEXTURE_SLOTS(KS_FIRED_TEXTURE_MEMBER)
#undef KS_FIRED_TEXTURE_MEMBER
    bool m_RefractionMap = false;
    bool m_AlphaTest = false;
    int32_t m_AlphaBlend = 0;
    bool m_Additive = false;
    bool m_DepthWrite = true;
};

class FiredMaterialInstance : public MaterialInstance, public GameMaterial::DecalSphere
{
    KS_PLUGIN_CLASS(FiredMaterialInstance, ClassKeys::FiredMaterialInstance)
    KS_PROTOTYPE(FiredMaterialInstance)

public:
    const char* GetDescription() const override { return "FiredMaterialInstance"; }
    void Declare(const char* key) override;

    // The overlay: a material (a master becomes an instance held here, an instance is copied,
    // anything else clears it), set as an assignment to "BlendMaterial" does; and its strength
    // ("Factor", 0 draws no overlay).
    void SetBlendMaterial(Scriptable* material);
    MaterialInstance* GetBlendMaterial() const;
    // The overlay's master material, or null.
    Material* GetBlendMaster() const;
    void SetBlendFactor(float factor) { m_Factor = factor; }
    float GetBlendFactor() const { return m_Factor; }

    float GetBloomFactor() const { return m_BloomFactor; }
    const Vector4& GetColor() const { return m_Color; }
    void SetColor(const Vector4& color) { m_Color = color; }
    bool GetRenderOccluded() const { return m_RenderOccluded; }
    const Vector3& GetRenderOccludedColor() const { return m_RenderOccludedColor; }
    const Vector4& GetColorMaskColor() const { return m_ColorMaskColor; }

    void SetBlendMaterialCB(const SValue& value, uint32_t index);

    // The game material instance an object (a mesh or skinned-model instance) draws with: its
    // "Material" when that is one. With adopt, an object whose material is no game material
    // instance first takes its resource's material ("Material" of its master), so that a model
    // whose instance was never given a material of its own can still be faded or overlaid.
    // Null when the object has no "Material" attribute or the material is not a game material.
    static FiredMaterialInstance* ForObject(Scriptable* object, bool adopt);
    // Sets the alpha of the object's game material instance (adopting as above); false when the
    // object draws with no game material. With keepLower the alpha only ever goes down
    // (min(current, alpha)).
    static bool FadeModel(Scriptable* object, float alpha, bool keepLower = false);

private:
    float m_BloomFactor = 1.0f;
    float m_Factor = 0.0f;
    ILoadable* m_BlendMaterial = nullptr;
    Vector4 m_Color{1.0f, 1.0f, 1.0f, 1.0f};
    bool m_RenderOccluded = false;
    Vector3 m_RenderOccludedColor{0.0f, 1.0f, 0.0f};
    Vector4 m_ColorMaskColor{0.0f, 0.0f, 0.0f, 0.0f};
};

} // namespace Keystone
