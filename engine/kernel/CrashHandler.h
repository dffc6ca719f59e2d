// The crash handler: a process-wide handler of the fatal signals (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT) that asks a handler function to report the crash and then ends the process
// by raising the signal again with its default action (a core file where the system allows).
// Execution never continues after a fault.
//
// Handlers are stacked per thread; a thread without handlers of its own gets the process-wide
// default handler. The engine's default writes a report to standard error; the game replaces
// it with one that writes a report file next to the base folder.
//
// Everything the signal handler does is async-signal-safe: the report is built in fixed
// buffers and written with write(2), the backtrace comes from backtrace_symbols_fd (which names
// the functions from the dynamic symbol table: the programs export their symbols), the log's
// last lines from the log's preallocated ring, the local time from the clock and an offset
// measured at installation. The handler runs on the thread's alternate signal stack, so a
// stack overflow is reported too. Reports are written under one process-wide lock, which the
// handler takes without blocking.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/kernel/Thread.h"

namespace Keystone
{

// What the handler knows of one crash.
struct CrashInfo
{
    int signal = 0;
    int code = 0;                  // si_code
    const void* address = nullptr; // the faulting address (si_addr)
    ThreadId thread = 0;
    // For a signal sent rather than raised by a fault (kill, tgkill, sigqueue: si_code <= 0),
    // the sending process (si_pid); 0 otherwise.
    int64_t sender = 0;
};

// Reports one crash; user value is always 0. The answer (whether a report was written) does
// not change what follows: the process ends either way.
using CrashHandlerFunction = bool (*)(const CrashInfo& info, uintptr_t userValue);

// Installs the signal handlers (once; later calls do nothing), gives the calling thread its
// alternate stack and sets the default handler to DefaultCrashHandler.
void InstallCrashHandler();
// Restores the signal actions found at installation.
void RemoveCrashHandler();
bool IsCrashHandlerInstalled();

void SetDefaultCrashHandler(CrashHandlerFunction handler);
CrashHandlerFunction GetDefaultCrashHandler();
// The calling thread's own handlers: the last pushed is asked.
void PushThreadCrashHandler(CrashHandlerFunction handler);
void PopThreadCrashHandler();

// Gives the calling thread an alternate signal stack for the rest of its life (threads
// started with StartThread get one).
void PrepareThreadCrashStack();

// The engine's default: the report on standard error; answers true.
bool DefaultCrashHandler(const CrashInfo& info, uintptr_t userValue);

// Writes the report text (thread, signal, the faulting address or the process that sent the
// signal, backtrace, the log's last lines).
void WriteCrashReport(int fd, const CrashInfo& info);

// Local date and time, to the second.
struct CrashTime
{
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};
using CrashClock = CrashTime (*)();
// The clock that names report files (null: the system's local time).
void SetCrashClock(CrashClock clock);
CrashTime CurrentCrashTime();

// "<prefix>YYYYMMDD-HHMMSS-<thread>.txt", or "...-<thread>-<attempt>.txt" for attempt > 0.
// Answers the length, 0 when it does not fit.
std::size_t FormatCrashReportName(char* out, std::size_t size, const char* prefix, const CrashTime& time,
                                  ThreadId thread, uint32_t attempt);

// Writes the report to a new file named by FormatCrashReportName with the current time,
// opened exclusively: an existing file is never replaced (the next attempt number is tried).
// Answers whether a report was written.
bool WriteCrashReportFile(const CrashInfo& info, const char* prefix);

} // namespace Keystone
