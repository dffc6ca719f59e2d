// The base folder's render script "Render/Default" run by the game renderer: frame by frame it
// draws the layers in the passes the built-in default frame draws them in, and the map reads
// the same stage from each.
#include "tests/game/render/RendererTundraFixture.h"

#include <optional>

#include "engine/resources/FileSystem.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/XML.h"
#include "engine/script/Script.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManagerLUA.h"
#include "tests/engine/resources/ResourceTestAccess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{
namespace
{

// The shipped script's text.
std::string ShippedRenderScript()
{
    return ReadAll(std::string(KS_TEST_DATA_DIR) + "/../../data/base/scripts/render_default.lua");
}

class RenderDefaultScriptTest : public RendererTundraFrameTest
{
protected:
    void CreateMorePlugins() override
    {
        folder.emplace(std::initializer_list<const char*>{"base/scripts", "base/resources"});
        folder->Write("base/scripts/render_default.lua", ShippedRenderScript());
        // The chain's shaders as the base folder ships them.
        for (const char* name : {"HDR", "CC", "DOF", "AO", "Comparison"})
            folder->Write(std::string("base/shaders/PP/") + name + ".cgfx",
                          ReadAll(std::string(KS_TEST_DATA_DIR) + "/../../data/base/shaders/PP/" + name + ".cgfx"));
        tree.Create<ScriptManager>();
        tree.Create<ScriptKernel>();
        scripts = tree.Create<ScriptManagerLUA>();
        tree.Create<IXML>();
        tree.Create<FileSystem>();
        loader = tree.Create<ResourceLoader>();
    }

    void SetUp() override
    {
        RendererTundraFrameTest::SetUp();
        ASSERT_NE(scripts, nullptr);
        // The test runs every load itself.
        ResourceLoader::SetNumThreads(0, loader);
        loader->SetLoadDelay(0);
        auto* script = dynamic_cast<Script*>(scripts->CreateResource("Script", "Render/Default"));
        ASSERT_NE(script, nullptr);
        script->SetFileName("scripts/render_default.lua");
        script->RequestLoad();
        Load();
        ASSERT_TRUE(script->IsLoaded());
        ASSERT_FALSE(script->GetText().empty());
        log.emplace();
    }

    void TearDown() override
    {
        // The script's state keeps the targets it looked up until it closes, after the texture
        // manager has ended: they stop being the renderer's device objects now, as the texture
        // manager's own end would have made them.
        for (std::size_t i = 0; i < textures->GetResourceCount(); ++i)
            if (Resource* target = textures->GetResourceAt(i); dynamic_cast<RenderTexture*>(target) != nullptr)
                RendererTundra::ForgetDeviceObject(target);
        for (int32_t slot = 0; slot < FiredPostProcess::SHADER_COUNT; ++slot)
            RendererTundra::ForgetDeviceObject(post->GetShader(FiredPostProcess::ShaderSlot(slot)));
        log.reset();
        RendererTundraFrameTest::TearDown();
        folder.reset();
    }

    void Load()
    {
        while (ResourceLoaderTestAccess::RunOneLoad(*loader))
        {
        }
        loader->Update();
        renderer->ProcessMainThreadCalls(true);
    }

    // One frame drawn by the script, then one by the built-in frame; the passes of each.
    std::pair<std::vector<Pass>, std::vector<Pass>> ScriptedAndBuiltIn()
    {
        renderer->Set("RenderScript", SValue::FromString("Render/Default"));
        EXPECT_NE(renderer->GetRenderScript(), nullptr);
        std::vector<Pass> scripted = Frame();
        renderer->Set("RenderScript", SValue::FromString(""));
        std::vector<Pass> builtIn = Frame();
        return {scripted, builtIn};
    }

    // A render script of the test's own, under the name, from its text.
    void MakeScript(const char* name, const std::string& text)
    {
        const std::string file = std::string("scripts/") + name + ".lua";
        folder->Write("base/" + file, text);
        auto* script = dynamic_cast<Script*>(scripts->CreateResource("Script", name));
        ASSERT_NE(script, nullptr);
        script->SetFileName(file.c_str());
        script->RequestLoad();
        Load();
        ASSERT_TRUE(script->IsLoaded());
    }

    std::optional<TempFolder> folder;
    ScriptManagerLUA* scripts = nullptr;
    ResourceLoader* loader = nullptr;
    std::optional<LogCapture> log;
};

} // namespace

TEST_F(RenderDefaultScriptTest, TheScriptDrawsTheBuiltInFramesPassesAndStages)
{
    MakeChainTargets();
    Load();
    const struct
    {
        int32_t quality;
        bool bloom;
        std::vector<Pass> passes;
    } cases[] = {
        {4, false, {kDepthPass, kScenePass, kOccludedPass, kTransparentPass, kAdditivePass, kPostAdditivePass}},
        {3, false, {kScenePass, kOccludedPass, kTransparentPass, kAdditivePass, kPostAdditivePass}},
        {4, true,
         {kDepthPass, kScenePass, kOccludedPass, kTransparentPass, kAdditivePass, kPostAdditivePass, kBloomPass}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "quality " << c.quality << " bloom " << c.bloom);
        config->Set("GfxQuality", SValue::FromInt(c.quality));
        post->Set("EnableBloom", SValue::FromBool(c.bloom));
        const auto [scripted, builtIn] = ScriptedAndBuiltIn();
        EXPECT_EQ(scripted, c.passes);
        EXPECT_EQ(builtIn, c.passes);
        // The shadow step left the front faces as they were.
        EXPECT_FALSE(Attr(renderer, "InvertFrontFace").ToBool());
    }
    EXPECT_FALSE(log->Contains("LUA")) << "the script ran without an error";
}

TEST_F(RenderDefaultScriptTest, WithoutTheDepthTargetsTheScriptLeavesTheDepthPassOutToo)
{
    config->Set("GfxQuality", SValue::FromInt(5));
    const auto [scripted, builtIn] = ScriptedAndBuiltIn();
    EXPECT_EQ(scripted, builtIn);
    EXPECT_EQ(scripted, (std::vector<Pass>{kScenePass, kOccludedPass, kTransparentPass, kAdditivePass,
                                           kPostAdditivePass}));
    EXPECT_FALSE(log->Contains("LUA"));
}

// A designer comparing two qualities side by side: the scene at quality 2, kept in
// "PP/Comparison", the scene again at quality 4, then the kept picture drawn over the screen by
// the comparison shaders (the left half the kept one, the right half the new one). The recording
// device makes no target pictures, so here the passes' qualities and the comparison draw count.
TEST_F(RenderDefaultScriptTest, ADesignersScriptComparesTwoQualities)
{
    MakeChainTargets();
    MakeTarget("PP/Comparison");
    Load();
    MakeScript("Render/Compare", R"(
gConfig.GfxQuality = 2
this.SetRenderTarget(nil, 0, 0)
this.SetDepthTarget(this.DepthBuffer)
this.ClearTarget(0)
this.ClearDepthStencil()
this.Mask = 1
this.Render()
gPostProcess.CopyComparison()
gConfig.GfxQuality = 4
this.ClearTarget(0)
this.ClearDepthStencil()
this.Render()
gPostProcess.RenderComparison()
)");
    renderer->Set("RenderScript", SValue::FromString("Render/Compare"));
    // The chain's shaders load and compile over the first frames.
    for (int i = 0; i < 3; ++i)
    {
        Frame();
        Load();
    }
    RecordingDevice* device = LastRecordingDevice();
    ASSERT_NE(device, nullptr);
    device->calls.clear();
    const std::vector<Pass> passes = Frame();
    EXPECT_FALSE(log->Contains("LUA")) << "the script ran without an error";
    ASSERT_EQ(passes.size(), 2u);
    // The materials saw the lower quality first, then the higher one.
    EXPECT_EQ(recorder.qualities, (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(Attr(config, "GfxQuality").ToInt(), 4);

    // The passes themselves make no device draws here: the one full-screen draw is the
    // comparison's (its picture is checked on the real device).
    EXPECT_EQ(device->With("DrawPrimitive").size(), 1u);
}

} // namespace Keystone::Test
