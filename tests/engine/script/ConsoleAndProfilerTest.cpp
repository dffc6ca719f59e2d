#include "ScriptTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "engine/kernel/Console.h"
#include "engine/kernel/Profiler.h"

namespace Keystone::Test
{

namespace
{

// A console reading typed lines from a pipe instead of the terminal.
class ConsoleScriptTest : public ScriptFixture
{
protected:
    void CreateMorePlugins() override
    {
        ASSERT_EQ(pipe(m_In), 0);
        ASSERT_EQ(pipe(m_Out), 0);
        Console::AllowConsole();
        console = CreatePlugin<Console>(root);
        console->SetStreams(m_In[0], m_Out[1]);
    }
    void TearDown() override
    {
        console->Close();
        ScriptFixture::TearDown();
        for (int fd : {m_In[0], m_In[1], m_Out[0], m_Out[1]})
            close(fd);
    }
    // The manager's queue, read under its lock (the console's thread fills it).
    std::size_t Queued()
    {
        ScopedLock guard(*manager);
        return manager->GetQueuedCount();
    }
    void Type(const std::string& text)
    {
        ASSERT_EQ(write(m_In[1], text.data(), text.size()), ssize_t(text.size()));
    }

    Console* console = nullptr;
    int m_In[2] = {-1, -1};
    int m_Out[2] = {-1, -1};
};

} // namespace

TEST_F(ConsoleScriptTest, TypedLineRunsAsLuaOnTheNextUpdate)
{
    console->Update(); // enabled
    console->Open();
    Type("typed = 41 + 1\n");
    // The line arrives on the console's thread, so the manager queues it for its next Update.
    while (Queued() == 0)
        std::this_thread::yield();
    EXPECT_TRUE(IsNil("typed"));
    manager->Update();
    EXPECT_EQ(Number("typed"), 42);
}

TEST_F(ConsoleScriptTest, TypedLineRunsYieldable)
{
    console->Update();
    console->Open();
    Type("before = 1; gScriptManager.Sleep(0.5); after = 1\n");
    while (Queued() == 0)
        std::this_thread::yield();
    manager->UpdateScripts(0.0f);
    EXPECT_EQ(Number("before"), 1);
    EXPECT_TRUE(IsNil("after")); // suspended, not refused
}

using ProfiledUpdateTest = ScriptFixture;

TEST_F(ProfiledUpdateTest, ScriptManagerUpdateIsAProfiledScope)
{
    Profiler::ClearForTests();
    manager->Update();
    Profiler::ProcessAnalyzers();
    const std::string report = Profiler::BuildReport(0, 0);
    EXPECT_NE(report.find("-Keystone::ScriptManagerLUA::Update: "), std::string::npos) << report;
    EXPECT_NE(report.find("-Keystone::ResourceManager::Update: "), std::string::npos) << report;
}

} // namespace Keystone::Test
