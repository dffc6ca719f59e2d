// The engine's plugin set brings the renderer up with its device on the application's window and
// every frame goes through it. Kept out of the thread-sanitizer run: the GL driver's own threads
// are not instrumented.
#include <gtest/gtest.h>

#include "engine/kernel/Application.h"
#include "engine/kernel/CommandLine.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Shutdown.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Renderer.h"
#include "game/app/EntryPoint.h"

namespace Keystone::Test
{

namespace
{

class FramesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Plugins::ResetForTests();
        Scriptable::ResetRegistryForTests();
        ClearQuitSignal();
    }
    void TearDown() override
    {
        ClearQuitSignal();
        SetCommandLine("");
        Plugins::ResetForTests();
        Scriptable::ResetRegistryForTests();
    }
};

// The default frame binds the back buffer and clears it.
TEST_F(FramesTest, FramesAreDrawnByTheRenderer)
{
    EngineState state = StartEngine("");
    state.application->SetFrameCapEnabled(false);
    Renderer* renderer = Renderer::Get();
    ASSERT_NE(renderer, nullptr);
    EXPECT_STREQ(renderer->GetDescription(), "RendererTundra");
    EXPECT_TRUE(renderer->IsDeviceReady());
    EXPECT_FALSE(renderer->IsPaused());
    ASSERT_NE(ImmediateRenderer::Get(), nullptr);
    const uint64_t before = renderer->GetRenderTime();
    state.root->Update();
    state.root->Update();
    EXPECT_EQ(renderer->GetState().renderTargets[0], renderer->GetBackBufferTarget());
    EXPECT_GE(renderer->GetRenderTime(), before);
    state.application->RequestQuit();
    RunMainLoop(state.root, state.application);
    ShutdownEngine(state.root, false);
}

} // namespace

} // namespace Keystone::Test
