/*
 * Keeps one process-wide string, which the setter replaces and the getter and switch test read
 * without a lock.
 */
#include "engine/kernel/CommandLine.h"

#include <cstring>
#include <mutex>

namespace Keystone
{

namespace
{

// Written once at start-up on the main thread, read from anywhere afterwards.
std::string& Text()
{
    // Never deleted, so destructors of static objects can still read it at exit.
    static auto* text = new std::string();
    return *text;
}

} // namespace

void SetCommandLine(const std::string& text)
{
    Text() = text;
}

const char* GetCommandLine()
{
    return Text().c_str();
}

bool HasCommandLineSwitch(const char* name)
{
    return name != nullptr && std::strstr(Text().c_str(), name) != nullptr;
}

std::string JoinArguments(int argc, const char* const* argv)
{
    std::string joined;
    for (int i = 1; i < argc; ++i)
    {
        if (argv[i] == nullptr)
            continue;
        // Tests the result, not the index: arguments "", "a", "" give "a" plus a trailing space.
        if (!joined.empty())
            joined += ' ';
        joined += argv[i];
    }
    return joined;
}

} // namespace Keystone
