// The front end's pages as a player meets them at 1024 x 768 (a 4:3 screen shows the middle of the
// 1920 x 1080 canvas), 1280 x 720 and 1920 x 1080: the demo's screen file drawn on a headless GL
// device (llvmpipe through EGL) in the menu's own fonts, every label holding its longest English
// text. Each picture is saved under the build folder. The checks:
// - a label's ink (the pixels its text changes) stays inside the label's own box and the page's
//   panel, and clear of every field (button or slider) of the page, so no field hides a descender;
// - a row's label stands level with its row (the options page);
// - no two controls of a page overlap, and each lies inside the page's panel and on the screen,
//   a few pixels in from its edges;
// - a popup's box hides what lies under it;
// - the chat box's typed line sits in a field that stands out from the page's panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/resources/ResourceLoader.h"
#include "engine/render/texture/TextureResources.h"
#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/GUIFrontEnd.h"
#include "game/frontend/ScreenFileHold.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/engine/render/ShaderTree.h"
#include "tests/engine/resources/ResourceTestAccess.h"
#include "tests/game/frontend/gl/FrontEndPicturePlugins.h"
#include "ui/fonts/Font.h"
#include "ui/gui/GUI.h"
#include "ui/gui/GUIBase.h"
#include "ui/vector/Containers.h"
#include "ui/vector/Controls.h"
#include "ui/vector/RenderContext2D.h"
#include "ui/vector/SpriteFL2.h"

namespace Keystone::Test
{
namespace
{

namespace Vec = LatticeFramework;

constexpr uint32_t kLayoutClear = 0xFF808080u;

struct LayoutBox
{
    float x0, y0, x1, y1;
};

// A page of the screen file, the panel its tiles put behind its controls (in the page's own
// 1280 x 720 units) and the texts its labels and buttons show.
struct LayoutPage
{
    const char* name;
    int32_t symbol;
    LayoutBox panel;
    std::map<std::string, std::string> texts;
    // Labels that name a row beside them: (label, the row's value control).
    std::vector<std::pair<std::string, std::string>> rowLabels = {};
};

// How far every control keeps from the screen's left and right edges, in pixels.
constexpr float kLayoutScreenMargin = 8.0f;

const std::vector<LayoutPage>& LayoutPages()
{
    static const std::vector<LayoutPage> pages = {
        {"pause",
         9,
         {410, 150, 870, 570},
         {{"TITLE_TXT", "Pause"},
          {"CONTINUE", "Continue"},
          {"CONTROLS", "Controls"},
          {"SFX_SLIDER_BTN", "Sound"},
          {"MUSIC_SLIDER_BTN", "Music"},
          {"EXIT", "Exit game"}}},
        {"controls",
         13,
         {260, 150, 1020, 700},
         {{"TITLE_TXT", "Controls"},
          {"SHOOT_TXT", "Shoot: left mouse button"},
          {"MELEE_TXT", "Melee: middle mouse button"},
          {"AIM_TXT", "Aim: mouse"},
          {"CHWEAPON_TXT", "Change weapon: Q"},
          {"UPOWER_TXT", "Ultra power: Shift"},
          {"ROLL_TXT", "Roll: Space"},
          {"RELOAD_TXT", "Reload: R"},
          {"GRENADE_TXT", "Grenade: F or right mouse button"},
          {"MOVE_TXT", "Move: W A S D"},
          {"ZOOM_TXT_2", "Aim closer: left trigger"},
          {"SHOOT_TXT_2", "Shoot: right trigger"},
          {"UPOWER_TXT_2", "Ultra power: left shoulder"},
          {"GRENADE_TXT_2", "Grenade: right shoulder"},
          {"RELOAD_TXT_3", "Reload: X"},
          {"MOVE_TXT_2", "Move: left stick"},
          {"CHWEAPON_TXT_3", "Change weapon: Y"},
          {"MELEE_TXT_3", "Melee: B"},
          {"ROLL_TXT_3", "Roll: A"},
          {"AIM_TXT_2", "Aim: right stick"},
          {"VCHAT_TXT_2", "Voice chat: Back"}}},
        {"question", 10, {320, 250, 960, 470}, {{"TITLE_TXT", "Leave the game?"}, {"YES", "Yes"}, {"NO", "No"}}},
        {"modes", 1, {410, 260, 870, 680}, {{"COOP", "Campaign"}, {"COMING_SOON", "Survival"}, {"TIMED", "Time attack"}}},
        // Shown over the game-mode panel, inside its panel.
        {"online", 2, {410, 260, 870, 680}, {{"QUICK_MATCH", "Quick match"}, {"CREATE", "Create game"}, {"JOIN", "Join game"}}},
        {"lobby",
         4,
         {165, 40, 1115, 680},
         {{"MAPNAME_TXT", "Demo valley"},
          {"MAPDETAILS_TXT_DESC", "A valley with water in its fold."},
          {"CHAT_TXT_DESC", "Self: ready when you are"},
          {"CHATTEXT_TXT_DESC", "hello|"},
          {"SELECT_CHARACTER_TXT", "Select your character"},
          {"CHARACTER_NAME_TXT", "Ghoul Gentleman"},
          {"CHAR_L", "<"},
          {"CHAR_R", ">"},
          {"CHARDEATILS_TXT_DESC", "The gentleman and his pistol, dressed for the night of the dead."},
          {"TEAMMATES_TXT", "Mission in progress"},
          {"PLAYER_NAME_TXT", "Longname Player"},
          {"PLAYER1_NAME_TXT", "Longname"},
          {"PLAYER2_NAME_TXT", "Second"},
          {"READY", "Start"},
          {"BACK_BTN", "Back"}}},
        {"mission-end",
         6,
         {165, 40, 1115, 680},
         {{"MISSION_COMPLETE", "Mission complete"},
          {"Sore_TXT", "Score"},
          {"KILLS_TXT", "Kills"},
          {"PLAYER1_NAME_TXT", "Longname Player"},
          {"P1_SCORE", "123456"},
          {"P1_KILLS", "9999"},
          {"CHAT_TXT_DESC", "Self: well played"},
          {"CHATTEXT_TXT_DESC", "again?|"},
          {"RESTART_MISSION", "Next mission"},
          {"BACK_TO_LOBBY", "Restart mission"},
          {"MAIN_MENU", "Main menu"}}},
        {"options",
         7,
         {190, 70, 1090, 670},
         {{"OPTIONS", "Options"},
          {"RESOLUTION_BTN", "Resolution"},
          {"RESOLUTION", "1920x1080"},
          {"ASPECT_BTN", "Aspect ratio"},
          {"ASPECT", "16:10"},
          {"ANTIALIASING_BTN", "Antialiasing"},
          {"ANTIALIASING", "Medium"},
          {"SFX_AUDIO_TXT", "Sound volume"},
          {"SFX_VOLUME", "10"},
          {"MUSIC_AUDIO_TXT", "Music volume"},
          {"MUSIC_VOLUME", "10"},
          {"VISUAL_QUALITY_BTN", "Visual quality"},
          {"VISUAL_QUALITY", "Very high"},
          {"TEXTURE_QUALITY_BTN", "Texture quality"},
          {"TEXTURE_QUALITY", "Medium"},
          {"POST_PROCESS_BTN", "Post-processing"},
          {"POST_PROCESS", "Off"},
          {"FULLSCREEN_BTN", "Full screen"},
          {"FULLSCREEN", "Off"},
          {"LANGUAGE_BTN", "Language"},
          {"LANGUAGE", "Japanese"},
          {"APPLY", "Apply"},
          {"BACK", "Back"}},
         {{"RESOLUTION_BTN", "RESOLUTION"},
          {"ASPECT_BTN", "ASPECT"},
          {"ANTIALIASING_BTN", "ANTIALIASING"},
          {"SFX_AUDIO_TXT", "SFX_VOLUME"},
          {"MUSIC_AUDIO_TXT", "MUSIC_VOLUME"},
          {"VISUAL_QUALITY_BTN", "VISUAL_QUALITY"},
          {"TEXTURE_QUALITY_BTN", "TEXTURE_QUALITY"},
          {"POST_PROCESS_BTN", "POST_PROCESS"},
          {"FULLSCREEN_BTN", "FULLSCREEN"},
          {"LANGUAGE_BTN", "LANGUAGE"}}},
        // The mission page: captions with descenders ("Campaign", "Episode", "Permissions") over
        // their fields, and the mission's picture and texts beside them.
        {"mission",
         3,
         {165, 40, 1115, 680},
         {{"CHOOSE_MISSION", "Choose a mission"},
          {"CAMPAIGN_TXT", "Campaign"},
          {"CAMP_BTN", "The cemetery"},
          {"EPISODE_TXT", "Episode"},
          {"EP_BTN", "Demo valley: survival"},
          {"MATCH_SETTINGS", "Match settings"},
          {"DIFF_BTN", "Normal"},
          {"PERMISSIONS_TXT", "Permissions"},
          {"PERMiISSIONS", "Private"},
          {"BACK_BTN", "Back"},
          {"NEXT_BTN", "Next"},
          {"MISSION_DETAILS_TXT", "Mission details"},
          {"CAMPAIGN_TITLE", "The cemetery"},
          {"EPISODE_TITLE", "Demo valley: survival"},
          {"EPISODE_TXT_DESC", "The valley's creatures come in waves, each stronger than the last."}}},
    };
    return pages;
}

void SetLayoutText(Vec::DisplayObjectFL2* control, const std::string& text)
{
    if (auto* label = dynamic_cast<Vec::FlashLabel*>(control))
    {
        label->m_Text = text;
        label->m_Localise = false;
    }
    else if (auto* button = dynamic_cast<Vec::FlashButton*>(control))
    {
        button->m_Text = text;
        button->m_Localise = false;
    }
}

// The pages drawn by the GUI in its pass, as the menu draws them.
class LayoutPageStack : public GUIBase
{
public:
    LayoutPageStack() : GUIBase("layout pages") {}
    void Draw() override
    {
        Vec::RenderContext2D* context = Vec::RenderContext2D::Instance();
        for (Vec::FlashContainer* page : pages)
        {
            page->Draw(context, placement);
            context->Flush();
        }
    }
    std::vector<Vec::FlashContainer*> pages;
    Vec::TransformFL2 placement;
};

class MenuLayoutPictureTest : public ::testing::Test
{
protected:
    ShaderTree tree;
    GUI* gui = nullptr;
    ResourceLoader* loader = nullptr;
    std::unique_ptr<ScreenFileHold> file;
    LayoutPageStack* stack = nullptr;
    int width = 0, height = 0;

    void SetUp() override
    {
        tree.Start("menu-layout", true, false, [this](Plugins* root) { AddFrontEndPicturePlugins(root, loader, gui); });
        ResourceLoader::SetNumThreads(0, loader);
        loader->SetLoadDelay(0);
        const std::filesystem::path shipped = std::filesystem::path(KS_TEST_DATA_DIR) / ".." / ".." / "data" / "base";
        std::filesystem::create_directories(tree.folder / "base" / "gui" / "flash");
        std::filesystem::copy_file(shipped / "gui" / "flash" / "mainmenu.ttr2",
                                   tree.folder / "base" / "gui" / "flash" / "mainmenu.ttr2");
        std::filesystem::copy_file(shipped / "gui" / "flash" / "mainmenu.png",
                                   tree.folder / "base" / "gui" / "flash" / "mainmenu.png");
        // The menu's own faces.
        std::filesystem::copy(shipped / "fonts", tree.folder / "base" / "fonts", std::filesystem::copy_options::recursive);
        InstallGameGUIFrontEnd();
        width = 1024;
        height = 768;
        tree.renderer->SetAppliedWindowState(uint16_t(width), uint16_t(height), 0, false);
        tree.InitAll();
        ASSERT_TRUE(tree.renderer->IsDeviceReady());
        // The atlas loaded here, by this test's loads, before the screen file asks for it.
        TextureResourceBase* atlas = ::GetGUITexture("gui/Flash/MainMenu.png");
        ASSERT_NE(atlas, nullptr);
        atlas->RequestLoad();
        for (int i = 0; i < 50 && !atlas->IsLoaded(); ++i)
            Settle();
        ASSERT_TRUE(atlas->IsLoaded());
        file = std::make_unique<ScreenFileHold>("gui/Flash/MainMenu");
        ASSERT_NE(file->Get(), nullptr);
        stack = new LayoutPageStack();
        gui->GetRoot()->AddChild(stack);
    }

    void TearDown() override
    {
        stack->pages.clear();
        file.reset();
        Vec::RenderContext2D::Destroy();
        tree.Stop();
    }

    void Resize(int w, int h)
    {
        if (w == width && h == height)
            return;
        width = w;
        height = h;
        tree.renderer->SetAppliedWindowState(uint16_t(w), uint16_t(h), 0, false);
        tree.renderer->RequestReset();
        tree.renderer->Update();
        Settle();
    }

    // The canvas fitted to the screen as the menu fits it: its height fills the screen, its middle
    // at the screen's middle (a 4:3 screen shows canvas x 240 to 1680).
    Vec::TransformFL2 CanvasPlacement() const
    {
        Vec::TransformFL2 t;
        const float scale = float(height) / 1080.0f;
        t.scaleX = t.scaleY = scale;
        t.posX = (float(width) - 1920.0f * scale) / 2.0f;
        t.posY = 0.0f;
        return t;
    }
    // A rectangle of the page's 1280 x 720 units (drawn at 1.5 onto the canvas) on the screen.
    LayoutBox OnScreen(const LayoutBox& b) const
    {
        const Vec::TransformFL2 t = CanvasPlacement();
        return {t.posX + b.x0 * 1.5f * t.scaleX, t.posY + b.y0 * 1.5f * t.scaleY, t.posX + b.x1 * 1.5f * t.scaleX,
                t.posY + b.y1 * 1.5f * t.scaleY};
    }

    void Settle()
    {
        for (int i = 0; i < 4; ++i)
        {
            // Every face's glyph pages (the menu's faces as well as the built-in one).
            FontManager::Get()->Update();
            loader->Update();
            while (ResourceLoaderTestAccess::RunOneLoad(*loader))
            {
            }
            if (ResourceManager* textures = TextureManager::Get())
                textures->Update();
            tree.renderer->ProcessMainThreadCalls(true);
        }
    }

    Vec::FlashContainer* MakePage(const LayoutPage& page)
    {
        auto* made = dynamic_cast<Vec::FlashContainer*>(file->Get()->InstantiateSymbol(page.symbol));
        EXPECT_NE(made, nullptr) << page.name;
        if (made == nullptr)
            return nullptr;
        for (const auto& [name, text] : page.texts)
        {
            Vec::DisplayObjectFL2* control = made->FindChild(name);
            EXPECT_NE(control, nullptr) << page.name << ": " << name;
            SetLayoutText(control, text);
        }
        // The arrows beside a value show their marks, as the menu gives them.
        for (const Vec::Instance& child : made->GetChildren())
            if (dynamic_cast<Vec::FlashButton*>(child.object) != nullptr &&
                !page.texts.contains(child.name) &&
                (child.name.ends_with("_L") || child.name.ends_with("_R")))
                SetLayoutText(child.object, child.name.ends_with("_L") ? "<" : ">");
        // Opened, then idle.
        made->SetState(0);
        for (int i = 0; i < 40; ++i)
        {
            uint32_t ms = 16;
            made->Update(ms);
        }
        made->SetState(1);
        uint32_t ms = 16;
        made->Update(ms);
        return made;
    }

    // The pages drawn in order over the grey clear colour; a few frames let the faces load.
    std::vector<Rgba> Draw(const std::vector<Vec::FlashContainer*>& pages, const std::string& name, int frames = 1)
    {
        stack->pages = pages;
        stack->placement = CanvasPlacement();
        for (int frame = 0; frame < frames; ++frame)
        {
            gui->Update();
            tree.renderer->SetClearColor(kLayoutClear);
            tree.renderer->Update();
            Settle();
        }
        EXPECT_TRUE(tree.renderer->IsDrawValid());
        return ReadBackBuffer(tree.renderer, name);
    }

    Rgba At(const std::vector<Rgba>& p, int x, int y) const
    {
        return p[size_t(std::clamp(y, 0, height - 1)) * size_t(width) + size_t(std::clamp(x, 0, width - 1))];
    }
    static int Diff(const Rgba& a, const Rgba& b)
    {
        return std::abs(int(a.r) - int(b.r)) + std::abs(int(a.g) - int(b.g)) + std::abs(int(a.b) - int(b.b));
    }

    static LayoutBox RectOf(const Vec::DisplayObjectFL2* control)
    {
        const auto* item = dynamic_cast<const Vec::FlashItem*>(control);
        if (item == nullptr)
            return {0, 0, 0, 0};
        const Vec::RectFL2& r = item->m_WorldRect;
        return {r.x, r.y, r.x + r.width, r.y + r.height};
    }

    // Where the label's text puts ink: the pixels that change when its text is taken away.
    LayoutBox InkOf(Vec::FlashContainer* page, const std::vector<Vec::FlashContainer*>& drawn,
                    const std::vector<Rgba>& with, Vec::FlashLabel* label, const std::string& picture)
    {
        const std::string text = label->m_Text;
        label->m_Text.clear();
        const std::vector<Rgba> without = Draw(drawn, picture);
        label->m_Text = text;
        (void)page;
        // Searched near the label: a fifth of the screen around its box, far more than any text
        // reaches past it.
        const LayoutBox box = RectOf(label);
        const int reachX = width / 5, reachY = height / 5;
        const int left = std::max(0, int(box.x0) - reachX), right = std::min(width, int(box.x1) + reachX);
        const int top = std::max(0, int(box.y0) - reachY), bottom = std::min(height, int(box.y1) + reachY);
        LayoutBox ink{1e9f, 1e9f, -1e9f, -1e9f};
        for (int y = top; y < bottom; ++y)
        {
            const Rgba* a = with.data() + std::size_t(y) * std::size_t(width);
            const Rgba* b = without.data() + std::size_t(y) * std::size_t(width);
            for (int x = left; x < right; ++x)
                if (Diff(a[x], b[x]) > 60)
                {
                    ink.x0 = std::min(ink.x0, float(x));
                    ink.y0 = std::min(ink.y0, float(y));
                    ink.x1 = std::max(ink.x1, float(x + 1));
                    ink.y1 = std::max(ink.y1, float(y + 1));
                }
        }
        return ink;
    }

    // Every check of one page drawn alone (the online panel over the game-mode panel).
    void CheckPage(const LayoutPage& wanted, Vec::FlashContainer* page, const std::vector<Vec::FlashContainer*>& drawn)
    {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(std::string(wanted.name) + " at " + size);
        const std::string picture = "game-frontend-menu-layout/" + std::string(wanted.name) + "-" + size;
        const std::vector<Rgba> with = Draw(drawn, picture, 3);
        const LayoutBox panel = OnScreen(wanted.panel);
        std::vector<std::pair<std::string, LayoutBox>> rects;
        // The fields: what a player clicks or moves (buttons and sliders).
        std::vector<std::pair<std::string, LayoutBox>> fields;
        for (const Vec::Instance& child : page->GetChildren())
            if (dynamic_cast<Vec::FlashButton*>(child.object) != nullptr ||
                dynamic_cast<Vec::FlashSlider*>(child.object) != nullptr)
                fields.emplace_back(child.name, RectOf(child.object));
        std::map<std::string, LayoutBox> inks;
        for (const Vec::Instance& child : page->GetChildren())
        {
            const LayoutBox r = RectOf(child.object);
            if (r.x1 <= r.x0 || r.y1 <= r.y0)
                continue;
            rects.emplace_back(child.name, r);
            // Inside the panel and on the screen, a few pixels in from its edges (a pixel's
            // rounding spared).
            EXPECT_GE(r.x0, panel.x0 - 1) << child.name << " left of its panel";
            EXPECT_LE(r.x1, panel.x1 + 1) << child.name << " right of its panel";
            EXPECT_GE(r.y0, panel.y0 - 1) << child.name << " above its panel";
            EXPECT_LE(r.y1, panel.y1 + 1) << child.name << " below its panel";
            EXPECT_GE(r.x0, kLayoutScreenMargin) << child.name << " at or off the screen's left edge";
            EXPECT_LE(r.x1, float(width) - kLayoutScreenMargin)
                << child.name << " at or off the screen's right edge";
            auto* label = dynamic_cast<Vec::FlashLabel*>(child.object);
            if (label == nullptr || label->m_Text.empty())
                continue;
            const LayoutBox ink = InkOf(page, drawn, with, label, picture + "-without-" + child.name);
            ASSERT_LT(ink.x0, ink.x1) << child.name << " shows no text";
            inks[child.name] = ink;
            EXPECT_GE(ink.x0, r.x0 - 2) << child.name << "'s text leaves its box on the left";
            EXPECT_LE(ink.x1, r.x1 + 2) << child.name << "'s text leaves its box on the right";
            EXPECT_GE(ink.y0, r.y0 - 2) << child.name << "'s text leaves its box at the top";
            EXPECT_LE(ink.y1, r.y1 + 2) << child.name << "'s text leaves its box at the bottom";
            EXPECT_GE(ink.x0, panel.x0) << child.name << "'s text leaves the panel on the left";
            EXPECT_LE(ink.x1, panel.x1) << child.name << "'s text leaves the panel on the right";
            EXPECT_GE(ink.y0, panel.y0) << child.name << "'s text leaves the panel at the top";
            EXPECT_LE(ink.y1, panel.y1) << child.name << "'s text leaves the panel at the bottom";
            // Two pixels clear of every field: a field drawn over a descender hides it, and one
            // drawn under the text would be read as its ink.
            for (const auto& [fieldName, f] : fields)
            {
                const bool clear =
                    ink.x1 + 2 <= f.x0 || f.x1 + 2 <= ink.x0 || ink.y1 + 2 <= f.y0 || f.y1 + 2 <= ink.y0;
                EXPECT_TRUE(clear) << child.name << "'s text runs under " << fieldName << " (text " << ink.x0
                                   << "," << ink.y0 << " to " << ink.x1 << "," << ink.y1 << ")";
            }
        }
        // A row's label stands level with its row: the middles of its text and of the row's
        // field within an eighth of the field's height.
        for (const auto& [labelName, rowName] : wanted.rowLabels)
        {
            const auto ink = inks.find(labelName);
            Vec::DisplayObjectFL2* row = page->FindChild(rowName);
            ASSERT_NE(ink, inks.end()) << labelName;
            ASSERT_NE(row, nullptr) << rowName;
            const LayoutBox r = RectOf(row);
            const float inkMiddle = (ink->second.y0 + ink->second.y1) / 2.0f;
            const float rowMiddle = (r.y0 + r.y1) / 2.0f;
            EXPECT_NEAR(inkMiddle, rowMiddle, (r.y1 - r.y0) / 8.0f)
                << labelName << " does not stand level with " << rowName;
            EXPECT_LT(ink->second.x1, r.x0) << labelName << " is not before its row";
        }
        for (std::size_t i = 0; i < rects.size(); ++i)
            for (std::size_t j = i + 1; j < rects.size(); ++j)
            {
                const LayoutBox& a = rects[i].second;
                const LayoutBox& b = rects[j].second;
                const bool apart = a.x1 <= b.x0 + 1 || b.x1 <= a.x0 + 1 || a.y1 <= b.y0 + 1 || b.y1 <= a.y0 + 1;
                EXPECT_TRUE(apart) << rects[i].first << " overlaps " << rects[j].first;
            }
    }
};

struct LayoutScreen
{
    int width, height;
};

// One screen size a case, so that the sizes run side by side.
class MenuLayoutOnScreen : public MenuLayoutPictureTest, public ::testing::WithParamInterface<LayoutScreen>
{
};

TEST_P(MenuLayoutOnScreen, EveryLabelKeepsToItsBoxAndEveryControlToItsPanel)
{
    const auto& pages = LayoutPages();
    Resize(GetParam().width, GetParam().height);
    std::vector<Vec::FlashContainer*> made;
    for (const LayoutPage& wanted : pages)
        made.push_back(MakePage(wanted));
    for (Vec::FlashContainer* page : made)
        ASSERT_NE(page, nullptr);
    // Every face of every page loaded before the first picture counts.
    Draw(made, "game-frontend-menu-layout/warm-up", 6);
    for (std::size_t i = 0; i < pages.size(); ++i)
    {
        if (std::string(pages[i].name) == "online")
            CheckPage(pages[i], made[i], {made[i - 1], made[i]});
        else
            CheckPage(pages[i], made[i], {made[i]});
    }
    for (Vec::FlashContainer* page : made)
        page->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Screens, MenuLayoutOnScreen,
    ::testing::Values(LayoutScreen{1024, 768}, LayoutScreen{1280, 720}, LayoutScreen{1920, 1080}),
    [](const ::testing::TestParamInfo<LayoutScreen>& info)
    { return std::to_string(info.param.width) + "x" + std::to_string(info.param.height); });

// The exit question over the pause page hides it: inside its box, away from its own controls, the
// pixels are those of the question over the plain screen. The chat box's typed line sits in a
// field of its own colour, not on the bare panel.
TEST_F(MenuLayoutPictureTest, TheQuestionHidesThePageUnderItAndTheChatLineHasAField)
{
    Resize(1024, 768);
    const auto& pages = LayoutPages();
    auto find = [&](const char* name)
    { return *std::find_if(pages.begin(), pages.end(), [&](const LayoutPage& p) { return std::string(p.name) == name; }); };
    Vec::FlashContainer* pause = MakePage(find("pause"));
    Vec::FlashContainer* question = MakePage(find("question"));
    ASSERT_NE(pause, nullptr);
    ASSERT_NE(question, nullptr);
    // The pause page's buttons in their highlighted colour, the brightest under the question.
    for (const char* name : {"CONTINUE", "CONTROLS", "EXIT"})
        if (auto* button = dynamic_cast<Vec::FlashButton*>(pause->FindChild(name)))
            button->SetState(2);
    uint32_t ms = 16;
    pause->Update(ms);
    Draw({pause, question}, "game-frontend-menu-layout/warm-up", 6);
    const std::vector<Rgba> alone = Draw({question}, "game-frontend-menu-layout/question-alone", 3);
    const std::vector<Rgba> over = Draw({pause, question}, "game-frontend-menu-layout/question-over-pause", 3);
    const LayoutBox box = OnScreen(find("question").panel);
    std::vector<LayoutBox> own;
    for (const Vec::Instance& child : question->GetChildren())
        own.push_back(RectOf(child.object));
    int showing = 0;
    for (int y = int(box.y0) + 2; y < int(box.y1) - 2; ++y)
        for (int x = int(box.x0) + 2; x < int(box.x1) - 2; ++x)
        {
            const bool onControl = std::any_of(own.begin(), own.end(), [&](const LayoutBox& r)
                                               { return x >= r.x0 - 2 && x < r.x1 + 2 && y >= r.y0 - 2 && y < r.y1 + 2; });
            if (!onControl && Diff(At(alone, x, y), At(over, x, y)) > 6)
                ++showing;
        }
    EXPECT_EQ(showing, 0) << "the pause page shows through the question's box";
    pause->Release();
    question->Release();

    for (const char* name : {"lobby", "mission-end"})
    {
        SCOPED_TRACE(name);
        const LayoutPage& wanted = find(name);
        Vec::FlashContainer* page = MakePage(wanted);
        ASSERT_NE(page, nullptr);
        SetLayoutText(page->FindChild("CHATTEXT_TXT_DESC"), "");
        const std::vector<Rgba> picture = Draw({page}, "game-frontend-menu-layout/chat-" + std::string(name), 6);
        const LayoutBox field = RectOf(page->FindChild("CHATTEXT_TXT_DESC"));
        // The bare panel: inside the panel, below every control.
        const LayoutBox bare = OnScreen({wanted.panel.x0 + 360, wanted.panel.y1 - 20, wanted.panel.x0 + 380, wanted.panel.y1 - 10});
        const Rgba panel = At(picture, int(bare.x0), int(bare.y0));
        const Rgba inField = At(picture, int((field.x0 + field.x1) / 2), int((field.y0 + field.y1) / 2));
        EXPECT_GT(Diff(panel, inField), 30) << "the typed line has no field of its own";
        page->Release();
    }
}


TEST_F(MenuLayoutPictureTest, AHoldNeverGivenBackIsDroppedAtExitBeforeTheAtlasItsFileUses)
{
    // A process that leaves without giving back its holds (a run that failed midway, an exit from
    // deep in a frame) still drops the screen file at exit, and the file's atlas image lives in
    // the screens' image cache: that cache must still be there when the file lets it go.
    ASSERT_GT(Vec::SpriteFL2::ImageCache().GetCount(), 0u);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static ScreenFileHold* kept = new ScreenFileHold("gui/Flash/MainMenu");
            std::exit(kept->Get() != nullptr ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace Keystone::Test
