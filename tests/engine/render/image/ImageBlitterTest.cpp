#include <gtest/gtest.h>

#include <vector>

#include "engine/render/image/ImageBlitter.h"
#include "engine/render/image/TextureImage.h"

namespace Keystone::Test
{
namespace
{

struct Blitter
{
    Blitter(uint32_t w, uint32_t h, uint16_t padding)
    {
        target->Create(w, h, 1, PF_RGB, TT_2D, 1);
        blitter.paddingX = padding;
        blitter.paddingY = padding;
        blitter.SetTarget(target.get());
    }
    TextureImagePtr target{TextureImage::New()};
    ImageBlitter blitter;
};

TEST(ImageBlitterTest, TargetBecomesRgbaWithABitPerPixel)
{
    Blitter b(5, 3, 0);
    EXPECT_EQ(b.target->GetFormat(), PF_RGBA);
    EXPECT_EQ(b.blitter.GetOccupancyBytes(), 2u); // (15 + 7) / 8
}

TEST(ImageBlitterTest, BgraTargetKeepsItsOrder)
{
    TextureImagePtr target{TextureImage::New()};
    ASSERT_TRUE(target->Create(4, 4, 1, PF_BGRA, TT_2D, 1));
    ImageBlitter blitter;
    blitter.SetTarget(target.get());
    EXPECT_EQ(target->GetFormat(), PF_BGRA);
    const uint8_t pixel[4] = {1, 2, 3, 4};
    blitter.Blit(1, 1, 1, 1, pixel);
    const uint8_t* at = target->GetData() + (1 * 4 + 1) * 4;
    EXPECT_EQ(std::vector<uint8_t>(at, at + 4), std::vector<uint8_t>({1, 2, 3, 4}));
}

TEST(ImageBlitterTest, FindSpaceNeedsOneMoreColumnAndRow)
{
    Blitter b(8, 8, 0);
    EXPECT_TRUE(b.blitter.FindSpace(7, 7));
    EXPECT_EQ(b.blitter.GetFoundX(), 0);
    EXPECT_EQ(b.blitter.GetFoundY(), 0);
    EXPECT_FALSE(b.blitter.FindSpace(7, 8));
    EXPECT_FALSE(b.blitter.FindSpace(8, 7));
    EXPECT_EQ(b.blitter.GetFoundX(), ImageBlitter::kNotFound);
}

TEST(ImageBlitterTest, InsertPlacesBlocksWithTheirPadding)
{
    Blitter b(16, 16, 2);
    const std::vector<uint8_t> pixels(4 * 4 * 4, 200);
    ASSERT_TRUE(b.blitter.Insert(4, 4, pixels.data()));
    // Placed at (1, 1): the padding ring around it is used and transparent black.
    EXPECT_TRUE(b.blitter.IsUsed(0, 0));
    EXPECT_TRUE(b.blitter.IsUsed(5, 5));
    EXPECT_FALSE(b.blitter.IsUsed(6, 0));
    EXPECT_EQ(b.target->GetData()[(1 * 16 + 1) * 4], 200);
    EXPECT_EQ(b.target->GetData()[0], 0);
    ASSERT_TRUE(b.blitter.Insert(4, 4, pixels.data()));
    EXPECT_GE(b.blitter.GetFoundX(), 6);
    b.blitter.Clear(1, 1, 4, 4);
    EXPECT_FALSE(b.blitter.IsUsed(2, 2));
    EXPECT_EQ(b.target->GetData()[(1 * 16 + 1) * 4], 0);
    // Rectangles leaving the image are clipped.
    b.blitter.MarkRect(-4, 14, 40, 40, true);
    b.blitter.Blit(14, 14, 4, 4, pixels.data());
    EXPECT_TRUE(b.blitter.IsUsed(15, 15));
}

} // namespace
} // namespace Keystone::Test
