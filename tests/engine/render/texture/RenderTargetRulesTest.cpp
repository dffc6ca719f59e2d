/*
 * Checks the plain functions that decide a render target's size, its filtering and anti-aliasing
 * values, and which rectangles may be read back. They take their inputs as arguments, so no device
 * or window is created. The size rules run from a table, the others from direct calls on values at
 * and beyond their limits.
 */
#include <gtest/gtest.h>

#include "engine/render/texture/RenderTargetRules.h"

namespace Keystone::Test
{
namespace
{

TEST(RenderTargetRulesTest, SizesFollowTheBackBufferAndTheDevice)
{
    // A sizeType of 1 multiplies the back buffer, so 0.5 of 1280 x 720 gives 640 x 360, while 0
    // takes w and h as pixels. The shadow map and cubemap rows end on square powers of two, and 7
    // falls back to the {33, 44} passed below.
    struct Case
    {
        int32_t sizeType;
        float w, h;
        uint32_t bbW, bbH;
        int32_t format;
        uint32_t maxSize;
        uint32_t outW, outH;
    } cases[] = {
        {1, 0.5f, 0.5f, 1280, 720, RTF_Color, 8192, 640, 360},
        {1, 0.5f, 0.5f, 1920, 1080, RTF_Color, 8192, 960, 540},
        {0, 1000, 600, 0, 0, RTF_ShadowMap, 8192, 512, 512},
        {0, 1000, 600, 0, 0, RTF_Color, 8192, 1000, 600},
        // A tall display: the back-buffer-sized target keeps its full height.
        {1, 1.0f, 1.0f, 1440, 2560, RTF_Color, 8192, 1440, 2560},
        {0, 5000, 5000, 0, 0, RTF_Color, 4096, 4096, 4096},
        {0, 0, -3, 0, 0, RTF_Color, 4096, 1, 1},
        {0, 300, 300, 0, 0, RTF_ColorCubemap, 4096, 256, 256},
        {7, 300, 300, 0, 0, RTF_Color, 4096, 33, 44},
    };
    for (const Case& c : cases)
    {
        const RenderTargetSize size =
            ComputeRenderTargetSize(c.sizeType, c.w, c.h, c.bbW, c.bbH, c.format, c.maxSize, {33, 44});
        EXPECT_EQ(size.width, c.outW) << c.sizeType << " " << c.w << "x" << c.h;
        EXPECT_EQ(size.height, c.outH) << c.sizeType << " " << c.w << "x" << c.h;
    }
}

TEST(RenderTargetRulesTest, AttributeValues)
{
    EXPECT_EQ(ClampAntiAliasing(3), 2);
    EXPECT_EQ(ClampAntiAliasing(0), 1);
    EXPECT_EQ(ClampAntiAliasing(20), 16);
    EXPECT_EQ(FilterLevelFor(2, 1), 4);
    EXPECT_EQ(FilterLevelFor(0, 1), 0);
    // An index of 9 names no level, so the second argument, 1, comes back.
    EXPECT_EQ(FilterLevelFor(9, 1), 1);
    EXPECT_STREQ(kRenderTextureFormatNames[RTF_ShadowCubemap], "Shadow Cubemap");
}

TEST(RenderTargetRulesTest, ReadRectanglesMustBeInsideAndNotEmpty)
{
    EXPECT_TRUE(IsReadRectInside(0, 0, 8, 8, 8, 8));
    EXPECT_TRUE(IsReadRectInside(7, 7, 1, 1, 8, 8));
    EXPECT_FALSE(IsReadRectInside(7, 7, 2, 1, 8, 8));
    EXPECT_FALSE(IsReadRectInside(-1, 0, 2, 2, 8, 8));
    EXPECT_FALSE(IsReadRectInside(0, 0, 0, 2, 8, 8));
    EXPECT_FALSE(IsReadRectInside(0, 0, 2, -2, 8, 8));
    // Summed in 32 bits, the right edge could wrap to -2 and look inside the 8 pixel width.
    EXPECT_FALSE(IsReadRectInside(0x7FFFFFFF, 0, 0x7FFFFFFF, 1, 8, 8));
}

} // namespace
} // namespace Keystone::Test
