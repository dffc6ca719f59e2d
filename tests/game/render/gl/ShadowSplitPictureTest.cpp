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

    // How much darker the ground a box's shadow falls on is than the ground beside that shadow,
    // both a little east of the box (the sun shines eastwards).
    int ShadowDepth(const std::vector<Rgba>& pixels, const Vector3& box) const
    {
        const Vector3 shade = box + Vector3{kShadowBoxEdge * 0.5f + 1.0f, 0.0f, 0.0f};
        const Vector3 sun = shade + Vector3{0.0f, 0.0f, -(kShadowBoxEdge * 0.5f + 1.5f)};
        return Brightness(At(pixels, sun)) - Brightness(At(pixels, shade));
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
// camera's map, the far box only inside the far one's; with shadow maps off neither shows.
TEST_F(ShadowSplitPictureTest, EachSplitDarkensTheTerrainBehindItsBox)
{
    BuildFlatLevel();
    if (HasFatalFailure())
        return;
    BuildBoxes();
    if (HasFatalFailure())
        return;
    const std::vector<Rgba> shadows = DrawFrames("shadow-splits-terrain");
    EXPECT_TRUE(Covers(0, kShadowNearBoxAt));
    EXPECT_FALSE(Covers(0, kShadowFarBoxAt));
    EXPECT_TRUE(Covers(1, kShadowFarBoxAt));
    EXPECT_GE(ShadowDepth(shadows, kShadowNearBoxAt), 40);
    EXPECT_GE(ShadowDepth(shadows, kShadowFarBoxAt), 40);

    config->Set("EnableShadowmaps", SValue::FromBool(false));
    const std::vector<Rgba> plain = DrawFrames("shadow-splits-terrain-off");
    EXPECT_LT(std::abs(ShadowDepth(plain, kShadowNearBoxAt)), 15);
    EXPECT_LT(std::abs(ShadowDepth(plain, kShadowFarBoxAt)), 15);
}

} // namespace Keystone::Test
