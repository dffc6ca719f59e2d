/*
 * Checks that a picture block-compressed by TextureImage decodes to nearly the same pixels on the
 * CPU and on the device. The test, run once per format, compresses a generated picture, decodes it
 * with DecompressBuffer, then uploads the same blocks, draws them into a render target and
 * compares. Both sides start from the same blocks, so loss in the encoding itself does not count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/render/image/TextureImage.h"
#include "tests/engine/render/image/ImageTestSupport.h"
#include "tests/support/GfxFixture.h"

namespace Keystone::Test
{
namespace
{

// A multiple of 4 gives whole blocks, and 32 is the most the byte ramps below allow: 31 * 8 = 248.
constexpr uint32_t kSide = 32;

class BlockParityTest : public QuadTest, public ::testing::WithParamInterface<uint8_t>
{
};

TEST_P(BlockParityTest, OurEncodingDecodesAlikeOnTheDeviceAndOnTheCpu)
{
    const uint8_t format = GetParam();
    // A picture with gradients, hard edges and an alpha ramp.
    TextureImagePtr image(TextureImage::New());
    ASSERT_TRUE(image->Create(kSide, kSide, 1, PF_RGBA, TT_2D, 1));
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x)
        {
            uint8_t* p = image->GetData() + (y * kSide + x) * 4;
            p[0] = static_cast<uint8_t>(x * 8);
            p[1] = static_cast<uint8_t>(((x / 8 + y / 8) % 2) * 200 + 20);
            p[2] = static_cast<uint8_t>(255 - y * 8);
            p[3] = static_cast<uint8_t>(y * 8);
        }
    ASSERT_TRUE(image->Reformat(format));
    std::vector<uint8_t> cpu(kSide * kSide * 4);
    ASSERT_TRUE(TextureImage::DecompressBuffer(format, kSide, kSide, image->GetData(), cpu.data()));

    std::unique_ptr<Texture> texture;
    ASSERT_EQ(device->CreateTexture(kSide, kSide, 1, 0, format == PF_DXT1 ? Format::DXT1 : Format::DXT5, texture),
              Result::Ok);
    LockedRect lr;
    ASSERT_EQ(texture->LockRect(0, lr, nullptr, 0), Result::Ok);
    // One row of 4x4 blocks, not of pixels: 8 blocks of 8 or 16 bytes, so 64 or 128.
    const uint32_t rowBytes = (kSide / 4) * (format == PF_DXT1 ? 8 : 16);
    // Copied row by row because the locked pitch may be wider than the packed blocks.
    for (uint32_t row = 0; row < kSide / 4; ++row)
        std::memcpy(static_cast<uint8_t*>(lr.bits) + row * lr.pitch, image->GetData() + row * rowBytes, rowBytes);
    texture->UnlockRect(0);
    std::unique_ptr<Texture> target;
    ASSERT_EQ(device->CreateTexture(kSide, kSide, 1, UsageRenderTarget, Format::A8R8G8B8, target), Result::Ok);
    device->SetRenderTarget(0, target->GetSurfaceLevel(0));
    device->SetTexture(0, texture.get());
    DrawQuad(MakeProgram(kTextureCopyShader));
    const std::vector<Pixel> drawn = ReadBack(target->GetSurfaceLevel(0));

    int worst = 0;
    for (size_t i = 0; i < drawn.size(); ++i)
    {
        const uint8_t* e = &cpu[i * 4];
        worst = std::max({worst, std::abs(drawn[i].r - e[0]), std::abs(drawn[i].g - e[1]),
                          std::abs(drawn[i].b - e[2]), std::abs(drawn[i].a - e[3])});
    }
    // Decoders may round interpolated block colours differently, hence the small tolerance per
    // channel.
    EXPECT_LE(worst, 3);
}

INSTANTIATE_TEST_SUITE_P(Formats, BlockParityTest, ::testing::Values(uint8_t(PF_DXT1), uint8_t(PF_DXT5)));

} // namespace
} // namespace Keystone::Test
