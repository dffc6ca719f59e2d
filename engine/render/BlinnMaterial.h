// Keystone::BlinnMaterial: the lit material. Blinn diffuse and specular lighting from up to four
// main lights and eight fill lights chosen by the light manager, ambient and emissive terms,
// albedo, normal, specular, emissive and environment maps, parallax, alpha test, alpha blending
// and fog, drawn with the built-in Blinn shaders: per vertex on shader model 2, per pixel above.
//
// Registers: material block c45-c49 (diffuse, specular, ambient + environment factor, emissive +
// parallax, UV offset + scale); lights c60 (ambient), c61-c72 (main lights, three registers each),
// c74-c89 (fill lights, two registers each), i0.x the fill count. A main light whose shadow map was
// drawn this frame (LightInstance::IsShadowDrawn) is compared against it: map on unit 5 + slot,
// world-to-map matrix at pixel registers c90 + 4 x slot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/kernel/Math.h"
#include "engine/render/Material.h"

namespace Keystone
{

struct LightData;

// Where the selected lights of one draw go.
struct BlinnLightAssignment
{
    static constexpr int32_t kMainLights = 4;
    static constexpr int32_t kFillLights = 8;
    static constexpr std::size_t kExamined = 12;

    uint64_t vertexFlags = 0;
    uint64_t pixelFlags = 0;
    int32_t mainCount = 0;
    int32_t fillCount = 0;
    const LightData* main[kMainLights] = {};
    const LightData* fill[kFillLights] = {};
};

class BlinnMaterial : public Material
{
    KS_PLUGIN_CLASS(BlinnMaterial, "BlinnMaterial")
    KS_PROTOTYPE(BlinnMaterial)

public:
    // Vertex feature bits (light bits are 3 x slot + kind in both stages).
    static constexpr uint32_t kVertexNoLighting = 12;
    static constexpr uint32_t kVertexNormalMap = 13;
    static constexpr uint32_t kVertexShadowMap0 = 15; // + 2 x slot
    // Pixel feature bits.
    static constexpr uint32_t kPixelNoLighting = 12;
    static constexpr uint32_t kPixelAlbedoMap = 13;
    static constexpr uint32_t kPixelNormalMap = 14;
    static constexpr uint32_t kPixelSpecularMap = 15;
    static constexpr uint32_t kPixelEmissiveMap = 16;
    static constexpr uint32_t kPixelEnvironmentMap = 17;
    static constexpr uint32_t kPixelEnvironmentCubeMap = 18;
    static constexpr uint32_t kPixelParallax = 19;
    static constexpr uint32_t kPixelAlphaTest = 20;
    static constexpr uint32_t kPixelFog = 21;
    static constexpr uint32_t kPixelVerticalFog = 22;
    static constexpr uint32_t kPixelShadowMap0 = 24; // + 2 x slot

    static constexpr int32_t kMaterialRegister = 45;
    static constexpr int32_t kUVRegister = 49;
    static constexpr int32_t kAmbientRegister = 60;
    static constexpr int32_t kFillRegister = 74;
    static constexpr int32_t kShadowMatrixRegister = 90;
    static constexpr uint32_t kShadowUnit = 5;
    static constexpr int32_t kConstantBytes = 80;
    static constexpr int32_t kLightConstantBytes = 720;

    ~BlinnMaterial() override;

    const char* GetDescription() const override { return "BlinnMaterialBase"; }
    void Declare(const char* key) override;

    bool onLoad() override;
    bool onUnload() override;
    void Render(MaterialInstance* instance, IRenderable* renderable, int32_t part) override;
    bool SetupPass(MaterialInstance* instance) override;
    int32_t Precompile() override { return 0; }
    virtual void MarkConstantsDirty() { m_ConstantsDirty = true; }

    bool isReady(); // NOLINT(readability-identifier-naming): the engine spells its readiness queries this way

    // The slots of the first twelve selected lights (sorted by type, then distance): a light
    // becomes main light m while m < 4 and it is not a fill light (type 3) or the fill slots are
    // full; a fill light, or a point light past the fourth main one, takes a fill slot while one is
    // free. Light bits go to the vertex flags, and to the pixel flags above shader model 2.
    static void AssignLights(const LightData* const* selected, std::size_t count, uint8_t shaderModel,
                             BlinnLightAssignment& out);

    // The 80-byte block as the shaders read it.
    void GetConstantBlock(float out[20]) const;
    // The light block of the last lit draw (ambient, main lights, fill lights).
    const float* GetLightBlock() const { return m_LightBlock; }
    ShaderConstantBuffer* GetConstantBuffer() const { return m_ConstantBuffer; }
    ShaderConstantBuffer* GetLightConstantBuffer() const { return m_LightConstantBuffer; }

    void SetDiffuseCB(const SValue& value, uint32_t index);
    void SetSpecularCB(const SValue& value, uint32_t index);
    void SetAmbientCB(const SValue& value, uint32_t index);
    void SetEnvironmentFactorCB(const SValue& value, uint32_t index);
    void SetEmissiveCB(const SValue& value, uint32_t index);
    void SetParallaxCB(const SValue& value, uint32_t index);
    void SetUVOffsetCB(const SValue& value, uint32_t index);
    void SetUVScaleCB(const SValue& value, uint32_t index);
    void SetAlbedoCB(const SValue& value, uint32_t index);
    void SetNormalMapCB(const SValue& value, uint32_t index);
    void SetSpecularMapCB(const SValue& value, uint32_t index);
    void SetEmissiveMapCB(const SValue& value, uint32_t index);
    void SetEnvironmentMapCB(const SValue& value, uint32_t index);

private:
    // The fixed-function path of Render.
    void RenderFixedFunction(IRenderable* renderable, int32_t part, bool colourPass, std::size_t lightCount);
    // Uploads the light block for the assignment; the stages follow the shader model and quality.
    void UploadLights(const BlinnLightAssignment& lights, uint8_t shaderModel, int32_t quality);

    bool m_ConstantsDirty = true;
    ShaderConstantBuffer* m_ConstantBuffer = nullptr;
    ShaderConstantBuffer* m_LightConstantBuffer = nullptr;
    ShaderInstance* m_VertexShader = nullptr;
    ShaderInstance* m_PixelShader = nullptr;
    bool m_Lighting = true;
    bool m_Fog = true;
    Vector4 m_Diffuse{1.0f, 1.0f, 1.0f, 1.0f};
    Vector4 m_Specular{1.0f, 1.0f, 1.0f, 1.0f};
    Vector3 m_Ambient{1.0f, 1.0f, 1.0f};
    float m_EnvironmentFactor = 1.0f;
    Vector3 m_Emissive{0.0f, 0.0f, 0.0f};
    float m_Parallax = 0.0f;
    Vector2 m_UVOffset{0.0f, 0.0f};
    Vector2 m_UVScale{1.0f, 1.0f};
    ResourceInstance* m_Albedo = nullptr;
    ResourceInstance* m_NormalMap = nullptr;
    ResourceInstance* m_SpecularMap = nullptr;
    ResourceInstance* m_EmissiveMap = nullptr;
    ResourceInstance* m_EnvironmentMap = nullptr;
    bool m_AlphaTest = false;
    bool m_AlphaBlend = false;
    float m_LightBlock[kLightConstantBytes / 4] = {};
};

} // namespace Keystone
