#include "tests/support/GfxFixture.h"

namespace Keystone::Test
{

TEST_F(GfxTest, ClearAndReadBack)
{
    EXPECT_EQ(device->Clear(ClearTarget, 0xFF0000FFu, 1.0f, 0), Result::Ok);
    auto pixels = ReadBack(device->GetBackBuffer());
    EXPECT_TRUE(Near(pixels[0], 0, 0, 255, 255));
    EXPECT_TRUE(Near(pixels[kSize * kSize - 1], 0, 0, 255, 255));
}

} // namespace Keystone::Test
