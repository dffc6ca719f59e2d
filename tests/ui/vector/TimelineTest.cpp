// Timelines: key interpolation and easings, the local time of looping and held timelines, layer
// order, and the player's advance with its speed.

#include <gtest/gtest.h>

#include "tests/ui/vector/VectorTestSupport.h"

namespace Keystone::Test
{

namespace
{

// A timeline moving a 4 x 4 tile from x0 at 0 ms to x1 at 1000 ms with the easing.
struct Mover
{
    // Must stay the first member: the initialisers of the two pointers below call it, and members
    // are initialised in the order they are declared.
    VectorBuilder file;
    Vec::TileFL2* tile = file.Tile(4, 4);
    Vec::AnimFL2* timeline = file.Timeline(1000);

    Mover(float x0, float x1, int32_t easing)
    {
        // The easing sits on the key that starts the stretch and shapes the way to the next one;
        // the closing key needs none.
        VectorBuilder::Key(timeline, 0, tile, 0, At(x0, 0), easing);
        VectorBuilder::Key(timeline, 0, tile, 1000, At(x1, 0));
    }
    // Where the tile lands when the timeline is drawn at t.
    float XAt(uint32_t t)
    {
        // Drawing is what places the tile: the timeline reads its current time, and the tile keeps
        // the world transform it was drawn with, which is read back here.
        timeline->m_CurrentTime = t;
        timeline->Draw(Vec::RenderContext2D::Instance(), Vec::TransformFL2{});
        return tile->m_WorldTransform.posX;
    }
};

} // namespace

using TimelineTest = VectorContextFixture;

TEST_F(TimelineTest, EasingsPlaceTheTargetAtAQuarterOfTheWay)
{
    struct Case
    {
        int32_t easing;
        float want;
    };
    // With t = 0.25 of 100: linear gives 25, t squared 6.25, 1 - 0.75 squared 43.75, and easing 7
    // stays on the first key.
    for (const Case& c : {Case{0, 25.0f}, Case{1, 6.25f}, Case{2, 43.75f}, Case{7, 0.0f}})
    {
        Mover mover(0, 100, c.easing);
        EXPECT_FLOAT_EQ(mover.XAt(250), c.want) << "easing " << c.easing;
    }
}

TEST_F(TimelineTest, RotationTakesTheShorterWayRound)
{
    Vec::KeyFL2 a, b;
    a.placement.rotZ = 170.0f;
    b.placement.rotZ = -170.0f;
    b.time = 1000;
    // From 170 to -170 is 340 degrees one way but 20 the other, so half way is 170 + 10 = 180. The
    // mirrored case gives -180: the result carries on from the first key's angle and is not folded
    // into one range.
    EXPECT_FLOAT_EQ(Vec::InterpolateKeys(a, b, 500).placement.rotZ, 180.0f);
    a.placement.rotZ = -170.0f;
    b.placement.rotZ = 170.0f;
    EXPECT_FLOAT_EQ(Vec::InterpolateKeys(a, b, 500).placement.rotZ, -180.0f);
    a.placement.rotZ = 10.0f;
    b.placement.rotZ = 50.0f;
    EXPECT_FLOAT_EQ(Vec::InterpolateKeys(a, b, 500).placement.rotZ, 30.0f);
}

TEST_F(TimelineTest, PastItsEndATimelineHoldsItsLastFrameOrWrapsWhenLooping)
{
    Mover held(0, 100, 0);
    // 1500 ms is held at the end, 1000 ms, and so gives 100; when looping it wraps to 500 ms and
    // gives 50.
    EXPECT_FLOAT_EQ(held.XAt(1500), 100.0f);
    Mover looping(0, 100, 0);
    looping.timeline->m_Loop = true;
    EXPECT_FLOAT_EQ(looping.XAt(1500), 50.0f);
    // A looping timeline without content must answer 0 for any time, as there is no length to wrap
    // by.
    Vec::AnimFL2 empty;
    empty.m_Loop = true;
    EXPECT_EQ(empty.LocalTime(1234), 0u);
}

TEST_F(TimelineTest, AKeysExactTimeTakesThatKeyWithoutInterpolating)
{
    VectorBuilder file;
    Vec::TileFL2* tile = file.Tile(4, 4);
    Vec::AnimFL2* timeline = file.Timeline(1000);
    VectorBuilder::Key(timeline, 0, tile, 0, At(0, 0), 7); // holds: 0 until the next key
    VectorBuilder::Key(timeline, 0, tile, 500, At(50, 0));
    VectorBuilder::Key(timeline, 0, tile, 1000, At(100, 0));
    // One millisecond before the second key the hold is still in force; at exactly 500 the second
    // key's own placement counts.
    timeline->m_CurrentTime = 499;
    timeline->Draw(&Context(), Vec::TransformFL2{});
    EXPECT_FLOAT_EQ(tile->m_WorldTransform.posX, 0.0f);
    timeline->m_CurrentTime = 500;
    timeline->Draw(&Context(), Vec::TransformFL2{});
    EXPECT_FLOAT_EQ(tile->m_WorldTransform.posX, 50.0f);
}

TEST_F(TimelineTest, BeforeTheFirstKeyThatKeyHoldsAndKeysOfOneTimeGiveTheLater)
{
    VectorBuilder file;
    Vec::TileFL2* tile = file.Tile(4, 4);
    Vec::AnimFL2* timeline = file.Timeline(1000);
    VectorBuilder::Key(timeline, 0, tile, 200, At(20, 0));
    VectorBuilder::Key(timeline, 0, tile, 1000, At(100, 0));
    // Before the first key its placement is used as it stands. Extending the slope backwards would
    // give 10 instead of 20.
    timeline->m_CurrentTime = 100;
    timeline->Draw(&Context(), Vec::TransformFL2{});
    EXPECT_FLOAT_EQ(tile->m_WorldTransform.posX, 20.0f);

    Vec::KeyFL2 a, b;
    // Two keys at one time leave a span of zero to divide by. The later key wins whether t lies
    // before, on or after them.
    a.time = b.time = 500;
    a.placement.posX = 10.0f;
    b.placement.posX = 90.0f;
    for (uint32_t t : {300u, 500u, 700u})
        EXPECT_FLOAT_EQ(Vec::InterpolateKeys(a, b, t).placement.posX, 90.0f) << t;
    // With a real span again, a time before the first key is held at that key.
    a.time = 400;
    EXPECT_FLOAT_EQ(Vec::InterpolateKeys(a, b, 300).placement.posX, 10.0f);
}

TEST_F(TimelineTest, TheFirstLayerIsDrawnLastSoItLiesOnTop)
{
    VectorBuilder file;
    Vec::TileFL2* top = file.Tile(4, 4);
    Vec::TileFL2* bottom = file.Tile(4, 4);
    // Three layers with the middle one left empty: it must be passed over, leaving two quads.
    Vec::AnimFL2* timeline = file.Timeline(0, false, 3);
    VectorBuilder::Key(timeline, 0, top, 0, At(10, 0));
    VectorBuilder::Key(timeline, 2, bottom, 0, At(20, 0));
    timeline->Draw(&Context(), Vec::TransformFL2{});
    ASSERT_EQ(Context().GetQuadCount(), 2u);
    // Four vertices make a quad, so index 4 starts the second one. Layer 2 is written first and
    // layer 0 after it.
    EXPECT_EQ(Context().GetVertices()[0].x, 20.0f);
    EXPECT_EQ(Context().GetVertices()[4].x, 10.0f);
    // A draw must undo each push it makes; the state stack rests at one entry, the matrix stack at
    // none.
    EXPECT_EQ(Context().GetMatrixDepth(), 0);
    EXPECT_EQ(Context().GetStateDepth(), 1u);
}

TEST_F(TimelineTest, PlayerSpeedScalesTheFrameTime)
{
    VectorBuilder file;
    Vec::AnimFL2* timeline = file.Timeline(1000);
    // A speed of 50 is real time: the step is 16 * speed / 50, so 25 gives 8 and 100 gives 32.
    for (auto [speed, want] : {std::pair{50.0f, 16u}, std::pair{25.0f, 8u}, std::pair{100.0f, 32u}})
    {
        Vec::TimelinePlayer player;
        player.Select(timeline);
        player.m_Speed = speed;
        player.Advance(16);
        EXPECT_EQ(player.m_Time, want) << speed;
        EXPECT_EQ(player.m_Status, Vec::TimelinePlayer::STATUS_PLAYING);
    }
}

TEST_F(TimelineTest, PlayerFinishesANonLoopingTimelineAndLendsItsLoopFlagOnlyWhileDrawing)
{
    VectorBuilder file;
    Vec::AnimFL2* timeline = file.Timeline(100);
    Vec::TimelinePlayer player;
    player.Draw(&Context(), {}); // nothing selected: nothing drawn
    player.Select(timeline);
    // Reaching the length exactly already counts as finished.
    player.Advance(100);
    EXPECT_EQ(player.m_Status, Vec::TimelinePlayer::STATUS_FINISHED);
    player.Advance(100);
    EXPECT_EQ(player.m_Time, 100u); // finished: the time stays
    player.m_Loop = true;
    player.Draw(&Context(), {});
    // The loop flag is put back after the draw, but the time the player wrote stays on the
    // timeline.
    EXPECT_FALSE(timeline->m_Loop);
    EXPECT_EQ(timeline->m_CurrentTime, 100u);
    player.Select(timeline); // the same timeline: restarted, the player's loop flag kept
    EXPECT_EQ(player.m_Time, 0u);
    EXPECT_TRUE(player.m_Loop);
}

TEST_F(TimelineTest, CombineTransformsAndColours)
{
    Vec::TransformFL2 child = At(10, 20, 2, 3, {0.5f, 1, 1, 1});
    child.rotZ = 10;
    Vec::TransformFL2 parent = At(100, 200, 4, 5, {0.5f, 0.5f, 1, 1});
    parent.rotZ = 20;
    const Vec::TransformFL2 t = Vec::CombineTransforms(child, parent);
    // The child's offset is scaled by the parent and then moved: 100 + 10 * 4 = 140 and 200 + 20 *
    // 5 = 300. The parent's rotation adds to the angle but does not turn the offset.
    EXPECT_FLOAT_EQ(t.posX, 140.0f);
    EXPECT_FLOAT_EQ(t.posY, 300.0f);
    EXPECT_FLOAT_EQ(t.scaleX, 8.0f);
    EXPECT_FLOAT_EQ(t.rotZ, 30.0f);
    // Colours multiply channel by channel, alpha included: 0.5 * 0.5 = 0.25.
    EXPECT_FLOAT_EQ(t.colour.a, 0.25f);
    EXPECT_FLOAT_EQ(t.colour.r, 0.5f);
    const Vec::ColorFL2 white = Vec::ColorFromARGB(0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(white.a, 1.0f);
    EXPECT_FLOAT_EQ(white.b, 1.0f);
    EXPECT_FALSE(Vec::ColorsDiffer(white, white));
    // One step in the lowest byte, blue, is enough to count as a different colour.
    EXPECT_TRUE(Vec::ColorsDiffer(white, Vec::ColorFromARGB(0xFFFFFFFEu)));
}

} // namespace Keystone::Test
