/*
 * Records log lines, script errors and debugger text by standing in for the process-wide receiver.
 * Each object remembers the receiver it found and puts it back in its destructor, so nested
 * captures must end in the reverse order of their making. LogCapture keeps the lines to itself,
 * while ScriptErrorWatch also hands them on. Readers get copies made under a mutex, as lines may
 * arrive from other threads.
 */
#include "tests/support/LogCapture.h"

#include <cstdio>

#include <gtest/gtest.h>

namespace Keystone::Test
{

LogCapture::LogCapture(Levels levels) : m_PreviousSink(GetLogSink()), m_PreviousThreshold(GetLogThreshold())
{
    if (levels == Levels::All)
        SetLogThreshold(kLogDebug);
    SetLogSink(this);
}

LogCapture::~LogCapture()
{
    SetLogSink(m_PreviousSink);
    SetLogThreshold(m_PreviousThreshold);
}

void LogCapture::Print(const char* text, uint32_t colour)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Lines.emplace_back(text);
    // Added under the same lock as the text, so entry i of both lists belongs to one line.
    m_Colours.push_back(colour);
}

std::vector<std::string> LogCapture::Lines() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Lines;
}

std::vector<uint32_t> LogCapture::Colours() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Colours;
}

int LogCapture::Count(const std::string& piece) const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    int count = 0;
    // Counts lines, not occurrences: a line that holds the piece twice adds 1.
    for (const std::string& line : m_Lines)
        count += line.find(piece) != std::string::npos ? 1 : 0;
    return count;
}

void LogCapture::Clear()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Lines.clear();
    m_Colours.clear();
}

ScriptErrorWatch::ScriptErrorWatch() : m_PreviousSink(GetLogSink())
{
    SetLogSink(this);
}

ScriptErrorWatch::~ScriptErrorWatch()
{
    SetLogSink(m_PreviousSink);
}

void ScriptErrorWatch::Print(const char* text, uint32_t colour)
{
    const std::string line = text != nullptr ? text : "";
    // Matches at the start only: "LUA: x" is kept, "see LUA" is not.
    if (line.rfind("LUA", 0) == 0)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Errors.push_back(line);
    }
    // The lock above is released by now, so m_Mutex is not held while the other sink works.
    if (m_PreviousSink != nullptr && m_PreviousSink->IsOpen())
        m_PreviousSink->Print(text, colour);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

std::vector<std::string> ScriptErrorWatch::Errors() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Errors;
}

void ScriptErrorWatch::ExpectNone()
{
    // Errors() takes and frees the lock itself. m_Mutex is not recursive, so locking it before
    // this call would deadlock.
    for (const std::string& error : Errors())
        ADD_FAILURE() << "script error: " << error;
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Errors.clear();
}

namespace
{

// The handler is a plain function, so the text it appends to lives here; debugger output
// comes from any thread.
std::mutex g_DebugMutex;
std::string g_DebugText;

void AppendDebug(const char* text)
{
    std::lock_guard<std::mutex> guard(g_DebugMutex);
    g_DebugText += text;
}

} // namespace

DebugCapture::DebugCapture()
{
    // The string is shared and outlives each capture, so old text is dropped before the handler
    // can append.
    Clear();
    m_Previous = SetDebugOutputHandler(&AppendDebug);
}

DebugCapture::~DebugCapture()
{
    SetDebugOutputHandler(m_Previous);
}

std::string DebugCapture::Text() const
{
    std::lock_guard<std::mutex> guard(g_DebugMutex);
    return g_DebugText;
}

void DebugCapture::Clear()
{
    std::lock_guard<std::mutex> guard(g_DebugMutex);
    g_DebugText.clear();
}

} // namespace Keystone::Test
