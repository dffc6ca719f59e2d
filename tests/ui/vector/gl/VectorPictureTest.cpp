// Vector-UI drawing on the headless device, each picture saved and checked at pixels that change
// when the feature is off: blend modes, pixel snapping, a full buffer drawn early, layer order,
// label anchoring in the block font, button states, a slider's frame and a switch's child.
// Everything is drawn on a grey clear (128) with a white 1 x 1 texture as the atlas.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>

#include "engine/render/dx9/DynamicTexturesDX.h"
#include "engine/resources/ResourceLoader.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/engine/render/ShaderTree.h"
#include "tests/engine/resources/ResourceTestAccess.h"
#include "tests/ui/vector/VectorTestSupport.h"
#include "tests/ui/vector/gl/VectorPictureSupport.h"

namespace Keystone::Test
{

namespace
{

// Matches the clear colour 0xFF808080 set by RenderVectorPicture; if one changes, the other has to
// follow.
constexpr uint8_t kGrey = 128;

// Sets up a device, a loader driven by hand and the white texture, then lets each test draw
// through Render and look at pixels of the 64 x 64 picture that comes back.
class VectorPictureTest : public ::testing::Test
{
protected:
    ShaderTree tree;
    DX9::RendererDX* renderer = nullptr;
    ResourceLoader* loader = nullptr;
    FontManager* fonts = nullptr;
    TextureManager* textures = nullptr;
    // Serial of the white texture, handed to builders and quads as their atlas; -1 until SetUp has
    // made the texture.
    int32_t white = -1;
    TestFrontEnd frontEnd;
    std::map<int32_t, Font*> blockFonts;

    void SetUp() override
    {
        // Drops a context left by an earlier test, so that the next use makes a new one for this
        // test's device.
        Vec::RenderContext2D::Destroy();
        Vec::ResetFaceTableForTests();
        // The callback adds the resource, texture and font plugins to the tree's root; InitAll
        // below then starts them together with the renderer.
        tree.Start(::testing::UnitTest::GetInstance()->current_test_info()->name(), true, false,
                   [this](Plugins* root)
                   {
                       loader = CreatePlugin<ResourceLoader>(root);
                       CreatePlugin<Resource>(root);
                       CreatePlugin<ResourceInstance>(root);
                       textures = CreatePlugin<TextureManager>(root);
                       CreatePlugin<DX9::ColorTextureDX>(textures);
                       fonts = CreatePlugin<FontManager>(root);
                       CreatePlugin<BlockFont>(fonts);
                   });
        renderer = tree.renderer;
        // With no worker threads a load runs only when RunLoads asks for it, which keeps the order
        // the same on each run.
        ResourceLoader::SetNumThreads(0, loader);
        loader->SetLoadDelay(0);
        tree.InitAll();
        ASSERT_TRUE(renderer->IsDeviceReady());
        auto* texture = dynamic_cast<TextureResourceBase*>(textures->CreateResource("ColorTexture", "white"));
        ASSERT_NE(texture, nullptr);
        // The request queues the load, RunLoads carries it out on this thread, and the main-thread
        // calls then do the device work it left behind.
        texture->RequestLoad();
        RunLoads();
        renderer->ProcessMainThreadCalls(true);
        white = int32_t(texture->GetSerial());
        frontEnd.fonts = [this](int32_t size) { return BlockFontOf(size); };
    }

    void TearDown() override
    {
        // The context goes before the tree, because its buffers live on the device that the tree
        // takes down.
        Vec::RenderContext2D::Destroy();
        tree.Stop();
    }

    void RunLoads()
    {
        // Stops as soon as no load is waiting; the limit of 100 keeps a load that queues itself
        // again from hanging the test.
        for (int i = 0; i < 100 && ResourceLoaderTestAccess::RunOneLoad(*loader); ++i)
        {
        }
        loader->Update();
    }

    // Makes a font once per size and answers the same one afterwards. The data and the size have
    // to be set before the first load, since BlockFont takes its size while loading from memory.
    Font* BlockFontOf(int32_t size)
    {
        if (auto found = blockFonts.find(size); found != blockFonts.end())
            return found->second;
        auto* font = dynamic_cast<Font*>(fonts->CreateResource(ClassKeys::Font, ("block" + std::to_string(size)).c_str()));
        if (font == nullptr)
            return nullptr;
        font->SetMemoryData(kBlockFontData, sizeof(kBlockFontData));
        font->Set("Size", SValue::FromInt(size));
        // Loading may need several rounds of touching, loading and updating, so it is tried up to
        // eight times and ends early once the font reports itself loaded.
        for (int i = 0; i < 8 && !font->IsLoaded(); ++i)
        {
            font->Touch();
            RunLoads();
            font->Update();
        }
        blockFonts[size] = font;
        return font;
    }

    // Clears to grey, draws through the context, flushes and reads the picture back.
    std::vector<Rgba> Render(const std::string& name, const std::function<void(Vec::RenderContext2D&)>& draw)
    {
        return RenderVectorPicture(renderer, "ui-vector-" + name, draw);
    }

    // Rows of 64 pixels from the top; x and y must lie within 0 to 63, as nothing is checked here.
    static Rgba PixelAt(const std::vector<Rgba>& pixels, int x, int y) { return pixels[std::size_t(y) * 64 + std::size_t(x)]; }
    static bool IsGrey(const Rgba& p) { return p.r == kGrey && p.g == kGrey && p.b == kGrey; }

    // A white-textured quad of the colour.
    void Quad(Vec::RenderContext2D& context, float x, float y, float w, float h, Vec::ColorFL2 colour, int32_t mode)
    {
        // Picks the blend as the caller sees it: an opaque quad in mode 0 goes out with blend 3
        // and replaces what is below, a translucent one keeps mode 0, and other modes pass
        // unchanged.
        const int32_t blend = colour.a > 0.99f && mode == 0 ? 3 : mode;
        // The batch call comes first, as it sets the blend and texture that the quad written next
        // is drawn with. Colours go in with alpha first.
        context.BatchQuad(blend, white);
        context.WriteQuad(Vec::MakeQuad(x, y, w, h), context.GetState().pixelSnap, colour.a, colour.r, colour.g, colour.b);
    }

    // The bounding box of the pixels that are not grey: x0, y0, x1, y1 (inclusive); -1 when none.
    static std::array<int, 4> Ink(const std::vector<Rgba>& pixels)
    {
        // Starts inside out, minimum past the edge and maximum before it, so the first inked pixel
        // sets all four sides and an empty picture leaves -1 in the last two.
        std::array<int, 4> box{64, 64, -1, -1};
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                if (!IsGrey(PixelAt(pixels, x, y)))
                {
                    box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
                    box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
                }
        return box;
    }
};

::testing::AssertionResult Close(const Rgba& got, int r, int g, int b, int tolerance = 2)
{
    // The tolerance is inclusive and holds for each colour channel by itself; alpha is not
    // compared.
    if (std::abs(got.r - r) <= tolerance && std::abs(got.g - g) <= tolerance && std::abs(got.b - b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << ", want " << r << " " << g << " " << b;
}

} // namespace

TEST_F(VectorPictureTest, BlendModesBlendReplaceAndAdd)
{
    const auto pixels = Render("blend-modes",
                               [this](Vec::RenderContext2D& c)
                               {
                                   Quad(c, 4, 4, 16, 16, {0.5f, 1, 0, 0}, 0);  // translucent red
                                   Quad(c, 24, 4, 16, 16, {1, 0, 1, 0}, 0);    // opaque green
                                   Quad(c, 44, 4, 16, 16, {1, 0, 0, 1}, 1);    // additive blue
                               });
    // Half red over grey: 0.5 * 255 + 0.5 * 128 = 191.5, and 0.5 * 128 = 64 for the other two.
    EXPECT_TRUE(Close(PixelAt(pixels, 12, 12), 191, 64, 64));
    EXPECT_TRUE(Close(PixelAt(pixels, 32, 12), 0, 255, 0));
    // Adding blue to grey leaves red and green at 128, while 128 + 255 is capped at 255.
    EXPECT_TRUE(Close(PixelAt(pixels, 52, 12), 128, 128, 255));
    EXPECT_TRUE(IsGrey(PixelAt(pixels, 32, 40)));
}

TEST_F(VectorPictureTest, SnappedQuadFillsWholeColumns)
{
    const auto pixels = Render("pixel-snap",
                               [this](Vec::RenderContext2D& c)
                               {
                                   // Has to come before the quad, because Quad reads the snap flag
                                   // from the context's state. It is switched off again since the
                                   // draw function runs more than once on the same context.
                                   c.EnablePixelSnap();
                                   Quad(c, 10.5f, 20, 4, 4, {1, 1, 1, 1}, 0);
                                   c.DisablePixelSnap();
                               });
    // Four pixels wide from 10.5 must land on columns 11 to 14 at full white, with no tolerance,
    // and leave 10 and 15 untouched.
    for (int x = 11; x <= 14; ++x)
        EXPECT_TRUE(Close(PixelAt(pixels, x, 22), 255, 255, 255, 0)) << x;
    EXPECT_TRUE(IsGrey(PixelAt(pixels, 10, 22)));
    EXPECT_TRUE(IsGrey(PixelAt(pixels, 15, 22)));
}

TEST_F(VectorPictureTest, FifteenHundredQuadsAllReachTheScreen)
{
    const auto pixels = Render("full-buffer",
                               [this](Vec::RenderContext2D& c)
                               {
                                   // 50 x 30 one-pixel quads, each with a colour of its own, so a
                                   // quad that is lost or misplaced when the full buffer is drawn
                                   // early shows up as a wrong pixel.
                                   for (int y = 0; y < 30; ++y)
                                       for (int x = 0; x < 50; ++x)
                                           Quad(c, float(x + 7), float(y + 17), 1, 1,
                                                {1, float(x * 5) / 255.0f, float(y * 8) / 255.0f, 1}, 0);
                               });
    // Wrong pixels are counted and checked once, so a broken picture gives one failure and not up
    // to 1500.
    int wrong = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 50; ++x)
            wrong += Close(PixelAt(pixels, x + 7, y + 17), x * 5, y * 8, 255, 1) ? 0 : 1;
    EXPECT_EQ(wrong, 0);
}

TEST_F(VectorPictureTest, TheFirstLayerLiesOnTop)
{
    VectorBuilder file(white);
    Vec::TileFL2* tile = file.Tile(20, 20);
    Vec::AnimFL2* timeline = file.Timeline(0, false, 2);
    VectorBuilder::Key(timeline, 0, tile, 0, At(10, 10, 1, 1, {1, 1, 0, 0}));
    VectorBuilder::Key(timeline, 1, tile, 0, At(20, 20, 1, 1, {1, 0, 0, 1}));
    const auto pixels = Render("layer-order", [&](Vec::RenderContext2D& c) { timeline->Draw(&c, Vec::TransformFL2{}); });
    // The squares cover 10 to 30 and 20 to 40. (25, 25) lies in both and must show layer 0's red;
    // (35, 35) lies in the blue one alone and proves that layer 1 was drawn at all.
    EXPECT_TRUE(Close(PixelAt(pixels, 25, 25), 255, 0, 0));
    EXPECT_TRUE(Close(PixelAt(pixels, 35, 35), 0, 0, 255));
}

TEST_F(VectorPictureTest, LabelTextSitsWhereItsAlignmentAnchorsIt)
{
    // Box (8, 20) 32 x 16; "ABCD" at size 8 is 16 wide, its capitals 5.6 high.
    const Vec::RectFL2 box{8, 20, 32, 16};
    struct Case
    {
        const char* name;
        uint32_t alignment;
        std::function<void(const std::array<int, 4>&)> check;
    };
    // Each case checks the one side its alignment decides. Centred ink has its middle at 8 + 16 =
    // 24, 0x03 starts the text at the box's right edge, 40, and 0x0C puts the top of the capitals
    // at 20. The ink box is inclusive, hence the + 1 in the centre.
    const Case cases[] = {
        {"label-centred", 0x10,
         [&](const std::array<int, 4>& ink)
         { EXPECT_NEAR((ink[0] + ink[2] + 1) / 2.0, box.x + box.width / 2, 1.0); }},
        {"label-right", 0x03, [&](const std::array<int, 4>& ink) { EXPECT_NEAR(ink[0], box.x + box.width, 1.0); }},
        {"label-top", 0x0C, [&](const std::array<int, 4>& ink) { EXPECT_NEAR(ink[1], box.y, 1.0); }},
    };
    for (const Case& c : cases)
    {
        VectorBuilder file(white);
        Vec::FlashLabel* label = file.Label("ABCD", box, "Block", 8, c.alignment);
        const auto pixels = Render(c.name, [&](Vec::RenderContext2D& context) { label->Draw(&context, Vec::TransformFL2{}); });
        const std::array<int, 4> ink = Ink(pixels);
        // Stops here when nothing was drawn, as the starting values of an empty ink box would make
        // the checks below meaningless.
        ASSERT_GE(ink[2], 0) << c.name << ": no text drawn";
        EXPECT_NEAR(ink[2] - ink[0] + 1, 16, 1) << c.name;
        c.check(ink);
    }
}

TEST_F(VectorPictureTest, AButtonShowsItsStatesTimeline)
{
    VectorBuilder file(white);
    Vec::TileFL2* tile = file.Tile(16, 16);
    Vec::AnimFL2* normal = file.Timeline(0, true);
    VectorBuilder::Key(normal, 0, tile, 0, At(24, 24, 1, 1, {1, 1, 0, 0}));
    Vec::AnimFL2* highlighted = file.Timeline(0, true);
    VectorBuilder::Key(highlighted, 0, tile, 0, At(24, 24, 1, 1, {1, 0, 1, 0}));
    // The position in the list is the state number: 0 is normal, 1 has no timeline and 2 is
    // highlighted.
    Vec::FlashButton* button = file.Button({normal, nullptr, highlighted});
    file.Link();
    // No state has been set yet, so this also checks that a new button shows state 0.
    auto pixels = Render("button-normal", [&](Vec::RenderContext2D& c) { button->Draw(&c, Vec::TransformFL2{}); });
    EXPECT_TRUE(Close(PixelAt(pixels, 32, 32), 255, 0, 0));
    button->SetState(2);
    pixels = Render("button-highlighted", [&](Vec::RenderContext2D& c) { button->Draw(&c, Vec::TransformFL2{}); });
    EXPECT_TRUE(Close(PixelAt(pixels, 32, 32), 0, 255, 0));
}

TEST_F(VectorPictureTest, ASliderAtHalfShowsItsTracksMiddleFrame)
{
    VectorBuilder file(white);
    Vec::TileFL2* tile = file.Tile(16, 16);
    Vec::AnimFL2* track = file.Timeline(1000);
    // Easing 7 holds each colour until the next key, so the picture shows one pure frame; a blend
    // of two would hide a slightly wrong time.
    VectorBuilder::Key(track, 0, tile, 0, At(24, 24, 1, 1, {1, 1, 0, 0}), 7);
    VectorBuilder::Key(track, 0, tile, 500, At(24, 24, 1, 1, {1, 0, 1, 0}), 7);
    VectorBuilder::Key(track, 0, tile, 1000, At(24, 24, 1, 1, {1, 0, 0, 1}), 7);
    Vec::FlashSlider* proto = file.Slider(track);
    file.Link();
    // The test plays a copy and releases it at the end; the prototype stays with the builder.
    auto* slider = static_cast<Vec::FlashSlider*>(proto->Clone());
    slider->m_Value = 0.5f;
    uint32_t dt = 16;
    // Half of a 1000 ms track is 500 ms. 40 updates of 16 ms give the player time to get there,
    // and it must stop on 500 exactly, not run past it.
    for (int i = 0; i < 40; ++i)
        slider->Update(dt);
    EXPECT_EQ(slider->m_Player.m_Time, 500u);
    const auto pixels = Render("slider-half", [&](Vec::RenderContext2D& c) { slider->Draw(&c, Vec::TransformFL2{}); });
    EXPECT_TRUE(Close(PixelAt(pixels, 32, 32), 0, 255, 0));
    slider->Release();
}

TEST_F(VectorPictureTest, ASwitchDrawsOnlyItsCurrentChild)
{
    VectorBuilder file(white);
    Vec::TileFL2* tile = file.Tile(16, 16);
    std::vector<Vec::FlashItem*> children;
    const Vec::ColorFL2 colours[3] = {{1, 1, 0, 0}, {1, 0, 1, 0}, {1, 0, 0, 1}};
    for (int i = 0; i < 3; ++i)
    {
        Vec::AnimFL2* normal = file.Timeline(0, true);
        // The tiles start at x = 4, 24 and 44 and are 16 wide, so the pixels checked below, 12, 32
        // and 52, are their middles.
        VectorBuilder::Key(normal, 0, tile, 0, At(4.0f + 20.0f * float(i), 24, 1, 1, colours[i]));
        children.push_back(file.Button({normal}));
    }
    Vec::FlashSwitch* proto = file.Switch(children);
    file.Link();
    auto* sw = static_cast<Vec::FlashSwitch*>(proto->Clone());
    sw->Select(1);
    const auto pixels = Render("switch-current", [&](Vec::RenderContext2D& c) { sw->Draw(&c, Vec::TransformFL2{}); });
    // Grey on both sides is the real check: a switch drawing all its children would still pass the
    // green one.
    EXPECT_TRUE(IsGrey(PixelAt(pixels, 12, 32)));
    EXPECT_TRUE(Close(PixelAt(pixels, 32, 32), 0, 255, 0));
    EXPECT_TRUE(IsGrey(PixelAt(pixels, 52, 32)));
    sw->Release();
}

} // namespace Keystone::Test
