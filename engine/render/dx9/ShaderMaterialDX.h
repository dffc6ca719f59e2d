// Keystone::DX9::ShaderMaterialDX: the shader material that draws. Its eight "Constants" go to
// pixel registers c16-c23 through its constant buffer, its "Textures" to units 0-7, and it draws
// the part's geometry like every other material.
#pragma once

#include "engine/render/ShaderMaterial.h"

namespace Keystone::DX9
{

class ShaderMaterialDX : public ShaderMaterial
{
    KS_PLUGIN_CLASS(ShaderMaterialDX, "ShaderMaterial")
    KS_PROTOTYPE(ShaderMaterialDX)

public:
    ~ShaderMaterialDX() override;
    const char* GetDescription() const override { return "ShaderMaterialDX"; }

    bool onLoad() override;
    bool onUnload() override;
    void Render(MaterialInstance* instance, IRenderable* renderable, int32_t part) override;

    ShaderConstantBuffer* GetConstantBuffer() const { return m_ConstantBuffer; }

private:
    ShaderConstantBuffer* m_ConstantBuffer = nullptr;
};

} // namespace Keystone::DX9
