// The 2D render context: batching by texture and blend mode, pixel snapping, the state and matrix
// stacks, queued texts and their layout, and what Flush hands the renderer.

#include <gtest/gtest.h>

#include "tests/support/LogCapture.h"
#include "tests/ui/vector/VectorTestSupport.h"

namespace Keystone::Test
{

namespace
{

// The tests feed quads and texts to the 2D render context and read back its batches, vertices,
// queued texts and stack depths, or the draws a recording renderer notes during Flush. BatchQuad
// comes first and picks the batch by blend mode and texture; WriteQuad then writes the corners
// through the current matrix, and this helper pairs the two. The context is a single instance
// reached through Instance, so a test that needs an untouched one calls Destroy first. Flush
// empties the quads and texts, which lets a loop check one case after another on the same context.
void Quad(Vec::RenderContext2D& context, int32_t blend, int32_t texture, float alpha = 1.0f)
{
    context.BatchQuad(blend, texture);
    context.WriteQuad(Vec::MakeQuad(0, 0, 4, 4), false, alpha, 1, 1, 1);
}

} // namespace

using RenderContext2DTest = VectorContextFixture;

TEST_F(RenderContext2DTest, AnotherTextureStartsABatchAfterTheQuadsBeforeIt)
{
    Vec::RenderContext2D& context = Context();
    // A new context already holds one empty batch. The first quad takes it over instead of adding
    // another, which is why two textures give two batches below and not three.
    ASSERT_EQ(context.GetBatches().size(), 1u);
    EXPECT_EQ(context.GetBatches()[0].quadCount, 0);
    Quad(context, 3, 7);
    Quad(context, 3, 7);
    Quad(context, 3, 8);
    const auto& batches = context.GetBatches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].textureId, 7);
    EXPECT_EQ(batches[0].quadCount, 2);
    EXPECT_EQ(batches[1].textureId, 8);
    // firstQuad counts quads from the start of the buffer: texture 7 fills quads 0 and 1, so
    // texture 8 starts at 2.
    EXPECT_EQ(batches[1].firstQuad, 2);
    EXPECT_EQ(batches[1].quadCount, 1);
    EXPECT_EQ(context.GetQuadCount(), 3u);
}

TEST_F(RenderContext2DTest, AnOpaqueTileOfModeZeroBatchesApartFromTranslucentOnes)
{
    VectorBuilder file(5);
    Vec::TileFL2* tile = file.Tile(4, 4);
    Vec::RenderContext2D& context = Context();
    // Alphas 0.5 and 0.4 share a batch because a differing alpha alone does not split translucent
    // tiles. The third, opaque one goes to mode 3 and opens a second batch, though its texture is
    // the same.
    tile->Draw(&context, At(0, 0, 1, 1, {0.5f, 1, 0, 0}));
    tile->Draw(&context, At(0, 0, 1, 1, {0.4f, 1, 0, 0}));
    tile->Draw(&context, At(0, 0));
    const auto& batches = context.GetBatches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].blendMode, 0);
    EXPECT_EQ(batches[0].quadCount, 2);
    EXPECT_EQ(batches[1].blendMode, 3);
    EXPECT_EQ(batches[1].textureId, 5);
}

TEST_F(RenderContext2DTest, PixelSnapRoundsHalfUpAndTruncatesTowardZero)
{
    struct Case
    {
        float x, y, wantX, wantY;
    };
    // Snapping adds a half and cuts off the fraction: 10.5 becomes 11.0 and stays 11, 3.49 becomes
    // 3.99 and gives 3. Below zero this differs from rounding to the nearest: -1.7 becomes -1.2
    // and gives -1, not -2.
    const Case cases[] = {{10.5f, 3.49f, 11.0f, 3.0f}, {-1.7f, 0.0f, -1.0f, 0.0f}, {2.2f, 7.5f, 2.0f, 8.0f}};
    for (const Case& c : cases)
    {
        // A new context for each case makes v[0] the corner of that case's own quad.
        Vec::RenderContext2D::Destroy();
        Vec::RenderContext2D& context = Context();
        context.BatchQuad(3, -1);
        context.WriteQuad(Vec::MakeQuad(c.x, c.y, 1, 1), true, 1, 1, 1, 1);
        const Vec::VertexFL2* v = context.GetVertices();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v[0].x, c.wantX) << c.x;
        EXPECT_EQ(v[0].y, c.wantY) << c.y;
    }
}

TEST_F(RenderContext2DTest, WriteQuadMapsThroughTheMatrixAndPacksTheClampedColour)
{
    Vec::RenderContext2D& context = Context();
    context.PushMatrix();
    context.MultiplyTransform(At(10, 20, 2, 3), false);
    context.BatchQuad(3, -1);
    // The matrix is applied while the quad is written, so the PopMatrix that follows does not move
    // the corners.
    EXPECT_EQ(context.WriteQuad(Vec::MakeQuad(0, 0, 1, 1), false, 2.0f, 1.0f, 0.0f, -1.0f), 0u);
    context.PopMatrix();
    const Vec::VertexFL2* v = context.GetVertices();
    // Vertex 3 is the corner (1, 1): 10 + 1 * 2 = 12 and 20 + 1 * 3 = 23.
    EXPECT_EQ(v[3].x, 12.0f);
    EXPECT_EQ(v[3].y, 23.0f);
    EXPECT_EQ(v[0].colour, 0xFFFF0000u); // alpha clamped to 1, blue to 0; no renderer: ARGB
}

TEST_F(RenderContext2DTest, PopStateOfTheLastEntryLeavesADefaultOne)
{
    Vec::RenderContext2D& context = Context();
    context.SetColor(0.5f, 0.1f, 0.2f, 0.3f);
    context.SetBlendMode(2);
    context.PopState();
    EXPECT_EQ(context.GetStateDepth(), 1u);
    EXPECT_EQ(context.GetState().colour, Vec::ColorFL2{});
    EXPECT_EQ(context.GetState().blendMode, 0);

    // With two entries the pop uncovers the lower one, so mode 1 comes back and not the default 0.
    context.SetBlendMode(1);
    context.PushState();
    context.SetBlendMode(2);
    context.PopState();
    EXPECT_EQ(context.GetState().blendMode, 1);

    // The text state does not hand back the colour set before it: after the pair the colour is the
    // default, so a caller that still needs its own must set it again.
    context.SetColor(0.5f, 0.5f, 0.5f, 0.5f);
    context.BeginTextState();
    context.EndTextState();
    EXPECT_EQ(context.GetState().colour, Vec::ColorFL2{});
    EXPECT_FALSE(context.GetState().text);
}

TEST_F(RenderContext2DTest, AddTextIgnoresAPositionThatTruncatesToTheOrigin)
{
    Vec::RenderContext2D& context = Context();
    // (0.4, 0.9) truncates to (0, 0), so the text is queued without its position. 1.4 truncates to
    // 1, which is enough for the position to count, and it is then kept unrounded.
    context.AddText(14, "Hi", At(0.4f, 0.9f));
    context.AddText(14, "Hi", At(1.4f, 0.9f));
    ASSERT_EQ(context.GetTexts().size(), 2u);
    EXPECT_EQ(context.GetTexts()[0].placement.posX, 0.0f);
    EXPECT_EQ(context.GetTexts()[0].placement.posY, 0.0f);
    EXPECT_EQ(context.GetTexts()[1].placement.posX, 1.4f);
    // Queuing a text leaves both stacks as deep as they were.
    EXPECT_EQ(context.GetMatrixDepth(), 0);
    EXPECT_EQ(context.GetStateDepth(), 1u);
}

TEST_F(RenderContext2DTest, MatrixStackRefusesAPushPastItsDepthAndAPopBelowItsFirst)
{
    LogCapture log;
    Vec::RenderContext2D& context = Context();
    for (int i = 0; i < 300; ++i)
        context.PushMatrix();
    // The depth counts a refused push as well, so as many pops as pushes lead back to the first
    // matrix.
    EXPECT_EQ(context.GetMatrixDepth(), 300);
    context.MultiplyTransform(At(5, 0), false);
    for (int i = 0; i < 300; ++i)
        context.PopMatrix();
    EXPECT_EQ(context.GetMatrixDepth(), 0);
    // The move by 5 made at the top must not have leaked into the first matrix.
    EXPECT_EQ(context.GetMatrix(), Vec::RenderContext2D::Matrix2D{});
    context.PopMatrix();
    context.PopMatrix();
    EXPECT_EQ(context.GetMatrixDepth(), 0);
    // Each kind of refusal is logged once: both extra pops above are refused, yet they leave a
    // single message.
    EXPECT_EQ(log.Count("push refused"), 1);
    EXPECT_EQ(log.Count("pop refused"), 1);
}

TEST_F(RenderContext2DTest, TheQuadPastAFullBufferIsDrawnAfterAnEarlyFlush)
{
    Vec::RenderContext2D& context = Context();
    context.AddText(14, "stays", At(0, 0));
    // The buffer holds 1024 quads. Quad 1024, counted from 0, finds it full, causes the early
    // flush and becomes the first of the next fill, leaving 1500 - 1024 = 476. Its x is its
    // number, so vertex 0 shows that it was not lost.
    for (uint32_t i = 0; i < 1500; ++i)
    {
        context.BatchQuad(3, -1);
        context.WriteQuad(Vec::MakeQuad(float(i), 0, 1, 1), false, 1, 1, 1, 1);
    }
    EXPECT_EQ(context.GetEarlyFlushCount(), 1u);
    EXPECT_EQ(context.GetQuadCount(), 1500u - 1024u);
    EXPECT_EQ(context.GetBatches().back().quadCount, int32_t(1500 - 1024));
    EXPECT_EQ(context.GetVertices()[0].x, 1024.0f);
    // An early flush makes room for quads only; queued texts wait for the real Flush.
    EXPECT_EQ(context.GetTexts().size(), 1u);
}

TEST_F(RenderContext2DTest, CurrentTransformGivesBackRotationScaleAndPosition)
{
    Vec::RenderContext2D& context = Context();
    Vec::TransformFL2 p = At(7, 9, 2, 3);
    context.MultiplyTransform(p, false);
    Vec::TransformFL2 t = context.GetCurrentTransform();
    EXPECT_FLOAT_EQ(t.scaleX, 2.0f);
    EXPECT_FLOAT_EQ(t.scaleY, 3.0f);
    EXPECT_FLOAT_EQ(t.posX, 7.0f);
    EXPECT_FLOAT_EQ(t.posY, 9.0f);
    EXPECT_FLOAT_EQ(t.rotZ, 0.0f);
    Vec::TransformFL2 r;
    r.rotZ = 90.0f;
    // rotZ is in degrees. A quarter turn puts the sine, 1, at [0][1] and its negative at [1][0]; a
    // transposed matrix would swap the two signs.
    const Matrix4 m = context.GetObjectMatrix(r);
    EXPECT_NEAR(m[0][1], 1.0f, 1e-6f);
    EXPECT_NEAR(m[1][0], -1.0f, 1e-6f);
}

// ---- Texts laid out in the block font (half the size wide a character, the size high a line) ----

using RenderContext2DTextTest = VectorFontFixture;

TEST_F(RenderContext2DTextTest, CentredLinesRiseHalfALineAndShiftByHalfTheirWidthAsDrawn)
{
    Vec::RenderContext2D& context = *Vec::RenderContext2D::Instance();
    // Size 10: 5 pixels a character, 10 a line.
    context.DrawText(10, "abcd\nab", 0x10, At(100, 50));
    ASSERT_EQ(context.GetTexts().size(), 2u);
    // The line keeps its line feed, but the feed adds no width: the shift is half of four
    // characters, not five.
    EXPECT_EQ(context.GetTexts()[0].text, "abcd\n");
    EXPECT_FLOAT_EQ(context.GetTexts()[0].placement.posX, 100.0f - 10.0f); // half of 20
    EXPECT_FLOAT_EQ(context.GetTexts()[0].placement.posY, 50.0f - 5.0f); // half of one line height
    EXPECT_EQ(context.GetTexts()[1].text, "ab");
    EXPECT_FLOAT_EQ(context.GetTexts()[1].placement.posX, 100.0f - 5.0f);
    // One line height below the first line: 45 + 10.
    EXPECT_FLOAT_EQ(context.GetTexts()[1].placement.posY, 55.0f);
    // The queue must be empty here, as each case below expects exactly one text.
    context.Flush();

    // Scaled, the line is centred on the position as drawn: a scale x of 2 shifts it by its
    // doubled width's half, 0.5 by the halved width's half, right-aligned by the whole of it.
    struct Case
    {
        uint32_t flags;
        float scaleX;
        float x;
    };
    const Case cases[] = {{0x10, 2.0f, 100.0f - 20.0f}, {0x10, 0.5f, 100.0f - 5.0f}, {0x02, 0.5f, 100.0f - 10.0f}};
    for (const Case& c : cases)
    {
        context.DrawText(10, "abcd", c.flags, At(100, 50, c.scaleX, 1));
        ASSERT_EQ(context.GetTexts().size(), 1u);
        EXPECT_FLOAT_EQ(context.GetTexts()[0].placement.posX, c.x) << c.flags << " " << c.scaleX;
        EXPECT_FLOAT_EQ(context.GetTexts()[0].placement.scaleX, c.scaleX);
        context.Flush();
    }
}

TEST_F(RenderContext2DTextTest, AlignmentFlagsOverrideInTheirOrderAndAnEmptyTextQueuesNothing)
{
    Vec::RenderContext2D& context = *Vec::RenderContext2D::Instance();
    struct Case
    {
        uint32_t flags;
        float x, y;
    };
    // "abcd" in size 10: 20 wide, 10 high (the measure of one line).
    const Case cases[] = {{0x02, 80, 50}, {0x02 | 0x01, 100, 50}, {0x08, 100, 40}, {0x08 | 0x04, 100, 50}, {0x10 | 0x08, 90, 40}};
    for (const Case& c : cases)
    {
        context.DrawText(10, "abcd", c.flags, At(100, 50));
        ASSERT_EQ(context.GetTexts().size(), 1u) << c.flags;
        EXPECT_FLOAT_EQ(context.GetTexts()[0].placement.posX, c.x) << c.flags;
        EXPECT_FLOAT_EQ(context.GetTexts()[0].placement.posY, c.y) << c.flags;
        context.Flush();
    }
    context.DrawText(10, "", 0, At(100, 50));
    EXPECT_TRUE(context.GetTexts().empty());
    const Vector3 size = context.MeasureText("abc", 10);
    EXPECT_EQ(size.x, 15.0f);
    EXPECT_EQ(size.y, 10.0f);
}

// ---- What Flush hands the renderer --------------------------------------------------------------

using RenderContext2DFlushTest = RecordingRendererFixture;

TEST_F(RenderContext2DFlushTest, AnEmptyFlushOnlyResetsTheWorldMatrixCullModeAndColour)
{
    Vec::RenderContext2D& context = Context();
    // A blend mode other than the default shows that a flush without quads leaves it alone.
    renderer->SetBlendMode(kBlendAdd);
    // Matrices set before this point must not count, so that the last one recorded is Flush's own.
    renderer->worldMatrices.clear();
    context.Flush();
    EXPECT_TRUE(renderer->draws.empty());
    EXPECT_EQ(renderer->GetState().cullMode, 0);
    EXPECT_EQ(renderer->GetState().blendMode, kBlendAdd);
    ASSERT_FALSE(renderer->worldMatrices.empty());
    EXPECT_EQ(renderer->worldMatrices.back(), Matrix4::Identity());
}

TEST_F(RenderContext2DFlushTest, EachBatchIsOneDrawWithItsBlendAndTheBatchListStartsAgain)
{
    Vec::RenderContext2D& context = Context();
    // A quad takes 6 indices, so the draws start at 0, 12 and 18. Modes 0 and 3 both end up as
    // kBlendBlend, yet they stay two batches and so two draws. Texture -1 reaches the renderer as
    // no texture.
    Quad(context, 0, -1, 0.5f);
    Quad(context, 0, -1, 0.5f);
    Quad(context, 3, -1);
    Quad(context, 1, -1);
    context.Flush();
    ASSERT_EQ(renderer->draws.size(), 3u);
    EXPECT_EQ(renderer->draws[0].indexCount, 12u);
    EXPECT_EQ(renderer->draws[0].startIndex, 0u);
    EXPECT_EQ(renderer->draws[0].blend, kBlendBlend);
    EXPECT_EQ(renderer->draws[1].startIndex, 12u);
    EXPECT_EQ(renderer->draws[1].blend, kBlendBlend);
    EXPECT_EQ(renderer->draws[2].startIndex, 18u);
    EXPECT_EQ(renderer->draws[2].blend, kBlendAdd);
    EXPECT_EQ(renderer->draws[2].texture, nullptr);
    EXPECT_EQ(context.GetQuadCount(), 0u);
    // The batch list is not left empty: one batch without a blend mode, -1, remains for the next
    // quads.
    ASSERT_EQ(context.GetBatches().size(), 1u);
    EXPECT_EQ(context.GetBatches()[0].blendMode, -1);
}

TEST_F(RenderContext2DFlushTest, PopStateSetsReplaceOnlyWhenAnEntryIsRemoved)
{
    Vec::RenderContext2D& context = Context();
    renderer->SetBlendMode(kBlendAdd);
    // The only entry is reset, not removed, so the renderer's blend mode stays. After the
    // PushState below there is an entry to remove, and that pop does reach the renderer.
    context.PopState();
    EXPECT_EQ(renderer->GetState().blendMode, kBlendAdd);
    context.PushState();
    context.PopState();
    EXPECT_EQ(renderer->GetState().blendMode, kBlendReplace);
}

} // namespace Keystone::Test

namespace Keystone::Test
{

// A plain TEST without a fixture, because the context has to exist before any renderer does.
TEST(RenderContext2DBuffers, AContextMadeBeforeTheRendererDrawsWithBuffersTheRendererMade)
{
    Vec::RenderContext2D::Destroy();
    Vec::RenderContext2D& context = *Vec::RenderContext2D::Instance(); // no renderer yet
    {
        // The tree lives only inside this block, so the context is destroyed at its end, while the
        // renderer that made its buffers still exists.
        ScopedPluginTree tree;
        tree.Create<Renderer>();
        auto* renderer = tree.Create<RecordingRenderer>();
        tree.Start();
        context.BatchQuad(3, -1);
        context.WriteQuad(Vec::MakeQuad(0, 0, 4, 4), false, 1, 1, 1, 1);
        context.Flush();
        ASSERT_EQ(renderer->draws.size(), 1u);
        EXPECT_EQ(renderer->draws[0].indexCount, 6u);
        Vec::RenderContext2D::Destroy();
    }
}

} // namespace Keystone::Test
