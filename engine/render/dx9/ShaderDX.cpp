#include "engine/render/dx9/ShaderDX.h"

#include <vector>

#include "engine/kernel/Log.h"
#include "platform/gfx/ShaderCompiler.h"

namespace Keystone::DX9
{

RuntimeShaderDX::RuntimeShaderDX(Gfx::Device* device, std::string source, std::string entry,
                                 std::string profile)
    : m_Device(device), m_Source(std::move(source)), m_Entry(std::move(entry)), m_Profile(std::move(profile))
{
}

void* RuntimeShaderDX::GetDeviceShader(const ShaderVariantKey& key, const char* const* materialNames)
{
    if (m_Device == nullptr)
        return nullptr;
    auto it = m_Variants.find(key);
    if (it == m_Variants.end())
    {
        Variant variant;
        ShaderDefineName names[256];
        const int32_t count = WriteShaderDefineNames(key, names, materialNames);
        std::vector<Gfx::ShaderMacro> macros;
        for (int32_t i = 0; i < count; ++i)
            macros.push_back({std::string("_") + names[i].text, "1"});
        Gfx::CompiledShader compiled;
        Gfx::Result result = Gfx::CompileShader(m_Source, macros, m_Entry, m_Profile, compiled);
        if (result == Gfx::Result::Ok)
        {
            if (m_Profile[0] == 'v')
                result = m_Device->CreateVertexShader(compiled.code, variant.vertex);
            else
                result = m_Device->CreatePixelShader(compiled.code, variant.pixel);
        }
        if (result != Gfx::Result::Ok)
        {
            KS_LOG(ERROR, Keystone::DX9::RuntimeShaderDX::GetDeviceShader, 1, "%s: %s", m_Entry.c_str(),
                   compiled.messages.empty() ? m_Device->GetLastError().c_str() : compiled.messages.c_str());
            variant.failed = true;
        }
        it = m_Variants.emplace(key, std::move(variant)).first;
    }
    if (it->second.vertex)
        return it->second.vertex.get();
    return it->second.pixel.get();
}

InternalRenderTextureDX::InternalRenderTextureDX(Gfx::Surface* colour, Gfx::Surface* depth, uint32_t width,
                                                 uint32_t height, int32_t samples)
{
    m_Width = static_cast<uint16_t>(width);
    m_Height = static_cast<uint16_t>(height);
    m_SampleCount = samples;
    if (colour != nullptr)
    {
        m_Record.colourSurfaces[0] = colour;
        m_Record.colourSurfaceCount = 1;
    }
    if (depth != nullptr)
    {
        m_Record.depthSurfaces[0] = depth;
        m_Record.depthSurfaceCount = 1;
    }
    m_Ready = true;
}

} // namespace Keystone::DX9
