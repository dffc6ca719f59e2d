/*
 * Draws small scenes through the renderer and checks single pixels read back from the target, then
 * covers buffer mapping, the constant cache, the reset path and the device caps. The pixel tests
 * set a clear colour and run Frame() so that the target starts out known, then draw and read back
 * before another frame can clear it. Work for the device is queued, so the buffer tests call
 * ProcessMainThreadCalls before they expect a buffer to be ready. Refused calls are recognised by
 * a null result together with the text left in the log.
 */
#include "tests/engine/render/RenderTestSupport.h"

#include <thread>

#include "engine/render/RenderBuffer.h"
#include "engine/render/dx9/RenderBufferDX.h"

namespace Keystone::Test
{

namespace
{

constexpr Rgba kBlack{0, 0, 0, 0};

// Emits the corners in strip order: top left, top right, bottom left, bottom right. The caller
// must have opened a triangle strip and set the colour, and more vertices may follow in the same
// batch.
void Quad2D(ImmediateRenderer* im, float x0, float y0, float x1, float y1)
{
    im->Vertex3(x0, y0, 0.5f);
    im->Vertex3(x1, y0, 0.5f);
    im->Vertex3(x0, y1, 0.5f);
    im->Vertex3(x1, y1, 0.5f);
}

// An orthographic camera over [-1, 1] x [-1, 1], depth 0..1, culling against those six planes.
struct BoxCamera : ICamera
{
    Matrix4 view;
    Matrix4 projection;
    const Matrix4& GetViewMatrix() const override { return view; }
    const Matrix4& GetProjectionMatrix() const override { return projection; }
    float GetZFar() const override { return 1.0f; }
    bool IsBoxVisible(const Vector3 corners[8]) const override
    {
        // Takes a signed distance that is positive inside the plane. One corner inside is enough
        // to keep the box; a corner exactly on the plane counts as outside.
        auto allOutside = [&](auto distance)
        {
            for (int i = 0; i < 8; ++i)
                if (distance(corners[i]) > 0.0f)
                    return false;
            return true;
        };
        // A box is culled only when all eight corners fail the same plane. One that lies outside
        // past a corner of the volume, with no single plane rejecting it whole, still counts as
        // visible, which costs a draw but never loses an object.
        return !(allOutside([](const Vector3& c) { return c.x + 1; }) ||
                 allOutside([](const Vector3& c) { return 1 - c.x; }) ||
                 allOutside([](const Vector3& c) { return c.y + 1; }) ||
                 allOutside([](const Vector3& c) { return 1 - c.y; }) ||
                 allOutside([](const Vector3& c) { return c.z; }) ||
                 allOutside([](const Vector3& c) { return 1 - c.z; }));
    }
};

// A square of the given colour drawn through the immediate renderer around its position.
struct Square : IRenderable
{
    Matrix4 world;
    Vector3 corners[8];
    float r, g, b;
    int renders = 0;
    // The box centre is given apart from the drawn position, so a test can cull a square whose
    // pixels would otherwise show up on the target.
    Square(float x, float y, float size, float red, float green, float blue, Vector3 boxCentre)
        : r(red), g(green), b(blue)
    {
        Matrix4SetTranslation(world, {x, y, 0.5f});
        m_Half = size / 2;
        // The low three bits of k choose the sign on x, y and z, so k = 5 is the corner at +x, -y,
        // +z.
        for (int k = 0; k < 8; ++k)
            corners[k] = {boxCentre.x + ((k & 1) ? m_Half : -m_Half),
                          boxCentre.y + ((k & 2) ? m_Half : -m_Half), boxCentre.z + ((k & 4) ? 0.1f : -0.1f)};
    }
    ~Square() override
    {
        // The scene is handed raw pointers to squares on a test's stack, so a square must take
        // itself out before it dies.
        if (m_Scene != nullptr)
            m_Scene->RemoveObject(this);
    }
    const Matrix4* GetWorldMatrix(Matrix4&) override { return &world; }
    void Render() override
    {
        ++renders;
        ImmediateRenderer* im = ImmediateRenderer::Get();
        im->Begin(PRIM_TRIANGLESTRIP);
        im->Color(r, g, b, 1);
        // The corners are relative to the square's own centre; the translation in the world matrix
        // moves them into place.
        im->Vertex3(-m_Half, m_Half, 0);
        im->Vertex3(m_Half, m_Half, 0);
        im->Vertex3(-m_Half, -m_Half, 0);
        im->Vertex3(m_Half, -m_Half, 0);
        im->End();
    }
    void DrawGeometry(int32_t) override {}
    const Vector3* GetBoundingBox() override { return corners; }
    float m_Half;
};

} // namespace

TEST_F(RendererFixture, DefaultFrameClearsToTheClearColor)
{
    // The colour is packed as ARGB, so 0xFF336699 reads back as red 0x33, green 0x66, blue 0x99.
    // The cast is there because the attribute travels as a signed integer.
    renderer->SetAttribute(SValue::FromInt(int32_t(0xFF336699u)), renderer, "ClearColor", 0);
    Frame();
    const auto pixels = ReadBack("clear");
    EXPECT_EQ(At(pixels, 0, 0), (Rgba{0x33, 0x66, 0x99, 0xFF}));
    EXPECT_EQ(At(pixels, 63, 63), (Rgba{0x33, 0x66, 0x99, 0xFF}));
}

TEST_F(RendererFixture, ColorWriteOfRedOnlyLimitsTheClear)
{
    renderer->SetClearColor(0xFF000000u);
    Frame();
    renderer->SetClearColor(0xFFFFFFFFu);
    // Set after the frame, so that the black clear fills all channels and only the white one is
    // masked. Both colours have alpha 0xFF, so the alpha read back says nothing about the mask.
    renderer->SetColorWrite(2);
    renderer->ClearTarget(0);
    const auto pixels = ReadBack("colour-write-red");
    EXPECT_EQ(At(pixels, 10, 10), (Rgba{255, 0, 0, 255}));
}

TEST_F(RendererFixture, ScreenSpaceQuadsArePixelExact)
{
    renderer->SetClearColor(0xFF000000u);
    Frame();
    renderer->SetScreenSpace2D(true);
    immediate->Begin(PRIM_TRIANGLESTRIP);
    immediate->Color(0, 1, 0, 1);
    Quad2D(immediate, 16, 16, 48, 40);
    immediate->End();
    const auto pixels = ReadBack("screen-space-quad");
    // The left and top edges belong to the quad, the right and bottom ones do not: x from 16 to 48
    // fills columns 16 to 47, and y from 16 to 40 fills rows 16 to 39. The four checks that follow
    // sit one pixel beyond each edge.
    EXPECT_EQ(At(pixels, 16, 16), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(At(pixels, 47, 39), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(At(pixels, 15, 16).g, 0);
    EXPECT_EQ(At(pixels, 16, 15).g, 0);
    EXPECT_EQ(At(pixels, 48, 39).g, 0);
    EXPECT_EQ(At(pixels, 47, 40).g, 0);
}

TEST_F(RendererFixture, ImmediateStripWithBreakStripDrawsTwoSeparateQuads)
{
    renderer->SetClearColor(0xFF000000u);
    Frame();
    renderer->SetScreenSpace2D(true);
    immediate->Begin(PRIM_TRIANGLESTRIP);
    immediate->Color(1, 0, 0, 1);
    Quad2D(immediate, 0, 0, 16, 16);
    immediate->BreakStrip();
    immediate->Color(0, 0, 1, 1);
    Quad2D(immediate, 32, 32, 48, 48);
    // Four vertices for each quad plus the two repeated ones make 10. The repeats form only
    // triangles without area, and the second quad starts at index 6, an even place, so its winding
    // stays the same.
    EXPECT_EQ(immediate->GetVertexCount(),
              10u); // 4 + repeated last + repeated first + 3 + ... per strip rules
    immediate->End();
    const auto pixels = ReadBack("immediate-break-strip");
    EXPECT_EQ(At(pixels, 8, 8), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(At(pixels, 40, 40), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(At(pixels, 24, 24), (Rgba{0, 0, 0, 255})); // nothing between the strips
    EXPECT_EQ(At(pixels, 40, 8), (Rgba{0, 0, 0, 255}));
}

TEST_F(RendererFixture, RenderSceneDrawsByMaskAndFrustum)
{
    renderer->SetClearColor(0xFF000000u);
    Frame();
    RenderScene* scene = renderer->GetDefaultRenderScene();
    ASSERT_NE(scene, nullptr);
    Square inLayer(-0.5f, 0.5f, 0.5f, 1, 0, 0, {-0.5f, 0.5f, 0.5f});  // drawn
    Square otherLayer(0.5f, 0.5f, 0.5f, 0, 1, 0, {0.5f, 0.5f, 0.5f}); // wrong mask
    // With its centre at x = 3 and a half size of 0.25, the box spans 2.75 to 3.25, wholly beyond
    // the plane at x = 1.
    Square culled(0.5f, -0.5f, 0.5f, 0, 0, 1, {3.0f, 0.0f, 0.5f});    // its box lies outside
    otherLayer.m_RenderMask = 2;
    scene->AddObject(&inLayer);
    scene->AddObject(&otherLayer);
    scene->AddObject(&culled);
    // Adding an object again is ignored, or it would be counted and drawn twice.
    scene->AddObject(&inLayer);
    EXPECT_EQ(scene->GetObjectCount(), 3u);
    BoxCamera camera;
    renderer->SetMask(1);
    scene->Render(&camera);
    EXPECT_EQ(scene->GetCamera(), &camera);
    const auto pixels = ReadBack("render-scene-mask-frustum");
    EXPECT_EQ(inLayer.renders, 1);
    EXPECT_EQ(otherLayer.renders, 0);
    EXPECT_EQ(culled.renders, 0);
    EXPECT_EQ(At(pixels, 16, 16), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(At(pixels, 48, 16), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(At(pixels, 48, 48), (Rgba{0, 0, 0, 255}));
    // A mask of 0 shares no bit with any object, so the second pass leaves the render count at 1.
    renderer->SetMask(0);
    scene->Render(&camera);
    EXPECT_EQ(inLayer.renders, 1);
}

TEST_F(RendererFixture, ImmediateRingWrapsWithDiscard)
{
    immediate->SetWritePosition(65000);
    immediate->Begin(PRIM_POINTLIST);
    // 65000 + 534 ends at 65534, which still fits. One vertex more, as in the next batch, would
    // end at 65535, so that batch goes to the start of the ring and leaves the position at 535.
    for (int i = 0; i < 534; ++i)
        immediate->Vertex3(0, 0, 0);
    immediate->End();
    EXPECT_EQ(immediate->GetWritePosition(), 65534u);
    immediate->SetWritePosition(65000);
    immediate->Begin(PRIM_POINTLIST);
    for (int i = 0; i < 535; ++i)
        immediate->Vertex3(0, 0, 0);
    immediate->End();
    EXPECT_EQ(immediate->GetWritePosition(), 535u);
    // An empty batch takes no room in the ring.
    immediate->Begin(PRIM_POINTLIST);
    immediate->End();
    EXPECT_EQ(immediate->GetWritePosition(), 535u);
}

TEST_F(RendererFixture, ImmediateBatchFlushesEarlyAtTheVertexLimit)
{
    renderer->SetClearColor(0xFF000000u);
    Frame();
    renderer->SetScreenSpace2D(true);
    immediate->Begin(PRIM_TRIANGLESTRIP);
    immediate->Color(1, 1, 0, 1);
    // A long strip zig-zagging over the top rows, past the staging size.
    for (uint32_t i = 0; i < 70000; ++i)
        immediate->Vertex3(float(i % 2 == 0 ? 0 : 64), float(i % 4 < 2 ? 0 : 8), 0.5f);
    EXPECT_LT(immediate->GetVertexCount(), ImmediateRenderer::kMaxVertices);
    immediate->End();
    const auto pixels = ReadBack("immediate-long-strip");
    EXPECT_EQ(At(pixels, 32, 4), (Rgba{255, 255, 0, 255}));
    EXPECT_EQ(At(pixels, 32, 32), (Rgba{0, 0, 0, 255}));
}

TEST_F(RendererFixture, RenderBufferMapErrorTexts)
{
    RenderBuffer* dynamic = renderer->CreateVertexBuffer(16, 4, CF_DYNAMIC, nullptr);
    renderer->ProcessMainThreadCalls(true);
    ASSERT_TRUE(dynamic->IsReady());
    // The range is a start and an end, not a count: 17 is one past the end of 16 vertices, and 5
    // to 5 is empty.
    EXPECT_EQ(dynamic->Map(10, 17, kMapWrite), nullptr);
    EXPECT_TRUE(log.Contains("Writing outside buffer"));
    EXPECT_EQ(dynamic->Map(5, 5, kMapWrite), nullptr);
    EXPECT_TRUE(log.Contains("Trying to lock 0 bytes"));
    void* data = dynamic->Map(0, 16, kMapWrite | kMapDiscard);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(dynamic->Map(0, 1, kMapWrite), nullptr);
    EXPECT_TRUE(log.Contains("Buffer already mapped"));
    dynamic->Unmap();
    // The first call closes the mapping; the second finds nothing mapped and only logs.
    dynamic->Unmap();
    EXPECT_TRUE(log.Contains("Buffer not locked"));
    // The buffer is unmapped by now, so the thread alone is the reason for the refusal. Joining at
    // once makes sure the message is in the log before it is searched.
    std::thread([&] { EXPECT_EQ(dynamic->Map(0, 4, kMapWrite), nullptr); }).join();
    EXPECT_TRUE(log.Contains("DirectLock can only be used in MainThread"));

    const uint16_t indices[3] = {0, 1, 2};
    RenderBuffer* fixed = renderer->CreateIndexBuffer(3, 0, indices);
    // Without CF_DYNAMIC a write map is refused, and without CF_KEEP_COPY a read map is too.
    EXPECT_EQ(fixed->Map(0, 3, kMapWrite), nullptr);
    EXPECT_TRUE(log.Contains("Trying to lock a static RenderBuffer"));
    EXPECT_EQ(fixed->Map(0, 3, kMapRead), nullptr);
    EXPECT_TRUE(log.Contains("To ReadOnly Lock a buffer, it must be created with CF_KEEP_COPY flag"));

    RenderBuffer* empty = renderer->CreateVertexBuffer(0, 2, 0, nullptr);
    EXPECT_TRUE(log.Contains("Count == 0"));
    // A count of zero is logged and raised to one, so the buffer can still be mapped below.
    EXPECT_EQ(empty->GetCount(), 1u);
    // A static buffer without data is filled through a map without the write flag.
    void* copy = empty->Map(0, 1, 0);
    ASSERT_NE(copy, nullptr);
    empty->Unmap();
    // Unmapping alone does not make the buffer ready; the upload waits for the main-thread calls.
    EXPECT_FALSE(empty->IsReady());
    renderer->ProcessMainThreadCalls(true);
    EXPECT_TRUE(empty->IsReady());
    EXPECT_EQ(empty->GetData(), nullptr); // the copy is freed after the upload

    dynamic->Destroy();
    fixed->Destroy();
    empty->Destroy();
    renderer->ProcessMainThreadCalls(true);
}

TEST_F(RendererFixture, MemoryBufferRefusesRangesOutsideTheBuffer)
{
    RenderBuffer buffer(RenderBuffer::kVertexBuffer, 4, 2, 0, nullptr);
    EXPECT_EQ(buffer.GetStride(), 16u);
    EXPECT_NE(buffer.Map(0, 4, kMapWrite), nullptr);
    buffer.Unmap();
    // The start is valid but the end passes the 4 vertices, and a range partly outside is refused
    // whole.
    EXPECT_EQ(buffer.Map(3, 5, kMapWrite), nullptr);
    EXPECT_TRUE(log.Contains("Writing outside buffer"));
    // With kMapBytes the range counts bytes: 4 vertices of 16 bytes make 64, so this is the whole
    // buffer.
    EXPECT_NE(buffer.Map(0, 64, kMapWrite | kMapBytes), nullptr);
}

TEST_F(RendererFixture, ShaderConstantsAreCachedUntilAFullReset)
{
    const float value[4] = {1, 2, 3, 4};
    renderer->SetShaderConstantsF(kStageVertex, 40, value, 1);
    EXPECT_EQ(std::memcmp(renderer->GetConstantCache(kStageVertex, 40), value, 16), 0);
    renderer->ResetRenderState(true);
    const float* cached = renderer->GetConstantCache(kStageVertex, 40);
    // All bits set is a NaN as a float and would not even equal itself, so the bits are compared
    // instead.
    uint32_t bits;
    std::memcpy(&bits, cached, 4);
    EXPECT_EQ(bits, 0xFFFFFFFFu);
    EXPECT_EQ(DX9::RendererDX::GetConstantBufferRegister(-3), 111);
    EXPECT_EQ(DX9::RendererDX::GetConstantBufferRegister(-2), 0);
    EXPECT_TRUE(log.Contains("Not implemented"));
}

TEST_F(RendererFixture, VSyncChangeGoesThroughTheResetPath)
{
    struct Listener : IRendererResource
    {
        int lost = 0, reset = 0, requested = 0;
        void OnDeviceLost() override { ++lost; }
        void OnDeviceReset() override { ++reset; }
        void OnResetRequested() override { ++requested; }
        void OnDeviceDestroyed() override {}
    } listener;
    renderer->RegisterDeviceObject(&listener);
    // Registered twice on purpose: the counts of 1 below show that a listener is still told only
    // once.
    renderer->RegisterDeviceObject(&listener);
    Frame();
    renderer->SetVSync(false);
    Frame(); // the present notices the change and asks for a reset
    EXPECT_TRUE(renderer->IsResetRequested());
    Frame(); // the reset
    EXPECT_FALSE(renderer->IsResetRequested());
    EXPECT_EQ(listener.lost, 1);
    EXPECT_EQ(listener.reset, 1);
    EXPECT_EQ(listener.requested, 1);
    EXPECT_FALSE(renderer->GetDevice()->GetPresentParams().vsync);
    // The listener lives on this test's stack, so it has to be unregistered before the test
    // returns.
    renderer->UnregisterDeviceObject(&listener);
}

TEST_F(RendererFixture, CapsComeFromTheDeviceLayer)
{
    const RendererCaps* caps = renderer->GetCaps();
    EXPECT_GE(caps->shaderModel, 2);
    // No half-pixel shift is needed, which agrees with the whole-number quad edges checked
    // earlier.
    EXPECT_FALSE(caps->halfPixelOffset);
    EXPECT_FALSE(caps->hwShadowMaps);
    EXPECT_EQ(renderer->ChooseSampleCount(1), 0u);
    EXPECT_EQ(renderer->ChooseSampleCount(17), 1u);
}

} // namespace Keystone::Test
