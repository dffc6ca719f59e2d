// A designer comparing two quality settings side by side on the headless GL device: a render
// script of their own draws the flat level at "GfxQuality" 2, keeps the picture with
// "CopyComparison", draws it again at 4 (where the chain's depth of field blurs the far stripes)
// and lays the kept picture over the left half with "RenderComparison". The left half then shows
// the far stripes sharp, the right half blurred, a white divider between them; without the
// comparison the whole picture is the quality-4 one. Pictures under the build folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/script/Script.h"
#include "engine/script/ScriptManagerLUA.h"
#include "tests/game/render/gl/FlatLevelFixture.h"

namespace Keystone::Test
{
namespace
{

// Dark stripes far from the camera, a stripe and a gap each this wide, spread across the middle
// of the picture so both halves show some.
constexpr int kCompareStripes = 12;
constexpr float kCompareStripeWidth = 0.8f;
const Vector3 kCompareStripesAt{0.0f, 0.0f, 10.0f};

// The designer's script: one frame drawn twice, the first kept for the comparison. With
// ShowComparison false the kept picture is never laid over.
const char* const kCompareScript = R"(
local post = gPostProcess
local function Target(name)
  return gTextureManager.Find(name)
end

local function Scene(quality)
  gConfig.GfxQuality = quality
  this.InvertFrontFace = true
  this.RenderShadowmaps()
  this.InvertFrontFace = false
  if quality > 3 then
    this.SetRenderTarget(Target('PP/ColorDepth'), 0, 0)
    this.SetDepthTarget(Target('PP/Depth'))
    this.ClearTarget(0)
    this.ClearDepthStencil()
    this.SetColorWrite(2)
    this.Mask = 1
    this.Render()
  end
  this.SetColorWrite(1)
  this.SetClearColor(this.VerticalFogColor)
  this.SetRenderTarget(nil, 0, 0)
  this.SetDepthTarget(this.DepthBuffer)
  this.ClearTarget(0)
  this.ClearDepthStencil()
  this.Mask = 1
  this.Render()
  post.Resolve()
  post.Render()
end

Scene(2)
post.CopyComparison()
Scene(4)
if ShowComparison then
  post.RenderComparison()
end
this.RenderGUI()
)";

class ComparisonPictureTest : public FlatLevelFixture
{
protected:
    ComparisonPictureTest() { withPostChain = true; }

    void BuildScene()
    {
        BuildFlatLevel();
        if (HasFatalFailure())
            return;
        Resource* dark = Stone("compareDark", {0.05f, 0.05f, 0.05f, 1.0f});
        for (int i = 0; i < kCompareStripes; ++i)
        {
            const std::string name = "compareStripe" + std::to_string(i);
            const float x = kCompareStripesAt.x +
                            (float(i) - float(kCompareStripes - 1) * 0.5f) * kCompareStripeWidth * 2.0f;
            AddBox(name.c_str(), dark, {x, kCompareStripesAt.y, kCompareStripesAt.z},
                   {kCompareStripeWidth, kCompareStripeWidth * 5.0f, kCompareStripeWidth});
        }
        // Depth of field in focus close to the camera, so the far stripes blur at quality 4.
        post->Set("EnableBloom", SValue::FromBool(false));
        post->Set("EnableColorCorrection", SValue::FromBool(false));
        post->Set("EnableDOF", SValue::FromBool(true));
        post->SetDOFFocalPlane(14.0f, 0.0f);
        post->SetDOFFactor(1.0f, 0.0f);

        WriteFile("scripts/compare.lua", kCompareScript);
        auto* script = dynamic_cast<Script*>(scripts->CreateResource("Script", "Render/Compare"));
        ASSERT_NE(script, nullptr);
        script->SetFileName("scripts/compare.lua");
        script->RequestLoad();
        Settle();
        ASSERT_TRUE(script->IsLoaded());
        renderer->Set("RenderScript", SValue::FromString("Render/Compare"));
        ASSERT_NE(renderer->GetRenderScript(), nullptr);
    }

    // The brightness steps along the row through the stripes at half their height, between the
    // world x values from and to.
    int Contrast(const std::vector<Rgba>& pixels, float fromX, float toX) const
    {
        const float y = kCompareStripesAt.y + kCompareStripeWidth * 2.5f;
        return RowContrast(pixels, {fromX, y, kCompareStripesAt.z}, {toX, y, kCompareStripesAt.z});
    }

    // The stripes left of the divider and right of it, a stripe's width clear of the middle.
    static constexpr float kHalfSpan = float(kCompareStripes) * kCompareStripeWidth;
    int LeftContrast(const std::vector<Rgba>& pixels) const
    {
        return Contrast(pixels, kCompareStripesAt.x - kHalfSpan, kCompareStripesAt.x - 2.0f * kCompareStripeWidth);
    }
    int RightContrast(const std::vector<Rgba>& pixels) const
    {
        return Contrast(pixels, kCompareStripesAt.x + 2.0f * kCompareStripeWidth, kCompareStripesAt.x + kHalfSpan);
    }

    // Pixels of the column that are pure white.
    static int WhiteInColumn(const std::vector<Rgba>& pixels, int column)
    {
        int white = 0;
        for (int row = 0; row < kPictureSize; ++row)
        {
            const Rgba& p = pixels[size_t(row) * kPictureSize + size_t(column)];
            white += p.r == 255 && p.g == 255 && p.b == 255 ? 1 : 0;
        }
        return white;
    }

    void ShowComparison(bool on)
    {
        scripts->RunNow(on ? "ShowComparison = true" : "ShowComparison = false", nullptr);
    }
};

} // namespace

TEST_F(ComparisonPictureTest, TheKeptLowerQualityShowsOnTheLeftAndTheNewOneOnTheRight)
{
    BuildScene();
    if (HasFatalFailure())
        return;
    ShowComparison(true);
    const std::vector<Rgba> split = DrawFrames("comparison-quality2-quality4");
    EXPECT_EQ(config->GetGfxQuality(), 4) << "the script left the higher quality set";
    const int leftSplit = LeftContrast(split), rightSplit = RightContrast(split);

    ShowComparison(false);
    const std::vector<Rgba> whole = DrawFrames("comparison-off");
    const int leftWhole = LeftContrast(whole), rightWhole = RightContrast(whole);

    // The left half is the kept quality-2 picture: its far stripes sharp.
    EXPECT_GT(leftSplit, 600);
    EXPECT_GT(leftSplit, leftWhole * 2) << leftSplit << " against " << leftWhole;
    // The right half is the quality-4 picture, blurred, with or without the comparison.
    EXPECT_LT(rightSplit * 2, leftSplit) << rightSplit << " against " << leftSplit;
    EXPECT_NEAR(rightSplit, rightWhole, rightWhole / 4 + 20);
    // The divider: a white column just left of the middle, only with the comparison.
    EXPECT_GT(WhiteInColumn(split, kPictureSize / 2 - 1), kPictureSize * 9 / 10);
    EXPECT_LT(WhiteInColumn(whole, kPictureSize / 2 - 1), kPictureSize / 10);
}

} // namespace Keystone::Test
