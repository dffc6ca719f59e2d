// The headless device fixture of the rendering tests: a device on EGL (llvmpipe), helpers
// that compile shader pairs, fill buffers and read pixels back. Every read-back also saves
// the target's picture as a PNG under the build folder (see PicturePath).
#pragma once

#include "platform/gfx/Device.h"
#include "platform/gfx/ShaderCompiler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Keystone::Test
{

using namespace Keystone::Gfx;

// One read-back pixel, in the byte order of A8R8G8B8 memory.
struct Pixel
{
    uint8_t b = 0, g = 0, r = 0, a = 0;
};

std::ostream& operator<<(std::ostream& os, const Pixel& p);

// True when every channel is within tolerance of the expected value.
::testing::AssertionResult Near(const Pixel& got, uint8_t r, uint8_t g, uint8_t b, uint8_t a,
                                int tolerance = 0);

// Compiles one entry point; a failure is reported with the compiler's messages.
std::vector<uint32_t> Compile(const std::string& source, const std::string& entry, const std::string& profile,
                              std::vector<ShaderMacro> macros = {});

// Saves read-back pixels (rows top first) as the running test's picture.
void SavePicture(const std::vector<Pixel>& pixels, uint32_t width, uint32_t height,
                 const std::string& suffix = "");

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

// HLSL shared by the test shaders: the vertex input and output that carry position and uv,
// and a vertex entry that passes them on untransformed.
inline const std::string kShaderIo = "struct VSIn { float3 pos : POSITION; float2 uv : TEXCOORD0; };\n"
                                     "struct VSOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };\n";
inline const std::string kPassThroughVs =
    kShaderIo + "VSOut VSMain(VSIn i) { VSOut o; o.pos = float4(i.pos, 1); o.uv = i.uv; return o; }\n";

// A full-target quad at depth z as a triangle strip, uv (0,0) at the top left.
std::vector<Vertex> Quad(float z, float x0 = -1, float y0 = 1, float x1 = 1, float y1 = -1);

class GfxTest : public ::testing::Test
{
protected:
    static constexpr uint32_t kSize = 64;
    std::unique_ptr<Device> device;
    std::vector<std::string> errors;

    void SetUp() override;
    void TearDown() override;

    // Reads a whole single-sample A8R8G8B8/X8R8G8B8 target, rows top first, and saves it as
    // the test's picture (one file a target, the latest read).
    std::vector<Pixel> ReadBack(Surface* target);
    Pixel At(Surface* target, uint32_t x, uint32_t y);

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
                        const std::string& psProfile = "ps_3_0");
    void Bind(const Program& p);

    // Column-major registers of a matrix given as rows (row-vector convention): D3D code uploads the
    // transpose so that mul(pos, M) in the shader applies it.
    static std::vector<float> Transposed(const float rows[16]);

private:
    std::map<const Surface*, int> m_Pictures;
};

// A device with the position/uv declaration bound, a full-screen quad ready and culling off:
// the set-up of every test that draws shaded quads.
class QuadTest : public GfxTest
{
protected:
    std::unique_ptr<VertexDeclaration> decl;
    std::unique_ptr<VertexBuffer> quad;

    void SetUp() override;

    // Draws a two-triangle strip from vb (the full-screen quad when null) with the program.
    void DrawQuad(const Program& p, VertexBuffer* vb = nullptr, uint32_t stride = sizeof(Vertex));
};

} // namespace Keystone::Test
