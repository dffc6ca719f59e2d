/*
 * Checks that the started game reports its crashes, from two sides. One test starts the engine in
 * a temporary folder and looks at what the start-up left in place: the installed handler, the
 * game's callback, the report path and the plugins made with them. The other crashes a worker
 * thread in a child process and reads the report file that the child wrote. The crash callback and
 * the report folder are process-wide and outlive the engine, so both tests put the defaults back
 * at their end.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "engine/kernel/ComputeManager.h"
#include "engine/kernel/CrashHandler.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Profiler.h"
#include "engine/kernel/Shutdown.h"
#include "game/app/EntryPoint.h"
#include "game/app/TundraApp.h"
#include "tests/engine/kernel/CrashTestSupport.h"
#include "tests/support/PluginTree.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{

namespace fs = std::filesystem;

namespace
{

// Runs on a worker thread of the child process. The line is logged before the fault so that the
// report can be searched for it.
uint32_t CrashingGameThread(void*)
{
    KS_LOG_BARE_ERROR("%s", "the game's last line");
    FaultAtAddress16();
    return 0;
}

} // namespace

TEST(GamePluginSetTest, StartInstallsTheCrashReportAndCreatesProfilerComputeAndMeshes)
{
    ScopedPluginTree::ResetGlobals();
    TempFolder folder;
    EngineState state = StartEngine("");
    EXPECT_TRUE(IsCrashHandlerInstalled());
    EXPECT_EQ(GetDefaultCrashHandler(), &TundraApp::CrashDumpCallback);
    // Reports go beside the base folder, by an absolute path: the working folder is not moved.
    EXPECT_EQ(std::string(TundraApp::GetCrashReportPrefix()), folder.Str() + "/GAME_CRASH-");
    EXPECT_EQ(fs::current_path(), folder.Path());
    EXPECT_NE(state.root->FindChild("Profiler"), nullptr);
    EXPECT_EQ(Profiler::GetInstance(), state.root->FindChild("Profiler"));
    PluginNode* compute = state.root->FindChild("ComputeManager");
    ASSERT_NE(compute, nullptr);
    EXPECT_NE(compute->FindChild("ComputePlatform"), nullptr);
    EXPECT_NE(state.root->FindChild("MeshGenerator"), nullptr);
    PluginNode* meshes = state.root->FindChild("MeshResourceManager");
    ASSERT_NE(meshes, nullptr);
    for (const char* key : {"MeshPrimitive", "MeshPrimitiveInstance", "MeshResource", "MeshResourceInstance", "UserMesh",
                            "UserMeshInstance"})
        EXPECT_NE(meshes->FindChild(key), nullptr) << key;
    PluginNode* models = state.root->FindChild("ModelManager");
    ASSERT_NE(models, nullptr);
    EXPECT_NE(models->FindChild("Model"), nullptr);
    EXPECT_NE(models->FindChild("ModelInstance"), nullptr);
    state.application->RequestQuit();
    ShutdownEngine(state.root, false);
    SetDefaultCrashHandler(&DefaultCrashHandler);
    TundraApp::SetCrashReportFolder("");
    ScopedPluginTree::ResetGlobals();
}

TEST(GameCrashDeathTest, CrashLeavesAReportBesideTheBaseFolderAndEndsNonZero)
{
    // In this style the child starts the test program afresh and runs this test again up to the
    // death statement, so the folder and the handler are set up in both processes. The report is
    // found below only if both work out the same folder.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string folder = ReportFolder("GameCrash");
    TundraApp::SetCrashReportFolder(folder);
    InstallCrashHandler();
    SetDefaultCrashHandler(&TundraApp::CrashDumpCallback);
    // The game's threshold prints errors only: the ring keeps the lines under it too.
    ASSERT_EQ(GetLogThreshold(), kLogError);
    EXPECT_EXIT(
        {
            KS_LOG_BARE_INFO("%s", "an info line the game did not print");
            CrashOnWorker(&CrashingGameThread);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    SetDefaultCrashHandler(&DefaultCrashHandler);
    TundraApp::SetCrashReportFolder("");
    const auto files = FilesIn(folder);
    // One crash must leave one report. The check is fatal because the lines below read files[0].
    ASSERT_EQ(files.size(), 1u);
    // A search from position 0 backwards can match at the start alone, so a result of 0 means the
    // name begins with the prefix.
    EXPECT_EQ(files[0].filename().string().rfind("GAME_CRASH-", 0), 0u) << files[0];
    EXPECT_EQ(files[0].extension(), ".txt");
    const std::string text = ReadAll(files[0]);
    EXPECT_NE(text.find("Signal: 11 (SIGSEGV)"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR: the game's last line"), std::string::npos) << text;
    EXPECT_NE(text.find("Info: an info line the game did not print"), std::string::npos) << text;
    // The backtrace names the functions (the program exports its symbols).
    EXPECT_NE(text.find("FaultAtAddress16"), std::string::npos) << text;
    fs::remove_all(folder);
}

} // namespace Keystone::Test
