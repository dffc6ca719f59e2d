/*
 * Exercises the ways the engine is asked or forced to stop, along with the command line text and
 * the application's start. The watchdog runs on a fake clock kept in file-level counters, which
 * FakeSettings resets, so twenty seconds pass without waiting; calls that end the process run as
 * death tests. The quit flag, job stop step and command line outlive a single call, so tests clear
 * or replace them as they go.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "tests/support/PluginTree.h"
#include "engine/kernel/Application.h"
#include "engine/kernel/CommandLine.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Shutdown.h"

namespace Keystone::Test
{

namespace
{

// A counter that only moves when the watchdog sleeps: 1 tick = 1 microsecond.
int64_t g_FakeNow = 0;
int g_Sleeps = 0;
int g_Expired = 0;

int64_t ReadFake(void*)
{
    return g_FakeNow;
}

void FakeSleep(uint32_t milliseconds)
{
    ++g_Sleeps;
    // Converts milliseconds to ticks: a 100 ms sleep adds 100,000. The cast comes first so the
    // product is formed in 64 bits.
    g_FakeNow += int64_t(milliseconds) * 1000;
}

void FakeExpire()
{
    ++g_Expired;
}

WatchdogSettings FakeSettings()
{
    g_FakeNow = 5'000'000; // the counter does not start at 0
    g_Sleeps = 0;
    g_Expired = 0;
    WatchdogSettings settings;
    settings.clock = Timer::Clock{&ReadFake, nullptr, 1'000'000};
    settings.sleep = &FakeSleep;
    settings.expire = &FakeExpire;
    return settings;
}

} // namespace

TEST(Watchdog, ExpiresAfterTwentySecondsOfPolling)
{
    // The polling ends because FakeSleep moves the clock: 200 sleeps take it from 5,000,000 to
    // 25,000,000. FakeExpire returns, so control comes back here.
    RunWatchdog(FakeSettings());
    EXPECT_EQ(g_Expired, 1);
    EXPECT_EQ(g_Sleeps, 200); // 100 ms polls until 20 s have passed
}

TEST(WatchdogDeathTest, ForcesExitWithNonZeroStatus)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    WatchdogSettings settings;
    // Clock, sleep and expiry keep their defaults; the zero limit reaches the real exit without
    // the long wait.
    settings.limitSeconds = 0.0;
    EXPECT_EXIT(RunWatchdog(settings), ::testing::ExitedWithCode(kExitWatchdog), "Forcing exit");
}

TEST(FatalStartupDeathTest, PrintsTheReasonAndFails)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(FatalStartupError("Renderer Error", "Unsupported graphics card."),
                ::testing::ExitedWithCode(kExitFatalStartup), "Renderer Error: Unsupported graphics card.");
}

TEST(QuitSignal, SigintAndSigtermRequestQuit)
{
    InstallQuitSignalHandlers();
    for (int signal : {SIGINT, SIGTERM})
    {
        ClearQuitSignal();
        EXPECT_FALSE(QuitSignalReceived());
        // raise runs the handler on this thread before it returns, so the flag can be read at
        // once.
        std::raise(signal);
        EXPECT_TRUE(QuitSignalReceived());
    }
    ClearQuitSignal();
}

namespace
{
int g_JobStops = 0;
void CountJobStop()
{
    ++g_JobStops;
}
} // namespace

TEST(Shutdown, JobManagerStopStepRunsWhenRegistered)
{
    g_JobStops = 0;
    StopJobManager(); // nothing registered: nothing happens
    SetJobManagerStopStep(&CountJobStop);
    StopJobManager();
    SetJobManagerStopStep(nullptr);
    StopJobManager();
    // Of the three stop calls just the middle one counts, since the step is null again before the
    // last.
    EXPECT_EQ(g_JobStops, 1);
}

TEST(CommandLine, SwitchesAreCaseSensitiveSubstrings)
{
    const char* argv[] = {"embertide", "-window", "x-lowmemory", "+connect_lobby", "1234"};
    const std::string joined = JoinArguments(5, argv);
    EXPECT_EQ(joined, "-window x-lowmemory +connect_lobby 1234");
    SetCommandLine(joined);
    // Found inside "x-lowmemory": a match need not begin or end at an argument boundary.
    EXPECT_TRUE(HasCommandLineSwitch("-lowmem"));
    EXPECT_TRUE(HasCommandLineSwitch("+connect_lobby"));
    EXPECT_FALSE(HasCommandLineSwitch("-nosound"));
    SetCommandLine("-LOWMEM -NOSOUND");
    EXPECT_FALSE(HasCommandLineSwitch("-lowmem"));
    EXPECT_FALSE(HasCommandLineSwitch("-nosound"));
    SetCommandLine("");
    EXPECT_STREQ(GetCommandLine(), "");
    EXPECT_EQ(JoinArguments(1, argv), "");
}

using ApplicationTest = PluginTreeFixture;

TEST_F(ApplicationTest, StandInAnswersTheEntryPoint)
{
    ClearQuitSignal();
    Application* app = CreatePlugin<Application>(root);
    ASSERT_NE(app, nullptr);
    app->SetFrameCapEnabled(false);
    EXPECT_EQ(app->GetUpdatePriority(), kPriorityApplication);
    EXPECT_EQ(app->GetPluginKind(), kPluginKindLifecycle);
    EXPECT_STREQ(app->GetDescription(), "ApplicationBase");
    Scriptable::CloseRegistration();
    root->onRegister();
    root->onInit();

    EXPECT_FALSE(app->IsQuitRequested());
    app->Set("LowMemoryProfile", SValue::FromBool(true));
    EXPECT_TRUE(app->IsLowMemoryProfile());

    InstallQuitSignalHandlers();
    std::raise(SIGTERM);
    root->Update();
    // Clearing the flag before the check shows that Update stored the request in the application
    // itself.
    ClearQuitSignal();
    EXPECT_TRUE(app->IsQuitRequested()); // the signal became a quit request
}

} // namespace Keystone::Test
