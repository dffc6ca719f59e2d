/*
 * Checks how Lua script resources are loaded, run, reloaded and instanced. Write puts Lua text
 * below the base folder, MakeScript creates a resource that names it, and results are read back as
 * Lua globals. A run requested before the text is there waits until Load has executed the queued
 * loads on the test's thread and let the loader notify. The temporary folder is made current
 * before the plugins are created and is left only after they are gone.
 */
#include "ScriptTestSupport.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/resources/FileSystem.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/Script.h"
#include "engine/resources/XML.h"

using namespace ScriptTest;

namespace
{

// The script fixture with a file system over a temporary base folder and a resource loader
// whose loads the test runs itself, on its own thread.
class ScriptResourceTest : public ScriptFixture
{
protected:
    void SetUp() override
    {
        m_Previous = std::filesystem::current_path();
        // Process id and test name keep test processes running side by side out of each other's
        // folders.
        m_Start = std::filesystem::temp_directory_path() /
                  ("ks-script-res-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_Start);
        std::filesystem::create_directories(m_Start / "base" / "scripts");
        std::filesystem::current_path(m_Start);
        ResourceManager::ResetCountersForTests();
        ScriptFixture::SetUp();
        // The base SetUp has called CreateMorePlugins by now; without a loader the lines below
        // have nothing to set up.
        ASSERT_NE(loader, nullptr);
        // The loader's threads stay paused: the test runs every load itself.
        ResourceLoader::SetNumThreads(0, loader);
        loader->SetLoadDelay(0);
    }

    void TearDown() override
    {
        // The plugins go first, while their base folder still exists, and the folder is left
        // before it is deleted.
        ScriptFixture::TearDown();
        std::filesystem::current_path(m_Previous);
        std::error_code ignored;
        // The overload with an error code does not throw, so a failed clean-up cannot fail the
        // test.
        std::filesystem::remove_all(m_Start, ignored);
    }

    void CreateMorePlugins() override
    {
        xml = CreatePlugin<IXML>(root);
        files = CreatePlugin<FileSystem>(root);
        loader = CreatePlugin<ResourceLoader>(root);
    }

    void Write(const std::string& name, const std::string& text)
    {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a load opens it.
        std::ofstream(m_Start / "base" / name, std::ios::binary) << text;
    }

    Script* MakeScript(const char* name, const char* file)
    {
        auto* script = dynamic_cast<Script*>(manager->CreateResource("Script", name));
        EXPECT_NE(script, nullptr);
        // EXPECT_NE does not leave the function, so the null case needs its own check; callers
        // then receive null.
        if (script != nullptr)
        {
            script->SetFileName(file);
        }
        return script;
    }

    // Runs the queued loads here, then the loader's main-thread step (notifications).
    void Load()
    {
        while (loader->_RunOneLoad(-1))
        {
        }
        loader->Update();
    }

    IXML* xml = nullptr;
    FileSystem* files = nullptr;
    ResourceLoader* loader = nullptr;

private:
    std::filesystem::path m_Previous;
    std::filesystem::path m_Start;
};

} // namespace

TEST_F(ScriptResourceTest, ScriptClassesStandInForTheBaseOnes)
{
    Script* script = MakeScript("hello", "scripts/hello.lua");
    ASSERT_NE(script, nullptr);
    EXPECT_STREQ(script->GetDescription(), "ScriptLUA");
    // Creating the resource alone puts nothing into the manager's cache.
    EXPECT_EQ(manager->GetCacheSize(), 0u);
}

TEST_F(ScriptResourceTest, AnUnloadedScriptRunsOnceTheLoaderHasLoadedIt)
{
    Write("scripts/hello.lua", "greeted = this.Count");
    Script* script = MakeScript("hello", "scripts/hello.lua");
    thing->count = 12;
    manager->RunScriptResource(script, thing, 0.0f);
    EXPECT_TRUE(IsNil("greeted"));
    Load();
    EXPECT_TRUE(script->IsLoaded());
    EXPECT_EQ(Number("greeted"), 12);
    // Loaded now: the next run happens at once.
    thing->count = 13;
    manager->RunScriptResource(script, thing, 0.0f);
    EXPECT_EQ(Number("greeted"), 13);
}

TEST_F(ScriptResourceTest, AWaitingRunKeepsItsDelay)
{
    Write("scripts/later.lua", "later = true");
    Script* script = MakeScript("later", "scripts/later.lua");
    manager->RunScriptResource(script, nullptr, 0.5f);
    Load();
    // Loading must not use up the delay: only the 0.6 s passed below exceeds the requested 0.5 s.
    EXPECT_TRUE(IsNil("later"));
    manager->UpdateScripts(0.6f);
    EXPECT_TRUE(Truth("later"));
}

TEST_F(ScriptResourceTest, AMissingFileLoadsAsAnEmptyScript)
{
    Script* script = MakeScript("ghost", "scripts/ghost.lua");
    // Drops the messages of the set-up, so that the last check sees only what this load and run
    // logged.
    log.lines.clear();
    manager->RunScriptResource(script, nullptr, 0.0f);
    Load();
    EXPECT_TRUE(script->IsLoaded());
    EXPECT_EQ(script->GetText(), "");
    EXPECT_FALSE(log.Contains("LUA: "));
}

TEST_F(ScriptResourceTest, ANewFileNameReloadsTheScript)
{
    Write("scripts/a.lua", "which = 'a'");
    Write("scripts/b.lua", "which = 'b'");
    Script* script = MakeScript("switch", "scripts/a.lua");
    script->RequestLoad();
    Load();
    ASSERT_TRUE(script->IsLoaded());
    EXPECT_EQ(script->GetText(), "which = 'a'");
    script->SetFileName("scripts/b.lua");
    // The reload may need more than one pass. The bound of four lets a reload that never happens
    // fail the check below instead of looping forever.
    for (int i = 0; i < 4 && script->GetText() != "which = 'b'"; ++i)
    {
        Load();
    }
    EXPECT_EQ(script->GetText(), "which = 'b'");
}

TEST_F(ScriptResourceTest, ScriptsRunByNameFromLua)
{
    // Gives -1 without a context object, so the result also shows whether "this" was handed on.
    Write("scripts/named.lua", "named = (this ~= nil) and this.Count or -1");
    Script* script = MakeScript("named", "scripts/named.lua");
    script->RequestLoad();
    Load();
    thing->count = 5;
    // Run answers 1 for a known name and 0 for an unknown one; the script itself has not run yet
    // at that point.
    Do("found = gScriptManager.Run('named', this); missing = gScriptManager.Run('nothing')", thing);
    EXPECT_EQ(Number("found"), 1);
    EXPECT_EQ(Number("missing"), 0);
    manager->UpdateScripts(0.0f); // the run was asked for from inside a script
    EXPECT_EQ(Number("named"), 5);

    // Every plugin node runs a script resource by name with itself as context.
    thing->count = 6;
    Do("this.RunScript('named')", thing);
    manager->UpdateScripts(0.0f);
    EXPECT_EQ(Number("named"), 6);
}

TEST_F(ScriptResourceTest, InstancesRunTheMastersText)
{
    // The instance is run without a context, so "this" has to be nil.
    Write("scripts/inst.lua", "instanceRan = (this == nil)");
    Script* script = MakeScript("inst", "scripts/inst.lua");
    script->RequestLoad();
    Load();
    auto* instance = dynamic_cast<ScriptInstance*>(script->GetInstance());
    ASSERT_NE(instance, nullptr);
    EXPECT_STREQ(instance->GetDescription(), "ScriptInstanceLUA");
    instance->Run();
    EXPECT_TRUE(Truth("instanceRan"));
    // The test obtained the instance and deletes it itself, before the fixture takes the plugins
    // down.
    instance->Delete();
}
