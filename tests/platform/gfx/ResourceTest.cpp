/*
 * Runs the device's resource and state calls against a live graphics context and checks what they
 * accept, refuse, store and keep. The GfxTest cases share the fixture's device and its list of
 * logged errors; they judge a call by its Result and, where contents matter, by bytes or pixels
 * read back. The GfxWindow cases have no fixture and build everything themselves: the SDL driver
 * hint, the video subsystem, the window, then the device. They take it down in the opposite order,
 * because the device draws through a context that belongs to the window.
 */
#include "tests/support/GfxFixture.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace Keystone::Test
{
namespace
{

// Limits that depend on the driver are checked as minimums; the counts and shader versions that
// callers may build on are checked exactly.
TEST_F(GfxTest, CapsComeFromTheContext)
{
    const DeviceCaps& caps = device->GetCaps();
    EXPECT_GE(caps.maxTextureWidth, 2048u);
    EXPECT_GE(caps.maxVolumeExtent, 256u);
    EXPECT_EQ(caps.numSimultaneousRTs, 4u);
    EXPECT_EQ(caps.maxSimultaneousTextures, 16u);
    EXPECT_EQ(caps.vertexShaderMajor, 3u);
    EXPECT_EQ(caps.pixelShaderMajor, 3u);
    EXPECT_FALSE(caps.halfPixelOffset);
    EXPECT_TRUE(caps.compressedTextures);
    EXPECT_GE(caps.maxAnisotropy, 1u);
    EXPECT_FALSE(caps.renderer.empty());
    // GoogleTest writes these properties into its report, so results from different drivers can be
    // told apart.
    RecordProperty("renderer", caps.renderer);
    RecordProperty("max_multisample", std::to_string(caps.maxMultiSample));
    RecordProperty("max_anisotropy", std::to_string(caps.maxAnisotropy));

    // Format, usage and resource type are judged together. DXT5, for example, is refused as a
    // render target and as a volume, and D16 is refused as a texture when the depth-stencil usage
    // is not given.
    struct Case
    {
        Format format;
        uint32_t usage;
        ResourceType type;
        bool ok;
    } cases[] = {
        {Format::A8R8G8B8, 0, ResourceType::Texture, true},
        {Format::A8R8G8B8, UsageRenderTarget, ResourceType::CubeTexture, true},
        {Format::DXT1, 0, ResourceType::Texture, true},
        {Format::DXT5, UsageRenderTarget, ResourceType::Texture, false},
        {Format::DXT5, 0, ResourceType::VolumeTexture, false},
        {Format::A16B16G16R16F, UsageRenderTarget, ResourceType::Texture, true},
        {Format::D24S8, UsageDepthStencil, ResourceType::Texture, true},
        {Format::D16, UsageDepthStencil, ResourceType::Surface, true},
        {Format::D16, 0, ResourceType::Texture, false},
        {Format::A8R8G8B8, UsageDepthStencil, ResourceType::Surface, false},
        {Format::Unknown, 0, ResourceType::Texture, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(device->CheckFormat(c.format, c.usage, c.type), c.ok)
            << FormatName(c.format) << " " << c.usage;
    EXPECT_TRUE(device->CheckMultiSample(Format::A8R8G8B8, 1));
    // One above the reported maximum is the first count that must fail, whatever the driver's
    // maximum is.
    EXPECT_FALSE(device->CheckMultiSample(Format::A8R8G8B8, caps.maxMultiSample + 1));
}

// The two refusals differ: InvalidCall is for arguments that are wrong in themselves, such as a
// zero width, and NotAvailable is for a well-formed request the device cannot serve, such as a
// colour format for a depth surface.
TEST_F(GfxTest, BadSizesAndFormatsAreRefused)
{
    std::unique_ptr<Texture> t;
    EXPECT_EQ(device->CreateTexture(0, 4, 1, 0, Format::A8R8G8B8, t), Result::InvalidCall);
    EXPECT_EQ(device->CreateTexture(device->GetCaps().maxTextureWidth + 1, 4, 1, 0, Format::A8R8G8B8, t),
              Result::InvalidCall);
    EXPECT_EQ(device->CreateTexture(6, 8, 1, 0, Format::DXT1, t), Result::InvalidCall); // not on 4x4 blocks
    EXPECT_EQ(device->CreateTexture(8, 8, 1, UsageRenderTarget, Format::DXT1, t), Result::NotAvailable);
    EXPECT_EQ(device->CreateTexture(8, 8, 1, 0x4000, Format::A8R8G8B8, t), Result::InvalidCall);
    // All five calls were given this same pointer, and it is still null after the last of them.
    EXPECT_EQ(t, nullptr);
    std::unique_ptr<Surface> s;
    EXPECT_EQ(device->CreateRenderTarget(8, 8, Format::A8R8G8B8, 64, s), Result::NotAvailable);
    EXPECT_EQ(device->CreateDepthStencilSurface(8, 8, Format::A8R8G8B8, 1, s), Result::NotAvailable);
    std::unique_ptr<VertexBuffer> vb;
    EXPECT_EQ(device->CreateVertexBuffer(0, 0, vb), Result::InvalidCall);
    std::unique_ptr<VertexDeclaration> d;
    // The elements do not overlap, as a Float3 takes 12 bytes and the second starts at byte 12.
    // What is refused is Position with index 0 appearing twice.
    const VertexElement twice[] = {{0, 0, DeclType::Float3, DeclUsage::Position, 0},
                                   {0, 12, DeclType::Float3, DeclUsage::Position, 0}};
    EXPECT_EQ(device->CreateVertexDeclaration(twice, d), Result::InvalidCall);
    const VertexElement stream5[] = {{5, 0, DeclType::Float3, DeclUsage::Position, 0}};
    EXPECT_EQ(device->CreateVertexDeclaration(stream5, d), Result::InvalidCall);
    EXPECT_FALSE(errors.empty()); // every refusal is reported through the log hook
    // Four targets and sixteen pixel samplers are numbered from 0, so 4 and 16 are the first
    // numbers past the end. A null surface does not excuse the bad slot.
    EXPECT_EQ(device->SetRenderTarget(4, nullptr), Result::InvalidCall);
    EXPECT_EQ(device->SetSamplerState(16, SamplerState::MagFilter, 1), Result::InvalidCall);
    // Clearing depth without a depth surface, or stencil on a D16 one, is refused.
    EXPECT_EQ(device->Clear(ClearZBuffer, 0, 1, 0), Result::InvalidCall);
    // D16 has depth bits but no stencil bits, so the same surface lets the depth clear pass and
    // makes the stencil clear fail.
    ASSERT_EQ(device->CreateDepthStencilSurface(kSize, kSize, Format::D16, 1, s), Result::Ok);
    // The device is given a plain pointer and s stays the owner, so the surface must outlive its
    // use here; it is destroyed while still bound when the test ends.
    device->SetDepthStencilSurface(s.get());
    EXPECT_EQ(device->Clear(ClearZBuffer, 0, 1, 0), Result::Ok);
    EXPECT_EQ(device->Clear(ClearStencil, 0, 1, 0), Result::InvalidCall);
}

// The buffer holds 64 bytes, used here as sixteen 32-bit words, each filled with its own index so
// that a misplaced write shows up.
TEST_F(GfxTest, BufferLocksCheckRangesAndModes)
{
    std::unique_ptr<VertexBuffer> vb;
    ASSERT_EQ(device->CreateVertexBuffer(64, UsageDynamic, vb), Result::Ok);
    void* p = nullptr;
    // Offset 0 with size 0 locks the whole buffer, which is why the loop may write all sixteen
    // words.
    ASSERT_EQ(vb->Lock(0, 0, &p, LockDiscard), Result::Ok);
    for (int i = 0; i < 16; ++i)
        static_cast<uint32_t*>(p)[i] = uint32_t(i);
    // The fill has to be finished before this call: it is handed the same p, and a refused Lock
    // can set that to null, as the bad ranges below show.
    EXPECT_EQ(vb->Lock(0, 4, &p, 0), Result::InvalidCall); // already locked
    ASSERT_EQ(vb->Unlock(), Result::Ok);
    EXPECT_EQ(vb->Unlock(), Result::InvalidCall);

    // A no-overwrite lock of a later range leaves the rest as it was.
    ASSERT_EQ(vb->Lock(32, 16, &p, LockNoOverwrite), Result::Ok);
    // The lock starts at byte 32, so element 0 of this pointer is word 8 of the buffer.
    static_cast<uint32_t*>(p)[0] = 100;
    vb->Unlock();
    ASSERT_EQ(vb->Lock(0, 0, &p, LockReadOnly), Result::Ok);
    // Word 7 lies before the locked range. Word 9 lies inside it (bytes 32 to 47 are words 8 to
    // 11) but was not written, so it must keep its old value too.
    EXPECT_EQ(static_cast<uint32_t*>(p)[7], 7u);
    EXPECT_EQ(static_cast<uint32_t*>(p)[8], 100u);
    EXPECT_EQ(static_cast<uint32_t*>(p)[9], 9u);
    vb->Unlock();

    struct Case
    {
        // The buffer ends at 64: 0+65 and 60+8 run past it, and at offsets 64 and 65 nothing is
        // left for size 0 to cover. 0xFFFFFFF0+32 wraps to 16 in 32 bits, so a check that only
        // adds the two numbers would let it through.
        uint32_t offset, size;
    } bad[] = {{0, 65}, {60, 8}, {64, 0}, {65, 0}, {0xFFFFFFF0u, 32}};
    for (const Case& c : bad)
    {
        EXPECT_EQ(vb->Lock(c.offset, c.size, &p, 0), Result::InvalidCall) << c.offset << "+" << c.size;
        // On the first pass p still holds the address from the last good lock, so a null here
        // shows that the refusal cleared it.
        EXPECT_EQ(p, nullptr);
    }
    std::unique_ptr<IndexBuffer> ib;
    ASSERT_EQ(device->CreateIndexBuffer(12, UsageWriteOnly, IndexFormat::Index32, ib), Result::Ok);
    EXPECT_EQ(ib->GetFormat(), IndexFormat::Index32);
    EXPECT_EQ(ib->Lock(0, 0, &p, LockReadOnly), Result::InvalidCall); // write-only buffers cannot be read
    // Bytes 4 to 11 end exactly at the buffer's 12 bytes, the furthest a range may reach.
    EXPECT_EQ(ib->Lock(4, 8, &p, 0), Result::Ok);
    ib->Unlock();
}

TEST_F(GfxTest, StatesAreStoredAndReadBack)
{
    // This test has set nothing yet, so these are the starting values; the reset test expects the
    // same CullCCW to come back.
    EXPECT_EQ(device->GetRenderState(RenderState::CullMode), uint32_t(CullCCW));
    EXPECT_EQ(device->GetRenderState(RenderState::ZFunc), uint32_t(CmpLessEqual));
    EXPECT_EQ(device->GetRenderState(RenderState::ColorWriteEnable), uint32_t(ColorWriteAll));
    // Fixed-function states are kept for the renderer's shadow copy though nothing draws with them.
    device->SetRenderState(RenderState::FogColor, 0x00FF8000u);
    device->SetRenderState(RenderState::Lighting, 0);
    EXPECT_EQ(device->GetRenderState(RenderState::FogColor), 0x00FF8000u);
    EXPECT_EQ(device->GetRenderState(RenderState::Lighting), 0u);
    // Texture stages and lights are both numbered 0 to 7. For lights both sides of the limit are
    // tried: 8 is refused and 7 is accepted.
    ASSERT_EQ(device->SetTextureStageState(3, 1, 4), Result::Ok);
    EXPECT_EQ(device->GetTextureStageState(3, 1), 4u);
    EXPECT_EQ(device->SetTextureStageState(8, 1, 4), Result::InvalidCall);
    EXPECT_EQ(device->SetLight(8, Light{}), Result::InvalidCall);
    EXPECT_EQ(device->SetLight(7, Light{}), Result::Ok);
    // Vertex samplers go through the same calls as pixel samplers, with numbers that start at
    // kVertexSamplerBase.
    device->SetSamplerState(kVertexSamplerBase + 2, SamplerState::AddressV, AddressClamp);
    EXPECT_EQ(device->GetSamplerState(kVertexSamplerBase + 2, SamplerState::AddressV),
              uint32_t(AddressClamp));
    // Pixel sampler 2 still wraps, so vertex sampler 2 has storage of its own and the two numbers
    // do not share a slot.
    EXPECT_EQ(device->GetSamplerState(2, SamplerState::AddressV), uint32_t(AddressWrap));
    // Setting render target 0 resizes the viewport to it.
    std::unique_ptr<Surface> rt;
    ASSERT_EQ(device->CreateRenderTarget(20, 10, Format::A8R8G8B8, 1, rt), Result::Ok);
    device->SetRenderTarget(0, rt.get());
    // The target is 20 by 10 rather than square, so a swapped width and height would be caught.
    EXPECT_EQ(device->GetViewport().width, 20u);
    EXPECT_EQ(device->GetViewport().height, 10u);
}

TEST_F(GfxTest, ReleasingBoundObjectsUnbindsThem)
{
    std::unique_ptr<Texture> rt;
    ASSERT_EQ(device->CreateTexture(8, 8, 1, UsageRenderTarget, Format::A8R8G8B8, rt), Result::Ok);
    // The surface belongs to the texture, and the texture is also bound as sampler 0, so one
    // object now sits in two kinds of slot.
    device->SetRenderTarget(0, rt->GetSurfaceLevel(0));
    device->SetTexture(0, rt.get());
    ASSERT_EQ(device->Clear(ClearTarget, 0xFFFFFFFFu, 1, 0), Result::Ok);
    // Destroying the texture has to clear both slots, including the render target that was bound
    // through its surface. Otherwise the next clear would write through a dangling pointer.
    rt.reset();
    EXPECT_EQ(device->GetRenderTarget(0), nullptr);
    EXPECT_EQ(device->GetTexture(0), nullptr);
    EXPECT_EQ(device->Clear(ClearTarget, 0, 1, 0), Result::InvalidCall); // nothing bound any more
    // The back buffer does not return to slot 0 by itself; the caller has to bind it again before
    // clearing or drawing.
    device->SetRenderTarget(0, device->GetBackBuffer());
    EXPECT_EQ(device->Clear(ClearTarget, 0xFF00FF00u, 1, 0), Result::Ok);
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 0, 0), 0, 255, 0, 255));
}

TEST_F(GfxTest, ObjectsOutlivingTheirDeviceTurnInert)
{
    std::unique_ptr<Texture> t;
    std::unique_ptr<VertexBuffer> vb;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, Format::A8R8G8B8, t), Result::Ok);
    ASSERT_EQ(device->CreateVertexBuffer(16, 0, vb), Result::Ok);
    // The device goes first on purpose. The texture and the buffer are destroyed when the test
    // ends, so their destructors must also work without a device.
    device.reset();
    LockedRect lr;
    EXPECT_EQ(t->LockRect(0, lr, nullptr, 0), Result::InvalidCall);
    void* p = nullptr;
    EXPECT_EQ(vb->Lock(0, 0, &p, 0), Result::InvalidCall);
}

TEST_F(GfxTest, ResetResizesTheBackBufferAndRestoresDefaults)
{
    // Moves the state away from its default, so that finding CullCCW after the reset proves
    // something.
    device->SetRenderState(RenderState::CullMode, CullNone);
    PresentParams p;
    p.backBufferWidth = 32;
    p.backBufferHeight = 16;
    p.vsync = false;
    ASSERT_EQ(device->Reset(p), Result::Ok);
    EXPECT_EQ(device->GetBackBuffer()->GetDesc().width, 32u);
    EXPECT_EQ(device->GetBackBuffer()->GetDesc().height, 16u);
    EXPECT_EQ(device->GetRenderTarget(0), device->GetBackBuffer());
    EXPECT_EQ(device->GetRenderState(RenderState::CullMode), uint32_t(CullCCW));
    EXPECT_EQ(device->Present(), Result::Ok);
    ASSERT_EQ(device->Clear(ClearTarget, 0xFFFF0000u, 1, 0), Result::Ok);
    // Pixel 31,15 is the last corner of the 32 by 16 buffer, so the storage itself has the new
    // size and not only its description.
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 31, 15), 255, 0, 0, 255));
    // Only the sample count changes from the parameters that just worked, so the refusal comes
    // from it alone.
    p.multiSampleCount = 1000;
    EXPECT_EQ(device->Reset(p), Result::NotAvailable);
    EXPECT_EQ(device->GetBackBuffer()->GetDesc().width, 32u); // the old swap chain stays
}

// OpenGL calls act on the context that is current on the thread. The calls to the two devices are
// interleaved here, so each device has to make its own context current before it works.
TEST_F(GfxTest, TwoDevicesOnOneThreadKeepTheirOwnContexts)
{
    std::unique_ptr<Device> second;
    std::string error;
    PresentParams p;
    p.backBufferWidth = 8;
    p.backBufferHeight = 8;
    ASSERT_EQ(Device::CreateHeadless(p, second, &error), Result::Ok) << error;
    std::unique_ptr<Texture> firstTexture, secondTexture;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, Format::A8R8G8B8, firstTexture), Result::Ok);
    ASSERT_EQ(device->Clear(ClearTarget, 0xFFFF0000u, 1, 0), Result::Ok);
    ASSERT_EQ(second->CreateTexture(4, 4, 1, 0, Format::A8R8G8B8, secondTexture), Result::Ok);
    ASSERT_EQ(second->Clear(ClearTarget, 0xFF0000FFu, 1, 0), Result::Ok);
    // The second device cleared to blue last. If its context had stayed current, or the clear had
    // landed in the wrong one, this would not read red.
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 1, 1), 255, 0, 0, 255));
    // Objects of one device are refused by the other.
    EXPECT_EQ(second->SetTexture(0, firstTexture.get()), Result::InvalidCall);
    // The texture is released before its device. Afterwards the first device must still read its
    // pixel, although the context used last has just been destroyed.
    secondTexture.reset();
    second.reset();
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 1, 1), 255, 0, 0, 255));
}

TEST(GfxWindow, DeviceOnAnSdlWindowPresentsWithAndWithoutVsync)
{
    // SDL picks its video driver when the subsystem starts, so the hint has to be set before
    // SDL_InitSubSystem.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // This window lacks the OpenGL flag, and the device's error text must name the flag the caller
    // forgot.
    SDL_Window* plain = SDL_CreateWindow("plain", 0, 0, 40, 30, SDL_WINDOW_HIDDEN);
    std::unique_ptr<Device> device;
    std::string error;
    EXPECT_EQ(Device::CreateForWindow(plain, PresentParams{}, device, &error), Result::NotAvailable);
    EXPECT_NE(error.find("SDL_WINDOW_OPENGL"), std::string::npos) << error;
    SDL_DestroyWindow(plain);

    SDL_Window* window = SDL_CreateWindow("gl", 0, 0, 40, 30, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    PresentParams params;
    params.vsync = true;
    ASSERT_EQ(Device::CreateForWindow(window, params, device, &error), Result::Ok) << error;
    EXPECT_EQ(device->GetBackBuffer()->GetDesc().width, 40u); // size 0 takes the window's
    EXPECT_EQ(device->Clear(ClearTarget, 0xFF123456u, 1, 0), Result::Ok);
    EXPECT_EQ(device->Present(), Result::Ok);
    params.vsync = false;
    // The window is off-screen, so its back buffer keeps one sample anyway; this checks that the
    // highest count is accepted together with a change of vsync.
    params.multiSampleCount = device->GetCaps().maxMultiSample;
    ASSERT_EQ(device->Reset(params), Result::Ok);
    EXPECT_EQ(device->Clear(ClearTarget, 0xFF654321u, 1, 0), Result::Ok);
    EXPECT_EQ(device->Present(), Result::Ok);
    // The device must go before the window whose context it uses, and the window before the
    // subsystem that made it.
    device.reset();
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The capabilities are read from a headless device before the window exists. Once it is gone, the
// window's device closes the headless display, so the driver keeps one screen (one set of threads)
// instead of two; a later headless device opens it again.
TEST(GfxWindow, AWindowDeviceClosesTheHeadlessDisplayNobodyUses)
{
    PresentParams small;
    small.backBufferWidth = 4;
    small.backBufferHeight = 4;
    std::string error;
    std::unique_ptr<Device> probe;
    ASSERT_EQ(Device::CreateHeadless(small, probe, &error), Result::Ok) << error;
    EXPECT_TRUE(Device::IsHeadlessDisplayOpen());
    probe.reset();
    EXPECT_TRUE(Device::IsHeadlessDisplayOpen()); // kept for the next headless device

    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("gl", 0, 0, 40, 30, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();

    // A headless device still alive keeps the display open.
    std::unique_ptr<Device> headless;
    // Made before the window's device, because the check for living headless devices happens when
    // a window device is created.
    ASSERT_EQ(Device::CreateHeadless(small, headless, &error), Result::Ok) << error;
    std::unique_ptr<Device> device;
    ASSERT_EQ(Device::CreateForWindow(window, PresentParams{}, device, &error), Result::Ok) << error;
    EXPECT_TRUE(Device::IsHeadlessDisplayOpen());
    // Both devices go, so the window device created next finds no headless device alive and may
    // close the display.
    device.reset();
    headless.reset();

    PresentParams vsync;
    vsync.vsync = true;
    ASSERT_EQ(Device::CreateForWindow(window, vsync, device, &error), Result::Ok) << error;
    EXPECT_FALSE(Device::IsHeadlessDisplayOpen());
    // An off-screen window has no display to wait for, vsync or not.
    EXPECT_FALSE(device->PresentWaitsForDisplay());
    EXPECT_EQ(device->Clear(ClearTarget, 0xFF123456u, 1, 0), Result::Ok);
    EXPECT_EQ(device->Present(), Result::Ok);

    // Headless devices work again beside the window's.
    ASSERT_EQ(Device::CreateHeadless(small, headless, &error), Result::Ok) << error;
    EXPECT_TRUE(Device::IsHeadlessDisplayOpen());
    EXPECT_FALSE(headless->PresentWaitsForDisplay());
    EXPECT_EQ(headless->Clear(ClearTarget, 0xFF00FF00u, 1.0f, 0), Result::Ok);
    std::unique_ptr<Surface> readable;
    // The back buffer is read through a plain surface of the same size and format, which is the
    // one that can be locked.
    ASSERT_EQ(headless->CreateOffscreenPlainSurface(4, 4, Format::A8R8G8B8, readable), Result::Ok);
    ASSERT_EQ(headless->GetRenderTargetData(headless->GetBackBuffer(), readable.get()), Result::Ok);
    LockedRect rect{};
    ASSERT_EQ(readable->LockRect(rect, nullptr, LockReadOnly), Result::Ok);
    uint32_t pixel = 0;
    std::memcpy(&pixel, rect.bits, sizeof pixel);
    EXPECT_EQ(readable->UnlockRect(), Result::Ok);
    EXPECT_EQ(pixel, 0xFF00FF00u);
    readable.reset();
    headless.reset();

    device.reset();
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Nobody sees an off-screen window: its back buffer keeps one sample whatever was asked (the
// asked count is still checked and kept in the parameters), and Present leaves the frame in the
// back buffer, where it reads back whole.
TEST(GfxWindow, AnOffscreenWindowsBackBufferIsSingleSampledAndReadsBackAfterPresent)
{
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("gl", 0, 0, 40, 30, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    std::unique_ptr<Device> device;
    std::string error;
    ASSERT_EQ(Device::CreateForWindow(window, PresentParams{}, device, &error), Result::Ok) << error;
    const uint32_t most = device->GetCaps().maxMultiSample;
    PresentParams params;
    params.vsync = false;
    params.multiSampleCount = most;
    ASSERT_EQ(device->Reset(params), Result::Ok);
    EXPECT_EQ(device->GetBackBuffer()->GetDesc().multiSampleCount, 1u);
    // A driver may report a maximum of 0, and a request for 0 samples is kept as 1; hence the
    // lower bound.
    EXPECT_EQ(device->GetPresentParams().multiSampleCount, std::max(most, 1u));
    params.multiSampleCount = 1000;
    // The count is refused although this back buffer would not use it, and the device goes on with
    // its earlier parameters below.
    EXPECT_EQ(device->Reset(params), Result::NotAvailable);

    ASSERT_EQ(device->Clear(ClearTarget, 0xFFFF0000u, 1.0f, 0), Result::Ok);
    ASSERT_EQ(device->Present(), Result::Ok);
    // Nothing is drawn between the two calls, so the red frame has to survive both of them.
    ASSERT_EQ(device->Present(), Result::Ok);
    std::unique_ptr<Surface> readable;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(40, 30, Format::A8R8G8B8, readable), Result::Ok);
    ASSERT_EQ(device->GetRenderTargetData(device->GetBackBuffer(), readable.get()), Result::Ok);
    LockedRect rect{};
    ASSERT_EQ(readable->LockRect(rect, nullptr, LockReadOnly), Result::Ok);
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{39, 0}, std::pair{0, 29}, std::pair{39, 29}})
    {
        uint32_t pixel = 0;
        // Rows are stepped by the pitch, which may be larger than 40 * 4 = 160 bytes; pixel 39,29
        // is at 29 * pitch + 156.
        std::memcpy(&pixel, static_cast<const uint8_t*>(rect.bits) + y * rect.pitch + x * 4, sizeof pixel);
        EXPECT_EQ(pixel, 0xFFFF0000u) << x << "," << y;
    }
    EXPECT_EQ(readable->UnlockRect(), Result::Ok);
    readable.reset();
    device.reset();
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// A full state reset in Direct3D 9 terms unbinds streams 0-7 and may select the declaration of a
// vertex type without elements: both are harmless no-ops here, and binding a real buffer to a
// stream the device lacks is still refused.
TEST_F(GfxTest, UnbindingMissingStreamsAndEmptyDeclarationAreNoOps)
{
    // Runs past the streams the device has on purpose: with a null buffer the missing ones must
    // answer Ok as well.
    for (uint32_t stream = 0; stream < 8; ++stream)
        EXPECT_EQ(device->SetStreamSource(stream, nullptr, 0, 0), Result::Ok) << stream;
    std::unique_ptr<VertexDeclaration> empty;
    ASSERT_EQ(device->CreateVertexDeclaration({}, empty), Result::Ok);
    EXPECT_TRUE(empty->GetElements().empty());
    EXPECT_EQ(device->SetVertexDeclaration(empty.get()), Result::Ok);
    std::unique_ptr<VertexBuffer> vb;
    ASSERT_EQ(device->CreateVertexBuffer(64, 0, vb), Result::Ok);
    // Stream 2 is the first one the device lacks; the instancing test draws with 0 and 1.
    EXPECT_EQ(device->SetStreamSource(2, vb.get(), 0, 16), Result::InvalidCall);
    // Only the refused bind was logged, so the null binds and the empty declaration passed without
    // a message.
    EXPECT_TRUE(errors.size() == 1) << errors.size();
}

} // namespace
} // namespace Keystone::Test
