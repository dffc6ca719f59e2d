/*
 * Checks keyframe curves of three and four components: blending, clamping, key order, tangents,
 * text parsing, baked samples and segment search. Keys go in first, then Prepare or Finalize is
 * called, and then the curve is read; the empty curves and those filled by Parse are read without
 * either call. Expected values are small enough to work out by hand from the keys.
 */
#include "SceneTestSupport.h"

namespace Keystone::Test
{

namespace
{

Curve::Key Key3(float t, Vector3 value, int32_t mode)
{
    Curve::Key key;
    key.t = t;
    key.value = value;
    key.mode = mode;
    return key;
}

} // namespace

TEST(CurveTest, EmptyCurveEvaluatesToZero)
{
    Curve curve;
    EXPECT_EQ(curve.Evaluate(0.5f), (Vector3{}));
    EXPECT_EQ(curve.EvaluateSampled(0.5f), (Vector3{}));
    EXPECT_EQ(curve.FindSegment(0.0f), Curve::kNoKeys);
    Curve4 colours;
    EXPECT_EQ(colours.Evaluate(1.0f), (Vector4{}));
}

TEST(CurveTest, LinearKeysBlendAndClampAtTheEnds)
{
    Curve curve;
    const Vector3 a{0, 0, 0};
    const Vector3 b{4, 8, -4};
    curve.AddKey(Key3(0.0f, a, Curve::MODE_LINEAR));
    curve.AddKey(Key3(1.0f, b, Curve::MODE_LINEAR));
    curve.Prepare();
    // A quarter of the way from a to b: (4, 8, -4) x 0.25 = (1, 2, -1).
    ExpectNear(curve.Evaluate(0.25f), Vector3{1, 2, -1});
    EXPECT_EQ(curve.Evaluate(-1.0f), a);
    EXPECT_EQ(curve.Evaluate(1.0f), b);
    EXPECT_EQ(curve.Evaluate(7.0f), b);
    // Times outside the keys give marker values, not an index. The last key's own time already
    // counts as outside, since no segment starts there.
    EXPECT_EQ(curve.FindSegment(-1.0f), Curve::kBeforeFirst);
    EXPECT_EQ(curve.FindSegment(1.0f), Curve::kAtOrAfterLast);
}

TEST(CurveTest, StepHoldsTheSegmentStart)
{
    Curve curve;
    curve.AddKey(Key3(0.0f, Vector3{1, 1, 1}, Curve::MODE_STEP));
    curve.AddKey(Key3(1.0f, Vector3{5, 5, 5}, Curve::MODE_STEP));
    curve.Prepare();
    // The literal is in parentheses because the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ(curve.Evaluate(0.99f), (Vector3{1, 1, 1}));
}

TEST(CurveTest, KeysAddedOutOfOrderAreSortedAndEqualTimesKeepTheirOrder)
{
    Curve curve;
    curve.AddKey(Key3(2.0f, Vector3{2, 0, 0}, Curve::MODE_LINEAR));
    curve.AddKey(Key3(0.0f, Vector3{0, 0, 0}, Curve::MODE_LINEAR));
    curve.AddKey(Key3(1.0f, Vector3{1, 0, 0}, Curve::MODE_LINEAR));
    curve.AddKey(Key3(1.0f, Vector3{9, 0, 0}, Curve::MODE_LINEAR));
    curve.Prepare();
    ASSERT_EQ(curve.GetKeyCount(), 4u);
    EXPECT_EQ(curve.GetKeys()[1].value.x, 1.0f);
    EXPECT_EQ(curve.GetKeys()[2].value.x, 9.0f);
    // Up to t = 1 the first of the two equal-time keys is the target (0 to 1), and after it the
    // second is the start: halfway from 9 to 2 is 5.5.
    ExpectNear(curve.Evaluate(0.5f), Vector3{0.5f, 0, 0});
    ExpectNear(curve.Evaluate(1.5f), Vector3{5.5f, 0, 0});
}

TEST(CurveTest, ThreeComponentTangentsUseAQuarterOfTheNeighbours)
{
    Curve curve;
    curve.SetDefaultMode(Curve::MODE_CUBIC);
    curve.AddKey(0.0f, Vector3{0, 0, 0});
    curve.AddKey(0.5f, Vector3{10, 0, 0});
    curve.AddKey(1.0f, Vector3{10, 0, 10});
    curve.Finalize();
    const auto& keys = curve.GetKeys();
    // An end key stands in for its missing neighbour: (10 - 0) x 0.25 = 2.5. The middle key uses
    // both sides: ((10, 0, 10) - (0, 0, 0)) x 0.25.
    ExpectNear(keys[0].tangent, Vector3{2.5f, 0, 0});
    ExpectNear(keys[1].tangent, Vector3{2.5f, 0, 2.5f});
    ExpectNear(keys[2].tangent, Vector3{0, 0, 2.5f});
    // The cubic passes through its keys and is smooth in between.
    ExpectNear(curve.Evaluate(0.5f), Vector3{10, 0, 0});
    // With handles one tangent away from their keys, x is (0 + 3 x 2.5 + 3 x 7.5 + 10) / 8 = 5 and
    // z is 3 x -2.5 / 8, about -0.94.
    const Vector3 mid = curve.Evaluate(0.25f);
    EXPECT_GT(mid.x, 4.0f);
    EXPECT_LT(mid.x, 6.0f);
    EXPECT_LT(mid.z, 0.0f); // the handle of the middle key pulls the first half below z = 0
}

TEST(CurveTest, ClosedCurveGetsMatchingEndTangents)
{
    Curve curve;
    curve.SetDefaultMode(Curve::MODE_CUBIC);
    curve.AddKey(0.0f, Vector3{0, 0, 0});
    curve.AddKey(1.0f, Vector3{4, 0, 0});
    curve.AddKey(2.0f, Vector3{4, 0, 4});
    curve.AddKey(3.0f, Vector3{0, 0, 0});
    curve.Finalize();
    const auto& keys = curve.GetKeys();
    // The first and last values are equal, so the curve is closed and the neighbours wrap around:
    // key 1 follows the joint and key 2 precedes it, giving (0, 0, -4) x 0.25 = (0, 0, -1).
    ExpectNear(keys[0].tangent, (keys[1].value - keys[2].value) * 0.25f);
    EXPECT_EQ(keys[3].tangent, keys[0].tangent);
}

TEST(CurveTest, FourComponentTangentsUseHalfAndParseReadsCubicKeys)
{
    Curve4 curve;
    // The number that ends each group differs (1, 0, 2), yet all three keys come out cubic.
    curve.Parse("fade {0, (1,1,1,1), 1} {0.5, (1,0.5,0.5,0.8), 0} {1, (1,0,0,0), 2}");
    ASSERT_EQ(curve.GetKeyCount(), 3u);
    for (const auto& key : curve.GetKeys())
        EXPECT_EQ(key.mode, Curve4::MODE_CUBIC);
    EXPECT_EQ(curve.GetKeys()[1].value, (Vector4{1, 0.5f, 0.5f, 0.8f}));
    const Vector4 t1 = curve.GetKeys()[1].tangent;
    EXPECT_FLOAT_EQ(t1.y, -0.5f); // 0.5 x (0 - 1)
    EXPECT_EQ(curve.Evaluate(1.0f), (Vector4{1, 0, 0, 0}));

    Curve4 none;
    none.Parse("no groups here");
    EXPECT_EQ(none.GetKeyCount(), 0u);
}

TEST(CurveTest, BakedSamplesCoverTheKeyRange)
{
    Curve curve;
    curve.AddKey(Key3(0.0f, Vector3{0, 0, 0}, Curve::MODE_LINEAR));
    curve.AddKey(Key3(2.0f, Vector3{8, 0, 0}, Curve::MODE_LINEAR));
    curve.SetSampleCount(4);
    curve.Prepare();
    ASSERT_EQ(curve.GetSamples().size(), 4u);
    // Four samples over 0 to 2 are 0.5 apart, at 0, 0.5, 1 and 1.5, with x = 0, 2, 4 and 6. The
    // end time itself has no sample. At 1.25 the result is halfway between 4 and 6.
    EXPECT_FLOAT_EQ(curve.GetSamples()[3].x, 6.0f); // sample at 1.5
    EXPECT_FLOAT_EQ(curve.EvaluateSampled(1.25f).x, 5.0f);
    EXPECT_FLOAT_EQ(curve.EvaluateSampled(1.9f).x, 6.0f); // the last sample alone
    EXPECT_FLOAT_EQ(curve.EvaluateSampled(2.0f).x, 8.0f); // beyond the table: the keys
}

TEST(CurveTest, CachedSegmentSearchFollowsIncreasingAndDecreasingTimes)
{
    Curve curve;
    for (int i = 0; i <= 10; ++i)
        curve.AddKey(
            Key3(static_cast<float>(i), Vector3{static_cast<float>(i * i), 0, 0}, Curve::MODE_LINEAR));
    curve.Prepare();
    // One curve serves all the times, so a search can start from what the previous one left:
    // forward steps, the same segment twice (2.5, 2.7), and jumps both ways.
    for (float t : {0.5f, 1.5f, 2.5f, 2.7f, 1.2f, 8.5f, 0.1f, 9.99f})
    {
        const int32_t k = curve.FindSegment(t);
        // An assertion that stops the test, because k indexes the keys below.
        ASSERT_GE(k, 0) << t;
        EXPECT_LE(curve.GetKeys()[k].t, t) << t;
        EXPECT_GT(curve.GetKeys()[k + 1].t, t) << t;
    }
}

TEST(CurveTest, DerivativeOfALinearSpanIsItsDifference)
{
    Curve curve;
    curve.SetDefaultMode(Curve::MODE_CUBIC);
    curve.AddKey(0.0f, Vector3{0, 0, 0});
    curve.AddKey(1.0f, Vector3{4, 0, 0});
    curve.Finalize();
    // Tangents of a quarter of the span make the cubic's handles a quarter each side.
    ExpectNear(curve.EvaluateDerivative(0.0f), Vector3{3, 0, 0});
    // Before the first key the curve is held at a constant value, so its derivative is zero.
    EXPECT_EQ(curve.EvaluateDerivative(-1.0f), (Vector3{}));
}

} // namespace Keystone::Test
