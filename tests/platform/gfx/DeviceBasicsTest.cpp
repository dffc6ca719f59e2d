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

// The software rasterisers are told from the renderer string; the headless device of these tests
// is Mesa's llvmpipe, and says so.
TEST_F(GfxTest, SoftwareRasterisersAreToldFromTheRendererString)
{
    const struct
    {
        const char* name;
        bool software;
    } cases[] = {{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
                 {"softpipe", true},
                 {"Mesa X11 Software Rasterizer", true},
                 {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
                 {"NVIDIA GeForce GTX 1080/PCIe/SSE2", false},
                 {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(Device::IsSoftwareRenderer(c.name), c.software) << c.name;
    const DeviceCaps& caps = device->GetCaps();
    EXPECT_EQ(caps.softwareRasterizer, Device::IsSoftwareRenderer(caps.renderer)) << caps.renderer;
    const bool llvmpipe = caps.renderer.find("llvmpipe") != std::string::npos;
    EXPECT_TRUE(!llvmpipe || caps.softwareRasterizer);
    // The processor rasteriser's anisotropic path stalled whole frames on surfaces reaching to
    // the horizon: the device offers none there.
    EXPECT_TRUE(!caps.softwareRasterizer || caps.maxAnisotropy == 1u) << caps.maxAnisotropy;
}

} // namespace Keystone::Test
