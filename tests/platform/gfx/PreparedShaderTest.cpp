// The translated form of a stage (Gfx::PreparedShader): made beside the code, kept in a cache as
// bytes, read back with every field checked, and drawn the same as the code it came from; its
// GLSL compiles at the first draw that links it.
#include "tests/support/GfxFixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace Keystone::Test
{
namespace
{

const char* const kPreparedSource = R"(
sampler2D Tex : register(s2);
float4 Tint : register(c3);
struct VSIn { float3 pos : POSITION; float2 uv : TEXCOORD0; };
struct VSOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };
VSOut VSMain(VSIn i) { VSOut o; o.pos = float4(i.pos, 1); o.uv = i.uv; return o; }
float4 PSMain(float2 uv : TEXCOORD0) : COLOR { return Tint + tex2D(Tex, uv) * Tint.w * 0.0001; }
)";

CompiledShader CompilePreparedStage(const char* entry, const char* profile)
{
    CompiledShader out;
    EXPECT_EQ(CompileShader(kPreparedSource, {}, entry, profile, out), Result::Ok) << out.messages;
    return out;
}

// The bytes of a stage's form after a write and a read.
std::vector<uint8_t> RoundTrip(const std::vector<uint8_t>& bytes)
{
    PreparedShader read;
    std::string error;
    EXPECT_EQ(ReadPreparedShader(bytes, read, &error), Result::Ok) << error;
    return read.Serialize();
}

} // namespace

TEST(PreparedShader, CompileMakesTheFormAndItsBytesReadBackUnchanged)
{
    const CompiledShader vs = CompilePreparedStage("VSMain", "vs_3_0");
    const CompiledShader ps = CompilePreparedStage("PSMain", "ps_3_0");
    ASSERT_FALSE(vs.prepared.IsEmpty());
    ASSERT_FALSE(ps.prepared.IsEmpty());
    EXPECT_TRUE(vs.prepared.IsVertex());
    EXPECT_FALSE(ps.prepared.IsVertex());
    for (const CompiledShader* stage : {&vs, &ps})
    {
        const std::vector<uint8_t> bytes = stage->prepared.Serialize();
        EXPECT_EQ(RoundTrip(bytes), bytes);
    }
    // The same as translating the code again.
    PreparedShader again;
    ASSERT_EQ(PrepareShader(ps.code, again), Result::Ok);
    EXPECT_EQ(again.Serialize(), ps.prepared.Serialize());
}

TEST(PreparedShader, DamagedBytesAreRefusedWithTheReason)
{
    const std::vector<uint8_t> good = CompilePreparedStage("PSMain", "ps_3_0").prepared.Serialize();
    ASSERT_GT(good.size(), 40u);
    // Every shorter prefix is cut short somewhere.
    for (std::size_t length = 0; length < good.size(); ++length)
    {
        PreparedShader read;
        std::string error;
        EXPECT_NE(ReadPreparedShader({good.data(), length}, read, &error), Result::Ok) << length;
        EXPECT_TRUE(read.IsEmpty());
        EXPECT_FALSE(error.empty());
    }
    struct Damage
    {
        const char* what;
        std::size_t at;
        uint8_t value;
        const char* reason;
    };
    // The sampler number is the last byte before the constants: the pixel form holds one sampler.
    const std::size_t glslLength = good[9] | (good[10] << 8) | (good[11] << 16) | (std::size_t(good[12]) << 24);
    const std::size_t samplerCountAt = 13 + glslLength + 4;
    const std::size_t nameLength = good[samplerCountAt + 4];
    const std::size_t samplerAt = samplerCountAt + 8 + nameLength;
    ASSERT_EQ(good[samplerAt], 2u); // s2
    const Damage damages[] = {
        {"magic", 0, 0x00, "not a prepared shader"},
        {"version", 4, 0x7F, "another version"},
        {"stage", 8, 7, "bad stage"},
        {"GLSL length", 12, 0xFF, "too long"},
        {"sampler number", samplerAt, 16, "sampler out of range"},
    };
    for (const Damage& damage : damages)
    {
        std::vector<uint8_t> bytes = good;
        bytes[damage.at] = damage.value;
        PreparedShader read;
        std::string error;
        EXPECT_NE(ReadPreparedShader(bytes, read, &error), Result::Ok) << damage.what;
        EXPECT_NE(error.find(damage.reason), std::string::npos) << damage.what << ": " << error;
    }
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    PreparedShader read;
    std::string error;
    EXPECT_NE(ReadPreparedShader(longer, read, &error), Result::Ok);
    EXPECT_NE(error.find("after the end"), std::string::npos) << error;
}

using PreparedDrawTest = QuadTest;

TEST_F(PreparedDrawTest, AFormReadBackDrawsTheSamePixelsAsTheCode)
{
    const float tint[4] = {0.2f, 0.4f, 0.6f, 1.0f};
    auto drawWith = [&](Program& program)
    {
        EXPECT_EQ(device->SetPixelShaderConstantF(3, tint, 1), Result::Ok);
        DrawQuad(program);
        return ReadBack(device->GetBackBuffer());
    };
    const CompiledShader vs = CompilePreparedStage("VSMain", "vs_3_0");
    const CompiledShader ps = CompilePreparedStage("PSMain", "ps_3_0");
    Program fromCode;
    ASSERT_EQ(device->CreateVertexShader(vs.code, fromCode.vs), Result::Ok);
    ASSERT_EQ(device->CreatePixelShader(ps.code, fromCode.ps), Result::Ok);
    const std::vector<Pixel> expected = drawWith(fromCode);

    PreparedShader vsRead;
    PreparedShader psRead;
    ASSERT_EQ(ReadPreparedShader(vs.prepared.Serialize(), vsRead), Result::Ok);
    ASSERT_EQ(ReadPreparedShader(ps.prepared.Serialize(), psRead), Result::Ok);
    Program fromForm;
    ASSERT_EQ(device->CreateVertexShader(vsRead, fromForm.vs), Result::Ok) << device->GetLastError();
    ASSERT_EQ(device->CreatePixelShader(psRead, fromForm.ps), Result::Ok) << device->GetLastError();
    ASSERT_EQ(device->Clear(ClearTarget, 0xFF000000u, 1.0f, 0), Result::Ok);
    const std::vector<Pixel> got = drawWith(fromForm);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(Near(got[kSize * 20 + 20], 51, 102, 153, 255, 1)) << got[kSize * 20 + 20];
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_TRUE(Near(got[i], expected[i].r, expected[i].g, expected[i].b, expected[i].a)) << i;

    // A form of the other stage is refused.
    std::unique_ptr<VertexShader> wrong;
    EXPECT_EQ(device->CreateVertexShader(psRead, wrong), Result::InvalidCall);
    EXPECT_EQ(device->CreateVertexShader(PreparedShader(), wrong), Result::InvalidCall);
}

TEST_F(PreparedDrawTest, AFormsGlslCompilesWhenTheStageIsMadeAndAFailureFailsItsDraws)
{
    const CompiledShader vs = CompilePreparedStage("VSMain", "vs_3_0");
    std::vector<uint8_t> bytes = CompilePreparedStage("PSMain", "ps_3_0").prepared.Serialize();
    // Same length, so the form stays whole: only the driver's compiler can tell.
    const std::string main = "void main()";
    auto at = std::search(bytes.begin(), bytes.end(), main.begin(), main.end());
    ASSERT_NE(at, bytes.end());
    *at = '#'; // an unknown directive
    PreparedShader broken;
    ASSERT_EQ(ReadPreparedShader(bytes, broken), Result::Ok);
    Program program;
    ASSERT_EQ(device->CreateVertexShader(vs.prepared, program.vs), Result::Ok);
    // The stage is still made (the variant exists, it only cannot draw); the driver's message is
    // logged at once.
    ASSERT_EQ(device->CreatePixelShader(broken, program.ps), Result::Ok);
    EXPECT_FALSE(errors.empty());
    Bind(program);
    ASSERT_EQ(device->SetStreamSource(0, quad.get(), 0, sizeof(Vertex)), Result::Ok);
    EXPECT_NE(device->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2), Result::Ok);
    EXPECT_NE(device->GetLastError().find("GLSL compile failed"), std::string::npos) << device->GetLastError();
}

} // namespace Keystone::Test
