// The game renderer's own frame over a flat level with two boxes, one near the game camera and
// one far from it, lit by the sun. The renderer fits its two shadow cameras to the view (the near
// split close around the camera, the far one beyond) and hands the maps to the terrain, so each
// box darkens the ground behind it as the sun sees it. Pictures under the build folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tests/game/render/gl/FlatLevelFixture.h"

namespace Keystone::Test
{
namespace
{

// A box's edge.
constexpr float kShadowBoxEdge = 3.0f;
// The near box well inside the near split (the view's first 24 units), the far one beyond the
// near split's end (32 units of a 100-unit view).
const Vector3 kShadowNearBoxAt{-2.0f, 0.0f, -16.0f};
const Vector3 kShadowFarBoxAt{2.0f, 0.0f, 20.0f};

class ShadowSplitPictureTest : public FlatLevelFixture
{
protected:
    void BuildBoxes()
    {
        Resource* stone = Stone("shadowStone", {0.6f, 0.6f, 0.6f, 1.0f});
        const Vector3 size{kShadowBoxEdge, kShadowBoxEdge, kShadowBoxEdge};
        AddBox("nearBox", stone, kShadowNearBoxAt, size);
        AddBox("farBox", stone, kShadowFarBoxAt, size);
        Settle();
    }

    // The ground a little east of a box (the sun shines eastwards), where its shadow falls, and
    // the ground beside that shadow, out of it.
    static Vector3 ShadePoint(const Vector3& box)
    {
        return box + Vector3{kShadowBoxEdge * 0.5f + 1.0f, 0.0f, 0.0f};
    }
    static Vector3 SunPoint(const Vector3& box)
    {
        return ShadePoint(box) + Vector3{0.0f, 0.0f, -(kShadowBoxEdge * 0.5f + 1.5f)};
    }
    // How much darker the point is with shadow maps than without: the same pixel of two frames,
    // so the ground's own texture (which varies more from place to place than a faint shadow
    // would) cancels out.
    int Darkening(const std::vector<Rgba>& plain, const std::vector<Rgba>& shadowed, const Vector3& at) const
    {
        return Brightness(At(plain, at)) - Brightness(At(shadowed, at));
    }

    // Whether the world point lies inside the square the split's shadow camera covers.
    bool Covers(int32_t split, const Vector3& world) const
    {
        const Camera* shadowCamera = renderer->GetActiveCamera(split);
        if (shadowCamera == nullptr)
            return false;
        const Vector3 p = Matrix4TransformPoint(shadowCamera->GetViewProjectionMatrix(), world);
        return std::abs(p.x) <= 1.0f && std::abs(p.y) <= 1.0f;
    }
};

} // namespace

// Each split draws its box's shadow onto the terrain: the near box lies inside the near shadow
// camera's map, the far box only inside the far one's; each darkens the ground where its shadow
// falls against the same frame drawn with shadow maps off, and leaves the ground beside it be.
TEST_F(ShadowSplitPictureTest, EachSplitDarkensTheTerrainBehindItsBox)
{
    ASSERT_NO_FATAL_FAILURE(BuildFlatLevel());
    ASSERT_NO_FATAL_FAILURE(BuildBoxes());
    const std::vector<Rgba> shadows = DrawFrames("shadow-splits-terrain");
    EXPECT_TRUE(Covers(0, kShadowNearBoxAt));
    EXPECT_FALSE(Covers(0, kShadowFarBoxAt));
    EXPECT_TRUE(Covers(1, kShadowFarBoxAt));
    config->Set("EnableShadowmaps", SValue::FromBool(false));
    const std::vector<Rgba> plain = DrawFrames("shadow-splits-terrain-off");
    for (const Vector3& box : {kShadowNearBoxAt, kShadowFarBoxAt})
    {
        SCOPED_TRACE(box.z);
        EXPECT_GE(Darkening(plain, shadows, ShadePoint(box)), 40);
        EXPECT_LT(std::abs(Darkening(plain, shadows, SunPoint(box))), 15);
    }
}

// The loading screen stays until a frame is drawn in full. A frame drawn while the shadow maps are
// still being made on the device draws the level without shadows, and the next ones draw it with
// them through other shader variants: it is not drawn in full, and the maps' making goes first, so
// the frame after it has them.
TEST_F(ShadowSplitPictureTest, AFrameDrawnWhileTheShadowMapsAreMadeIsNotDrawnInFull)
{
    ASSERT_NO_FATAL_FAILURE(BuildFlatLevel());
    ASSERT_NO_FATAL_FAILURE(BuildBoxes());
    DrawFrames("shadow-maps-made");
    renderer->Update();
    ASSERT_EQ(renderer->GetLastFrameWaits(), 0u) << "the settled level draws in full";

    // The maps made afresh, as a level's first frames meet them: let go, and asked for again,
    // which queues their making for the main thread between frames.
    for (int32_t i = 0; i < 2; ++i)
    {
        auto* map = dynamic_cast<Resource*>(renderer->GetShadowmapTarget(i));
        ASSERT_NE(map, nullptr) << i;
        map->onUnload();
        map->onLoad();
    }
    for (int32_t i = 0; i < 2; ++i)
        ASSERT_FALSE(renderer->GetShadowmapTarget(i)->IsReady()) << i;

    renderer->Update();
    EXPECT_GT(renderer->GetLastFrameWaits(), 0u);
    for (int32_t i = 0; i < 2; ++i)
        EXPECT_TRUE(renderer->GetShadowmapTarget(i)->IsReady()) << i;
    renderer->Update();
    EXPECT_EQ(renderer->GetLastFrameWaits(), 0u);
}

} // namespace Keystone::Test
