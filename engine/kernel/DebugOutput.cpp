/*
 * Sends text to one process-wide handler when one is set, otherwise to standard error.
 */
#include "engine/kernel/DebugOutput.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "engine/kernel/Format.h"

namespace Keystone
{

namespace
{
std::atomic<DebugOutputHandler> g_Handler{nullptr};
}

void DebugOutput(const char* text)
{
    if (text == nullptr)
        return;
    // Loaded once, so a concurrent swap cannot turn the pointer null between the test and the
    // call.
    if (DebugOutputHandler handler = g_Handler.load())
    {
        handler(text);
        return;
    }
    std::fputs(text, stderr);
    std::fflush(stderr);
}

void DebugOutputF(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const char* text = FormatV(format, args);
    va_end(args);
    DebugOutput(text);
}

DebugOutputHandler SetDebugOutputHandler(DebugOutputHandler handler)
{
    return g_Handler.exchange(handler);
}

} // namespace Keystone
