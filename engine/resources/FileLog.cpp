/*
 * Formats each log line in two steps, the message from its arguments and then the line around it,
 * and hands it to one process-wide sink.
 */
#include "engine/resources/FileLog.h"

#include <atomic>
#include <cstdio>

namespace Keystone
{
namespace FileLog
{
namespace
{
std::atomic<Sink> g_sink{nullptr};
// Lines below this level are not even formatted.
constexpr int kThreshold = 100;
} // namespace

void SetSink(Sink sink)
{
    g_sink.store(sink);
}

void Write(int level, const char* literal, const char* format, ...)
{
    Sink sink = g_sink.load();
    if (level < kThreshold && !sink)
        return;
    char message[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    char line[4096];
    // `literal` is itself a format whose %s takes the message; text beyond 4095 characters is cut.
    std::snprintf(line, sizeof(line), literal, message);
    if (sink)
        sink(level, line);
}

} // namespace FileLog
} // namespace Keystone
