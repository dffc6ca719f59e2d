#include "tests/support/GfxFixture.h"

#include <bit>

namespace Keystone::Test
{
namespace
{

const std::string kSolidShader = kShaderIo + R"(
float4x4 WorldViewProj : register(c0);
float4 Color : register(c4);
VSOut VSMain(VSIn i)
{
    VSOut o;
    o.pos = mul(float4(i.pos, 1), WorldViewProj);
    o.uv = i.uv;
    return o;
}
float4 PSMain(VSOut i) : COLOR
{
    return Color;
}
)";

class DrawTest : public GfxTest
{
protected:
    std::unique_ptr<VertexDeclaration> decl;
    Program solid;

    void SetUp() override
    {
        GfxTest::SetUp();
        ASSERT_EQ(device->CreateVertexDeclaration(kElements, decl), Result::Ok);
        ASSERT_EQ(device->SetVertexDeclaration(decl.get()), Result::Ok);
        solid = MakeProgram(kSolidShader);
        SetMatrix(kIdentity);
    }

    void SetMatrix(const float rows[16])
    {
        auto t = Transposed(rows);
        ASSERT_EQ(device->SetVertexShaderConstantF(0, t.data(), 4), Result::Ok);
    }

    void SetColor(float r, float g, float b, float a)
    {
        const float c[4] = {r, g, b, a};
        ASSERT_EQ(device->SetPixelShaderConstantF(4, c, 1), Result::Ok);
    }

    // Draws a vertex list (triangle strip unless told otherwise) with the solid program.
    void DrawSolid(const std::vector<Vertex>& v, float r, float g, float b, float a,
                   PrimitiveType type = PrimitiveType::TriangleStrip)
    {
        Bind(solid);
        SetColor(r, g, b, a);
        auto vb = MakeVertexBuffer(v);
        ASSERT_EQ(device->SetStreamSource(0, vb.get(), 0, sizeof(Vertex)), Result::Ok);
        uint32_t prims =
            type == PrimitiveType::TriangleStrip ? uint32_t(v.size() - 2) : uint32_t(v.size() / 3);
        ASSERT_EQ(device->DrawPrimitive(type, 0, prims), Result::Ok) << device->GetLastError();
    }
};

TEST_F(DrawTest, TriangleWithMatrixAndColourRegisters)
{
    device->Clear(ClearTarget, 0xFF000000u, 1, 0);
    // Row-vector matrix: scale by 0.5, then move right by 0.5 (translation in the last row).
    const float m[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0, 0, 1};
    SetMatrix(m);
    // Clockwise on screen: top-left, top-right, bottom-left of the clip square; lands on pixels
    // (32,16), (64,16), (32,48).
    DrawSolid({{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 0, 0}, {-1, -1, 0.5f, 0, 0}}, 1, 0.5f, 0.25f, 1,
              PrimitiveType::TriangleList);
    auto px = ReadBack(device->GetBackBuffer());
    EXPECT_TRUE(Near(px[20 * kSize + 36], 255, 128, 64, 255, 1)); // inside, near the top-left corner
    EXPECT_TRUE(Near(px[44 * kSize + 60], 0, 0, 0, 255));         // below the diagonal
    EXPECT_TRUE(Near(px[10 * kSize + 40], 0, 0, 0, 255));         // above the top edge
    EXPECT_TRUE(Near(px[20 * kSize + 28], 0, 0, 0, 255));         // left of the left edge
}

// A matrix and a colour per draw, as every object of a frame sets its own, with nothing read back
// between the draws: each draw lands where its own registers put it and in its own colour, although
// the registers change again before the earlier draws are finished.
TEST_F(DrawTest, RegistersChangedBetweenDrawsReachEachDraw)
{
    device->Clear(ClearTarget, 0xFF000000u, 1, 0);
    struct Quadrant
    {
        float x, y; // the quadrant's centre in clip space
        int px, py; // a pixel inside it, counted from the top-left
        uint8_t r, g, b;
    };
    const Quadrant quadrants[] = {{-0.5f, 0.5f, 16, 16, 255, 0, 0},
                                  {0.5f, 0.5f, 48, 16, 0, 255, 0},
                                  {-0.5f, -0.5f, 16, 48, 0, 0, 255},
                                  {0.5f, -0.5f, 48, 48, 255, 255, 255}};
    for (const Quadrant& q : quadrants)
    {
        // Row-vector matrix: half the size, then moved to the quadrant.
        const float m[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, q.x, q.y, 0, 1};
        SetMatrix(m);
        DrawSolid({{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 0, 0}, {-1, -1, 0.5f, 0, 0}, {1, -1, 0.5f, 0, 0}},
                  q.r / 255.0f, q.g / 255.0f, q.b / 255.0f, 1);
    }
    auto px = ReadBack(device->GetBackBuffer());
    for (const Quadrant& q : quadrants)
        EXPECT_TRUE(Near(px[q.py * kSize + q.px], q.r, q.g, q.b, 255)) << q.px << "," << q.py;
}

TEST_F(DrawTest, CullModesFollowScreenWinding)
{
    struct Case
    {
        uint32_t cull;
        bool clockwise;
        bool drawn;
    } cases[] = {
        {CullCCW, true, true}, {CullCCW, false, false}, {CullCW, true, false},
        {CullCW, false, true}, {CullNone, true, true},  {CullNone, false, true},
    };
    for (const Case& c : cases)
    {
        device->Clear(ClearTarget, 0xFF000000u, 1, 0);
        device->SetRenderState(RenderState::CullMode, c.cull);
        std::vector<Vertex> tri = {{-1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, {-1, -1, 0, 0, 0}};
        if (!c.clockwise)
            std::swap(tri[1], tri[2]);
        DrawSolid(tri, 0, 1, 0, 1, PrimitiveType::TriangleList);
        EXPECT_TRUE(Near(At(device->GetBackBuffer(), 8, 8), 0, c.drawn ? 255 : 0, 0, 255))
            << "cull " << c.cull << " clockwise " << c.clockwise;
    }
}

TEST_F(DrawTest, DepthTestUsesZeroToOneRangeAndWriteMask)
{
    std::unique_ptr<Surface> depth;
    ASSERT_EQ(device->CreateDepthStencilSurface(kSize, kSize, Format::D24S8, 1, depth), Result::Ok);
    ASSERT_EQ(device->SetDepthStencilSurface(depth.get()), Result::Ok);
    device->SetRenderState(RenderState::ZEnable, 1);
    device->SetRenderState(RenderState::ZFunc, CmpLess);
    device->Clear(ClearTarget | ClearZBuffer, 0xFF000000u, 0.6f, 0);

    // z = 0.5 lies in front of the cleared 0.6 only when clip depth 0..1 maps straight to the buffer.
    DrawSolid(Quad(0.5f), 1, 0, 0, 1);
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 5, 5), 255, 0, 0, 255));
    DrawSolid(Quad(0.55f), 0, 1, 0, 1); // behind the red quad now in the buffer
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 5, 5), 255, 0, 0, 255));
    DrawSolid(Quad(0.7f, -1, 1, 1, -1), 0, 0, 1, 1); // behind the cleared depth as well
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 5, 5), 255, 0, 0, 255));

    // Without depth writes a nearer quad colours the pixels but leaves the depth at 0.5.
    device->SetRenderState(RenderState::ZWriteEnable, 0);
    DrawSolid(Quad(0.2f), 0, 1, 0, 1);
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 5, 5), 0, 255, 0, 255));
    device->SetRenderState(RenderState::ZWriteEnable, 1);
    DrawSolid(Quad(0.45f), 0, 0, 1, 1); // passes against 0.5, so depth was not written by the 0.2 quad
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 5, 5), 0, 0, 255, 255));

    // Depth testing off draws regardless.
    device->SetRenderState(RenderState::ZEnable, 0);
    DrawSolid(Quad(0.9f), 1, 1, 1, 1);
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 5, 5), 255, 255, 255, 255));
}

TEST_F(DrawTest, TwoSidedStencilTreatsFacesSeparately)
{
    std::unique_ptr<Surface> depth;
    ASSERT_EQ(device->CreateDepthStencilSurface(kSize, kSize, Format::D24S8, 1, depth), Result::Ok);
    device->SetDepthStencilSurface(depth.get());
    device->Clear(ClearTarget | ClearZBuffer | ClearStencil, 0xFF000000u, 1, 5);
    device->SetRenderState(RenderState::CullMode, CullNone);
    device->SetRenderState(RenderState::StencilEnable, 1);
    device->SetRenderState(RenderState::TwoSidedStencilMode, 1);
    device->SetRenderState(RenderState::StencilFunc, CmpAlways);
    device->SetRenderState(RenderState::StencilPass, StencilIncr);
    device->SetRenderState(RenderState::CcwStencilFunc, CmpAlways);
    device->SetRenderState(RenderState::CcwStencilPass, StencilDecr);
    device->SetRenderState(RenderState::ColorWriteEnable, 0);
    // Left half: one clockwise quad (+1 -> 6). Right half: one counter-clockwise quad (-1 -> 4).
    DrawSolid({{-1, 1, 0, 0, 0}, {0, 1, 0, 0, 0}, {-1, -1, 0, 0, 0}, {0, -1, 0, 0, 0}}, 1, 1, 1, 1);
    DrawSolid({{0, 1, 0, 0, 0}, {0, -1, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, -1, 0, 0, 0}}, 1, 1, 1, 1);

    // Now colour the pixels whose stencil equals 6 red and those equal to 4 green.
    device->SetRenderState(RenderState::ColorWriteEnable, ColorWriteAll);
    device->SetRenderState(RenderState::TwoSidedStencilMode, 0);
    device->SetRenderState(RenderState::StencilPass, StencilKeep);
    device->SetRenderState(RenderState::StencilFunc, CmpEqual);
    device->SetRenderState(RenderState::StencilRef, 6);
    DrawSolid(Quad(0), 1, 0, 0, 1);
    device->SetRenderState(RenderState::StencilRef, 4);
    DrawSolid(Quad(0), 0, 1, 0, 1);
    auto px = ReadBack(device->GetBackBuffer());
    EXPECT_TRUE(Near(px[32 * kSize + 10], 255, 0, 0, 255));
    EXPECT_TRUE(Near(px[32 * kSize + 50], 0, 255, 0, 255));
}

TEST_F(DrawTest, BlendModes)
{
    // Destination (0.2, 0.4, 0.6, 0.5) from the clear, source (1, 0.5, 0, 0.25).
    struct Case
    {
        const char* name;
        uint32_t src, dst, op;
        float r, g, b; // expected colour, 0..1
    } cases[] = {
        {"replace", BlendOne, BlendZero, BlendOpAdd, 1.0f, 0.5f, 0.0f},
        {"alpha", BlendSrcAlpha, BlendInvSrcAlpha, BlendOpAdd, 0.25f + 0.15f, 0.125f + 0.3f, 0.45f},
        {"add", BlendOne, BlendOne, BlendOpAdd, 1.0f, 0.9f, 0.6f},
        {"alpha add", BlendSrcAlpha, BlendOne, BlendOpAdd, 0.45f, 0.525f, 0.6f},
        {"modulate", BlendDestColor, BlendZero, BlendOpAdd, 0.2f, 0.2f, 0.0f},
        {"src colour", BlendSrcColor, BlendOne, BlendOpAdd, 1.0f, 0.65f, 0.6f},
        {"reverse subtract", BlendOne, BlendOne, BlendOpRevSubtract, 0.0f, 0.0f, 0.6f},
        {"max", BlendOne, BlendOne, BlendOpMax, 1.0f, 0.5f, 0.6f},
    };
    for (const Case& c : cases)
    {
        device->SetRenderState(RenderState::AlphaBlendEnable, 0);
        device->Clear(ClearTarget, 0x80336699u, 1, 0); // a 0x80, r 0x33, g 0x66, b 0x99
        device->SetRenderState(RenderState::AlphaBlendEnable, 1);
        device->SetRenderState(RenderState::SrcBlend, c.src);
        device->SetRenderState(RenderState::DestBlend, c.dst);
        device->SetRenderState(RenderState::BlendOp, c.op);
        DrawSolid(Quad(0), 1, 0.5f, 0, 0.25f);
        auto to8 = [](float f) { return uint8_t(std::clamp(f, 0.0f, 1.0f) * 255.0f + 0.5f); };
        Pixel p = At(device->GetBackBuffer(), 3, 3);
        // The clear colour is 0x33/0x66/0x99 = 0.2/0.4/0.6 exactly; rounding differs by at most 2 steps.
        EXPECT_TRUE(Near(p, to8(c.r), to8(c.g), to8(c.b), p.a, 2)) << c.name;
    }
}

TEST_F(DrawTest, ScissorLimitsDrawsAndClears)
{
    device->Clear(ClearTarget, 0xFF000000u, 1, 0);
    device->SetScissorRect({8, 4, 24, 12}); // left, top, right, bottom
    device->SetRenderState(RenderState::ScissorTestEnable, 1);
    DrawSolid(Quad(0), 1, 0, 0, 1);
    device->SetScissorRect({40, 40, 48, 44});
    device->Clear(ClearTarget, 0xFF00FF00u, 1, 0);
    device->SetRenderState(RenderState::ScissorTestEnable, 0);
    auto px = ReadBack(device->GetBackBuffer());
    EXPECT_TRUE(Near(px[4 * kSize + 8], 255, 0, 0, 255));   // first row and column inside
    EXPECT_TRUE(Near(px[11 * kSize + 23], 255, 0, 0, 255)); // last row and column inside
    EXPECT_TRUE(Near(px[12 * kSize + 8], 0, 0, 0, 255));    // the bottom edge is exclusive
    EXPECT_TRUE(Near(px[4 * kSize + 24], 0, 0, 0, 255));    // and so is the right edge
    EXPECT_TRUE(Near(px[3 * kSize + 8], 0, 0, 0, 255));
    EXPECT_TRUE(Near(px[40 * kSize + 40], 0, 255, 0, 255));
    EXPECT_TRUE(Near(px[44 * kSize + 40], 0, 0, 0, 255));
}

TEST_F(DrawTest, ColourWriteMaskLimitsDrawsAndClears)
{
    device->Clear(ClearTarget, 0xFF000000u, 1, 0);
    device->SetRenderState(RenderState::ColorWriteEnable, ColorWriteRed | ColorWriteAlpha);
    DrawSolid(Quad(0), 1, 1, 1, 1);
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 1, 1), 255, 0, 0, 255));
    device->SetRenderState(RenderState::ColorWriteEnable, ColorWriteGreen);
    device->Clear(ClearTarget, 0x0000FF00u, 1, 0);
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 1, 1), 255, 255, 0, 255));
    device->SetRenderState(RenderState::ColorWriteEnable, 0);
    device->Clear(ClearTarget, 0xFFFFFFFFu, 1, 0);
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 1, 1), 255, 255, 0, 255));
}

TEST_F(DrawTest, ViewportPlacesDrawsAndClearsFromTheTopLeft)
{
    device->Clear(ClearTarget, 0xFF000000u, 1, 0);
    Viewport vp{0, 0, 16, 8, 0, 1};
    ASSERT_EQ(device->SetViewport(vp), Result::Ok);
    device->Clear(ClearTarget, 0xFFFF0000u, 1, 0);
    vp = {32, 48, 32, 16, 0, 1};
    ASSERT_EQ(device->SetViewport(vp), Result::Ok);
    // The top half of the clip square lands on rows 48..55.
    DrawSolid(Quad(0, -1, 1, 1, 0), 0, 0, 1, 1);
    auto px = ReadBack(device->GetBackBuffer());
    EXPECT_TRUE(Near(px[0], 255, 0, 0, 255));
    EXPECT_TRUE(Near(px[7 * kSize + 15], 255, 0, 0, 255));
    EXPECT_TRUE(Near(px[8 * kSize + 0], 0, 0, 0, 255));
    EXPECT_TRUE(Near(px[48 * kSize + 32], 0, 0, 255, 255));
    EXPECT_TRUE(Near(px[55 * kSize + 63], 0, 0, 255, 255));
    EXPECT_TRUE(Near(px[56 * kSize + 32], 0, 0, 0, 255));
    vp = {60, 0, 8, 8, 0, 1};
    EXPECT_EQ(device->SetViewport(vp), Result::InvalidCall);
}

TEST_F(DrawTest, IndexedDrawsWith16And32BitIndicesAndBaseVertex)
{
    for (IndexFormat format : {IndexFormat::Index16, IndexFormat::Index32})
    {
        device->Clear(ClearTarget, 0xFF000000u, 1, 0);
        // Two unused vertices first, reached through the base vertex.
        std::vector<Vertex> v = {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}};
        for (const Vertex& q : Quad(0, -1, 1, 0, 0))
            v.push_back(q);
        auto vb = MakeVertexBuffer(v);
        const uint32_t idx[6] = {0, 1, 2, 2, 1, 3};
        std::unique_ptr<IndexBuffer> ib;
        uint32_t size = format == IndexFormat::Index16 ? 2 : 4;
        ASSERT_EQ(device->CreateIndexBuffer(6 * size, UsageWriteOnly, format, ib), Result::Ok);
        void* p = nullptr;
        ASSERT_EQ(ib->Lock(0, 0, &p, 0), Result::Ok);
        for (int i = 0; i < 6; ++i)
        {
            if (size == 2)
                static_cast<uint16_t*>(p)[i] = uint16_t(idx[i]);
            else
                static_cast<uint32_t*>(p)[i] = idx[i];
        }
        ib->Unlock();
        Bind(solid);
        SetColor(0, 1, 1, 1);
        device->SetStreamSource(0, vb.get(), 0, sizeof(Vertex));
        device->SetIndices(ib.get());
        ASSERT_EQ(device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 2, 0, 4, 0, 2), Result::Ok)
            << device->GetLastError();
        auto px = ReadBack(device->GetBackBuffer());
        EXPECT_TRUE(Near(px[5 * kSize + 5], 0, 255, 255, 255));
        EXPECT_TRUE(Near(px[40 * kSize + 40], 0, 0, 0, 255));
        // Reading beyond either buffer is refused.
        EXPECT_EQ(device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 2, 0, 4, 3, 2),
                  Result::InvalidCall);
        EXPECT_EQ(device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 3, 0, 4, 0, 2),
                  Result::InvalidCall);
    }
}

TEST_F(DrawTest, DrawsRefuseMissingShadersAndOverruns)
{
    auto vb = MakeVertexBuffer(Quad(0));
    device->SetStreamSource(0, vb.get(), 0, sizeof(Vertex));
    EXPECT_EQ(device->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2), Result::InvalidCall); // no shaders
    Bind(solid);
    EXPECT_EQ(device->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2), Result::Ok);
    EXPECT_EQ(device->DrawPrimitive(PrimitiveType::TriangleStrip, 1, 2), Result::InvalidCall);
    EXPECT_EQ(device->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 0), Result::InvalidCall);
    EXPECT_EQ(device->DrawPrimitive(PrimitiveType::TriangleList, 0, 0x60000000u), Result::InvalidCall);
    EXPECT_EQ(device->DrawPrimitive(PrimitiveType::TriangleStrip, 0xFFFFFFF0u, 2), Result::InvalidCall);
    void* p = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &p, 0), Result::Ok);
    EXPECT_EQ(device->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2), Result::InvalidCall); // still locked
    vb->Unlock();
    EXPECT_EQ(device->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2), Result::Ok);
    // A shorter buffer in the stream after draws that fitted the longer one: checked again.
    std::vector<Vertex> three = Quad(0);
    three.resize(3);
    auto shorter = MakeVertexBuffer(three);
    device->SetStreamSource(0, shorter.get(), 0, sizeof(Vertex));
    EXPECT_EQ(device->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2), Result::InvalidCall);
    EXPECT_EQ(device->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 1), Result::Ok);
    // The same buffer at an offset that leaves too few vertices.
    device->SetStreamSource(0, vb.get(), 2 * sizeof(Vertex), sizeof(Vertex));
    EXPECT_EQ(device->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 1), Result::InvalidCall);
}

// A draw repeating the previous one with nothing changed goes straight to GL; whatever changes in
// between (registers, a render state, the indices written through a lock, the bound index buffer)
// must still reach the next draw, and its refusals must still come. Nothing is read back until
// the end, since a read-back would make every draw after it prepare afresh.
TEST_F(DrawTest, ChangesAfterAnUnchangedDrawReachTheNextDraw)
{
    device->Clear(ClearTarget, 0xFF000000u, 1, 0);
    // The four quadrants, four vertices each: top-left, top-right, bottom-left, bottom-right.
    std::vector<Vertex> v;
    for (const Vertex& q : Quad(0, -1, 1, 0, 0))
        v.push_back(q);
    for (const Vertex& q : Quad(0, 0, 1, 1, 0))
        v.push_back(q);
    for (const Vertex& q : Quad(0, -1, 0, 0, -1))
        v.push_back(q);
    for (const Vertex& q : Quad(0, 0, 0, 1, -1))
        v.push_back(q);
    auto vb = MakeVertexBuffer(v);
    // Six indices a quadrant; the last six first name the top-left quadrant's vertices.
    auto writeIndices = [](IndexBuffer* ib, int lastQuadrant)
    {
        void* p = nullptr;
        ASSERT_EQ(ib->Lock(0, 0, &p, 0), Result::Ok);
        const uint16_t quad[6] = {0, 1, 2, 2, 1, 3};
        for (int q = 0; q < 4; ++q)
            for (int i = 0; i < 6; ++i)
                static_cast<uint16_t*>(p)[q * 6 + i] = uint16_t(quad[i] + 4 * (q == 3 ? lastQuadrant : q));
        ASSERT_EQ(ib->Unlock(), Result::Ok);
    };
    std::unique_ptr<IndexBuffer> ib;
    ASSERT_EQ(device->CreateIndexBuffer(24 * 2, UsageWriteOnly, IndexFormat::Index16, ib), Result::Ok);
    writeIndices(ib.get(), 0);
    Bind(solid);
    ASSERT_EQ(device->SetStreamSource(0, vb.get(), 0, sizeof(Vertex)), Result::Ok);
    ASSERT_EQ(device->SetIndices(ib.get()), Result::Ok);
    auto draw = [&](uint32_t quadrant)
    { return device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 16, quadrant * 6, 2); };

    SetColor(1, 0, 0, 1);
    ASSERT_EQ(draw(0), Result::Ok) << device->GetLastError();
    ASSERT_EQ(draw(0), Result::Ok); // nothing changed
    // A pixel register after an unchanged draw.
    SetColor(0, 1, 0, 1);
    ASSERT_EQ(draw(1), Result::Ok);
    ASSERT_EQ(draw(1), Result::Ok);
    // A render state: only red and alpha written.
    SetColor(1, 1, 1, 1);
    device->SetRenderState(RenderState::ColorWriteEnable, ColorWriteRed | ColorWriteAlpha);
    ASSERT_EQ(draw(2), Result::Ok);
    device->SetRenderState(RenderState::ColorWriteEnable,
                          ColorWriteRed | ColorWriteGreen | ColorWriteBlue | ColorWriteAlpha);
    ASSERT_EQ(draw(2), Result::Ok);
    // Refusals after an unchanged draw: past the end of the index buffer, past the end of the
    // vertices, a locked vertex buffer, no index buffer.
    EXPECT_EQ(device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 16, 20, 2), Result::InvalidCall);
    EXPECT_EQ(device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 1, 0, 16, 0, 2), Result::InvalidCall);
    ASSERT_EQ(draw(2), Result::Ok);
    void* p = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &p, 0), Result::Ok);
    EXPECT_EQ(draw(2), Result::InvalidCall);
    ASSERT_EQ(vb->Unlock(), Result::Ok);
    ASSERT_EQ(draw(2), Result::Ok);
    ASSERT_EQ(device->SetIndices(nullptr), Result::Ok);
    EXPECT_EQ(draw(2), Result::InvalidCall);
    ASSERT_EQ(device->SetIndices(ib.get()), Result::Ok);
    // New indices written through a lock: the last six now name the bottom-right quadrant; drawn
    // from the old ones, blue would cover the top-left quadrant.
    ASSERT_EQ(draw(2), Result::Ok);
    writeIndices(ib.get(), 3);
    SetColor(0, 0, 1, 1);
    ASSERT_EQ(draw(3), Result::Ok);

    auto px = ReadBack(device->GetBackBuffer());
    EXPECT_TRUE(Near(px[16 * kSize + 16], 255, 0, 0, 255));
    EXPECT_TRUE(Near(px[16 * kSize + 48], 0, 255, 0, 255));
    EXPECT_TRUE(Near(px[48 * kSize + 16], 255, 255, 255, 255)); // masked, then drawn again in full
    EXPECT_TRUE(Near(px[48 * kSize + 48], 0, 0, 255, 255));
}

TEST_F(DrawTest, WireframeDrawsOnlyEdges)
{
    device->Clear(ClearTarget, 0xFF000000u, 1, 0);
    device->SetRenderState(RenderState::FillMode, FillWireframe);
    DrawSolid(Quad(0, -0.5f, 0.5f, 0.5f, -0.5f), 1, 1, 1, 1);
    device->SetRenderState(RenderState::FillMode, FillSolid);
    auto px = ReadBack(device->GetBackBuffer());
    EXPECT_TRUE(Near(px[32 * kSize + 40], 0, 0, 0, 255)); // inside, off the diagonal
    // The top edge lies on the boundary between rows 15 and 16; the rasteriser picks one of them.
    int edge15 = 0, edge16 = 0;
    for (uint32_t x = 16; x < 48; ++x)
    {
        edge15 += px[15 * kSize + x].r == 255;
        edge16 += px[16 * kSize + x].r == 255;
    }
    EXPECT_GT(std::max(edge15, edge16), 24);
}

TEST_F(DrawTest, DepthBiasPushesGeometryBack)
{
    std::unique_ptr<Surface> depth;
    ASSERT_EQ(device->CreateDepthStencilSurface(kSize, kSize, Format::D24S8, 1, depth), Result::Ok);
    device->SetDepthStencilSurface(depth.get());
    device->SetRenderState(RenderState::ZEnable, 1);
    device->SetRenderState(RenderState::ZFunc, CmpLessEqual);
    device->Clear(ClearTarget | ClearZBuffer, 0xFF000000u, 1, 0);
    DrawSolid(Quad(0.5f), 1, 0, 0, 1);
    device->SetRenderState(RenderState::DepthBias, std::bit_cast<uint32_t>(0.01f));
    DrawSolid(Quad(0.5f), 0, 1, 0, 1); // same depth pushed back by 0.01: hidden
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 9, 9), 255, 0, 0, 255));
    device->SetRenderState(RenderState::DepthBias, std::bit_cast<uint32_t>(-0.01f));
    DrawSolid(Quad(0.5f), 0, 0, 1, 1); // pulled forward: drawn
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 9, 9), 0, 0, 255, 255));
}

} // namespace
} // namespace Keystone::Test
