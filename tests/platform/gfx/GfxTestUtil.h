#pragma once
// Shared fixture of the device tests: a headless device on llvmpipe and helpers that compile shader
// pairs, fill buffers and read pixels back.

#include "platform/gfx/Device.h"
#include "platform/gfx/detail/DeviceGL.h"
#include "platform/gfx/ShaderCompiler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Keystone::Gfx::Test
{

struct Pixel
{
    uint8_t b = 0, g = 0, r = 0, a = 0;
};

inline std::ostream& operator<<(std::ostream& os, const Pixel& p)
{
    return os << "(r " << int(p.r) << ", g " << int(p.g) << ", b " << int(p.b) << ", a " << int(p.a) << ")";
}

// True when every channel is within tolerance of the expected value.
inline ::testing::AssertionResult Near(const Pixel& got, uint8_t r, uint8_t g, uint8_t b, uint8_t a,
                                       int tolerance = 0)
{
    auto ok = [&](uint8_t x, uint8_t y) { return std::abs(int(x) - int(y)) <= tolerance; };
    if (ok(got.r, r) && ok(got.g, g) && ok(got.b, b) && ok(got.a, a))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << ", expected (r " << int(r) << ", g " << int(g)
                                         << ", b " << int(b) << ", a " << int(a) << ") +-" << tolerance;
}

inline std::vector<uint32_t> Compile(const std::string& source, const std::string& entry,
                                     const std::string& profile, std::vector<ShaderMacro> macros = {})
{
    CompiledShader out;
    Result r = CompileShader(source, macros, entry, profile, out);
    EXPECT_EQ(r, Result::Ok) << out.messages;
    return out.code;
}

struct Vertex
{
    float x, y, z;
    float u, v;
};

inline const VertexElement kElements[] = {
    {0, 0, DeclType::Float3, DeclUsage::Position, 0},
    {0, 12, DeclType::Float2, DeclUsage::TexCoord, 0},
};

inline const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A full-target quad at depth z as a triangle strip, uv (0,0) at the top left.
inline std::vector<Vertex> Quad(float z, float x0 = -1, float y0 = 1, float x1 = 1, float y1 = -1)
{
    return {{x0, y0, z, 0, 0}, {x1, y0, z, 1, 0}, {x0, y1, z, 0, 1}, {x1, y1, z, 1, 1}};
}

class GfxTest : public ::testing::Test
{
protected:
    static constexpr uint32_t kSize = 64;
    std::unique_ptr<Device> device;
    std::vector<std::string> errors;

    void SetUp() override
    {
        PresentParams p;
        p.backBufferWidth = kSize;
        p.backBufferHeight = kSize;
        std::string error;
        ASSERT_EQ(Device::CreateHeadless(p, device, &error), Result::Ok) << error;
        device->SetLogCallback([this](LogLevel, const std::string& m) { errors.push_back(m); });
    }

    void TearDown() override
    {
        // Whatever a test asked of it, the device must not leave a GL error behind.
        if (device)
        {
            EXPECT_EQ(static_cast<Detail::DeviceGL*>(device.get())->TakeGlError(), 0u);
        }
    }

    // Reads a whole single-sample A8R8G8B8/X8R8G8B8 target, rows top first.
    std::vector<Pixel> ReadBack(Surface* target)
    {
        SurfaceDesc d = target->GetDesc();
        std::unique_ptr<Surface> plain;
        EXPECT_EQ(device->CreateOffscreenPlainSurface(d.width, d.height, Format::A8R8G8B8, plain),
                  Result::Ok);
        EXPECT_EQ(device->GetRenderTargetData(target, plain.get()), Result::Ok) << device->GetLastError();
        LockedRect lr;
        EXPECT_EQ(plain->LockRect(lr, nullptr, LockReadOnly), Result::Ok);
        std::vector<Pixel> pixels(d.width * d.height);
        for (uint32_t y = 0; y < d.height; ++y)
            std::memcpy(&pixels[y * d.width], static_cast<uint8_t*>(lr.bits) + y * lr.pitch, d.width * 4);
        plain->UnlockRect();
        return pixels;
    }

    Pixel At(Surface* target, uint32_t x, uint32_t y)
    {
        return ReadBack(target)[y * target->GetDesc().width + x];
    }

    template <typename T>
    std::unique_ptr<VertexBuffer> MakeVertexBuffer(const std::vector<T>& data, uint32_t usage = 0)
    {
        std::unique_ptr<VertexBuffer> vb;
        EXPECT_EQ(device->CreateVertexBuffer(static_cast<uint32_t>(data.size() * sizeof(T)), usage, vb),
                  Result::Ok);
        void* p = nullptr;
        EXPECT_EQ(vb->Lock(0, 0, &p, 0), Result::Ok);
        std::memcpy(p, data.data(), data.size() * sizeof(T));
        EXPECT_EQ(vb->Unlock(), Result::Ok);
        return vb;
    }

    struct Program
    {
        std::unique_ptr<VertexShader> vs;
        std::unique_ptr<PixelShader> ps;
    };

    Program MakeProgram(const std::string& source, const std::string& vsEntry = "VSMain",
                        const std::string& psEntry = "PSMain", const std::string& vsProfile = "vs_3_0",
                        const std::string& psProfile = "ps_3_0")
    {
        Program p;
        auto vsCode = Compile(source, vsEntry, vsProfile);
        auto psCode = Compile(source, psEntry, psProfile);
        EXPECT_EQ(device->CreateVertexShader(vsCode, p.vs), Result::Ok) << device->GetLastError();
        EXPECT_EQ(device->CreatePixelShader(psCode, p.ps), Result::Ok) << device->GetLastError();
        return p;
    }

    void Bind(const Program& p)
    {
        ASSERT_EQ(device->SetVertexShader(p.vs.get()), Result::Ok);
        ASSERT_EQ(device->SetPixelShader(p.ps.get()), Result::Ok);
    }

    // Column-major registers of a matrix given as rows (row-vector convention): D3D code uploads the
    // transpose so that mul(pos, M) in the shader applies it.
    static std::vector<float> Transposed(const float rows[16])
    {
        std::vector<float> t(16);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                t[c * 4 + r] = rows[r * 4 + c];
        return t;
    }
};

// A device with the position/uv declaration bound, a full-screen quad ready and culling off:
// the set-up of every test that draws shaded quads.
class QuadTest : public GfxTest
{
protected:
    std::unique_ptr<VertexDeclaration> decl;
    std::unique_ptr<VertexBuffer> quad;

    void SetUp() override
    {
        GfxTest::SetUp();
        ASSERT_EQ(device->CreateVertexDeclaration(kElements, decl), Result::Ok);
        device->SetVertexDeclaration(decl.get());
        quad = MakeVertexBuffer(Quad(0));
        device->SetRenderState(RenderState::CullMode, CullNone);
    }

    // Draws a two-triangle strip from vb (the full-screen quad when null) with the program.
    void DrawQuad(const Program& p, VertexBuffer* vb = nullptr, uint32_t stride = sizeof(Vertex))
    {
        Bind(p);
        device->SetStreamSource(0, vb ? vb : quad.get(), 0, stride);
        ASSERT_EQ(device->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2), Result::Ok)
            << device->GetLastError();
    }
};

} // namespace Keystone::Gfx::Test
