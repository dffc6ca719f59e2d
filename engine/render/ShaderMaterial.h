// Keystone::ShaderMaterial: a material whose vertex, geometry and pixel shaders, up to eight
// textures and eight float4 constants are named in its definition. It uses no material feature
// flags: its variants differ by vertex layout and pass only. The device back end's form
// (Keystone::DX9::ShaderMaterialDX) draws: constants at pixel register c16, texture i on unit i.
#pragma once

#include "engine/kernel/Math.h"
#include "engine/render/Material.h"

namespace Keystone
{

class ShaderMaterial : public Material
{
    KS_PLUGIN_CLASS(ShaderMaterial, "ShaderMaterial")
    KS_PROTOTYPE(ShaderMaterial)

public:
    static constexpr int32_t kMaxTextures = 8;
    static constexpr int32_t kMaxConstants = 8;
    static constexpr int32_t kConstantRegister = 16;

    const char* GetDescription() const override { return "ShaderMaterialBase"; }
    void Declare(const char* key) override;

    void Render(MaterialInstance*, IRenderable*, int32_t) override {}
    bool SetupPass(MaterialInstance*) override { return false; }
    int32_t Precompile() override { return 0; }

    ShaderInstance* GetVertexShader() const { return m_VertexShader; }
    ShaderInstance* GetGeometryShader() const { return m_GeometryShader; }
    ShaderInstance* GetPixelShader() const { return m_PixelShader; }
    ResourceInstance* GetTexture(int32_t index) const
    {
        return index >= 0 && index < kMaxTextures ? m_Textures[index] : nullptr;
    }
    const Vector4* GetConstants() const { return m_Constants; }

    void SetVertexShaderCB(const SValue& value, uint32_t index);
    void SetGeometryShaderCB(const SValue& value, uint32_t index);
    void SetPixelShaderCB(const SValue& value, uint32_t index);
    void SetTexturesCB(const SValue& value, uint32_t index);

protected:
    void SetSlot(ShaderInstance*& slot, const char* attribute, const SValue& value, uint32_t index);

    ShaderInstance* m_VertexShader = nullptr;
    ShaderInstance* m_GeometryShader = nullptr;
    ShaderInstance* m_PixelShader = nullptr;
    ResourceInstance* m_Textures[kMaxTextures] = {};
    Vector4 m_Constants[kMaxConstants] = {};
};

} // namespace Keystone
