// Keystone::DX9::RuntimeShaderDX: an IShader over HLSL source compiled per variant at first use
// through the device layer's compiler; each define name of the variant becomes "_NAME" = "1".
// Keystone::DX9::InternalRenderTextureDX: a render texture wrapping the swap chain's colour
// surface or the default depth surface, so that they bind like any other target.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "platform/gfx/Device.h"

namespace Keystone::DX9
{

class RuntimeShaderDX : public IShader
{
public:
    // profile: "vs_3_0", "ps_3_0", ...
    RuntimeShaderDX(Gfx::Device* device, std::string source, std::string entry, std::string profile);
    void* GetDeviceShader(const ShaderVariantKey& key, const char* const* materialNames) override;
    // Drops every compiled variant (device reset or release).
    void ReleaseVariants() { m_Variants.clear(); }
    void SetDevice(Gfx::Device* device)
    {
        ReleaseVariants();
        m_Device = device;
    }

private:
    struct Variant
    {
        std::unique_ptr<Gfx::VertexShader> vertex;
        std::unique_ptr<Gfx::PixelShader> pixel;
        bool failed = false;
    };
    struct KeyLess
    {
        bool operator()(const ShaderVariantKey& a, const ShaderVariantKey& b) const
        {
            if (a.vertexElements != b.vertexElements)
                return a.vertexElements < b.vertexElements;
            if (a.renderFlags != b.renderFlags)
                return a.renderFlags < b.renderFlags;
            return a.materialDefines < b.materialDefines;
        }
    };

    Gfx::Device* m_Device;
    std::string m_Source;
    std::string m_Entry;
    std::string m_Profile;
    std::map<ShaderVariantKey, Variant, KeyLess> m_Variants;
};

class InternalRenderTextureDX : public RenderTexture
{
public:
    InternalRenderTextureDX(Gfx::Surface* colour, Gfx::Surface* depth, uint32_t width, uint32_t height,
                            int32_t samples);
    DeviceTextureRecord* GetDeviceTexture() override { return &m_Record; }

private:
    DeviceTextureRecord m_Record;
};

} // namespace Keystone::DX9
