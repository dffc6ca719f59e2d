// Captures of what the engine reports: log lines (through the log sink) and the debugger
// output (through its handler). Each capture puts the previous receiver back when it ends.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/kernel/DebugOutput.h"
#include "engine/kernel/Log.h"

namespace Keystone::Test
{

// Collects every log line, from any thread, while it lives. By default the threshold is
// lowered so that every level comes through; Levels::AsSet keeps the threshold the test set.
class LogCapture : public ILogSink
{
public:
    enum class Levels
    {
        All,
        AsSet
    };

    explicit LogCapture(Levels levels = Levels::All);
    ~LogCapture() override;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void Print(const char* text, uint32_t colour) override;

    std::vector<std::string> Lines() const;
    std::vector<uint32_t> Colours() const;
    // How many lines hold the piece.
    int Count(const std::string& piece) const;
    bool Contains(const std::string& piece) const { return Count(piece) > 0; }
    void Clear();

private:
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Lines;
    std::vector<uint32_t> m_Colours;
    ILogSink* m_PreviousSink = nullptr;
    LogLevel m_PreviousThreshold = kLogError;
};

// Watches the log for script errors (the "LUA" lines the script bridge writes) while it lives,
// passing every line on to the receiver it found (standard error without one). Scenario
// fixtures hold one and call ExpectNone at tear-down, so that a level script that fails fails
// its test instead of scrolling by. A LogCapture made later takes the lines while it lives.
class ScriptErrorWatch : public ILogSink
{
public:
    ScriptErrorWatch();
    ~ScriptErrorWatch() override;
    ScriptErrorWatch(const ScriptErrorWatch&) = delete;
    ScriptErrorWatch& operator=(const ScriptErrorWatch&) = delete;

    void Print(const char* text, uint32_t colour) override;

    std::vector<std::string> Errors() const;
    // Fails the running test once for each script error seen, then forgets them.
    void ExpectNone();

private:
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Errors;
    ILogSink* m_PreviousSink = nullptr;
};

// Collects everything written to the debugger output while it lives.
class DebugCapture
{
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::string Text() const;
    bool Contains(const std::string& piece) const { return Text().find(piece) != std::string::npos; }
    void Clear();

private:
    DebugOutputHandler m_Previous = nullptr;
};

} // namespace Keystone::Test
