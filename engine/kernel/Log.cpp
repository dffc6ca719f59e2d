#include "engine/kernel/Log.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "engine/kernel/detail/SignalSafeText.h"

namespace Keystone
{

namespace
{
std::atomic<LogLevel> g_Threshold{kLogError};
std::atomic<ILogSink*> g_Sink{nullptr};
// Lines being handed to a sink now, on every thread and on this one: a sink that is replaced may
// be freed as soon as SetLogSink returns, so the swap waits for the prints that may still hold it.
std::atomic<uint32_t> g_Printing{0};
thread_local uint32_t t_Printing = 0;

class PrintingScope
{
public:
    PrintingScope()
    {
        g_Printing.fetch_add(1);
        ++t_Printing;
    }
    ~PrintingScope()
    {
        --t_Printing;
        g_Printing.fetch_sub(1);
    }
    PrintingScope(const PrintingScope&) = delete;
    PrintingScope& operator=(const PrintingScope&) = delete;
};

// The recent-lines ring. Writers claim a slot with one atomic increment and publish its length
// last; the crash report reads whatever is published, so a line being written at the moment of
// a crash is at worst cut or left out, never read past its buffer.
struct RecentLine
{
    // Held while the slot is written, so two writers that wrap onto the same slot take turns.
    std::atomic<bool> busy{false};
    std::atomic<uint32_t> length{0};
    char text[kRecentLogLineLength];
};
RecentLine g_Recent[kRecentLogLineCount];
std::atomic<uint32_t> g_RecentNext{0};

void Remember(const char* text)
{
    const uint32_t index = g_RecentNext.fetch_add(1, std::memory_order_relaxed) % kRecentLogLineCount;
    RecentLine& line = g_Recent[index];
    while (line.busy.exchange(true, std::memory_order_acquire))
        sched_yield();
    line.length.store(0, std::memory_order_relaxed);
    std::size_t length = std::strlen(text);
    if (length > kRecentLogLineLength - 1)
        length = kRecentLogLineLength - 1;
    std::memcpy(line.text, text, length);
    line.length.store(static_cast<uint32_t>(length), std::memory_order_release);
    line.busy.store(false, std::memory_order_release);
}

// One line to standard error in a single write where it fits, so lines of several threads
// do not interleave.
void WriteStandardError(const char* text)
{
    char buffer[1024];
    const std::size_t length = std::strlen(text);
    if (length + 1 <= sizeof(buffer))
    {
        std::memcpy(buffer, text, length);
        buffer[length] = '\n';
        Detail::WriteFully(STDERR_FILENO, buffer, length + 1);
        return;
    }
    Detail::WriteFully(STDERR_FILENO, text, length);
    Detail::WriteFully(STDERR_FILENO, "\n", 1);
}

} // namespace

uint32_t LogColour(LogLevel level)
{
    if (level < kLogInfo)
        return kColourDebug;
    if (level < kLogWarning)
        return kColourInfo;
    if (level < kLogError)
        return kColourWarning;
    return kColourError;
}

void SetLogSink(ILogSink* sink)
{
    g_Sink.store(sink);
    // A print that began before the store may still be inside the old sink. One that begins after
    // it reads the new sink. This thread's own prints (a sink that swaps the sink while it prints)
    // are not waited for: they are below this call.
    while (g_Printing.load() > t_Printing)
        sched_yield();
}

ILogSink* GetLogSink()
{
    return g_Sink.load();
}

LogLevel GetLogThreshold()
{
    return g_Threshold.load(std::memory_order_relaxed);
}

void SetLogThreshold(LogLevel threshold)
{
    g_Threshold.store(threshold, std::memory_order_relaxed);
}

void Log(LogLevel level, const char* text, uint32_t colour)
{
    if (text == nullptr)
        return;
    Remember(text);
    if (!IsLogEnabled(level))
        return;
    const PrintingScope printing;
    ILogSink* sink = g_Sink.load();
    if (sink != nullptr && sink->IsOpen())
        sink->Print(text, colour);
    else
        WriteStandardError(text);
}

void WriteRecentLogLines(int fd)
{
    const uint32_t next = g_RecentNext.load(std::memory_order_acquire);
    const uint32_t count = next < kRecentLogLineCount ? next : kRecentLogLineCount;
    for (uint32_t i = next - count; i != next; ++i)
    {
        const RecentLine& line = g_Recent[i % kRecentLogLineCount];
        uint32_t length = line.length.load(std::memory_order_acquire);
        if (length > kRecentLogLineLength - 1)
            length = kRecentLogLineLength - 1;
        Detail::WriteFully(fd, line.text, length);
        Detail::WriteFully(fd, "\n", 1);
    }
}

} // namespace Keystone
