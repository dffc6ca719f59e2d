/*
 * Turns quit signals into a flag for other code to poll, and ends the process when start-up is
 * refused or shutdown hangs. The flag and the job-manager step are the shared state;
 * StopJobManager does nothing unless a step was set first.
 */
#include "engine/kernel/Shutdown.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "engine/kernel/DebugOutput.h"
#include "engine/kernel/Thread.h"
#include "platform/window/Window.h"

namespace Keystone
{

namespace
{

volatile std::sig_atomic_t g_QuitSignal = 0;
std::atomic<ShutdownStep> g_JobManagerStop{nullptr};

extern "C" void OnQuitSignal(int)
{
    // A handler may interrupt any code, so it only stores to a volatile sig_atomic_t and leaves
    // the reaction to whoever polls.
    g_QuitSignal = 1;
}

void ForceExit()
{
    DebugOutput("Forcing exit\n");
    // Unlike std::exit, _exit skips atexit handlers and static destructors, which could themselves
    // block in a hung process.
    _exit(kExitWatchdog);
}

} // namespace

void InstallQuitSignalHandlers()
{
    struct sigaction action = {};
    action.sa_handler = &OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool QuitSignalReceived()
{
    return g_QuitSignal != 0;
}

void ClearQuitSignal()
{
    g_QuitSignal = 0;
}

void FatalStartupError(const char* caption, const char* text)
{
    Platform::ShowErrorMessage(caption, text);
    std::exit(kExitFatalStartup);
}

void RunWatchdog(const WatchdogSettings& settings)
{
    // The same elapsed-time arithmetic as the frame timer: whole microseconds, then seconds.
    Timer timer(settings.clock);
    for (;;)
    {
        const double seconds = static_cast<double>(timer.GetElapsed()) * 0.000001;
        if (seconds >= settings.limitSeconds)
            break;
        (settings.sleep ? settings.sleep : &Keystone::SleepMilliseconds)(settings.pollMilliseconds);
    }
    (settings.expire ? settings.expire : &ForceExit)();
}

void StartShutdownWatchdog()
{
    // Nobody joins this thread: a shutdown that finishes in time ends the process and the watchdog
    // with it.
    std::thread([] { RunWatchdog(WatchdogSettings()); }).detach();
}

void SetJobManagerStopStep(ShutdownStep step)
{
    g_JobManagerStop.store(step);
}

void StopJobManager()
{
    // One load serves both the test and the call, so a concurrent store cannot put null between
    // them.
    if (ShutdownStep step = g_JobManagerStop.load())
        step();
}

} // namespace Keystone
