// Text on the headless device: the built-in font's glyphs land in their boxes below the cap
// height, fromTop moves the first line's capitals to the given y, a line feed steps one line
// height, every preloaded character leaves ink in its cell, and glyphs refilled straight into a
// page's device texture are there again after a device reset. The pictures are saved.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/render/image/ImageBlitter.h"
#include "engine/render/image/TextureImage.h"
#include "engine/render/dx9/DynamicTexturesDX.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManager.h"
#include "engine/script/ScriptManagerLUA.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/engine/render/ShaderTree.h"
#include "tests/engine/resources/ResourceTestAccess.h"
#include "ui/fonts/Font.h"
#include "ui/fonts/IFontFT.h"

namespace Keystone::Test
{

namespace
{

// Loads fonts on the test thread, draws short strings into a 704 by 64 back buffer and judges the
// result by which pixels of the read-back picture are lit. SetUp builds the plugin tree, Ready
// finds a font and has Settle pump its loading, and Draw renders a callback and returns the pixels
// that LitIn and FirstLitRow examine. A font has to be settled before it is measured or drawn, and
// settled again once new characters or a device reset leave glyphs to refill.
constexpr uint16_t kWidth = 704;
constexpr uint16_t kHeight = 64;

class TextPictureFixture : public ::testing::Test
{
protected:
    ShaderTree tree;
    DX9::RendererDX* renderer = nullptr;
    ResourceLoader* loader = nullptr;
    FontManager* fonts = nullptr;
    LogCapture log{LogCapture::Levels::AsSet};

    void SetUp() override
    {
        // Start runs the callback before it returns: loader and fonts are set inside it and loader
        // is used right afterwards. The files must be written in there too, ahead of InitAll.
        tree.Start(::testing::UnitTest::GetInstance()->current_test_info()->name(), true, false,
                   [this](Plugins* root)
                   {
                       // Definitions are read when the managers start: one TrueType font.
                       std::ifstream face("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
                       // The face is read whole as bytes. If the system has no such file the
                       // string is just empty, and the failure shows later, in the test that loads
                       // ui/title.
                       tree.WriteBaseFile("fonts/DejaVuSans.ttf", std::string(std::istreambuf_iterator<char>(face),
                                                                             std::istreambuf_iterator<char>()));
                       tree.WriteBaseFile("resources/Font.xml",
                                          "<Font><Att Name=\"Name\" Val=\"ui/title\"/><Att Name=\"TypeName\" "
                                          "Val=\"Font\"/><Att Name=\"FileName\" Val=\"fonts/DejaVuSans.ttf\"/>"
                                          "<Att Name=\"Size\" Val=\"14\"/></Font>\n");
                       CreatePlugin<ScriptManager>(root);
                       CreatePlugin<ScriptKernel>(root);
                       CreatePlugin<ScriptManagerLUA>(root);
                       loader = CreatePlugin<ResourceLoader>(root);
                       CreatePlugin<Resource>(root);
                       CreatePlugin<ResourceInstance>(root);
                       CreatePlugin<TextureImage>(root);
                       CreatePlugin<ImageBlitter>(root);
                       TextureManager* textures = CreatePlugin<TextureManager>(root);
                       // Created under the texture manager, not under the root like the other
                       // plugins here.
                       CreatePlugin<DX9::DynamicTextureDX>(textures);
                       fonts = CreatePlugin<FontManager>(root);
                   });
        renderer = tree.renderer;
        // Lit indexes the read-back pixels as y * kWidth + x, so the back buffer must have exactly
        // this size.
        renderer->SetAppliedWindowState(kWidth, kHeight, 0, false);
        // With no loader threads a load runs only when Settle asks for it, which keeps the order
        // of work the same on each run.
        ResourceLoader::SetNumThreads(0, loader);
        loader->SetLoadDelay(0);
        tree.InitAll();
        // A fatal failure in SetUp makes gtest skip the test body, so no test draws without a
        // device; TearDown still runs.
        ASSERT_TRUE(renderer->IsDeviceReady());
    }

    void TearDown() override { tree.Stop(); }

    // Runs six fixed rounds and does not stop at a loaded font, because it must also carry out
    // glyph refills for a font loaded long ago. Within a round the loads come before the font's
    // update, and the textures and the renderer's queued calls come last, so each step can use
    // what the one before produced.
    void Settle(Font* font)
    {
        for (int i = 0; i < 6; ++i)
        {
            font->Touch();
            loader->Update();
            while (ResourceLoaderTestAccess::RunOneLoad(*loader))
            {
            }
            font->Update();
            if (ResourceManager* textures = TextureManager::Get())
                textures->Update();
            renderer->ProcessMainThreadCalls(true);
        }
    }

    // Draws in one frame on black until the built-in shading's variant exists, then reads back.
    std::vector<Rgba> Draw(const std::string& name, const std::function<void()>& draw)
    {
        // The callback may run up to six times, so it must be repeatable. The states are set anew
        // on each attempt, after the frame's Update, and the queued calls run between attempts so
        // that the next one can become valid.
        for (int attempt = 0; attempt < 6; ++attempt)
        {
            renderer->SetClearColor(0xFF000000u);
            renderer->Update();
            renderer->SetScreenSpace2D(true);
            renderer->SetBlendMode(kBlendBlend);
            renderer->SetDepthFunc(CMP_ALWAYS);
            draw();
            if (renderer->IsDrawValid())
                break;
            renderer->ProcessMainThreadCalls(true);
        }
        // Not fatal: ASSERT needs a void function, and this way the picture is still read back
        // when no attempt was valid.
        EXPECT_TRUE(renderer->IsDrawValid());
        return ReadBackBuffer(renderer, name);
    }

    // Outside the picture counts as dark, so callers may pass boxes that cross the edge. The text
    // is white on black, so red alone tells; a faint edge pixel of 40 or less is not ink.
    static bool Lit(const std::vector<Rgba>& pixels, int x, int y)
    {
        if (x < 0 || y < 0 || x >= kWidth || y >= kHeight)
            return false;
        return pixels[static_cast<std::size_t>(y) * kWidth + x].r > 40;
    }

    // The right and bottom bounds are exclusive: y to y + 1 is a single row, and an empty or
    // reversed range gives 0.
    static int LitIn(const std::vector<Rgba>& pixels, int x0, int y0, int x1, int y1)
    {
        int lit = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                lit += Lit(pixels, x, y) ? 1 : 0;
        return lit;
    }

    // Gives -1 when the columns hold no ink, which then fails the callers' comparisons.
    static int FirstLitRow(const std::vector<Rgba>& pixels, int x0, int x1)
    {
        for (int y = 0; y < kHeight; ++y)
            if (LitIn(pixels, x0, y, x1, y + 1) > 0)
                return y;
        return -1;
    }

    // Needs no entry in Font.xml; the one SetUp writes defines only ui/title.
    Font* Builtin14() { return Ready("internal/font14"); }

    // GetImpl is checked, and should be fetched by tests, only after Settle has run the loads.
    Font* Ready(const char* name)
    {
        Font* font = fonts->FindFont(name);
        EXPECT_NE(font, nullptr);
        Settle(font);
        EXPECT_NE(font->GetImpl(), nullptr);
        return font;
    }
};

} // namespace

TEST_F(TextPictureFixture, GlyphsSitInTheirBoxesOnTheBaselineAndNothingAboveTheCaps)
{
    Font* font = Builtin14();
    auto* impl = dynamic_cast<IFontFT*>(font->GetImpl());
    ASSERT_NE(impl, nullptr);
    const IFontFT::Glyph a = impl->GetGlyph('A');
    const IFontFT::Glyph b = impl->GetGlyph('B');
    const Vector2 at{8, 30};
    const auto pixels = Draw("ui-text-ab", [&] { font->DrawText("AB", Vector4{1, 1, 1, 1}, at); });
    // The pen starts at x = 8 on baseline 30. B's box is offset by A's plain advance, so the pair
    // is expected without kerning.
    const int ax = 8 + a.bearingX;
    const int bx = 8 + a.advance + b.bearingX;
    // More lit pixels than the box is wide means that a single filled row is not enough to pass.
    EXPECT_GT(LitIn(pixels, ax, 30 + a.offsetY, ax + a.width, 30 + a.offsetY + a.height), a.width);
    EXPECT_GT(LitIn(pixels, bx, 30 + b.offsetY, bx + b.width, 30 + b.offsetY + b.height), b.width);
    // One row of slack is left for soft edges: with a cap height of 10, capTop is 20 and rows 0 to
    // 18 must be dark.
    const int capTop = 30 - static_cast<int>(impl->GetCapHeight());
    EXPECT_EQ(LitIn(pixels, 0, 0, kWidth, capTop - 1), 0);
    EXPECT_EQ(LitIn(pixels, 0, 0, ax - 1, kHeight), 0);
    EXPECT_EQ(LitIn(pixels, 0, 31, kWidth, kHeight), 0); // capitals end on the baseline
    EXPECT_FALSE(log.Contains("ERROR")) << ::testing::PrintToString(log.Lines());
}

// Refills go straight to the page's device texture (and its own image): a device copy made again
// after a reset holds them, and the page is refilled.
TEST_F(TextPictureFixture, GlyphsRefilledStraightToTheDeviceComeBackAfterADeviceReset)
{
    Font* font = Builtin14();
    auto* impl = dynamic_cast<IFontFT*>(font->GetImpl());
    ASSERT_NE(impl, nullptr);
    auto* page = dynamic_cast<DynamicTexture*>(TextureManager::Get()->FindResource("_int/fnts/0"));
    ASSERT_NE(page, nullptr);
    // The page must already be on the device, or the new glyphs would simply arrive with its first
    // upload and the direct refill would go untested.
    ASSERT_TRUE(page->IsDeviceReady());
    // Latin-1 capitals outside the preloaded set: first used now, when the page is on the device.
    const char* text = "\xC0\xC9\xCE";
    // The width is dropped; the call makes the font meet the new characters, and Settle then gets
    // them into the page.
    impl->GetTextWidth(text);
    Settle(font);
    const Vector2 at{8, 30};
    auto draw = [&] { font->DrawText(text, Vector4{1, 1, 1, 1}, at); };
    EXPECT_GT(LitIn(Draw("ui-text-refill-before-reset", draw), 0, 0, 60, kHeight), 20);

    // Only this page goes through the loss and reset, not the whole renderer.
    page->OnDeviceLost();
    page->OnDeviceReset();
    // Asked before Settle, whose rounds do the refill.
    EXPECT_TRUE(IFontFT::IsAtlasPageDirty(0));
    Settle(font);
    EXPECT_GT(LitIn(Draw("ui-text-refill-after-reset", draw), 0, 0, 60, kHeight), 20);
    EXPECT_FALSE(log.Contains("ERROR")) << ::testing::PrintToString(log.Lines());
}

TEST_F(TextPictureFixture, FromTopPutsTheCapitalsAtTheGivenRowAndALineFeedStepsOneLine)
{
    Font* font = Builtin14();
    const auto top = Draw("ui-text-from-top", [&] { font->DrawText("H", Vector4{1, 1, 1, 1}, Vector2{8, 10}, true); });
    const int first = FirstLitRow(top, 0, kWidth);
    // With fromTop the y is the top of the capitals, not the baseline. A blank picture gives -1
    // and fails as well.
    EXPECT_NEAR(first, 10, 1);

    const auto lines = Draw("ui-text-two-lines",
                            [&] { font->DrawText("H\nH", Vector4{1, 1, 1, 1}, Vector2{8, 4}, true); });
    // Both lines start at x = 8; the second's capitals one rounded line height lower.
    const int firstLine = FirstLitRow(lines, 0, kWidth);
    int secondLine = -1;
    // Looks for a lit row under a dark one, starting below the first H. If that begins at row 4,
    // the search starts at 16 and should stop at 18, a step of 14.
    for (int y = firstLine + 12; y < kHeight; ++y)
        if (LitIn(lines, 0, y, kWidth, y + 1) > 0 && LitIn(lines, 0, y - 1, kWidth, y) == 0)
        {
            secondLine = y;
            break;
        }
    EXPECT_EQ(secondLine - firstLine, 14);
    // The second H must not continue to the right of the first.
    EXPECT_EQ(LitIn(lines, 20, 0, kWidth, kHeight), 0);
}

TEST_F(TextPictureFixture, EveryPreloadedCharacterLeavesInkInItsCell)
{
    Font* font = Builtin14();
    auto* impl = dynamic_cast<IFontFT*>(font->GetImpl());
    ASSERT_NE(impl, nullptr);
    const std::string text = IFontFT::kPreloadSet;
    const int advance = impl->GetGlyph('A').advance; // a monospaced face: one cell per character
    // Keeps the whole string on the picture, with 4 pixels to spare on either side. With an
    // advance of 8, 87 characters just fit: 8 + 696 = 704.
    ASSERT_LE(8 + advance * static_cast<int>(text.size()), static_cast<int>(kWidth));
    const auto pixels =
        Draw("ui-text-preload-set", [&] { font->DrawText(text.c_str(), Vector4{1, 1, 1, 1}, Vector2{4, 40}); });
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const int x0 = 4 + advance * static_cast<int>(i);
        // Each cell needs ink, so the preload set cannot contain a space.
        EXPECT_GT(LitIn(pixels, x0, 20, x0 + advance, 50), 0) << "'" << text[i] << "' at " << i;
    }
}

TEST_F(TextPictureFixture, AScriptResizesADefinedFontAndItsLineStandsOverTwiceAsTallAsTheSmallBuiltins)
{
    Font* title = fonts->FindFont("ui/title");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->IsStoreable());
    ScriptManager* scripts = ScriptManager::Get();
    ASSERT_NE(scripts, nullptr);
    scripts->Run("this.Size = 32\nthis.SuperSample = 5", title, false, 0.0f);
    EXPECT_EQ(title->Get("Size").ToInt(), 32);
    // The setter limits the value: 5 is written and 2 comes back, while Size is kept as given.
    EXPECT_EQ(title->Get("SuperSample").ToInt(), 2);
    // Settled only after the script ran, so the font is built at the new size.
    Ready("ui/title");
    Font* small = Ready("internal/font10");
    ASSERT_NE(title->GetImpl(), nullptr);
    EXPECT_FLOAT_EQ(title->GetLineHeight(), 32.0f);
    const auto pixels = Draw("ui-text-script-sized",
                             [&]
                             {
                                 title->DrawText("Title", Vector4{1, 1, 1, 1}, Vector2{4, 40});
                                 small->DrawText("Title", Vector4{1, 1, 1, 1}, Vector2{300, 40});
                             });
    // Height in rows from the first lit one to the last, both included: rows 12 to 20 give 9, no
    // ink gives 0. The two ranges below leave columns 290 to 295 out, between the words.
    auto rowSpan = [&](int x0, int x1)
    {
        int first = -1, last = -1;
        for (int y = 0; y < kHeight; ++y)
            if (LitIn(pixels, x0, y, x1, y + 1) > 0)
            {
                if (first < 0)
                    first = y;
                last = y;
            }
        return first < 0 ? 0 : last - first + 1;
    };
    const int big = rowSpan(0, 290);
    const int little = rowSpan(296, kWidth);
    // Without this, a missing small word would let any ink in the big one pass.
    ASSERT_GT(little, 0);
    EXPECT_GT(big, 2 * little);
}

} // namespace Keystone::Test
