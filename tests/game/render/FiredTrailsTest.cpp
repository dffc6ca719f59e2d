// The game's ribbon trails: the ring's size, when points are made, how they age and freeze, and
// the ribbons drawn through the immediate renderer.
#include <gtest/gtest.h>

#include "tests/game/render/ParticleFixture.h"

namespace Keystone::Test
{
namespace
{

// Steps a trail instance by hand, one frame and one position at a time, and checks what its ring
// of points holds and what it draws. The tests build the trail with the fixture's Trail helper,
// whose callback sets attributes on the master, and then read that master back through `trails`.
// Walk or direct Step calls fill the ring, Living counts the unspent points, and DrawnVertices
// sums the draws the renderer recorded after Render. Some tests write to ring slots or swap the
// master to reach a state directly.
class FiredTrailsTest : public ParticleFixture
{
protected:
    // Steps along x by `stride` a frame, facing +z.
    static void Walk(FiredTrailsInstance& trail, int frames, float stride, float start = 0.0f)
    {
        // The index restarts at 0 on each call, so a second Walk jumps back to x 0 unless `start`
        // carries on from the last position.
        for (int i = 0; i < frames; ++i)
            trail.Step(kParticleFrame, Vector3{start + stride * static_cast<float>(i), 0, 0}, Quaternion{});
    }
    static uint32_t Living(const FiredTrailsInstance& trail)
    {
        uint32_t living = 0;
        // A spent point holds zero or less, so a strict test against 0 leaves out both empty and
        // expired slots.
        for (uint32_t i = 0; i < trail.GetRing().Size(); ++i)
            living += trail.GetRing().At(i).remaining > 0.0f ? 1u : 0u;
        return living;
    }
    uint32_t DrawnVertices() const
    {
        // The sum covers every list draw the renderer has recorded, so a test that rendered twice
        // would count both.
        uint32_t total = 0;
        for (uint32_t count : renderer->listDraws)
            total += count;
        return total;
    }
};

TEST_F(FiredTrailsTest, TheRingSizeFollowsMaxPointsOrTheLifeTimeUpToItsCap)
{
    struct Case
    {
        int maxPoints;
        float lifeTime;
        int stored;
        uint32_t ring;
    };
    const Case cases[] = {
        {0, 1.5f, 0, 120},       // the nearest whole second, halves to even: 2
        {0, 2.5f, 0, 120},       // 2 again
        {600, 1.0f, 512, 512},   // clamped
        {-5, 1.0f, -1, 60},      // clamped to -1: sixty a second
        {0, 1.0e6f, 0, 512},     // a long life no longer asks for an unbounded ring
        {0, 0.2f, 0, 1},         // nothing rounds to a ring of one point
        {7, 100.0f, 7, 7},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        // The counter gives each case its own resource name, so no case picks up the ring of an
        // earlier one.
        FiredTrailsInstance* trail = Trail(("Ring" + std::to_string(n++)).c_str(), [&](FiredTrails& t) {
            t.Set("LifeTime", SValue::FromFloat(c.lifeTime));
            t.Set("MaxPoints", SValue::FromInt(c.maxPoints));
        });
        EXPECT_EQ(trails->Get("MaxPoints").ToInt(), c.stored) << c.maxPoints << " " << c.lifeTime;
        EXPECT_EQ(trail->GetRing().Size(), c.ring) << c.maxPoints << " " << c.lifeTime;
    }
}

TEST_F(FiredTrailsTest, AStillEmitterKeepsOnePointAndDrawsNothing)
{
    // The same kind of material draws ribbons in the sword test below, so zero vertices here come
    // from having a single point and no segment.
    FiredTrailsInstance* trail = Trail("Still", [&](FiredTrails& t) { t.Set("Material", SValue::FromObject(PlainMaterial())); });
    for (int i = 0; i < 30; ++i)
        trail->Step(kParticleFrame, Vector3{1, 2, 3}, Quaternion{});
    EXPECT_EQ(Living(*trail), 1u);
    trail->Render();
    EXPECT_EQ(DrawnVertices(), 0u);
}

TEST_F(FiredTrailsTest, SmallStepsMoveTheNewestPointUntilItIsFarEnough)
{
    FiredTrailsInstance* trail = Trail("Creep", [](FiredTrails&) {});
    Walk(*trail, 2, 0.2f); // 0.04 squared: no new point, the head follows
    EXPECT_EQ(Living(*trail), 1u);
    EXPECT_FLOAT_EQ(trail->_GetRing().Slot(static_cast<uint32_t>(trail->GetNewest())).position.x, 0.2f);
    // Distance is measured from where the head was made, x 0, not from where it was last moved.
    // From 0.2 to 0.4 would again be 0.04 squared and add no point.
    Walk(*trail, 1, 0.0f, 0.4f); // 0.16 from where the head was made
    EXPECT_EQ(Living(*trail), 2u);
}

TEST_F(FiredTrailsTest, EachSegmentDrawsThreeRibbonsOfSixVertices)
{
    FiredTrailsInstance* trail = Trail("Sword", [&](FiredTrails& t) { t.Set("Material", SValue::FromObject(PlainMaterial())); });
    Walk(*trail, 4, 1.0f); // four points, three segments
    trail->Render();
    // Three segments of three ribbons with six vertices each give 54.
    EXPECT_EQ(DrawnVertices(), 3u * 18u);
    EXPECT_EQ(trail->GetRadius() > 2.9f, true);
}

TEST_F(FiredTrailsTest, ASegmentNextToASpentPointIsSkipped)
{
    FiredTrailsInstance* trail = Trail("Gap", [&](FiredTrails& t) { t.Set("Material", SValue::FromObject(PlainMaterial())); });
    Walk(*trail, 3, 1.0f);
    // Make the middle point spent (-1): neither of its segments is drawn.
    trail->_GetRing().Slot(1).remaining = -1.0f;
    // The neighbour in slot 0 is kept alive, so only the spent middle point can be the reason its
    // segment is missing.
    trail->_GetRing().Slot(0).remaining = 0.5f;
    trail->Render();
    EXPECT_EQ(DrawnVertices(), 0u);
}

TEST_F(FiredTrailsTest, TheColourBlendsQuadraticallyOrFollowsTheCurve)
{
    Trail("Blend", [](FiredTrails& t) {
        t.Set("StartColor", SValue::FromVector4({1, 0, 0, 1}));
        t.Set("MidColor", SValue::FromVector4({1, 1, 1, 1}));
        t.Set("EndColor", SValue::FromVector4({0, 0, 1, 1}));
    });
    // Halfway, the weights are 0.25, 0.5 and 0.25, so red is 0.25 + 0.5 = 0.75, green 0.5 and blue
    // 0.5 + 0.25 = 0.75.
    const Vector4 half = FiredTrailsInstance::ColorAt(*trails, 0.5f);
    EXPECT_FLOAT_EQ(half.x, 0.75f);
    EXPECT_FLOAT_EQ(half.y, 0.5f);
    EXPECT_FLOAT_EQ(half.z, 0.75f);
    EXPECT_FLOAT_EQ(half.w, 1.0f);

    Trail("Curve", [](FiredTrails& t) {
        t.Set("ColorsCurve", SValue::FromString("{0, (0,1,0,1), 1} {0.5, (0,1,0,1), 1} {1, (0,1,0,1), 1}"));
    });
    EXPECT_EQ(trails->GetCurve().GetKeyCount(), 3u);
    EXPECT_FLOAT_EQ(FiredTrailsInstance::ColorAt(*trails, 1.0f).y, 1.0f);
    EXPECT_FLOAT_EQ(FiredTrailsInstance::ColorAt(*trails, 1.0f).x, 0.0f);
}

TEST_F(FiredTrailsTest, APauseFreezesTheTrail)
{
    FiredTrailsInstance* trail = Trail("Paused", [](FiredTrails&) {});
    Walk(*trail, 3, 1.0f);
    const float before = trail->GetRing().At(trail->GetRing().Size() - 1).remaining;
    // A step of zero time must neither age points nor add one, even though the emitter has jumped
    // far beyond the stride that made the earlier points.
    for (int i = 0; i < 100; ++i)
        trail->Step(0.0f, Vector3{50, 0, 0}, Quaternion{});
    EXPECT_EQ(trail->GetRing().At(trail->GetRing().Size() - 1).remaining, before);
    EXPECT_EQ(Living(*trail), 3u);
}

TEST_F(FiredTrailsTest, DisablingStopsNewPointsAndTheTrailFades)
{
    FiredTrailsInstance* trail = Trail("Fade", [](FiredTrails& t) { t.Set("LifeTime", SValue::FromFloat(0.5f)); });
    Walk(*trail, 5, 1.0f);
    trail->SetEnabled(false);
    // The emitter keeps moving a whole unit per frame, which would go on making points if
    // disabling did not stop them.
    Walk(*trail, 40, 1.0f, 10.0f);
    EXPECT_EQ(Living(*trail), 0u);
}

TEST_F(FiredTrailsTest, AWrongMasterIsReported)
{
    FiredTrailsInstance* trail = Trail("Right", [](FiredTrails&) {});
    // This master is loaded properly, so it is its type that gets refused and not a failed load.
    FiredParticle* wrong = dynamic_cast<FiredParticle*>(particles->CreateResource(FiredParticle::ClassKey, "Wrong"));
    ASSERT_TRUE(wrong->onLoad());
    trail->SetMaster(wrong);
    trail->Render();
    trail->onDetach(nullptr);
    EXPECT_FALSE(trail->onLoad());
    EXPECT_TRUE(log.Contains("FiredTrailsInstance::Render(70)->ERROR: Invalid Master"));
    EXPECT_TRUE(log.Contains("FiredTrailsInstance::onDetach(35)->ERROR: Invalid Master"));
    EXPECT_TRUE(log.Contains("FiredTrailsInstance::onLoad(169)->ERROR: Invalid Master"));
    // The matching master goes back in so the instance does not leave the test holding one of the
    // wrong type.
    trail->SetMaster(trails);
}

} // namespace
} // namespace Keystone::Test
