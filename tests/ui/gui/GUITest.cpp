// The GUI element tree and the GUI plugin: layout, input dispatch, the tree's operations, the
// registry of live elements, clipping on the renderer's scissor state, the render sequence and
// the input plugin's events turned into GUI events. The device records (no pixels here).

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Input.h"
#include "engine/render/GUIRenderHook.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/dx9/RendererDX.h"
#include "platform/window/WindowEvent.h"
#include "tests/engine/kernel/KernelTestAccess.h"
#include "tests/engine/render/RecordingDevice.h"
#include "tests/engine/render/RendererTree.h"
#include "ui/gui/GUI.h"
#include "ui/gui/GUIBase.h"

namespace Keystone::Test
{

namespace
{

// Exercises GUI elements in two ways: the plain tests build small trees by hand and call Update or
// OnInput on them, while the fixture starts the renderer, Input and GUI plugins and pushes window
// events through the input's hook. Probe elements keep each event as a Seen, the code with its two
// raw argument words, and count their draws, so a test can compare what arrived and in which
// order. An element added to a parent belongs to it and is freed with it unless it is removed
// first. World positions, sizes and rectangles are results of Update, so layout has to run before
// they are read or drawn with.
struct Seen
{
    int32_t event;
    uint32_t a;
    uint32_t b;
};

// An element that notes what reaches it and answers a set result.
class Probe : public GUIBase
{
public:
    using GUIBase::GUIBase;

    // Returned only when no child gave a result of its own; 0 lets the event pass on.
    int32_t answer = 0;
    std::vector<Seen> events;
    int draws = 0;
    // Optional; runs in the middle of a render, so it can look at renderer states that are gone
    // once Render returns.
    std::function<void()> onDraw;

    // Notes the event before the children are asked, so a probe has it on record even when a child
    // blocks it. A child's nonzero result wins over answer.
    int32_t OnInput(int32_t event, uint32_t a, uint32_t b) override
    {
        events.push_back({event, a, b});
        const int32_t children = GUIBase::OnInput(event, a, b);
        return children != 0 ? children : answer;
    }
    // Counts and calls onDraw before the base class goes on to the children, so the callback sees
    // the states this element itself is drawn with.
    void Draw() override
    {
        ++draws;
        if (onDraw)
            onDraw();
        GUIBase::Draw();
    }
};

// Reads laid-out values, so the element must have been updated.
Vector2 Centre(const GUIBase& e)
{
    return Vector2{e.m_WorldPos.x + e.m_WorldSize.x * 0.5f, e.m_WorldPos.y + e.m_WorldSize.y * 0.5f};
}

} // namespace

TEST(GUILayout, CentredChildSitsAtTheMiddleOfTheParentsClientRectangle)
{
    GUIScreen parent("parent");
    auto* child = new Probe("child");
    parent.AddChild(child);
    // The parent is never updated here; the child reads these two fields from it, so they are set
    // by hand.
    parent.m_ClientRect = GUIArea{100, 50, 200, 80};
    parent.m_WorldScale = Vector2{1, 1};
    child->m_Alignment = GUIBase::ALIGN_HCENTER | GUIBase::ALIGN_VCENTER;
    child->m_Pivot = Vector2{0.5f, 0.5f};
    child->m_Size = Vector2{40, 20};
    child->Update();
    // The middle of the client rectangle is 100 + 200 / 2 = 200 and 50 + 80 / 2 = 90. The half
    // pivot puts the child's corner at 180, 80.
    EXPECT_FLOAT_EQ(Centre(*child).x, 200.0f);
    EXPECT_FLOAT_EQ(Centre(*child).y, 90.0f);
    EXPECT_FLOAT_EQ(child->m_ClientRect.x, child->m_WorldPos.x);
    EXPECT_FLOAT_EQ(child->m_ClipRect.w, 40.0f);
}

TEST(GUILayout, ScalingAParentDoublesTheChildsSizeAndItsDistanceFromTheAnchor)
{
    GUIScreen root("");
    auto* parent = new Probe("parent");
    auto* child = new Probe("child");
    root.AddChild(parent);
    parent->AddChild(child);
    parent->m_Position = Vector2{10, 20};
    parent->m_Size = Vector2{100, 100};
    child->m_Position = Vector2{5, 7};
    child->m_Size = Vector2{10, 10};
    root.Update();
    // Copied, because the second Update overwrites the position: 10 + 5 = 15 and 20 + 7 = 27.
    const Vector2 plainPos = child->m_WorldPos;
    EXPECT_FLOAT_EQ(plainPos.x, 15.0f);
    EXPECT_FLOAT_EQ(plainPos.y, 27.0f);
    parent->m_Scale = Vector2{2, 2};
    root.Update();
    // The anchor is the parent's laid-out corner, which did not move (its own offset doubled).
    EXPECT_FLOAT_EQ(parent->m_WorldPos.x, 20.0f);
    // The child's own scale stays untouched; the 2 comes down from the parent. Its size goes from
    // 10 to 20 and its offset from 5, 7 to 10, 14.
    EXPECT_FLOAT_EQ(child->m_WorldSize.x, 20.0f);
    EXPECT_FLOAT_EQ(child->m_WorldPos.x - parent->m_ClientRect.x, 10.0f);
    EXPECT_FLOAT_EQ(child->m_WorldPos.y - parent->m_ClientRect.y, 14.0f);
    EXPECT_FLOAT_EQ(child->m_WorldScale.x, 2.0f);
}

TEST(GUILayout, AlignmentOfARootChildDoesNothing)
{
    GUIScreen root("");
    root.m_Size = Vector2{800, 600};
    auto* child = new Probe("child");
    root.AddChild(child);
    child->m_Alignment = GUIBase::ALIGN_RIGHT | GUIBase::ALIGN_BOTTOM;
    child->m_Position = Vector2{30, 40};
    child->m_Size = Vector2{10, 10};
    child->m_Pivot = Vector2{1, 0};
    root.Update();
    // Only position and pivot count: 30 - 1 * 10 = 20 across and 40 - 0 * 10 = 40 down. The root's
    // 800 by 600 does not enter into it.
    EXPECT_FLOAT_EQ(child->m_WorldPos.x, 20.0f);
    EXPECT_FLOAT_EQ(child->m_WorldPos.y, 40.0f);
}

TEST(GUITree, TheLastChildIsAskedFirstAndItsBlockStopsTheWalk)
{
    GUIScreen root("");
    auto* a = new Probe("A");
    auto* b = new Probe("B");
    root.AddChild(a);
    root.AddChild(b);
    b->answer = GUIBase::GUI_RESULT_BLOCKED;
    // B was added last and is asked first; its result comes back through the root unchanged.
    EXPECT_EQ(root.OnInput(GUIBase::GUI_KEY_DOWN, 32, 0), GUIBase::GUI_RESULT_BLOCKED);
    EXPECT_EQ(b->events.size(), 1u);
    EXPECT_TRUE(a->events.empty());
    // Hidden and disabled elements still get events; they decide for themselves.
    b->answer = 0;
    a->m_Visible = false;
    a->m_Enabled = false;
    EXPECT_EQ(root.OnInput(GUIBase::GUI_KEY_UP, 32, 0), 0);
    // This is the first event A has seen, since B stopped the earlier one.
    EXPECT_EQ(a->events.size(), 1u);
}

TEST(GUITree, FindChildPrefersADirectChildToAnEarlierGrandchild)
{
    GUIScreen root("");
    auto* first = new Probe("first");
    auto* deep = new Probe("wanted");
    auto* direct = new Probe("wanted");
    // The grandchild is in the tree before the direct child is added, so a plain depth-first
    // search would return the wrong one.
    root.AddChild(first);
    first->AddChild(deep);
    root.AddChild(direct);
    EXPECT_EQ(root.FindChild("wanted", true), direct);
    // The flag can be false here because the element is a direct child of the one asked.
    EXPECT_EQ(first->FindChild("wanted", false), deep);
    EXPECT_EQ(root.FindChild("Wanted", true), nullptr); // case-sensitive
    EXPECT_EQ(root.FindChild("missing", true), nullptr);
}

TEST(GUITree, BringToFrontMovesAGrandchildAndItsParentToTheEnd)
{
    GUIScreen root("");
    auto* p = new Probe("p");
    auto* q = new Probe("q");
    root.AddChild(p);
    root.AddChild(q);
    auto* g1 = new Probe("g1");
    auto* g2 = new Probe("g2");
    p->AddChild(g1);
    p->AddChild(g2);
    // Works its way up the tree: g1 goes behind g2 in p's list, then p goes behind q in the
    // root's. The end of a list is the front, which is also where input is asked first.
    g1->BringToFront();
    EXPECT_EQ(p->GetChildren(), (std::vector<GUIBase*>{g2, g1}));
    EXPECT_EQ(root.GetChildren(), (std::vector<GUIBase*>{q, p}));
    EXPECT_EQ(g1->GetParent(), p);
    // Lives on the stack, so it must not end up in the tree, which would delete it.
    Probe stranger("stranger");
    root.BringChildToFront(&stranger); // not a child: nothing
    EXPECT_EQ(root.GetChildren().size(), 2u);
}

TEST(GUITree, RemovedChildrenAreNotDeletedAndTheRootsDeletionFreesTheTree)
{
    // The count covers all live elements, not just this tree, so the test compares against its
    // starting value.
    const std::size_t before = GUIBase::GetLiveCount();
    auto* root = new GUIScreen("");
    auto* a = new Probe("a");
    auto* b = new Probe("b");
    auto* c = new Probe("c");
    root->AddChild(a);
    a->AddChild(b);
    root->AddChild(c);
    EXPECT_EQ(GUIBase::GetLiveCount(), before + 4);
    // From here c belongs to the test, which has to delete it itself.
    root->RemoveChild(c);
    EXPECT_EQ(c->GetParent(), nullptr);
    delete root;
    // The pointers to a and b dangle now; they may only be looked up in the registry, not
    // followed.
    EXPECT_FALSE(GUIBase::IsLive(a));
    EXPECT_FALSE(GUIBase::IsLive(b));
    EXPECT_TRUE(GUIBase::IsLive(c));
    delete c;
    EXPECT_EQ(GUIBase::GetLiveCount(), before);
}

TEST(GUITree, DeletingAChildTakesItOffItsParentsList)
{
    GUIScreen root("");
    auto* a = new Probe("a");
    root.AddChild(a);
    // The element must unlink itself, or the root would delete it a second time at the end of the
    // scope.
    delete a;
    EXPECT_TRUE(root.GetChildren().empty());
}

// ---- With the plugin, the input plugin and a recording renderer ---------------------------------

class GUIPluginFixture : public ::testing::Test
{
protected:
    RendererTree tree;
    DX9::RendererDX* renderer = nullptr;
    Input* input = nullptr;
    GUI* gui = nullptr;

    void SetUp() override
    {
        // Has to come before Start, which creates the device; TearDown puts the usual factory back
        // after the tree has stopped.
        UseRecordingDevice();
        // Start calls this while it builds the tree, so input and gui are null until then.
        tree.addPlugins = [this](Plugins* root)
        {
            input = CreatePlugin<Input>(root);
            gui = CreatePlugin<GUI>(root);
        };
        tree.Start(64, 64);
        renderer = tree.renderer;
        ASSERT_NE(gui->GetRoot(), nullptr);
        ASSERT_EQ(GUI::Get(), gui);
    }

    void TearDown() override
    {
        // One test stops the tree itself, so Stop must stand being called twice.
        tree.Stop();
        DX9::RendererDX::ResetDeviceFactory();
    }

    // The root owns the probe and deletes it when the GUI goes down, so tests must not free it.
    Probe* AddProbe(const char* name)
    {
        auto* probe = new Probe(name);
        gui->GetRoot()->AddChild(probe);
        return probe;
    }

    // The event claims a 64 by 64 window, the size the renderer was started with, so the
    // coordinates are pixels of it.
    bool Window(Platform::WindowEventType type, int x = 10, int y = 10)
    {
        Platform::WindowEvent e;
        e.type = type;
        e.x = x;
        e.y = y;
        e.windowWidth = 64;
        e.windowHeight = 64;
        return InputTestAccess::WindowHook(*input, e);
    }
};

TEST_F(GUIPluginFixture, WindowEventsReachTheTreeAsTheirGUIEvents)
{
    Probe* probe = AddProbe("probe");
    using T = Platform::WindowEventType;
    struct Case
    {
        T type;
        int32_t event;
        uint32_t a;
    };
    // The x goes into the low half and the y into the high half, as unpacking shows further down.
    const uint32_t at = Input::PackWords(12, 34);
    for (const Case& c : {Case{T::MouseDown, GUIBase::GUI_MOUSE_DOWN, 2}, Case{T::MouseUp, GUIBase::GUI_MOUSE_UP, 2},
                          Case{T::MouseDoubleClick, GUIBase::GUI_MOUSE_DOUBLE_CLICK, 2}})
    {
        // The same probe serves all three cases; left-over events would spoil the count.
        probe->events.clear();
        Platform::WindowEvent e;
        e.type = c.type;
        e.button = 2;
        e.x = 12;
        e.y = 34;
        e.windowWidth = e.windowHeight = 64;
        InputTestAccess::WindowHook(*input, e);
        ASSERT_EQ(probe->events.size(), 1u) << int(c.type);
        EXPECT_EQ(probe->events[0].event, c.event);
        EXPECT_EQ(probe->events[0].a, c.a);
        EXPECT_EQ(probe->events[0].b, at);
    }
    probe->events.clear();
    Platform::WindowEvent key;
    key.type = T::KeyDown;
    key.key = 0x41;
    InputTestAccess::WindowHook(*input, key);
    // The same event is sent again with only its type changed, so the key code stays 0x41.
    key.type = T::KeyUp;
    InputTestAccess::WindowHook(*input, key);
    Platform::WindowEvent ch;
    ch.type = T::Char;
    ch.character = 0xFFFF; // widened with its sign
    InputTestAccess::WindowHook(*input, ch);
    ASSERT_EQ(probe->events.size(), 3u);
    EXPECT_EQ(probe->events[0].event, GUIBase::GUI_KEY_DOWN);
    EXPECT_EQ(probe->events[0].a, 0x41u);
    EXPECT_EQ(probe->events[1].event, GUIBase::GUI_KEY_UP);
    EXPECT_EQ(probe->events[2].event, GUIBase::GUI_CHAR);
    // The argument is unsigned, so the widened 0xFFFF arrives as 0xFFFFFFFF and reads as -1 only
    // after the cast.
    EXPECT_EQ(static_cast<int32_t>(probe->events[2].a), -1);
}

TEST_F(GUIPluginFixture, AWheelNotchIsOnePointZero)
{
    Probe* probe = AddProbe("probe");
    Platform::WindowEvent e;
    e.type = Platform::WindowEventType::MouseWheel;
    e.wheel = 1.0f;
    e.x = 5;
    e.y = 6;
    e.windowWidth = e.windowHeight = 64;
    InputTestAccess::WindowHook(*input, e);
    ASSERT_EQ(probe->events.size(), 1u);
    EXPECT_EQ(probe->events[0].event, GUIBase::GUI_MOUSE_WHEEL);
    // The float's bit pattern travels in the integer argument. Converting the number instead of
    // the bits would give 1065353216 for one notch.
    EXPECT_FLOAT_EQ(std::bit_cast<float>(probe->events[0].a), 1.0f);
    EXPECT_EQ(probe->events[0].b, Input::PackWords(5, 6));
}

TEST_F(GUIPluginFixture, AConsumedEventStopsAtTheGUIAndAPassedOneDoesNot)
{
    Probe* probe = AddProbe("probe");
    probe->answer = GUIBase::GUI_RESULT_HANDLED;
    Platform::WindowEvent e;
    e.type = Platform::WindowEventType::KeyDown;
    e.key = 0x20;
    InputTestAccess::WindowHook(*input, e);
    // Key state is read after a frame step, so Update comes before each KeyDown.
    input->Update();
    EXPECT_FALSE(input->KeyDown(0x20)); // the GUI took it: the input's state never saw it
    // A result of 0 lets the event through to the input. Another key is used so that the first
    // cannot affect the answer.
    probe->answer = 0;
    e.key = 0x21;
    InputTestAccess::WindowHook(*input, e);
    input->Update();
    EXPECT_TRUE(input->KeyDown(0x21));
}

TEST_F(GUIPluginFixture, EveryFrameSendsTheMouseMoveAndANegativeStepDecodesNegative)
{
    Probe* probe = AddProbe("probe");
    // Sets the starting point; the steps below are measured from 50, 40, and its own events are
    // cleared away.
    Window(Platform::WindowEventType::MouseMove, 50, 40);
    input->Update();
    probe->events.clear();
    Window(Platform::WindowEventType::MouseMove, 30, 45);
    input->Update();
    // A frame may send other events too, so only the moves are kept before counting.
    probe->events.erase(std::remove_if(probe->events.begin(), probe->events.end(),
                                       [](const Seen& s) { return s.event != GUIBase::GUI_MOUSE_MOVE; }),
                        probe->events.end());
    // The window's move, then the frame's.
    ASSERT_EQ(probe->events.size(), 2u);
    // The first argument is the step, 30 - 50 = -20 and 45 - 40 = 5, and the second the new
    // position. This refers into the vector, so it must not be read after the next Update, which
    // appends to it.
    const Seen& frame = probe->events.back();
    EXPECT_EQ(Input::UnpackLow(frame.a), -20);
    EXPECT_EQ(Input::UnpackHigh(frame.a), 5);
    EXPECT_EQ(Input::UnpackLow(frame.b), 30);
    EXPECT_EQ(Input::UnpackHigh(frame.b), 45);
    input->Update(); // no move: still sent, with no step
    EXPECT_EQ(probe->events.back().a, 0u);
}

TEST_F(GUIPluginFixture, SetEnabledRefreshesHoverBeforeTheFlagChanges)
{
    Probe* probe = AddProbe("probe");
    // Gives the input a known pointer position, which the refresh event is expected to carry.
    Window(Platform::WindowEventType::MouseMove, 7, 9);
    input->Update();
    probe->events.clear();
    bool enabledWhenAsked = true;
    probe->SetEnabled(false);
    // The event arrives within SetEnabled itself, with no frame step in between; its first
    // argument is the new state, 0 or 1.
    ASSERT_EQ(probe->events.size(), 1u);
    EXPECT_EQ(probe->events[0].event, GUIBase::GUI_HOVER_REFRESH);
    EXPECT_EQ(probe->events[0].a, 0u);
    EXPECT_EQ(probe->events[0].b, Input::PackWords(7, 9));
    EXPECT_FALSE(probe->m_Enabled);
    probe->SetEnabled(false); // no change: nothing sent
    EXPECT_EQ(probe->events.size(), 1u);
    probe->SetEnabled(true);
    EXPECT_EQ(probe->events.back().a, 1u);
    (void)enabledWhenAsked;
}

TEST_F(GUIPluginFixture, UpdateLaysTheTreeOutAndUninitDeletesIt)
{
    Probe* probe = AddProbe("probe");
    probe->m_Position = Vector2{3, 4};
    gui->Update();
    EXPECT_FLOAT_EQ(probe->m_WorldPos.x, 3.0f);
    EXPECT_FLOAT_EQ(probe->m_WorldAlpha, 1.0f);
    // Stopped inside the test so that the outcome can still be checked.
    tree.Stop();
    EXPECT_FALSE(GUIBase::IsLive(probe));
    // The hook must go with the plugin, or the renderer would call into a deleted GUI.
    EXPECT_EQ(GetGUIRenderHook(), nullptr);
}

TEST_F(GUIPluginFixture, RenderDrawsInScreenSpaceAndLeavesTheStatesAsDescribed)
{
    Probe* probe = AddProbe("probe");
    // The start values for screen space and multisampling are the opposite of what is expected, so
    // a callback that never ran fails the test.
    bool screenSpace = false;
    int32_t depthFunc = 0;
    bool multisample = true;
    probe->onDraw = [&]
    {
        screenSpace = renderer->GetState().screenSpace2D;
        depthFunc = renderer->GetState().depthFunc;
        multisample = renderer->GetState().multisample;
    };
    // An unusual blend mode beforehand shows that Render ends with a fixed set of states and does
    // not bring the caller's mode back.
    renderer->SetBlendMode(kBlendAdd);
    gui->Render();
    EXPECT_EQ(probe->draws, 1);
    EXPECT_TRUE(screenSpace);
    EXPECT_EQ(depthFunc, CMP_ALWAYS);
    EXPECT_FALSE(multisample);
    const PipelineState& after = renderer->GetState();
    EXPECT_FALSE(after.screenSpace2D);
    EXPECT_EQ(after.depthFunc, CMP_LESSEQUAL);
    EXPECT_TRUE(after.multisample);
    EXPECT_EQ(after.blendMode, kBlendBlend);
    EXPECT_TRUE(after.depthWrite);
}

TEST_F(GUIPluginFixture, TheDefaultFrameEndsWithTheGUI)
{
    Probe* probe = AddProbe("probe");
    // The default frame reaches the tree once without a direct call to the GUI; the call below
    // adds the second draw.
    renderer->RenderDefault();
    EXPECT_EQ(probe->draws, 1);
    RenderGUI(); // what "RenderGUI" calls
    EXPECT_EQ(probe->draws, 2);
}

TEST_F(GUIPluginFixture, ClippingReplacesTheScissorSkipsChildrenOutsideAndRestoresIt)
{
    GUIScreen& root = *gui->GetRoot();
    auto* outer = new Probe("outer");
    root.AddChild(outer);
    outer->m_Flags = GUIBase::GUI_CLIP_CHILDREN;
    outer->m_Position = Vector2{10, 10};
    outer->m_Size = Vector2{20, 20};
    auto* inner = new Probe("inner");
    outer->AddChild(inner);
    // Clips as well, to show that an inner clip replaces the outer one and is not cut down to it.
    inner->m_Flags = GUIBase::GUI_CLIP_CHILDREN;
    inner->m_Position = Vector2{5, 5};
    inner->m_Size = Vector2{40, 40}; // reaches past the outer rectangle
    int32_t innerScissor[4] = {};
    auto* content = new Probe("content");
    inner->AddChild(content);
    // Copied during the draw, because Render puts the caller's scissor back before it returns.
    content->onDraw = [&] { std::copy(renderer->GetState().scissor, renderer->GetState().scissor + 4, innerScissor); };
    content->m_Size = Vector2{1, 1};
    auto* left = new Probe("left"); // wholly left of the outer scissor
    outer->AddChild(left);
    left->m_Position = Vector2{-15, 0};
    left->m_Size = Vector2{4, 4};
    auto* touching = new Probe("touching"); // its right edge on the scissor's left
    outer->AddChild(touching);
    touching->m_Position = Vector2{-4, 0};
    touching->m_Size = Vector2{4, 4};
    auto* hidden = new Probe("hidden");
    outer->AddChild(hidden);
    hidden->m_Visible = false;
    // Skipping compares laid-out rectangles with the scissor, so the layout must be up to date
    // before rendering.
    gui->Update();

    // Switched off but with odd numbers in it, so the test can tell that the rectangle is restored
    // along with the flag.
    renderer->SetScissor(false, 1, 2, 3, 4);
    gui->Render();
    EXPECT_EQ(content->draws, 1);
    // Left, top, right and bottom: 10 + 5 = 15 and 15 + 40 = 55. Cut to the outer rectangle, the
    // last two would be 30.
    EXPECT_EQ((std::vector<int32_t>(innerScissor, innerScissor + 4)), (std::vector<int32_t>{15, 15, 55, 55}));
    // It spans x from -5 to -1, wholly left of the scissor's 10. The touching one spans 6 to 10
    // and is drawn, as meeting the edge does not count as outside.
    EXPECT_EQ(left->draws, 0);
    EXPECT_EQ(touching->draws, 1);
    EXPECT_EQ(hidden->draws, 0);
    EXPECT_FALSE(renderer->GetState().scissorEnabled);
    EXPECT_EQ(renderer->GetState().scissor[0], 1);
    EXPECT_EQ(renderer->GetState().scissor[3], 4);

    // The other case: clipping that was already on must stay on, with the caller's full rectangle.
    renderer->SetScissor(true, 0, 0, 64, 64);
    gui->Render();
    EXPECT_TRUE(renderer->GetState().scissorEnabled);
    EXPECT_EQ(renderer->GetState().scissor[2], 64);
}

} // namespace Keystone::Test
