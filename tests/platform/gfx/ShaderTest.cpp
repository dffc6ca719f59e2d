/*
 * Follows HLSL source from the compiler to the pixel. The ShaderCompiler tests stop after
 * CompileShader and look at its messages and at the table of constants. The drawing tests build a
 * program, write registers on the device, draw a quad and compare a pixel with the value worked
 * out by hand, where a shader result of 1.0 reads back as 255. Registers belong to the device and
 * not to a program, so they must be written before the draw that reads them and they keep their
 * values for later draws.
 */
#include "tests/support/GfxFixture.h"

namespace Keystone::Test
{
namespace
{

// Hands back the failed output so that the caller can search its messages, and checks that a
// failure leaves no code behind which could be used by mistake.
CompiledShader CompileExpectingFailure(const std::string& source, const std::string& profile = "ps_3_0",
                                       const std::string& entry = "main")
{
    CompiledShader out;
    EXPECT_NE(CompileShader(source, {}, entry, profile, out), Result::Ok);
    EXPECT_TRUE(out.code.empty());
    return out;
}

TEST(ShaderCompiler, ErrorsComeBackAsTextWithLineNumbers)
{
    auto out = CompileExpectingFailure("float4 Color : register(c0);\n"
                                       "float4 main() : COLOR\n"
                                       "{\n"
                                       "    return Colour;\n"
                                       "}\n");
    // The misspelt name is on the fourth line of the source. Source compiled from a string has no
    // file name, so its messages say memory.
    EXPECT_NE(out.messages.find("memory(4,"), std::string::npos) << out.messages;
    EXPECT_NE(out.messages.find("error"), std::string::npos) << out.messages;
    EXPECT_NE(out.messages.find("Colour"), std::string::npos) << out.messages;

    // Line directives renumber, as a prelude in front of a file does.
    out = CompileExpectingFailure("float4 Color : register(c0);\n"
                                  "#line 10\n"
                                  "float4 main() : COLOR\n"
                                  "{\n"
                                  "    return Colour;\n"
                                  "}\n");
    EXPECT_NE(out.messages.find("memory(12,"), std::string::npos) << out.messages;

    // A syntax error carries its column.
    out = CompileExpectingFailure("float4 main() : COLOR\n{\n    return float4(1, 1, 1, 1)\n}\n");
    // Searching backwards from position 0 can only match at the very start, so this asks whether
    // the messages begin with the location.
    EXPECT_EQ(out.messages.rfind("memory(", 0), 0u) << out.messages;
}

// Constants end at c255 and samplers at s15, so c256 and s16 are the first registers that do not
// exist.
TEST(ShaderCompiler, RejectsWhatTheRegisterModelCannotHold)
{
    // The message is a fragment the compiler's text must contain. It shows that a row failed for
    // its own reason and not through some other error in the source.
    struct Case
    {
        const char* what;
        const char* source;
        const char* profile;
        const char* message;
    } cases[] = {
        {"unknown profile", "float4 main() : COLOR { return 0; }", "ps_4_0", "profile"},
        {"vertex profile 3.x", "float4 main() : COLOR { return 0; }", "vs_3_1", "profile"},
        {"int without an i register", "int N; float4 main() : COLOR { return N; }", "ps_3_0", "'N'"},
        {"constant past c255", "float4 C : register(c256); float4 main() : COLOR { return C; }", "ps_3_0",
         "beyond the last register"},
        {"sampler past s15", "sampler2D S : register(s16); float4 main() : COLOR { return tex2D(S, 0); }",
         "ps_3_0", "beyond the last sampler"},
        {"missing entry point", "float4 other() : COLOR { return 0; }", "ps_3_0", "error"},
    };
    for (const Case& c : cases)
    {
        auto out = CompileExpectingFailure(c.source, c.profile);
        EXPECT_NE(out.messages.find(c.message), std::string::npos) << c.what << ": " << out.messages;
    }
}

// The sampler_state block and the technique are effect syntax, which a plain shader compile does
// not need; they have to drop out while the lines around them keep their numbers.
TEST(ShaderCompiler, EffectSyntaxIsIgnoredWithoutMovingLines)
{
    const std::string source = "float4 C : register(c0);\n"
                               "sampler2D S : register(s2) = sampler_state\n"
                               "{\n"
                               "    Texture = <T>; MinFilter = Linear;\n"
                               "};\n"
                               "float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(S, uv) * C; }\n"
                               "technique T0 { pass P0 { PixelShader = compile ps_3_0 main(); } }\n";
    CompiledShader out;
    ASSERT_EQ(CompileShader(source, {}, "main", "ps_3_0", out), Result::Ok) << out.messages;
    bool found = false;
    // The sampler must still be bound to s2 after its state block has been dropped.
    for (const ShaderConstant& c : out.constants)
        found = found || (c.name == "S" && c.index == 2);
    EXPECT_TRUE(found);
    auto bad =
        CompileExpectingFailure(source + "float4 broken() : COLOR { return x; }\n", "ps_3_0", "broken");
    EXPECT_NE(bad.messages.find("memory(8,"), std::string::npos) << bad.messages;
}

// One source holds both entry points, and out is filled again by the second compile, so the checks
// for each stage must come before the next compile.
TEST(ShaderCompiler, ReflectsRegistersAndSamplers)
{
    CompiledShader out;
    const char* source = R"(
float4x4 World : register(c13);
float4 Light[3] : register(c20);
float4 Tint;
sampler2D Diffuse : register(s5);
float4 main(float4 p : POSITION) : POSITION { return mul(p, World) + Light[2] + Tint; }
float4 ps(float2 uv : TEXCOORD0) : COLOR { return tex2D(Diffuse, uv); }
)";
    ASSERT_EQ(CompileShader(source, {}, "main", "vs_2_0", out), Result::Ok) << out.messages;
    // Looks in whatever out holds at the time of the call. The pointer leads into out.constants,
    // so it must not be kept across another CompileShader.
    auto find = [&](const std::string& name) -> const ShaderConstant*
    {
        for (const ShaderConstant& c : out.constants)
            if (c.name == name)
                return &c;
        return nullptr;
    };
    ASSERT_TRUE(find("World"));
    EXPECT_EQ(find("World")->index, 13u);
    // A float4x4 takes one register for each of its four vectors, here c13 to c16.
    EXPECT_EQ(find("World")->count, 4u);
    ASSERT_TRUE(find("Light"));
    EXPECT_EQ(find("Light")->index, 20u);
    // Only Light[2] is read, but the entry covers the whole array, c20 to c22.
    EXPECT_EQ(find("Light")->count, 3u);
    ASSERT_TRUE(find("Tint")); // packed after the previous global
    // Tint names no register itself; Light starts at 20 and takes 3, so the next free one is 23.
    EXPECT_EQ(find("Tint")->index, 23u);
    ASSERT_EQ(CompileShader(source, {}, "ps", "ps_2_0", out), Result::Ok) << out.messages;
    ASSERT_TRUE(find("Diffuse"));
    EXPECT_EQ(find("Diffuse")->set, RegisterSet::Sampler);
    EXPECT_EQ(find("Diffuse")->index, 5u);
}

// Declarations with an i or b register may be spelled with odd spacing, over several lines, or
// next to text that merely contains the word register. Each spelling has to be recognised, and a
// bool in an i register has to be refused.
TEST(ShaderCompiler, IntAndBoolRegisterDeclarationsInEveryLayoutCompile)
{
    // The use is pasted in as the first component of the returned float4, so it must be something
    // that converts to a float.
    struct Case
    {
        const char* what;
        const char* declarations;
        const char* use;
        bool compiles;
    } cases[] = {
        {"uniform, spaces inside the brackets", "uniform int4 Counts : register( I 1 ) ;", "Counts.y", true},
        {"split over lines", "int3  Spread\n  :\n register(i4);", "Spread.z", true},
        {"tabs, no spaces", "bool\tFlag:register(B0);", "Flag ? 1 : 0", true},
        {"a float named after the keyword", "float4 registerTint : register(c1); int N : register(i2);",
         "N + registerTint.x", true},
        {"the keyword in a comment", "// register(i3);\nint M : register(i3);", "M", true},
        {"bool in an integer register", "bool Wrong : register(i1);", "Wrong ? 1 : 0", false},
    };
    for (const Case& c : cases)
    {
        const std::string source = std::string(c.declarations) + "\nfloat4 main() : COLOR { return float4(" +
                                   c.use + ", 0, 0, 1); }\n";
        CompiledShader out;
        // Compares success with what the row expects, so the one table covers both the spellings
        // that compile and the one that must not.
        EXPECT_EQ(CompileShader(source, {}, "main", "ps_3_0", out) == Result::Ok, c.compiles)
            << c.what << ": " << out.messages;
    }
    // The blanked declaration keeps its lines: an error after it names its own line.
    auto out = CompileExpectingFailure("int3 Spread\n:\nregister(i4);\nfloat4 main() : COLOR { return Colour; }\n");
    EXPECT_NE(out.messages.find("memory(4,"), std::string::npos) << out.messages;
}

// Passes on the position and nothing else. A pixel shader that needs an interpolated input has to
// come with its own vertex stage, which the test for missing inputs relies on.
const char* kQuadVs = R"(
float4 VSMain(float3 pos : POSITION) : POSITION { return float4(pos, 1); }
)";

using ShaderDrawTest = QuadTest;

TEST_F(ShaderDrawTest, VaryingsLinkBySemanticWhateverTheirOrderAndWidth)
{
    // The vertex shader writes float4 outputs in one order; the pixel shader declares them in another
    // order, narrower, and leaves one out.
    auto prog = MakeProgram(R"(
struct VSOut
{
    float4 pos : POSITION;
    float4 extra : TEXCOORD2;
    float4 a : TEXCOORD1;
    float4 col : COLOR0;
    float4 b : TEXCOORD0;
};
VSOut VSMain(float3 pos : POSITION)
{
    VSOut o;
    o.pos = float4(pos, 1);
    o.extra = float4(0.9, 0.9, 0.9, 0.9);
    o.a = float4(0.2, 0, 0, 0);
    o.col = float4(0, 0.4, 0, 1);
    o.b = float4(0.6, 0.8, 0, 0);
    return o;
}
struct PSIn
{
    float2 b : TEXCOORD0;
    float4 col : COLOR0;
    float a : TEXCOORD1;
};
float4 PSMain(PSIn i) : COLOR
{
    return float4(i.a, i.col.g, i.b.x, i.b.y);
}
)");
    DrawQuad(prog);
    // By semantic the pixel gets a.x 0.2, col.g 0.4, b.x 0.6 and b.y 0.8, which are 51, 102, 153
    // and 204. Linking by order would have put the 0.9 of extra into b.
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 20, 20), 51, 102, 153, 204, 1));
}

TEST_F(ShaderDrawTest, VposCountsPixelsFromTheTopLeftAndVfaceGivesTheSide)
{
    auto prog = MakeProgram(std::string(kQuadVs) + R"(
float4 PSMain(float2 vpos : VPOS, float face : VFACE) : COLOR
{
    return float4(vpos.x / 255.0, vpos.y / 255.0, face > 0 ? 1 : 0, 1);
}
)");
    // Left half clockwise (front), right half counter-clockwise (back).
    auto vb = MakeVertexBuffer(std::vector<Vertex>{{-1, 1, 0, 0, 0},
                                                   {0, 1, 0, 0, 0},
                                                   {-1, -1, 0, 0, 0},
                                                   {0, 1, 0, 0, 0},
                                                   {0, -1, 0, 0, 0},
                                                   {1, 1, 0, 0, 0}});
    // The second triangle winds counter-clockwise, so this needs a cull mode that lets it through;
    // CullCCW would drop it and its pixel would keep the background.
    Bind(prog);
    device->SetStreamSource(0, vb.get(), 0, sizeof(Vertex));
    ASSERT_EQ(device->DrawPrimitive(PrimitiveType::TriangleList, 0, 2), Result::Ok) << device->GetLastError();
    auto px = ReadBack(device->GetBackBuffer());
    // Column 10 of row 20 must report exactly those numbers in red and green. OpenGL counts rows
    // from the bottom, so y has to be turned over for row 20 to say 20.
    EXPECT_TRUE(Near(px[20 * kSize + 10], 10, 20, 255, 255));
    // This pixel lies in the counter-clockwise triangle, where face is not positive and blue
    // therefore stays 0.
    EXPECT_TRUE(Near(px[3 * kSize + 40], 40, 3, 0, 255));
}

TEST_F(ShaderDrawTest, IntAndBoolRegistersDriveLoopsAndBranches)
{
    auto prog = MakeProgram(std::string(kQuadVs) + R"(
int Count : register(i2);
bool UseBlue : register(b3);
float4 Step : register(c0);
float4 PSMain() : COLOR
{
    float4 r = float4(0, 0, 0, 1);
    for (int k = 0; k < Count; ++k)
        r.r += Step.x;
    if (UseBlue)
        r.b = 1;
    return r;
}
)");
    const float step[4] = {0.125f, 0, 0, 0};
    device->SetPixelShaderConstantF(0, step, 1);
    // An integer register always takes four values, though the shader reads only the first as its
    // loop count.
    const int32_t count[4] = {3, 0, 0, 0};
    ASSERT_EQ(device->SetPixelShaderConstantI(2, count, 1), Result::Ok);
    // A bool register takes one integer each. Starting at b2, the pair sets b2 to 0 and b3, the
    // one the shader reads, to 1.
    const int32_t flags[2] = {0, 1};
    ASSERT_EQ(device->SetPixelShaderConstantB(2, flags, 2), Result::Ok);
    DrawQuad(prog);
    // Three steps of 0.125 make 0.375, which is 96 after rounding.
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 5, 5), 96, 0, 255, 255, 1));
    // The same program is drawn again with new registers only: five steps make 0.625, which is
    // 159, and the cleared b3 takes the blue away.
    const int32_t five[4] = {5, 0, 0, 0};
    device->SetPixelShaderConstantI(2, five, 1);
    const int32_t off = 0;
    device->SetPixelShaderConstantB(3, &off, 1);
    DrawQuad(prog);
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 5, 5), 159, 0, 0, 255, 1));
    // Two registers from i15 or from c255 run past the end of their files. The arrays hold values
    // for one register only, so the range has to be refused before any value is read.
    EXPECT_EQ(device->SetPixelShaderConstantI(15, count, 2), Result::InvalidCall);
    EXPECT_EQ(device->SetPixelShaderConstantF(255, step, 2), Result::InvalidCall);
}

// Both stages declare c2, and the two must not share it. The test writes different values through
// the two calls and multiplies them in the pixel shader.
TEST_F(ShaderDrawTest, VertexAndPixelRegistersAreSeparateFiles)
{
    auto prog = MakeProgram(R"(
float4 Offset : register(c2);
struct VSOut { float4 pos : POSITION; float4 c : COLOR0; };
VSOut VSMain(float3 pos : POSITION) { VSOut o; o.pos = float4(pos, 1); o.c = Offset; return o; }
float4 Tint : register(c2);
float4 PSMain(float4 c : COLOR0) : COLOR { return c * Tint; }
)");
    const float vsValue[4] = {1, 1, 0.5f, 1};
    const float psValue[4] = {0.5f, 1, 1, 1};
    device->SetVertexShaderConstantF(2, vsValue, 1);
    device->SetPixelShaderConstantF(2, psValue, 1);
    DrawQuad(prog);
    // (1, 1, 0.5) times (0.5, 1, 1) gives (0.5, 1, 0.5), or 128, 255, 128. With a single shared
    // file the later write would win for both, and the result would be 64, 255, 255.
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 5, 5), 128, 255, 128, 255, 1));
}

TEST_F(ShaderDrawTest, MacrosAndShaderModel2Profiles)
{
    std::string source = std::string(kQuadVs) + R"(
float4 PSMain() : COLOR
{
#ifdef _PIXEL_SHADER
    return float4(LEVEL, 0, 0, 1);
#else
    return float4(0, 1, 0, 1);
#endif
}
)";
    Program p;
    // The same source is compiled twice with different macros. LEVEL is given only to the pixel
    // stage; the vertex compile takes the #else branch and never meets the name.
    auto vs = Compile(source, "VSMain", "vs_2_0", {{"_VERTEX_SHADER", ""}});
    auto ps = Compile(source, "PSMain", "ps_2_0", {{"_PIXEL_SHADER", ""}, {"LEVEL", "0.5"}});
    ASSERT_EQ(device->CreateVertexShader(vs, p.vs), Result::Ok);
    ASSERT_EQ(device->CreatePixelShader(ps, p.ps), Result::Ok);
    DrawQuad(p);
    // LEVEL arrives as the text 0.5, giving red 128; without the _PIXEL_SHADER macro the quad
    // would be green.
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 5, 5), 128, 0, 0, 255, 1));
    // Code of one stage is refused by the other's Create call, and garbage is refused outright.
    std::unique_ptr<VertexShader> wrong;
    EXPECT_EQ(device->CreateVertexShader(ps, wrong), Result::InvalidCall);
    const uint32_t junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(device->CreateVertexShader(junk, wrong), Result::InvalidCall);
}

TEST_F(ShaderDrawTest, ColourVertexElementsAndInstancing)
{
    // Stream 0: a small quad with a BGRA colour; stream 1: one offset per instance.
    struct V
    {
        // Three floats fill 12 bytes, so the colour starts at byte 12, as the second vertex
        // element below says.
        float x, y, z;
        uint32_t argb;
    };
    std::vector<V> verts = {{-1, 1, 0, 0xFF2040FFu},
                            {-0.5f, 1, 0, 0xFF2040FFu},
                            {-1, 0.5f, 0, 0xFF2040FFu},
                            {-0.5f, 0.5f, 0, 0xFF2040FFu}};
    std::vector<float> offsets = {0, 0, 0, 0, 1, -1, 0, 0}; // instance 0 at the top left, 1 at the middle
    auto vb = MakeVertexBuffer(verts);
    auto inst = MakeVertexBuffer(offsets);
    // The offset uses index 3 because the shader asks for TEXCOORD3; elements meet shader inputs
    // by usage and index, not by their order.
    const VertexElement elements[] = {{0, 0, DeclType::Float3, DeclUsage::Position, 0},
                                      {0, 12, DeclType::Color, DeclUsage::Color, 0},
                                      {1, 0, DeclType::Float4, DeclUsage::TexCoord, 3}};
    std::unique_ptr<VertexDeclaration> d;
    ASSERT_EQ(device->CreateVertexDeclaration(elements, d), Result::Ok);
    auto prog = MakeProgram(R"(
struct VSIn { float3 pos : POSITION; float4 col : COLOR0; float4 offset : TEXCOORD3; };
struct VSOut { float4 pos : POSITION; float4 col : COLOR0; };
VSOut VSMain(VSIn i) { VSOut o; o.pos = float4(i.pos + i.offset.xyz, 1); o.col = i.col; return o; }
float4 PSMain(float4 col : COLOR0) : COLOR { return col; }
)");
    std::unique_ptr<IndexBuffer> ib;
    ASSERT_EQ(device->CreateIndexBuffer(12, 0, IndexFormat::Index16, ib), Result::Ok);
    void* p = nullptr;
    ib->Lock(0, 0, &p, 0);
    // The triangles share the edge between vertices 1 and 2 and are listed so that both wind
    // clockwise.
    const uint16_t idx[6] = {0, 1, 2, 2, 1, 3};
    std::memcpy(p, idx, sizeof(idx));
    ib->Unlock();
    device->SetVertexDeclaration(d.get());
    Bind(prog);
    device->SetStreamSource(0, vb.get(), 0, sizeof(V));
    device->SetStreamSource(1, inst.get(), 0, 16);
    device->SetIndices(ib.get());
    // Stream 0 carries the number of instances, here 2, and stream 1 moves on by one element after
    // each instance. Both calls are needed for an instanced draw.
    ASSERT_EQ(device->SetStreamSourceFreq(0, StreamIndexedData | 2), Result::Ok);
    ASSERT_EQ(device->SetStreamSourceFreq(1, StreamInstanceData | 1), Result::Ok);
    device->Clear(ClearTarget, 0xFF000000u, 1, 0);
    // The last argument counts the triangles of one instance, so this draws two quads of two
    // triangles each.
    ASSERT_EQ(device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, 0, 2), Result::Ok)
        << device->GetLastError();
    auto px = ReadBack(device->GetBackBuffer());
    // Red and blue differ in the colour (0x20 and 0xFF), so reading the packed bytes in the wrong
    // order would show.
    EXPECT_TRUE(Near(px[4 * kSize + 4], 0x20, 0x40, 0xFF, 255));   // instance 0
    EXPECT_TRUE(Near(px[36 * kSize + 36], 0x20, 0x40, 0xFF, 255)); // instance 1
    // This spot is in the column of the first quad and the row of the second. It stays black only
    // if the offset moved the quad both across and down.
    EXPECT_TRUE(Near(px[36 * kSize + 4], 0, 0, 0, 255));
    // Three instances would read past the instance stream.
    device->SetStreamSourceFreq(0, StreamIndexedData | 3);
    EXPECT_EQ(device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, 0, 2), Result::InvalidCall);
    // A frequency of 1 on both streams goes back to plain drawing, so the instance count does not
    // linger in the device's state.
    device->SetStreamSourceFreq(0, 1);
    device->SetStreamSourceFreq(1, 1);
}

TEST_F(ShaderDrawTest, VertexTextureFetchUsesTheVertexSamplers)
{
    auto prog = MakeProgram(R"(
sampler2D Heights : register(s0);
struct VSOut { float4 pos : POSITION; float4 c : COLOR0; };
VSOut VSMain(float3 pos : POSITION)
{
    VSOut o;
    o.pos = float4(pos, 1);
    o.c = tex2Dlod(Heights, float4(0.5, 0.5, 0, 0));
    return o;
}
float4 PSMain(float4 c : COLOR0) : COLOR { return c; }
)");
    std::unique_ptr<Texture> t;
    ASSERT_EQ(device->CreateTexture(1, 1, 1, 0, Format::A8R8G8B8, t), Result::Ok);
    LockedRect lr;
    t->LockRect(0, lr, nullptr, 0);
    *static_cast<uint32_t*>(lr.bits) = 0xFF10E020u;
    t->UnlockRect(0);
    // The vertex shader's s0 is this device sampler and not pixel sampler 0. The texture has a
    // single texel, so the coordinates 0.5, 0.5 can only read that one.
    ASSERT_EQ(device->SetTexture(kVertexSamplerBase + 0, t.get()), Result::Ok);
    DrawQuad(prog);
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 5, 5), 0x10, 0xE0, 0x20, 255));
    // There are four vertex samplers, so offset 4 is the first one past the end.
    EXPECT_EQ(device->SetTexture(kVertexSamplerBase + 4, t.get()), Result::InvalidCall);
}

TEST_F(ShaderDrawTest, DepthOutputAndOutParameterPosition)
{
    // The vertex stage returns its position through an out parameter instead of a return value,
    // and the pixel stage does the same with its depth.
    auto prog = MakeProgram(R"(
void VSMain(float3 pos : POSITION, out float4 clip : POSITION) { clip = float4(pos, 1); }
float4 D : register(c0);
float4 PSMain(out float depth : DEPTH) : COLOR { depth = D.x; return float4(0, 1, 0, 1); }
)");
    std::unique_ptr<Surface> depth;
    ASSERT_EQ(device->CreateDepthStencilSurface(kSize, kSize, Format::D24S8, 1, depth), Result::Ok);
    device->SetDepthStencilSurface(depth.get());
    device->SetRenderState(RenderState::ZEnable, 1);
    device->SetRenderState(RenderState::ZFunc, CmpLess);
    struct Case
    {
        float written;
        bool passes;
    } cases[] = {{0.25f, true}, {0.35f, false}};
    for (const Case& c : cases)
    {
        // The depth buffer is cleared to 0.3 and the test is less-than, so a written 0.25 passes
        // and 0.35 leaves the black background. The quad is the same both times, so only the depth
        // from the shader can make the difference.
        device->Clear(ClearTarget | ClearZBuffer, 0xFF000000u, 0.3f, 0);
        const float d[4] = {c.written, 0, 0, 0};
        device->SetPixelShaderConstantF(0, d, 1);
        DrawQuad(prog);
        EXPECT_TRUE(Near(At(device->GetBackBuffer(), 7, 7), 0, c.passes ? 255 : 0, 0, 255)) << c.written;
    }
}

TEST_F(ShaderDrawTest, RowMajorMatricesTakeRowsFromRegisters)
{
    auto prog = MakeProgram(R"(
row_major float4x4 M : register(c8);
float4 VSMain(float3 pos : POSITION) : POSITION { return mul(float4(pos, 1), M); }
float4 PSMain() : COLOR { return float4(1, 1, 0, 1); }
)");
    // Rows as a row-vector matrix holds them: scale by 0.25 and move to the top-left quarter's centre.
    const float rows[16] = {0.25f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 1, 0, -0.5f, 0.5f, 0, 1};
    // Each row goes into one register from c8 on, and the last row holds the shift. The quad ends
    // up between -0.75 and -0.25 across and 0.25 and 0.75 up; if the registers were taken as
    // columns, the shift would land in w instead.
    ASSERT_EQ(device->SetVertexShaderConstantF(8, rows, 4), Result::Ok);
    device->Clear(ClearTarget, 0xFF000000u, 1, 0);
    DrawQuad(prog);
    auto px = ReadBack(device->GetBackBuffer());
    EXPECT_TRUE(Near(px[16 * kSize + 16], 255, 255, 0, 255)); // centre of the top-left quarter
    // The two outside points are to the right of the small quad and below it, so a quad that kept
    // its full size or moved the wrong way would be caught.
    EXPECT_TRUE(Near(px[16 * kSize + 40], 0, 0, 0, 255));
    EXPECT_TRUE(Near(px[40 * kSize + 16], 0, 0, 0, 255));
}

TEST_F(ShaderDrawTest, AnInputNoVertexShaderWritesIsReported)
{
    auto prog =
        MakeProgram(std::string(kQuadVs) + "float4 PSMain(float4 c : TEXCOORD5) : COLOR { return c; }\n");
    Bind(prog);
    device->SetStreamSource(0, quad.get(), 0, sizeof(Vertex));
    // The missing input does not fail the draw. It is only reported through the log, and the
    // message must name the semantic so the author can find it.
    EXPECT_EQ(device->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2), Result::Ok);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find("TEXCOORD5"), std::string::npos) << errors.back();
}

// Intrinsics whose GLSL namesakes differ from HLSL: fmod keeps the sign of its first operand (GLSL's
// mod does not), lit's specular term is pow(n.h, m), and ldexp is x * 2^e.
TEST_F(ShaderDrawTest, IntrinsicsFollowHlslMeaning)
{
    auto prog = MakeProgram(std::string(kQuadVs) + R"(
float4 Values : register(c0);
float4 PSMain() : COLOR
{
    float m = fmod(Values.x, 1.0);          // -1.25 -> -0.25
    float4 l = lit(0.5, Values.y, Values.z); // n.h 0.5, m 2 -> specular 0.25
    float e = ldexp(Values.w, 2.0);          // 0.125 -> 0.5
    return float4(m + 0.5, l.z, e, l.y);
}
)");
    const float values[4] = {-1.25f, 0.5f, 2.0f, 0.125f};
    device->SetPixelShaderConstantF(0, values, 1);
    DrawQuad(prog);
    // fmod gives -0.25, plus 0.5 is 0.25, so 64; the specular term 0.5 squared is 0.25, again 64;
    // 0.125 * 2^2 is 0.5, so 128; the diffuse term 0.5 is 128. With GLSL's mod the first would be
    // 0.75 + 0.5 and read 255.
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 5, 5), 64, 64, 128, 128, 1));
}

// A float4 array indexed with a float expression, as bone palettes are.
TEST_F(ShaderDrawTest, FloatIndexedConstantArrays)
{
    const std::string palette = R"(
float4 Bones[9] : register(c20);
struct VSOut { float4 pos : POSITION; float4 c : COLOR0; };
VSOut VSMain(float3 pos : POSITION, float2 idx : TEXCOORD0)
{
    VSOut o;
    o.pos = float4(pos, 1);
    o.c = Bones[idx.x * 3 + 2];
    return o;
}
)";
    // The vertex stage is compiled and created by itself first, so that a failure shows its own
    // messages. This shader is not drawn with; MakeProgram builds another from the same text.
    CompiledShader vs;
    ASSERT_EQ(CompileShader(palette, {}, "VSMain", "vs_3_0", vs), Result::Ok) << vs.messages;
    std::unique_ptr<VertexShader> shader;
    ASSERT_EQ(device->CreateVertexShader(vs.code, shader), Result::Ok) << device->GetLastError();
    auto prog = MakeProgram(palette + "float4 PSMain(float4 c : COLOR0) : COLOR { return c; }\n");
    const float green[4] = {0, 1, 0, 1};
    // At u = 0 the index is 0 * 3 + 2, so the left vertices read Bones[2], which is c20 + 2 = c22.
    device->SetVertexShaderConstantF(22, green, 1); // the quad's u is 0 at the left edge
    DrawQuad(prog);
    // The index is worked out at the vertices, so the colour blends from c22 on the left to
    // Bones[5] on the right, which this test does not set. Only the first column is close to pure
    // green, and it needs the wider tolerance.
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 0, 5), 0, 255, 0, 255, 8));
}

// Struct-typed constant arrays take consecutive registers, member after member.
TEST_F(ShaderDrawTest, StructConstantArraysTakeConsecutiveRegisters)
{
    auto prog = MakeProgram(std::string(kQuadVs) + R"(
struct Light { float4 pos; float4 dir; float4 col; };
Light Lights[4] : register(c61);
float4 PSMain() : COLOR { return Lights[2].col + Lights[1].dir; }
)");
    const float col[4] = {0.5f, 0, 0, 0.5f};
    const float dir[4] = {0, 0.5f, 0, 0.5f};
    // A Light takes three registers, so Lights[2].col is at 61 + 6 + 2 = 69 and Lights[1].dir at
    // 61 + 3 + 1 = 65.
    device->SetPixelShaderConstantF(61 + 2 * 3 + 2, col, 1);
    device->SetPixelShaderConstantF(61 + 1 * 3 + 1, dir, 1);
    DrawQuad(prog);
    // The halves add up to (0.5, 0.5, 0, 1). If either register were wrong, one colour would be
    // missing and alpha would fall short of 255.
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 5, 5), 128, 128, 0, 255, 1));
}

// Compiled code read back from a cache is outside input: damaged words are refused with an error.
TEST_F(GfxTest, DamagedShaderCodeIsRefused)
{
    CompiledShader ps;
    ASSERT_EQ(CompileShader("float4 C : register(c0); float4 main() : COLOR { return C; }", {}, "main", "ps_3_0", ps),
              Result::Ok);
    std::unique_ptr<PixelShader> shader;
    int refused = 0;
    // Flips one bit at a time, from the lowest to the highest of a word, and starts after the
    // first five words, so the damage lies beyond the beginning of the code.
    for (size_t word = 5; word < ps.code.size(); ++word)
        for (uint32_t bit : {0u, 7u, 16u, 31u})
        {
            std::vector<uint32_t> damaged = ps.code;
            damaged[word] ^= 1u << bit;
            if (device->CreatePixelShader(damaged, shader) != Result::Ok)
            {
                ++refused;
                // An earlier flip may have been accepted and left a shader here, so this also
                // shows that a refused call clears the pointer it was given.
                EXPECT_EQ(shader, nullptr);
            }
        }
    // A flipped bit can still make valid code, such as another register number, so no fixed count
    // is expected: some flips must be refused, and the others must only be handled without harm.
    EXPECT_GT(refused, 0);
    std::vector<uint32_t> truncated(ps.code.begin(), ps.code.begin() + ps.code.size() / 2);
    // Unlike a single flipped bit, code cut in half can never be whole, so this one has to be
    // refused.
    EXPECT_NE(device->CreatePixelShader(truncated, shader), Result::Ok);
    ASSERT_FALSE(errors.empty());
    // The truncated code was the last one tried, so the last message is about it.
    EXPECT_NE(errors.back().find("invalid shader code"), std::string::npos) << errors.back();
    errors.clear();
}

// Constants written between draws reach every program that reads them, whether it drew last (only
// the changed registers are sent) or another program drew in between (everything is sent).
TEST_F(ShaderDrawTest, ConstantsReachAlternatingPrograms)
{
    const std::string body = std::string(kQuadVs) + R"(
float4 A : register(c20);
float4 B : register(c40);
float4 PSMain() : COLOR { return A; }
float4 PSOther() : COLOR { return B; }
)";
    auto first = MakeProgram(body);
    auto second = MakeProgram(body, "VSMain", "PSOther");
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1}, white[4] = {1, 1, 1, 1};
    device->SetPixelShaderConstantF(20, red, 1);
    DrawQuad(first);
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 5, 5), 255, 0, 0, 255));
    // c40 is written after the first program has drawn and is read only by the second, which draws
    // here for the first time.
    device->SetPixelShaderConstantF(40, green, 1);
    DrawQuad(second);
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 5, 5), 0, 255, 0, 255));
    // The second program drew last, so the first has to pick up a register that changed while it
    // was not in use.
    device->SetPixelShaderConstantF(20, blue, 1);
    DrawQuad(first);
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 5, 5), 0, 0, 255, 255));
    // Now the first program drew last and draws again at once, which is the case where only the
    // changed register is sent.
    device->SetPixelShaderConstantF(20, white, 1);
    DrawQuad(first);
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 5, 5), 255, 255, 255, 255));
    // Nothing was written for this program since its last draw, and c40 must still hold green
    // after the two draws of the other one.
    DrawQuad(second);
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 5, 5), 0, 255, 0, 255));
}

// What the generated GLSL cannot express is refused by CompileShader itself, with the reason, and
// frexp (which GLSL 330 lacks) has a definition of its own.
TEST_F(ShaderDrawTest, TranslationFailuresComeBackFromTheCompile)
{
    auto out = CompileExpectingFailure("float4 main(float4 c : COLOR0) : COLOR { return countbits(asuint(c.x)); }");
    // countbits turns into GLSL's bitCount, which version 330 does not have, so the reason names
    // the GLSL function and not the HLSL one.
    EXPECT_NE(out.messages.find("bitCount"), std::string::npos) << out.messages;
    auto prog = MakeProgram(std::string(kQuadVs) + R"(
float4 Value : register(c0);
float4 PSMain() : COLOR
{
    float e;
    float m = frexp(Value.x, e); // 12 = 0.75 * 2^4
    return float4(m, e / 8.0, 0, 1);
}
)");
    const float value[4] = {12, 0, 0, 0};
    device->SetPixelShaderConstantF(0, value, 1);
    DrawQuad(prog);
    // The mantissa 0.75 gives 191, and the exponent 4 divided by 8 gives 0.5, which is 128.
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 5, 5), 191, 128, 0, 255, 1));
}

} // namespace
} // namespace Keystone::Test
