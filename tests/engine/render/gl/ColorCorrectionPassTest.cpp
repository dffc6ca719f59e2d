// The colour-correction pass on the headless device: a known picture drawn through the
// post-process quad with a lookup volume built from a preset's layers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/render/PostProcess.h"
#include "engine/render/Texture.h"
#include "tests/engine/render/ColorCorrectionPass.h"

namespace Keystone::Test
{
namespace
{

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

    // Draws the picture through the pass over the whole back buffer and reads it back.
    std::vector<Rgba> DrawPass(ColorCorrectionPass& pass, const std::string& picture)
    {
        PictureTexture source(renderer->GetDevice());
        renderer->SetClearColor(0xFF000000u);
        renderer->Update();
        pass.Draw(&source); // the variants are compiled now; their builds wait for the main thread
        renderer->ProcessMainThreadCalls(true);
        pass.Draw(&source);
        EXPECT_TRUE(renderer->IsDrawValid());
        return ReadBackBuffer(renderer, picture);
    }

    static Rgba At(const std::vector<Rgba>& pixels, uint32_t x, uint32_t y) { return pixels[y * kSize + x]; }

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
    ColorCorrectionPass pass(renderer, layers);
    const std::vector<Rgba> pixels = DrawPass(pass, "post-process-colour-correction");
    // The cells the picture's colours fall in: red (31, 0, 0), green (0, 31, 0), blue (0, 0, 31)
    // and (66, 132, 197) in cell (8, 16, 24).
    const struct
    {
        uint32_t x, y;
        Rgba expected;
        Rgba cell;
    } quadrants[] = {
        {16, 16, {0, 255, 0, 255}, pass.Cell(31, 0, 0)},
        {48, 16, {0, 0, 255, 255}, pass.Cell(0, 31, 0)},
        {16, 48, {255, 0, 0, 255}, pass.Cell(0, 0, 31)},
        {48, 48, pass.Cell(8, 16, 24), pass.Cell(8, 16, 24)},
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
    ColorCorrectionPass pass(renderer, layers);
    const std::vector<Rgba> pixels = DrawPass(pass, "post-process-colour-correction-identity");
    EXPECT_EQ(At(pixels, 1, 1), (Rgba{255, 0, 0, 255}));  // full red kept, top left
    EXPECT_EQ(At(pixels, 62, 1), (Rgba{0, 255, 0, 255})); // top right
    EXPECT_EQ(At(pixels, 1, 62), (Rgba{0, 0, 255, 255})); // bottom left
    EXPECT_EQ(At(pixels, 62, 62), (Rgba{65, 131, 197, 255}));
    EXPECT_EQ(At(pixels, 62, 62), pass.Map({66, 132, 197, 255}));
}

} // namespace
} // namespace Keystone::Test
