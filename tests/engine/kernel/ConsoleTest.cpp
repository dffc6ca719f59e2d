/*
 * Drives the console through two pipes instead of a terminal: tests write typed text into m_In and
 * read what was printed from m_Out. The console's input thread hands script lines to RecordLine,
 * which stores them in g_Runner under a mutex, and WaitForLines blocks until enough have come.
 * Printing needs an Update that enables the console and then Open, in that order, which
 * OpenEnabled does. Two plain tests check the row arithmetic and the colour escapes without a
 * console.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "KernelTestAccess.h"
#include "engine/kernel/Console.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Input.h"
#include "platform/window/WindowEvent.h"
#include "tests/support/PluginTree.h"
#include "tests/support/Threads.h"

namespace Keystone::Test
{

namespace
{

// Lines the console handed to the script runner, from its input thread.
struct RunnerRecord
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
};
// Global because the script runner is a plain function without any state of its own; SetUp empties
// the lines for each test.
RunnerRecord g_Runner;

void RecordLine(const char* text)
{
    {
        // The inner block releases the mutex before notify_all, so a woken waiter can take it at
        // once.
        std::lock_guard<std::mutex> guard(g_Runner.mutex);
        g_Runner.lines.emplace_back(text);
    }
    g_Runner.changed.notify_all();
}

// Waits without a time limit, so a line that never arrives shows as a hang and not as a failed
// check. The copy is made while the lock is still held and contains every line so far, so surplus
// lines break an exact comparison.
std::vector<std::string> WaitForLines(std::size_t count)
{
    std::unique_lock<std::mutex> lock(g_Runner.mutex);
    g_Runner.changed.wait(lock, [count] { return g_Runner.lines.size() >= count; });
    return g_Runner.lines;
}

class ConsoleTest : public PluginTreeFixture
{
protected:
    void SetUp() override
    {
        PluginTreeFixture::SetUp();
        ASSERT_EQ(pipe(m_In), 0);
        ASSERT_EQ(pipe(m_Out), 0);
        // Without this, Printed would hang on an empty pipe instead of returning.
        fcntl(m_Out[0], F_SETFL, O_NONBLOCK);
        {
            std::lock_guard<std::mutex> guard(g_Runner.mutex);
            g_Runner.lines.clear();
        }
        Console::SetScriptRunner(&RecordLine);
        // Grants the permission that the first Update consumes; it is set before the console is
        // created.
        Console::AllowConsole();
        input = CreatePlugin<Input>(root);
        console = CreatePlugin<Console>(root);
        ASSERT_NE(console, nullptr);
        // The console gets the read end of the input and the write end of the output; the test
        // keeps the opposite ends. TearDown closes all four.
        console->SetStreams(m_In[0], m_Out[1]);
        console->SetScreenSize(120, 300);
        Scriptable::CloseRegistration();
        root->onRegister();
        root->onInit();
    }

    void TearDown() override
    {
        // The order matters: the input thread may use the pipes and the runner until the base
        // TearDown has deleted the console, so the runner is reset and the descriptors are closed
        // only after that.
        console->Close();
        root->onUninit();
        PluginTreeFixture::TearDown(); // deletes the console, which reclaims its thread
        Console::SetScriptRunner(nullptr);
        for (int fd : {m_In[0], m_In[1], m_Out[0], m_Out[1]})
            close(fd);
    }

    void Type(const std::string& text)
    {
        ASSERT_EQ(write(m_In[1], text.data(), text.size()), ssize_t(text.size()));
    }

    // Everything printed so far (the output pipe does not block).
    std::string Printed()
    {
        std::string text;
        char buffer[4096];
        // Ends when read returns -1 on an empty pipe. What was read is gone from the pipe, so the
        // next call returns only newer output.
        for (ssize_t got; (got = read(m_Out[0], buffer, sizeof(buffer))) > 0;)
            text.append(buffer, size_t(got));
        return text;
    }

    // Blocks until the output holds the text (the input thread writes it).
    std::string WaitForOutput(const std::string& expected)
    {
        std::string text;
        // Switches the pipe to blocking so the loop sleeps until output comes; it must be switched
        // back below, or the next Printed would hang.
        fcntl(m_Out[0], F_SETFL, 0);
        char buffer[4096];
        // Searches all the text gathered so far, so a match split over two reads is still found.
        // On end of file or an error the loop stops and the partial text is returned, so callers
        // check it again.
        while (text.find(expected) == std::string::npos)
        {
            const ssize_t got = read(m_Out[0], buffer, sizeof(buffer));
            if (got <= 0)
                break;
            text.append(buffer, size_t(got));
        }
        fcntl(m_Out[0], F_SETFL, O_NONBLOCK);
        return text;
    }

    void OpenEnabled()
    {
        console->Update(); // consumes the permission: enabled
        console->Open();
        ASSERT_TRUE(console->IsOpen());
    }

    Input* input = nullptr;
    Console* console = nullptr;
    int m_In[2] = {-1, -1};
    int m_Out[2] = {-1, -1};
};

} // namespace

TEST(ConsoleRowTest, RowArithmetic)
{
    // A line takes length / width + 1 rows in whole division: 119 characters on 120 columns take 0
    // + 1 = 1, and 120 take 1 + 1 = 2. At height 300 the limit is 298: 296 + 1 = 297 stays, while
    // 297 + 1 = 298 reaches it and gives 200.
    struct Case
    {
        int32_t row;
        std::size_t length;
        int32_t width;
        int32_t height;
        int32_t expected;
    } cases[] = {
        {0, 300, 120, 300, 3}, // 300 characters on 120 columns take 3 lines
        {0, 0, 120, 300, 1},   // an empty line still takes one
        {0, 119, 120, 300, 1},    {0, 120, 120, 300, 2}, {5, 300, 0, 300, 5}, // no width: no lines
        {297, 10, 120, 300, 200}, // reaching height - 2 moves the buffer up by 100
        {296, 10, 120, 300, 297},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Console::AdvanceRow(c.row, c.length, c.width, c.height), c.expected)
            << c.row << " + " << c.length << " on " << c.width << "x" << c.height;

    // Feeds each result back in. The row climbs to 297, drops to 200 and climbs again, so 1000
    // lines must never leave it at 298 or above.
    int32_t row = 0;
    int32_t highest = 0;
    for (int line = 0; line < 1000; ++line)
    {
        row = Console::AdvanceRow(row, 10, 120, 300);
        highest = std::max(highest, row);
    }
    EXPECT_LE(highest, 297);
}

TEST(ConsoleColourTest, ColourCodesMapOntoAnsi)
{
    // In these rows codes below 8 become 30 + code, and codes from 8 up become 90 + (code - 8): 4
    // gives 34 and 11 gives 93.
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "\x1b[30m"}, {1, "\x1b[31m"}, {2, "\x1b[32m"},  {4, "\x1b[34m"},
        {5, "\x1b[35m"}, {9, "\x1b[91m"}, {11, "\x1b[93m"}, {15, "\x1b[97m"},
    };
    for (const auto& [colour, escape] : cases)
        EXPECT_EQ(Console::ColourEscape(colour), escape) << colour;
}

TEST_F(ConsoleTest, IsAConsolePluginAndTheLogSink)
{
    EXPECT_STREQ(console->GetClassName(), "Console");
    EXPECT_STREQ(console->GetDescription(), "ConsoleBase");
    EXPECT_EQ(console->GetPluginKind(), kPluginKindLifecycle);
    EXPECT_EQ(console->GetUpdatePriority(), kPriorityConsole);
    EXPECT_EQ(Console::GetInstance(), console);
    EXPECT_EQ(GetLogSink(), console);
}

TEST_F(ConsoleTest, PrintsOnlyWhileOpenAndEnabled)
{
    console->Print("too early", kColourError);
    EXPECT_EQ(Printed(), "");
    console->Open(); // not yet enabled: the first Update enables
    console->Print("still too early", kColourError);
    EXPECT_EQ(Printed(), "");
    console->Close();
    OpenEnabled();
    console->Print("hello", kColourInfo);
    EXPECT_EQ(Printed(), "\x1b[32mhello\x1b[0m\n");
    EXPECT_EQ(console->GetRow(), 1);
    console->Close();
    console->Print("after", kColourInfo);
    EXPECT_EQ(Printed(), "");
}

TEST_F(ConsoleTest, LogLinesGoToTheOpenConsoleElseStandardError)
{
    OpenEnabled();
    KS_LOG_BARE_ERROR("broken archive %s", "a.pak");
    EXPECT_EQ(Printed(), "\x1b[91mERROR: broken archive a.pak\x1b[0m\n");
    console->Close();
    ::testing::internal::CaptureStderr();
    KS_LOG_BARE_ERROR("broken script %s", "b.lua");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR: broken script b.lua\n");
    EXPECT_EQ(Printed(), "");
}

TEST_F(ConsoleTest, TypedLineRunsAsScript)
{
    OpenEnabled();
    Type("gLevel = 3\n");
    EXPECT_EQ(WaitForLines(1), std::vector<std::string>{"gLevel = 3"});
}

TEST_F(ConsoleTest, TypedLinesAreSplitAndEmptyOnesSkipped)
{
    OpenEnabled();
    // Three line ends but two scripts: the \r before the first \n is dropped, and the empty line
    // between the two is skipped.
    Type("a = 1\r\n\nb = 2\n");
    EXPECT_EQ(WaitForLines(2), (std::vector<std::string>{"a = 1", "b = 2"}));
}

TEST_F(ConsoleTest, ClrInAnyCaseClearsTheScreen)
{
    OpenEnabled();
    console->Print("one", kColourInfo);
    console->Print(std::string(300, 'x').c_str(), kColourInfo);
    // "one" takes 1 row and 300 characters on 120 columns take 3, so the row is 4.
    EXPECT_EQ(console->GetRow(), 4);
    // Throws away the two printed lines, so that the output awaited below comes from the command
    // alone.
    Printed();
    Type("CLR\n");
    const std::string output = WaitForOutput("\x1b[2J\x1b[H");
    EXPECT_NE(output.find("\x1b[2J\x1b[H"), std::string::npos);
    EXPECT_EQ(console->GetRow(), 0);
    EXPECT_TRUE(console->IsOpen());
    // Commands are not handed to the scripts.
    std::lock_guard<std::mutex> guard(g_Runner.mutex);
    EXPECT_TRUE(g_Runner.lines.empty());
}

TEST_F(ConsoleTest, CloseTypedClosesAndEndsTheInputThread)
{
    OpenEnabled();
    Type("Close\n");
    // The typed command is carried out on the input thread, so the test has to wait for its effect
    // before checking it.
    Keystone::Test::WaitUntil([this] { return !console->IsWindowOpen(); });
    EXPECT_FALSE(console->IsOpen());
    // It opens again with a new input thread, which reads the next lines.
    console->Open();
    Type("x = 1\n");
    EXPECT_EQ(WaitForLines(1), std::vector<std::string>{"x = 1"});
}

TEST_F(ConsoleTest, SecondOpenWhileOpenDoesNothing)
{
    OpenEnabled();
    console->Print("a line", kColourInfo);
    console->Open();
    EXPECT_EQ(console->GetRow(), 1); // not reset
}

TEST_F(ConsoleTest, ExecuteIsIgnoredUntilEnabled)
{
    // No Update has run yet, so the permission granted in SetUp is still unused and both a script
    // line and a command must be ignored.
    console->Execute("x = 1");
    console->Execute("close");
    std::lock_guard<std::mutex> guard(g_Runner.mutex);
    EXPECT_TRUE(g_Runner.lines.empty());
}

TEST_F(ConsoleTest, LeftAltAndCOpenIt)
{
    console->Update(); // enabled, nothing pressed
    EXPECT_FALSE(console->IsWindowOpen());
    Platform::WindowEvent alt;
    alt.type = Platform::WindowEventType::KeyDown;
    alt.key = 18;
    alt.sideKey = 164;
    Platform::WindowEvent c;
    c.type = Platform::WindowEventType::KeyDown;
    c.key = 'C';
    InputTestAccess::WindowHook(*input, alt);
    InputTestAccess::WindowHook(*input, c);
    // Input updates first, so that both key presses are in place when the console's Update looks
    // for them.
    input->Update();
    console->Update();
    EXPECT_TRUE(console->IsOpen());
}

} // namespace Keystone::Test
