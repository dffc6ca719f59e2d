/*
 * Sends log lines to a replaceable handler, or to stderr while none is set.
 */
#include "platform/online/detail/Log.h"

#include <cstdio>
#include <mutex>

#include "platform/online/OnlineLog.h"

namespace Keystone::Online
{

namespace
{

std::mutex& HandlerMutex()
{
    static std::mutex mutex;
    return mutex;
}

LogHandler& Handler()
{
    static LogHandler handler;
    return handler;
}

} // namespace

void SetLogHandler(LogHandler handler)
{
    std::lock_guard<std::mutex> guard(HandlerMutex());
    Handler() = std::move(handler);
}

namespace Detail
{

void Log(const std::string& line)
{
    std::lock_guard<std::mutex> guard(HandlerMutex());
    // The handler runs with the mutex held, so it must not call Log or SetLogHandler: std::mutex
    // cannot be locked again by its owner.
    if (Handler())
        Handler()(line);
    else
        std::fprintf(stderr, "Online: %s\n", line.c_str());
}

} // namespace Detail

} // namespace Keystone::Online
