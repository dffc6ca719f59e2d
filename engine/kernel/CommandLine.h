// The process-wide command line: the program's arguments joined by single spaces (without
// the program name). Every switch test of the engine and the game ("-lowmem", "-nosound",
// "-safe", "+connect_lobby") is a case-sensitive substring search of this text, so a switch
// also counts inside a longer word.
#pragma once

#include <string>

namespace Keystone
{

void SetCommandLine(const std::string& text);
const char* GetCommandLine();
bool HasCommandLineSwitch(const char* name);

// argv[1..] joined by single spaces.
std::string JoinArguments(int argc, const char* const* argv);

} // namespace Keystone
