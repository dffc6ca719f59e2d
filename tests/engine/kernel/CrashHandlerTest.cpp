/*
 * Checks how crash reports are named, what they hold, and which handler runs when a thread dies.
 * Some cases call the report functions in this process with a CrashInfo filled in by hand. The
 * others are death tests: a child process crashes, and the parent then reads the files it left. A
 * child runs the test body again from its start, so folder, clock and handlers are set up before
 * EXPECT_EXIT and come out alike on both sides. The handlers take no path as an argument, so
 * output paths travel through file-level buffers that must be filled before the crash.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CrashTestSupport.h"
#include "engine/kernel/CrashHandler.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Thread.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{

namespace fs = std::filesystem;

namespace
{

// Where the report handler below writes (set before the crash, read in the signal handler).
char g_Prefix[512];

// Runs inside the signal handler, so the prefix is a plain char array: building a std::string
// there could allocate and hang on a heap lock that the crashed thread holds.
bool WriteReportFile(const CrashInfo& info, uintptr_t)
{
    return WriteCrashReportFile(info, g_Prefix);
}

// The fields all differ and the small ones have one digit, so a swapped field or a lost leading
// zero shows in the name: this time prints as 20260304-050607.
CrashTime FixedTime()
{
    CrashTime time;
    time.year = 2026;
    time.month = 3;
    time.day = 4;
    time.hour = 5;
    time.minute = 6;
    time.second = 7;
    return time;
}

// Logs before it faults, so the same line can be looked for on the child's standard error and
// among the last log lines of the report.
uint32_t CrashingThread(void*)
{
    KS_LOG_BARE_ERROR("the worker's last words %i", 7);
    FaultAtAddress16();
    // Not reached, as the fault ends the process; the thread entry's signature wants a value.
    return 0;
}

// The signal kills the whole process and not just the worker, so the Join in CrashOnWorker does
// not come back.
void CrashTheWorker()
{
    CrashOnWorker(&CrashingThread);
}

// Parent and child both run this. With folder "/t" a report is named "/t/crash-20260304-050607-",
// then the thread number and ".txt".
void PrepareReports(const std::string& folder)
{
    const std::string prefix = folder + "/crash-";
    std::snprintf(g_Prefix, sizeof(g_Prefix), "%s", prefix.c_str());
    InstallCrashHandler();
    SetCrashClock(&FixedTime);
    SetDefaultCrashHandler(&WriteReportFile);
}

// Marker handlers: each leaves a file named after itself in the folder.
char g_PushedMarker[512];
// Both marker paths are built ahead of the crash, which leaves the handlers only open and close,
// calls that POSIX allows in a signal handler.
char g_DefaultMarker[512];

bool PushedHandler(const CrashInfo&, uintptr_t)
{
    // The file's existence is the whole result, so nothing is written into it.
    const int fd = ::open(g_PushedMarker, O_WRONLY | O_CREAT, 0644);
    if (fd >= 0)
        ::close(fd);
    // With true returned here, the default handler is expected not to run after this one;
    // HandlerPushedForTheCrashingThreadIsAsked checks that its marker is missing.
    return true;
}

bool DefaultMarkerHandler(const CrashInfo&, uintptr_t)
{
    const int fd = ::open(g_DefaultMarker, O_WRONLY | O_CREAT, 0644);
    if (fd >= 0)
        ::close(fd);
    return true;
}

// A report folder for the marker handlers, with the marker handler as the default.
std::string PrepareMarkers(const char* testName)
{
    const std::string folder = ReportFolder(testName);
    // The child finds the parent's folder through the environment, so the path its handler creates
    // is the one the parent looks for.
    std::snprintf(g_PushedMarker, sizeof(g_PushedMarker), "%s/pushed", folder.c_str());
    std::snprintf(g_DefaultMarker, sizeof(g_DefaultMarker), "%s/default", folder.c_str());
    InstallCrashHandler();
    SetDefaultCrashHandler(&DefaultMarkerHandler);
    return folder;
}

// The fixed clock of a test, taken away again when the test ends however it ends: a later case
// in the same process reads the system clock.
struct ScopedCrashClock
{
    explicit ScopedCrashClock(CrashClock clock) { SetCrashClock(clock); }
    ~ScopedCrashClock() { SetCrashClock(nullptr); }
    // The destructor of a copy would take the clock away while the original still counts on it.
    ScopedCrashClock(const ScopedCrashClock&) = delete;
    ScopedCrashClock& operator=(const ScopedCrashClock&) = delete;
};

// The parent of a death test prepares reports (clock, default handler) as its child does; it
// leaves both as the engine had them, since GoogleTest runs death tests before the other cases.
class CrashHandlerDeathTest : public ::testing::Test
{
protected:
    // In this style GoogleTest starts the binary afresh for the child instead of only forking, so
    // the child begins without threads left over from earlier cases.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void TearDown() override
    {
        SetCrashClock(nullptr);
        if (IsCrashHandlerInstalled())
            SetDefaultCrashHandler(&DefaultCrashHandler);
    }
};

} // namespace

TEST(CrashReportNameTest, NamesFollowTheClockAndTheThread)
{
    char name[128];
    // The last argument is the attempt: 0 adds nothing to the name, while 2 below puts "-2" before
    // ".txt".
    ASSERT_GT(FormatCrashReportName(name, sizeof(name), "../GAME_CRASH-", FixedTime(), 4242, 0), 0u);
    EXPECT_STREQ(name, "../GAME_CRASH-20260304-050607-4242.txt");
    ASSERT_GT(FormatCrashReportName(name, sizeof(name), "../GAME_CRASH-", FixedTime(), 4242, 2), 0u);
    EXPECT_STREQ(name, "../GAME_CRASH-20260304-050607-4242-2.txt");
    // A name that does not fit is refused, not cut.
    char small[16];
    // The whole name has 38 characters and needs 39 bytes with its terminator; the buffer has 16,
    // and the result is 0.
    EXPECT_EQ(FormatCrashReportName(small, sizeof(small), "../GAME_CRASH-", FixedTime(), 4242, 0), 0u);
    // A long folder (the game gives an absolute path) is kept whole.
    const std::string folder = "/" + std::string(1500, 'f') + "/GAME_CRASH-";
    // The folder part has 1513 characters and the rest 24, so the 1537 of the name and its
    // terminator fit.
    std::vector<char> large(2048);
    ASSERT_GT(FormatCrashReportName(large.data(), large.size(), folder.c_str(), FixedTime(), 4242, 0), 0u);
    EXPECT_EQ(std::string(large.data()), folder + "20260304-050607-4242.txt");
}

TEST(CrashReportNameTest, FixedClockNamesTheReport)
{
    SetCrashClock(&FixedTime);
    const CrashTime time = CurrentCrashTime();
    // Put back as soon as the time is read, with no check in between that could leave the test
    // early.
    SetCrashClock(nullptr);
    EXPECT_EQ(time.year, 2026);
    EXPECT_EQ(time.second, 7);
}

TEST(CrashReportNameTest, SystemClockGivesTheLocalTime)
{
    InstallCrashHandler(); // measures the offset to local time
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        // The same clock the report's name reads: time() reads a coarse copy of it that can lag
        // by a tick, so just after a second boundary the two named different seconds.
        const auto realSeconds = []
        {
            timespec ts = {};
            clock_gettime(CLOCK_REALTIME, &ts);
            return ts.tv_sec;
        };
        const time_t before = realSeconds();
        const CrashTime now = CurrentCrashTime();
        // If the second is the same before and after the call, the time read in between lies in
        // that second too, and the comparison below is fair.
        if (realSeconds() != before)
            continue; // a second boundary passed in between; look again
        tm local = {};
        localtime_r(&before, &local);
        // The C library counts years from 1900 and months from 0: March 2026 is tm_year 126 and
        // tm_mon 2.
        EXPECT_EQ(now.year, local.tm_year + 1900);
        EXPECT_EQ(now.month, local.tm_mon + 1);
        EXPECT_EQ(now.day, local.tm_mday);
        EXPECT_EQ(now.hour, local.tm_hour);
        EXPECT_EQ(now.minute, local.tm_min);
        EXPECT_EQ(now.second, local.tm_sec);
        return;
    }
}

TEST(CrashReportFileTest, TwoReportsInOneSecondKeepBoth)
{
    const std::string folder = ReportFolder("TwoReportsInOneSecondKeepBoth");
    {
        // The inner block ends the fixed clock before the files are looked at.
        ScopedCrashClock fixed(&FixedTime);
        CrashInfo info;
        info.signal = SIGSEGV;
        info.thread = 77;
        const std::string prefix = folder + "/crash-";
        ASSERT_TRUE(WriteCrashReportFile(info, prefix.c_str()));
        // Same second, same thread and same prefix: the first name is taken, so this report must
        // move on to the suffix "-1" rather than overwrite.
        ASSERT_TRUE(WriteCrashReportFile(info, prefix.c_str()));
    }
    const std::vector<fs::path> files = FilesIn(folder);
    ASSERT_EQ(files.size(), 2u);
    // FilesIn sorts by path and '-' comes before '.', so the report written second is listed
    // first.
    EXPECT_EQ(files[0].filename(), "crash-20260304-050607-77-1.txt");
    EXPECT_EQ(files[1].filename(), "crash-20260304-050607-77.txt");
    fs::remove_all(folder);
}

TEST(CrashReportFileTest, ReportHoldsSignalAddressBacktraceAndLog)
{
    const std::string folder = ReportFolder("ReportHoldsSignalAddressBacktraceAndLog");
    const std::string path = folder + "/report.txt";
    KS_LOG_BARE_ERROR("a line before the report %i", 3);
    // The debug line below is only a useful check while the threshold keeps it off the console;
    // the report must hold it all the same.
    ASSERT_EQ(GetLogThreshold(), kLogError);
    KS_LOG_DEBUG("Keystone::Test::Report(1)", "%s", "a debug line nobody printed");
    CrashInfo info;
    info.signal = SIGBUS;
    info.code = 2;
    // A small address shows the padding: 0x1234 must appear with sixteen hex digits.
    info.address = reinterpret_cast<const void*>(uintptr_t{0x1234});
    info.thread = 99;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    WriteCrashReport(fd, info);
    ::close(fd);
    const std::string text = ReadAll(path);
    EXPECT_NE(text.find("The thread 99 crashed."), std::string::npos) << text;
    EXPECT_NE(text.find("Signal: 7 (SIGBUS)"), std::string::npos);
    EXPECT_NE(text.find("Code: 2"), std::string::npos);
    EXPECT_NE(text.find("Address: 0x0000000000001234"), std::string::npos);
    EXPECT_NE(text.find("Backtrace:\n"), std::string::npos);
    // The searches for log lines start at this heading, so a match earlier in the report does not
    // count.
    const std::size_t logPart = text.find("Last log lines:\n");
    ASSERT_NE(logPart, std::string::npos) << text;
    EXPECT_NE(text.find("ERROR: a line before the report 3\n", logPart), std::string::npos) << text;
    EXPECT_NE(text.find("Keystone::Test::Report(1)->Debug: a debug line nobody printed\n", logPart),
              std::string::npos)
        << text;
    fs::remove_all(folder);
}

TEST(CrashReportFileTest, RecentLogLinesKeepTheLastOnesCut)
{
    const std::string folder = ReportFolder("RecentLogLinesKeepTheLastOnesCut");
    LogCapture quiet{LogCapture::Levels::AsSet}; // the lines need not reach standard error
    for (uint32_t i = 0; i < kRecentLogLineCount + 5; ++i)
        KS_LOG_BARE_ERROR("ring line %u", i);
    const std::string longLine(1000, 'x');
    KS_LOG_BARE_ERROR("%s", longLine.c_str());
    const std::string path = folder + "/ring.txt";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    WriteRecentLogLines(fd);
    ::close(fd);
    std::istringstream lines(ReadAll(path));
    std::vector<std::string> kept;
    for (std::string line; std::getline(lines, line);)
        kept.push_back(line);
    ASSERT_EQ(kept.size(), kRecentLogLineCount);
    EXPECT_EQ(kept.front(), "ERROR: ring line 6");
    EXPECT_EQ(kept[kept.size() - 2], "ERROR: ring line " + std::to_string(kRecentLogLineCount + 4));
    // The long line has over 1000 characters with its "ERROR: " and must come back cut to this
    // length, counted without the newline that getline removes.
    EXPECT_EQ(kept.back().size(), kRecentLogLineLength - 1);
    fs::remove_all(folder);
}

TEST_F(CrashHandlerDeathTest, SegfaultOnWorkerWritesExactlyOneReport)
{
    const std::string folder = ReportFolder("SegfaultOnWorkerWritesExactlyOneReport");
    PrepareReports(folder);
    // The child dies inside this statement, so what follows runs in the parent only. The exit
    // check wants death by the signal itself: a handler that ended the process with an exit code
    // would fail it.
    EXPECT_EXIT(CrashTheWorker(), ::testing::KilledBySignal(SIGSEGV), "the worker's last words 7");
    const std::vector<fs::path> files = FilesIn(folder);
    ASSERT_EQ(files.size(), 1u);
    // The thread number is not known beforehand, so only the start of the name is compared; rfind
    // from position 0 tests for a prefix.
    EXPECT_EQ(files[0].filename().string().rfind("crash-20260304-050607-", 0), 0u) << files[0];
    const std::string text = ReadAll(files[0]);
    EXPECT_NE(text.find("Signal: 11 (SIGSEGV)"), std::string::npos) << text;
    EXPECT_NE(text.find("Address: 0x0000000000000010"), std::string::npos) << text;
    EXPECT_NE(text.find("Backtrace:\n"), std::string::npos);
    // Frames are named (the faulting function here), not only addresses.
    EXPECT_NE(text.find("FaultAtAddress16"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR: the worker's last words 7"), std::string::npos) << text;
    fs::remove_all(folder);
}

// A fatal signal another process sent: the report names the sender, not an address.
TEST_F(CrashHandlerDeathTest, SignalSentByAnotherProcessNamesTheSender)
{
    const std::string folder = ReportFolder("SignalSentByAnotherProcessNamesTheSender");
    PrepareReports(folder);
    const std::string senderFile = folder + "/sender";
    auto sendFromAChild = [&]
    {
        // Taken before the fork, since getpid() in the sender would give the sender's own number.
        const pid_t target = ::getpid();
        int go[2];
        if (::pipe(go) != 0)
            ::_exit(2);
        // Three processes take part: the waiting parent of the death test, its child as the
        // target, and this sender.
        const pid_t sender = ::fork();
        if (sender == 0)
        {
            // Sends once the target has noted who the sender is.
            char byte = 0;
            ::close(go[1]);
            // The sender has closed its own write end, so if the target dies without writing, read
            // returns 0 and no signal is sent.
            if (::read(go[0], &byte, 1) == 1)
                ::kill(target, SIGSEGV);
            ::_exit(0);
        }
        ::close(go[0]);
        // The temporary stream is flushed and closed at the end of this statement, so the number
        // is on disk before the byte below lets the sender go.
        std::ofstream(senderFile) << sender;
        const char byte = 1;
        if (::write(go[1], &byte, 1) != 1)
            ::_exit(3);
        // Waits for the signal to arrive; the failure paths above use exit codes, which
        // KilledBySignal does not accept.
        for (;;)
            ::pause();
    };
    EXPECT_EXIT(sendFromAChild(), ::testing::KilledBySignal(SIGSEGV), "");
    const std::string sender = ReadAll(senderFile);
    ASSERT_FALSE(sender.empty());
    std::vector<fs::path> reports;
    // The folder also holds the "sender" file, so only names starting with "crash-" count as
    // reports.
    for (const fs::path& file : FilesIn(folder))
        if (file.filename().string().rfind("crash-", 0) == 0)
            reports.push_back(file);
    ASSERT_EQ(reports.size(), 1u);
    const std::string text = ReadAll(reports[0]);
    EXPECT_NE(text.find("Code: 0\n"), std::string::npos) << text; // SI_USER
    EXPECT_NE(text.find("Address: none, sent by process " + sender + "\n"), std::string::npos) << text;
    fs::remove_all(folder);
}

TEST(CrashReportFileTest, ASignalTheProcessSentItselfSaysSo)
{
    const std::string folder = ReportFolder("ASignalTheProcessSentItselfSaysSo");
    const std::string path = folder + "/report.txt";
    CrashInfo info;
    info.signal = SIGABRT;
    info.code = -6; // SI_TKILL, as abort() sends it
    // The sender equals the reporting process, which must add " (this process)" to the address
    // line.
    info.sender = ::getpid();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    WriteCrashReport(fd, info);
    ::close(fd);
    const std::string text = ReadAll(path);
    EXPECT_NE(text.find("Address: none, sent by process " + std::to_string(::getpid()) + " (this process)\n"),
              std::string::npos)
        << text;
    fs::remove_all(folder);
}

TEST_F(CrashHandlerDeathTest, TwoCrashesInOneSecondKeepBothReports)
{
    const std::string folder = ReportFolder("TwoCrashesInOneSecondKeepBothReports");
    PrepareReports(folder);
    EXPECT_EXIT(CrashTheWorker(), ::testing::KilledBySignal(SIGSEGV), "");
    // The child for this second crash passes over the first EXPECT_EXIT. Both children stamp the
    // same second, so the file names must differ in the thread number or the attempt.
    EXPECT_EXIT(CrashTheWorker(), ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EQ(FilesIn(folder).size(), 2u);
    fs::remove_all(folder);
}

TEST_F(CrashHandlerDeathTest, AbortEndsWithTheSignalAfterTheReport)
{
    const std::string folder = ReportFolder("AbortEndsWithTheSignalAfterTheReport");
    PrepareReports(folder);
    // Here the child's main thread dies, not a worker. abort() raises the signal again if a
    // handler returns, so the single file below also shows that the report is not written twice.
    EXPECT_EXIT(std::abort(), ::testing::KilledBySignal(SIGABRT), "");
    const std::vector<fs::path> files = FilesIn(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(ReadAll(files[0]).find("Signal: 6 (SIGABRT)"), std::string::npos);
    fs::remove_all(folder);
}

TEST_F(CrashHandlerDeathTest, EngineDefaultReportsOnStandardError)
{
    InstallCrashHandler();
    SetDefaultCrashHandler(&DefaultCrashHandler);
    // No folder is needed: EXPECT_EXIT matches this pattern against the child's standard error,
    // with any thread number allowed.
    EXPECT_EXIT(CrashTheWorker(), ::testing::KilledBySignal(SIGSEGV), "The thread [0-9]+ crashed\\.");
}

TEST_F(CrashHandlerDeathTest, HandlerPushedForOneThreadIsNotAskedForAnother)
{
    const std::string folder = PrepareMarkers("HandlerPushedForOneThreadIsNotAskedForAnother");
    PushThreadCrashHandler(&PushedHandler); // for this (the main) thread only
    EXPECT_EXIT(CrashTheWorker(), ::testing::KilledBySignal(SIGSEGV), "");
    // The parent pushed the handler too and lives on, so it has to take it off; the child died
    // before this line.
    PopThreadCrashHandler();
    EXPECT_TRUE(fs::exists(g_DefaultMarker));
    EXPECT_FALSE(fs::exists(g_PushedMarker));
    fs::remove_all(folder);
}

TEST_F(CrashHandlerDeathTest, HandlerPushedForTheCrashingThreadIsAsked)
{
    const std::string folder = PrepareMarkers("HandlerPushedForTheCrashingThreadIsAsked");
    auto crashWithOwnHandler = []
    {
        CrashOnWorker(
            [](void*) -> uint32_t
            {
                // Pushed from inside the worker because a pushed handler belongs to the calling
                // thread. The parent does not run this code and so has nothing to pop.
                PushThreadCrashHandler(&PushedHandler);
                FaultAtAddress16();
                return 0;
            });
    };
    EXPECT_EXIT(crashWithOwnHandler(), ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_TRUE(fs::exists(g_PushedMarker));
    EXPECT_FALSE(fs::exists(g_DefaultMarker));
    fs::remove_all(folder);
}

} // namespace Keystone::Test
