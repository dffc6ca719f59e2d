// Pages written by the screen tool, drawn on the headless device through the 2D render context:
// three solid-colour button tiles slide in over 500 ms, easing out, and a fourth stands turned by
// 90 degrees with an offset. The pixels show where the file put them at 0, 250 and 500 ms (wrong
// key times, easing or offset turning move them), and the same page made by the tests' builder
// from the same atlas gives the same pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/render/dx9/DynamicTexturesDX.h"
#include "engine/render/image/TextureImage.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManagerLUA.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/engine/render/ShaderTree.h"
#include "tests/tools/ttr2/screens/SlidingPage.h"
#include "tests/ui/vector/VectorTestSupport.h"
#include "tests/ui/vector/gl/VectorPictureSupport.h"
#include "tools/ttr2/Atlas.h"
#include "tools/ttr2/ScreenJson.h"
#include "ui/vector/Controls.h"
#include "ui/vector/SpriteFL2.h"

namespace Keystone::Test
{

namespace
{


// What Shows expects in each channel of a pixel that only the clear has touched. The authored
// page's tile colours use just 0 and 255 in their channels, so none of them falls within the
// tolerance of 2 around this value.
constexpr uint8_t kGrey = 128;

// SetUp runs the tool on PageJson(), turns the packed picture into a texture and loads the written
// page into sprite, so a test body starts with a page it can instantiate. When an assertion in
// SetUp fails, gtest skips the body but still runs TearDown, which can then meet a sprite that was
// never loaded.
class Ttr2PictureTest : public ::testing::Test
{
protected:
    ShaderTree tree;
    DX9::RendererDX* renderer = nullptr;
    ResourceLoader* loader = nullptr;
    TextureManager* textures = nullptr;
    TestFrontEnd frontEnd;
    DynamicTexture* atlas = nullptr;
    Vec::SpriteFL2 sprite;

    // The page the tool builds for the test, and plugins of the test's own.
    virtual const char* PageJson() const { return kSlidingPage; }
    // Called before the fixture creates its own plugins, so whatever a derived fixture adds here
    // exists first.
    virtual void AddPlugins(Plugins*) {}

    void SetUp() override
    {
        // The 2D context is reached through static calls, so one left by an earlier test is
        // dropped before a new device starts.
        Vec::RenderContext2D::Destroy();
        // The callback has to run within Start, because loader is used right after it. SetUp runs
        // on a fully constructed object, so AddPlugins reaches the derived fixture's override.
        tree.Start(::testing::UnitTest::GetInstance()->current_test_info()->name(), true, false,
                   [this](Plugins* root)
                   {
                       AddPlugins(root);
                       loader = CreatePlugin<ResourceLoader>(root);
                       CreatePlugin<Resource>(root);
                       CreatePlugin<ResourceInstance>(root);
                       CreatePlugin<TextureImage>(root);
                       textures = CreatePlugin<TextureManager>(root);
                       // Created under the texture manager, not the root: MakeTexture later asks
                       // that manager for a "DynamicTexture" by name.
                       CreatePlugin<DX9::DynamicTextureDX>(textures);
                   });
        renderer = tree.renderer;
        // Set before InitAll starts the plugins. Nothing further down in SetUp waits for a
        // background load.
        ResourceLoader::SetNumThreads(0, loader);
        tree.InitAll();
        ASSERT_TRUE(renderer->IsDeviceReady());

        // The tool writes the page and its packed atlas where the game would look for them.
        const std::filesystem::path folder = tree.folder / "base" / "gui" / "test";
        std::filesystem::create_directories(folder);
        const std::filesystem::path json = tree.folder / "page.json";
        {
            // The file is closed before the tool opens it; text still in the stream's buffer would
            // otherwise be absent from the page the tool reads.
            FILE* out = std::fopen(json.c_str(), "wb");
            ASSERT_NE(out, nullptr);
            std::fputs(PageJson(), out);
            std::fclose(out);
        }
        std::string error;
        // The tool is given only the page's path. It puts the packed picture beside it under a
        // lower-case name, so "Page.ttr2" comes with "page.png", which is read back next.
        ASSERT_TRUE(Ttr2::BuildScreenFiles(json, folder / "Page.ttr2", error)) << error;
        Ttr2::Picture picture;
        ASSERT_TRUE(Ttr2::ReadPng((folder / "page.png").string(), picture, error)) << error;
        atlas = MakeTexture(picture);
        ASSERT_NE(atlas, nullptr);
        // The key is the texture name the page asks for while loading, so the entry must exist
        // before sprite.Load(). The texture id check at the end of SetUp proves that the lookup
        // found this atlas.
        frontEnd.textures["gui/Test/Page.png"] = atlas;

        sprite.SetName("gui/Test/Page");
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(sprite.Load());
        ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(sprite.GetTextureId(), int32_t(atlas->GetSerial()));
    }

    void TearDown() override
    {
        // The reverse of SetUp: the page is let go first, then the context, and the tree with the
        // renderer and texture manager goes last, so neither of the first two outlives the device.
        sprite.Unload();
        Vec::RenderContext2D::Destroy();
        tree.Stop();
    }

    // A point-filtered texture holding the tool's atlas picture.
    DynamicTexture* MakeTexture(const Ttr2::Picture& picture)
    {
        // A null result is left to the caller, whose assertion ends SetUp. The later EXPECT checks
        // only record a failure and carry on.
        auto* texture = dynamic_cast<DynamicTexture*>(textures->CreateResource("DynamicTexture", "page-atlas"));
        if (texture == nullptr)
            return nullptr;
        // Set before onLoad. Without filtering, a tile's edge texels are not blended with their
        // neighbours in the atlas, so the colour checks can sit close to an edge.
        texture->Set("Filtering", SValue::FromInt(0));
        EXPECT_TRUE(texture->onLoad());
        TextureImagePtr image(TextureImage::New());
        EXPECT_TRUE(image->Create(picture.width, picture.height, 1, PF_RGBA, TT_2D, 1));
        // The copy takes its length from the picture, so the image must have been created with the
        // same width and height and four bytes a pixel: a 10 x 6 picture would be 240 bytes.
        std::memcpy(image->GetData(), picture.rgba.data(), picture.rgba.size());
        texture->SetImage(*image);
        // Runs the calls queued for the main thread before the texture is handed out, so that
        // nothing is drawn while its upload is still waiting.
        renderer->ProcessMainThreadCalls(true);
        return texture;
    }

    // Clears to grey, draws the item through the context, flushes and reads the picture back;
    // the texts of the drawing frame are noted in queuedTexts.
    std::vector<std::string> queuedTexts;
    // Drawing does not move time on: the item is shown at whatever moment Advance or Play left it.
    // The text list is cleared inside the callback, so it holds the last drawn frame alone and
    // never adds up over several renders.
    std::vector<Rgba> Render(const std::string& name, Vec::FlashItem& item)
    {
        return RenderVectorPicture(renderer, "ttr2-" + name,
                                   [&](Vec::RenderContext2D& context)
                                   {
                                       item.Draw(&context, Vec::TransformFL2{});
                                       queuedTexts.clear();
                                       for (const auto& text : context.GetTexts())
                                           queuedTexts.push_back(text.text);
                                   });
    }
};

::testing::AssertionResult Shows(const std::vector<Rgba>& pixels, int x, int y, int r, int g, int b)
{
    // Pixels are stored row by row in a picture 64 wide: (12, 20) is entry 20 * 64 + 12 = 1292.
    // Nothing checks the range, so x has to lie in 0 to 63 and y within the picture.
    const Rgba got = pixels[std::size_t(y) * 64 + std::size_t(x)];
    // A difference of up to 2 in a channel passes, which absorbs rounding in the blending and the
    // read-back.
    if (std::abs(got.r - r) <= 2 && std::abs(got.g - g) <= 2 && std::abs(got.b - b) <= 2)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at (" << x << ", " << y << ") got " << got << ", want " << r << " " << g
                                         << " " << b;
}

::testing::AssertionResult IsBackground(const std::vector<Rgba>& pixels, int x, int y)
{
    return Shows(pixels, x, y, kGrey, kGrey, kGrey);
}

// The expected place, worked out apart from the player: the fraction f = n / d becomes f * (2 -
// f), quick at first and slowing to the end. For 250 of 500 ms, f is 0.5 and the result 0.75, so a
// move from -20 to 12 stands at -20 + 32 * 0.75 = 4. d must not be zero.
float EaseOut(float s, float e, float n, float d)
{
    const float f = n / d;
    return s + (e - s) * f * (2.0f - f);
}

// Takes the whole time in a single update with no drawing in between; Play is the variant with
// many short frames.
void Advance(Vec::FlashItem& item, uint32_t ms)
{
    uint32_t dt = ms;
    item.Update(dt);
}

} // namespace

TEST_F(Ttr2PictureTest, ButtonTilesSlideInAsAuthored)
{
    // Symbol 0 is the page's container. The instance belongs to the test, which gives it back with
    // Release at the end.
    auto* page = dynamic_cast<Vec::FlashContainer*>(sprite.InstantiateSymbol(0));
    ASSERT_NE(page, nullptr);

    const auto start = Render("slide-0ms", *page);
    for (const SlidingButton& button : kSlidingButtons)
        EXPECT_TRUE(IsBackground(start, button.endX, button.row)) << "nothing has arrived at 0 ms";

    // The same instance is carried on from one picture to the next, so two steps of 250 ms add up
    // to the full slide of 500 ms.
    Advance(*page, 250);
    const auto half = Render("slide-250ms", *page);
    for (const SlidingButton& button : kSlidingButtons)
    {
        // Eased out, three quarters of the way at half the time; the linear halfway place (at
        // least 8 pixels behind) shows the background.
        const int eased = int(std::lround(EaseOut(kSlidingStartX, float(button.endX), 250.0f, 500.0f)));
        // Where a player that ignored the easing would have put the tile, used below to show that
        // it is not there.
        const int linear = int(std::lround(kSlidingStartX + (float(button.endX) - kSlidingStartX) * 0.5f));
        EXPECT_TRUE(Shows(half, eased, button.row, button.r, button.g, button.b));
        // A tile centred on the linear place would start 5 pixels to its left, so the probe at 4
        // to the left would hit it. The eased tile is at least 8 further on and starts 3 to the
        // right of the linear place. The probe is left out when that linear tile would begin
        // outside the picture.
        if (linear - 5 >= 0)
        {
            EXPECT_TRUE(IsBackground(half, linear - 4, button.row)) << "linear place " << linear;
        }
        // Tiles are 6 high and end 3 below their centre, so 4 below is clear wherever the tile
        // stands along its row.
        EXPECT_TRUE(IsBackground(half, button.endX, button.row + 4));
    }

    Advance(*page, 250);
    const auto end = Render("slide-500ms", *page);
    for (const SlidingButton& button : kSlidingButtons)
    {
        EXPECT_TRUE(Shows(end, button.endX, button.row, button.r, button.g, button.b));
        // The tile's authored size, 10 x 6 about its centre.
        EXPECT_TRUE(Shows(end, button.endX - 4, button.row - 2, button.r, button.g, button.b));
        // The tile covers endX - 5 to endX + 4 and row - 3 to row + 2. The two probes at opposite
        // corners lie just inside that box and the two background probes just outside, so a wrong
        // size or pivot fails one of them.
        EXPECT_TRUE(Shows(end, button.endX + 4, button.row + 2, button.r, button.g, button.b));
        EXPECT_TRUE(IsBackground(end, button.endX - 7, button.row));
        EXPECT_TRUE(IsBackground(end, button.endX, button.row - 5));
    }
    page->Release();
}

TEST_F(Ttr2PictureTest, ATurnedTileLandsWhereTheJsonPutIt)
{
    auto* page = dynamic_cast<Vec::FlashContainer*>(sprite.InstantiateSymbol(0));
    ASSERT_NE(page, nullptr);
    // Drawn without any Advance, so the turned tile has to be in place from the first frame.
    const auto pixels = Render("turned", *page);
    // The offset (8, 0) turned by 90 degrees moves the centre to (40, 58); the tile stands 6
    // wide and 10 tall there.
    EXPECT_TRUE(Shows(pixels, 40, 58, 255, 0, 0));
    // About (40, 58) the turned tile covers x 37 to 42 and y 53 to 62, so these two probes are
    // near opposite corners. The one at (35, 58) would be inside a tile still 10 wide.
    EXPECT_TRUE(Shows(pixels, 38, 54, 255, 0, 0));
    EXPECT_TRUE(Shows(pixels, 41, 62, 255, 0, 0));
    EXPECT_TRUE(IsBackground(pixels, 35, 58)) << "turned: 6 wide, not 10";
    // Unturned, the offset would have put it at (48, 50); untouched, at (40, 50).
    EXPECT_TRUE(IsBackground(pixels, 48, 50));
    // A tile left at (40, 50) would reach down to y 52, whereas the turned one begins at 53; row
    // 51 tells them apart.
    EXPECT_TRUE(IsBackground(pixels, 40, 51));
    page->Release();
}

// The same page made in memory by the tests' builder, with the tiles the tool packed (their
// atlas corners taken from the loaded file), draws the same pixels at every time.
TEST_F(Ttr2PictureTest, TheBuildersPageDrawsTheSamePixels)
{
    auto* page = dynamic_cast<Vec::FlashContainer*>(sprite.InstantiateSymbol(0));
    ASSERT_NE(page, nullptr);

    // The builder's page names the same texture by its serial, so both pages sample one atlas and
    // a difference can only come from the page data.
    VectorBuilder file(int32_t(atlas->GetSerial()));
    Vec::TileFL2* tiles[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        // Relies on the tool numbering the three button faces as timelines 0 to 2, with the tile
        // as the target of the first key on the first layer.
        const Vec::AnimFL2* face = sprite.GetTimeline(i);
        ASSERT_NE(face, nullptr);
        ASSERT_FALSE(face->m_Layers.empty());
        ASSERT_FALSE(face->m_Layers[0].keys.empty());
        const auto* loaded = dynamic_cast<const Vec::TileFL2*>(face->m_Layers[0].keys[0].target);
        ASSERT_NE(loaded, nullptr);
        tiles[i] = file.Tile(10, 6);
        tiles[i]->m_Quad = loaded->m_Quad;
    }
    Vec::FlashButton* buttons[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        // One layer and no length: a still face. The bounds start at (-5, -3) and measure 10 x 6,
        // which centres them on the button's origin.
        Vec::AnimFL2* up = file.Timeline(0, false, 1, {-5, -3, 10, 6});
        VectorBuilder::Key(up, 0, tiles[i], 0, Vec::TransformFL2{});
        buttons[i] = file.Button({up});
    }
    Vec::AnimFL2* open = file.Timeline(500, false, 4, {0, 0, 64, 64});
    Vec::AnimFL2* idle = file.Timeline(0, true, 0);
    Vec::AnimFL2* close = file.Timeline(0, false, 0);
    Vec::FlashContainer* proto = file.Container({open, idle, close});
    for (int i = 0; i < 3; ++i)
    {
        const SlidingButton& b = kSlidingButtons[i];
        proto->AddChild(Vec::KIND_BUTTON, b.name, nullptr, buttons[i]->m_SymbolIndex);
        // The easing sits on the key that a move starts from. The key at 500 ms has no move after
        // it and is linear. Child and keys carry the same instance name and symbol.
        VectorBuilder::Key(open, std::size_t(i), buttons[i], 0, At(kSlidingStartX, float(b.row)), Vec::EASE_OUT, b.name);
        VectorBuilder::Key(open, std::size_t(i), buttons[i], 500, At(float(b.endX), float(b.row)), Vec::EASE_LINEAR, b.name);
    }
    proto->AddChild(Vec::KIND_BUTTON, "TURNED", nullptr, buttons[0]->m_SymbolIndex);
    Vec::TransformFL2 turned = At(40, 50);
    turned.rotZ = 90.0f;
    turned.offsetX = 8.0f;
    VectorBuilder::Key(open, 3, buttons[0], 0, turned, Vec::EASE_LINEAR, "TURNED");
    // Linking comes once all timelines, buttons and children are in place, and before the clone
    // that is played. Only the clone is released here, not the prototype.
    file.Link();
    auto* built = static_cast<Vec::FlashContainer*>(proto->Clone());
    ASSERT_NE(built, nullptr);

    for (uint32_t ms : {0u, 250u, 500u})
    {
        if (ms > 0)
        {
            // Both pages take equal steps, so each pair of pictures shows the same moment. The
            // first round skips the step and compares them at 0 ms.
            Advance(*page, 250);
            Advance(*built, 250);
        }
        const auto fromFile = Render("file-" + std::to_string(ms) + "ms", *page);
        const auto fromBuilder = Render("builder-" + std::to_string(ms) + "ms", *built);
        // Pixels are compared exactly, without the tolerance Shows allows, because both pictures
        // come from the same renderer. Alpha is not compared.
        int differing = 0;
        for (std::size_t p = 0; p < fromFile.size(); ++p)
            if (fromFile[p].r != fromBuilder[p].r || fromFile[p].g != fromBuilder[p].g ||
                fromFile[p].b != fromBuilder[p].b)
                ++differing;
        EXPECT_EQ(differing, 0) << "at " << ms << " ms";
    }
    built->Release();
    page->Release();
}

// ---- A screen author's page ---------------------------------------------------------------------

namespace
{

// A localised title, three buttons sliding in over 500 ms (the first with a highlighted and a
// pressed look), a volume slider whose knob runs 40 pixels along a 1,000 ms track, and a closing
// timeline of 200 ms.
const char* const kAuthoredPage = R"({
  "frameRate": 30,
  "tiles": [
    {"name": "red", "colour": "#ff0000", "size": [10, 6], "pivot": [5, 3]},
    {"name": "green", "colour": "#00ff00", "size": [10, 6], "pivot": [5, 3]},
    {"name": "blue", "colour": "#0000ff", "size": [10, 6], "pivot": [5, 3]},
    {"name": "yellow", "colour": "#ffff00", "size": [10, 6], "pivot": [5, 3]},
    {"name": "white", "colour": "#ffffff", "size": [10, 6], "pivot": [5, 3]},
    {"name": "knob", "colour": "#ff00ff", "size": [4, 4], "pivot": [2, 2]}
  ],
  "timelines": [
    {"name": "play_up", "layers": [{"name": "face", "keys": [{"frame": 0, "tile": "red"}]}]},
    {"name": "play_over", "layers": [{"name": "face", "keys": [{"frame": 0, "tile": "yellow"}]}]},
    {"name": "play_pressed", "layers": [{"name": "face", "keys": [{"frame": 0, "tile": "white"}, {"frame": 3, "tile": "white"}]}]},
    {"name": "options_up", "layers": [{"name": "face", "keys": [{"frame": 0, "tile": "green"}]}]},
    {"name": "exit_up", "layers": [{"name": "face", "keys": [{"frame": 0, "tile": "blue"}]}]},
    {"name": "track", "layers": [{"name": "knob", "keys": [{"frame": 0, "tile": "knob", "position": [0, 0]},
                                                           {"frame": 30, "tile": "knob", "position": [40, 0]}]}]},
    {"name": "open", "layers": [
      {"name": "title", "keys": [{"frame": 0, "symbol": "Title", "instance": "TITLE", "position": [32, 6]}]},
      {"name": "A", "keys": [{"frame": 0, "easing": "out", "symbol": "Play", "instance": "PLAY", "position": [-20, 20]},
                             {"frame": 15, "symbol": "Play", "instance": "PLAY", "position": [12, 20]}]},
      {"name": "B", "keys": [{"frame": 0, "easing": "out", "symbol": "Options", "instance": "OPTIONS", "position": [-20, 30]},
                             {"frame": 15, "symbol": "Options", "instance": "OPTIONS", "position": [32, 30]}]},
      {"name": "C", "keys": [{"frame": 0, "easing": "out", "symbol": "Exit", "instance": "EXIT", "position": [-20, 40]},
                             {"frame": 15, "symbol": "Exit", "instance": "EXIT", "position": [52, 40]}]},
      {"name": "V", "keys": [{"frame": 0, "symbol": "Volume", "instance": "VOLUME", "position": [10, 54]}]}
    ]},
    {"name": "idle", "loop": true, "layers": [
      {"name": "title", "keys": [{"frame": 0, "symbol": "Title", "instance": "TITLE", "position": [32, 6]}]},
      {"name": "A", "keys": [{"frame": 0, "symbol": "Play", "instance": "PLAY", "position": [12, 20]}]},
      {"name": "B", "keys": [{"frame": 0, "symbol": "Options", "instance": "OPTIONS", "position": [32, 30]}]},
      {"name": "C", "keys": [{"frame": 0, "symbol": "Exit", "instance": "EXIT", "position": [52, 40]}]},
      {"name": "V", "keys": [{"frame": 0, "symbol": "Volume", "instance": "VOLUME", "position": [10, 54]}]}
    ]},
    {"name": "close", "layers": [
      {"name": "A", "keys": [{"frame": 0, "symbol": "Play", "instance": "PLAY", "position": [12, 20]},
                             {"frame": 6, "symbol": "Play", "instance": "PLAY", "position": [-20, 20]}]}
    ]}
  ],
  "symbols": [
    {"slot": 0, "type": "container", "page": true,
     "children": [{"name": "TITLE", "symbol": "Title"}, {"name": "PLAY", "symbol": "Play"},
                  {"name": "OPTIONS", "symbol": "Options"}, {"name": "EXIT", "symbol": "Exit"},
                  {"name": "VOLUME", "symbol": "Volume"}],
     "states": [{"timeline": "open", "bounds": [0, 0, 64, 64]}, {"timeline": "idle"}, {"timeline": "close"}]},
    {"slot": 1, "name": "Play", "type": "button",
     "states": [{"timeline": "play_up", "bounds": [-5, -3, 10, 6]}, null, {"timeline": "play_over"}, {"timeline": "play_pressed"}]},
    {"slot": 2, "name": "Options", "type": "button", "states": [{"timeline": "options_up", "bounds": [-5, -3, 10, 6]}]},
    {"slot": 3, "name": "Exit", "type": "button", "states": [{"timeline": "exit_up", "bounds": [-5, -3, 10, 6]}]},
    {"slot": 4, "name": "Volume", "type": "slider", "timeline": "track", "bounds": [0, -2, 40, 4]},
    {"slot": 5, "name": "Title", "type": "label", "text": "TITLE", "box": [-30, -5, 60, 10], "face": "menu", "size": 8,
     "alignment": 0, "colour": "#ffffffff"}
  ]
})";

// The translator's script the text service reads.
const char* const kTexts = "MenuTexts = { TITLE = 'Ember Tide' }";

// Runs the same fixture on the authored page, with script plugins added and the front end's text
// lookup answered from a Lua table.
class Ttr2AuthoredPageTest : public Ttr2PictureTest
{
protected:
    ScriptManager* scripts = nullptr;

    const char* PageJson() const override { return kAuthoredPage; }
    void AddPlugins(Plugins* root) override
    {
        CreatePlugin<ScriptManager>(root);
        CreatePlugin<ScriptKernel>(root);
        scripts = CreatePlugin<ScriptManagerLUA>(root);
    }

    void SetUp() override
    {
        Ttr2PictureTest::SetUp();
        // A fatal failure in the base SetUp only leaves that function. Without this check the
        // lines below would use script plugins that may not be there.
        if (HasFatalFailure())
            return;
        // Defines the table before anything can ask for a text.
        scripts->Run(kTexts, nullptr, false, 0.0f);
        frontEnd.texts = [this](const char* key)
        {
            const std::string expression = std::string("MenuTexts['") + key + "']"; // plain keys
            // The expression is evaluated on each call and nothing is kept, so a changed table
            // entry is seen at the next lookup. TITLE becomes MenuTexts['TITLE'], which gives
            // "Ember Tide".
            const SValue value = scripts->Eval(expression.c_str(), nullptr);
            // A key with no entry yields a void value and is returned itself as the text.
            return value.GetType() == VT_VOID ? std::string(key) : value.ToStdString();
        };
    }
};

// Steps by frames of 16 ms and draws each with a null context, so the drawing side of the item
// runs without a picture. The time is rounded up to whole frames: 200 ms becomes 13 frames, or 208
// ms, while 800 ms is exactly 50.
void Play(Vec::FlashItem& item, uint32_t ms)
{
    for (uint32_t t = 0; t < ms; t += 16)
    {
        uint32_t dt = 16;
        item.Update(dt);
        item.Draw(nullptr, Vec::TransformFL2{});
    }
}

} // namespace

TEST_F(Ttr2AuthoredPageTest, APageOpensShowsItsLocalisedTitleDrivesItsControlsAndCloses)
{
    // The page comes through the front end's cache, as the game loads its screens.
    Vec::ResourceCache cache;
    ::testing::internal::CaptureStdout();
    auto* file = dynamic_cast<Vec::SpriteFL2*>(cache.GetResource(Vec::SpriteFL2::kTypeName, "gui/Test/Page"));
    ::testing::internal::GetCapturedStdout();
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->IsLoaded());
    auto* page = dynamic_cast<Vec::FlashContainer*>(file->InstantiateSymbol(0));
    ASSERT_NE(page, nullptr);
    RecordingDelegate events;
    // The page holds a pointer to this local, so it must be released before the function ends.
    page->SetDelegate(&events);
    auto* title = dynamic_cast<Vec::FlashLabel*>(page->FindChild("TITLE"));
    ASSERT_NE(title, nullptr);
    title->m_Localise = true; // the front end's part: the title's text is a key
    // State 0 is the opening timeline. It is started after the delegate is set, so its events are
    // recorded from the beginning.
    page->SetState(0);

    const auto start = Render("authored-0ms", *page);
    EXPECT_EQ(queuedTexts, std::vector<std::string>{"Ember Tide"});
    EXPECT_TRUE(IsBackground(start, 12, 20));
    Advance(*page, 250);
    const auto half = Render("authored-250ms", *page);
    // The expected centre is x = 4, three quarters of the way from -20 to 12.
    EXPECT_TRUE(Shows(half, int(std::lround(EaseOut(-20, 12, 250, 500))), 20, 255, 0, 0));
    Advance(*page, 250);
    const auto open = Render("authored-500ms", *page);
    // Frame 15 at 30 frames a second is 500 ms, so the three buttons now stand at their last keys.
    EXPECT_TRUE(Shows(open, 12, 20, 255, 0, 0));
    EXPECT_TRUE(Shows(open, 32, 30, 0, 255, 0));
    EXPECT_TRUE(Shows(open, 52, 40, 0, 0, 255));
    EXPECT_TRUE(Shows(open, 10, 54, 255, 0, 255)) << "the knob at the track's start";
    EXPECT_EQ(events.Count(Vec::MENU_CONTAINER_FINISHED), 1);

    // A changed entry shows on the next frame.
    scripts->Run("MenuTexts.TITLE = 'Ember Tide II'", nullptr, false, 0.0f);
    // Only the text list matters here, and no time passes: the title has to be looked up again
    // when it is drawn.
    Render("authored-retitled", *page);
    EXPECT_EQ(queuedTexts, std::vector<std::string>{"Ember Tide II"});

    auto* play = dynamic_cast<Vec::FlashButton*>(page->FindChild("PLAY"));
    ASSERT_NE(play, nullptr);
    // The button's states are listed as up, an empty one, over and pressed, which makes the
    // highlight yellow and the press white. The opening's last key and the idle timeline both hold
    // the button at (12, 20), so the probe suits either.
    play->SetState(Vec::FlashButton::STATE_HIGHLIGHTED);
    EXPECT_TRUE(Shows(Render("authored-highlighted", *page), 12, 20, 255, 255, 0));
    play->SetState(Vec::FlashButton::STATE_PRESSED);
    EXPECT_TRUE(Shows(Render("authored-pressed", *page), 12, 20, 255, 255, 255));
    // The pressed face has its last key at frame 3, which is 100 ms, so 208 ms of play takes it
    // past its end.
    Play(*page, 200);
    EXPECT_EQ(play->GetState(), Vec::FlashButton::STATE_HIGHLIGHTED) << "pressing returns to the highlight";

    auto* volume = dynamic_cast<Vec::FlashSlider*>(page->FindChild("VOLUME"));
    ASSERT_NE(volume, nullptr);
    volume->m_Value = 0.5f;
    Play(*page, 800);
    // Half of the 1,000 ms track is 500 ms. There the knob is 20 of its 40 pixels along, and with
    // the slider placed at x = 10 it shows at x = 30.
    EXPECT_EQ(volume->m_Player.m_Time, 500u);
    const auto eased = Render("authored-volume-half", *page);
    EXPECT_TRUE(Shows(eased, 30, 54, 255, 0, 255)) << "the knob halfway along";
    EXPECT_TRUE(IsBackground(eased, 10, 54));
    EXPECT_GT(events.Count(Vec::MENU_SLIDER_MOVING), 0);

    // Drops the opening's events so that the counts below cover the closing alone.
    events.events.clear();
    page->SetState(2);
    // Closing lasts 6 frames, or 200 ms. Playing twice that long would let a repeated finish event
    // show up in the count.
    Play(*page, 400);
    EXPECT_EQ(events.Count(Vec::MENU_CONTAINER_STATE), 1);
    EXPECT_EQ(events.Count(Vec::MENU_CONTAINER_FINISHED), 1) << "closing finishes once";
    page->Release();
}

} // namespace Keystone::Test
