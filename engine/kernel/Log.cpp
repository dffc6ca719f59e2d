#include "engine/kernel/Log.h"

#include <atomic>

namespace Keystone
{

namespace
{
std::atomic<LogLevel> g_Threshold{kLogError};
std::atomic<ILogSink*> g_Sink{nullptr};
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
    if (!IsLogEnabled(level))
        return;
    if (ILogSink* sink = g_Sink.load())
        sink->Print(text, colour);
}

} // namespace Keystone
