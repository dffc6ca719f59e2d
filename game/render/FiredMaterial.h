// Keystone::FiredMaterial: the game's surface material. What stands so far is the water surface
// ("IsWater"): the terrain draws its water pass only with a material that carries the flag (a
// level author who binds an ordinary material as "WaterMaterial" is told so instead of seeing the
// ground drawn twice), and such a material draws the terrain's blocks flattened to the map's water
// level with "Fired/VS" and "Fired/PS" (feature "IS_WATER"), tinted by "Diffuse" and the
// instance's "Color", lit by the sun and the hemisphere colours, fogged, and blended while its
// alpha is below 1. Other game materials draw their geometry as the base material does until the
// rest of their shading exists.
//
// Registers (four floats each): VS c20 (water level, size x, size y, 0); VS c28 the sun's
// direction. PS c6 "Diffuse" x "Color" (alpha x the instance's "Alpha"); c8 ("Ambient",
// "Scatter"); c10 "Emissive" x "Color"; c13 the ambient light; c14 the sun's direction; c15 the
// sun's colour; c18 (hemisphere ground, alpha); c19 hemisphere sky.
//
// Keystone::FiredMaterialInstance is its per-object instance: the object's tint, bloom strength,
// an overlay material drawn over it with a strength (the burnt, frozen and electrified looks,
// a dissolve), the occluded-outline colour and the decal sphere decals write. Game code fades
// and overlays models through it (FadeModel, ForObject).
#pragma once

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/Math.h"
#include "game/render/ShaderPairMaterial.h"

#include <cstdint>

namespace Keystone
{

class FiredMaterial : public ShaderPairMaterial
{
    KS_PLUGIN_CLASS(FiredMaterial, ClassKeys::FiredMaterial)
    KS_PROTOTYPE(FiredMaterial)

public:
    FiredMaterial();

    const char* GetDescription() const override { return "FiredMaterial"; }
    void Declare(const char* key) override;
    const char* GetInstanceClassKey() const override { return ClassKeys::FiredMaterialInstance; }

    static constexpr const char* kVertexShaderName = "Fired/VS";
    static constexpr const char* kPixelShaderName = "Fired/PS";
    // Feature bits the water surface uses (the shaders' tables name them all).
    static constexpr uint32_t kVertexLight0Directional = 0;
    static constexpr uint32_t kVertexNoLighting = 1;
    static constexpr uint32_t kVertexIsWater = 3;
    static constexpr uint32_t kPixelLight0Directional = 0;
    static constexpr uint32_t kPixelNoLighting = 1;
    static constexpr uint32_t kPixelFog = 7;
    static constexpr uint32_t kPixelVerticalFog = 8;
    static constexpr uint32_t kPixelIsWater = 9;
    // Registers.
    static constexpr int32_t kVertexWater = 20;
    static constexpr int32_t kVertexSunDirection = 28;
    static constexpr int32_t kPixelDiffuse = 6;
    static constexpr int32_t kPixelAmbient = 8;
    static constexpr int32_t kPixelEmissive = 10;
    static constexpr int32_t kPixelAmbientLight = 13;
    static constexpr int32_t kPixelSunDirection = 14;
    static constexpr int32_t kPixelSunColor = 15;
    static constexpr int32_t kPixelHemisphereGround = 18;
    static constexpr int32_t kPixelHemisphereSky = 19;

    static const char* const* GetVertexFeatureNames();
    static const char* const* GetPixelFeatureNames();

    void Render(MaterialInstance* instance, IRenderable* renderable, int32_t part) override;

    bool IsWater() const { return m_IsWater; }
    void SetWater(bool water) { m_IsWater = water; }
    const Vector4& GetDiffuse() const { return m_Diffuse; }

    // Whether a material master is a game material meant for the water pass.
    static bool IsWaterMaterial(const Material* material);

private:
    void _RenderWater(MaterialInstance* instance, IRenderable* renderable, int32_t part);
    void _UploadSun(IRenderable* renderable);

    bool m_Lighting = true;
    bool m_Fog = true;
    bool m_IsWater = false;
    bool m_TwoSided = false;
    bool m_DepthWrite = true;
    Vector4 m_Diffuse{1.0f, 1.0f, 1.0f, 1.0f};
    Vector3 m_Ambient{1.0f, 1.0f, 1.0f};
    float m_Scatter = 0.0f;
    Vector3 m_Emissive{0.0f, 0.0f, 0.0f};
    float m_HemiSphereFactor = 1.0f;
};

class FiredMaterialInstance : public MaterialInstance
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

    // The decal sphere (radius 0: none) and whether the decal hangs on a model; decals write the
    // three together.
    void SetDecal(const Vector3& centre, float radius, bool onModel)
    {
        m_DecalCentre = centre;
        m_DecalRadius = radius;
        m_ModelDecal = onModel;
    }
    const Vector3& GetDecalCentre() const { return m_DecalCentre; }
    float GetDecalRadius() const { return m_DecalRadius; }
    bool IsModelDecal() const { return m_ModelDecal; }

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

    Vector3 m_DecalCentre{0.0f, 0.0f, 0.0f};
    float m_DecalRadius = 0.0f;
    bool m_ModelDecal = false;
};

} // namespace Keystone
