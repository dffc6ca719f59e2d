// What the objectives panel shows in the running game and how it writes it: the counter rows of a
// Kill objective's spawners, the timer's rule and texts, the red of a clock that does not run
// down, and the texts' scale (the banner's with the screen, the combo's pop). The fonts are blocks
// of 10 pixels whose drawn height is read back from the immediate renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "game/frontend/GUIObjectives.h"
#include "tests/game/frontend/HUDTestSupport.h"
#include "tests/ui/gui/WidgetTestSupport.h"
#include "ui/fonts/Font.h"

namespace Keystone::Test
{
namespace
{

// One text drawn: what, in which colour, and the height its blocks took on the screen.
struct PanelText
{
    std::string text;
    Vector4 colour;
    float top = 0.0f;
    float height = 0.0f;
};

// The block font, noting each text with its drawn height (after the immediate renderer's 2D
// transform).
class MeasuredBlockFont : public BlockFont
{
    KS_PLUGIN_CLASS(MeasuredBlockFont, "MeasuredBlockFont")
    KS_PROTOTYPE(MeasuredBlockFont)

public:
    static inline std::vector<PanelText> s_Texts;
    static constexpr char kMagic[] = "MEASUREDBLOCKFONT";

    bool CanLoadMemory(const void* block, std::size_t blockSize) override
    {
        return blockSize >= sizeof kMagic && std::memcmp(block, kMagic, sizeof kMagic) == 0;
    }
    void DrawText(const char* text, const Vector4& colour, const Vector2& position, bool fromTop) override
    {
        BlockFont::DrawText(text, colour, position, fromTop);
        PanelText drawn{text, colour};
        ImmediateRenderer* immediate = ImmediateRenderer::Get();
        if (immediate != nullptr && immediate->GetVertexCount() > 0)
        {
            float low = 1e9f, high = -1e9f;
            for (uint32_t i = 0; i < immediate->GetVertexCount(); ++i)
            {
                low = std::min(low, immediate->GetStaging()[i].y);
                high = std::max(high, immediate->GetStaging()[i].y);
            }
            drawn.top = low;
            drawn.height = high - low;
        }
        s_Texts.push_back(drawn);
    }
};

class ObjectivesPanelTest : public HUDGameFixture
{
protected:
    static constexpr const char* kBlockFonts[] = {"gui/objcounter/28", "gui/objcounter/32", "gui/timer/64",
                                                  "gui/timer/32"};

    void CreateMorePlugins() override
    {
        HUDGameFixture::CreateMorePlugins();
        fonts = CreatePlugin<FontManager>(root);
        CreatePlugin<MeasuredBlockFont>(fonts);
    }

    void SetUp() override
    {
        HUDGameFixture::SetUp();
        MeasuredBlockFont::s_Texts.clear();
        // The counter and timer fonts the panel asks for by name.
        for (const char* name : kBlockFonts)
            ASSERT_NE(fonts->CreateResource(ClassKeys::Font, name), nullptr);
        for (const char* name : kBlockFonts)
        {
            Font* font = fonts->FindFont(name);
            ASSERT_NE(font, nullptr) << name;
            font->SetMemoryData(MeasuredBlockFont::kMagic, sizeof MeasuredBlockFont::kMagic);
            font->onLoad(); // opened in place; closed again at the end
        }
        screen = new GUIBase("Screen");
        panel = new GUIObjectives("Objectives");
        screen->AddChild(panel);
        Lay(1920, 1080);
    }

    void TearDown() override
    {
        delete screen;
        // Drawing asked the loader for the fonts opened in place: let it, then close them all.
        RunLoads();
        for (const char* name : kBlockFonts)
            if (Font* font = fonts->FindFont(name))
                font->onUnload();
        HUDGameFixture::TearDown();
    }

    // A screen of the size: the panel covers it.
    void Lay(uint16_t width, uint16_t height)
    {
        renderer->SetAppliedWindowState(width, height, 0, false);
        screen->m_Size = Vector2{float(width), float(height)};
        panel->m_Size = screen->m_Size;
        screen->Update();
    }

    // The texts of one drawing of the description.
    std::vector<PanelText> Drawn(const ObjectiveDisplayInfo& info)
    {
        MeasuredBlockFont::s_Texts.clear();
        panel->DrawInfo(info);
        return MeasuredBlockFont::s_Texts;
    }

    static const PanelText* Find(const std::vector<PanelText>& texts, const std::string& text, bool shadow = false)
    {
        for (const PanelText& t : texts)
            if (t.text == text && (t.colour.x == 0.0f && t.colour.y == 0.0f && t.colour.z == 0.0f) == shadow)
                return &t;
        return nullptr;
    }

    // A spawner of the creature type to kill, with its limits.
    CreatureSpawner* AddSpawner(const char* name, int32_t type, int32_t toSpawn, float multiplier, int32_t atOnce)
    {
        auto* spawner = Make<CreatureSpawner>("CreatureSpawner", name);
        spawner->Set("CreatureType", SValue::FromInt(type));
        spawner->Set("MaxCreaturesToSpawn", SValue::FromInt(toSpawn));
        spawner->Set("MaxCreaturesMultiplier", SValue::FromFloat(multiplier));
        spawner->Set("MaxCreaturesAtOnce", SValue::FromInt(atOnce));
        scene->AddObject(spawner);
        Frame();
        return spawner;
    }

    // Kills of creatures of the spawner (the objective's start counts afresh).
    void Kill(CreatureSpawner* spawner, int kills)
    {
        for (int k = 0; k < kills; ++k)
        {
            Character* c = JoinCreature("Character", (std::string(spawner->GetName().c_str()) + std::to_string(k)).c_str(),
                                        spawner->GetCreatureType(), 0);
            spawner->AddCreature(c);
            spawner->OnCreatureRemoved(c);
        }
    }

    FontManager* fonts = nullptr;
    GUIBase* screen = nullptr;
    GUIObjectives* panel = nullptr;
};

TEST_F(ObjectivesPanelTest, AKillObjectivesRowsCountWhatItsSpawnersHaveLeftByType)
{
    AddPlayerOf(0, 96, Vector3{0, 0, 0});
    AddPlayerOf(1, 97, Vector3{2, 0, 0});
    AddPlayerOf(2, 98, Vector3{4, 0, 0});
    // Three players: (2 x 0.5 + 1) x 10 = 20 to spawn, no limit at once, 3 killed: 17.
    CreatureSpawner* walkers = AddSpawner("Walkers", 6, 10, 0.5f, -1);
    CreatureSpawner* more = AddSpawner("More", 6, 2, 0.0f, -1);
    CreatureSpawner* rats = AddSpawner("Rats", 5, 4, 0.0f, -1);
    Objective* kill = AddRunningObjective("Kill", OBJECTIVE_KILL, 70, [&](Objective* o)
                                          { o->Set("Spawners", SValue::FromObject(walkers), 0); });
    Kill(walkers, 3);
    Kill(rats, 1);
    ObjectiveDisplayInfo info = GUIObjectives::Describe();
    EXPECT_EQ(info.Kind, GUIObjectives::kKindKill);
    EXPECT_EQ(info.RemainingByType, (std::map<int32_t, int32_t>{{6, 17}}));
    EXPECT_NE(Find(Drawn(info), "x17"), nullptr);

    // A second spawner of the same type adds to its row; a lower type's row comes first.
    kill->Set("Spawners", SValue::FromObject(more), 1);
    kill->Set("Spawners", SValue::FromObject(rats), 2);
    info = GUIObjectives::Describe();
    EXPECT_EQ(info.RemainingByType, (std::map<int32_t, int32_t>{{5, 3}, {6, 19}}));
    const std::vector<PanelText> rows = Drawn(info);
    const PanelText* first = Find(rows, "x3");
    const PanelText* second = Find(rows, "x19");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_LT(first->top, second->top);

    // Shown at the screen's edges instead: no rows.
    kill->Set("ShowInGUI", SValue::FromBool(true));
    info = GUIObjectives::Describe();
    EXPECT_FALSE(info.ShowCounters);
    EXPECT_EQ(Find(Drawn(info), "x19"), nullptr);
}

TEST_F(ObjectivesPanelTest, ATimeLimitShowsFromTheFrameAfterItsStart)
{
    CreatureSpawner* walkers = AddSpawner("Walkers", 6, 10, 0.0f, -1);
    Objective* timed = AddRunningObjective("Timed", OBJECTIVE_KILL, 71,
                                           [&](Objective* o)
                                           {
                                               o->Set("Spawners", SValue::FromObject(walkers), 0);
                                               o->Set("Time", SValue::FromFloat(60.0f));
                                           });
    ASSERT_TRUE(timed->IsEnabled());
    // Just started, the time left equals the limit: no timer yet.
    EXPECT_LE(GUIObjectives::Describe().Timer, -1.0f);
    Frame();
    const float left = GUIObjectives::Describe().Timer;
    EXPECT_GT(left, 59.0f);
    EXPECT_LT(left, 60.0f);
}

TEST_F(ObjectivesPanelTest, TheTimerWritesWholeSecondsAndHundredths)
{
    // Values a float holds exactly, so that the hundredths do not fall one short.
    const struct
    {
        float timer;
        const char* seconds;
        const char* hundredths;
    } cases[] = {{5.25f, "  5", "25"}, {59.5f, " 59", "50"}, {120.0f, "120", "00"}, {0.75f, "  0", "75"},
                 {9.0625f, "  9", "06"}};
    for (const auto& c : cases)
    {
        std::string seconds, hundredths;
        GUIObjectives::FormatTimer(c.timer, seconds, hundredths);
        EXPECT_EQ(seconds, c.seconds) << c.timer;
        EXPECT_EQ(hundredths, c.hundredths) << c.timer;
    }
}

TEST_F(ObjectivesPanelTest, AClockThatDoesNotRunDownIsRed)
{
    ObjectiveDisplayInfo info;
    info.Kind = GUIObjectives::kKindArea;
    info.Text = "Hold";
    info.Timer = 30.5f;
    Drawn(info);
    info.Timer = 30.25f; // running down: the area's pale colour
    const std::vector<PanelText> first = Drawn(info);
    const PanelText* running = Find(first, "30");
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(running->colour.z, 0.76f);
    const std::vector<PanelText> again = Drawn(info); // the same time again: paused
    const PanelText* paused = Find(again, "30");
    ASSERT_NE(paused, nullptr);
    EXPECT_EQ(paused->colour.x, 1.0f);
    EXPECT_EQ(paused->colour.y, 0.48f);
    EXPECT_EQ(paused->colour.z, 0.48f);
}

TEST_F(ObjectivesPanelTest, TextsTakeTheScreensScaleAndTheCombosPop)
{
    ObjectiveDisplayInfo info;
    info.Kind = GUIObjectives::kKindKill;
    info.Text = "Kill";
    info.RemainingByType = {{5, 4}};
    ObjectiveDisplayInfo timed = info;
    timed.Timer = 12.5f;
    std::vector<PanelText> tall = Drawn(info);
    const std::vector<PanelText> tallTimer = Drawn(timed);
    tall.insert(tall.end(), tallTimer.begin(), tallTimer.end());
    Lay(1280, 720);
    std::vector<PanelText> short720 = Drawn(info);
    const std::vector<PanelText> shortTimer = Drawn(timed);
    short720.insert(short720.end(), shortTimer.begin(), shortTimer.end());
    // The counter rows and the timer's digits (the banner's text takes the same placement).
    for (const char* text : {"x4", "12", "50"})
    {
        const PanelText* a = Find(tall, text);
        const PanelText* b = Find(short720, text);
        ASSERT_NE(a, nullptr) << text;
        ASSERT_NE(b, nullptr) << text;
        EXPECT_NEAR(a->height, 10.0f, 1e-3f) << text;
        EXPECT_NEAR(b->height / a->height, 2.0f / 3.0f, 1e-3f) << text;
    }

    // Three kills in a row: at the kill the number stands 1.175 times its settled height and the
    // word B(0.25) times its own; half a second on both have settled.
    Lay(1920, 1080);
    ObjectiveDisplayInfo combo;
    combo.ComboCount = 2;
    combo.ComboTime = 3.0f;
    combo.ComboAge = 0.0f;
    const std::vector<PanelText> popped = Drawn(combo);
    combo.ComboAge = 0.5f;
    const std::vector<PanelText> settled = Drawn(combo);
    const PanelText* numberAtKill = Find(popped, "3x ");
    const PanelText* numberLater = Find(settled, "3x ");
    ASSERT_NE(numberAtKill, nullptr);
    ASSERT_NE(numberLater, nullptr);
    EXPECT_NEAR(numberLater->height, 10.0f, 1e-3f);
    EXPECT_NEAR(numberAtKill->height / numberLater->height, 1.175f, 1e-3f);
    const auto word = std::find_if(popped.begin(), popped.end(), [](const PanelText& t)
                                   { return t.text != "3x " && t.colour.x == 1.0f; });
    ASSERT_NE(word, popped.end());
    const PanelText* wordAtKill = &*word;
    EXPECT_NEAR(wordAtKill->height, 10.0f * GUIObjectives::ComboPop(0.25f), 1e-3f);
    EXPECT_NE(Find(popped, "3x ", true), nullptr) << "no shadow";
}

} // namespace
} // namespace Keystone::Test
