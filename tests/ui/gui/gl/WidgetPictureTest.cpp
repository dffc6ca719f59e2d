// The widgets drawn on the headless device (GL: pixel centres are not on half pixels, so no
// half-pixel shift may show) through the renderer's default frame, which ends with the GUI, on a
// blue clear. Each picture is saved under the build folder and checked at pixels that change
// when the feature is missing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kernel/Input.h"
#include "engine/render/dx9/DynamicTexturesDX.h"
#include "engine/render/dx9/TextureDX.h"
#include "engine/render/image/ImageManager.h"
#include "engine/render/image/TextureImage.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/Resource.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/engine/render/ShaderTree.h"
#include "tests/ui/gui/WidgetTestSupport.h"
#include "ui/gui/GUI.h"
#include "ui/gui/GUIButton.h"
#include "ui/gui/GUILineGraph.h"
#include "ui/gui/GUIProfiler.h"
#include "ui/gui/GUIRect.h"

namespace Keystone::Test
{

namespace
{

// Width and height of the back buffer in pixels. At uses it as the row length, so it has to agree
// with the size the tree's device renders at.
constexpr int kSize = 64;
const Rgba kBlue{0, 0, 255, 255};
const Rgba kRed{255, 0, 0, 255};
const Rgba kBlack{0, 0, 0, 255};

// Looks at red and green only: white and yellow pass, while the blue clear, black, plain red and
// plain green do not.
bool Lit(const Rgba& p)
{
    return p.r > 200 && p.g > 200;
}

// Starts a fresh plugin tree for each test and keeps pointers to the plugins the tests talk to.
// SetUp fills the pointers, and they are meant for use only until TearDown stops the tree.
class WidgetPictureFixture : public ::testing::Test
{
protected:
    ShaderTree tree;
    DX9::RendererDX* renderer = nullptr;
    Input* input = nullptr;
    GUI* gui = nullptr;
    FontManager* fonts = nullptr;
    TextureManager* textures = nullptr;
    std::vector<Rgba> pixels;

    void SetUp() override
    {
        // The list is static and outlives a test, so text drawn by an earlier test has to be
        // dropped here.
        BlockFont::s_Drawn.clear();
        tree.Start(::testing::UnitTest::GetInstance()->current_test_info()->name(), true, false,
                   [this](Plugins* root)
                   {
                       CreatePlugin<Resource>(root);
                       CreatePlugin<ResourceInstance>(root);
                       input = CreatePlugin<Input>(root);
                       gui = CreatePlugin<GUI>(root);
                       fonts = CreatePlugin<FontManager>(root);
                       // The block font goes under the font manager and the two texture classes
                       // under the texture manager, not under the root, because each manager is
                       // the parent of the classes it works with.
                       CreatePlugin<BlockFont>(fonts);
                       CreatePlugin<TextureImage>(root);
                       CreatePlugin<ImageManager>(root);
                       textures = CreatePlugin<TextureManager>(root);
                       CreatePlugin<DX9::TextureDX>(textures);
                       CreatePlugin<DX9::DynamicTextureDX>(textures);
                   });
        renderer = tree.renderer;
        tree.InitAll();
        // A fatal failure in SetUp makes gtest skip the test body, so no test draws on a device
        // that is not ready. TearDown still runs.
        ASSERT_TRUE(renderer->IsDeviceReady());
    }

    void TearDown() override { tree.Stop(); }

    GUIScreen& Root() { return *gui->GetRoot(); }

    // Draws frames until one is valid, at most six, and leaves the last one in pixels for At. Each
    // call replaces the previous picture, so a test checks one state before it renders the next.
    void Render(const std::string& name)
    {
        gui->Update();
        gui->Update();
        for (int attempt = 0; attempt < 6; ++attempt)
        {
            // Packed as alpha, red, green, blue: opaque blue, the same colour as kBlue. The two
            // have to change together.
            renderer->SetClearColor(0xFF0000FFu);
            renderer->Update();
            if (renderer->IsDrawValid())
                break;
            // The frame was not valid yet, so work waiting for the main thread is run before the
            // next attempt.
            renderer->ProcessMainThreadCalls(true);
        }
        pixels = ReadBackBuffer(renderer, name);
    }

    // Rows lie one after another from the top: At(10, 4) reads index 4 * 64 + 10 = 266. Render has
    // to run first, and both coordinates must be in 0..63, since nothing checks the index.
    Rgba At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * kSize + x]; }

    void MoveTo(int x, int y) { MovePointer(*input, x, y); }

    // A point-filtered texture whose w x h pixels come from the colour function.
    template <class Colour>
    DynamicTexture* MakeTexture(const char* name, uint32_t w, uint32_t h, Colour colour)
    {
        auto* texture = dynamic_cast<DynamicTexture*>(textures->CreateResource("DynamicTexture", name));
        // ASSERT_NE cannot be used in a function that returns a value, so the check is an EXPECT
        // and the null case returns by hand.
        EXPECT_NE(texture, nullptr);
        if (texture == nullptr)
            return nullptr;
        // Without blending between texels a cell keeps its exact colour when stretched, for
        // example 4 x 4 texels over a 20 x 20 button, and the tests can compare for equality.
        texture->Set("Filtering", SValue::FromInt(0));
        EXPECT_TRUE(texture->onLoad());
        TextureImagePtr image(TextureImage::New());
        EXPECT_TRUE(image->Create(w, h, 1, PF_RGBA, TT_2D, 1));
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
            {
                const Rgba c = colour(x, y);
                // Four bytes per texel and no padding between rows: in an image 30 wide, texel (3,
                // 2) starts at byte (2 * 30 + 3) * 4 = 252.
                uint8_t* texel = image->GetData() + (y * w + x) * 4;
                texel[0] = c.r;
                texel[1] = c.g;
                texel[2] = c.b;
                texel[3] = c.a;
            }
        texture->SetImage(*image);
        renderer->ProcessMainThreadCalls(true);
        return texture;
    }
};

} // namespace

TEST_F(WidgetPictureFixture, ARectangleFillsWholePixelsInsideItsBorderRing)
{
    auto* rect = new GUIRect("rect");
    Root().AddChild(rect);
    rect->m_Position = Vector2{5, 5};
    // Ten pixels from 5 cover 5..14. The ring lies outside that, at 4 and 15, and the clear starts
    // again at 3 and 16.
    rect->m_Size = Vector2{10, 10};
    rect->m_Color = Vector4{1, 0, 0, 1};
    rect->m_Flags = GUIBase::GUI_BORDER;
    Render("ui-gui-rect-border");
    // Walks the middle row and the middle column from edge to edge, so a fill that is one pixel
    // short at either end fails.
    for (int i = 5; i <= 14; ++i)
    {
        EXPECT_EQ(At(i, 10), kRed) << i;
        EXPECT_EQ(At(10, i), kRed) << i;
    }
    // The ring, whole pixels (a half-pixel shift would leave a mixed edge), then the clear.
    EXPECT_EQ(At(4, 10), kBlack);
    EXPECT_EQ(At(15, 10), kBlack);
    EXPECT_EQ(At(10, 4), kBlack);
    EXPECT_EQ(At(10, 15), kBlack);
    EXPECT_EQ(At(3, 10), kBlue);
    EXPECT_EQ(At(16, 10), kBlue);
}

TEST_F(WidgetPictureFixture, ACornerFrameDrawsTheTexturesFourCornerCells)
{
    // Nine cells of 10 x 10 texels. The corners have four different colours, so a swapped or
    // mirrored corner shows, and the dark grey of the other five differs from the blue clear.
    // Texel (25, 4) falls in cell 0 * 3 + 2 = 2, green.
    const Rgba cells[9] = {{255, 0, 0, 255},   {9, 9, 9, 255}, {0, 255, 0, 255},
                           {9, 9, 9, 255},     {9, 9, 9, 255}, {9, 9, 9, 255},
                           {255, 255, 0, 255}, {9, 9, 9, 255}, {255, 0, 255, 255}};
    DynamicTexture* texture =
        MakeTexture("frame", 30, 30, [&](uint32_t x, uint32_t y) { return cells[(y / 10) * 3 + x / 10]; });
    ASSERT_NE(texture, nullptr);
    auto* rect = new GUIRect("frame");
    Root().AddChild(rect);
    rect->m_Position = Vector2{2, 2};
    rect->m_Size = Vector2{60, 60};
    rect->m_Texture = texture;
    rect->m_CornerFrame = true;
    Render("ui-gui-corner-frame");
    // The rectangle covers 2..61, so each probe lies four pixels in from the two outer edges of
    // its corner.
    EXPECT_EQ(At(6, 6), cells[0]);
    EXPECT_EQ(At(57, 6), cells[2]);
    EXPECT_EQ(At(6, 57), cells[6]);
    EXPECT_EQ(At(57, 57), cells[8]);
    // Nothing between the corners: the clear shows at the middle of each edge.
    EXPECT_EQ(At(32, 4), kBlue);
    EXPECT_EQ(At(4, 32), kBlue);
    EXPECT_EQ(At(60, 32), kBlue);
    EXPECT_EQ(At(32, 60), kBlue);
    // The widget lets go of the texture before TearDown stops the tree that holds the texture
    // manager.
    rect->m_Texture = nullptr;
}

TEST_F(WidgetPictureFixture, ACentredCaptionIsCentredInItsRectangle)
{
    Font* blocks = MakeBlockFont(*fonts, "test/blocks", 10);
    ASSERT_NE(blocks, nullptr);
    auto* text = new GUITextRect("caption");
    Root().AddChild(text);
    text->m_Position = Vector2{2, 20};
    text->m_Size = Vector2{60, 20};
    // A fully transparent fill, so that the only lit pixels are those of the text.
    text->m_Color = Vector4{0, 0, 0, 0};
    text->m_Font = blocks;
    text->m_Text = "ab";
    text->m_TextColor = Vector4{1, 1, 1, 1};
    text->m_TextAlignment = GUIBase::ALIGN_HCENTER | GUIBase::ALIGN_VCENTER;
    Render("ui-gui-text-rect");
    // The range starts empty, right below left. If no pixel is lit it stays so, and the ASSERT_GE
    // below stops the test.
    int left = kSize;
    int right = -1;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            if (Lit(At(x, y)))
            {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_GE(right, left);
    // The rectangle spans 2 to 62 with its centre at 32. Two cells of 10 pixels should light
    // columns 22..41, and since right is the last lit column the middle is (22 + 41 + 1) / 2 = 32.
    EXPECT_NEAR((left + right + 1) * 0.5f, 32.0f, 1.0f);
    EXPECT_EQ(right - left + 1, 20);
}

TEST_F(WidgetPictureFixture, AButtonShowsItsNormalHoverAndPressedColours)
{
    auto* button = new GUIButton("button");
    Root().AddChild(button);
    button->m_Position = Vector2{20, 20};
    button->m_Size = Vector2{20, 20};
    button->m_Color = Vector4{1, 0, 0, 1};
    button->m_HoverColor = Vector4{0, 1, 0, 1};
    button->m_PressedColor = Vector4{1, 1, 0, 1};
    Render("ui-gui-button-normal");
    EXPECT_EQ(At(30, 30), kRed);
    MoveTo(30, 30);
    Render("ui-gui-button-hovered");
    EXPECT_EQ(At(30, 30), (Rgba{0, 255, 0, 255}));
    // The press goes straight to the root as a message with its point packed into one value. The
    // pointer still rests on the button from the move above.
    Root().OnInput(GUIBase::GUI_MOUSE_DOWN, 0, Input::PackWords(30, 30));
    Render("ui-gui-button-pressed");
    EXPECT_EQ(At(30, 30), (Rgba{255, 255, 0, 255}));
}

TEST_F(WidgetPictureFixture, ASelectedMenuButtonShowsItsHighlightTexture)
{
    DynamicTexture* normal = MakeTexture("normal", 4, 4,
                                         [](uint32_t, uint32_t) {
                                             return Rgba{90, 90, 90, 255};
                                         });
    DynamicTexture* highlight = MakeTexture("highlight", 4, 4,
                                            [](uint32_t, uint32_t) {
                                                return Rgba{255, 255, 0, 255};
                                            });
    auto* button = new GUIMenuButton("menu");
    Root().AddChild(button);
    button->m_Position = Vector2{20, 20};
    button->m_Size = Vector2{20, 20};
    button->m_NormalTexture = normal;
    button->m_HighlightTexture = highlight;
    Render("ui-gui-menu-button-normal");
    EXPECT_EQ(At(30, 30), (Rgba{90, 90, 90, 255}));
    // Nothing else changes between the two pictures, so the new colour can only come from the
    // selection.
    button->m_Selected = true;
    Render("ui-gui-menu-button-selected");
    EXPECT_EQ(At(30, 30), (Rgba{255, 255, 0, 255}));
    // The button goes while the tree still runs, so it no longer refers to the two textures when
    // the tree stops.
    delete button;
}

TEST_F(WidgetPictureFixture, AFullScreenRectangleCoversTheTarget)
{
    // Under a screen-sized element, as screens hold it (the root's own client area is empty).
    auto* screen = new GUIBase("screen");
    Root().AddChild(screen);
    screen->m_Size = Vector2{kSize, kSize};
    auto* backdrop = new GUIFullscreenRect("backdrop");
    screen->AddChild(backdrop);
    backdrop->m_KeepAspect = false;
    backdrop->m_Color = Vector4{0, 1, 0, 1};
    Render("ui-gui-fullscreen-rect");
    const Rgba green{0, 255, 0, 255};
    // The corner probes are the first and last pixels of the target, 0 and 63, so a shift or a gap
    // of a single pixel leaves blue in one of them.
    for (const auto& [x, y] :
         {std::pair{0, 0}, std::pair{63, 0}, std::pair{0, 63}, std::pair{63, 63}, std::pair{32, 32}})
        EXPECT_EQ(At(x, y), green) << x << "," << y;
}

TEST_F(WidgetPictureFixture, TheGraphShowsItsOutlineCurveAndLabels)
{
    Font* blocks = MakeBlockFont(*fonts, "test/blocks", 10);
    ASSERT_NE(blocks, nullptr);
    auto* graph = new GUILineGraph("graph");
    Root().AddChild(graph);
    graph->m_Position = Vector2{45, 20};
    graph->m_Size = Vector2{18, 40};
    // The largest sample, 16, sets the range. Four samples make three segments over 18 pixels, so
    // the flat one between the 8s spans roughly x = 51 to 57, and the probes at x = 52 hit it.
    graph->m_Samples = {0, 8, 8, 16}; // oldest first: the 8s sit at half height
    graph->SetFont(blocks);
    Render("ui-gui-line-graph");
    EXPECT_TRUE(Lit(At(45, 40))); // the outline's left side
    EXPECT_TRUE(Lit(At(55, 20))); // its top
    // The curve between the two 8s, at half the height (21 + 40 - 20 = 41).
    const Rgba curve = At(52, 41).g > 150 ? At(52, 41) : At(52, 40);
    // High green with low red tells the curve from the outline and the labels, which are high in
    // both.
    EXPECT_GT(curve.g, 150);
    EXPECT_LT(curve.r, 100);
    EXPECT_FALSE(At(52, 30).g > 150 && At(52, 30).r < 100); // no curve above it there
    // The range label "16 ms" starts 40 pixels left of the inner area, its baseline at the top.
    EXPECT_TRUE(Lit(At(10, 15)));
    // Block characters stand on their baseline, so a label with its baseline at 21 fills rows 11
    // to 20. Row 15 is inside it and row 22 below it.
    EXPECT_EQ(At(10, 22), kBlue); // between it and the next label down
    EXPECT_TRUE(Lit(At(10, 30)));
}

TEST_F(WidgetPictureFixture, TheProfilersDetailsPanelShowsWithThePointerOverTheGraph)
{
    Font* blocks = MakeBlockFont(*fonts, "test/blocks", 10);
    auto* view = new GUIProfiler("Profiler");
    Root().AddChild(view);
    view->SetFont(blocks);
    // No application here: the test sizes what the window's size would.
    view->m_Size = Vector2{64, 64};
    // The sizes fix the probes below: the graph ends at (52, 24), and the details panel has to
    // cover (32, 50) with its left border at x = 12.
    view->GetGraph()->m_Size = Vector2{40, 20};
    view->GetDetails()->m_Size = Vector2{40, 20};
    MoveTo(5, 2); // outside: no details
    Render("ui-gui-profiler-hidden");
    // The same pixel is read again once the pointer is over the graph, so the pair shows that the
    // panel appears because of the pointer.
    EXPECT_EQ(At(32, 50), kBlue);
    MoveTo(30, 10); // over the graph (12..52, 4..24)
    Render("ui-gui-profiler-details");
    const Rgba panel = At(32, 50);
    // Lower bounds instead of an exact colour. The clear has no red or green, so it cannot pass.
    EXPECT_GT(panel.r, 150);
    EXPECT_GT(panel.g, 150);
    EXPECT_EQ(At(12, 50), kBlack); // its border
}

} // namespace Keystone::Test
