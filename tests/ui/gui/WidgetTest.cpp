// The engine GUI widgets on a recording device: sizes taken from textures, hover, clicks and their
// absorption, the topmost query, the button's press, release and click calls, the menu button's
// callbacks, sounds, key and pad shortcuts on an injected application clock, the menu captions'
// auto width, the popup factories, the full-screen fit and cursor navigation.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Input.h"
#include "engine/kernel/Profiler.h"
#include "engine/resources/Resource.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManager.h"
#include "engine/script/ScriptManagerLUA.h"
#include "platform/window/WindowEvent.h"
#include "tests/engine/kernel/KernelTestAccess.h"
#include "tests/engine/render/RecordingDevice.h"
#include "tests/engine/render/RendererTree.h"
#include "tests/support/LogCapture.h"
#include "tests/ui/gui/WidgetTestSupport.h"
#include "ui/gui/GUI.h"
#include "ui/gui/GUIButton.h"
#include "ui/gui/GUIEventArg.h"
#include "ui/gui/GUILineGraph.h"
#include "ui/gui/GUIMenus.h"
#include "ui/gui/GUIProfiler.h"
#include "ui/gui/GUIRect.h"

namespace Keystone::Test
{

namespace
{

// Builds the packed position that OnInput takes as its last argument, so one 32-bit word carries
// both coordinates.
uint32_t At(int32_t x, int32_t y)
{
    return Input::PackWords(x, y);
}

// A rectangle that counts its enter and leave calls and its draws.
class CountingRect : public GUIRect
{
public:
    using GUIRect::GUIRect;
    int enters = 0;
    int leaves = 0;
    int draws = 0;
    void OnMouseEnter() override { ++enters; }
    void OnMouseLeave() override { ++leaves; }
    // Counts before handing over to GUIRect::Draw, so the number says how often drawing reached
    // this widget, even when the base class then draws nothing.
    void Draw() override
    {
        ++draws;
        GUIRect::Draw();
    }
};

// A button that writes down its calls in order.
class LoggingButton : public GUIButton
{
public:
    using GUIButton::GUIButton;
    std::vector<std::string> calls;
    int32_t OnMouseDownOutside(int32_t x, int32_t y, int32_t b) override
    {
        return Note("DownOutside", GUIButton::OnMouseDownOutside(x, y, b));
    }
    int32_t OnMouseUpOutside(int32_t x, int32_t y, int32_t b) override
    {
        return Note("UpOutside", GUIButton::OnMouseUpOutside(x, y, b));
    }
    int32_t OnPress(int32_t x, int32_t y, int32_t b) override
    {
        return Note("Press", GUIButton::OnPress(x, y, b));
    }
    int32_t OnRelease(int32_t x, int32_t y, int32_t b) override
    {
        return Note("Release", GUIButton::OnRelease(x, y, b));
    }
    int32_t OnClick(int32_t x, int32_t y, int32_t b) override
    {
        return Note("Click", GUIButton::OnClick(x, y, b));
    }
    int32_t OnDoubleClick(int32_t x, int32_t y, int32_t b) override
    {
        return Note("DoubleClick", GUIButton::OnDoubleClick(x, y, b));
    }
    // The two hover calls are only written down and, unlike the others, do not go on to GUIButton.
    void OnHoverEnter() override { calls.emplace_back("HoverEnter"); }
    void OnHoverLeave() override { calls.emplace_back("HoverLeave"); }

private:
    // The base handler runs while the arguments are evaluated, so a call is written down after it
    // has finished. A handler called from inside another would therefore appear before it: the
    // list "Release", "Click" means that the click follows the release and is not nested in it.
    // The result passes through unchanged, so logging does not alter what the event returns.
    int32_t Note(const char* call, int32_t result)
    {
        calls.emplace_back(call);
        return result;
    }
};

// The one time source of these tests, in microseconds. Both the application's timer and the
// profiler's clock read it, so a single advance moves them together. It is a global and outlives
// each test, hence the reset in WidgetFixture::SetUp.
int64_t g_ClockUs = 0;
int64_t ReadClock(void*)
{
    return g_ClockUs;
}
// Counts a thousand to the microsecond, finer than ReadClock. An advance of 20 ms is 20,000 in
// g_ClockUs and 20,000,000 here, which the profiler reports as 20.00.
uint64_t ProfilerClock()
{
    return static_cast<uint64_t>(g_ClockUs) * 1000u;
}

} // namespace

// ---- Without plugins ---------------------------------------------------------------------------------

TEST(GUIRectInput, EnterAndLeaveOnceEachAndAnEdgeIsOutside)
{
    GUIScreen root("");
    auto* rect = new CountingRect("rect");
    root.AddChild(rect);
    rect->m_Position = Vector2{10, 10};
    rect->m_Size = Vector2{20, 20};
    root.Update();
    // With position 10 and size 20 the rectangle is hovered strictly between 10 and 30: x = 10 is
    // still outside, 11 is inside, and 30 is outside again.
    root.OnInput(GUIBase::GUI_MOUSE_MOVE, 0, At(10, 15)); // the left edge
    EXPECT_FALSE(rect->m_Hovered);
    root.OnInput(GUIBase::GUI_MOUSE_MOVE, 0, At(11, 15));
    // A second move inside must not count as another enter, just as the second move outside below
    // must not count as another leave.
    root.OnInput(GUIBase::GUI_MOUSE_MOVE, 0, At(20, 20));
    EXPECT_TRUE(rect->m_Hovered);
    root.OnInput(GUIBase::GUI_MOUSE_MOVE, 0, At(30, 20)); // the right edge
    root.OnInput(GUIBase::GUI_MOUSE_MOVE, 0, At(40, 20));
    EXPECT_EQ(rect->enters, 1);
    EXPECT_EQ(rect->leaves, 1);
    // A quiet refresh clears the flag without a call.
    root.OnInput(GUIBase::GUI_MOUSE_MOVE, 0, At(20, 20));
    // The point lies well inside the rectangle, so it is the kind of event and not the position
    // that drops the flag.
    root.OnInput(GUIBase::GUI_HOVER_REFRESH, 0, At(20, 20));
    EXPECT_FALSE(rect->m_Hovered);
    EXPECT_EQ(rect->leaves, 1);
}

TEST(GUIRectInput, OutsideAClippingParentIsNotHovered)
{
    GUIScreen root("");
    auto* panel = new GUIRect("panel");
    root.AddChild(panel);
    // The panel spans 0 to 20 and the child 10 to 40. With clipping only their overlap reacts:
    // (15, 15) is in both, (30, 30) in the child alone.
    panel->m_Flags = GUIBase::GUI_CLIP_CHILDREN;
    panel->m_Size = Vector2{20, 20};
    auto* child = new GUIRect("child");
    panel->AddChild(child);
    child->m_Position = Vector2{10, 10};
    child->m_Size = Vector2{30, 30};
    root.Update();
    root.OnInput(GUIBase::GUI_MOUSE_MOVE, 0, At(30, 30)); // inside the child, outside the panel
    EXPECT_FALSE(child->m_Hovered);
    root.OnInput(GUIBase::GUI_MOUSE_MOVE, 0, At(15, 15));
    EXPECT_TRUE(child->m_Hovered);
}

TEST(GUIRectInput, ClicksAreAbsorbedOnlyWhileHovered)
{
    GUIScreen root("");
    auto* rect = new GUIRect("rect");
    root.AddChild(rect);
    rect->m_Size = Vector2{20, 20};
    root.Update();
    root.OnInput(GUIBase::GUI_MOUSE_MOVE, 0, At(50, 50));
    for (int32_t event : {GUIBase::GUI_MOUSE_DOWN, GUIBase::GUI_MOUSE_UP, GUIBase::GUI_MOUSE_DOUBLE_CLICK,
                          GUIBase::GUI_MOUSE_WHEEL})
        EXPECT_EQ(root.OnInput(event, 0, At(50, 50)), 0) << event;
    root.OnInput(GUIBase::GUI_MOUSE_MOVE, 0, At(5, 5));
    for (int32_t event : {GUIBase::GUI_MOUSE_DOWN, GUIBase::GUI_MOUSE_UP, GUIBase::GUI_MOUSE_DOUBLE_CLICK,
                          GUIBase::GUI_MOUSE_WHEEL})
        EXPECT_EQ(root.OnInput(event, 0, At(5, 5)), GUIBase::GUI_RESULT_HANDLED) << event;
    EXPECT_EQ(root.OnInput(GUIBase::GUI_KEY_DOWN, 13, 0), 0); // keys pass
    // The pointer has not moved since (5, 5), so being disabled is enough by itself to let the
    // click through.
    rect->m_Enabled = false;
    EXPECT_EQ(root.OnInput(GUIBase::GUI_MOUSE_DOWN, 0, At(5, 5)), 0);
}

TEST(GUIRectInput, TopmostQueryAnswersByTransparency)
{
    GUIScreen root("");
    auto* button = new GUIButton("button");
    root.AddChild(button);
    button->m_Size = Vector2{20, 20};
    // Added after the button, the cover lies above it and is asked first.
    auto* cover = new GUIRect("cover");
    root.AddChild(cover);
    cover->m_Size = Vector2{40, 40};
    root.Update();
    root.OnInput(GUIBase::GUI_MOUSE_MOVE, 0, At(5, 5));
    // Event arguments are 32-bit words, so the widget asked about travels as a token. The object
    // must stay in scope while the token is in use, because its end makes the token unresolvable.
    const GUIEventArg asked(button);
    // Transparent: the query passes the cover and finds the button.
    EXPECT_EQ(root.OnInput(GUIBase::GUI_QUERY_TOPMOST, asked.Token(), 0), GUIBase::GUI_RESULT_FOUND);
    cover->m_QueryTransparent = false;
    EXPECT_EQ(root.OnInput(GUIBase::GUI_QUERY_TOPMOST, asked.Token(), 0), GUIBase::GUI_RESULT_BLOCKED);
    // An opaque widget blocks questions about others, but a question about itself is still
    // answered with found.
    const GUIEventArg self(cover);
    EXPECT_EQ(root.OnInput(GUIBase::GUI_QUERY_TOPMOST, self.Token(), 0), GUIBase::GUI_RESULT_FOUND);
    root.OnInput(GUIBase::GUI_MOUSE_MOVE, 0, At(60, 60)); // not hovered: no longer in the way
    // The pointer is now outside the button as well, and the button is still found: the widget
    // asked for need not be hovered, only the one covering it must be in order to block.
    EXPECT_EQ(root.OnInput(GUIBase::GUI_QUERY_TOPMOST, asked.Token(), 0), GUIBase::GUI_RESULT_FOUND);
}

TEST(GUIEventArgs, TokensResolveOnlyWhileTheirScopeLasts)
{
    int value = 0;
    uint32_t token = 0;
    {
        const GUIEventArg arg(&value);
        // The token is copied out so that it can be tried again after its argument has gone. By
        // then it must give null and not the old address, although value itself is still alive.
        token = arg.Token();
        EXPECT_EQ(GUIEventArg::Resolve(token), &value);
        EXPECT_EQ(GUIEventArg::Resolve(token + 1), nullptr);
    }
    EXPECT_EQ(GUIEventArg::Resolve(token), nullptr);
    EXPECT_EQ(GUIEventArg::Resolve(0), nullptr);
}

// A 20 x 20 button at the origin with the pointer over it.
class ButtonInputTest : public ::testing::Test
{
protected:
    GUIScreen root{""};
    LoggingButton* button = nullptr;

    void SetUp() override
    {
        button = new LoggingButton("b");
        root.AddChild(button);
        button->m_Size = Vector2{20, 20};
        root.Update();
        // This move puts "HoverEnter" at the head of the log. Tests therefore either expect it
        // first or clear the calls before they start.
        root.OnInput(GUIBase::GUI_MOUSE_MOVE, 0, At(5, 5));
    }
    int32_t Send(int32_t event, uint32_t a, int32_t x = 5, int32_t y = 5)
    {
        return root.OnInput(event, a, At(x, y));
    }
};

TEST_F(ButtonInputTest, PressReleaseClickInThatOrder)
{
    EXPECT_EQ(Send(GUIBase::GUI_MOUSE_DOWN, 0), GUIBase::GUI_RESULT_HANDLED);
    EXPECT_EQ(button->m_PressedButtons, 1u);
    EXPECT_EQ(Send(GUIBase::GUI_MOUSE_UP, 0), GUIBase::GUI_RESULT_HANDLED);
    EXPECT_EQ(button->calls, (std::vector<std::string>{"HoverEnter", "Press", "Release", "Click"}));
    EXPECT_EQ(button->m_PressedButtons, 0u);
}

TEST_F(ButtonInputTest, ReleasingOutsideIsNoClick)
{
    Send(GUIBase::GUI_MOUSE_DOWN, 0);
    Send(GUIBase::GUI_MOUSE_MOVE, 0, 50);
    // The release is not absorbed, since the pointer is elsewhere, but the button still hears of
    // it through OnMouseUpOutside. Its pressed bit is cleared, so no later release can complete
    // this press into a click.
    EXPECT_EQ(Send(GUIBase::GUI_MOUSE_UP, 0, 50), 0);
    EXPECT_EQ(button->calls, (std::vector<std::string>{"HoverEnter", "Press", "HoverLeave", "UpOutside"}));
    EXPECT_EQ(button->m_PressedButtons, 0u);
}

TEST_F(ButtonInputTest, ADisabledButtonCallsNothing)
{
    button->m_Enabled = false;
    // Removes the "HoverEnter" left by SetUp, so the list stays empty only if neither the inside
    // nor the outside handlers run.
    button->calls.clear();
    EXPECT_EQ(Send(GUIBase::GUI_MOUSE_DOWN, 0), 0);
    EXPECT_EQ(Send(GUIBase::GUI_MOUSE_UP, 0), 0);
    EXPECT_TRUE(button->calls.empty());
}

TEST_F(ButtonInputTest, DoubleClicksAreASecondPressUnlessTheButtonTakesThem)
{
    button->calls.clear();
    // Without the flag the second of two quick clicks arrives as an ordinary press and
    // OnDoubleClick is not called at all, so fast clicking loses no press.
    EXPECT_EQ(Send(GUIBase::GUI_MOUSE_DOUBLE_CLICK, 0), GUIBase::GUI_RESULT_HANDLED);
    EXPECT_EQ(button->calls, (std::vector<std::string>{"Press"}));
    button->m_Flags = GUIBase::GUI_DOUBLE_CLICK;
    button->calls.clear();
    EXPECT_EQ(Send(GUIBase::GUI_MOUSE_DOUBLE_CLICK, 0), GUIBase::GUI_RESULT_HANDLED);
    EXPECT_EQ(button->calls, (std::vector<std::string>{"DoubleClick"}));
}

TEST_F(ButtonInputTest, AQuietHoverRefreshClearsThePressedButtons)
{
    Send(GUIBase::GUI_MOUSE_DOWN, 2);
    // The field holds one bit for each mouse button: button 2 gives 1 << 2 = 4, where button 0
    // gave 1.
    EXPECT_EQ(button->m_PressedButtons, 4u);
    button->calls.clear();
    Send(GUIBase::GUI_HOVER_REFRESH, 0);
    EXPECT_EQ(button->m_PressedButtons, 0u);
    EXPECT_FALSE(button->m_Hovered);
    EXPECT_TRUE(button->calls.empty());
}

TEST(GUIMenus, APopupButtonStoresItsValueInItsGrandparentAndAnswersOneWithoutOne)
{
    GUIScreen popup("popup");
    auto* panel = new GUIRect("panel");
    popup.AddChild(panel);
    // The button sits in the panel and the panel in the popup, so the popup is the grandparent
    // that receives the 7.
    GUIMenuButton* yes = CreatePopupButton(panel, 7, 0, "Yes");
    // No layout has run yet, so this is the starting width from the factory. Once a font is known
    // the caption sets the width, as the scripted session at the end shows.
    EXPECT_EQ(yes->m_Size.x, 4.0f);
    EXPECT_EQ(yes->m_Size.y, 37.0f);
    EXPECT_EQ(yes->m_Alignment, 0x12);
    EXPECT_EQ(yes->m_Color.w, 0.0f);
    EXPECT_EQ(yes->OnClick(0, 0, 0), GUIBase::GUI_RESULT_HANDLED);
    EXPECT_EQ(popup.m_UserValue, 7);

    GUIRect lonePanel("lone"); // no parent: nothing to store into
    GUIMenuButton* orphan = CreatePopupButton(&lonePanel, 9, 0, "No");
    EXPECT_EQ(StorePopupResult(orphan), GUIBase::GUI_RESULT_HANDLED);
    // The value is dropped when there is no grandparent; it does not land in the parent instead.
    // The click still counts as handled, and so does a null button.
    EXPECT_EQ(lonePanel.m_UserValue, 0);
    EXPECT_EQ(StorePopupResult(nullptr), GUIBase::GUI_RESULT_HANDLED);

    GUIMenuText* text = CreatePopupText(&popup, "Quit?");
    EXPECT_EQ(text->m_Text, "Quit?");
    EXPECT_EQ(text->m_FontSize, 32.0f);
    EXPECT_EQ(text->m_TextColor.x, 1.0f);
}

TEST(GUIMenus, TheScoreFavoursAButtonStraightAhead)
{
    // A lower score is better. The values fit length x (48 - 16 x cosine of the angle to the
    // direction): straight ahead 100 x 32 = 3200, and for (120, -50) the length is 130 and the
    // cosine 120/130, giving 6240 - 1920 = 4320. A zero offset has length 1 and cosine 0, hence
    // 48.
    EXPECT_FLOAT_EQ(NavigationScore(Vector2{1, 0}, Vector2{100, 0}), 3200.0f);
    EXPECT_NEAR(NavigationScore(Vector2{1, 0}, Vector2{120, -50}), 4320.0f, 0.01f);
    EXPECT_FLOAT_EQ(NavigationScore(Vector2{1, 0}, Vector2{0, 0}), 48.0f); // a zero offset counts as length 1
}

// ---- With the plugins on a recording device ---------------------------------------------------------

class WidgetFixture : public ::testing::Test
{
protected:
    RendererTree tree;
    // The plugin pointers are set while the tree starts and belong to it, so they hold only
    // between tree.Start and tree.Stop.
    DX9::RendererDX* renderer = nullptr;
    Application* application = nullptr;
    Input* input = nullptr;
    GUI* gui = nullptr;
    FontManager* fonts = nullptr;
    SoundManager* sounds = nullptr;
    Profiler* profiler = nullptr;
    CountingSound* hoverSound = nullptr;
    CountingSound* clickSound = nullptr;
    Font* blocks = nullptr;
    // Not installed by SetUp: a test that needs menu fonts or a navigation root installs it
    // itself, and the others run without a front end.
    TestFrontEnd frontEnd;

    void SetUp() override
    {
        g_ClockUs = 1000000;
        // The list of drawn texts is static, so entries of an earlier test would otherwise show up
        // in this one.
        BlockFont::s_Drawn.clear();
        // Comes before the tree starts, so that the renderer is created on the recording device.
        // TearDown resets the factory in return.
        UseRecordingDevice();
        // The function is only stored here and runs inside tree.Start; until then the pointers it
        // fills remain null.
        tree.addPlugins = [this](Plugins* root)
        {
            CreatePlugin<Resource>(root);
            CreatePlugin<ResourceInstance>(root);
            application = CreatePlugin<Application>(root);
            // The last value is the clock's rate of 1,000,000 ticks per second, which matches the
            // microseconds in g_ClockUs.
            application->SetClock(Timer::Clock{&ReadClock, nullptr, 1000000});
            input = CreatePlugin<Input>(root);
            gui = CreatePlugin<GUI>(root);
            fonts = CreatePlugin<FontManager>(root);
            // The test font and the test sound are placed under their managers, not under the
            // root, so the managers can create them by class name.
            CreatePlugin<BlockFont>(fonts);
            sounds = CreatePlugin<SoundManager>(root);
            CreatePlugin<CountingSound>(sounds);
            profiler = CreatePlugin<Profiler>(root);
            CreatePlugin<ScriptManager>(root);
            CreatePlugin<ScriptKernel>(root);
            CreatePlugin<ScriptManagerLUA>(root);
        };
        tree.Start(640, 480);
        renderer = tree.renderer;
        // These are the paths the menu buttons play, so creating them first as counting sounds
        // makes every play visible on these two objects.
        hoverSound = dynamic_cast<CountingSound*>(
            sounds->CreateResource("CountingSound", "audio/menus/button_over.ogg"));
        clickSound = dynamic_cast<CountingSound*>(
            sounds->CreateResource("CountingSound", "audio/menus/button_click.ogg"));
        ASSERT_NE(hoverSound, nullptr);
        // Each character of this font is 10 pixels wide; the expected caption widths below rest on
        // that.
        blocks = MakeBlockFont(*fonts, "test/blocks", 10);
        ASSERT_NE(blocks, nullptr);
        ASSERT_NE(blocks->GetImpl(), nullptr);
        frontEnd.menuFont = blocks;
    }

    void TearDown() override
    {
        // Taken away first, because the front end is a member of the fixture and must not stay
        // installed beyond it.
        IGUIFrontEnd::Install(nullptr);
        tree.Stop();
        DX9::RendererDX::ResetDeviceFactory();
    }

    GUIScreen& Root() { return *gui->GetRoot(); }

    void MoveTo(int x, int y) { MovePointer(*input, x, y); }

    // Sends the key the way a window would, through the input plugin's hook. Held keys, key
    // bindings and the GUI thus all see it, which a direct OnInput on the root would not achieve.
    void Key(int key, bool down)
    {
        Platform::WindowEvent e;
        e.type = down ? Platform::WindowEventType::KeyDown : Platform::WindowEventType::KeyUp;
        e.key = key;
        InputTestAccess::WindowHook(*input, e);
    }

    // Moving the count alone is not enough: the application's timer has to be updated before
    // widgets see the new time.
    void AdvanceMs(int64_t ms)
    {
        g_ClockUs += ms * 1000;
        application->GetTimer()->Update();
    }

    GUIMenuButton* AddMenuButton(float x, float y, float w, float h)
    {
        auto* button = new GUIMenuButton("menu");
        Root().AddChild(button);
        button->m_Position = Vector2{x, y};
        button->m_Size = Vector2{w, h};
        // Keeps the size given here; otherwise the caption would decide the width and the hit
        // areas the tests count on would change.
        button->m_AutoSize = false;
        return button;
    }
};

TEST_F(WidgetFixture, ARectangleWithoutSizeTakesItsTexturesOrDrawsNothing)
{
    auto* rect = new CountingRect("rect");
    Root().AddChild(rect);
    // A negative size stands for "not set". The first Render reaches the rectangle but stops
    // before its child. The second finds the 64 x 32 texture and writes its size into m_Size while
    // drawing, with no Update in between.
    rect->m_Size = Vector2{-1, -1};
    auto* child = new CountingRect("child");
    rect->AddChild(child);
    child->m_Size = Vector2{4, 4};
    gui->Update();
    gui->Render();
    EXPECT_EQ(rect->draws, 1);
    EXPECT_EQ(child->draws, 0);
    SizedTexture texture(64, 32);
    rect->m_Texture = &texture;
    gui->Render();
    EXPECT_EQ(rect->m_Size.x, 64.0f);
    EXPECT_EQ(rect->m_Size.y, 32.0f);
    EXPECT_EQ(child->draws, 1);
    EXPECT_EQ(texture.loadRequests, 1);
    rect->m_Texture = nullptr; // the texture goes before the tree
}

TEST_F(WidgetFixture, AClearRectangleStillDrawsItsChildren)
{
    auto* rect = new CountingRect("rect");
    Root().AddChild(rect);
    rect->m_Size = Vector2{10, 10};
    // Zero alpha, unlike a missing size, does not stop the children from being drawn. The
    // invisible panel of the popup in the last test depends on this.
    rect->m_Color.w = 0.0f;
    auto* child = new CountingRect("child");
    rect->AddChild(child);
    child->m_Size = Vector2{4, 4};
    gui->Update();
    gui->Render();
    EXPECT_EQ(child->draws, 1);
}

TEST_F(WidgetFixture, AMenuButtonWithoutCallbackBlocksSilentlyAndRightClicksBlock)
{
    GUIMenuButton* button = AddMenuButton(0, 0, 40, 20);
    gui->Update();
    Root().OnInput(GUIBase::GUI_MOUSE_MOVE, 0, At(5, 5));
    EXPECT_EQ(hoverSound->plays, 1);
    EXPECT_TRUE(button->m_Highlighted);
    // A menu button with no callback still takes the event, so a click on it cannot reach whatever
    // lies beneath.
    EXPECT_EQ(Root().OnInput(GUIBase::GUI_MOUSE_DOWN, 0, At(5, 5)), GUIBase::GUI_RESULT_BLOCKED);
    EXPECT_EQ(Root().OnInput(GUIBase::GUI_MOUSE_UP, 0, At(5, 5)), GUIBase::GUI_RESULT_BLOCKED);
    EXPECT_EQ(clickSound->plays, 0);

    int clicks = 0;
    button->m_OnClick = [&](GUIMenuButton* b)
    {
        ++clicks;
        // The callback's return value becomes the result of OnInput. Getting 5 back proves both
        // that it is passed on and that the callback received the button itself.
        return b == button ? 5 : 0;
    };
    Root().OnInput(GUIBase::GUI_MOUSE_DOWN, 0, At(5, 5));
    EXPECT_EQ(Root().OnInput(GUIBase::GUI_MOUSE_UP, 0, At(5, 5)), 5);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(clickSound->plays, 1); // the press blocked silently (no callback), the click played
    EXPECT_FALSE(clickSound->looped);
    Root().OnInput(GUIBase::GUI_MOUSE_DOWN, 2, At(5, 5));
    EXPECT_EQ(Root().OnInput(GUIBase::GUI_MOUSE_UP, 2, At(5, 5)), GUIBase::GUI_RESULT_BLOCKED);
    EXPECT_EQ(clicks, 1);
}

TEST_F(WidgetFixture, TheHoverSoundPlaysAlsoForADisabledMenuButton)
{
    GUIMenuButton* button = AddMenuButton(0, 0, 40, 20);
    button->m_Enabled = false;
    gui->Update();
    Root().OnInput(GUIBase::GUI_MOUSE_MOVE, 0, At(5, 5));
    EXPECT_EQ(hoverSound->plays, 1);
    // The sound and the highlight are decided separately: a disabled button is heard but not
    // highlighted.
    EXPECT_FALSE(button->m_Highlighted);
}

TEST_F(WidgetFixture, EnterClicksAtThePointerOncePerSixteenMilliseconds)
{
    GUIMenuButton* button = AddMenuButton(0, 0, 40, 20);
    int presses = 0;
    button->m_OnPress = [&](GUIMenuButton*)
    {
        ++presses;
        return 1;
    };
    gui->Update();
    MoveTo(5, 5);
    AdvanceMs(100);
    Key(13, true);
    // The second key press comes 10 ms after the first and is ignored. The third comes 17 ms after
    // that, 27 ms after the accepted one, and is past the limit whichever of the two it is
    // measured from.
    AdvanceMs(10);
    Key(13, true);
    EXPECT_EQ(presses, 1);
    AdvanceMs(17);
    Key(13, true);
    EXPECT_EQ(presses, 2);
}

TEST_F(WidgetFixture, PadButtonsClickAtTheButtonsCentre)
{
    GUIMenuButton* button = AddMenuButton(100, 100, 40, 20);
    // A mask of pad buttons. The event below carries just 0x2000, so one shared bit is enough to
    // trigger the button.
    button->m_PadButtons = 0x2020;
    int clicks = 0;
    button->m_OnClick = [&](GUIMenuButton*)
    {
        ++clicks;
        return 1;
    };
    gui->Update();
    MoveTo(5, 5); // the pointer is elsewhere
    AdvanceMs(100);
    // The press itself is not reported as handled, yet it leaves the button hovered although the
    // pointer was at (5, 5). The release that follows completes the click.
    EXPECT_EQ(Root().OnInput(GUIBase::GUI_PAD_BUTTON_DOWN, 0, 0x2000), 0);
    EXPECT_TRUE(button->m_Hovered);
    AdvanceMs(20);
    Root().OnInput(GUIBase::GUI_PAD_BUTTON_UP, 0, 0x2000);
    EXPECT_EQ(clicks, 1);
}

TEST_F(WidgetFixture, AMenuCaptionSizesItsButtonAtTheLaidOutScale)
{
    IGUIFrontEnd::Install(&frontEnd);
    auto* scaled = new GUIBase("scaled");
    Root().AddChild(scaled);
    scaled->m_Scale = Vector2{1.5f, 1.5f};
    auto* button = new GUIMenuButton("menu");
    scaled->AddChild(button);
    button->m_Text = "123456789"; // 90 pixels
    gui->Update();
    gui->Update(); // the font is chosen from the first layout's scale
    gui->Update(); // and the width from the second's
    EXPECT_EQ(button->m_Font, blocks);
    // The width is in the button's own units: 90 pixels / 1.5 = 60, plus 10 of padding. If the
    // scale were left out, the button would come out at 100.
    EXPECT_FLOAT_EQ(button->m_Size.x, 70.0f);
    ASSERT_FALSE(frontEnd.sizesAsked.empty());
    EXPECT_EQ(frontEnd.sizesAsked.back(), 24); // 16 x 1.5

    IGUIFrontEnd::Install(nullptr); // without a front end: no font, the width stays
    auto* plain = new GUIMenuText("plain");
    Root().AddChild(plain);
    // Text and width are set by hand so that a layout without a font can be seen to leave 33
    // alone.
    plain->m_Text = "abc";
    plain->m_Size.x = 33.0f;
    gui->Update();
    gui->Update();
    EXPECT_EQ(plain->m_Font, nullptr);
    EXPECT_EQ(plain->m_Size.x, 33.0f);
}

TEST_F(WidgetFixture, AFullScreenRectangleWithoutTextureSpansTheBackBuffer)
{
    renderer->SetAppliedWindowState(1280, 720, 0, false);
    auto* backdrop = new GUIFullscreenRect("backdrop");
    Root().AddChild(backdrop);
    backdrop->m_KeepAspect = false;
    gui->Update();
    // The rectangle keeps a fixed size of 1920 x 1080 and is fitted by its scale: 1280 / 1920 and
    // 720 / 1080 are both 0.6667, which brings the width on screen back to 1280.
    EXPECT_EQ(backdrop->m_Size.x, 1920.0f);
    EXPECT_EQ(backdrop->m_Size.y, 1080.0f);
    EXPECT_NEAR(backdrop->m_Scale.x, 0.6667f, 1e-3f);
    EXPECT_NEAR(backdrop->m_Scale.y, 0.6667f, 1e-3f);
    EXPECT_NEAR(backdrop->m_WorldSize.x, 1280.0f, 0.1f);
}

TEST_F(WidgetFixture, NavigationPicksTheButtonStraightAheadAndSkipsTheUnreachable)
{
    MoveTo(100, 100);
    // Seen from the pointer at (100, 100), the offsets are (100, 0) here and (120, -50) for the
    // next button, the same pairs the score test works out. The lower score of 3200 wins.
    GUIMenuButton* ahead = AddMenuButton(190, 90, 20, 20); // centre (200, 100): 3200
    GUIMenuButton* aside = AddMenuButton(210, 40, 20, 20); // centre (220, 50): 4320
    GUIMenuButton* behind = AddMenuButton(0, 90, 20, 20);  // left of the pointer
    gui->Update();
    CursorWarp warp = WarpCursorToButtonInDirection(Vector2{1, 0});
    EXPECT_EQ(warp.button, ahead);
    EXPECT_EQ(warp.x, 200);
    EXPECT_EQ(warp.y, 100);
    (void)behind;

    struct Case
    {
        const char* name;
        void (*block)(GUIMenuButton*);
    };
    // Each case rules out the best button in one way, so the second best must be chosen. The flags
    // are read at the time of the search; no Update is needed in between.
    for (const Case& c : {Case{"disabled", [](GUIMenuButton* b) { b->m_Enabled = false; }},
                          Case{"hidden", [](GUIMenuButton* b) { b->m_Visible = false; }},
                          Case{"hovered", [](GUIMenuButton* b) { b->m_Hovered = true; }}})
    {
        c.block(ahead);
        EXPECT_EQ(WarpCursorToButtonInDirection(Vector2{1, 0}).button, aside) << c.name;
        // All three flags are put back whichever was changed, so that the cases do not add up.
        ahead->m_Enabled = true;
        ahead->m_Visible = true;
        ahead->m_Hovered = false;
    }
    // An opaque rectangle over the pointer covers the buttons under it.
    auto* cover = new GUIRect("cover");
    Root().AddChild(cover);
    cover->m_Size = Vector2{640, 480};
    cover->m_QueryTransparent = false;
    gui->Update();
    // An opaque cover blocks the topmost query only while it is hovered, so the pointer has to be
    // moved over it before the search.
    Root().OnInput(GUIBase::GUI_MOUSE_MOVE, 0, At(100, 100));
    EXPECT_EQ(WarpCursorToButtonInDirection(Vector2{1, 0}).button, nullptr);
    // Through the front end's root, when it names one.
    delete cover;
    auto* menu = new GUIBase("menu root");
    Root().AddChild(menu);
    auto* only = new GUIMenuButton("only");
    menu->AddChild(only);
    only->m_Position = Vector2{100, 300};
    only->m_Size = Vector2{20, 20};
    gui->Update();
    // Limits the search to what lies below this widget. The two buttons on the right are still in
    // the tree but outside it, so the search to the right finds nothing.
    frontEnd.root = menu;
    IGUIFrontEnd::Install(&frontEnd);
    EXPECT_EQ(WarpCursorToButtonInDirection(Vector2{0, 1}).button, only);
    EXPECT_EQ(WarpCursorToButtonInDirection(Vector2{1, 0}).button, nullptr);
}

// ---- Profiler view
// ------------------------------------------------------------------------------------------

std::vector<std::string> DrawnTexts()
{
    std::vector<std::string> texts;
    for (const DrawnText& drawn : BlockFont::s_Drawn)
        texts.push_back(drawn.text);
    return texts;
}

TEST_F(WidgetFixture, TheGraphsLabelsFollowItsPowerOfTwoRange)
{
    GUIProfiler view("Profiler");
    GUILineGraph& graph = *view.GetGraph();
    view.SetFont(blocks);
    EXPECT_EQ(graph.m_Samples.size(), 600u);
    graph.Draw();
    // The labels stand for the full range, two thirds and one third of it, rounded: 1, 0.67 and
    // 0.33 give 1, 1 and 0. With a range of 32 they are 32, 21.33 and 10.67, shown as 32, 21 and
    // 11.
    EXPECT_EQ(DrawnTexts(), (std::vector<std::string>{"1 ms", "1 ms", "0 ms"}));
    BlockFont::s_Drawn.clear();
    graph.AddSample(20.0f);
    // The range grows to the next power of two that holds the largest sample: 20 needs 32, since
    // 16 is too small.
    EXPECT_EQ(graph.GetRange(), 32.0f);
    graph.Draw();
    EXPECT_EQ(DrawnTexts(), (std::vector<std::string>{"32 ms", "21 ms", "11 ms"}));
    // Without a font only the lines are drawn.
    view.SetFont(nullptr);
    BlockFont::s_Drawn.clear();
    graph.Draw();
    EXPECT_TRUE(BlockFont::s_Drawn.empty());
}

TEST_F(WidgetFixture, TheSixHundredAndFirstSampleReplacesTheOldest)
{
    GUIProfiler view("Profiler");
    GUILineGraph& graph = *view.GetGraph();
    for (int i = 1; i <= 600; ++i)
        graph.AddSample(static_cast<float>(i));
    // The samples form a ring of 600, so the index is back at 0 after the last slot. From then on
    // it points at the oldest sample, and the next one overwrites it.
    EXPECT_EQ(graph.m_WriteIndex, 0u);
    graph.AddSample(601.0f);
    EXPECT_EQ(graph.m_Samples[0], 601.0f);
    EXPECT_EQ(graph.m_Samples[1], 2.0f); // now the oldest
    EXPECT_EQ(graph.m_WriteIndex, 1u);
}

TEST_F(WidgetFixture, ThePointerOverTheGraphPicksTheFrameFromTheRight)
{
    auto* view = new GUIProfiler("Profiler");
    Root().AddChild(view);
    gui->Update();
    gui->Update();
    const GUIArea graph = view->GetGraph()->m_ClientRect;
    ASSERT_GT(graph.w, 0.0f);
    struct Case
    {
        float x;
        float y;
        int64_t k;
    };
    // Frames are counted from the right edge, with 1 the newest and 600 the oldest. A pointer 20
    // pixels beyond the right edge still gives 1, so the count is held at the newest frame.
    for (const Case& c :
         {Case{graph.x + graph.w - 1.0f, graph.y + 10.0f, 1},
          Case{graph.x + graph.w + 20.0f, graph.y + 10.0f, 1}, Case{graph.x + 1.0f, graph.y + 10.0f, 600}})
    {
        MoveTo(static_cast<int>(c.x), static_cast<int>(c.y));
        gui->Update();
        EXPECT_TRUE(view->GetDetails()->m_Visible) << c.x;
        EXPECT_EQ(view->GetDetails()->m_UserValue, c.k) << c.x;
        EXPECT_EQ(view->GetGraph()->m_HighlightIndex, c.k) << c.x;
        EXPECT_EQ(view->GetDetails()->m_Text.substr(0, 1), "\n");
    }
    MoveTo(static_cast<int>(graph.x + 10.0f), static_cast<int>(graph.y - 10.0f)); // above the graph
    gui->Update();
    EXPECT_FALSE(view->GetDetails()->m_Visible);
    // -1 means that no frame is highlighted.
    EXPECT_EQ(view->GetGraph()->m_HighlightIndex, -1);
}

TEST_F(WidgetFixture, ControlF11AddsThenRemovesTheViewKeptTopmost)
{
    // The key stays down across both updates so that the profiler can see it. The second input
    // update takes in the release, so that the next press counts as a new one.
    auto press = [&](int key)
    {
        Key(key, true);
        input->Update();
        profiler->Update();
        Key(key, false);
        input->Update();
    };
    Key(17, true);
    press(122);
    GUIBase* view = Root().FindChild("Profiler", false);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->m_UserValue, 1);
    EXPECT_TRUE(profiler->IsDisplayShown());
    // Added after the view, this rectangle would cover it. The next GUI update has to move the
    // view back to the end of the list, where the topmost child stands.
    auto* later = new GUIRect("later");
    Root().AddChild(later);
    gui->Update();
    EXPECT_EQ(Root().GetChildren().back(), view);

    // Captured frames feed the graph and hand over the watched font.
    profiler->SetWatchedNode(blocks);
    // Capturing is switched on only now, so exactly one update feeds the graph and its write index
    // becomes 1.
    profiler->SetCapturing(true);
    profiler->Update();
    auto* shown = dynamic_cast<GUIProfiler*>(view);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->GetGraph()->m_WriteIndex, 1u);
    EXPECT_EQ(shown->GetGraph()->GetFont(), blocks);
    profiler->SetCapturing(false);

    press(122);
    EXPECT_EQ(Root().FindChild("Profiler", false), nullptr);
    EXPECT_FALSE(profiler->IsDisplayShown());
    Key(17, false);
}

// ---- A session driven through the scripts --------------------------------------------------------------

TEST_F(WidgetFixture, AScriptedSessionShowsFrameDetailsAndAnswersAPopupAtHalfGameSpeed)
{
    Profiler::SetClock(&ProfilerClock);
    // The profiler's data is static, so frames captured by earlier tests would spoil the counts
    // below.
    Profiler::ClearForTests();
    ScriptManager* scripts = ScriptManager::Get();
    ASSERT_NE(scripts, nullptr);
    // Halves the game time and binds key 116 to a script call. Everything after this runs under
    // that factor, which shows which parts follow application time and which game time.
    scripts->RunNow("gApplication.SetTimeFactor(0.5) gInput.BindKey(116, 'gProfiler.Show()')", nullptr);
    EXPECT_FLOAT_EQ(application->GetTimeFactor(), 0.5f);
    // One frame: 20 ms of application time (10 of game time), a profiled scope, the plugins' steps.
    auto frame = [&]
    {
        {
            // The clock advances inside the scope, so the scope lasts exactly 20 ms. It closes
            // before the profiler's update, which makes that time part of the same frame.
            KS_PROFILE_SCOPE("Scenario.Work");
            AdvanceMs(20);
        }
        input->Update();
        profiler->Update();
        gui->Update();
    };
    Key(17, true);
    Key(120, true); // Ctrl+F9: capture
    frame();
    Key(120, false);
    for (int i = 0; i < 30; ++i)
        frame();
    Key(122, true); // Ctrl+F11: show
    frame();
    Key(122, false);
    Key(17, false);
    frame();
    auto* view = dynamic_cast<GUIProfiler*>(Root().FindChild("Profiler", false));
    ASSERT_NE(view, nullptr);
    GUILineGraph& graph = *view->GetGraph();
    // The view was opened only on the 32nd captured frame, yet the graph holds all 33, so the
    // history recorded before it was shown is filled in.
    EXPECT_EQ(graph.m_WriteIndex, 33u);
    // The graph shows the full 20 ms and not 10, because the profiler's clock ignores the time
    // factor.
    EXPECT_FLOAT_EQ(graph.m_Samples[10], 20.0f);

    // The pointer over the graph's newest frame shows that frame's report; F5 logs the history.
    const GUIArea area = graph.m_ClientRect;
    MoveTo(static_cast<int>(area.x + area.w - 1.0f), static_cast<int>(area.y + 20.0f));
    gui->Update();
    EXPECT_TRUE(view->GetDetails()->m_Visible);
    EXPECT_EQ(view->GetDetails()->m_UserValue, 1);
    EXPECT_NE(view->GetDetails()->m_Text.find("-Scenario.Work: 20.00 (1)"), std::string::npos)
        << view->GetDetails()->m_Text;
    {
        LogCapture log;
        // The binding runs as soon as the key event arrives: no update takes place before the log
        // is counted. The total is 33 frames x 20 ms = 660.
        Key(116, true);
        Key(116, false);
        // Every captured frame: the one Ctrl+F9 started, 30, the one of Ctrl+F11 and one more.
        EXPECT_EQ(log.Count("-Scenario.Work: 660.00 (33)"), 1);
    }
    // The profiler's clock is static and TearDown does not restore it, so the test has to do so
    // itself.
    Profiler::SetClock(nullptr);

    // A popup of the factories: Enter clicks "Yes" under the pointer; pad B presses "No".
    IGUIFrontEnd::Install(&frontEnd);
    auto* popup = new GUIBase("popup");
    Root().AddChild(popup);
    popup->m_Size = Vector2{640, 480};
    auto* panel = new GUIRect("panel");
    popup->AddChild(panel);
    panel->m_Size = Vector2{640, 480};
    panel->m_Color = Vector4{0, 0, 0, 0};
    GUIMenuButton* yes = CreatePopupButton(panel, 2, -100, "Yes");
    GUIMenuButton* no = CreatePopupButton(panel, 5, 100, "No");
    no->m_PadButtons = 0x2000;
    // Several layouts are needed: the font depends on the scale of an earlier one, and the width
    // on the font.
    frame();
    frame();
    frame();
    EXPECT_FLOAT_EQ(yes->m_Size.x, 30.0f * 1.0f + 10.0f); // sized by its caption
    const Vector2 centre = yes->GetCentre();
    MoveTo(static_cast<int>(centre.x), static_cast<int>(centre.y));
    Key(13, true);
    frame(); // 20 ms of application time pass, 10 of game time
    Key(13, false);
    EXPECT_EQ(popup->m_UserValue, 2);
    frame();
    Root().OnInput(GUIBase::GUI_PAD_BUTTON_DOWN, 0, 0x2000);
    // Between press and release pass 20 ms of application time but only 10 of game time. A limit
    // of 16 ms counted in game time would not have run out yet.
    frame();
    Root().OnInput(GUIBase::GUI_PAD_BUTTON_UP, 0, 0x2000);
    // The later answer replaces the 2 stored by "Yes"; the popup keeps just the last value.
    EXPECT_EQ(popup->m_UserValue, 5);
}

} // namespace Keystone::Test
