// Keystone::BasicMaterial: the unlit material. One optional texture modulated by a diffuse colour,
// a UV offset and scale, a blend mode, alpha test, depth write and fog, drawn with the built-in
// basic shaders (vertex registers c44: UV offset in xy, UV scale in zw; c45: the colour) or,
// without shader model 2, with the fixed-function state.
#pragma once

#include <cstdint>

#include "engine/kernel/Math.h"
#include "engine/render/Material.h"

namespace Keystone
{

class BasicMaterial : public Material
{
    KS_PLUGIN_CLASS(BasicMaterial, "BasicMaterial")
    KS_PROTOTYPE(BasicMaterial)

public:
    // Pixel feature bits of the basic shaders.
    static constexpr uint64_t kPixelTexture = 1;
    static constexpr uint64_t kPixelAlphaTest = 2;
    static constexpr uint64_t kPixelFog = 4;
    static constexpr uint64_t kPixelVerticalFog = 8;
    static constexpr int32_t kConstantRegister = 44;
    static constexpr int32_t kConstantBytes = 32;

    ~BasicMaterial() override;

    const char* GetDescription() const override { return "BasicMaterialBase"; }
    void Declare(const char* key) override;

    bool onLoad() override;
    bool onUnload() override;
    void Render(MaterialInstance* instance, IRenderable* renderable, int32_t part) override;
    bool SetupPass(MaterialInstance* instance) override;
    int32_t Precompile() override;

    bool isReady(); // NOLINT(readability-identifier-naming): the engine spells its readiness queries this way

    void SetUVOffsetCB(const SValue& value, uint32_t index);
    void SetUVScaleCB(const SValue& value, uint32_t index);
    void SetDiffuseCB(const SValue& value, uint32_t index);
    void SetTextureCB(const SValue& value, uint32_t index);

    // The 32-byte block as the shaders read it: UV offset, UV scale, diffuse colour.
    void GetConstantBlock(float out[8]) const;
    ShaderConstantBuffer* GetConstantBuffer() const { return m_ConstantBuffer; }
    bool AreConstantsDirty() const { return m_ConstantsDirty; }
    ResourceInstance* GetTexture() const { return m_Texture; }

private:
    bool m_ConstantsDirty = true;
    ShaderConstantBuffer* m_ConstantBuffer = nullptr;
    ShaderInstance* m_VertexShader = nullptr;
    ShaderInstance* m_PixelShader = nullptr;
    Vector2 m_UVOffset{0.0f, 0.0f};
    Vector2 m_UVScale{1.0f, 1.0f};
    Vector4 m_Diffuse{1.0f, 1.0f, 1.0f, 1.0f};
    int32_t m_BlendMode = 0;
    bool m_AlphaTest = false;
    bool m_ZWrite = true;
    bool m_Fog = false;
    ResourceInstance* m_Texture = nullptr;
};

} // namespace Keystone
