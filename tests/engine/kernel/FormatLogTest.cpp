/*
 * Checks the text helpers and the log built on them. Format and NormalizePath return pointers into
 * fixed buffers, so the cases look at reuse, cutting and separation between threads. The log cases
 * follow a message along its two ways out: to the current sink if the threshold lets it through,
 * and into the ring of recent lines either way. The sink and the threshold are shared by the whole
 * process, so a case that changes them must put them back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/PluginTree.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"

namespace Keystone::Test
{

TEST(Format, NinthCallReusesTheFirstBufferAndKeepsTheOthers)
{
    const char* results[9];
    for (int i = 0; i < 9; ++i)
        results[i] = Format("call %d", i);
    // Eight buffers are used in turn, so call 8 lands where call 0 was; the loop below starts at 1
    // because the text of call 0 is gone.
    EXPECT_EQ(results[8], results[0]);
    for (int i = 1; i < 8; ++i)
    {
        EXPECT_STREQ(results[i], ("call " + std::to_string(i)).c_str());
        for (int j = i + 1; j < 8; ++j)
            EXPECT_NE(results[i], results[j]);
    }
    EXPECT_STREQ(results[8], "call 8");
}

TEST(Format, NestedUseAndLongTextIsCut)
{
    // The inner call finishes first and holds one buffer of the ring while the outer call writes
    // into the next, so its text is still whole when it is copied.
    const char* line = Format("X::Y(1)->ERROR: %s", Format("value %d of %s", 3, "seven"));
    EXPECT_STREQ(line, "X::Y(1)->ERROR: value 3 of seven");

    const std::string longText(5000, 'z');
    const char* cut = Format("%s", longText.c_str());
    EXPECT_EQ(std::strlen(cut), kFormatBufferSize - 1);
}

TEST(Format, EachThreadHasItsOwnRing)
{
    const char* mine = Format("main");
    const char* theirs = nullptr;
    std::thread other([&] { theirs = Format("other"); });
    other.join();
    // Only the address of the other text is compared, as the thread that owned its buffer has
    // ended.
    EXPECT_NE(mine, theirs);
    EXPECT_STREQ(mine, "main");
}

TEST(NormalizePath, Table)
{
    // Backslashes turn into slashes, repeated slashes fold into one, a line break ends the path,
    // and letter case stays. Two dots do not take back a folder everywhere: "ab/../c" gives "c",
    // but "a/../c" gives "a/.c" and "../x" gives ".x".
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"Scenes\\Level1//a.xml", "Scenes/Level1/a.xml"},
        {"x/ab/../c", "x/c"},
        {"ab/../c", "c"},
        {"/x/../y", "y"},
        {"./a/./b", "a/b"},
        {"a...b", "a..b"},
        {"a/b/c/../../d", "a/d"},
        {"a/../c", "a/.c"},
        {"../x", ".x"},
        {"a/b\r\nc", "a/b"},
        {"a/b\nc", "a/b"},
        {"Textures/UPPER.dds", "Textures/UPPER.dds"},
        {"a////b", "a/b"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(NormalizePath(c.in), c.out) << c.in;
    EXPECT_STREQ(NormalizePath(nullptr), "");
}

TEST(NormalizePath, LongPathIsCutInsideTheBuffer)
{
    const std::string longPath(3000, 'p');
    const char* result = NormalizePath(longPath.c_str());
    EXPECT_EQ(std::strlen(result), kPathBufferSize - 1);
}

namespace
{

// What the recent-lines ring holds now, oldest first.
std::vector<std::string> RecentLines()
{
    int pipeEnds[2];
    EXPECT_EQ(::pipe(pipeEnds), 0);
    WriteRecentLogLines(pipeEnds[1]); // at most 64 x 256 bytes: fits the pipe's buffer
    ::close(pipeEnds[1]);
    std::string text;
    char buffer[4096];
    // Ends when read returns 0, which happens only because the write end is already closed; with
    // it open the loop would block.
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(got));
    ::close(pipeEnds[0]);
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

} // namespace

TEST(Log, MessagesUnderTheThresholdAreKeptForTheCrashReportButNotPrinted)
{
    LogCapture console(LogCapture::Levels::AsSet);
    ASSERT_EQ(GetLogThreshold(), kLogError);
    KS_LOG_WARNING("Keystone::Test::Run(1)", "%s", "warning");
    KS_LOG_DEBUG("Keystone::Test::Run(2)", "%s", "debug");
    KS_LOG_BARE_INFO("%s", "info");
    EXPECT_TRUE(console.Lines().empty());
    std::vector<std::string> recent = RecentLines();
    ASSERT_GE(recent.size(), 3u);
    // Earlier cases in the process may have left lines in the ring, so only the newest three are
    // compared.
    EXPECT_EQ(std::vector<std::string>(recent.end() - 3, recent.end()),
              (std::vector<std::string>{"Keystone::Test::Run(1)->Warning: warning",
                                        "Keystone::Test::Run(2)->Debug: debug", "Info: info"}));

    KS_LOG_ERROR("Keystone::Test::Run(3)", "bad %s", "thing");
    KS_LOG_FATAL("Keystone::Test::Run(4)", "%d", 7);
    KS_LOG_BARE_ERROR("plain %d", 1);
    ASSERT_EQ(console.Lines().size(), 3u);
    EXPECT_EQ(console.Lines()[0], "Keystone::Test::Run(3)->ERROR: bad thing");
    EXPECT_EQ(console.Colours()[0], kColourError);
    EXPECT_EQ(console.Lines()[1], "Keystone::Test::Run(4)->FATAL ERROR: 7");
    EXPECT_EQ(console.Lines()[2], "ERROR: plain 1");
    recent = RecentLines();
    EXPECT_EQ(recent.back(), "ERROR: plain 1");
}

TEST(Log, LinesWithoutConsoleAreDroppedAndThresholdCanBeLowered)
{
    KS_LOG_ERROR("Keystone::Test::Run(5)", "%s", "nobody listens"); // no sink: nothing happens
    LogCapture console(LogCapture::Levels::AsSet);
    SetLogThreshold(kLogDebug);
    KS_LOG_DEBUG("Keystone::Test::Run(6)", "%s", "now visible");
    KS_LOG_WARNING("Keystone::Test::Run(7)", "%s", "too");
    // Put back before the ASSERT, which may leave the test; other cases rely on the error
    // threshold.
    SetLogThreshold(kLogError);
    ASSERT_EQ(console.Lines().size(), 2u);
    EXPECT_EQ(console.Lines()[0], "Keystone::Test::Run(6)->Debug: now visible");
    EXPECT_EQ(console.Colours()[0], kColourDebug);
    EXPECT_EQ(console.Colours()[1], kColourWarning);
    EXPECT_EQ(LogColour(kLogInfo), kColourInfo);
}

namespace
{

// Keeps the line that reaches it until told to let it go.
class HeldSink : public ILogSink
{
public:
    void Print(const char*, uint32_t) override
    {
        entered.store(true);
        while (!release.load())
            std::this_thread::yield();
        // The last step before the line leaves the sink, so a swap that waited properly finds it
        // true.
        finished.store(true);
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
};

// Hands the log on to another sink from inside its first line.
class HandingSink : public ILogSink
{
public:
    explicit HandingSink(ILogSink* next) : m_Next(next) {}
    void Print(const char*, uint32_t) override
    {
        ++prints;
        // Later lines go straight to the next sink, so prints stays at 1.
        SetLogSink(m_Next);
    }
    int prints = 0;

private:
    ILogSink* m_Next;
};

} // namespace

// Whoever swaps a sink out may free it at once: the swap ends only after a line another thread
// is printing into it has left it.
TEST(Log, ASwapWaitsForTheLinesStillInsideTheOldSink)
{
    ILogSink* previous = GetLogSink();
    HeldSink held;
    SetLogSink(&held);
    std::thread printer([] { KS_LOG_BARE_ERROR("%s", "held line"); });
    while (!held.entered.load())
        std::this_thread::yield();
    std::atomic<bool> swapped{false};
    std::atomic<bool> finishedAtSwap{false};
    std::thread swapper(
        [&]
        {
            SetLogSink(previous);
            // Read right after the swap returns: false here would mean that the swap came back
            // with Print still running.
            finishedAtSwap.store(held.finished.load());
            swapped.store(true);
        });
    // Gives a swap that does not wait a fair chance to show itself, and stops early if it does.
    for (int i = 0; i < 5000 && !swapped.load(); ++i)
        std::this_thread::yield();
    EXPECT_FALSE(swapped.load()) << "the swap ended while a line was still inside the old sink";
    // Must come before the joins: the printer spins until released, and the swapper waits for the
    // printer.
    held.release.store(true);
    printer.join();
    swapper.join();
    EXPECT_TRUE(finishedAtSwap.load());
    EXPECT_EQ(GetLogSink(), previous);
}

// A sink that swaps the sink while it prints does not wait for its own line.
TEST(Log, ASinkMayHandTheLogOnFromInsideItsOwnPrint)
{
    LogCapture capture(LogCapture::Levels::AsSet);
    HandingSink handing(&capture);
    SetLogSink(&handing);
    // This line goes to the handing sink, which swaps itself out while printing; a swap that
    // waited for its own line would hang here. Only "second" reaches the capture.
    KS_LOG_BARE_ERROR("%s", "first");
    KS_LOG_BARE_ERROR("%s", "second");
    EXPECT_EQ(handing.prints, 1);
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"ERROR: second"}));
}

} // namespace Keystone::Test
