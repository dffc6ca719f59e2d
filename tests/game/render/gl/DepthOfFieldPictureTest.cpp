// The game renderer's own frame with the post-process chain's depth of field, on the headless GL
// device: two groups of dark stripes (thin boxes) stand on a flat sandy level, one near the camera
// at the focal plane and one far behind it, each stripe a few pixels wide in the picture. At
// "GfxQuality" 4 the far stripes are blurred into the sand and the near ones stay sharp; at 3 the
// chain leaves depth of field out. Pictures under the build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/game/render/gl/FlatLevelFixture.h"

namespace Keystone::Test
{
namespace
{

constexpr int kDofStripes = 5;

// A group of stripes: where its middle stands and how wide a stripe is (the gap beside each as
// wide), the far group's wider so both show a few pixels a stripe.
struct DofStripeGroup
{
    const char* name;
    Vector3 centre;
    float width;
};
const DofStripeGroup kDofNear{"near", {0.0f, 0.0f, -14.0f}, 0.4f};
const DofStripeGroup kDofFar{"far", {0.0f, 0.0f, 20.0f}, 1.0f};

class DepthOfFieldPictureTest : public FlatLevelFixture
{
protected:
    DepthOfFieldPictureTest() { withPostChain = true; }

    void BuildStripes()
    {
        Resource* dark = Stone("dofDark", {0.05f, 0.05f, 0.05f, 1.0f});
        for (const DofStripeGroup& group : {kDofNear, kDofFar})
            for (int i = 0; i < kDofStripes; ++i)
            {
                const std::string name = std::string(group.name) + "Stripe" + std::to_string(i);
                const float x = group.centre.x + (float(i) - float(kDofStripes - 1) * 0.5f) * group.width * 2.0f;
                AddBox(name.c_str(), dark, {x, group.centre.y, group.centre.z},
                       {group.width, group.width * 5.0f, group.width});
            }
        Settle();
    }

    // The brightness steps along the picture row through the group's stripes at half their height,
    // across the group: sharp stripes make large steps.
    int Contrast(const std::vector<Rgba>& pixels, const DofStripeGroup& group) const
    {
        const float half = float(kDofStripes) * group.width * 1.2f;
        const float y = group.centre.y + group.width * 2.5f;
        return RowContrast(pixels, {group.centre.x - half, y, group.centre.z}, {group.centre.x + half, y, group.centre.z});
    }
};

} // namespace

TEST_F(DepthOfFieldPictureTest, FarStripesBlurAtQualityFourWhileTheFocusedOnesStaySharp)
{
    BuildFlatLevel();
    if (HasFatalFailure())
        return;
    BuildStripes();
    if (HasFatalFailure())
        return;
    ASSERT_NE(post, nullptr);
    post->Set("EnableBloom", SValue::FromBool(false));
    post->Set("EnableColorCorrection", SValue::FromBool(false));
    post->Set("EnableDOF", SValue::FromBool(true));
    // In focus at the near stripes' distance; fully blurred by the far ones'.
    const float focus = Length(kDofNear.centre - camera->GetPos());
    post->SetDOFFocalPlane(focus, 0.0f);
    post->SetDOFFactor(1.0f, 0.0f);

    config->Set("GfxQuality", SValue::FromInt(3));
    const std::vector<Rgba> sharp = DrawFrames("dof-quality3");
    config->Set("GfxQuality", SValue::FromInt(4));
    const std::vector<Rgba> blurred = DrawFrames("dof-quality4");
    ASSERT_TRUE(post->IsDOFEnabled());

    const int nearSharp = Contrast(sharp, kDofNear), nearBlurred = Contrast(blurred, kDofNear);
    const int farSharp = Contrast(sharp, kDofFar), farBlurred = Contrast(blurred, kDofFar);
    // Both groups show their stripes without depth of field.
    EXPECT_GT(nearSharp, 600);
    EXPECT_GT(farSharp, 600);
    EXPECT_GT(nearBlurred * 10, nearSharp * 8) << nearBlurred << " against " << nearSharp;
    EXPECT_LT(farBlurred * 10, farSharp * 5) << farBlurred << " against " << farSharp;
}

} // namespace Keystone::Test
