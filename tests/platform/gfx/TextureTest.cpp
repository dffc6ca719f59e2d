/*
 * Exercises the graphics device's texture paths by drawing small quads and comparing the pixels
 * read back with values worked out by hand or by the CPU block decoder. A typical test creates a
 * texture, fills it through a lock, write and unlock sequence or by rendering into it, binds it to
 * a stage, draws with one of the shared shader sources and reads the target. The device keeps its
 * targets, textures, sampler states and constants between draws, so the order of the setup calls
 * inside a test matters. In particular, a texture that was rendered to is replaced as the target
 * before it is sampled. Several tests end with calls that must be refused with InvalidCall.
 */
#include "tests/support/GfxFixture.h"

#include "platform/gfx/detail/DeviceGL.h"

#include <bit>
#include <random>

namespace Keystone::Test
{
namespace
{

// Red, green and alpha come from s0 and blue from s3, so one output pixel shows whether both
// bindings landed. The gap between the registers means a texture has to reach its sampler by
// register number; packing the samplers in declaration order would put the second one at 1.
const std::string kTwoSamplerShader = kPassThroughVs + R"(
sampler2D Tex0 : register(s0);
sampler2D Tex3 : register(s3);
float4 PSMain(VSOut i) : COLOR
{
    float4 a = tex2D(Tex0, i.uv);
    float4 b = tex2D(Tex3, i.uv);
    return float4(a.r, a.g, b.b, a.a);
}
)";

// PSMain leaves the choice of mip level to the sampler, while PSLod names the level itself through
// c0.x. The mip test needs the second entry point, since a full-screen quad would otherwise settle
// the level by its own scale.
const std::string kCopyShader = kPassThroughVs + R"(
float4 Lod : register(c0);
sampler2D Tex : register(s0);
float4 PSMain(VSOut i) : COLOR { return tex2D(Tex, i.uv); }
float4 PSLod(VSOut i) : COLOR { return tex2Dlod(Tex, float4(i.uv, 0, Lod.x)); }
)";

// PSOut declares COLOR1 ahead of COLOR0 on purpose of the layout: outputs must be matched to
// targets by semantic, not by position in the struct. PSTwo therefore sends c0 to target 0 and c1
// to target 1.
const char* kSolidColorShader = R"(
float4 Color : register(c0);
float4 Color1 : register(c1);
struct VSIn { float3 pos : POSITION; float2 uv : TEXCOORD0; };
float4 VSMain(VSIn i) : POSITION { return float4(i.pos, 1); }
float4 PSMain() : COLOR { return Color; }
struct PSOut { float4 c1 : COLOR1; float4 c0 : COLOR0; };
PSOut PSTwo() { PSOut o; o.c0 = Color; o.c1 = Color1; return o; }
)";

// Alpha goes in the top byte, so Argb(255, 255, 0, 0) is 0xFFFF0000, opaque red. Each channel is
// widened before its shift because a uint8_t would promote to signed int, where 255 << 24 does not
// fit.
uint32_t Argb(uint8_t a, uint8_t r, uint8_t g, uint8_t b)
{
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

// The using declaration below keeps the base overloads of DrawQuad visible; the overload declared
// here would otherwise hide them, and calls such as DrawQuad(prog) would not compile.
class TextureTest : public QuadTest
{
protected:
    using QuadTest::DrawQuad;

    // Draws the given vertices (a two-triangle strip) with the program.
    void DrawQuad(const Program& p, const std::vector<Vertex>* vertices)
    {
        // The pointer is dereferenced straight away, so it must not be null. The buffer belongs to
        // this call and goes away when it returns.
        auto vb = MakeVertexBuffer(*vertices);
        QuadTest::DrawQuad(p, vb.get());
    }

    // A 2x2 A8R8G8B8 texture, texels given top row first.
    std::unique_ptr<Texture> Make2x2(uint32_t tl, uint32_t tr, uint32_t bl, uint32_t br)
    {
        std::unique_ptr<Texture> t;
        // EXPECT is used here because the ASSERT macros return without a value, which a function
        // returning a texture cannot do.
        EXPECT_EQ(device->CreateTexture(2, 2, 1, 0, Format::A8R8G8B8, t), Result::Ok);
        LockedRect lr;
        EXPECT_EQ(t->LockRect(0, lr, nullptr, 0), Result::Ok);
        auto* row0 = static_cast<uint32_t*>(lr.bits);
        // The pitch is in bytes and may exceed two texels, so the second row is found by byte
        // arithmetic before casting back to 32-bit texels.
        auto* row1 = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.bits) + lr.pitch);
        row0[0] = tl;
        row0[1] = tr;
        row1[0] = bl;
        row1[1] = br;
        EXPECT_EQ(t->UnlockRect(0), Result::Ok);
        return t;
    }

    // Reads the back buffer, whichever target is current, and checks one pixel in each quadrant.
    // The points at 8 and 56 lie well away from the middle, where neighbouring texels meet. Row 0
    // is the top, so an upside-down image swaps the top and bottom expectations. The first colour
    // is passed by pointer and must not be null.
    void ExpectQuadrants(const Pixel tl[1], const Pixel& tr, const Pixel& bl, const Pixel& br,
                         int tolerance = 0)
    {
        auto px = ReadBack(device->GetBackBuffer());
        auto at = [&](int x, int y) { return px[y * kSize + x]; };
        EXPECT_TRUE(Near(at(8, 8), tl->r, tl->g, tl->b, tl->a, tolerance)) << "top left";
        EXPECT_TRUE(Near(at(56, 8), tr.r, tr.g, tr.b, tr.a, tolerance)) << "top right";
        EXPECT_TRUE(Near(at(8, 56), bl.r, bl.g, bl.b, bl.a, tolerance)) << "bottom left";
        EXPECT_TRUE(Near(at(56, 56), br.r, br.g, br.b, br.a, tolerance)) << "bottom right";
    }
};

// The order is red, green, blue, alpha, unlike Argb, which takes alpha first.
Pixel P(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    Pixel p;
    p.r = r;
    p.g = g;
    p.b = b;
    p.a = a;
    return p;
}

TEST_F(TextureTest, TwoSamplersAtS0AndS3KeepTheTopRowFirst)
{
    auto prog = MakeProgram(kTwoSamplerShader);
    auto t0 = Make2x2(Argb(255, 255, 0, 0), Argb(255, 0, 255, 0), Argb(255, 255, 255, 0), Argb(255, 0, 0, 0));
    // Blue differs in all four texels, so a flip in either direction of this second texture shows
    // up even though its other colour channels are zero.
    auto t3 = Make2x2(Argb(255, 0, 0, 10), Argb(255, 0, 0, 20), Argb(255, 0, 0, 30), Argb(255, 0, 0, 40));
    ASSERT_EQ(device->SetTexture(0, t0.get()), Result::Ok);
    ASSERT_EQ(device->SetTexture(3, t3.get()), Result::Ok);
    DrawQuad(prog);
    // Top left takes red 255 and green 0 from t0 and blue 10 from t3, giving (255, 0, 10, 255).
    // Bottom left combines yellow with 30 in the same way.
    Pixel tl = P(255, 0, 10, 255);
    ExpectQuadrants(&tl, P(0, 255, 20, 255), P(255, 255, 30, 255), P(0, 0, 40, 255));
}

// Four solid 4x4 blocks of an 8x8 DXT1 texture: red, green, blue and (with the punch-through mode)
// transparent black.
std::vector<uint8_t> Dxt1Quadrants()
{
    // Lays out one 8-byte block: two 16-bit colour endpoints, then 32 bits of indices at 2 bits
    // per texel, low byte first throughout. Writing the bytes out singly keeps the result
    // independent of the host's byte order.
    auto block = [](uint16_t c0, uint16_t c1, uint32_t indices)
    {
        return std::vector<uint8_t>{uint8_t(c0),
                                    uint8_t(c0 >> 8),
                                    uint8_t(c1),
                                    uint8_t(c1 >> 8),
                                    uint8_t(indices),
                                    uint8_t(indices >> 8),
                                    uint8_t(indices >> 16),
                                    uint8_t(indices >> 24)};
    };
    std::vector<uint8_t> all;
    // The first three blocks have c0 greater than c1 and index 0 everywhere, so each texel is
    // plain c0. The last has c0 below c1, which selects the three-colour mode, and all index bits
    // set, so each texel uses index 3, transparent black.
    for (auto b : {block(0xF800, 0x0000, 0), block(0x07E0, 0x0000, 0), block(0x001F, 0x0000, 0),
                   block(0x0000, 0xFFFF, 0xFFFFFFFF)})
        all.insert(all.end(), b.begin(), b.end());
    return all;
}

// The parameter says whether to force decoding on the CPU; false leaves the device on the path it
// picks itself.
class DxtTest : public TextureTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(DxtTest, Dxt1TextureSamples)
{
    RecordProperty("s3tc_in_driver", device->GetCaps().s3tcInHardware ? "yes" : "no (decoded on the CPU)");
    // Forced before the texture is created, so both its creation and its upload happen with the
    // setting in place. The cast reaches a method of the concrete GL device and has no run-time
    // check, so the fixture's device must really be a DeviceGL.
    if (GetParam())
        static_cast<Detail::DeviceGL*>(device.get())->ForceCpuDxtDecode();
    // Sampled through s0 (red, green, alpha) and s3 (blue), as the A8R8G8B8 case above.
    auto prog = MakeProgram(kTwoSamplerShader);
    std::unique_ptr<Texture> t;
    ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, Format::DXT1, t), Result::Ok);
    LockedRect lr;
    ASSERT_EQ(t->LockRect(0, lr, nullptr, 0), Result::Ok);
    EXPECT_EQ(lr.pitch, 16); // two blocks of 8 bytes per block row
    auto blocks = Dxt1Quadrants();
    std::memcpy(lr.bits, blocks.data(), 16);
    // For a compressed format the pitch steps over a row of blocks, not a row of texels, so the
    // second copy lands on texel row 4 and holds the blue and transparent blocks.
    std::memcpy(static_cast<uint8_t*>(lr.bits) + lr.pitch, blocks.data() + 16, 16);
    ASSERT_EQ(t->UnlockRect(0), Result::Ok);
    device->SetTexture(0, t.get());
    device->SetTexture(3, t.get());
    DrawQuad(prog);
    // Both stages hold the same texture, so the shader puts its colour back together unchanged.
    // The last quadrant expects alpha 0 as well as black, which tells the transparent index apart
    // from an opaque black one.
    Pixel tl = P(255, 0, 0, 255);
    ExpectQuadrants(&tl, P(0, 255, 0, 255), P(0, 0, 255, 255), P(0, 0, 0, 0));
}

INSTANTIATE_TEST_SUITE_P(DriverOrCpuDecode, DxtTest, ::testing::Values(false, true));

TEST_F(TextureTest, Dxt5AlphaAndTheCpuDecoderMatchTheDriver)
{
    // A DXT5 block: alpha endpoints 255 and 0 with the 8-step ramp, colour white to black.
    std::vector<uint8_t> block = {255, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
    // Alpha indices, 3 bits per texel: texel 0 uses 0 (255), texel 1 uses 1 (0), texel 2 uses 2 (219).
    uint64_t bits = 0 | (1ull << 3) | (2ull << 6);
    // Spreads the 48 index bits over bytes 2 to 7, low byte first. Here bits is 8 + 128 = 0x88, so
    // byte 2 becomes 0x88 and the other five stay zero.
    for (int i = 0; i < 6; ++i)
        block[2 + i] = uint8_t(bits >> (8 * i));
    // The decoder writes blue, green, red, alpha, so the alpha of texel n is at 4n + 3: offsets 3,
    // 7 and 11 for the first three texels.
    uint8_t bgra[16 * 4];
    Detail::DecodeDxt(Format::DXT5, block.data(), 4, 4, bgra);
    EXPECT_EQ(bgra[3], 255);
    EXPECT_EQ(bgra[7], 0);
    EXPECT_EQ(bgra[11], 219); // (6 * 255 + 1 * 0 + 3) / 7
    // All colour indices are zero and select the first endpoint, white, so blue is 255.
    EXPECT_EQ(bgra[0], 255);

    // Random blocks drawn through the device agree with the CPU decoder within a rounding step, whichever
    // path the device took.
    std::mt19937 rng(7);
    std::vector<uint8_t> data(4 * 4 * 16); // 16x16 texels = 4x4 blocks
    for (auto& b : data)
        b = uint8_t(rng());
    std::unique_ptr<Texture> t;
    ASSERT_EQ(device->CreateTexture(16, 16, 1, 0, Format::DXT5, t), Result::Ok);
    LockedRect lr;
    ASSERT_EQ(t->LockRect(0, lr, nullptr, 0), Result::Ok);
    // Each block row is 4 blocks of 16 bytes, 64 in all. The source is tightly packed, while the
    // destination advances by the pitch the lock returned.
    for (int row = 0; row < 4; ++row)
        std::memcpy(static_cast<uint8_t*>(lr.bits) + row * lr.pitch, data.data() + row * 64, 64);
    t->UnlockRect(0);
    std::vector<uint8_t> expected(16 * 16 * 4);
    Detail::DecodeDxt(Format::DXT5, data.data(), 16, 16, expected.data());

    std::unique_ptr<Texture> target;
    // The target has the same size as the texture, so each pixel falls on one texel and the two
    // images can be compared index by index.
    ASSERT_EQ(device->CreateTexture(16, 16, 1, UsageRenderTarget, Format::A8R8G8B8, target), Result::Ok);
    device->SetRenderTarget(0, target->GetSurfaceLevel(0));
    device->SetTexture(0, t.get());
    DrawQuad(MakeProgram(kCopyShader));
    auto px = ReadBack(target->GetSurfaceLevel(0));
    int worst = 0;
    for (size_t i = 0; i < px.size(); ++i)
    {
        const uint8_t* e = &expected[i * 4];
        // Channels are paired by name because the decoder's bytes start with blue. The largest
        // difference over all pixels and channels is kept, and up to 3 steps of 255 are accepted.
        worst = std::max({worst, std::abs(px[i].b - e[0]), std::abs(px[i].g - e[1]), std::abs(px[i].r - e[2]),
                          std::abs(px[i].a - e[3])});
    }
    EXPECT_LE(worst, 3);
}

TEST_F(TextureTest, RenderToTextureThenSampleIt)
{
    std::unique_ptr<Texture> rt;
    ASSERT_EQ(device->CreateTexture(32, 32, 1, UsageRenderTarget, Format::A8R8G8B8, rt), Result::Ok);
    ASSERT_EQ(device->SetRenderTarget(0, rt->GetSurfaceLevel(0)), Result::Ok);
    // Binding target 0 is expected to reset the viewport to the size of the new target; without
    // that the draw below would use the back buffer's dimensions.
    EXPECT_EQ(device->GetViewport().width, 32u);
    // Blue fills the whole target first, then red covers the top half, so the two halves differ
    // and a vertical flip can be seen.
    device->Clear(ClearTarget, Argb(255, 0, 0, 255), 1, 0);
    auto solid = MakeProgram(kSolidColorShader);
    const float red[4] = {1, 0, 0, 1};
    device->SetPixelShaderConstantF(0, red, 1);
    auto top = Quad(0, -1, 1, 1, 0); // top half of the target
    DrawQuad(solid, &top);

    // The texture has to stop being the target before it is sampled, since reading a texture while
    // rendering into it gives undefined results in GL.
    device->SetRenderTarget(0, device->GetBackBuffer());
    device->SetTexture(0, rt.get());
    DrawQuad(MakeProgram(kCopyShader));
    Pixel tl = P(255, 0, 0, 255);
    // Red on top again shows that rendered content and uploaded content share the same row order
    // when sampled.
    ExpectQuadrants(&tl, P(255, 0, 0, 255), P(0, 0, 255, 255), P(0, 0, 255, 255));
    // A render-target texture cannot be locked.
    LockedRect lr;
    EXPECT_EQ(rt->LockRect(0, lr, nullptr, 0), Result::InvalidCall);
}

TEST_F(TextureTest, CubeFacesAsTargetsAndSampledByDirection)
{
    std::unique_ptr<CubeTexture> cube;
    ASSERT_EQ(device->CreateCubeTexture(8, 1, UsageRenderTarget, Format::A8R8G8B8, cube), Result::Ok);
    const uint32_t colours[6] = {Argb(255, 255, 0, 0),   Argb(255, 0, 255, 0),   Argb(255, 0, 0, 255),
                                 Argb(255, 255, 255, 0), Argb(255, 0, 255, 255), Argb(255, 255, 0, 255)};
    // Each face in turn becomes target 0 and is only cleared, so its colour marks it without any
    // geometry being involved.
    for (int f = 0; f < 6; ++f)
    {
        ASSERT_EQ(device->SetRenderTarget(0, cube->GetCubeMapSurface(CubeFace(f), 0)), Result::Ok);
        device->Clear(ClearTarget, colours[f], 1, 0);
    }
    device->SetRenderTarget(0, device->GetBackBuffer());
    // The direction is a constant, so the whole quad has one colour and any pixel can be checked.
    // Sampler s2 and constant c7 also show that registers other than zero are honoured.
    auto prog = MakeProgram(R"(
samplerCUBE Cube : register(s2);
float4 Dir : register(c7);
float4 VSMain(float3 pos : POSITION) : POSITION { return float4(pos, 1); }
float4 PSMain() : COLOR { return texCUBE(Cube, Dir.xyz); }
)");
    device->SetTexture(2, cube.get());
    // Ordered +X, -X, +Y, -Y, +Z, -Z to match the face numbers used in the loop above, so dirs[f]
    // must return colours[f].
    const float dirs[6][4] = {{1, 0, 0, 0},  {-1, 0, 0, 0}, {0, 1, 0, 0},
                              {0, -1, 0, 0}, {0, 0, 1, 0},  {0, 0, -1, 0}};
    for (int f = 0; f < 6; ++f)
    {
        device->SetPixelShaderConstantF(7, dirs[f], 1);
        DrawQuad(prog);
        uint32_t c = colours[f];
        EXPECT_TRUE(
            Near(At(device->GetBackBuffer(), 10, 10), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255))
            << "face " << f;
    }
}

TEST_F(TextureTest, MipLevelsLockAndSampleSeparately)
{
    std::unique_ptr<Texture> t;
    // A level count of 0 asks for the full chain. Each level halves both sides, and a side that
    // reaches 1 stays there.
    ASSERT_EQ(device->CreateTexture(8, 4, 0, 0, Format::A8R8G8B8, t), Result::Ok);
    ASSERT_EQ(t->GetLevelCount(), 4u); // 8x4, 4x2, 2x1, 1x1
    SurfaceDesc d;
    ASSERT_EQ(t->GetLevelDesc(2, d), Result::Ok);
    EXPECT_EQ(d.width, 2u);
    EXPECT_EQ(d.height, 1u);
    const uint32_t colours[4] = {Argb(255, 255, 0, 0), Argb(255, 0, 255, 0), Argb(255, 0, 0, 255),
                                 Argb(255, 9, 9, 9)};
    // Every level gets its own colour, so the colour drawn later identifies the level that was
    // sampled.
    for (uint32_t l = 0; l < 4; ++l)
    {
        t->GetLevelDesc(l, d);
        LockedRect lr;
        ASSERT_EQ(t->LockRect(l, lr, nullptr, 0), Result::Ok);
        // The extent comes from this level's description and the row step from this level's lock;
        // both shrink along the chain, so values from another level would write out of place.
        for (uint32_t y = 0; y < d.height; ++y)
            for (uint32_t x = 0; x < d.width; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.bits) + y * lr.pitch)[x] = colours[l];
        ASSERT_EQ(t->UnlockRect(l), Result::Ok);
    }
    auto prog = MakeProgram(kCopyShader, "VSMain", "PSLod");
    device->SetTexture(0, t.get());
    // Point picks a single level, so the result is one of the four colours and not a blend of two.
    device->SetSamplerState(0, SamplerState::MipFilter, uint32_t(TextureFilter::Point));
    for (uint32_t l = 0; l < 4; ++l)
    {
        const float lod[4] = {float(l), 0, 0, 0};
        device->SetPixelShaderConstantF(0, lod, 1);
        DrawQuad(prog);
        uint32_t c = colours[l];
        EXPECT_TRUE(
            Near(At(device->GetBackBuffer(), 30, 30), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255))
            << "level " << l;
    }
    // MaxMipLevel keeps sampling away from the finer levels.
    device->SetSamplerState(0, SamplerState::MaxMipLevel, 2);
    const float lod0[4] = {0, 0, 0, 0};
    device->SetPixelShaderConstantF(0, lod0, 1);
    DrawQuad(prog);
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 30, 30), 0, 0, 255, 255));
    // Too many levels, or a level out of range, are refused.
    std::unique_ptr<Texture> bad;
    EXPECT_EQ(device->CreateTexture(8, 4, 5, 0, Format::A8R8G8B8, bad), Result::InvalidCall);
    LockedRect lr;
    // The chain has levels 0 to 3, so 4 is the first index past its end.
    EXPECT_EQ(t->LockRect(4, lr, nullptr, 0), Result::InvalidCall);
}

TEST_F(TextureTest, AddressModesAndBorderColour)
{
    auto t =
        Make2x2(Argb(255, 255, 0, 0), Argb(255, 0, 255, 0), Argb(255, 0, 0, 255), Argb(255, 255, 255, 255));
    device->SetTexture(0, t.get());
    auto prog = MakeProgram(kCopyShader);
    // uv runs 0..2 over the quad: pixel (40, 8) samples u = 1.25, v = 0.25.
    std::vector<Vertex> v = {{-1, 1, 0, 0, 0}, {1, 1, 0, 2, 0}, {-1, -1, 0, 0, 2}, {1, -1, 0, 2, 2}};
    // At u = 1.25 wrap gives 0.25, the left texel, red. Clamp stops at the right edge and mirror
    // folds back to 0.75, both on the right texel, green. Border returns the border colour itself.
    // Only AddressU changes, as v = 0.25 is inside the texture and stays in the top row.
    struct Case
    {
        uint32_t mode;
        Pixel expected;
    } cases[] = {{AddressWrap, P(255, 0, 0, 255)},
                 {AddressClamp, P(0, 255, 0, 255)},
                 {AddressMirror, P(0, 255, 0, 255)},
                 {AddressBorder, P(0x11, 0x22, 0x33, 0x44)}};
    // All four channels differ, so a channel swapped while unpacking the ARGB value is caught.
    device->SetSamplerState(0, SamplerState::BorderColor, Argb(0x44, 0x11, 0x22, 0x33));
    for (const Case& c : cases)
    {
        device->SetSamplerState(0, SamplerState::AddressU, c.mode);
        DrawQuad(prog, &v);
        Pixel p = At(device->GetBackBuffer(), 40, 8);
        EXPECT_TRUE(Near(p, c.expected.r, c.expected.g, c.expected.b, c.expected.a)) << "mode " << c.mode;
    }
}

TEST_F(TextureTest, VolumeTextureSlices)
{
    std::unique_ptr<VolumeTexture> vol;
    ASSERT_EQ(device->CreateVolumeTexture(2, 2, 4, 1, 0, Format::A8R8G8B8, vol), Result::Ok);
    LockedBox box;
    ASSERT_EQ(vol->LockBox(0, box, nullptr, LockDiscard), Result::Ok);
    // Two texels of 4 bytes make a row of 8, and two rows make a slice of 16. The fill loop below
    // relies on rows having no padding, as it writes the four texels of a slice in one run.
    EXPECT_EQ(box.rowPitch, 8);
    EXPECT_EQ(box.slicePitch, 16);
    for (int s = 0; s < 4; ++s)
        for (int i = 0; i < 4; ++i)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(box.bits) + s * box.slicePitch)[i] =
                Argb(255, uint8_t(s * 60), 0, 0);
    ASSERT_EQ(vol->UnlockBox(0), Result::Ok);
    // A partial box rewrites slice 2 only.
    Box part{0, 0, 2, 2, 2, 3};
    ASSERT_EQ(vol->LockBox(0, box, &part, 0), Result::Ok);
    for (int i = 0; i < 2; ++i)
    {
        // The pointer from a partial lock already addresses the first texel of the box, so no
        // slice offset is added here.
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(box.bits) + i * box.rowPitch);
        row[0] = row[1] = Argb(255, 0, 200, 0);
    }
    ASSERT_EQ(vol->UnlockBox(0), Result::Ok);
    auto prog = MakeProgram(R"(
sampler3D Vol : register(s1);
float4 W : register(c0);
float4 VSMain(float3 pos : POSITION) : POSITION { return float4(pos, 1); }
float4 PSMain() : COLOR { return tex3D(Vol, float3(0.5, 0.5, W.x)); }
)");
    device->SetTexture(1, vol.get());
    // Slices 0, 1 and 3 keep red at 60 times their index, while slice 2 lost its 120 to the green
    // written by the partial lock.
    const uint8_t expectR[4] = {0, 60, 0, 180};
    const uint8_t expectG[4] = {0, 0, 200, 0};
    for (int s = 0; s < 4; ++s)
    {
        // Samples the centre of each slice: 0.125, 0.375, 0.625 and 0.875. At those depths
        // neighbouring slices do not mix, and the four texels within a slice are equal, so x and y
        // at 0.5 are harmless.
        const float w[4] = {(s + 0.5f) / 4.0f, 0, 0, 0};
        device->SetPixelShaderConstantF(0, w, 1);
        DrawQuad(prog);
        EXPECT_TRUE(Near(At(device->GetBackBuffer(), 5, 5), expectR[s], expectG[s], 0, 255)) << "slice " << s;
    }
    // The back slice 5 lies past the depth of 4, so the box is refused although its front is
    // inside.
    Box outside{0, 0, 2, 2, 3, 5};
    EXPECT_EQ(vol->LockBox(0, box, &outside, 0), Result::InvalidCall);
}

TEST_F(TextureTest, FloatFormatsReadMissingChannelsAsOne)
{
    // An R32F target written by a shader, read back through an off-screen surface and then sampled.
    std::unique_ptr<Texture> rt;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, UsageRenderTarget, Format::R32F, rt), Result::Ok);
    device->SetRenderTarget(0, rt->GetSurfaceLevel(0));
    auto solid = MakeProgram(kSolidColorShader);
    // Only red has a place in R32F. The 0.9 values are there to be dropped, so they would be
    // noticed if they came back in place of one.
    const float value[4] = {0.375f, 0.9f, 0.9f, 0.9f};
    device->SetPixelShaderConstantF(0, value, 1);
    DrawQuad(solid);
    std::unique_ptr<Surface> plain;
    // The pixels are copied to an off-screen surface of the same size and format, which can then
    // be locked for reading.
    ASSERT_EQ(device->CreateOffscreenPlainSurface(4, 4, Format::R32F, plain), Result::Ok);
    ASSERT_EQ(device->GetRenderTargetData(rt->GetSurfaceLevel(0), plain.get()), Result::Ok);
    LockedRect lr;
    ASSERT_EQ(plain->LockRect(lr, nullptr, LockReadOnly), Result::Ok);
    // 0.375 is exactly 3/8 in binary, so plain equality holds and shows that the value was not
    // squeezed through 8 bits on the way.
    EXPECT_EQ(static_cast<float*>(lr.bits)[5], 0.375f);
    plain->UnlockRect();

    device->SetRenderTarget(0, device->GetBackBuffer());
    device->SetTexture(0, rt.get());
    DrawQuad(MakeProgram(kCopyShader));
    // 0.375 * 255 is 95.6, which rounds to 96. Green, blue and alpha are absent from the format
    // and read as one, hence 255.
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 3, 3), 96, 255, 255, 255, 1));

    // Half floats uploaded through a lock: G16R16F holds red in the first half.
    std::unique_ptr<Texture> half;
    ASSERT_EQ(device->CreateTexture(1, 1, 1, 0, Format::G16R16F, half), Result::Ok);
    ASSERT_EQ(half->LockRect(0, lr, nullptr, 0), Result::Ok);
    static_cast<uint16_t*>(lr.bits)[0] = 0x3800; // 0.5
    static_cast<uint16_t*>(lr.bits)[1] = 0x3400; // 0.25
    half->UnlockRect(0);
    device->SetTexture(0, half.get());
    DrawQuad(MakeProgram(kCopyShader));
    // 0.5 and 0.25 scale to 127.5 and 63.75, so 128 and 64 are expected with one step allowed for
    // rounding. Blue and alpha are missing and read as one.
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 3, 3), 128, 64, 255, 255, 1));
}

TEST_F(TextureTest, TwoRenderTargetsFromOnePixelShader)
{
    std::unique_ptr<Texture> a, b;
    ASSERT_EQ(device->CreateTexture(16, 16, 1, UsageRenderTarget, Format::A8R8G8B8, a), Result::Ok);
    // The second target has the same size but a different format, so the two outputs are converted
    // separately.
    ASSERT_EQ(device->CreateTexture(16, 16, 1, UsageRenderTarget, Format::A16B16G16R16F, b), Result::Ok);
    device->SetRenderTarget(0, a->GetSurfaceLevel(0));
    device->SetRenderTarget(1, b->GetSurfaceLevel(0));
    auto prog = MakeProgram(kSolidColorShader, "VSMain", "PSTwo");
    // One call fills two registers: c0 with opaque red and c1 with half green.
    const float colours[8] = {1, 0, 0, 1, 0, 0.5f, 0, 1};
    device->SetPixelShaderConstantF(0, colours, 2);
    DrawQuad(prog);
    // Target 1 is released before b is sampled; leaving it bound would make b both source and
    // destination of the copy.
    device->SetRenderTarget(1, nullptr);
    EXPECT_TRUE(Near(At(a->GetSurfaceLevel(0), 4, 4), 255, 0, 0, 255));
    device->SetRenderTarget(0, device->GetBackBuffer());
    device->SetTexture(0, b.get());
    DrawQuad(MakeProgram(kCopyShader));
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 4, 4), 0, 128, 0, 255, 1));
}

TEST_F(TextureTest, StretchRectResolvesMultisamplingAndScales)
{
    const uint32_t samples = device->GetCaps().maxMultiSample;
    if (samples < 2)
        GTEST_SKIP() << "no multisampling on this driver";
    std::unique_ptr<Surface> msaa, msaaDepth;
    ASSERT_EQ(device->CreateRenderTarget(kSize, kSize, Format::A8R8G8B8, samples, msaa), Result::Ok);
    // The depth surface matches the colour target in size and sample count, because attachments
    // used together have to agree on both.
    ASSERT_EQ(device->CreateDepthStencilSurface(kSize, kSize, Format::D24S8, samples, msaaDepth), Result::Ok);
    device->SetRenderTarget(0, msaa.get());
    device->SetDepthStencilSurface(msaaDepth.get());
    device->Clear(ClearTarget | ClearZBuffer, Argb(255, 0, 0, 0), 1, 0);
    auto solid = MakeProgram(kSolidColorShader);
    const float white[4] = {1, 1, 1, 1};
    device->SetPixelShaderConstantF(0, white, 1);
    // A triangle whose long edge runs diagonally through pixel centres' neighbourhoods.
    std::vector<Vertex> tri = {{-1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, {-1, -1, 0, 0, 0}, {-1, -1, 0, 0, 0}};
    DrawQuad(solid, &tri);

    std::unique_ptr<Texture> resolved;
    ASSERT_EQ(device->CreateTexture(kSize, kSize, 1, UsageRenderTarget, Format::A8R8G8B8, resolved),
              Result::Ok);
    // Null rectangles stand for the whole of each surface. Sizes match here, so this call only
    // resolves the samples.
    ASSERT_EQ(
        device->StretchRect(msaa.get(), nullptr, resolved->GetSurfaceLevel(0), nullptr, TextureFilter::Point),
        Result::Ok)
        << device->GetLastError();
    auto px = ReadBack(resolved->GetSurfaceLevel(0));
    EXPECT_TRUE(Near(px[10 * kSize + 10], 255, 255, 255, 255));
    EXPECT_TRUE(Near(px[50 * kSize + 50], 0, 0, 0, 255));
    int partial = 0; // pixels on the diagonal edge are blends of the two
    for (uint32_t i = 0; i < kSize; ++i)
    {
        // Walks the diagonal from top right to bottom left, where the edge lies. A pixel whose
        // samples are partly covered averages to a grey strictly between 0 and 255, and at least
        // one must exist.
        Pixel p = px[i * kSize + (kSize - 1 - i)];
        partial += p.r > 0 && p.r < 255;
    }
    EXPECT_GT(partial, 0);

    // Resolve and scale to half size in one call; a multisampled surface cannot be read back directly.
    std::unique_ptr<Surface> small;
    ASSERT_EQ(device->CreateRenderTarget(kSize / 2, kSize / 2, Format::A8R8G8B8, 1, small), Result::Ok);
    ASSERT_EQ(device->StretchRect(msaa.get(), nullptr, small.get(), nullptr, TextureFilter::Linear),
              Result::Ok);
    EXPECT_TRUE(Near(At(small.get(), 4, 4), 255, 255, 255, 255));
    std::unique_ptr<Surface> plain;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(kSize, kSize, Format::A8R8G8B8, plain), Result::Ok);
    // Size and format both match, so the multisampled source is what makes this call fail.
    EXPECT_EQ(device->GetRenderTargetData(msaa.get(), plain.get()), Result::InvalidCall);
    // Sub-rectangles: copy the white top-left corner into the bottom-right of the back buffer.
    device->SetRenderTarget(0, device->GetBackBuffer());
    // The multisampled depth surface is detached because the target is now the back buffer, which
    // it was not made for.
    device->SetDepthStencilSurface(nullptr);
    device->Clear(ClearTarget, Argb(255, 0, 0, 0), 1, 0);
    // The source is 8x8 and the destination 16x16, so this copy also enlarges. Pixel (50, 50)
    // falls inside the destination, while (40, 40) lies outside and must keep the black from the
    // clear.
    Rect from{0, 0, 8, 8}, to{48, 48, 64, 64};
    ASSERT_EQ(device->StretchRect(resolved->GetSurfaceLevel(0), &from, device->GetBackBuffer(), &to,
                                  TextureFilter::Point),
              Result::Ok);
    auto bb = ReadBack(device->GetBackBuffer());
    EXPECT_TRUE(Near(bb[50 * kSize + 50], 255, 255, 255, 255));
    EXPECT_TRUE(Near(bb[40 * kSize + 40], 0, 0, 0, 255));
    // The right edge at 80 runs past the source surface, and the call must refuse it instead of
    // clipping.
    Rect outside{0, 0, 80, 8};
    EXPECT_EQ(device->StretchRect(resolved->GetSurfaceLevel(0), &outside, device->GetBackBuffer(), nullptr,
                                  TextureFilter::Point),
              Result::InvalidCall);
}

TEST_F(TextureTest, ReadBackRowOrderAndSubRectangleLocks)
{
    // Clear only the top 4 rows red through the viewport; the first row read back is red.
    device->Clear(ClearTarget, Argb(255, 0, 0, 0), 1, 0);
    // A clear is limited to the viewport, so only rows 0 to 3 turn red and row 4 keeps the earlier
    // black.
    Viewport vp{0, 0, kSize, 4, 0, 1};
    device->SetViewport(vp);
    device->Clear(ClearTarget, Argb(255, 255, 0, 0), 1, 0);
    auto px = ReadBack(device->GetBackBuffer());
    EXPECT_TRUE(Near(px[0], 255, 0, 0, 255));
    EXPECT_TRUE(Near(px[3 * kSize], 255, 0, 0, 255));
    EXPECT_TRUE(Near(px[4 * kSize], 0, 0, 0, 255));

    // A sub-rectangle lock of a texture addresses the rectangle's first texel and keeps the rest.
    std::unique_ptr<Texture> t;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, Format::A8R8G8B8, t), Result::Ok);
    // Left 1, top 2, right 3, bottom 4, with the right and bottom edges exclusive: a 2x2 area
    // starting at texel (1, 2).
    Rect r{1, 2, 3, 4};
    LockedRect lr;
    ASSERT_EQ(t->LockRect(0, lr, &r, 0), Result::Ok);
    // The pitch is still that of the full level, 4 texels of 4 bytes, and not of the
    // two-texel-wide rectangle.
    EXPECT_EQ(lr.pitch, 16);
    static_cast<uint32_t*>(lr.bits)[0] = 0xDEADBEEF;
    ASSERT_EQ(t->UnlockRect(0), Result::Ok);
    ASSERT_EQ(t->LockRect(0, lr, nullptr, LockReadOnly), Result::Ok);
    // Under a full lock the same texel is found at row 2, index 1. Texel (0, 0) was never written
    // and is expected to read as zero.
    EXPECT_EQ(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.bits) + 2 * lr.pitch)[1], 0xDEADBEEFu);
    EXPECT_EQ(static_cast<uint32_t*>(lr.bits)[0], 0u);
    EXPECT_EQ(t->LockRect(0, lr, nullptr, 0), Result::InvalidCall); // already locked
    t->UnlockRect(0);
    // The right edge 5 exceeds the width of 4. The refused lock must not leave the texture locked,
    // which is why the unlock that follows is refused too.
    Rect bad{2, 2, 5, 3};
    EXPECT_EQ(t->LockRect(0, lr, &bad, 0), Result::InvalidCall);
    EXPECT_EQ(t->UnlockRect(0), Result::InvalidCall);
}

// The draw path remembers what each unit has bound; a texture filled in between (which uses unit 0
// for its upload) or a texture deleted and made again must not leave a stale binding behind.
TEST_F(TextureTest, BindingsSurviveUploadsBetweenDraws)
{
    auto prog = MakeProgram(kCopyShader);
    const uint32_t red = 0xFFFF0000u;
    auto a = Make2x2(red, red, red, red);
    device->SetTexture(0, a.get());
    DrawQuad(prog);
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 8, 8), 255, 0, 0, 255));
    auto b = Make2x2(0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u); // binds unit 0 to upload
    // Clearing removes the red of the first draw, so the next check can pass only if the second
    // draw sampled a again.
    device->Clear(ClearTarget, 0, 1, 0);
    DrawQuad(prog);
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 8, 8), 255, 0, 0, 255));
    // No draw happens while b is set, so the last texture drawn from is still a when it is
    // destroyed. If c then receives the same GL name, a remembered binding would look current
    // although the object behind it is new.
    device->SetTexture(0, b.get());
    a.reset();
    auto c = Make2x2(0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu); // may reuse a's name
    device->SetTexture(0, c.get());
    DrawQuad(prog);
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 8, 8), 0, 0, 255, 255));
}

// A texture without a mip chain drawn texel for pixel (a full-screen copy) with the anisotropic
// minification filter must come back unchanged: the driver's anisotropic path takes taps beside the
// centre even at one texel a pixel, which smeared every post-process pass over a copied target.
TEST_F(TextureTest, AnisotropicFilteringWithoutMipsKeepsATexelForPixelCopyExact)
{
    std::unique_ptr<Texture> t;
    // One texel per pixel and a single level, so neither scaling nor mip selection has a part in
    // the result.
    ASSERT_EQ(device->CreateTexture(kSize, kSize, 1, 0, Format::A8R8G8B8, t), Result::Ok);
    LockedRect lr;
    ASSERT_EQ(t->LockRect(0, lr, nullptr, 0), Result::Ok);
    // One-pixel stripes: any tap beside the centre shows as grey.
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.bits) + y * lr.pitch)[x] =
                ((x + y) & 1) != 0 ? 0xFFFFFFFFu : 0xFF000000u;
    ASSERT_EQ(t->UnlockRect(0), Result::Ok);
    device->SetTexture(0, t.get());
    device->SetSamplerState(0, SamplerState::MinFilter, uint32_t(TextureFilter::Anisotropic));
    // At one texel per pixel a linear sample falls on the texel centre and returns it unchanged,
    // so this filter adds no blur of its own.
    device->SetSamplerState(0, SamplerState::MagFilter, uint32_t(TextureFilter::Linear));
    device->SetSamplerState(0, SamplerState::MipFilter, uint32_t(TextureFilter::None));
    device->SetSamplerState(0, SamplerState::MaxAnisotropy, 16);
    DrawQuad(MakeProgram(kCopyShader));
    const auto px = ReadBack(device->GetBackBuffer());
    int worst = 0;
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x)
        {
            const int expected = ((x + y) & 1) != 0 ? 255 : 0;
            // Texels are pure black or white, so red alone stands for the whole pixel. A tap on a
            // neighbour would bring in the opposite colour and push the difference far above the
            // one step allowed.
            worst = std::max(worst, std::abs(px[y * kSize + x].r - expected));
        }
    EXPECT_LE(worst, 1);
}

} // namespace
} // namespace Keystone::Test
