/*
 * Tests when and how the script manager runs a text. Outside a script, on the main thread and
 * without a delay it runs at once; from inside a script or from another thread it is queued until
 * UpdateScripts, which also counts down delays and sleeping runs. The remaining tests cover
 * errors, files, deleted contexts and shutdown. Queue, delay and depth counts are checked along
 * with the Lua globals, so a run left behind is noticed even if its result is right.
 */
#include "ScriptTestSupport.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "engine/kernel/Input.h"
#include "engine/resources/FileSystem.h"

namespace Keystone::Test
{

using ManagerTest = ScriptFixture;

TEST_F(ManagerTest, RunOutsideAScriptRunsAtOnceWithThis)
{
    thing->count = 4;
    manager->Run("ran = this.Count", thing, false, 0.0f);
    EXPECT_EQ(Number("ran"), 4);
    EXPECT_TRUE(IsNil("this")); // the context is gone once the run is over
}

TEST_F(ManagerTest, RunFromInsideAScriptWaitsForTheNextUpdate)
{
    // The queued text runs after the outer script has finished, so it reads order as 'after' and
    // not as the 'outer' that was set when it was queued.
    Do("order = 'outer'\n"
       "gScriptManager.DoString('seen = order')\n"
       "order = 'after'\n"
       "seenInside = seen");
    EXPECT_TRUE(IsNil("seenInside"));
    EXPECT_EQ(manager->GetQueuedCount(), 1u);
    manager->UpdateScripts(0.0f);
    EXPECT_EQ(Text("seen"), "after");
}

TEST_F(ManagerTest, NestedRunNowLeavesTheOuterRunRunning)
{
    // After a nested RunNow returns, the outer script is still running: its Run calls are
    // queued, not run nested.
    Do("this.RunNowInner('innerRan = true')\n"
       "gScriptManager.DoString('later = 1')\n"
       "laterNow = later",
       thing);
    EXPECT_TRUE(Truth("innerRan"));
    EXPECT_TRUE(IsNil("laterNow"));
    EXPECT_EQ(manager->GetRunDepth(), 0);
    manager->UpdateScripts(0.0f);
    EXPECT_EQ(Number("later"), 1);
}

TEST_F(ManagerTest, DelayedRunsWaitForTheirFrameTime)
{
    manager->Run("delayed = 1", nullptr, false, 0.5f);
    manager->UpdateScripts(0.3f);
    EXPECT_TRUE(IsNil("delayed"));
    // 0.3 + 0.3 passes the 0.5 asked for, so the time of several updates adds up.
    manager->UpdateScripts(0.3f);
    EXPECT_EQ(Number("delayed"), 1);
    EXPECT_EQ(manager->GetDelayedCount(), 0u);
}

TEST_F(ManagerTest, SleepSuspendsAYieldableRun)
{
    // The run goes on until Sleep before Run returns, so a is already 1. The coroutine then waits
    // in the same list as delayed runs.
    manager->Run("a = 1; Sleep(1); a = 2", nullptr, true, 0.0f);
    EXPECT_EQ(Number("a"), 1);
    EXPECT_EQ(manager->GetDelayedCount(), 1u);
    manager->UpdateScripts(0.5f);
    EXPECT_EQ(Number("a"), 1);
    manager->UpdateScripts(0.6f);
    EXPECT_EQ(Number("a"), 2);
    EXPECT_EQ(manager->GetDelayedCount(), 0u);
}

TEST_F(ManagerTest, SleepInARunThatMayNotYieldEndsItWithAnError)
{
    log->Clear();
    manager->Run("b = 1; Sleep(1); b = 2", nullptr, false, 0.0f);
    EXPECT_EQ(Number("b"), 1);
    EXPECT_TRUE(log->Contains("LUA: "));
    EXPECT_TRUE(log->Contains("yield"));
    // A long update shows that the run was ended by the error and not put aside to go on later.
    manager->UpdateScripts(5.0f);
    EXPECT_EQ(Number("b"), 1);
    EXPECT_EQ(manager->GetDelayedCount(), 0u);
}

TEST_F(ManagerTest, SleepingCoroutineOfADeletedContextIsDropped)
{
    manager->Run("Sleep(1); woke = true", thing, true, 0.0f);
    EXPECT_EQ(manager->GetDelayedCount(), 1u);
    Thing* gone = thing;
    // The fixture's pointer is cleared before the object is deleted, so that nothing reaches the
    // object through it afterwards.
    thing = nullptr;
    gone->Delete();
    log->Clear();
    manager->UpdateScripts(2.0f);
    EXPECT_TRUE(log->Contains("Keystone::ScriptManagerLUA::_RunScript(1445)->Warning: Context deleted"));
    EXPECT_TRUE(IsNil("woke"));
    EXPECT_EQ(manager->GetDelayedCount(), 0u);
}

TEST_F(ManagerTest, SleepOnlySuspendsTheRunsOwnCoroutine)
{
    // A coroutine a script makes itself is not suspended by Sleep; the run goes on.
    manager->Run("local co = coroutine.create(function() r = Sleep(1); inner = true end)\n"
                 "ok = coroutine.resume(co)\n"
                 "after = true",
                 nullptr, true, 0.0f);
    EXPECT_TRUE(Truth("ok"));
    EXPECT_TRUE(Truth("inner"));
    EXPECT_TRUE(Truth("after"));
    EXPECT_EQ(Number("r"), -1);
    EXPECT_EQ(manager->GetDelayedCount(), 0u);
    // Outside any run Sleep suspends nothing either.
    EXPECT_EQ(Number("Sleep(1)"), -1);
}

TEST_F(ManagerTest, RunsFromOtherThreadsAreQueuedForTheMainThread)
{
    std::thread worker([this] { manager->Run("fromThread = 1", nullptr, false, 0.0f); });
    // Joining first means that the checks don't race with the worker, and the text is known to be
    // queued by then.
    worker.join();
    EXPECT_TRUE(IsNil("fromThread"));
    EXPECT_EQ(manager->GetQueuedCount(), 1u);
    manager->UpdateScripts(0.0f);
    EXPECT_EQ(Number("fromThread"), 1);
}

TEST_F(ManagerTest, ChunksRunAsGiven)
{
    const std::string text = "chunkRan = 1";
    // A chunk carries a pointer and a length. With no delay and no outer script it runs before
    // RunChunk returns, while text is still alive.
    manager->RunChunk(ScriptChunk{text.data(), static_cast<uint32_t>(text.size())}, nullptr, false, 0.0f);
    EXPECT_EQ(Number("chunkRan"), 1);
}

TEST_F(ManagerTest, ErrorsAreReportedAndTheStackIsLeftClean)
{
    log->Clear();
    // One runtime error and two texts that don't compile, one of them yieldable, which makes three
    // log lines.
    manager->Run("error('boom')", thing, false, 0.0f);
    manager->Run("this is not lua", nullptr, true, 0.0f);
    manager->Run("x = = 1", nullptr, false, 0.0f);
    EXPECT_TRUE(log->Contains("boom"));
    // A chunk that does not compile reports the compiler's message, and only that.
    EXPECT_TRUE(log->Contains("'=' expected near 'is'"));
    EXPECT_TRUE(log->Contains("unexpected symbol near '='"));
    // Calling the compiler's message as if it were the function would log this as a second error.
    EXPECT_FALSE(log->Contains("attempt to call"));
    EXPECT_EQ(log->Lines().size(), 3u);
    EXPECT_EQ(manager->GetRunDepth(), 0);
    EXPECT_EQ(manager->GetDelayedCount(), 0u);
    // The state still works.
    EXPECT_EQ(Number("2 * 21"), 42);
}

TEST_F(ManagerTest, DoFileOfAMissingFileIsReported)
{
    log->Clear();
    manager->DoFile("nope.lua");
    EXPECT_TRUE(
        log->Contains("Keystone::ScriptManager::DoFile(137)->ERROR: File not found: scripts/nope.lua"));
}

namespace
{

// A file system over a temporary start folder (its "base" folder becomes the working folder)
// for the test's lifetime.
class BaseFolder
{
public:
    BaseFolder()
    {
        // The working folder is saved before the file system starts, because starting it changes
        // that folder for the whole process.
        m_Previous = std::filesystem::current_path();
        // The process id and the test name keep tests that run at the same time out of each
        // other's folders.
        m_Start = std::filesystem::temp_directory_path() /
                  ("ks_script_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_Start / "base" / "scripts" / "sub");
        m_Files = std::make_unique<FileSystem>(m_Start.string());
        m_Files->onInit();
    }
    ~BaseFolder()
    {
        m_Files->onUninit();
        m_Files.reset();
        // Leaves the temporary folder before deleting it. The error code overload keeps a failed
        // removal from throwing out of the destructor.
        std::filesystem::current_path(m_Previous);
        std::error_code ignored;
        std::filesystem::remove_all(m_Start, ignored);
    }
    void Write(const std::string& name, const std::string& text)
    {
        // Binary mode writes the bytes as given. The temporary stream closes at the end of the
        // statement, so the file is complete before a script reads it.
        std::ofstream(m_Start / "base" / name, std::ios::binary) << text;
    }

private:
    std::filesystem::path m_Previous;
    std::filesystem::path m_Start;
    std::unique_ptr<FileSystem> m_Files;
};

} // namespace

TEST_F(ManagerTest, FilesAreReadFromTheScriptsFolder)
{
    BaseFolder base;
    base.Write("scripts/sub/start.lua", "fromFile = 5; Sleep(1); fromFileLater = 6");
    base.Write("scripts/value.lua", "return 7");
    base.Write("scripts/empty.lua", "");

    // The manager's DoFile adds the scripts folder itself and accepts a backslash, while Lua's
    // dofile below needs the path from the base folder.
    manager->DoFile("sub\\start.lua");
    EXPECT_EQ(Number("fromFile"), 5); // DoFile runs yieldable
    manager->UpdateScripts(1.0f);
    EXPECT_EQ(Number("fromFileLater"), 6);

    EXPECT_EQ(Number("dofile('scripts/value.lua')"), 7);
    // This loadfile answers the text of the file, not a compiled function as the standard one
    // does.
    EXPECT_EQ(Text("loadfile('scripts/value.lua')"), "return 7");
    log->Clear();
    manager->DoFile("empty.lua");
    // An empty file is reported in the same way as a missing one.
    EXPECT_TRUE(log->Contains("File not found: scripts/empty.lua"));
    // The kernel's DoFile goes through the manager's.
    Do("DoFile('value.lua')");
    EXPECT_TRUE(IsNil("dofile('../outside.lua')"));
}

TEST_F(ManagerTest, ShutdownReleasesWhatLuaHeld)
{
    // Leaves several kinds of hold on the object at once: a global, a value taken from its
    // position, a field in its Lua table and, from the next line, a run that is still asleep at
    // shutdown.
    Do("keep = this; keepPos = this.Pos; this._L.x = 1", thing);
    manager->Run("Sleep(10)", thing, true, 0.0f);
    Thing* held = thing;
    thing = nullptr;
    held->Delete();
    // Delete does not end the references held from Lua, so the count is still above zero here.
    EXPECT_GT(held->GetRefCount(), 0);
    // The rest (closing the state, the sweep) happens in TearDown; the sanitizer build reports
    // anything left behind.
}

TEST_F(ManagerTest, InputBindingsRunAsLua)
{
    // The binding runs at once and without a context. If it did not run at all, bound would be nil
    // and the check would fail.
    Input::RunBindingText("bound = (this == nil)");
    EXPECT_TRUE(Truth("bound"));
}

} // namespace Keystone::Test
