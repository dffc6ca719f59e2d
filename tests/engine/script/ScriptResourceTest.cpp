#include "ScriptTestSupport.h"

#include "engine/resources/FileSystem.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/XML.h"
#include "engine/script/Script.h"
#include "tests/support/TempFolder.h"
#include "tests/engine/resources/ResourceTestAccess.h"

namespace Keystone::Test
{

namespace
{

// The script fixture with a file system over a temporary base folder and a resource loader
// whose loads the test runs itself, on its own thread.
class ScriptResourceTest : public ScriptFixture
{
protected:
    void SetUp() override
    {
        WriteStartFiles();
        ScriptFixture::SetUp();
        ASSERT_NE(loader, nullptr);
        // The loader's threads stay paused: the test runs every load itself.
        ResourceLoader::SetNumThreads(0, loader);
        loader->SetLoadDelay(0);
    }

    void CreateMorePlugins() override
    {
        xml = CreatePlugin<IXML>(root);
        files = CreatePlugin<FileSystem>(root);
        loader = CreatePlugin<ResourceLoader>(root);
    }

    // Files that must be there before start-up (definitions, scripts).
    virtual void WriteStartFiles() {}

    void Write(const std::string& name, const std::string& text) { m_Start.Write("base/" + name, text); }

    Script* MakeScript(const char* name, const char* file)
    {
        auto* script = dynamic_cast<Script*>(manager->CreateResource("Script", name));
        EXPECT_NE(script, nullptr);
        if (script != nullptr)
        {
            script->SetFileName(file);
        }
        return script;
    }

    // Runs the queued loads here, then the loader's main-thread step (notifications).
    void Load()
    {
        while (Keystone::ResourceLoaderTestAccess::RunOneLoad(*loader))
        {
        }
        loader->Update();
    }

    IXML* xml = nullptr;
    FileSystem* files = nullptr;
    ResourceLoader* loader = nullptr;

private:
    TempFolder m_Start{"base/scripts", "base/resources"};
};

} // namespace

TEST_F(ScriptResourceTest, ScriptClassesStandInForTheBaseOnes)
{
    Script* script = MakeScript("hello", "scripts/hello.lua");
    ASSERT_NE(script, nullptr);
    EXPECT_STREQ(script->GetDescription(), "ScriptLUA");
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
    EXPECT_TRUE(IsNil("later"));
    manager->UpdateScripts(0.6f);
    EXPECT_TRUE(Truth("later"));
}

TEST_F(ScriptResourceTest, AMissingFileLoadsAsAnEmptyScript)
{
    Script* script = MakeScript("ghost", "scripts/ghost.lua");
    log->Clear();
    manager->RunScriptResource(script, nullptr, 0.0f);
    Load();
    EXPECT_TRUE(script->IsLoaded());
    EXPECT_EQ(script->GetText(), "");
    EXPECT_FALSE(log->Contains("LUA: "));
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
    for (int i = 0; i < 4 && script->GetText() != "which = 'b'"; ++i)
    {
        Load();
    }
    EXPECT_EQ(script->GetText(), "which = 'b'");
}

TEST_F(ScriptResourceTest, ScriptsRunByNameFromLua)
{
    Write("scripts/named.lua", "named = (this ~= nil) and this.Count or -1");
    Script* script = MakeScript("named", "scripts/named.lua");
    script->RequestLoad();
    Load();
    thing->count = 5;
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
    Write("scripts/inst.lua", "instanceRan = (this == nil)");
    Script* script = MakeScript("inst", "scripts/inst.lua");
    script->RequestLoad();
    Load();
    auto* instance = dynamic_cast<ScriptInstance*>(script->GetInstance());
    ASSERT_NE(instance, nullptr);
    EXPECT_STREQ(instance->GetDescription(), "ScriptInstanceLUA");
    instance->Run();
    EXPECT_TRUE(Truth("instanceRan"));
    instance->Delete();
}

namespace
{

std::string Declaration(const std::string& name, const std::string& file, const std::string& more = "")
{
    return "<Script><Att Name=\"Name\" Val=\"" + name + "\"/><Att Name=\"TypeName\" Val=\"Script\"/>" +
           "<Att Name=\"FileName\" Val=\"" + file + "\"/>" + more + "</Script>";
}

// Scripts declared in the family's definitions file, read at start-up like every other family.
class DeclaredScriptTest : public ScriptResourceTest
{
protected:
    void WriteStartFiles() override
    {
        Write("resources/Script.xml",
              Declaration("greet", "scripts/greet.lua") +
                  Declaration("patient", "scripts/patient.lua", "<Att Name=\"Yieldable\" Val=\"true\"/>") +
                  Declaration("ghost", "scripts/ghost.lua") + Declaration("broken", "scripts/broken.lua"));
        Write("scripts/greet.lua", "greeted = this.Count");
        Write("scripts/patient.lua", "waited = 1; Sleep(0); waited = 2");
        Write("scripts/broken.lua", "x = = 1");
    }

    int Lines(const std::string& piece) const
    {
        int count = 0;
        for (const std::string& line : log->Lines())
        {
            count += line.find(piece) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    // A few frames of the loader and the manager.
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            Load();
            manager->UpdateScripts(0.0f);
            manager->ResourceManager::Update();
        }
    }
};

} // namespace

TEST_F(DeclaredScriptTest, DeclaredScriptsAreFoundLoadedAndRunByName)
{
    EXPECT_EQ(manager->GetResourceCount(), 4u);
    Script* greet = manager->FindScript("greet");
    ASSERT_NE(greet, nullptr);
    EXPECT_STREQ(greet->GetDescription(), "ScriptLUA");
    EXPECT_EQ(greet->GetFileName(), "scripts/greet.lua");
    EXPECT_FALSE(greet->IsYieldable());
    EXPECT_EQ(manager->FindScript("*tien"), manager->FindScript("patient"));

    // Run from C++: the first run waits for the loader.
    thing->count = 21;
    manager->RunScriptResource(greet, thing, 0.0f);
    Load();
    EXPECT_TRUE(greet->IsLoaded());
    EXPECT_EQ(Number("greeted"), 21);

    // Run by name from Lua, queued because it is asked for from inside a script.
    thing->count = 22;
    Do("gScriptManager.Run('greet', this)", thing);
    manager->UpdateScripts(0.0f);
    EXPECT_EQ(Number("greeted"), 22);

    // "Yieldable" from the definitions makes the runs coroutines.
    Script* patient = manager->FindScript("patient");
    ASSERT_NE(patient, nullptr);
    EXPECT_TRUE(patient->IsYieldable());
    manager->RunScriptResource(patient, nullptr, 0.0f);
    Load();
    EXPECT_EQ(Number("waited"), 1);
    manager->UpdateScripts(0.0f);
    EXPECT_EQ(Number("waited"), 2);
}

TEST_F(DeclaredScriptTest, AMissingOrBrokenScriptSaysSoOnceAndTheEngineGoesOn)
{
    Script* ghost = manager->FindScript("ghost");
    Script* broken = manager->FindScript("broken");
    ASSERT_NE(ghost, nullptr);
    ASSERT_NE(broken, nullptr);
    log->Clear();

    manager->RunScriptResource(ghost, nullptr, 0.0f);
    manager->RunScriptResource(broken, nullptr, 0.0f);
    Frames(5);
    // Both loaded once and stay loaded: no reload loop.
    EXPECT_TRUE(ghost->IsLoaded());
    EXPECT_TRUE(broken->IsLoaded());
    // One line each: the file system's for the missing file, the compiler's for the broken one.
    EXPECT_EQ(Lines("File not found: scripts/ghost.lua"), 1);
    EXPECT_EQ(Lines("LUA: "), 1);
    EXPECT_EQ(Lines("unexpected symbol near '='"), 1);
    EXPECT_EQ(log->Lines().size(), 2u);
    EXPECT_FALSE(Keystone::ResourceLoaderTestAccess::RunOneLoad(*loader));

    // Each later run of the broken script reports its error once; the good ones still run.
    manager->RunScriptResource(broken, nullptr, 0.0f);
    EXPECT_EQ(Lines("LUA: "), 2);
    Do("afterwards = 3");
    EXPECT_EQ(Number("afterwards"), 3);
    // The fixture's tear-down then shuts the engine down with both scripts still registered.
}

TEST_F(DeclaredScriptTest, ARunStillWaitingForItsLoadAtShutdownIsDropped)
{
    // The waiting run holds the script and its context; the tear-down shuts the engine down
    // with it still queued, and the sanitizers check that nothing is used after it is freed
    // or leaked.
    manager->RunScriptResource(manager->FindScript("greet"), thing, 0.0f);
    manager->RunScriptResource(manager->FindScript("broken"), nullptr, 0.5f);
    EXPECT_TRUE(IsNil("greeted"));
}

} // namespace Keystone::Test
