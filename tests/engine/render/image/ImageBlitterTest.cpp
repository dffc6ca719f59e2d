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

// Rectangles across byte boundaries of the map (an odd width puts each row at another bit):
// every pixel's state and every area's freedom as a pixel-by-pixel account has them.
TEST(ImageBlitterTest, MarkedRectanglesAndFreeAreasMatchAPixelAccount)
{
    constexpr uint32_t kW = 37;
    constexpr uint32_t kH = 11;
    Blitter b(kW, kH, 0);
    std::vector<bool> used(kW * kH, false);
    struct Mark
    {
        int32_t x, y;
        uint32_t w, h;
        bool used;
    };
    const Mark marks[] = {
        {3, 1, 2, 2, true},    // inside one byte
        {5, 2, 19, 3, true},   // whole bytes between partial ones
        {-2, 6, 9, 2, true},   // clipped on the left
        {30, 8, 20, 9, true},  // clipped right and below
        {8, 3, 14, 1, false},  // cleared again in the middle
        {0, 10, 37, 1, true},  // a whole row
        {36, 0, 1, 1, true},   // the last pixel of a row
        {12, 10, 1, 1, false}, // one pixel cleared
    };
    for (const Mark& m : marks)
    {
        b.blitter.MarkRect(m.x, m.y, m.w, m.h, m.used);
        for (int64_t y = m.y; y < int64_t{m.y} + m.h; ++y)
            for (int64_t x = m.x; x < int64_t{m.x} + m.w; ++x)
                if (x >= 0 && y >= 0 && x < kW && y < kH)
                    used[static_cast<size_t>(y * kW + x)] = m.used;
    }
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x)
            ASSERT_EQ(b.blitter.IsUsed(x, y), used[y * kW + x]) << x << "," << y;
    for (uint32_t h = 1; h <= 3; ++h)
        for (uint32_t w = 1; w <= 20; w += 3)
            for (uint32_t y = 0; y + h <= kH; ++y)
                for (uint32_t x = 0; x + w <= kW; ++x)
                {
                    bool free = true;
                    for (uint32_t j = y; j < y + h; ++j)
                        for (uint32_t i = x; i < x + w; ++i)
                            free = free && !used[j * kW + i];
                    ASSERT_EQ(b.blitter.IsAreaFree(x, y, w, h), free) << x << "," << y << " " << w << "x" << h;
                }
    // Areas reaching past the image are never free; an empty one inside it is.
    EXPECT_FALSE(b.blitter.IsAreaFree(kW - 1, 0, 2, 1));
    EXPECT_FALSE(b.blitter.IsAreaFree(0, kH, 1, 1));
    EXPECT_FALSE(b.blitter.IsAreaFree(0xFFFFFFFFu, 0, 2, 1));
    EXPECT_TRUE(b.blitter.IsAreaFree(2, 2, 0, 0));
}

} // namespace
} // namespace Keystone::Test
