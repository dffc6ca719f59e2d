// The HUD's mission panel drawn by the GUI on a headless GL device (llvmpipe through EGL) on a
// 480 x 270 screen (a quarter of the 1080-line layout): a survival wave's banner, a Kill
// objective's banner with its counter row, and an objective's timer, each pictured (saved under
// the build folder) beside the same screen with the part taken away. Without the HUD's images
// the strips, plates and icons are plain quads (the last case brings the shipped ones); the texts
// are the built-in face.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/kernel/Input.h"
#include "engine/render/dx9/DynamicTexturesDX.h"
#include "engine/render/dx9/TextureDX.h"
#include "engine/render/image/ImageBlitter.h"
#include "engine/render/image/ImageManager.h"
#include "engine/render/image/TextureImage.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceLoader.h"
#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/GUIObjectives.h"
#include "game/frontend/GUIScreenEdgeIndicators.h"
#include "game/frontend/HUDDrawing.h"
#include "game/frontend/MenuFont.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/engine/render/ShaderTree.h"
#include "tests/engine/resources/ResourceTestAccess.h"
#include "tests/game/frontend/gl/FrontEndPicturePlugins.h"
#include "ui/fonts/Font.h"
#include "ui/fonts/IFontFT.h"
#include "ui/gui/GUI.h"

namespace Keystone::Test
{
namespace
{

constexpr uint16_t kPanelWidth = 480;
constexpr uint16_t kPanelHeight = 270;

// The panel drawing a description the test gives instead of the game's.
class ShownObjectives : public GUIObjectives
{
public:
    void Draw() override { DrawInfo(info); }
    ObjectiveDisplayInfo info;
};

// The screen-edge indicators of targets the test gives, seen from the origin through a
// view-projection that maps world x and y straight to the device square.
class ShownIndicators : public GUIBase
{
public:
    void Draw() override { GUIScreenEdgeIndicators::DrawScreenEdgeIndicators(Matrix4{}, targets, Vector3{0, 0, 0}); }
    std::vector<IndicatorTarget> targets;
};

// A text the test gives drawn in the font it gives.
class ShownText : public GUIBase
{
public:
    void Draw() override
    {
        if (font != nullptr)
            font->DrawText(text.c_str(), Vector4{1, 1, 1, 1}, at);
    }
    Font* font = nullptr;
    std::string text;
    Vector2 at;
};

// A screen rectangle (pixels, inclusive).
struct PanelBox
{
    int x0, y0, x1, y1;
};

class ObjectivesPanelPictureTest : public ::testing::Test
{
protected:
    ShaderTree tree;
    GUI* gui = nullptr;
    ResourceLoader* loader = nullptr;
    GUIBase* screen = nullptr;
    ShownObjectives* panel = nullptr;
    ShownIndicators* indicators = nullptr;

    void SetUp() override
    {
        tree.Start("objectives-panel", true, false,
                   [this](Plugins* root) { AddFrontEndPicturePlugins(root, loader, gui); });
        tree.renderer->SetAppliedWindowState(kPanelWidth, kPanelHeight, 0, false);
        ResourceLoader::SetNumThreads(0, loader);
        loader->SetLoadDelay(0);
        tree.InitAll();
        ASSERT_TRUE(tree.renderer->IsDeviceReady());
        // The panel covers its parent, a screen-sized element.
        screen = new GUIBase("Screen");
        screen->m_Size = Vector2{float(kPanelWidth), float(kPanelHeight)};
        gui->GetRoot()->AddChild(screen);
        panel = new ShownObjectives();
        screen->AddChild(panel);
        indicators = new ShownIndicators();
        gui->GetRoot()->AddChild(indicators);
    }

    void TearDown() override { tree.Stop(); }

    // The HUD's images as the game ships them.
    void ShipImages()
    {
        const std::filesystem::path shipped =
            std::filesystem::path(KS_TEST_DATA_DIR) / ".." / ".." / "data" / "base" / "gui" / "ingame";
        std::filesystem::create_directories(tree.folder / "base" / "gui");
        std::filesystem::copy(shipped, tree.folder / "base" / "gui" / "ingame");
    }

    // The HUD's font files as the game ships them.
    void ShipFonts()
    {
        const std::filesystem::path shipped =
            std::filesystem::path(KS_TEST_DATA_DIR) / ".." / ".." / "data" / "base" / "fonts";
        std::filesystem::create_directories(tree.folder / "base");
        std::filesystem::copy(shipped, tree.folder / "base" / "fonts");
    }

    // Runs what the loader and the device queued (the built-in face, its glyph pages).
    void Settle()
    {
        for (int i = 0; i < 6; ++i)
        {
            for (const char* name : {FontManager::kBuiltinNames[0], FontManager::kBuiltinNames[1],
                                     FontManager::kBuiltinNames[2], "gui/objcounter/28", "gui/objcounter/32",
                                     "gui/timer/64", "gui/timer/32"})
                if (Font* font = FontManager::Get()->FindFont(name))
                {
                    font->Touch();
                    font->Update();
                }
            loader->Update();
            while (ResourceLoaderTestAccess::RunOneLoad(*loader))
            {
            }
            if (ResourceManager* textures = TextureManager::Get())
                textures->Update();
            tree.renderer->ProcessMainThreadCalls(true);
        }
    }

    // The description drawn on black (a few frames: the banner fades in, the glyphs load).
    std::vector<Rgba> Picture(const ObjectiveDisplayInfo& info, const std::string& name)
    {
        panel->info = info;
        for (int frame = 0; frame < 40; ++frame)
        {
            gui->Update();
            tree.renderer->SetClearColor(0xFF000000u);
            tree.renderer->Update();
            Settle();
        }
        EXPECT_TRUE(tree.renderer->IsDrawValid());
        return ReadBackBuffer(tree.renderer, "game-frontend-objectives/" + name);
    }

    // The authored rectangle (1080-line layout) on this screen: x from the screen's centre when
    // centred, else from the timer's column at 40.
    static PanelBox Box(float x0, float y0, float x1, float y1, bool centred)
    {
        const float s = float(kPanelHeight) / 1080.0f;
        const float ox = centred ? float(kPanelWidth) * 0.5f : 40.0f * s;
        const float oy = 90.0f * s;
        return {std::max(0, int(ox + x0 * s)), std::max(0, int(oy + y0 * s)),
                std::min(kPanelWidth - 1, int(ox + x1 * s)), std::min(kPanelHeight - 1, int(oy + y1 * s))};
    }

    // Pixels of the box that differ between the pictures.
    static int Changed(const std::vector<Rgba>& a, const std::vector<Rgba>& b, const PanelBox& box)
    {
        int changed = 0;
        for (int y = box.y0; y <= box.y1; ++y)
            for (int x = box.x0; x <= box.x1; ++x)
            {
                const Rgba& p = a[size_t(y) * kPanelWidth + size_t(x)];
                const Rgba& q = b[size_t(y) * kPanelWidth + size_t(x)];
                changed += std::abs(int(p.r) - int(q.r)) + std::abs(int(p.g) - int(q.g)) + std::abs(int(p.b) - int(q.b)) > 24;
            }
        return changed;
    }

    // Pixels of the box that pass the test.
    template <typename Test>
    static int Count(const std::vector<Rgba>& pixels, const PanelBox& box, Test test)
    {
        int count = 0;
        for (int y = box.y0; y <= box.y1; ++y)
            for (int x = box.x0; x <= box.x1; ++x)
                count += test(pixels[size_t(y) * kPanelWidth + size_t(x)]) ? 1 : 0;
        return count;
    }

    // Pixels of the box in the red of the survival, Kill and Destroy banners (1, 0.48, 0.48).
    static int Red(const std::vector<Rgba>& pixels, const PanelBox& box)
    {
        int count = 0;
        for (int y = box.y0; y <= box.y1; ++y)
            for (int x = box.x0; x <= box.x1; ++x)
            {
                const Rgba& p = pixels[size_t(y) * kPanelWidth + size_t(x)];
                count += p.r > 180 && p.g > 50 && p.g < 170 && p.b > 50 && p.b < 170 && std::abs(int(p.g) - int(p.b)) < 30;
            }
        return count;
    }
};

TEST_F(ObjectivesPanelPictureTest, ASurvivalWavesTitleStandsInTheBannerAtTheTop)
{
    ObjectiveDisplayInfo wave;
    wave.Kind = GUIObjectives::kKindSurvival;
    wave.Text = "Wave 3";
    const std::vector<Rgba> shown = Picture(wave, "survival-wave");
    ObjectiveDisplayInfo untitled = wave;
    untitled.Text.clear();
    const std::vector<Rgba> bare = Picture(untitled, "survival-untitled");
    ObjectiveDisplayInfo none;
    const std::vector<Rgba> nothing = Picture(none, "nothing");

    // The title's letters in the banner's red, about the screen's centre, within the strip (at a
    // quarter of their 1080-line size on this screen).
    const PanelBox title = Box(-120.0f, -40.0f, 120.0f, 12.0f, true);
    EXPECT_GT(Red(shown, title), 5) << "no title in the banner";
    EXPECT_EQ(Red(bare, title), 0);
    EXPECT_GT(Changed(shown, bare, title), 20);
    // Nothing to show: the whole screen stays as it was cleared.
    EXPECT_EQ(Changed(nothing, std::vector<Rgba>(nothing.size(), Rgba{0, 0, 0, 255}),
                      PanelBox{0, 0, kPanelWidth - 1, kPanelHeight - 1}),
              0);
    // The banner stays clear of the lower screen.
    EXPECT_EQ(Changed(shown, nothing, PanelBox{0, kPanelHeight / 2, kPanelWidth - 1, kPanelHeight - 1}), 0);
}

TEST_F(ObjectivesPanelPictureTest, AKillObjectiveShowsItsTextAndTheCreaturesLeftByType)
{
    ObjectiveDisplayInfo kill;
    kill.Kind = GUIObjectives::kKindKill;
    kill.Text = "Kill every creature\n";
    kill.RemainingByType = {{5, 7}, {6, 12}};
    const std::vector<Rgba> shown = Picture(kill, "kill-counters");
    ObjectiveDisplayInfo fewer = kill;
    fewer.RemainingByType = {{5, 3}, {6, 12}};
    const std::vector<Rgba> later = Picture(fewer, "kill-counters-later");
    ObjectiveDisplayInfo hidden = kill;
    hidden.ShowCounters = false; // the screen's edges show the creatures instead
    const std::vector<Rgba> bare = Picture(hidden, "kill-no-counters");

    EXPECT_GT(Red(shown, Box(-300.0f, -40.0f, 300.0f, 12.0f, true)), 20) << "no objective text";
    // Two rows, one per creature type, at the top left below the banner's height.
    const PanelBox firstRow = Box(-15.0f, -42.0f, 129.0f, 10.0f, false);
    const PanelBox secondRow = Box(-15.0f, 38.0f, 129.0f, 90.0f, false);
    EXPECT_GT(Changed(shown, bare, firstRow), 40) << "no first counter row";
    EXPECT_GT(Changed(shown, bare, secondRow), 40) << "no second counter row";
    // A kill changes the first row's number only.
    const PanelBox firstNumber = Box(59.0f, -30.0f, 129.0f, 10.0f, false);
    EXPECT_GT(Changed(shown, later, firstNumber), 0) << "the count drawn stayed";
    EXPECT_EQ(Changed(shown, later, secondRow), 0);
}

TEST_F(ObjectivesPanelPictureTest, ARunningClockShowsItsSecondsInPlaceOfTheCounters)
{
    ObjectiveDisplayInfo timed;
    timed.Kind = GUIObjectives::kKindArea;
    timed.Text = "Hold the barn";
    timed.Timer = 42.5f;
    timed.RemainingByType = {{5, 7}};
    const std::vector<Rgba> first = Picture(timed, "timer");
    timed.Timer = 17.25f;
    const std::vector<Rgba> second = Picture(timed, "timer-later");
    ObjectiveDisplayInfo untimed = timed;
    untimed.Timer = -10.0f;
    const std::vector<Rgba> bare = Picture(untimed, "timer-none");

    // The plate and its digits at the top left; a new time, other digits.
    const PanelBox clock = Box(-25.0f, -62.0f, 231.0f, 66.0f, false);
    EXPECT_GT(Changed(first, bare, clock), 100) << "no timer";
    EXPECT_GT(Changed(first, second, Box(75.0f, -40.0f, 231.0f, 40.0f, false)), 0) << "the digits stayed";
    // An area objective's banner is pale, not red; counters are for Kill objectives only.
    EXPECT_EQ(Red(bare, Box(-300.0f, -40.0f, 300.0f, 12.0f, true)), 0);
    ObjectiveDisplayInfo area;
    area.Text = "Hold the barn";
    area.Kind = GUIObjectives::kKindArea;
    EXPECT_EQ(Changed(bare, Picture(area, "area-no-counters"), Box(-15.0f, -42.0f, 129.0f, 90.0f, false)), 0);
}

// The clock in the shipped timer faces: the seconds' last digit and the hundredths, each found
// as what changes when only it changes, stand side by side, the hundredths right of every
// seconds digit, with one to three digits of seconds.
TEST_F(ObjectivesPanelPictureTest, TheClocksHundredthsStandRightOfItsSecondsInTheShippedFaces)
{
    ShipFonts();
    ObjectiveDisplayInfo timed;
    timed.Kind = GUIObjectives::kKindArea;
    timed.Text = "Hold";
    // The columns a change shows in: leftmost and rightmost.
    auto columns = [](const std::vector<Rgba>& a, const std::vector<Rgba>& b, int& first, int& last)
    {
        first = kPanelWidth;
        last = -1;
        for (int y = 0; y < kPanelHeight; ++y)
            for (int x = 0; x < kPanelWidth; ++x)
            {
                const Rgba& p = a[size_t(y) * kPanelWidth + size_t(x)];
                const Rgba& q = b[size_t(y) * kPanelWidth + size_t(x)];
                if (std::abs(int(p.r) - int(q.r)) + std::abs(int(p.g) - int(q.g)) + std::abs(int(p.b) - int(q.b)) > 24)
                {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
            }
    };
    // Each time is drawn twice, so that the clock's colour (red while it does not run down) is
    // the same in every picture compared.
    auto clock = [&](float time, const std::string& name)
    {
        timed.Timer = time + 1.0f;
        Picture(timed, name + "-before");
        timed.Timer = time;
        return Picture(timed, name);
    };
    for (const float seconds : {8.0f, 58.0f, 108.0f})
    {
        const std::string name = "timer-digits-" + std::to_string(int(seconds));
        const std::vector<Rgba> base = clock(seconds, name);
        const std::vector<Rgba> nextSecond = clock(seconds + 1.0f, name + "-next-second");
        const std::vector<Rgba> cents = clock(seconds + 0.11f, name + "-cents");
        int secondsFirst = 0, secondsLast = 0, centsFirst = 0, centsLast = 0;
        columns(base, nextSecond, secondsFirst, secondsLast);
        columns(base, cents, centsFirst, centsLast);
        ASSERT_GE(secondsLast, 0) << name << ": no seconds";
        ASSERT_GE(centsLast, 0) << name << ": no hundredths";
        EXPECT_LT(secondsLast, centsFirst) << name << ": the hundredths overlap the seconds";
        // Both on the timer's plate (256 authored units from -25).
        EXPECT_LE(centsLast, Box(-25.0f, 0.0f, 231.0f, 0.0f, false).x1) << name;
    }
}

// The HUD's faces draw every glyph of their texts, the zeros too: the timer's "10.00" and the
// clip count's "30". Glyphs go onto a glyph page while it is already on the device (a zero is
// the first glyph a face rasterises after the set every face loads as it opens) and are written
// straight into its device copy; no later upload of the page may take them back, whichever
// frame the texture manager's own update comes in. Each face opens afresh in its case, the
// second beside the pages the first left.
TEST_F(ObjectivesPanelPictureTest, TheHUDFacesDrawEveryGlyphTheZerosToo)
{
    ShipFonts();
    struct Case
    {
        const char* name;
        const char* file;
        Font* (*face)();
        const char* text;
        float size;
    };
    const Case cases[] = {
        {"timer-face-ten-seconds", "fonts/LCD2N___.ttf", [] { return GetHUDTimerFont(64); }, "10.00", 64.0f},
        {"clip-count-thirty", "fonts/CREABBB_.ttf", [] { return GetMenuFont(18.0f, 0); }, "30", 18.0f},
    };
    auto* shown = new ShownText();
    gui->GetRoot()->AddChild(shown);
    shown->at = Vector2{16.0f, 150.0f};
    tree.renderer->SetClearColor(0xFF000000u);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(FileSystem::Get()->Exists(c.file)) << "no face to draw in";
        shown->font = c.face();
        ASSERT_NE(shown->font, nullptr);
        shown->text = c.text;
        // Frames as the game runs them: every plugin of the tree in its order (the device's
        // queue, the draw, then the managers, each updating its resources at its own pace), the
        // loads queued so far run between them as the loader's threads would.
        for (int frame = 0; frame < 60; ++frame)
        {
            tree.root->Update();
            loader->Update();
            while (ResourceLoaderTestAccess::RunOneLoad(*loader))
            {
            }
        }
        EXPECT_TRUE(tree.renderer->IsDrawValid());
        const std::vector<Rgba> pixels =
            ReadBackBuffer(tree.renderer, std::string("game-frontend-objectives/") + c.name);
        auto* face = dynamic_cast<IFontFT*>(shown->font->GetImpl());
        ASSERT_NE(face, nullptr) << "the face did not open";
        // Each character's cell, from the pen's place to the next: inked.
        const auto lit = [](const Rgba& p) { return p.r > 100 && p.g > 100 && p.b > 100; };
        int pen = 16;
        for (const char* t = c.text; *t != '\0'; ++t)
        {
            const int advance = face->GetGlyph(uint8_t(*t)).advance;
            ASSERT_GT(advance, 2) << "'" << *t << "'";
            const PanelBox cell{pen, 150 - int(c.size), pen + advance - 1, 150 + int(c.size) / 4};
            EXPECT_GT(Count(pixels, cell, lit), 3) << "no ink for '" << *t << "' at x " << pen;
            pen += advance;
        }
    }
}

TEST_F(ObjectivesPanelPictureTest, TheShippedImagesGiveTheIconAndTheStrip)
{
    ShipImages();
    ObjectiveDisplayInfo kill;
    kill.Kind = GUIObjectives::kKindKill;
    kill.Text = "Kill every creature";
    const std::vector<Rgba> shown = Picture(kill, "kill-shipped-images");
    // The images the banner drew with (each is asked for as it is first drawn).
    for (const char* image : {GetHUDTextureFile(HUD_TEXTURE_STRIP), GetHUDTextureFile(HUD_TEXTURE_ICON_ATLAS)})
    {
        TextureResourceBase* texture = GetGUITexture(image);
        ASSERT_NE(texture, nullptr) << image;
        EXPECT_TRUE(texture->IsReady()) << image << " did not load";
    }
    // The icon's cell is the atlas's red cross, not a plain white quad, left of the text.
    const PanelBox icon = Box(-260.0f, -41.0f, -40.0f, 23.0f, true);
    int white = 0;
    for (int y = icon.y0; y <= icon.y1; ++y)
        for (int x = icon.x0; x <= icon.x1; ++x)
        {
            const Rgba& p = shown[size_t(y) * kPanelWidth + size_t(x)];
            white += p.r > 240 && p.g > 240 && p.b > 240;
        }
    EXPECT_EQ(white, 0);
    EXPECT_GT(Red(shown, icon), 4) << "no cross in the icon's place";
}

TEST_F(ObjectivesPanelPictureTest, ChainedKillsShowTheComboNearTheBottomRightUntilTheComboTimeRunsOut)
{
    // Three kills in a row (a combo count of 2), half a second after the latest; the combo
    // counter shows whatever the banner does (here none).
    ObjectiveDisplayInfo combo;
    combo.ComboCount = 2;
    combo.ComboAge = 0.5f;
    combo.ComboTime = 3.0f;
    const std::vector<Rgba> shown = Picture(combo, "combo");
    ObjectiveDisplayInfo two = combo;
    two.ComboCount = 1; // two kills make no combo yet
    const std::vector<Rgba> none = Picture(two, "combo-two-kills");
    ObjectiveDisplayInfo more = combo;
    more.ComboCount = 7;
    const std::vector<Rgba> eight = Picture(more, "combo-eight");
    ObjectiveDisplayInfo fading = combo;
    fading.ComboAge = 2.8f; // the last half second: 0.4 opaque
    const std::vector<Rgba> faded = Picture(fading, "combo-fading");
    ObjectiveDisplayInfo over = combo;
    over.ComboAge = 3.0f;
    const std::vector<Rgba> gone = Picture(over, "combo-over");

    const std::vector<Rgba> black(shown.size(), Rgba{0, 0, 0, 255});
    // The texts at their fonts' size: the number stands left of the word, however long it is.
    const PanelBox corner{0, kPanelHeight - 230, kPanelWidth - 1, kPanelHeight - 170};
    const auto white = [](const Rgba& p) { return p.r > 200 && p.g > 200 && p.b > 200; };
    EXPECT_GT(Count(shown, corner, white), 20) << "no combo counter";
    EXPECT_EQ(Changed(none, black, PanelBox{0, 0, kPanelWidth - 1, kPanelHeight - 1}), 0);
    EXPECT_EQ(Changed(gone, black, PanelBox{0, 0, kPanelWidth - 1, kPanelHeight - 1}), 0);
    // The count is drawn: another combo, other digits; the word stays.
    EXPECT_GT(Changed(shown, eight, corner), 0);
    // Fading: dimmer letters in the same place.
    EXPECT_EQ(Count(faded, corner, white), 0);
    EXPECT_GT(Changed(faded, black, corner), 10);
    // Nothing of it outside the corner.
    EXPECT_EQ(Changed(shown, black, PanelBox{0, 0, kPanelWidth - 1, corner.y0 - 1}), 0);
}

TEST_F(ObjectivesPanelPictureTest, ABossFightShowsOneHealthBarPerBossInPlaceOfTheRows)
{
    ShipImages();
    // Two boss spawners on a 270-line screen: b = (0.25 + 1) / 2, segments of 200 pixels, bars
    // 160 wide and 20 high from x = (480 - 400) / 2 + 20, 40 pixels below the panel's scaled top.
    ObjectiveDisplayInfo boss;
    boss.Kind = GUIObjectives::kKindKill;
    boss.Text = "Kill the boss";
    boss.IsBoss = true;
    boss.RemainingByType = {{33, 1}, {28, 1}};
    boss.Bosses = {BossBarInfo{33, true, 0.75f}, BossBarInfo{28, false, 0.0f}};
    const std::vector<Rgba> shown = Picture(boss, "boss-bars");
    ObjectiveDisplayInfo rows = boss;
    rows.IsBoss = false;
    rows.Bosses.clear();
    const std::vector<Rgba> counters = Picture(rows, "boss-as-rows");
    ObjectiveDisplayInfo healed = boss;
    healed.Bosses[0].Fraction = 1.5f; // above the maximum: a full bar, no further
    const std::vector<Rgba> full = Picture(healed, "boss-bars-full");

    const int top = int(90.0f * 0.25f + 40.0f);
    const PanelBox firstBar{62, top + 3, 218, top + 17};
    const PanelBox secondBar{262, top + 3, 418, top + 17};
    const PanelBox filled{62, top + 3, 60 + 120 - 3, top + 17};
    const PanelBox emptied{60 + 120 + 3, top + 3, 218, top + 17};
    const auto filling = [](const Rgba& p) { return p.r > 140 && p.g < 60 && p.b < 60; };
    EXPECT_GT(Count(shown, filled, filling), (filled.x1 - filled.x0) * 8) << "no filling for the boss's health";
    EXPECT_EQ(Count(shown, emptied, filling), 0) << "the filling passed the boss's health";
    EXPECT_EQ(Count(shown, secondBar, filling), 0) << "a boss not spawned yet has no filling";
    EXPECT_GT(Count(full, emptied, filling), (emptied.x1 - emptied.x0) * 8);
    EXPECT_EQ(Count(full, PanelBox{222, top, 250, top + 20}, filling), 0);
    // Background and frame over both bars; the counter rows' place at the left stays clear.
    EXPECT_GT(Changed(shown, counters, secondBar), 100);
    EXPECT_GT(Changed(shown, counters, firstBar), 100);
    EXPECT_EQ(Changed(shown, std::vector<Rgba>(shown.size(), Rgba{0, 0, 0, 255}), Box(-15.0f, 38.0f, 129.0f, 90.0f, false)),
              0);
    // The frames tell the boss kinds apart: the farm boss's gold beside the mars boss's orange.
    const auto gold = [](const Rgba& p) { return p.r > 190 && p.g > 150 && p.g < 190 && p.b < 90; };
    const auto orange = [](const Rgba& p) { return p.r > 200 && p.g > 70 && p.g < 110 && p.b < 60; };
    EXPECT_GT(Count(shown, PanelBox{60, top, 220, top + 20}, gold), 20);
    EXPECT_GT(Count(shown, PanelBox{260, top, 420, top + 20}, orange), 20);
}

// Indicators of targets out of view: a creature to kill straight right of the player, a map
// actor to protect below, at half health; one inside the view shows nothing.
TEST_F(ObjectivesPanelPictureTest, TargetsOutOfViewGetAnIconAndArrowAtTheScreensEdge)
{
    ShipImages();
    IndicatorTarget creature; // creature type 5: its cell starts row 1
    creature.IconIndex = 5 + 27;
    creature.WorldPosition = Vector3{3.0f, 0.0f, 0.0f};
    creature.Tint = Vector4{1, 0, 0, 1};
    IndicatorTarget barn;
    barn.IconIndex = 6;
    barn.WorldPosition = Vector3{0.0f, -3.0f, 0.0f};
    barn.Tint = Vector4{1, 1, 0, 1};
    barn.HealthFraction = 0.5f;
    IndicatorTarget inView = creature;
    inView.WorldPosition = Vector3{0.5f, 0.2f, 0.0f};

    const ObjectiveDisplayInfo nothing;
    indicators->targets = {inView};
    const std::vector<Rgba> inside = Picture(nothing, "indicator-in-view");
    indicators->targets = {creature, barn, inView};
    const std::vector<Rgba> shown = Picture(nothing, "indicators");
    indicators->targets.clear();
    const std::vector<Rgba> black(shown.size(), Rgba{0, 0, 0, 255});
    const PanelBox screen{0, 0, kPanelWidth - 1, kPanelHeight - 1};
    EXPECT_EQ(Changed(inside, black, screen), 0) << "a target in view has an indicator";

    // The creature: 64-pixel icon (3 units away) moved in from the right edge by 48, halfway
    // down; its green head in the icon, its red arrow's tip beyond it to the right.
    const int cx = kPanelWidth - 48, cy = kPanelHeight / 2;
    const auto green = [](const Rgba& p) { return p.g > 150 && p.r < 180 && p.r > 100 && p.b < 150; };
    const auto red = [](const Rgba& p) { return p.r > 200 && p.g < 60 && p.b < 60; };
    const auto yellow = [](const Rgba& p) { return p.r > 200 && p.g > 200 && p.b < 60; };
    EXPECT_GT(Count(shown, PanelBox{cx - 16, cy - 16, cx + 16, cy + 16}, green), 50) << "no creature icon";
    EXPECT_GT(Count(shown, PanelBox{cx + 33, cy - 30, kPanelWidth - 1, cy + 30}, red), 10) << "no arrow to the right";
    EXPECT_EQ(Count(shown, PanelBox{0, cy - 30, cx - 40, cy + 30}, red), 0);
    // The barn: at the bottom edge, its arrow pointing down in yellow, its bar above the icon
    // (the bottom is too near), filled green over its left half.
    const int bx = kPanelWidth / 2, by = kPanelHeight - 48;
    EXPECT_GT(Count(shown, PanelBox{bx - 30, by + 33, bx + 30, kPanelHeight - 1}, yellow), 10) << "no arrow down";
    const auto filling = [](const Rgba& p) { return p.g > 200 && p.r < 120 && p.b < 120; };
    const int barY = by - int(0.65f * 64.0f);
    EXPECT_GT(Count(shown, PanelBox{bx - 30, barY - 6, bx - 2, barY + 6}, filling), 40) << "no health filling";
    EXPECT_EQ(Count(shown, PanelBox{bx + 2, barY - 6, bx + 30, barY + 6}, filling), 0) << "the filling passed half";
    EXPECT_EQ(Count(shown, PanelBox{bx - 40, by + 10, bx + 40, kPanelHeight - 1}, filling), 0);
}

} // namespace
} // namespace Keystone::Test
