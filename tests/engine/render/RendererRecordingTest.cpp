// Which device calls the device back end makes: dirty groups, the state and constant caches,
// overrides, sampler mapping, the frame's order, the sample-count choice and the reset path.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "engine/render/VertexFormats.h"
#include "engine/render/dx9/RendererDX.h"
#include "tests/engine/render/RecordingDevice.h"
#include "tests/engine/render/RenderTestSupport.h"

namespace Keystone::Test
{

namespace
{

// Stands in for a compiled shader. It returns one fixed pointer for whatever key is asked and
// records the key, so a test can read which variant a draw requested. With ready false it returns
// null, the answer for a variant that is not there yet.
struct StubShader : IShader
{
    void* object = nullptr;
    bool ready = true;
    std::vector<ShaderFeatureKey> keys;
    void* GetDeviceShader(const ShaderFeatureKey& key, const char* const*) override
    {
        keys.push_back(key);
        return ready ? object : nullptr;
    }
};

// Fills in the sampler fields directly, with no image behind them. The record's handle is this
// object's own address: it only has to be a non-null value that the recording device can note.
struct FakeBaseTexture : BaseTexture
{
    DeviceTextureRecord record;
    FakeBaseTexture(uint8_t filtering, uint8_t addressing, uint8_t mips)
    {
        m_FilteringLevel = filtering;
        m_Addressing = addressing;
        m_MipCount = mips;
        m_Width = m_Height = 8;
        m_Ready = true;
        record.baseTexture = reinterpret_cast<Gfx::BaseTexture*>(this); // never dereferenced
    }
    DeviceTextureRecord* GetDeviceTexture() override { return &record; }
};

} // namespace

// Runs a real renderer tree against a device that writes each call down as a line of text. The
// tests drive the renderer, then search or compare those lines. Calls made while the device was
// being created are in the list too, so a test that needs an exact list clears it first.
class RecordingFixture : public ::testing::Test
{
protected:
    RendererTree tree;
    Plugins* root = nullptr;
    DX9::RendererDX* renderer = nullptr;
    RecordingDevice* device = nullptr;
    RenderBuffer* triangle = nullptr;
    LogCapture log{LogCapture::Levels::AsSet};
    RecordingDevice::FakeVertexShader vsObject;
    RecordingDevice::FakePixelShader psObject;
    StubShader vs;
    StubShader ps;

    // The order matters: the recording factory must be in place before the tree starts, because
    // Start creates the device, and the device can only be fetched after that. The queued
    // main-thread calls are run here so that none is left over from making the triangle when a
    // test starts.
    void SetUp() override
    {
        UseRecordingDevice();
        tree.Start(64, 64);
        root = tree.root;
        renderer = tree.renderer;
        device = LastRecordingDevice();
        ASSERT_TRUE(renderer->IsDeviceReady());
        const float positions[] = {0, 0, 0.5f, 0, 0, 1, 0, 0, 0.5f, 0, 1, 0};
        triangle = renderer->CreateVertexBuffer(3, 2, 0, positions);
        renderer->ProcessMainThreadCalls(true);
        vs.object = &vsObject;
        ps.object = &psObject;
    }

    // The triangle goes while its renderer still exists. The device factory outlives the fixture,
    // so it is put back for the tests that follow.
    void TearDown() override
    {
        triangle->Destroy();
        tree.Stop();
        DX9::RendererDX::ResetDeviceFactory();
    }

    // Sets the same format and buffer each time, so a repeated call exercises the caches. Three
    // vertices make one triangle, recorded as "DrawPrimitive 4 0 1": primitive type 4, first
    // vertex 0, one primitive.
    void DrawTriangle()
    {
        renderer->SetVertexType(2, 0, 0);
        renderer->SetVertexBuffer(triangle, 0);
        renderer->Draw(3, 0);
    }

    // Builds the line the device records for a render state, with the state and its value in
    // decimal. SS does the same for a sampler state, with the unit in front.
    static std::string RS(Gfx::RenderState state, uint32_t value)
    {
        return "RS " + std::to_string(unsigned(state)) + " " + std::to_string(value);
    }
    static std::string SS(uint32_t unit, Gfx::SamplerState state, uint32_t value)
    {
        return "SS " + std::to_string(unit) + " " + std::to_string(unsigned(state)) + " " +
               std::to_string(value);
    }
};

// The count reads the modes held so far, without filling them from the display.
TEST(DisplayModes, TheCountIsOfTheModesHeld)
{
    const struct
    {
        Renderer::DisplayModeSet modes;
        std::size_t count;
    } cases[] = {
        {{}, 0},
        {{{1280, 720}}, 1},
        {{{800, 600}, {1024, 768}, {1920, 1080}}, 3},
    };
    for (const auto& c : cases)
    {
        Renderer::SetDisplayModesForTests(c.modes);
        EXPECT_EQ(Renderer::GetDisplayModeCount(), c.count);
    }
    // The modes are held statically, so they are emptied again to keep the last row out of later
    // tests.
    Renderer::SetDisplayModesForTests({});
}

// Makes no renderer call of its own: the lines it looks for were recorded while SetUp brought the
// device up.
TEST_F(RecordingFixture, FullResetUnbindsEveryStreamThroughTheCache)
{
    for (int stream = 0; stream < 8; ++stream)
        EXPECT_TRUE(device->Has("SetStreamSource " + std::to_string(stream) + " 0 0 0")) << stream;
    EXPECT_TRUE(device->Has("SetStreamSourceFreq 0 1"));
    EXPECT_TRUE(device->Has(RS(Gfx::RenderState::MultisampleAntialias, 1)));
}

TEST_F(RecordingFixture, OnlyDirtyGroupsReachTheDevice)
{
    DrawTriangle();
    ASSERT_EQ(device->With("DrawPrimitive").size(), 1u);
    EXPECT_EQ(device->With("DrawPrimitive")[0], "DrawPrimitive 4 0 1");
    // The first draw also sends the state left pending by start-up. Clearing the list afterwards
    // leaves only what the blend change causes.
    device->calls.clear();
    renderer->SetBlendMode(kBlendAdd);
    DrawTriangle();
    // Additive blending differs from the state already sent in just these two values. The whole
    // list is compared, so one redundant render state would fail the test.
    const std::vector<std::string> expected = {RS(Gfx::RenderState::SrcBlend, Gfx::BlendOne),
                                               RS(Gfx::RenderState::DestBlend, Gfx::BlendOne)};
    EXPECT_EQ(device->With("RS "), expected);
    device->calls.clear();
    DrawTriangle(); // nothing changed: the draw alone
    EXPECT_EQ(device->calls, std::vector<std::string>{"DrawPrimitive 4 0 1"});
}

TEST_F(RecordingFixture, ShaderConstantsAreCached)
{
    const float value[4] = {1, 2, 3, 4};
    renderer->SetShaderConstantsF(kStageVertex, 30, value, 1);
    renderer->SetShaderConstantsF(kStageVertex, 30, value, 1);
    EXPECT_EQ(device->With("VSConstF 30").size(), 1u);
    // A full reset forgets the cached constants, so the same four floats must be sent once more
    // although they have not changed. That gives two uploads from three calls.
    renderer->ResetRenderState(true);
    renderer->SetShaderConstantsF(kStageVertex, 30, value, 1);
    EXPECT_EQ(device->With("VSConstF 30").size(), 2u);
    // The size here is in bytes: 16 bytes are four floats, which is one register. The negative
    // index is relative to a base and -3 lands on register 111, so the base is 114.
    renderer->SetShaderConstants(kStagePixel, -3, value, 16);
    EXPECT_TRUE(device->Has("PSConstF 111 1"));
}

TEST_F(RecordingFixture, OverridesReachTheDevice)
{
    renderer->SetAttribute(SValue::FromInt(1), renderer, "ForceWireframe", 0);
    DrawTriangle();
    EXPECT_TRUE(device->Has(RS(Gfx::RenderState::FillMode, Gfx::FillWireframe)));
    renderer->SetAttribute(SValue::FromBool(true), renderer, "InvertFrontFace", 0);
    // Inverting the front face turns mode 1 into mode 2, and the device value is the mode plus
    // one. Without the override the same call would give 2 instead of 3.
    renderer->SetCullMode(1);
    DrawTriangle();
    EXPECT_TRUE(device->Has(RS(Gfx::RenderState::CullMode, 3))); // mode 2 + 1
}

TEST_F(RecordingFixture, SamplerStatesFollowTheTexture)
{
    // The arguments are filtering level, addressing and mip count. Addressing 2 wraps U and clamps
    // V, 3 does the reverse, and filtering level 0 selects point sampling.
    FakeBaseTexture anisotropic(8, 2, 4);
    FakeBaseTexture point(0, 3, 1);
    renderer->SetTexture(0, &anisotropic);
    renderer->SetTexture(1, &point);
    DrawTriangle();
    using S = Gfx::SamplerState;
    EXPECT_TRUE(device->Has(SS(0, S::MaxAnisotropy, 16))); // the caps' 16 beats the texture's 8
    EXPECT_TRUE(device->Has(SS(0, S::MinFilter, uint32_t(Gfx::TextureFilter::Anisotropic))));
    EXPECT_TRUE(device->Has(SS(0, S::MipFilter, uint32_t(Gfx::TextureFilter::Linear))));
    EXPECT_TRUE(device->Has(SS(0, S::AddressU, Gfx::AddressWrap)));
    EXPECT_TRUE(device->Has(SS(0, S::AddressV, Gfx::AddressClamp)));
    EXPECT_TRUE(device->Has(SS(1, S::MagFilter, uint32_t(Gfx::TextureFilter::Point))));
    EXPECT_TRUE(device->Has(SS(1, S::AddressU, Gfx::AddressClamp)));
    EXPECT_TRUE(device->Has(SS(1, S::AddressV, Gfx::AddressWrap)));
    EXPECT_TRUE(device->Has("SetTexture 0 1"));
}

TEST_F(RecordingFixture, FrameRunsPresentThenSceneThenClears)
{
    renderer->SetClearColor(0xFF102030u);
    // Drops the start-up calls so that the list holds exactly one Update.
    device->calls.clear();
    renderer->Update();
    std::vector<std::string> order;
    // Keeps only the calls that frame the scene. State changes between them may vary without
    // breaking the check on order.
    for (const std::string& c : device->calls)
        if (c == "Present" || c == "BeginScene" || c == "EndScene" || c.rfind("Clear", 0) == 0)
            order.push_back(c);
    // Update first presents what the previous frame drew, then opens the new scene. The clear
    // colour goes with the first clear only; the second carries zero in its place.
    const std::vector<std::string> expected = {"Present", "BeginScene", "Clear 1 FF102030",
                                               "Clear 6 00000000", "EndScene"};
    EXPECT_EQ(order, expected);
}

TEST_F(RecordingFixture, SampleCountChoice)
{
    // A request falls to a lower count the device offers: 5 gives 4 and 3 gives 2. A request for 1
    // gives 0, while 17 gives 1 rather than the largest count.
    EXPECT_EQ(renderer->ChooseSampleCount(5), 4u);
    EXPECT_EQ(renderer->ChooseSampleCount(3), 2u);
    EXPECT_EQ(renderer->ChooseSampleCount(1), 0u);
    EXPECT_EQ(renderer->ChooseSampleCount(17), 1u);
}

TEST_F(RecordingFixture, VSyncChangeResetsOnce)
{
    // One frame runs before the change and three after it. The change must be used up by a single
    // reset, which keeps the 64x64 size; a flag left standing would reset again on the later
    // frames.
    renderer->Update();
    renderer->SetVSync(false);
    renderer->Update();
    renderer->Update();
    renderer->Update();
    const auto resets = device->With("Reset ");
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0], "Reset 64x64 samples 1 vsync 0");
}

TEST_F(RecordingFixture, ColourWritePicksThePassVariantAndTheRedMask)
{
    renderer->SetShader(kStageVertex, &vs, nullptr, nullptr);
    renderer->SetShader(kStagePixel, &ps, nullptr, nullptr);
    renderer->SetColorWrite(2);
    DrawTriangle();
    EXPECT_TRUE(device->Has(RS(Gfx::RenderState::ColorWriteEnable, Gfx::ColorWriteRed)));
    // Calling back() on an empty vector is undefined, so the test stops here if no key was
    // requested.
    ASSERT_FALSE(ps.keys.empty());
    EXPECT_EQ(ps.keys.back().renderFlags, kPassDepthAsRed);
    // Format 2, set by DrawTriangle, supplies position and colour. The key takes its elements from
    // the vertex format and its pass flag from the colour write mode.
    EXPECT_EQ(ps.keys.back().vertexElements, VE_POSITION | VE_COLOR);
    renderer->SetColorWrite(3);
    DrawTriangle();
    EXPECT_EQ(ps.keys.back().renderFlags, kPassViewLengthAsRed);
}

TEST_F(RecordingFixture, AVariantStillCompilingSkipsTheDrawAndRetries)
{
    ps.ready = false;
    renderer->SetShader(kStageVertex, &vs, nullptr, nullptr);
    renderer->SetShader(kStagePixel, &ps, nullptr, nullptr);
    DrawTriangle();
    EXPECT_TRUE(device->With("DrawPrimitive").empty());
    // The shaders are not set again before the second draw. The skipped draw must therefore leave
    // the shader choice pending, or the variant would not be asked for again.
    ps.ready = true;
    DrawTriangle();
    EXPECT_EQ(device->With("DrawPrimitive").size(), 1u);
}

TEST_F(RecordingFixture, DrawInstancedNeverDrawsAndInstancingSetsFrequencies)
{
    renderer->DrawInstanced();
    EXPECT_TRUE(log.Contains("Non-Indexed Instanced isn't supported on DX9"));
    EXPECT_TRUE(device->With("Draw").empty());
    const uint16_t indices[3] = {0, 1, 2};
    RenderBuffer* ib = renderer->CreateIndexBuffer(3, 0, indices);
    RenderBuffer* instances = renderer->CreateSecondaryVertexBuffer(4, 2, 0, std::vector<float>(16).data());
    renderer->ProcessMainThreadCalls(true);
    // The second argument gives the format of the instance stream, which the draw reads from
    // buffer slot 1 beside the triangle in slot 0.
    renderer->SetVertexType(2, 2, 0);
    renderer->SetVertexBuffer(triangle, 0);
    renderer->SetVertexBuffer(instances, 1);
    renderer->SetIndexBuffer(ib);
    renderer->DrawIndexedInstanced(4, 3, 0, 0);
    // The vertex stream's frequency carries the number of instances, 4, and the instance stream
    // advances by one element per instance. The draw itself then names only one triangle: three
    // vertices and one primitive.
    EXPECT_TRUE(device->Has("SetStreamSourceFreq 0 " + std::to_string(Gfx::StreamIndexedData | 4)));
    EXPECT_TRUE(device->Has("SetStreamSourceFreq 1 " + std::to_string(Gfx::StreamInstanceData | 1)));
    EXPECT_TRUE(device->Has("DrawIndexedPrimitive 4 0 0 3 0 1"));
    ib->Destroy();
    instances->Destroy();
}

TEST_F(RecordingFixture, ScreenSpaceModeUploadsThePixelExactProjection)
{
    renderer->SetShader(kStageVertex, &vs, nullptr, nullptr);
    renderer->SetShader(kStagePixel, &ps, nullptr, nullptr);
    renderer->SetRenderTarget(Renderer::kBackBufferTarget, 0, 0);
    renderer->SetScreenSpace2D(true);
    DrawTriangle();
    EXPECT_TRUE(device->Has("SetViewport 0 0 64 64"));
    // Register 9 turns a pixel x into clip space as 2x/64 - 1, so 0 gives -1 and 64 gives 1.
    // Register 10 does the same for y with the sign flipped, 1 - 2y/64, which puts pixel row 0 at
    // the top.
    const float* projection = renderer->GetConstantCache(kStageVertex, 9);
    EXPECT_FLOAT_EQ(projection[0], 2.0f / 64.0f); // registers hold the transpose
    EXPECT_FLOAT_EQ(projection[3], -1.0f);
    EXPECT_FLOAT_EQ(renderer->GetConstantCache(kStageVertex, 10)[1], -2.0f / 64.0f);
    EXPECT_FLOAT_EQ(renderer->GetConstantCache(kStageVertex, 10)[3], 1.0f);
}

TEST_F(RecordingFixture, MinimisedRendererStillRunsItsTasks)
{
    struct Task : IRendererTask
    {
        std::atomic<int>* runs;
        explicit Task(std::atomic<int>* r) : runs(r) {}
        void Run() override { ++*runs; }
    };
    std::atomic<int> runs{0};
    renderer->AddRendererTask(new Task(&runs));
    renderer->Update();
    renderer->SetPaused(true);
    renderer->Update();
    renderer->Update();
    // One normal frame and two paused ones make three runs. The count is read straight after
    // Update, so the last run must have finished by the time Update returns.
    EXPECT_EQ(runs.load(), 3);
}

} // namespace Keystone::Test
