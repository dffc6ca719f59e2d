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

} // namespace Keystone::Test
