// The colour-correction pass on the headless device: a known picture drawn through the
// post-process quad with a lookup volume built from a preset's layers.
#include <gtest/gtest.h>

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
namespace
{

// The table's lookup: the cell nearest to the colour (31 steps over 0..1), unfiltered.
const char* const kPassSource = R"(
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

// A 2 x 2 picture: red, green on the top row, blue and (66, 132, 197) below; sampled unfiltered.
struct PictureTexture : BaseTexture
{
    std::unique_ptr<Gfx::Texture> texture;
    DeviceTextureRecord record;

    explicit PictureTexture(Gfx::Device* device)
    {
        EXPECT_EQ(device->CreateTexture(2, 2, 1, 0, Gfx::Format::A8R8G8B8, texture), Gfx::Result::Ok);
        Gfx::LockedRect locked;
        EXPECT_EQ(texture->LockRect(0, locked, nullptr, 0), Gfx::Result::Ok);
        const uint32_t rows[2][2] = {{0xFFFF0000u, 0xFF00FF00u}, {0xFF0000FFu, 0xFF4284C5u}};
        for (int y = 0; y < 2; ++y)
            std::memcpy(static_cast<uint8_t*>(locked.bits) + y * locked.pitch, rows[y], sizeof rows[y]);
        texture->UnlockRect(0);
        record.baseTexture = texture.get();
        m_Width = 2;
        m_Height = 2;
        m_Ready = true;
        SetFilteringLevel(0);
        SetAddressing(1);
    }
    DeviceTextureRecord* GetDeviceTexture() override { return &record; }
};

// The 32 x 32 x 32 lookup volume, cells as the table lays them out.
struct TableTexture : BaseTexture
{
    std::unique_ptr<Gfx::VolumeTexture> texture;
    DeviceTextureRecord record;

    TableTexture(Gfx::Device* device, const std::vector<uint8_t>& table)
    {
        EXPECT_EQ(device->CreateVolumeTexture(32, 32, 32, 1, 0, Gfx::Format::A8R8G8B8, texture), Gfx::Result::Ok);
        Gfx::LockedBox locked;
        EXPECT_EQ(texture->LockBox(0, locked, nullptr, 0), Gfx::Result::Ok);
        for (int z = 0; z < 32; ++z)
            for (int y = 0; y < 32; ++y)
                std::memcpy(static_cast<uint8_t*>(locked.bits) + z * locked.slicePitch + y * locked.rowPitch,
                            table.data() + (z * 32 + y) * 32 * 4, 32 * 4);
        texture->UnlockBox(0);
        record.baseTexture = texture.get();
        m_Width = 32;
        m_Height = 32;
        m_Ready = true;
        SetFilteringLevel(0);
        SetAddressing(1);
    }
    DeviceTextureRecord* GetDeviceTexture() override { return &record; }
};

class ColorCorrectionPassTest : public ::testing::Test
{
protected:
    static constexpr uint32_t kSize = 64;

    void SetUp() override
    {
        tree.addPlugins = [this](Plugins* root) { post = CreatePlugin<PostProcess>(root); };
        tree.Start(kSize, kSize, false);
        renderer = tree.renderer;
        renderer->ProcessMainThreadCalls(true);
        ASSERT_TRUE(renderer->IsDeviceReady());
        ASSERT_NE(post->GetQuad(), nullptr);
    }

    void TearDown() override { tree.Stop(); }

    Shader* MakeShader(const char* name, int32_t type)
    {
        auto* shader = dynamic_cast<Shader*>(ShaderManager::Get()->CreateResource(Shader::ClassKey, name));
        EXPECT_NE(shader, nullptr);
        shader->SetSource(kPassSource);
        shader->SetType(type);
        return shader;
    }

    // Draws the picture through the table over the whole back buffer and reads it back.
    std::vector<Rgba> DrawPass(const std::vector<uint8_t>& table, const std::string& picture)
    {
        PictureTexture source(renderer->GetDevice());
        TableTexture lookup(renderer->GetDevice(), table);
        Shader* vertex = MakeShader("test/ccVS", Shader::SHADER_VERTEX);
        Shader* pixel = MakeShader("test/ccPS", Shader::SHADER_PIXEL);
        renderer->SetClearColor(0xFF000000u);
        renderer->Update();
        renderer->SetTexture(0, &source);
        renderer->SetTexture(1, &lookup);
        renderer->SetBlendMode(kBlendReplace);
        renderer->SetDepthWrite(false);
        vertex->Bind({}, nullptr);
        pixel->Bind({}, nullptr);
        post->DrawQuad(); // the variants are compiled now; their builds wait for the main thread
        renderer->ProcessMainThreadCalls(true);
        post->DrawQuad();
        EXPECT_TRUE(renderer->IsDrawValid());
        std::vector<Rgba> pixels = ReadBackBuffer(renderer, picture);
        renderer->SetTexture(0, nullptr);
        renderer->SetTexture(1, nullptr);
        return pixels;
    }

    static Rgba At(const std::vector<Rgba>& pixels, uint32_t x, uint32_t y) { return pixels[y * kSize + x]; }

    static Rgba CellColour(const std::vector<uint8_t>& table, uint32_t x, uint32_t y, uint32_t z)
    {
        const uint8_t* cell = table.data() + ((z * 32 + y) * 32 + x) * 4;
        return {cell[2], cell[1], cell[0], 255};
    }

    RendererTree tree;
    DX9::RendererDX* renderer = nullptr;
    PostProcess* post = nullptr;
    LogCapture log{LogCapture::Levels::AsSet};
};

TEST_F(ColorCorrectionPassTest, ThePictureChangesAsTheTableSaysAndIsNotFlipped)
{
    ColorCorrectionLayer layers[kColorCorrectionLayers];
    layers[1].enabled = true;
    layers[1].opacity = 1.0f;
    layers[1].hue = 120.0f; // red to green, green to blue, blue to red
    std::vector<uint8_t> table(32 * 32 * 32 * 4);
    BuildColorCorrectionTable(layers, table.data());

    const std::vector<Rgba> pixels = DrawPass(table, "post-process-colour-correction");
    // The cells the picture's colours fall in: red (31, 0, 0), green (0, 31, 0), blue (0, 0, 31)
    // and (66, 132, 197) in cell (8, 16, 24).
    const struct
    {
        uint32_t x, y;
        Rgba expected;
        Rgba cell;
    } quadrants[] = {
        {16, 16, {0, 247, 0, 255}, CellColour(table, 31, 0, 0)},
        {48, 16, {0, 0, 247, 255}, CellColour(table, 0, 31, 0)},
        {16, 48, {247, 0, 0, 255}, CellColour(table, 0, 0, 31)},
        {48, 48, CellColour(table, 8, 16, 24), CellColour(table, 8, 16, 24)},
    };
    for (const auto& q : quadrants)
    {
        EXPECT_EQ(q.cell, q.expected);
        // The whole quadrant shows its texel's corrected colour: no blur and no flip.
        for (uint32_t dy = 0; dy < 32; dy += 5)
            for (uint32_t dx = 0; dx < 32; dx += 5)
            {
                const uint32_t x = (q.x / 32) * 32 + dx;
                const uint32_t y = (q.y / 32) * 32 + dy;
                ASSERT_EQ(At(pixels, x, y), q.expected) << "at " << x << ", " << y;
            }
    }
    EXPECT_FALSE(log.Contains("ERROR")) << ::testing::PrintToString(log.Lines());
}

TEST_F(ColorCorrectionPassTest, WithoutLayersThePictureKeepsItsColoursToTheTableStep)
{
    const ColorCorrectionLayer layers[kColorCorrectionLayers];
    std::vector<uint8_t> table(32 * 32 * 32 * 4);
    BuildColorCorrectionTable(layers, table.data());
    const std::vector<Rgba> pixels = DrawPass(table, "post-process-colour-correction-identity");
    EXPECT_EQ(At(pixels, 1, 1), (Rgba{247, 0, 0, 255}));  // 31/32 of full red, top left
    EXPECT_EQ(At(pixels, 62, 1), (Rgba{0, 247, 0, 255})); // top right
    EXPECT_EQ(At(pixels, 1, 62), (Rgba{0, 0, 247, 255})); // bottom left
    EXPECT_EQ(At(pixels, 62, 62), (Rgba{63, 127, 191, 255}));
}

} // namespace
} // namespace Keystone::Test
