/*
 * Gives tests a headless 64 x 64 device and turns what they draw into pixels they can compare.
 * SetUp makes the device and routes its log into errors; a test then builds a Program from HLSL,
 * binds it, draws and copies the target back to CPU memory, which also saves a PNG. QuadTest adds
 * the vertex layout and buffer that DrawQuad relies on, so its SetUp has to run first.
 */
#include "tests/support/GfxFixture.h"

#include "platform/gfx/detail/DeviceGL.h"
#include "tests/support/PngWriter.h"

#include <cstdlib>

namespace Keystone::Test
{

std::ostream& operator<<(std::ostream& os, const Pixel& p)
{
    // A uint8_t would stream as a character, so the channels are widened to print as numbers.
    return os << "(r " << int(p.r) << ", g " << int(p.g) << ", b " << int(p.b) << ", a " << int(p.a) << ")";
}

::testing::AssertionResult Near(const Pixel& got, uint8_t r, uint8_t g, uint8_t b, uint8_t a, int tolerance)
{
    // The bound is inclusive: with tolerance 2 and 255 expected, 253 passes and 252 fails.
    auto ok = [&](uint8_t x, uint8_t y) { return std::abs(int(x) - int(y)) <= tolerance; };
    if (ok(got.r, r) && ok(got.g, g) && ok(got.b, b) && ok(got.a, a))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << ", expected (r " << int(r) << ", g " << int(g)
                                         << ", b " << int(b) << ", a " << int(a) << ") +-" << tolerance;
}

std::vector<uint32_t> Compile(const std::string& source, const std::string& entry, const std::string& profile,
                              std::vector<ShaderMacro> macros)
{
    CompiledShader out;
    Result r = CompileShader(source, macros, entry, profile, out);
    // EXPECT lets the test go on after a failed compile, and out.code is returned as it stands.
    EXPECT_EQ(r, Result::Ok) << out.messages;
    return out.code;
}

void SavePicture(const std::vector<Pixel>& pixels, uint32_t width, uint32_t height, const std::string& suffix)
{
    // Pixel lies in memory as b, g, r, a while the PNG takes R, G, B, A, so the channels are
    // picked by name.
    std::vector<uint8_t> rgba;
    rgba.reserve(pixels.size() * 4);
    for (const Pixel& p : pixels)
        rgba.insert(rgba.end(), {p.r, p.g, p.b, p.a});
    WritePng(PicturePath(suffix), width, height, rgba);
}

std::vector<Vertex> Quad(float z, float x0, float y0, float x1, float y1)
{
    // Strip order: corners 0, 1, 2 make the first triangle and 1, 2, 3 the second, sharing the
    // edge from (x1, y0) to (x0, y1).
    return {{x0, y0, z, 0, 0}, {x1, y0, z, 1, 0}, {x0, y1, z, 0, 1}, {x1, y1, z, 1, 1}};
}

void GfxTest::SetUp()
{
    PresentParams p;
    p.backBufferWidth = kSize;
    p.backBufferHeight = kSize;
    std::string error;
    ASSERT_EQ(Device::CreateHeadless(p, device, &error), Result::Ok) << error;
    device->SetLogCallback([this](Gfx::LogLevel, const std::string& m) { errors.push_back(m); });
}

void GfxTest::TearDown()
{
    // Whatever a test asked of it, the device must not leave a GL error behind.
    if (device)
    {
        EXPECT_EQ(static_cast<Detail::DeviceGL*>(device.get())->TakeGlError(), 0u);
    }
}

std::vector<Pixel> GfxTest::ReadBack(Surface* target)
{
    SurfaceDesc d = target->GetDesc();
    std::unique_ptr<Surface> plain;
    EXPECT_EQ(device->CreateOffscreenPlainSurface(d.width, d.height, Format::A8R8G8B8, plain), Result::Ok);
    EXPECT_EQ(device->GetRenderTargetData(target, plain.get()), Result::Ok) << device->GetLastError();
    std::vector<Pixel> pixels(d.width * d.height);
    LockedRect lr;
    EXPECT_EQ(plain->LockRect(lr, nullptr, LockReadOnly), Result::Ok);
    // With no memory to copy from, the caller gets default pixels, all channels 0, and no picture
    // is saved.
    if (lr.bits == nullptr)
        return pixels;
    // Copied row by row because pitch, the byte step between locked rows, may be larger than width
    // * 4.
    for (uint32_t y = 0; y < d.height; ++y)
        std::memcpy(&pixels[y * d.width], static_cast<uint8_t*>(lr.bits) + y * lr.pitch, d.width * 4);
    plain->UnlockRect();

    // The first target read is the test's picture; others get a number of their own.
    auto [slot, added] = m_Pictures.emplace(target, int(m_Pictures.size()));
    // The number is the map's size before the insert, and a known target keeps its own: reading A,
    // B, A gives the suffixes none, -1, none.
    SavePicture(pixels, d.width, d.height, slot->second == 0 ? "" : "-" + std::to_string(slot->second));
    return pixels;
}

Pixel GfxTest::At(Surface* target, uint32_t x, uint32_t y)
{
    // Each call copies the whole target and saves its picture again, so use ReadBack once to check
    // many pixels. x and y must lie inside the target; on a 64-wide one, (3, 2) is index 2 * 64 +
    // 3 = 131.
    return ReadBack(target)[y * target->GetDesc().width + x];
}

GfxTest::Program GfxTest::MakeProgram(const std::string& source, const std::string& vsEntry,
                                      const std::string& psEntry, const std::string& vsProfile,
                                      const std::string& psProfile)
{
    Program p;
    auto vsCode = Compile(source, vsEntry, vsProfile);
    auto psCode = Compile(source, psEntry, psProfile);
    EXPECT_EQ(device->CreateVertexShader(vsCode, p.vs), Result::Ok) << device->GetLastError();
    EXPECT_EQ(device->CreatePixelShader(psCode, p.ps), Result::Ok) << device->GetLastError();
    return p;
}

void GfxTest::Bind(const Program& p)
{
    ASSERT_EQ(device->SetVertexShader(p.vs.get()), Result::Ok);
    ASSERT_EQ(device->SetPixelShader(p.ps.get()), Result::Ok);
}

std::vector<float> GfxTest::Transposed(const float rows[16])
{
    std::vector<float> t(16);
    // A translation in the fourth row, rows[12] to rows[14], lands in t[3], t[7] and t[11].
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            t[c * 4 + r] = rows[r * 4 + c];
    return t;
}

void QuadTest::SetUp()
{
    GfxTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so device may be null
    // here.
    if (HasFatalFailure())
        return;
    ASSERT_EQ(device->CreateVertexDeclaration(kElements, decl), Result::Ok);
    device->SetVertexDeclaration(decl.get());
    quad = MakeVertexBuffer(Quad(0));
    device->SetRenderState(RenderState::CullMode, CullNone);
}

void QuadTest::DrawQuad(const Program& p, VertexBuffer* vb, uint32_t stride)
{
    Bind(p);
    device->SetStreamSource(0, vb ? vb : quad.get(), 0, stride);
    ASSERT_EQ(device->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2), Result::Ok)
        << device->GetLastError();
}

} // namespace Keystone::Test
