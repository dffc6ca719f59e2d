// Where the screen-edge indicators stand, how large, how opaque and which way their arrows turn,
// on a 1000 x 500 screen seen through a view-projection that maps world x and y straight to the
// normalised device square (so a world point's x, y are its device coordinates).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "game/frontend/GUIScreenEdgeIndicators.h"

namespace Keystone::Test
{
namespace
{

constexpr float kEdgeWidth = 1000.0f;
constexpr float kEdgeHeight = 500.0f;
constexpr float kEdgePiValue = 3.14159265f;

IndicatorPlacement PlaceOne(const Vector3& target, const Vector3& reference = Vector3{0, 0, 0})
{
    IndicatorTarget t;
    t.WorldPosition = target;
    return GUIScreenEdgeIndicators::Place(Matrix4{}, {t}, reference, kEdgeWidth, kEdgeHeight).front();
}

TEST(ScreenEdgeIndicatorsTest, ATargetFadesInAsItLeavesTheView)
{
    // Inside the view: invisible; 0.1 beyond its edge: 0.4; from 0.25 beyond: opaque (1 or more,
    // the colour's packing clamps it).
    const struct
    {
        float x, y, alpha;
    } cases[] = {{0.5f, 0.0f, 0.0f}, {1.0f, -0.3f, 0.0f}, {1.1f, 0.0f, 0.4f}, {0.0f, -1.1f, 0.4f}, {1.25f, 0.0f, 1.0f},
                 {3.0f, 0.0f, 4.0f}};
    for (const auto& c : cases)
        EXPECT_NEAR(PlaceOne(Vector3{c.x, c.y, 0.0f}).EdgeAlpha, c.alpha, 1e-4f) << c.x << ", " << c.y;
}

TEST(ScreenEdgeIndicatorsTest, NearTargetsGetLargerIconsWithinTheirLimits)
{
    // 64 x 40 / distance, within 48 to 64 (distance along z keeps the screen point).
    const struct
    {
        float distance, size;
    } cases[] = {{80.0f, 48.0f}, {50.0f, 51.2f}, {40.0f, 64.0f}, {20.0f, 64.0f}};
    for (const auto& c : cases)
        EXPECT_NEAR(PlaceOne(Vector3{0.0f, 0.0f, c.distance}).IconSize, c.size, 1e-3f) << c.distance;
}

TEST(ScreenEdgeIndicatorsTest, TheIndicatorStandsWhereTheDirectionLeavesTheScreenAndPointsThere)
{
    // Straight right: at the right edge, moved in by 0.75 of the icon, arrow turned -pi/2.
    const IndicatorPlacement right = PlaceOne(Vector3{60.0f, 0.0f, 0.0f});
    EXPECT_NEAR(right.ScreenX, kEdgeWidth - 0.75f * 48.0f, 1e-2f);
    EXPECT_NEAR(right.ScreenY, kEdgeHeight * 0.5f, 1e-2f);
    EXPECT_NEAR(right.ArrowAngle, -kEdgePiValue * 0.5f, 1e-4f);
    // Straight up (device y up is the screen's top): arrow unturned; straight down: -pi.
    const IndicatorPlacement up = PlaceOne(Vector3{0.0f, 60.0f, 0.0f});
    EXPECT_NEAR(up.ScreenY, 0.75f * 48.0f, 1e-2f);
    EXPECT_NEAR(up.ArrowAngle, 0.0f, 1e-4f);
    const IndicatorPlacement down = PlaceOne(Vector3{0.0f, -60.0f, 0.0f});
    EXPECT_NEAR(down.ScreenY, kEdgeHeight - 0.75f * 48.0f, 1e-2f);
    EXPECT_NEAR(std::fabs(down.ArrowAngle), kEdgePiValue, 1e-4f);
    // Near a corner both coordinates are clamped, so the icon stays whole.
    const IndicatorPlacement corner = PlaceOne(Vector3{-60.0f, 0.95f, 0.0f}, Vector3{0.0f, 0.95f, 0.0f});
    EXPECT_NEAR(corner.ScreenX, 0.75f * 48.0f, 1e-2f);
    EXPECT_NEAR(corner.ScreenY, 0.75f * 48.0f, 1e-2f);
    // A target at the reference itself stays at the reference's screen point.
    const IndicatorPlacement here = PlaceOne(Vector3{0.2f, 0.1f, 0.0f}, Vector3{0.2f, 0.1f, 0.0f});
    EXPECT_NEAR(here.ScreenX, 600.0f, 1e-2f);
    EXPECT_NEAR(here.ScreenY, 225.0f, 1e-2f);
}

TEST(ScreenEdgeIndicatorsTest, TheEdgePointIsTheFirstEdgeTheLineCrosses)
{
    // From the centre to the right, the right edge; from the centre up-left, the top edge first.
    Vector2 point = GUIScreenEdgeIndicators::FindScreenEdgePoint(100.0f, 50.0f, Vector2{0.5f, 0.5f}, Vector2{0.6f, 0.5f});
    EXPECT_NEAR(point.x, 100.0f, 1e-3f);
    EXPECT_NEAR(point.y, 25.0f, 1e-3f);
    point = GUIScreenEdgeIndicators::FindScreenEdgePoint(100.0f, 50.0f, Vector2{0.5f, 0.5f}, Vector2{0.49f, 0.4f});
    EXPECT_NEAR(point.y, 0.0f, 1e-3f);
    EXPECT_NEAR(point.x, 45.0f, 1e-3f);
    // No direction: the start.
    point = GUIScreenEdgeIndicators::FindScreenEdgePoint(100.0f, 50.0f, Vector2{0.3f, 0.2f}, Vector2{0.3f, 0.2f});
    EXPECT_NEAR(point.x, 30.0f, 1e-3f);
    EXPECT_NEAR(point.y, 10.0f, 1e-3f);
}

TEST(ScreenEdgeIndicatorsTest, SegmentsCrossOnlyBetweenTheirEnds)
{
    Vector2 at{};
    EXPECT_TRUE(GUIScreenEdgeIndicators::IntersectSegments({0, 0}, {10, 10}, {0, 10}, {10, 0}, at));
    EXPECT_NEAR(at.x, 5.0f, 1e-4f);
    EXPECT_NEAR(at.y, 5.0f, 1e-4f);
    // Parallel, too short, degenerate or sharing an end: none.
    EXPECT_FALSE(GUIScreenEdgeIndicators::IntersectSegments({0, 0}, {10, 0}, {0, 1}, {10, 1}, at));
    EXPECT_FALSE(GUIScreenEdgeIndicators::IntersectSegments({0, 0}, {4, 4}, {0, 10}, {10, 0}, at));
    EXPECT_FALSE(GUIScreenEdgeIndicators::IntersectSegments({0, 0}, {0, 0}, {0, 10}, {10, 0}, at));
    EXPECT_FALSE(GUIScreenEdgeIndicators::IntersectSegments({0, 0}, {10, 10}, {0, 0}, {10, 0}, at));
}

} // namespace
} // namespace Keystone::Test
