// Where the online layer's log lines go. The platform layer sits below the engine's log, so the
// engine (or a test) installs a handler; without one the lines go to the standard error.
#pragma once

#include <functional>
#include <string>

namespace Keystone::Online
{

using LogHandler = std::function<void(const std::string& line)>;
// Replaces the handler for every client of the process; an empty one restores the standard error.
void SetLogHandler(LogHandler handler);

} // namespace Keystone::Online
