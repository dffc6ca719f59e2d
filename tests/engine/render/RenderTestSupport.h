// A plugin tree holding the device back end on a headless 64 x 64 device, with log capture and
// back-buffer read-back (saved as a PNG under the build folder through the shared writer).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"
#include "engine/render/dx9/RendererDX.h"
#include "platform/gfx/Device.h"
#include "tests/engine/render/RendererTree.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PngWriter.h"

namespace Keystone::Test
{

struct Rgba
{
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Rgba& p)
{
    return os << "(" << int(p.r) << ", " << int(p.g) << ", " << int(p.b) << ", " << int(p.a) << ")";
}

// The renderer's back buffer, rows top first; saved as <name>.png under the build folder.
inline std::vector<Rgba> ReadBackBuffer(DX9::RendererDX* renderer, const std::string& name)
{
    Gfx::Device* device = renderer->GetDevice();
    Gfx::Surface* back = renderer->GetBackBufferSurface();
    const Gfx::SurfaceDesc desc = back->GetDesc();
    std::unique_ptr<Gfx::Surface> plain;
    EXPECT_EQ(device->CreateOffscreenPlainSurface(desc.width, desc.height, Gfx::Format::A8R8G8B8, plain),
              Gfx::Result::Ok);
    EXPECT_EQ(device->GetRenderTargetData(back, plain.get()), Gfx::Result::Ok);
    Gfx::LockedRect locked;
    EXPECT_EQ(plain->LockRect(locked, nullptr, Gfx::LockReadOnly), Gfx::Result::Ok);
    std::vector<Rgba> pixels(std::size_t(desc.width) * desc.height);
    // Row by row through plain pointers: a picture test reads back many frames, and this loop
    // runs unoptimised in the sanitized build.
    for (uint32_t y = 0; y < desc.height; ++y)
    {
        const uint8_t* p = static_cast<uint8_t*>(locked.bits) + std::size_t(y) * locked.pitch;
        Rgba* out = pixels.data() + std::size_t(y) * desc.width;
        for (uint32_t x = 0; x < desc.width; ++x, p += 4)
            out[x] = Rgba{p[2], p[1], p[0], p[3]};
    }
    plain->UnlockRect();
    static_assert(sizeof(Rgba) == 4, "the pixels are the PNG's bytes");
    const auto* bytes = reinterpret_cast<const uint8_t*>(pixels.data());
    WritePng(std::filesystem::path(KS_BINARY_DIR) / "test-pictures" / "render" / (name + ".png"), desc.width,
             desc.height, std::vector<uint8_t>(bytes, bytes + pixels.size() * 4));
    return pixels;
}

class RendererFixture : public ::testing::Test
{
protected:
    static constexpr uint16_t kSize = 64;
    RendererTree tree;
    Plugins* root = nullptr;
    DX9::RendererDX* renderer = nullptr;
    ImmediateRenderer* immediate = nullptr;
    LogCapture log{LogCapture::Levels::AsSet};

    void SetUp() override
    {
        tree.Start(kSize, kSize);
        root = tree.root;
        renderer = tree.renderer;
        ASSERT_NE(renderer, nullptr);
        ASSERT_TRUE(renderer->IsDeviceReady());
        immediate = ImmediateRenderer::Get();
        ASSERT_NE(immediate, nullptr);
        ASSERT_NE(immediate->GetVertexBuffer(), nullptr);
        renderer->ProcessMainThreadCalls(true);
    }

    void TearDown() override { tree.Stop(); }

    // The back buffer, rows top first; saved as <name>.png under the build folder.
    std::vector<Rgba> ReadBack(const std::string& name) { return ReadBackBuffer(renderer, name); }

    static Rgba At(const std::vector<Rgba>& pixels, uint32_t x, uint32_t y) { return pixels[y * kSize + x]; }

    // One frame: what the previous frame drew is presented, then the default frame clears.
    void Frame() { renderer->Update(); }
};

} // namespace Keystone::Test
