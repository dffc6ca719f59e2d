// Debugger output: where the object model reports misuse (double delete, refused release,
// leaked nodes) and where fatal start-up problems are explained. On this platform it is
// standard error. Tests can capture it with SetDebugOutputHandler.
#pragma once

namespace Keystone
{

using DebugOutputHandler = void (*)(const char* text);

// Writes the text as it is (no line end added) to the debugger output.
void DebugOutput(const char* text);

// printf-style variant; the text is formatted with the engine formatter.
void DebugOutputF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces where debugger output goes (null restores standard error); returns the old handler.
DebugOutputHandler SetDebugOutputHandler(DebugOutputHandler handler);

} // namespace Keystone
