/*
 * Checks how an Image counts its bytes, allocates its buffer and obeys the global byte limit. The
 * tests set the public fields first and then call SetData(nullptr), which allocates from them, so
 * what the fields claim can be compared with what the buffer holds. The limit is shared by the
 * whole process, so tests that change it hold an ImageByteLimit that puts the old value back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ImageTestSupport.h"
#include "engine/kernel/Scriptable.h"
#include "engine/render/image/Image.h"
#include "engine/render/image/ImageManager.h"
#include "engine/render/image/PixelFormat.h"

namespace Keystone::Test
{
namespace
{

TEST(ImageTest, DataSizesAreCountedInSixtyFourBits)
{
    // Each of these wraps when width x height x channels x bits is counted in 32 bits.
    struct Case
    {
        uint16_t width, height, channels, bits;
        uint64_t bytes;
    } const cases[] = {
        {8192, 16384, 4, 8, uint64_t(1) << 29},
        {16384, 10923, 3, 8, 536887296},
        {65535, 2731, 3, 8, 536928255},
        {65535, 65535, 4, 16, 34358689800},
    };
    // The smallest case needs 512 MiB, far above these 16 MiB, so a correct 64-bit count is
    // refused before anything is allocated. A count wrapped to 0 or a few kilobytes would pass.
    const ImageByteLimit limit(16u << 20);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        ImagePtr image(Image::New());
        image->width = c.width, image->height = c.height, image->channels = c.channels;
        image->bitsPerChannel = c.bits;
        EXPECT_EQ(image->GetDataSize(), c.bytes);
        LogCapture log;
        EXPECT_FALSE(image->SetData(nullptr));
        EXPECT_EQ(image->GetPixels(), nullptr);
        EXPECT_EQ(image->GetBufferSize(), 0u);
        EXPECT_FALSE(image->HoldsPixels());
        EXPECT_TRUE(log.Contains("Keystone::Image::SetData(40)->ERROR: Image of "));
    }
}

TEST(ImageTest, BufferSizeIsWhatWasAllocatedNotWhatTheFieldsSay)
{
    ImagePtr image(Image::New());
    image->width = 3, image->height = 2, image->channels = 3;
    ASSERT_TRUE(image->SetData(nullptr));
    EXPECT_EQ(image->GetBufferSize(), 18u);
    EXPECT_TRUE(image->HoldsPixels());
    image->width = 5; // the fields are public: a reader must not trust them alone
    // The buffer was sized as 3 x 2 x 3 = 18 bytes, while the fields now claim 5 x 2 x 3 = 30.
    EXPECT_EQ(image->GetBufferSize(), 18u);
    EXPECT_FALSE(image->HoldsPixels());
    // 2 x 2 x 3 needs 12 bytes: a buffer larger than the fields ask for still holds the pixels.
    image->width = 2;
    EXPECT_TRUE(image->HoldsPixels());
}

TEST(ImageTest, ManagerSettingRaisesAndLowersTheLimit)
{
    // Declared before the tree, so it is destroyed after it and has the last word on the limit.
    const ImageByteLimit restore(GetMaxImageBytes());
    ImageTree tree;
    tree.Close();
    ImageManager* manager = tree.Manager();
    EXPECT_EQ(manager->GetMaxImageMegabytes(), 1024);
    EXPECT_EQ(GetMaxImageBytes(), uint64_t(1) << 30);
    Scriptable::SetAttribute(SValue::FromInt(2048), manager, "MaxImageMegabytes", 0);
    EXPECT_EQ(GetMaxImageBytes(), uint64_t(2048) << 20);
    // The setting is clamped to 1..2048, so 100000 ends at 2048 and the 0 below at 1.
    Scriptable::SetAttribute(SValue::FromInt(100000), manager, "MaxImageMegabytes", 0);
    EXPECT_EQ(manager->GetMaxImageMegabytes(), 2048);
    Scriptable::SetAttribute(SValue::FromInt(0), manager, "MaxImageMegabytes", 0);
    EXPECT_EQ(manager->GetMaxImageMegabytes(), 1);
    EXPECT_EQ(GetMaxImageBytes(), uint64_t(1) << 20);
    // Below the limit an image is made as before; above it, none.
    ImagePtr image(Image::New());
    // 512 x 512 x 4 is 1048576 bytes, exactly the 1 MiB limit, which is still allowed; one more
    // column adds 2048 bytes and is refused.
    image->width = 512, image->height = 512, image->channels = 4;
    EXPECT_TRUE(image->SetData(nullptr));
    image->width = 513;
    EXPECT_FALSE(image->SetData(nullptr));
}

} // namespace
} // namespace Keystone::Test
