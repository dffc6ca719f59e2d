#include "engine/kernel/CrashHandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <map>
#include <vector>

#include "engine/kernel/Lock.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/detail/SignalSafeText.h"

namespace Keystone
{

namespace
{

using Detail::SignalSafeText;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kFatalSignalCount = sizeof(kFatalSignals) / sizeof(kFatalSignals[0]);
constexpr std::size_t kAltStackSize = 256 * 1024;
constexpr int kBacktraceDepth = 64;
// How long a second crashing thread waits for the report of the first (1 ms steps).
constexpr int kDumpLockAttempts = 5000;
constexpr uint32_t kMaxNameAttempts = 100;

struct sigaction g_Previous[kFatalSignalCount];
std::atomic<bool> g_Installed{false};
std::atomic<CrashHandlerFunction> g_Default{nullptr};
std::atomic<CrashClock> g_Clock{nullptr};
std::atomic<long> g_UtcOffsetSeconds{0};

// The per-thread handler stacks. Changed only outside the signal handler, under the spin
// lock; the handler looks its thread up only when it gets the lock at once.
SpinLock g_HandlersLock;
std::map<ThreadId, std::vector<CrashHandlerFunction>>& Handlers()
{
    static auto* handlers = new std::map<ThreadId, std::vector<CrashHandlerFunction>>();
    return *handlers;
}

// Held while a report is written, so the reports of threads that crash together follow one
// another instead of mixing.
SpinLock g_DumpLock;

ThreadId SignalSafeThreadId()
{
    return static_cast<ThreadId>(::syscall(SYS_gettid));
}

const char* SignalName(int signal)
{
    switch (signal)
    {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian), without the C library.
void CivilFromDays(int64_t days, int& year, int& month, int& day)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

// The local time from the real-time clock and the offset measured at installation
// (clock_gettime is async-signal-safe; localtime is not).
CrashTime SystemCrashTime()
{
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t local =
        static_cast<int64_t>(now.tv_sec) + g_UtcOffsetSeconds.load(std::memory_order_relaxed);
    int64_t days = local / 86400;
    int64_t seconds = local % 86400;
    if (seconds < 0)
    {
        seconds += 86400;
        --days;
    }
    CrashTime time;
    CivilFromDays(days, time.year, time.month, time.day);
    time.hour = static_cast<int>(seconds / 3600);
    time.minute = static_cast<int>(seconds / 60 % 60);
    time.second = static_cast<int>(seconds % 60);
    return time;
}

void MeasureUtcOffset()
{
    tzset();
    const time_t now = time(nullptr);
    tm local = {};
    if (localtime_r(&now, &local) != nullptr)
        g_UtcOffsetSeconds.store(local.tm_gmtoff, std::memory_order_relaxed);
}

// The handler of the calling thread: its last pushed one, else the default. Without the
// handler-stack lock at once (another thread is changing the stacks, or this one crashed while
// doing so), the default.
CrashHandlerFunction ChooseHandler(ThreadId thread)
{
    {
        ScopedSpinLock guard(g_HandlersLock, kTryToLock);
        if (guard.OwnsLock())
        {
            auto found = Handlers().find(thread);
            if (found != Handlers().end() && !found->second.empty())
                return found->second.back();
        }
    }
    return g_Default.load();
}

void RunHandler(CrashHandlerFunction handler, const CrashInfo& info)
{
    for (int attempt = 0; attempt < kDumpLockAttempts; ++attempt)
    {
        ScopedSpinLock guard(g_DumpLock, kTryToLock);
        if (guard.OwnsLock())
        {
            handler(info, 0);
            return;
        }
        timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

[[noreturn]] void RaiseAgain(int signal)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal);
    // A signal the default action could not deliver (blocked by the system) still ends here.
    _exit(128 + signal);
}

void OnFatalSignal(int signal, siginfo_t* signalInfo, void*)
{
    CrashInfo info;
    info.signal = signal;
    info.code = signalInfo != nullptr ? signalInfo->si_code : 0;
    // si_addr is meaningful only for a fault; a sent signal carries the sender's process id in
    // the same bytes.
    const bool sent = signalInfo != nullptr && signalInfo->si_code <= 0;
    info.address = signalInfo != nullptr && !sent ? signalInfo->si_addr : nullptr;
    info.sender = sent ? static_cast<int64_t>(signalInfo->si_pid) : 0;
    info.thread = SignalSafeThreadId();
    if (CrashHandlerFunction handler = ChooseHandler(info.thread))
        RunHandler(handler, info);
    RaiseAgain(signal);
}

struct AltStack
{
    void* memory = nullptr;

    ~AltStack()
    {
        if (memory == nullptr)
            return;
        stack_t none = {};
        none.ss_flags = SS_DISABLE;
        sigaltstack(&none, nullptr);
        munmap(memory, kAltStackSize);
    }
};

} // namespace

void PrepareThreadCrashStack()
{
    thread_local AltStack stack;
    if (stack.memory != nullptr)
        return;
    void* memory = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return;
    stack_t alt = {};
    alt.ss_sp = memory;
    alt.ss_size = kAltStackSize;
    if (sigaltstack(&alt, nullptr) != 0)
    {
        munmap(memory, kAltStackSize);
        return;
    }
    stack.memory = memory;
}

void InstallCrashHandler()
{
    if (g_Installed.exchange(true))
        return;
    MeasureUtcOffset();
    Handlers(); // made now: the signal handler must not allocate it
    // backtrace loads its unwinder on first use, which allocates; do that now, not in a crash.
    void* frames[2];
    backtrace(frames, 2);
    PrepareThreadCrashStack();
    g_Default.store(&DefaultCrashHandler);

    struct sigaction action = {};
    action.sa_sigaction = &OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals)
        sigaddset(&action.sa_mask, signal);
    for (int i = 0; i < kFatalSignalCount; ++i)
        sigaction(kFatalSignals[i], &action, &g_Previous[i]);
}

void RemoveCrashHandler()
{
    if (!g_Installed.exchange(false))
        return;
    for (int i = 0; i < kFatalSignalCount; ++i)
        sigaction(kFatalSignals[i], &g_Previous[i], nullptr);
}

bool IsCrashHandlerInstalled()
{
    return g_Installed.load();
}

void SetDefaultCrashHandler(CrashHandlerFunction handler)
{
    g_Default.store(handler);
}

CrashHandlerFunction GetDefaultCrashHandler()
{
    return g_Default.load();
}

void PushThreadCrashHandler(CrashHandlerFunction handler)
{
    const ThreadId thread = CurrentThreadId();
    ScopedSpinLock guard(g_HandlersLock);
    Handlers()[thread].push_back(handler);
}

void PopThreadCrashHandler()
{
    const ThreadId thread = CurrentThreadId();
    ScopedSpinLock guard(g_HandlersLock);
    auto found = Handlers().find(thread);
    if (found == Handlers().end())
        return;
    if (!found->second.empty())
        found->second.pop_back();
    if (found->second.empty())
        Handlers().erase(found);
}

bool DefaultCrashHandler(const CrashInfo& info, uintptr_t)
{
    WriteCrashReport(STDERR_FILENO, info);
    return true;
}

void WriteCrashReport(int fd, const CrashInfo& info)
{
    SignalSafeText text;
    text.Append("The thread ").AppendDecimal(info.thread).Append(" crashed.\n");
    text.Append("Signal: ").AppendDecimal(static_cast<uint32_t>(info.signal)).Append(" (");
    text.Append(SignalName(info.signal)).Append(")\n");
    text.Append("Code: ").AppendSigned(info.code).Append('\n');
    const uint64_t self = static_cast<uint64_t>(getpid());
    if (info.code <= 0 && info.sender > 0)
    {
        const uint64_t sender = static_cast<uint64_t>(info.sender);
        text.Append("Address: none, sent by process ").AppendDecimal(sender);
        text.Append(sender == self ? " (this process)\n" : "\n");
    }
    else if (info.code <= 0)
        text.Append("Address: none, a sent signal\n");
    else
        text.Append("Address: ").AppendPointer(info.address).Append('\n');
    text.Append("Process: ").AppendDecimal(self).Append('\n');
    text.Append("Backtrace:\n");
    text.Flush(fd);
    void* frames[kBacktraceDepth];
    const int depth = backtrace(frames, kBacktraceDepth);
    backtrace_symbols_fd(frames, depth, fd);
    text.Append("Last log lines:\n");
    text.Flush(fd);
    WriteRecentLogLines(fd);
}

void SetCrashClock(CrashClock clock)
{
    g_Clock.store(clock);
}

CrashTime CurrentCrashTime()
{
    if (CrashClock clock = g_Clock.load())
        return clock();
    return SystemCrashTime();
}

std::size_t FormatCrashReportName(char* out, std::size_t size, const char* prefix, const CrashTime& time,
                                  ThreadId thread, uint32_t attempt)
{
    // The prefix (a whole path, longer than the text buffer may hold) is copied as it is; the
    // text buffer builds the rest.
    std::size_t prefixLength = 0;
    while (prefix != nullptr && prefix[prefixLength] != '\0')
        ++prefixLength;
    SignalSafeText text;
    text.AppendDecimal(static_cast<uint32_t>(time.year), 4)
        .AppendDecimal(static_cast<uint32_t>(time.month), 2);
    text.AppendDecimal(static_cast<uint32_t>(time.day), 2).Append('-');
    text.AppendDecimal(static_cast<uint32_t>(time.hour), 2)
        .AppendDecimal(static_cast<uint32_t>(time.minute), 2);
    text.AppendDecimal(static_cast<uint32_t>(time.second), 2).Append('-').AppendDecimal(thread);
    if (attempt > 0)
        text.Append('-').AppendDecimal(attempt);
    text.Append(".txt");
    const std::size_t length = prefixLength + text.Length();
    if (length + 1 > size)
        return 0;
    for (std::size_t i = 0; i < prefixLength; ++i)
        out[i] = prefix[i];
    for (std::size_t i = 0; i <= text.Length(); ++i)
        out[prefixLength + i] = text.Text()[i];
    return length;
}

bool WriteCrashReportFile(const CrashInfo& info, const char* prefix)
{
    const CrashTime time = CurrentCrashTime();
    // Room for a prefix of a full path (the game gives an absolute one) and the date part.
    char name[4096 + 64];
    for (uint32_t attempt = 0; attempt < kMaxNameAttempts; ++attempt)
    {
        if (FormatCrashReportName(name, sizeof(name), prefix, time, info.thread, attempt) == 0)
            return false;
        const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            return false;
        }
        WriteCrashReport(fd, info);
        ::close(fd);
        return true;
    }
    return false;
}

} // namespace Keystone
