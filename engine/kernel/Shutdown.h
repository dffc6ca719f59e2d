// What the entry point needs around start-up and shutdown that is not a plugin:
//  - SIGINT and SIGTERM ask the program to quit the way closing the window does; the
//    application plugin polls QuitSignalReceived.
//  - FatalStartupError ends the process with status 2 (kExitFatalStartup) after showing the
//    reason: "caption: text" on standard error, and a message box when a display exists (e.g.
//    an unusable graphics card). Nothing is uninitialised or deleted on the way out.
//  - The shutdown watchdog: started after onPreUninit; if shutdown has not finished within
//    20 seconds it writes "Forcing exit" to the debugger output and ends the process at once
//    with _exit and a non-zero status, whatever the main thread is doing.
//  - The job-manager stop step: the job manager registers how it is stopped; the entry point
//    runs it after the plugins are uninitialised and before the tree is deleted.
#pragma once

#include <cstdint>

#include "engine/kernel/Timer.h"

namespace Keystone
{

constexpr int kExitFatalStartup = 2; // a refused start-up
constexpr int kExitWatchdog = 3;     // the watchdog cut a hanging shutdown short

void InstallQuitSignalHandlers();
bool QuitSignalReceived();
void ClearQuitSignal();

[[noreturn]] void FatalStartupError(const char* caption, const char* text);

struct WatchdogSettings
{
    double limitSeconds = 20.0;
    uint32_t pollMilliseconds = 100;
    Timer::Clock clock = Timer::MonotonicClock();
    void (*sleep)(uint32_t milliseconds) = nullptr; // null: the thread sleeps
    void (*expire)() = nullptr;                     // null: "Forcing exit" and _exit(kExitWatchdog)
};

// The watchdog's loop on the calling thread; returns only if expire returns (tests).
void RunWatchdog(const WatchdogSettings& settings);
// Starts the watchdog on a detached thread with the default settings.
void StartShutdownWatchdog();

using ShutdownStep = void (*)();
void SetJobManagerStopStep(ShutdownStep step);
// Runs the registered step, if any (no job manager: nothing to stop).
void StopJobManager();

} // namespace Keystone
