// The game renderer started on a low-memory machine: no shared dynamic vertex buffer, so the
// particle systems that ask for vertices get none and draw nothing.
#include "tests/game/render/RendererTundraFixture.h"

#include "engine/kernel/Application.h"

namespace Keystone::Test
{
namespace
{

class RendererTundraLowMemoryTest : public RendererTundraFrameTest
{
protected:
    void CreateMorePlugins() override { application = tree.Create<Application>(); }
    void SetUp() override
    {
        RendererTundraFrameTest::SetUp();
        // The profile is an attribute: set once the defaults are in, before the first frame.
        application->SetLowMemoryProfile(true);
    }

    Application* application = nullptr;
};

} // namespace

TEST_F(RendererTundraLowMemoryTest, NoDynamicBufferIsMadeAndNoVerticesAreHandedOut)
{
    Frame();
    EXPECT_EQ(renderer->GetDynamicBuffer(), nullptr);
    uint32_t first = 77;
    EXPECT_EQ(renderer->AllocDynamicVertices(1, first), nullptr);
    EXPECT_EQ(first, 77u);
    // The rest of the start stands as on any machine.
    EXPECT_EQ(Renderer::GetRenderLayerCount(), 9);
    EXPECT_NE(renderer->GetActiveCamera(1), nullptr);
    EXPECT_NE(textures->FindResource("_colorTex/white"), nullptr);
    // Frames are drawn all the same.
    EXPECT_EQ(Frame(), (std::vector<Pass>{kScenePass, kOccludedPass, kTransparentPass, kAdditivePass,
                                          kPostAdditivePass}));
}

} // namespace Keystone::Test
