// Controls: button states and their fallbacks, labels, sliders, switches and nested label texts.

#include <gtest/gtest.h>

#include "tests/ui/vector/VectorTestSupport.h"

namespace Keystone::Test
{

namespace
{

// A copy of a slider over a track of the duration, reporting to events, asked for the value 1.
Vec::FlashSlider* SliderToOne(VectorBuilder& file, uint32_t duration, RecordingDelegate& events)
{
    // The prototype stays with the builder, while the clone belongs to the caller, who must
    // Release it. Setting m_Value moves nothing yet: the player's time follows in later calls to
    // Update.
    Vec::FlashSlider* proto = file.Slider(file.Timeline(duration));
    file.Link();
    auto* slider = static_cast<Vec::FlashSlider*>(proto->Clone());
    slider->SetDelegate(&events);
    slider->m_Value = 1.0f;
    return slider;
}

} // namespace

using ControlTest = VectorContextFixture;

TEST_F(ControlTest, ButtonStatesFallBackToTheTimelinesThere)
{
    VectorBuilder file;
    Vec::AnimFL2* normal = file.Timeline(100);
    Vec::AnimFL2* pressed = file.Timeline(100);
    Vec::FlashButton* button = file.Button({normal, nullptr, nullptr, pressed, nullptr});
    file.Link();
    struct Case
    {
        int32_t asked;
        Vec::AnimFL2* shown;
    };
    // State 2 has no timeline and shows that of 3, while 1 and 4 show that of 0. GetState still
    // answers the state asked for, so what is on screen has to be read from the player or from
    // GetEffectiveState.
    for (const Case& c : {Case{2, pressed}, Case{1, normal}, Case{4, normal}, Case{3, pressed}, Case{0, normal}})
    {
        button->SetState(c.asked);
        EXPECT_EQ(button->m_Player.m_Timeline, c.shown) << c.asked;
        EXPECT_EQ(button->GetState(), c.asked);
    }
    button->SetState(3);
    // A number outside the five states is remembered as asked, but the timeline of state 3 stays
    // in effect.
    button->SetState(9);
    EXPECT_EQ(button->GetState(), 9);
    EXPECT_EQ(button->GetEffectiveState(), 3);
}

// The button goes back to the state it had before the press, here 2, and not simply to 0.
TEST_F(ControlTest, PressingAHighlightedButtonReturnsToHighlightedAfterThePress)
{
    VectorBuilder file;
    Vec::FlashButton* button = file.Button({file.Timeline(0, true), nullptr, file.Timeline(0, true), file.Timeline(100)});
    file.Link();
    RecordingDelegate events;
    button->SetDelegate(&events);
    button->SetState(2);
    button->SetState(3);
    EXPECT_EQ(events.Count(Vec::MENU_BUTTON_STATE), 2);
    uint32_t dt = 100;
    button->Update(dt);
    EXPECT_EQ(events.Count(Vec::MENU_BUTTON_FINISHED), 1);
    // The return takes a second Update: the first plays the 100 ms press to its end and reports
    // the finish, and this one changes the state.
    button->Update(dt);
    EXPECT_EQ(button->GetState(), 2);
    EXPECT_EQ(button->GetEffectiveState(), 2);

    button->SetState(4); // no timeline: falls back to 0, then returns to 0 once finished
    EXPECT_EQ(button->GetEffectiveState(), 0);
}

TEST_F(ControlTest, DisablingAButtonShowsStateOneAndAnswersTrue)
{
    VectorBuilder file;
    Vec::FlashButton* button = file.Button({file.Timeline(0), file.Timeline(0)});
    file.Link();
    bool enabled = false;
    // The answer is true although the value passed in is false, so it can't be read as the
    // button's enabled flag.
    EXPECT_TRUE(button->AcceptEnabled(enabled));
    EXPECT_EQ(button->GetState(), 1);
    EXPECT_EQ(button->GetEffectiveState(), 1);
}

TEST_F(ControlTest, ButtonBoundsComeFromTheFileOrTheTimeline)
{
    VectorBuilder file;
    Vec::FlashButton* button = file.Button({file.Timeline(0, false, 1, {1, 2, 30, 40}), file.Timeline(0, false, 1, {0, 0, 5, 5})});
    button->m_StatePlacements[0] = At(10, 20);
    // State 0 has a rectangle from the file, which Link makes relative to the placement: 12 - 10
    // and 22 - 20 give 2, 2, and the timeline's own bounds go unused. State 1 has none and takes
    // its timeline's bounds. State 2 has neither, so an empty rectangle is shifted by the
    // placement of state 0, giving -10, -20.
    button->m_StateRects[0] = {12, 22, 100, 50};
    file.Link();
    EXPECT_EQ(button->m_StateRects[0], (Vec::RectFL2{2, 2, 100, 50}));
    EXPECT_EQ(button->m_StateRects[1], (Vec::RectFL2{0, 0, 5, 5}));
    EXPECT_EQ(button->m_StateRects[2], (Vec::RectFL2{-10, -20, 0, 0}));
    // Draw works out the world rectangle even without a context. It adds the placement back: 100 +
    // 10 + 2 = 112 across and 100 + 20 + 2 = 122 down.
    button->Draw(nullptr, At(100, 100));
    EXPECT_EQ(button->m_WorldRect, (Vec::RectFL2{112, 122, 100, 50}));
}

// The hidden label matters most here: leaving Draw early must still undo whatever was pushed. The
// expected depth of 2 is the context's first state plus the one pushed by the test.
TEST_F(ControlTest, InvisibleAndVisibleLabelsLeaveBothStacksAsTheyFoundThem)
{
    VectorBuilder file;
    Vec::FlashLabel* label = file.Label("Hello", {0, 0, 100, 20}, "Face", 10);
    Vec::RenderContext2D& context = Context();
    context.PushState();
    for (bool visible : {false, true})
    {
        label->m_Visible = visible;
        label->Draw(&context, At(5, 5));
        EXPECT_EQ(context.GetStateDepth(), 2u) << visible;
        EXPECT_EQ(context.GetMatrixDepth(), 0) << visible;
    }
    // Equal depths don't show that the caller's state is unchanged; a setting written into it
    // would be seen here.
    EXPECT_FALSE(context.GetState().pixelSnap);
}

TEST_F(ControlTest, SliderEasesTowardsItsValueThenJumpsAndReportsTheStopOnce)
{
    VectorBuilder file;
    RecordingDelegate events;
    Vec::FlashSlider* slider = SliderToOne(file, 1000, events);
    uint32_t dt = 16;
    slider->Update(dt);
    // One 16 ms step covers about a sixth of the gap of 1000, and the event carries the position
    // as a fraction of the track: 166 / 1000 = 0.166.
    EXPECT_EQ(slider->m_Player.m_Time, 166u);
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].code, Vec::MENU_SLIDER_MOVING);
    EXPECT_FLOAT_EQ(events.events[0].value, 0.166f);
    uint32_t previous = 0;
    // The limit of 40 steps makes a slider that never arrives fail the check below instead of
    // looping for ever.
    for (int i = 0; i < 40 && slider->m_Player.m_Time != 1000u; ++i)
    {
        previous = slider->m_Player.m_Time;
        slider->Update(dt);
    }
    EXPECT_EQ(slider->m_Player.m_Time, 1000u);
    EXPECT_GE(previous, 900u); // the jump comes once the gap is a tenth or less
    EXPECT_EQ(events.Count(Vec::MENU_SLIDER_STOPPED), 0);
    // Arriving reports no stop by itself. The next Update finds no gap left and reports it, and
    // the one after that must stay silent.
    slider->Update(dt);
    slider->Update(dt);
    ASSERT_EQ(events.Count(Vec::MENU_SLIDER_STOPPED), 1);
    EXPECT_FLOAT_EQ(events.events.back().value, 1.0f);
    EXPECT_EQ(slider->m_Player.m_Status, Vec::TimelinePlayer::STATUS_HELD);
    slider->Release();
}

TEST_F(ControlTest, ASwitchMovesOnWhenItsCurrentChildAsksAndWrapsToTheFirst)
{
    VectorBuilder file;
    std::vector<Vec::FlashItem*> children;
    for (int i = 0; i < 3; ++i)
        children.push_back(file.Button({file.Timeline(0)}));
    Vec::FlashSwitch* proto = file.Switch(children);
    file.Link();
    auto* sw = static_cast<Vec::FlashSwitch*>(proto->Clone());
    RecordingDelegate events;
    sw->SetDelegate(&events);
    // The last of the three children is chosen so that the next move has to wrap from 2 to 0.
    sw->Select(2);
    auto* two = dynamic_cast<Vec::FlashItem*>(sw->GetChild(2));
    auto* zero = dynamic_cast<Vec::FlashItem*>(sw->GetChild(0));
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->m_Delegate, static_cast<Vec::MenuDelegate*>(sw));
    sw->OnEvent(zero, Vec::MENU_SWITCH_NEXT, 0, nullptr); // not the current child: ignored
    EXPECT_EQ(sw->GetCurrentIndex(), 2u);
    // This goes through the child's delegate, which is the switch itself, so it arrives with the
    // current child as sender and is obeyed.
    two->SendEvent(Vec::MENU_SWITCH_NEXT, nullptr);
    EXPECT_EQ(sw->GetCurrentIndex(), 0u);
    EXPECT_EQ(sw->GetCurrentChild(), zero);
    EXPECT_TRUE(zero->m_Visible);
    EXPECT_FALSE(two->m_Visible);
    // The delegate was already set when Select(2) ran, so a single event shows that Select reports
    // nothing and that the child's MENU_SWITCH_NEXT is not passed on.
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].code, Vec::MENU_SWITCH_MOVED);
    EXPECT_EQ(events.events[0].sender, sw);
    sw->Release();
}

TEST_F(ControlTest, AButtonsTextReachesLabelsInNestedTimelinesAndControls)
{
    VectorBuilder file;
    Vec::FlashLabel* direct = file.Label("", {0, 0, 10, 10}, "Face", 10);
    Vec::FlashLabel* inTimeline = file.Label("", {0, 0, 10, 10}, "Face", 10);
    Vec::FlashLabel* inControl = file.Label("", {0, 0, 10, 10}, "Face", 10);
    Vec::AnimFL2* nested = file.Timeline(0);
    VectorBuilder::Key(nested, 0, inTimeline, 0);
    Vec::AnimFL2* innerNormal = file.Timeline(0);
    VectorBuilder::Key(innerNormal, 0, inControl, 0);
    Vec::FlashButton* inner = file.Button({innerNormal});
    // Each of the three layers reaches a label by another way: directly, through a nested
    // timeline, and through the normal state of an inner button.
    Vec::AnimFL2* normal = file.Timeline(0, false, 3);
    VectorBuilder::Key(normal, 0, direct, 0);
    VectorBuilder::Key(normal, 1, nested, 0);
    VectorBuilder::Key(normal, 2, inner, 0);
    Vec::FlashButton* button = file.Button({normal});
    file.Link();
    button->m_Text = "Go";
    button->m_FontSize = 18;
    // Drawing is what hands the text and font size down, so it must come after both are set. It
    // does so without a context too, and switches off m_Localise on each label it reaches.
    button->Draw(nullptr, Vec::TransformFL2{});
    for (Vec::FlashLabel* label : {direct, inTimeline, inControl})
    {
        EXPECT_EQ(label->m_Text, "Go");
        EXPECT_EQ(label->m_FontSize, 18);
        EXPECT_FALSE(label->m_Localise);
    }
}

TEST_F(ControlTest, FaultsAreRefusedQuietly)
{
    // A button without a normal state: ResetState changes nothing.
    VectorBuilder file;
    Vec::FlashButton* button = file.Button({nullptr, nullptr, file.Timeline(0)});
    file.Link();
    button->SetState(2);
    // A time set by hand as a marker: a reset that went ahead would not leave it at 5.
    button->m_Player.m_Time = 5;
    button->ResetState();
    EXPECT_EQ(button->m_Player.m_Time, 5u);
    EXPECT_EQ(button->GetState(), 2);

    // A slider over a 0 ms track reports 0, not a division by zero.
    RecordingDelegate events;
    Vec::FlashSlider* slider = SliderToOne(file, 0, events);
    uint32_t dt = 16;
    slider->Update(dt);
    ASSERT_EQ(events.events.size(), 1u);
    // With no track to move along, the first Update stops at once, with no MENU_SLIDER_MOVING
    // before it. The value reported is 0 even though m_Value asks for 1.
    EXPECT_EQ(events.events[0].code, Vec::MENU_SLIDER_STOPPED);
    EXPECT_EQ(events.events[0].value, 0.0f);
    slider->Release();
}

TEST_F(ControlTest, ATextBoxDrawsItsFrameOnlyAndItsCopyKeepsItsFields)
{
    VectorBuilder file;
    Vec::AnimFL2* frame = file.Timeline(0);
    VectorBuilder::Key(frame, 0, file.Tile(40, 12), 0);
    Vec::FlashTextBox box;
    // The box is made here and not by the builder, so it finds its frame through this index when
    // Link is called on it directly.
    box.m_TimelineIndex = file.TimelineIndex(frame);
    box.m_Text = "typed";
    box.m_Placement = At(5, 6);
    box.Link(file);
    EXPECT_EQ(box.m_Frame, frame);
    box.Draw(&Context(), At(10, 20));
    ASSERT_EQ(Context().GetQuadCount(), 1u);
    // The placements add up, 10 + 5 = 15. The one quad is the frame's tile, and the typed text
    // adds nothing to the context's texts.
    EXPECT_EQ(Context().GetVertices()[0].x, 15.0f);
    EXPECT_TRUE(Context().GetTexts().empty());
    EXPECT_EQ(Context().GetStateDepth(), 1u);
    auto* copy = static_cast<Vec::FlashTextBox*>(box.Clone());
    // The copy points at the same frame timeline and has none of its own, unlike a container's
    // copy, which gets its own state timelines.
    EXPECT_EQ(copy->m_Frame, frame);
    EXPECT_EQ(copy->m_Text, "typed");
    EXPECT_EQ(copy->m_Placement, box.m_Placement);
    copy->Release();
}

} // namespace Keystone::Test

namespace Keystone::Test
{

using LabelWrapTest = VectorFontFixture;

// A label keeps its wrapped text from frame to frame, but wraps again when what the wrapping
// depends on changes: the text, the box, or the font behind the same key (here resized).
TEST_F(LabelWrapTest, ALabelWrapsAgainWhenItsTextBoxOrFontChanges)
{
    Font* font = BlockFontOf(10);
    ASSERT_NE(font, nullptr);
    // Measured rather than written as a number, so that the box below is exactly as wide as "ab
    // cd" and any growth in text or font forces a second line.
    const float oneLine = Vec::MeasureText(Vec::GetFontKey("Face", 10), "ab cd").width;
    ASSERT_GT(oneLine, 0.0f);
    VectorBuilder file;
    Vec::FlashLabel* label = file.Label("ab cd", {0, 0, oneLine, 20}, "Face", 10);
    Vec::RenderContext2D& context = *Vec::RenderContext2D::Instance();
    // Draws the label and counts the lines it adds. The count is read before Flush, which empties
    // the list so that the next call counts only its own lines.
    auto lines = [&]
    {
        label->Draw(&context, At(0, 0));
        const std::size_t count = context.GetTexts().size();
        context.Flush();
        return count;
    };
    EXPECT_EQ(lines(), 1u);
    EXPECT_EQ(lines(), 1u) << "kept";
    label->m_Text = "ab cd ef";
    EXPECT_EQ(lines(), 2u) << "a longer text";
    label->m_Text = "ab cd";
    label->m_Bounds.width = oneLine / 2.0f;
    EXPECT_EQ(lines(), 2u) << "a narrower box";
    // Back to one line first, so that the two lines after the resize can only come from the font:
    // text, box and font key all stay the same there.
    label->m_Bounds.width = oneLine;
    EXPECT_EQ(lines(), 1u);
    font->Set("Size", SValue::FromInt(20));
    Loaded(font);
    EXPECT_EQ(lines(), 2u) << "the same key's font, twice the size";
}

} // namespace Keystone::Test
