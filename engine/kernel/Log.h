// The engine log. A log line is "<Qualified::Method>(<line>)->ERROR: <message>" (or the bare
// "ERROR: <message>"); levels are kLogDebug (0), kLogDetail (1), kLogInfo (10), kLogWarning (50),
// kLogError (100), kLogFatal (200). Messages at or above the threshold (100 unless changed) go to
// the console sink when one is installed and open, and otherwise to standard error, as a program
// started from a terminal is expected to report. Every line, whatever its level and the
// threshold, is also kept in a fixed ring of the last lines that a crash report copies out, so
// a report shows what led to the crash even where nothing was printed. Write log lines with the
// KS_LOG_* macros:
//
//     KS_LOG(ERROR, Keystone::FileSystem::Open, 120, "cannot open %s", name);
//     KS_LOG_BARE_WARNING("no archive found");
#pragma once

#include <cstdint>

#include "engine/kernel/Format.h"

namespace Keystone
{

using LogLevel = int32_t;

constexpr LogLevel kLogDebug = 0;
constexpr LogLevel kLogDetail = 1;
constexpr LogLevel kLogInfo = 10;
constexpr LogLevel kLogWarning = 50;
constexpr LogLevel kLogError = 100;
constexpr LogLevel kLogFatal = 200;

// Console colour codes: bit 0 red, bit 1 green, bit 2 blue, bit 3 bright.
constexpr uint32_t kColourDebug = 5;
constexpr uint32_t kColourInfo = 2;
constexpr uint32_t kColourWarning = 11;
constexpr uint32_t kColourError = 9;

// The colour of a level's lines.
uint32_t LogColour(LogLevel level);

// Receiver of log lines: the console plugin installs itself with SetLogSink.
class ILogSink
{
public:
    virtual ~ILogSink() = default;
    virtual void Print(const char* text, uint32_t colour) = 0;
    // Whether lines reach a reader now; a closed console leaves them to standard error.
    virtual bool IsOpen() const { return true; }
};

void SetLogSink(ILogSink* sink);
ILogSink* GetLogSink();

LogLevel GetLogThreshold();
void SetLogThreshold(LogLevel threshold);

inline bool IsLogEnabled(LogLevel level)
{
    return GetLogThreshold() <= level;
}

// Keeps an already formatted line in the recent-lines ring and, when the level reaches the
// threshold, hands it to the open console sink (else standard error).
void Log(LogLevel level, const char* text, uint32_t colour);

// Lines kept for a crash report, each cut to kRecentLogLineLength - 1 bytes.
constexpr uint32_t kRecentLogLineCount = 64;
constexpr uint32_t kRecentLogLineLength = 256;

// Writes the kept lines, oldest first, one per line, to the file descriptor. Uses only
// write(2) on preallocated memory, so a signal handler may call it.
void WriteRecentLogLines(int fd);

} // namespace Keystone

// Formatted whatever the threshold: the line goes to the recent-lines ring in any case (Format
// writes into per-thread buffers and does not allocate).
#define KS_LOG_AT(level, colour, lineFormat, ...)                                                            \
    ::Keystone::Log(level, ::Keystone::Format(lineFormat, ::Keystone::Format(__VA_ARGS__)), colour)

// site: a string literal naming the place, "Namespace::Class::Method(line)" or without the number;
// lines that carry a number are written through KS_LOG below.
#define KS_LOG_DEBUG(site, ...)                                                                              \
    KS_LOG_AT(::Keystone::kLogDebug, ::Keystone::kColourDebug, site "->Debug: %s", __VA_ARGS__)
#define KS_LOG_DETAIL(site, ...)                                                                             \
    KS_LOG_AT(::Keystone::kLogDetail, ::Keystone::kColourDebug, site "->Debug: %s", __VA_ARGS__)
#define KS_LOG_INFO(site, ...)                                                                               \
    KS_LOG_AT(::Keystone::kLogInfo, ::Keystone::kColourInfo, site "->Info: %s", __VA_ARGS__)
#define KS_LOG_WARNING(site, ...)                                                                            \
    KS_LOG_AT(::Keystone::kLogWarning, ::Keystone::kColourWarning, site "->Warning: %s", __VA_ARGS__)
#define KS_LOG_ERROR(site, ...)                                                                              \
    KS_LOG_AT(::Keystone::kLogError, ::Keystone::kColourError, site "->ERROR: %s", __VA_ARGS__)
#define KS_LOG_FATAL(site, ...)                                                                              \
    KS_LOG_AT(::Keystone::kLogFatal, ::Keystone::kColourError, site "->FATAL ERROR: %s", __VA_ARGS__)

// A line from a named place, the one way to write "<name>(<number>)" in front of a line:
//     KS_LOG(WARNING, Keystone::ZFile::Open, 174, "No free reader for '%s'", name)
// writes "Keystone::ZFile::Open(174)->Warning: No free reader for '...'". The name and the number
// are taken as given, not from the source position: they identify the place to whoever reads
// the log, and stay put when the code around them moves. level: DEBUG, DETAIL, INFO, WARNING,
// ERROR or FATAL.
#define KS_LOG(level, name, number, ...) KS_LOG_##level(#name "(" #number ")", __VA_ARGS__)

// Lines without the qualified name.
#define KS_LOG_BARE_DEBUG(...)                                                                               \
    KS_LOG_AT(::Keystone::kLogDebug, ::Keystone::kColourDebug, "Debug: %s", __VA_ARGS__)
#define KS_LOG_BARE_INFO(...)                                                                                \
    KS_LOG_AT(::Keystone::kLogInfo, ::Keystone::kColourInfo, "Info: %s", __VA_ARGS__)
#define KS_LOG_BARE_WARNING(...)                                                                             \
    KS_LOG_AT(::Keystone::kLogWarning, ::Keystone::kColourWarning, "Warning: %s", __VA_ARGS__)
#define KS_LOG_BARE_ERROR(...)                                                                               \
    KS_LOG_AT(::Keystone::kLogError, ::Keystone::kColourError, "ERROR: %s", __VA_ARGS__)
#define KS_LOG_BARE_FATAL(...)                                                                               \
    KS_LOG_AT(::Keystone::kLogFatal, ::Keystone::kColourError, "FATAL ERROR: %s", __VA_ARGS__)
