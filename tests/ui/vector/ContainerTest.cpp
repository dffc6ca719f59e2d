// Instancers and containers: children by index and exact name, state switching and its events,
// deep copies that animate their own children, and what a copy releases.

#include <gtest/gtest.h>

#include "tests/ui/vector/VectorTestSupport.h"

namespace Keystone::Test
{

namespace
{

// A page prototype: a container whose one state timeline moves its child "PlayOnline" (a button
// with an empty normal state) from x 0 to x 100 over 1000 ms.
struct Page
{
    // Must stay the first member: the initialisers below call it, and members are initialised in
    // the order they are declared.
    VectorBuilder file;
    Vec::AnimFL2* normal = file.Timeline(0);
    Vec::FlashButton* button = file.Button({normal});
    Vec::AnimFL2* opening = file.Timeline(1000, false, 1, {0, 0, 200, 100});
    Vec::AnimFL2* idle = file.Timeline(0, true);
    Vec::FlashContainer* page = file.Container({opening, idle});

    Page()
    {
        // The child is given by symbol index with no pointer, so file.Link() has to run after this
        // to fill it in. Its name must match the one in the keys below, because a copy uses that
        // name to find its own child to move.
        page->AddChild(Vec::KIND_BUTTON, "PlayOnline", nullptr, button->m_SymbolIndex);
        VectorBuilder::Key(opening, 0, button, 0, At(0, 0), Vec::EASE_LINEAR, "PlayOnline");
        VectorBuilder::Key(opening, 0, button, 1000, At(100, 0), Vec::EASE_LINEAR, "PlayOnline");
        file.Link();
    }
};

} // namespace

using ContainerTest = VectorContextFixture;

// A name added twice keeps both children: the name leads to the first, and the second is reached
// by index. The case of a name counts, and an index past the end answers null.
TEST_F(ContainerTest, ChildrenAreFoundByIndexAndByExactNameFirstFirst)
{
    VectorBuilder file;
    Vec::FlashContainer* c = file.Container({file.Timeline(0)});
    Vec::FlashLabel first, second, exit;
    c->AddChild(5, "Twin", &first, -1);
    c->AddChild(5, "Twin", &second, -1);
    c->AddChild(5, "EXIT", &exit, -1);
    EXPECT_EQ(c->FindChild("Twin"), &first);
    EXPECT_EQ(c->FindChild("Exit"), nullptr);
    EXPECT_EQ(c->FindChild("EXIT"), &exit);
    EXPECT_EQ(c->GetChild(1), &second);
    EXPECT_EQ(c->GetChild(3), nullptr);
    EXPECT_EQ(c->GetChildCount(), 3u);
}

// Halfway through the 1000 ms, the keys at x 0 and x 100 put the copy's button at 50. The
// prototype's button stays at 0 because the copy's keys target the copy's own child.
TEST_F(ContainerTest, ACopyAnimatesItsOwnChildAndNotThePrototypes)
{
    Page proto;
    auto* copy = static_cast<Vec::FlashContainer*>(proto.page->Clone());
    auto* own = dynamic_cast<Vec::FlashButton*>(copy->FindChild("PlayOnline"));
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, proto.button);
    EXPECT_EQ(own->m_Name, "PlayOnline");
    EXPECT_TRUE(copy->OwnsCopies());
    uint32_t dt = 500;
    copy->Update(dt);
    copy->Draw(&Context(), Vec::TransformFL2{});
    EXPECT_FLOAT_EQ(own->m_WorldTransform.posX, 50.0f);
    EXPECT_FLOAT_EQ(proto.button->m_WorldTransform.posX, 0.0f);
    EXPECT_EQ(Context().GetMatrixDepth(), 0);
    copy->Release();
}

// The key is added before Clone, so the copy meets a name it has no child for. Its target must
// become null: if it still pointed at the prototype's item, drawing the copy would move that item.
TEST_F(ContainerTest, AKeyNamingNoChildOfTheCopyDrawsNothing)
{
    Page proto;
    Vec::FlashButton stranger;
    VectorBuilder::Key(proto.idle, 0, &stranger, 0, At(0, 0), Vec::EASE_LINEAR, "Ghost");
    auto* copy = static_cast<Vec::FlashContainer*>(proto.page->Clone());
    EXPECT_EQ(copy->m_StateTimelines[1]->m_Layers[0].keys[0].target, nullptr);
    copy->SetState(1);
    copy->Draw(&Context(), Vec::TransformFL2{});
    EXPECT_EQ(stranger.m_WorldTransform, Vec::TransformFL2{});
    copy->Release();
}

TEST_F(ContainerTest, SetStateRestartsAndReportsEveryTimeAndFinishingOnce)
{
    Page proto;
    RecordingDelegate events;
    // Set before Clone, since the copy takes over the prototype's delegate and reports its first
    // state while it is being made.
    proto.page->SetDelegate(&events);
    auto* copy = static_cast<Vec::FlashContainer*>(proto.page->Clone());
    EXPECT_EQ(events.Count(Vec::MENU_CONTAINER_STATE), 1); // the copy's own SetState(0)
    EXPECT_EQ(copy->m_Bounds, (Vec::RectFL2{0, 0, 200, 100}));
    uint32_t dt = 400;
    copy->Update(dt);
    EXPECT_EQ(copy->m_Player.m_Time, 400u);
    copy->SetState(0);
    EXPECT_EQ(copy->m_Player.m_Time, 0u);
    EXPECT_EQ(events.Count(Vec::MENU_CONTAINER_STATE), 2);
    // There are two states, so 7 falls back to 0. It still counts as a call to SetState and
    // reports a third time.
    copy->SetState(7);
    EXPECT_EQ(copy->GetState(), 0u);
    EXPECT_EQ(events.Count(Vec::MENU_CONTAINER_STATE), 3);
    // Five steps of 400 ms pass the 1000 ms end on the third. The two steps after it must not
    // report the finish again; only the SetState below allows a second report.
    for (int i = 0; i < 5; ++i)
    {
        dt = 400;
        copy->Update(dt);
    }
    EXPECT_EQ(events.Count(Vec::MENU_CONTAINER_FINISHED), 1);
    copy->SetState(0);
    dt = 1000;
    copy->Update(dt);
    EXPECT_EQ(events.Count(Vec::MENU_CONTAINER_FINISHED), 2);
    copy->Release();
}

TEST_F(ContainerTest, AReleasedCopyFreesItsTimelinesAndNestedTimelinesGoWithIt)
{
    Page proto;
    Vec::AnimFL2* nested = proto.file.Timeline(500);
    VectorBuilder::Key(proto.idle, 0, nested, 0);
    auto* copy = static_cast<Vec::FlashContainer*>(proto.page->Clone());
    // State 1 is the idle timeline. Cloning copies the timeline nested in its key as well, and the
    // copied key owns that copy, so releasing the container frees both. The prototype's key never
    // becomes an owner.
    const Vec::KeyFL2& key = copy->m_StateTimelines[1]->m_Layers[0].keys[0];
    EXPECT_TRUE(key.ownsTarget);
    EXPECT_NE(key.target, nested);
    // The leak checker fails the test when the copy's timelines or child outlive this.
    copy->Release();
    EXPECT_FALSE(proto.idle->m_Layers[0].keys[0].ownsTarget);
}

TEST_F(ContainerTest, MissingChildrenAnswerNothingAndAreSkipped)
{
    VectorBuilder file;
    Vec::FlashContainer* c = file.Container({file.Timeline(0)});
    // No Link follows, so this child keeps its place in the list with a null item. Update and Draw
    // have to step over it, CommandChild answers 0 just as for an unknown name, and a clone keeps
    // the empty place.
    c->AddChild(4, "Unlinked", nullptr, 42);
    RecordingDelegate events;
    c->SetDelegate(&events);
    uint32_t dt = 16;
    c->Update(dt);
    c->Draw(&Context(), Vec::TransformFL2{});
    EXPECT_EQ(c->CommandChild("Nobody", 1, 2, 3), 0);
    EXPECT_EQ(c->CommandChild("Unlinked", 1, 2, 3), 0);
    auto* copy = static_cast<Vec::FlashContainer*>(c->Clone());
    EXPECT_EQ(copy->GetChild(0), nullptr);
    copy->Release();
}

} // namespace Keystone::Test
