// Clipping on the headless device: a child filling 40 x 40 in red under a 20 x 20 parent that
// clips its children, on a blue clear, through the renderer's default frame (which ends with the
// GUI). Red inside the parent, blue just outside; a sibling wholly left of the scissor leaves no
// pixel, one overlapping it by one pixel leaves one column; a quad drawn after the tree is whole.

#include <gtest/gtest.h>

#include <thread>

#include "engine/kernel/Input.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/ShaderManager.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/engine/render/ShaderTree.h"
#include "ui/gui/GUI.h"

namespace Keystone::Test
{

namespace
{

void FillQuad(float x, float y, float w, float h, const Vector4& colour)
{
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    if (ShaderManager* shaders = ShaderManager::Get())
        shaders->SetupBasicPass(false, false, false);
    Renderer::Get()->SetTexture(0, nullptr);
    immediate->Begin(PRIM_TRIANGLELIST);
    immediate->Color(colour);
    const float corners[6][2] = {{x, y}, {x + w, y}, {x, y + h}, {x, y + h}, {x + w, y}, {x + w, y + h}};
    for (const auto& c : corners)
        immediate->Vertex3(c[0], c[1], 0.0f);
    immediate->End();
}

// A test element filling its laid-out rectangle with one colour.
class Fill : public GUIBase
{
public:
    Fill(const char* name, Vector4 colour) : GUIBase(name), m_Colour(colour) {}
    void Draw() override
    {
        FillQuad(m_WorldPos.x, m_WorldPos.y, m_WorldSize.x, m_WorldSize.y, m_Colour);
        GUIBase::Draw();
    }
    Vector4 m_Colour;
};

class ClipPictureFixture : public ::testing::Test
{
protected:
    ShaderTree tree;
    DX9::RendererDX* renderer = nullptr;
    GUI* gui = nullptr;

    void SetUp() override
    {
        tree.Start(::testing::UnitTest::GetInstance()->current_test_info()->name(), true, false,
                   [this](Plugins* root)
                   {
                       CreatePlugin<Input>(root);
                       gui = CreatePlugin<GUI>(root);
                   });
        renderer = tree.renderer;
        tree.InitAll();
        ASSERT_TRUE(renderer->IsDeviceReady());
    }

    void TearDown() override { tree.Stop(); }
};

} // namespace

TEST_F(ClipPictureFixture, ChildrenAreCutToTheClippingParentAndTheStateIsRestoredAfter)
{
    GUIScreen& root = *gui->GetRoot();
    auto* parent = new GUIBase("parent");
    root.AddChild(parent);
    parent->m_Flags = GUIBase::GUI_CLIP_CHILDREN;
    parent->m_Position = Vector2{20, 20};
    parent->m_Size = Vector2{20, 20};
    auto* red = new Fill("red", Vector4{1, 0, 0, 1});
    parent->AddChild(red);
    red->m_Position = Vector2{-10, -10};
    red->m_Size = Vector2{40, 40};
    auto* gone = new Fill("gone", Vector4{0, 1, 0, 1}); // wholly left of the scissor
    parent->AddChild(gone);
    gone->m_Position = Vector2{-12, 2};
    gone->m_Size = Vector2{10, 4};
    auto* edge = new Fill("edge", Vector4{1, 1, 0, 1}); // overlaps the scissor by one pixel
    parent->AddChild(edge);
    edge->m_Position = Vector2{-9, 12};
    edge->m_Size = Vector2{10, 4};
    gui->Update();

    std::vector<Rgba> pixels;
    // The GUI's fills and the last quad may use different variants, and the draw validity only
    // speaks of the last draw: a frame counts once it queued no compile and none was pending.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const bool settled = PendingShaderJobs().load() == 0;
        renderer->SetClearColor(0xFF0000FFu);
        renderer->Update(); // the default frame: clear, scene, then the GUI
        renderer->SetScreenSpace2D(true);
        FillQuad(48, 48, 10, 10, Vector4{1, 1, 1, 1}); // after the tree: not clipped
        if (settled && PendingShaderJobs().load() == 0 && renderer->IsDrawValid())
            break;
        while (PendingShaderJobs().load() != 0)
        {
            renderer->ProcessMainThreadCalls(true);
            std::this_thread::yield();
        }
    }
    pixels = ReadBackBuffer(renderer, "ui-gui-clip-children");
    auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y) * 64 + x]; };
    const Rgba red8{255, 0, 0, 255};
    const Rgba blue{0, 0, 255, 255};
    EXPECT_EQ(at(21, 21), red8);
    EXPECT_EQ(at(38, 38), red8);
    EXPECT_EQ(at(30, 19), blue);
    EXPECT_EQ(at(19, 30), blue);
    EXPECT_EQ(at(41, 30), blue);
    EXPECT_EQ(at(30, 41), blue);
    int green = 0;
    for (const Rgba& p : pixels)
        green += p == Rgba{0, 255, 0, 255} ? 1 : 0;
    EXPECT_EQ(green, 0);
    // One yellow column at x = 20, nothing of it left of the parent.
    EXPECT_EQ(at(20, 33), (Rgba{255, 255, 0, 255}));
    EXPECT_EQ(at(19, 33), blue);
    EXPECT_EQ(at(21, 33), red8);
    EXPECT_EQ(at(48, 48), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(at(57, 57), (Rgba{255, 255, 255, 255}));
}

} // namespace Keystone::Test
