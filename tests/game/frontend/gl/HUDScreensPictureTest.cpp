// The pause menu, the connection popup, the notice and the chat with its network overlay drawn by
// the GUI on a headless GL device (llvmpipe through EGL) on a 640 x 360 screen over a grey scene,
// each pictured (saved under the build folder) beside the same screen without it. The pause page
// is the demo's screen file; without the HUD's images their quads are plain white; the texts are
// the built-in face.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/audio/SoundManager.h"
#include "engine/kernel/ScriptValue.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/ResourceLoader.h"
#include "game/frontend/GUIChat.h"
#include "game/frontend/GUIModalPopup.h"
#include "game/frontend/GUINotice.h"
#include "game/frontend/GUIPause.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "game/net/NetworkManager.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/engine/render/ShaderTree.h"
#include "tests/engine/resources/ResourceTestAccess.h"
#include "tests/game/frontend/GameRootSupport.h"
#include "tests/support/PngWriter.h"
#include "tests/game/frontend/gl/FrontEndPicturePlugins.h"
#include "ui/fonts/Font.h"
#include "ui/gui/GUI.h"
#include "ui/gui/GUIRect.h"
#include "ui/vector/Containers.h"
#include "ui/vector/RenderContext2D.h"

namespace Keystone::Test
{
namespace
{

namespace Vec = LatticeFramework;

constexpr uint16_t kScreenWidth = 640;
constexpr uint16_t kScreenHeight = 360;
constexpr uint32_t kSceneGrey = 0xFF808080u;

struct ScreenBox
{
    int x0, y0, x1, y1;
};

// The pages' 1920 x 1080 canvas fitted to the screen (each page drawn at 1280 x 720 and scaled by
// 1.5 onto it), nothing else of a menu.
class PictureMenuHost : public IPauseMenuHost
{
public:
    void Update() override {}
    void Draw() override {}
    int32_t GetPopupKind() const override { return 0; }
    void ShowPopup(const char*, int32_t, Callback, Callback) override {}
    void SetFocus(Control* control) override { focus = control; }
    Control* GetFocus() const override { return focus; }
    void NavigateFocusList(const std::vector<Control*>&) override {}
    bool MenuAccept() const override { return false; }
    bool MenuBack() const override { return false; }
    bool MenuLeft(bool) const override { return false; }
    bool MenuRight(bool) const override { return false; }
    Vec::TransformFL2 GetPageTransform() const override
    {
        Vec::TransformFL2 t;
        t.scaleX = t.scaleY = float(kScreenWidth) / GUIMainMenu::kCanvasWidth;
        return t;
    }
    Control* focus = nullptr;
};

class HUDScreensPictureTest : public ::testing::Test
{
protected:
    ShaderTree tree;
    GUI* gui = nullptr;
    ResourceLoader* loader = nullptr;
    SoundManager* sounds = nullptr;
    NetworkManager* network = nullptr;
    GUIRect* hud = nullptr;
    PictureMenuHost host;

    void SetUp() override
    {
        tree.Start("hud-screens", true, false,
                   [this](Plugins* root)
                   {
                       AddFrontEndPicturePlugins(root, loader, gui);
                       sounds = CreatePlugin<SoundManager>(root);
                       network = CreatePlugin<NetworkManager>(root);
                   });
        tree.renderer->SetAppliedWindowState(kScreenWidth, kScreenHeight, 0, false);
        ResourceLoader::SetNumThreads(0, loader);
        loader->SetLoadDelay(0);
        const std::filesystem::path shipped =
            std::filesystem::path(KS_TEST_DATA_DIR) / ".." / ".." / "data" / "base" / "gui" / "flash";
        std::filesystem::create_directories(tree.folder / "base" / "gui" / "flash");
        std::filesystem::copy_file(shipped / "mainmenu.ttr2", tree.folder / "base" / "gui" / "flash" / "mainmenu.ttr2");
        // Its atlas, under the name the file gives it.
        std::filesystem::create_directories(tree.folder / "base" / "gui" / "Flash");
        std::filesystem::copy_file(shipped / "mainmenu.png", tree.folder / "base" / "gui" / "Flash" / "MainMenu.png");
        WriteHUDImages();
        tree.InitAll();
        ASSERT_TRUE(tree.renderer->IsDeviceReady());
        hud = AddGameGUIRoot(*gui->GetRoot(), kScreenWidth, kScreenHeight);
    }

    void TearDown() override
    {
        Vec::RenderContext2D::Destroy();
        tree.Stop();
    }

    // The HUD pictures these screens use, flat colours: the panel dark blue, the speech box
    // pale yellow, the portrait strip one colour a cell (the first red), the enemy's portrait
    // green, the lag icon red on its left half and blue on its right.
    void WriteHUDImages()
    {
        const std::filesystem::path folder = tree.folder / "base" / "gui" / "ingame";
        auto flat = [&](const char* name, uint32_t w, uint32_t h, auto colourAt)
        {
            std::vector<uint8_t> rgba;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                {
                    const Rgba c = colourAt(x, y);
                    rgba.insert(rgba.end(), {c.r, c.g, c.b, c.a});
                }
            WritePng(folder / name, w, h, rgba);
        };
        flat("Pause_menu.png", 256, 128, [](uint32_t, uint32_t) { return Rgba{20, 30, 90, 255}; });
        // The box leaves its portrait's circle open (96 x 96 at (34, 18) of its 768 x 128).
        flat("Gui_dialogue_1.png", 64, 16,
             [](uint32_t x, uint32_t y)
             { return x >= 3 && x <= 10 && y >= 3 && y <= 13 ? Rgba{0, 0, 0, 0} : Rgba{230, 220, 150, 255}; });
        flat("Martian_dialogue_1.png", 16, 16, [](uint32_t, uint32_t) { return Rgba{0, 200, 0, 255}; });
        flat("Characters_circle.png", 144, 32,
             [](uint32_t x, uint32_t) { return x < 16 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255}; });
        flat("ConnectionIcon.png", 32, 16,
             [](uint32_t x, uint32_t) { return x < 16 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255}; });
    }

    // Runs what the loader and the device queued (the built-in face, its glyph pages).
    void Settle()
    {
        for (int i = 0; i < 4; ++i)
        {
            for (const char* name : FontManager::kBuiltinNames)
                if (Font* font = FontManager::Get()->FindFont(name))
                {
                    // Asked for as the game GUI asks for its fonts (drawing alone does not load one).
                    font->LoadIfNeeded();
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

    // The screen after some frames over the grey scene; before each frame `step` runs.
    template <typename Step>
    std::vector<Rgba> Picture(const std::string& name, int frames, Step step)
    {
        for (int frame = 0; frame < frames; ++frame)
        {
            step();
            gui->Update();
            tree.renderer->SetClearColor(kSceneGrey);
            tree.renderer->Update();
            Settle();
        }
        EXPECT_TRUE(tree.renderer->IsDrawValid());
        return ReadBackBuffer(tree.renderer, "game-frontend-hud-screens/" + name);
    }
    std::vector<Rgba> Picture(const std::string& name, int frames = 30)
    {
        return Picture(name, frames, [] {});
    }

    static const Rgba& At(const std::vector<Rgba>& pixels, int x, int y)
    {
        return pixels[size_t(y) * kScreenWidth + size_t(x)];
    }
    template <typename Test>
    static int Count(const std::vector<Rgba>& pixels, const ScreenBox& box, Test test)
    {
        int count = 0;
        for (int y = box.y0; y <= box.y1; ++y)
            for (int x = box.x0; x <= box.x1; ++x)
                count += test(At(pixels, x, y)) ? 1 : 0;
        return count;
    }
    static int Changed(const std::vector<Rgba>& a, const std::vector<Rgba>& b, const ScreenBox& box)
    {
        int changed = 0;
        for (int y = box.y0; y <= box.y1; ++y)
            for (int x = box.x0; x <= box.x1; ++x)
            {
                const Rgba& p = At(a, x, y);
                const Rgba& q = At(b, x, y);
                changed += std::abs(int(p.r) - int(q.r)) + std::abs(int(p.g) - int(q.g)) + std::abs(int(p.b) - int(q.b)) > 24;
            }
        return changed;
    }
    static bool Bright(const Rgba& p) { return p.r > 220 && p.g > 220 && p.b > 220; }
};

TEST_F(HUDScreensPictureTest, ThePausePageIdlesWithItsKnobsAtTheVolumes)
{
    const std::vector<Rgba> scene = Picture("scene", 2);
    auto* pause = new GUIPause("GUIPause", &host);
    pause->LoadPages();
    ASSERT_NE(pause->GetPausePage(), nullptr);
    auto show = [&](float sound, const std::string& name)
    {
        sounds->SetVolumeCB(SValue::FromFloat(sound), GUIPause::kSoundVolume);
        sounds->SetVolumeCB(SValue::FromFloat(0.5f), GUIPause::kMusicVolume);
        if (pause->GetParent() == nullptr)
            hud->AddChild(pause);
        pause->Open();
        // The page's own clock: the opening plays out, the sliders ease to their values.
        return Picture(name, 60,
                       [&]
                       {
                           uint32_t ms = 16;
                           pause->GetPausePage()->Update(ms);
                       });
    };
    const std::vector<Rgba> low = show(0.1f, "pause-sound-low");
    const std::vector<Rgba> high = show(0.9f, "pause-sound-high");
    // The page's tiles in place: its backdrop panel over the middle of the scene (460 x 420 at
    // (640, 150) authored, half size here).
    EXPECT_GT(Changed(low, scene, ScreenBox{215, 80, 425, 280}), 20000) << "no page";
    // The sound row's slider (a 200-wide track centred at (750, 390) authored, its knob 14 x 26)
    // stays inside the panel (right edge 870) at every volume: nothing of it shows beyond, where
    // the scene's grey stays. Where the knob stands is the demo's pause picture's to check (this
    // picture draws the screen's tiles without their atlas, the panel in the knob's colour).
    auto beyondPanel = [](const std::vector<Rgba>& picture)
    { return Count(picture, ScreenBox{438, 180, 480, 200}, [](const Rgba& p) { return std::abs(int(p.r) - 128) > 40; }); };
    EXPECT_EQ(beyondPanel(low), 0);
    EXPECT_EQ(beyondPanel(high), 0) << "the slider sticks out of the panel";
    pause->GetParent()->RemoveChild(pause);
    delete pause;
}

TEST_F(HUDScreensPictureTest, TheConnectionPopupDarkensTheSceneToAFifth)
{
    auto* popup = new GUIModalPopup("Connection Lost", "Connection Lost");
    hud->AddChild(popup);
    const std::vector<Rgba> shown = Picture("connection-lost", 90);
    // Grey 128 at a fifth: about 26, at the screen's corners and edges.
    for (const auto& [x, y] : {std::pair{2, 2}, std::pair{637, 2}, std::pair{2, 357}, std::pair{637, 357}})
    {
        EXPECT_NEAR(At(shown, x, y).r, 26, 4) << x << ", " << y;
        EXPECT_NEAR(At(shown, x, y).g, 26, 4) << x << ", " << y;
    }
    popup->m_UserValue = GUIModalPopup::kResultOK;
    const std::vector<Rgba> gone = Picture("connection-lost-answered", 40);
    EXPECT_EQ(popup->GetParent(), nullptr);
    EXPECT_NEAR(At(gone, 2, 2).r, 128, 2);
    delete popup;
}

TEST_F(HUDScreensPictureTest, ASpeechBoxShowsItsPortraitInItsCircleAndPlainTextNoBox)
{
    auto* notice = new GUINotice();
    hud->AddChild(notice);
    notice->Show("Reach the gate", 100.0f, 0);
    const std::vector<Rgba> plain = Picture("notice-plain", 30);
    notice->Show("Reach the gate", 100.0f, 3);
    const std::vector<Rgba> box = Picture("notice-portrait-box", 30);
    // The box (768 x 128 layout units at a third: 256 x 43) about the screen's middle column in
    // its picture's pale yellow, the portrait (96 units, 32 pixels) at its left in the strip's
    // first cell's red.
    const float k = float(kScreenHeight) / 1080.0f;
    const int boxTop = int((40.0f + 120.0f - 72.0f + 40.0f) * k);
    auto pale = [](const Rgba& p) { return p.r > 200 && p.g > 190 && p.b > 110 && p.b < 190; };
    auto red = [](const Rgba& p) { return p.r > 200 && p.g < 60 && p.b < 60; };
    const ScreenBox boxArea{int(320 - 128 * 0.9f), boxTop + 4, int(320 + 128 * 0.9f), boxTop + 36};
    EXPECT_GT(Count(box, boxArea, pale), 4000) << "no speech box";
    const ScreenBox portrait{int(192 + 34 * k) + 4, int(boxTop + 18 * k) + 4, int(192 + 34 * k + 32) - 4,
                             int(boxTop + 18 * k + 32) - 4};
    EXPECT_GT(Count(box, portrait, red), 300) << "no portrait in its circle";
    EXPECT_EQ(Count(plain, boxArea, pale), 0) << "a box behind plain text";
    // Where plain text stands against the box's text is the notice unit test's (block font):
    // drawn alone in this tree, the notice's text does not reach the picture, while beside the
    // chat's lines it does (the chat picture below shows both).
}

TEST_F(HUDScreensPictureTest, TheChatShowsShadowedLinesTheOverlayAndTheLagIcon)
{
    auto* notice = new GUINotice();
    hud->AddChild(notice);
    notice->Show("Reach the gate", 100.0f, 0);
    auto* chat = new GUIChat();
    chat->m_Position = Vector2{24, -100};
    chat->m_Size = Vector2{400, 120};
    chat->m_Pivot = Vector2{0, 1};
    chat->m_Alignment = GUIBase::ALIGN_LEFT | GUIBase::ALIGN_BOTTOM;
    hud->AddChild(chat);
    for (const char* line : {"first line", "second line", "third line"})
        chat->SubmitLine(line, false);
    const std::vector<Rgba> lines = Picture("chat-lines", 10);
    chat->m_Lines.clear();
    const std::vector<Rgba> empty = Picture("chat-empty", 10);
    const ScreenBox chatArea{20, 150, 420, 300};
    EXPECT_GT(Changed(lines, empty, chatArea), 150) << "no chat lines";
    EXPECT_GT(Count(lines, chatArea, [](const Rgba& p) { return p.r < 30 && p.g < 30 && p.b < 30; }), 30)
        << "no shadows";
    // The plain notice's baseline: 40 layout units (13 pixels) below the speech box's text line,
    // at (40 + 40 + 120) / 3 = 80; its lowest inked row is at or just below it.
    int lowest = -1;
    for (int y = 0; y < 140; ++y)
        for (int x = 150; x < 490; ++x)
            if (std::abs(int(At(lines, x, y).r) - 128) > 40)
                lowest = y;
    EXPECT_GE(lowest, 77) << "no plain notice text below the box's text line";
    EXPECT_LE(lowest, 90);

    network->SetSession(true, true);
    network->SetLocalUserID(1);
    network->GetTableBoard().assign(2, NetworkManager::TableBoardEntry{});
    network->GetTableBoard()[0].steamID = 1;
    network->GetTableBoard()[1].steamID = 2;
    network->SetPeerPing(2, 600);
    network->SetLag(600);
    chat->m_ShowNetStats = true;
    const std::vector<Rgba> overlay = Picture("chat-overlay-lag", 10);
    // The overlay's dark box at the upper left, green text in it; the lag icon (white without its
    // picture) at the upper right.
    EXPECT_LT(At(overlay, 440, 20).r, 40);
    EXPECT_GT(Count(overlay, ScreenBox{28, 18, 456, 40}, [](const Rgba& p) { return p.g > 150 && p.r < 80; }), 30)
        << "no green overlay text";
    // The icon shows the left (red) half of its picture.
    EXPECT_GT(Count(overlay, ScreenBox{kScreenWidth - 62, 18, kScreenWidth - 18, 62},
                    [](const Rgba& p) { return p.r > 200 && p.g < 60 && p.b < 60; }),
              1500)
        << "no lag icon";
    network->SetLag(200);
    chat->m_ShowNetStats = false;
    const std::vector<Rgba> calm = Picture("chat-calm", 4);
    EXPECT_EQ(Changed(calm, std::vector<Rgba>(calm.size(), Rgba{128, 128, 128, 255}),
                      ScreenBox{kScreenWidth - 62, 18, kScreenWidth - 18, 62}),
              0);
    EXPECT_NEAR(At(calm, 440, 20).r, 128, 2);
}

} // namespace
} // namespace Keystone::Test
