// Floating texts and GUI elements anchored in the world, drawn by the game renderer's own frame
// over the flat level on the headless GL device, facing a game camera turned away from the level's
// axes. A blue text in the menu font stands where it was queued, rises a unit a second, is as
// strong at 1.5 s as at its start and half faded at 2.5 s, and is gone after its 3 s; a magenta
// GUI rectangle anchored at a world point shows upright and unsheared around that point, at the
// size its GUI units give, until it is taken off the list. Pictures under the build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "game/frontend/MenuFont.h"
#include "tests/game/render/gl/FlatLevelFixture.h"
#include "ui/fonts/Font.h"
#include "ui/gui/GUIRect.h"

namespace Keystone::Test
{
namespace
{

// The text's size (font units times 0.05 of it in world units) and colour, and where it is queued.
constexpr float kBillboardTextSize = 4.0f;
const Vector4 kBillboardBlue{0.1f, 0.2f, 1.0f, 1.0f};
const Vector3 kBillboardAt{-3.0f, 3.0f, -6.0f};
// The GUI rectangle: its size in GUI units (0.02 world units each) and its anchor.
constexpr float kWorldRectWidth = 200.0f;
constexpr float kWorldRectHeight = 100.0f;
const Vector3 kWorldRectAt{4.0f, 3.0f, -4.0f};

// The pixels a colour test picks out of a picture: how many, their middle and bounding box, and
// their summed strength.
struct PickedPixels
{
    int count = 0;
    float row = 0.0f;
    float column = 0.0f;
    int left = INT_MAX, right = -1, top = INT_MAX, bottom = -1;
    long strength = 0;
};

class BillboardPictureTest : public FlatLevelFixture
{
protected:
    void CreateMorePlugins() override
    {
        FlatLevelFixture::CreateMorePlugins();
        fonts = CreatePlugin<FontManager>(root);
    }

    void TearDown() override
    {
        RendererTundra::ClearBillboards();
        if (rect != nullptr)
            RendererTundra::RemoveWorldGUI(rect.get());
        rect.reset();
        FlatLevelFixture::TearDown();
    }

    // The level seen by the camera turned 35 degrees about the vertical and looking down, with the
    // menu font's glyphs ready.
    void BuildTurnedView()
    {
        BuildFlatLevel();
        if (HasFatalFailure())
            return;
        Quaternion turned = QuaternionFromEulerDegrees(35.0f, 30.0f, 0.0f);
        if (QuaternionToMatrix3(turned).m[2][1] > 0.0f)
            turned = QuaternionFromEulerDegrees(35.0f, -30.0f, 0.0f);
        camera->SetRotValue(turned);
        camera->SetPosValue(Vector3{-12.0f, 10.0f, -24.0f});
        camera->Update();
        // The menu face's file is not in the test's base folder: the built-in face at 14 pixels
        // stands in for it under the menu font's name (the sizes below are measured with it).
        auto* standIn = dynamic_cast<Font*>(fonts->CreateResource(ClassKeys::Font, "gui/menu/40_0"));
        ASSERT_NE(standIn, nullptr);
        standIn->SetMemoryData(FontManager::GetBuiltinFontBlock(), FontManager::GetBuiltinFontBlockSize());
        standIn->Set("Size", SValue::FromInt(14));
        Font* font = GetMenuFont(40, 0);
        ASSERT_EQ(font, standIn) << "the menu font";
        for (int i = 0; i < 4; ++i)
        {
            font->Touch();
            Settle();
            font->Update();
        }
        ASSERT_NE(font->GetImpl(), nullptr);
    }

    Vector3 ToPicture(const Vector3& world) const
    {
        const Vector3 ndc = Matrix4TransformPoint(camera->GetViewProjectionMatrix(), world);
        return {(ndc.x + 1.0f) * 0.5f * kPictureSize, (1.0f - ndc.y) * 0.5f * kPictureSize, ndc.z};
    }

    // The camera's right and up axes in the world.
    Vector3 CameraAxis(int axis) const
    {
        const Matrix3 m = QuaternionToMatrix3(camera->GetRot());
        return {m.m[axis][0], m.m[axis][1], m.m[axis][2]};
    }

    template <class Test>
    static PickedPixels Pick(const std::vector<Rgba>& pixels, Test&& test)
    {
        PickedPixels picked;
        for (int row = 0; row < kPictureSize; ++row)
            for (int column = 0; column < kPictureSize; ++column)
            {
                const Rgba& p = pixels[size_t(row) * kPictureSize + size_t(column)];
                const int strength = test(p);
                if (strength <= 0)
                    continue;
                ++picked.count;
                picked.row += float(row);
                picked.column += float(column);
                picked.strength += strength;
                picked.left = std::min(picked.left, column);
                picked.right = std::max(picked.right, column);
                picked.top = std::min(picked.top, row);
                picked.bottom = std::max(picked.bottom, row);
            }
        if (picked.count > 0)
        {
            picked.row /= float(picked.count);
            picked.column /= float(picked.count);
        }
        return picked;
    }

    // The text's blue over the sand (whose blue is its weakest channel): how far blue leads red.
    static PickedPixels BlueText(const std::vector<Rgba>& pixels)
    {
        return Pick(pixels, [](const Rgba& p) { return int(p.b) - int(p.r) - 20; });
    }

    static PickedPixels Magenta(const std::vector<Rgba>& pixels)
    {
        return Pick(pixels, [](const Rgba& p) { return p.r > 200 && p.b > 200 && p.g < 60 ? 1 : 0; });
    }

    FontManager* fonts = nullptr;
    std::unique_ptr<GUIRect> rect;
};

} // namespace

TEST_F(BillboardPictureTest, ATextRisesStaysOpaqueForTwoSecondsThenFades)
{
    BuildTurnedView();
    if (HasFatalFailure())
        return;
    const PickedPixels none = BlueText(DrawFrames("billboard-none"));
    EXPECT_EQ(none.count, 0) << "nothing blue before a text is queued";

    // The frames' own ageing has no clock here: the test ages the list as frames would.
    RendererTundra::AddBillboard(kBillboardAt, "HHHHH", kBillboardBlue, 3.0f, kBillboardTextSize);
    const PickedPixels start = BlueText(DrawFrames("billboard-0s"));
    RendererTundra::AgeBillboards(1.5f);
    const PickedPixels opaque = BlueText(DrawFrames("billboard-1.5s"));
    RendererTundra::AgeBillboards(1.0f);
    const PickedPixels faded = BlueText(DrawFrames("billboard-2.5s"));
    RendererTundra::AgeBillboards(0.6f);
    const PickedPixels gone = BlueText(DrawFrames("billboard-gone"));

    // The text stands under its point, centred on it across.
    ASSERT_GT(start.count, 100) << "the text is drawn";
    const Vector3 anchor = ToPicture(kBillboardAt);
    EXPECT_NEAR(start.column, anchor.x, 4.0f);
    EXPECT_GE(start.row, anchor.y - 1.0f);
    // Facing the turned camera: its letters side by side along the picture's rows.
    EXPECT_GT(start.right - start.left, 3 * (start.bottom - start.top)) << "a row of letters";

    // Risen 1.5 units by 1.5 s, as opaque as at the start.
    const float risen = ToPicture(kBillboardAt).y - ToPicture(kBillboardAt + Vector3{0.0f, 1.5f, 0.0f}).y;
    EXPECT_NEAR(start.row - opaque.row, risen, 2.0f);
    EXPECT_NEAR(float(opaque.strength) / float(opaque.count), float(start.strength) / float(start.count), 12.0f);
    // At 2.5 s, half a second left: drawn at half its alpha, much weaker than at the start.
    ASSERT_GT(faded.count, 50);
    EXPECT_LT(float(faded.strength) / float(faded.count), 0.7f * float(start.strength) / float(start.count));
    EXPECT_GT(faded.count, start.count / 3) << "half faded, not gone";
    EXPECT_EQ(gone.count, 0) << "after its 3 s the text is gone";
}

TEST_F(BillboardPictureTest, AWorldGUIRectangleFacesTheTurnedCameraAroundItsPoint)
{
    BuildTurnedView();
    if (HasFatalFailure())
        return;
    rect = std::make_unique<GUIRect>("worldRect");
    rect->m_Size = Vector2{kWorldRectWidth, kWorldRectHeight};
    rect->m_Color = Vector4{1.0f, 0.0f, 1.0f, 1.0f};
    RendererTundra::AddWorldGUI(kWorldRectAt, rect.get());
    const PickedPixels shown = Magenta(DrawFrames("world-gui-rect"));

    ASSERT_GT(shown.count, 100) << "the rectangle is drawn";
    // Centred on its anchor.
    const Vector3 anchor = ToPicture(kWorldRectAt);
    EXPECT_NEAR(shown.column, anchor.x, 2.0f);
    EXPECT_NEAR(shown.row, anchor.y, 2.0f);
    // Upright and unsheared in the picture: it fills its bounding box.
    const int boxArea = (shown.right - shown.left + 1) * (shown.bottom - shown.top + 1);
    EXPECT_GT(shown.count * 10, boxArea * 9) << shown.count << " of " << boxArea;
    // As wide and high as its GUI units make it along the camera's axes (0.02 world units each).
    const float halfWidth = kWorldRectWidth * 0.01f;
    const float halfHeight = kWorldRectHeight * 0.01f;
    const float width = ToPicture(kWorldRectAt + CameraAxis(0) * halfWidth).x -
                        ToPicture(kWorldRectAt - CameraAxis(0) * halfWidth).x;
    const float height = ToPicture(kWorldRectAt - CameraAxis(1) * halfHeight).y -
                         ToPicture(kWorldRectAt + CameraAxis(1) * halfHeight).y;
    EXPECT_NEAR(float(shown.right - shown.left + 1), width, 2.0f);
    EXPECT_NEAR(float(shown.bottom - shown.top + 1), height, 2.0f);

    // Moved to another point, it follows; taken off the list, it is not drawn.
    const Vector3 moved = kWorldRectAt + Vector3{-4.0f, 0.0f, 2.0f};
    RendererTundra::SetWorldGUIPosition(rect.get(), moved);
    const PickedPixels followed = Magenta(DrawFrames("world-gui-rect-moved"));
    EXPECT_NEAR(followed.column, ToPicture(moved).x, 2.0f);
    EXPECT_NEAR(followed.row, ToPicture(moved).y, 2.0f);
    RendererTundra::RemoveWorldGUI(rect.get());
    EXPECT_EQ(Magenta(DrawFrames("world-gui-rect-removed")).count, 0);
}

} // namespace Keystone::Test
