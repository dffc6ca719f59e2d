#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>

#include "engine/kernel/Application.h"
#include "engine/kernel/CommandLine.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Shutdown.h"
#include "engine/resources/FileSystem.h"
#include "game/app/EntryPoint.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{

namespace
{

class EntryPointTest : public ::testing::Test
{
protected:
    // The engine makes its own tree; the test only keeps the process globals clean around it.
    void SetUp() override
    {
        ScopedPluginTree::ResetGlobals();
        ClearQuitSignal();
    }

    void TearDown() override
    {
        ClearQuitSignal();
        SetCommandLine("");
        ScopedPluginTree::ResetGlobals();
    }

    // Starts the engine, asks it to quit at once and shuts it down without the watchdog.
    bool RunWith(const std::string& commandLine)
    {
        EngineState state = StartEngine(commandLine);
        state.application->SetFrameCapEnabled(false);
        const bool lowMemory = state.application->IsLowMemoryProfile();
        state.application->RequestQuit();
        RunMainLoop(state.root, state.application);
        ShutdownEngine(state.root, false);
        return lowMemory;
    }

    DebugCapture debug;
};

// Ends a background scene load after a few frames and counts the frames it saw.
class SceneLoadFinisher : public PluginNode
{
    KS_PLUGIN_CLASS(SceneLoadFinisher, "SceneLoadFinisher")

public:
    int frames = 0;
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    void Update() override
    {
        if (++frames == 3)
            Plugins::GetRoot()->EndSceneLoad();
    }
};

} // namespace

TEST_F(EntryPointTest, StartsAndStopsCleanlyOnSigterm)
{
    EngineState state = StartEngine("");
    ASSERT_NE(state.root, nullptr);
    ASSERT_NE(state.application, nullptr);
    EXPECT_FALSE(Scriptable::IsRegistrationOpen());
    EXPECT_TRUE(state.application->IsInitialised());
    // Among the lifecycle plugins: the application, the input, the job manager, the script
    // manager and kernel, the resource loader (the list grows as libraries add their plugins,
    // so no exact count).
    const auto& lifecycle = Plugins::GetLifecyclePlugins();
    EXPECT_NE(std::find(lifecycle.begin(), lifecycle.end(), state.application), lifecycle.end());
    for (const char* key :
         {"IXML", "FileSystem", "Input", "JobManager", "ScriptManager", "ScriptKernel", "ResourceLoader"})
    {
        EXPECT_NE(std::find_if(lifecycle.begin(), lifecycle.end(),
                               [key](const PluginNode* p) { return std::string(p->GetClassName()) == key; }),
                  lifecycle.end())
            << key;
    }

    std::raise(SIGTERM);                        // the handlers are installed by the start-up
    RunMainLoop(state.root, state.application); // ends before the first frame
    ShutdownEngine(state.root, false);

    EXPECT_EQ(debug.Text(), ""); // no leak report, no misuse
    EXPECT_EQ(PluginNode::GetLiveCount(), 0u);
    EXPECT_EQ(Plugins::GetRoot(), nullptr);
}

TEST_F(EntryPointTest, ThreeStartsInOneProcessKeepTheWorkingFolderAndOneBaseFolder)
{
    namespace fs = std::filesystem;
    TempFolder start;
    const fs::path base = start.Path() / "base";
    for (int run = 0; run < 3; ++run)
    {
        EngineState state = StartEngine("");
        EXPECT_EQ(fs::current_path(), start.Path()) << run;
        ASSERT_NE(FileSystem::Get(), nullptr);
        EXPECT_EQ(FileSystem::Get()->GetBasePath(), base.string() + "/") << run;
        state.application->SetFrameCapEnabled(false);
        state.application->RequestQuit();
        RunMainLoop(state.root, state.application);
        ShutdownEngine(state.root, false);
        EXPECT_EQ(fs::current_path(), start.Path()) << run;
        // The shader cache of the run lands in the one base folder, never in a nested one.
        EXPECT_TRUE(fs::exists(base / "shadercache_tmp.bin")) << run;
        EXPECT_FALSE(fs::exists(base / "base")) << run;
        EXPECT_FALSE(fs::exists(start.Path() / "shadercache_tmp.bin")) << run;
        ScopedPluginTree::ResetGlobals();
    }
    EXPECT_EQ(debug.Text(), "");
}

TEST_F(EntryPointTest, TheStartLineNamesVersionBaseFolderDriversAndHowToStop)
{
    TempFolder start;
    EngineState state = StartEngine("-nosound");
    const std::string line = StartLine();
    EXPECT_EQ(line.rfind("Ember Tide ", 0), 0u) << line;
    EXPECT_NE(line.find("base folder " + start.Str() + "/base/"), std::string::npos) << line;
    EXPECT_NE(line.find(", video "), std::string::npos) << line;
    EXPECT_EQ(line.find("video none"), std::string::npos) << line;    // the window is open
    EXPECT_NE(line.find(", audio none;"), std::string::npos) << line; // silent with -nosound
    EXPECT_NE(line.find("Ctrl+C"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    state.application->RequestQuit();
    ShutdownEngine(state.root, false);
}

TEST_F(EntryPointTest, LowMemorySwitchIsACaseSensitiveSubstring)
{
    EXPECT_TRUE(RunWith("-lowmem"));
}

TEST_F(EntryPointTest, LowMemorySwitchInsideALongerWord)
{
    EXPECT_TRUE(RunWith("-window x-lowmemory"));
}

TEST_F(EntryPointTest, LowMemorySwitchInCapitalsDoesNotCount)
{
    EXPECT_FALSE(RunWith("-LOWMEM"));
}

TEST_F(EntryPointTest, QuitWaitsForTheSceneLoadInProgress)
{
    Plugins* root = new Plugins();
    Plugins::SetRoot(root);
    Application* app = CreatePlugin<Application>(root);
    SceneLoadFinisher* finisher = CreatePlugin<SceneLoadFinisher>(root);
    Scriptable::CloseRegistration();
    root->onRegister();
    root->onInit();
    app->SetFrameCapEnabled(false);

    root->BeginSceneLoad();
    app->RequestQuit();
    RunMainLoop(root, app);
    EXPECT_EQ(finisher->frames, 3);
    EXPECT_EQ(root->GetSceneLoadCount(), 0);

    // With no load running a quit ends the loop before any frame.
    RunMainLoop(root, app);
    EXPECT_EQ(finisher->frames, 3);
    ShutdownEngine(root, false);
    EXPECT_EQ(debug.Text(), "");
}

TEST_F(EntryPointTest, EngineSetHoldsTheImageManagerWithItsLoaders)
{
    EngineState state = StartEngine("");
    ASSERT_NE(state.root, nullptr);
    PluginNode* images = Plugins::Get("ImageManager");
    ASSERT_NE(images, nullptr);
    for (const char* key : {"ImageLoaderDDS", "ImageLoaderJPEG", "ImageLoaderPNG", "ImageLoaderTGA"})
        EXPECT_NE(images->FindChild(key), nullptr) << key;
    EXPECT_NE(Plugins::Get("Image"), nullptr);
    EXPECT_NE(Plugins::Get("TextureImage"), nullptr);
    state.application->RequestQuit();
    RunMainLoop(state.root, state.application);
    ShutdownEngine(state.root, false);
}
} // namespace Keystone::Test
