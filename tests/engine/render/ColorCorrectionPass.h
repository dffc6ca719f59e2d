// The colour-correction pass the pixel tests draw: a picture sampled through the 32 x 32 x 32
// lookup volume built from a preset's layers, over the whole target through the post-process
// quad. The lookup takes the cell nearest to the colour (31 steps over 0..1), unfiltered, so a
// test can say exactly which table cell each corrected pixel shows (Map).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/render/ColorCorrection.h"
#include "engine/render/PostProcess.h"
#include "engine/render/Shader.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/Texture.h"
#include "tests/engine/render/RenderTestSupport.h"

namespace Keystone::Test
{

inline const char* const kColorCorrectionPassSource = R"(
#ifdef _VERTEX_SHADER
struct PassVaryings
{
    float4 Position : POSITION;
    float2 UV : TEXCOORD0;
};
PassVaryings main(VertexInput input)
{
    PassVaryings output;
    output.Position = float4(input.Position, 1);
    output.UV = input.UV0;
    return output;
}
#endif
#ifdef _PIXEL_SHADER
sampler2D Picture : register(s0);
sampler3D Table : register(s1);
float4 main(float2 uv : TEXCOORD0) : COLOR
{
    float3 c = tex2D(Picture, uv).rgb;
    return float4(tex3D(Table, c * (31.0 / 32.0) + 0.5 / 32.0).rgb, 1);
}
#endif
)";

// The 32 x 32 x 32 lookup volume, cells as the table lays them out.
struct ColorTableTexture : BaseTexture
{
    std::unique_ptr<Gfx::VolumeTexture> texture;
    DeviceTextureRecord record;

    ColorTableTexture(Gfx::Device* device, const std::vector<uint8_t>& table)
    {
        constexpr uint32_t n = kColorCorrectionTableSize;
        EXPECT_EQ(device->CreateVolumeTexture(n, n, n, 1, 0, Gfx::Format::A8R8G8B8, texture), Gfx::Result::Ok);
        Gfx::LockedBox locked;
        EXPECT_EQ(texture->LockBox(0, locked, nullptr, 0), Gfx::Result::Ok);
        for (uint32_t z = 0; z < n; ++z)
            for (uint32_t y = 0; y < n; ++y)
                std::memcpy(static_cast<uint8_t*>(locked.bits) + z * locked.slicePitch + y * locked.rowPitch,
                            table.data() + (z * n + y) * n * 4, n * 4);
        texture->UnlockBox(0);
        record.baseTexture = texture.get();
        m_Width = n;
        m_Height = n;
        m_Ready = true;
        SetFilteringLevel(0);
        SetAddressing(1);
    }
    DeviceTextureRecord* GetDeviceTexture() override { return &record; }
};

class ColorCorrectionPass
{
public:
    // The table of the layers, its volume on the renderer's device and the pass's two shaders.
    ColorCorrectionPass(DX9::RendererDX* renderer, const ColorCorrectionLayer layers[kColorCorrectionLayers])
        : m_Renderer(renderer), m_Table(kColorCorrectionTableSize * kColorCorrectionTableSize * kColorCorrectionTableSize * 4)
    {
        BuildColorCorrectionTable(layers, m_Table.data());
        m_Lookup = std::make_unique<ColorTableTexture>(renderer->GetDevice(), m_Table);
        m_Vertex = MakeShader("test/colorCorrectionVS", Shader::SHADER_VERTEX);
        m_Pixel = MakeShader("test/colorCorrectionPS", Shader::SHADER_PIXEL);
    }

    // Draws the picture through the table over the current target (variants still compiling make
    // the draw skip: their builds wait for the main thread).
    void Draw(BaseTexture* picture)
    {
        m_Renderer->SetTexture(0, picture);
        m_Renderer->SetTexture(1, m_Lookup.get());
        m_Renderer->SetBlendMode(kBlendReplace);
        m_Renderer->SetDepthWrite(false);
        m_Vertex->Bind({}, nullptr);
        m_Pixel->Bind({}, nullptr);
        PostProcess::Get()->DrawQuad();
        m_Renderer->SetTexture(0, nullptr);
        m_Renderer->SetTexture(1, nullptr);
    }

    const std::vector<uint8_t>& Table() const { return m_Table; }

    // The colour of cell (x, y, z).
    Rgba Cell(uint32_t x, uint32_t y, uint32_t z) const
    {
        constexpr uint32_t n = kColorCorrectionTableSize;
        const uint8_t* cell = m_Table.data() + ((z * n + y) * n + x) * 4;
        return {cell[2], cell[1], cell[0], 255};
    }

    // The corrected colour of a picture's colour: the cell its lookup lands in.
    Rgba Map(const Rgba& in) const
    {
        const auto step = [](uint8_t c) { return static_cast<uint32_t>(std::lround(c * 31.0 / 255.0)); };
        return Cell(step(in.r), step(in.g), step(in.b));
    }

private:
    static Shader* MakeShader(const char* name, int32_t type)
    {
        auto* shader = dynamic_cast<Shader*>(ShaderManager::Get()->CreateResource(Shader::ClassKey, name));
        EXPECT_NE(shader, nullptr);
        shader->SetSource(kColorCorrectionPassSource);
        shader->SetType(type);
        return shader;
    }

    DX9::RendererDX* m_Renderer;
    std::vector<uint8_t> m_Table;
    std::unique_ptr<ColorTableTexture> m_Lookup;
    Shader* m_Vertex = nullptr;
    Shader* m_Pixel = nullptr;
};

} // namespace Keystone::Test
