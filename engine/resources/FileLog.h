#pragma once

#include <cstdarg>

namespace Keystone
{

// The one place where the file system, archive, compression and XML code writes its log
// lines. `literal` is the line form ("Keystone::ZFile::Open(166)->Info: %s", "ERROR: %s"),
// `format` the message; the message is only formatted when the level passes the log threshold.
namespace FileLog
{

enum Level
{
    Debug = 1,
    Info = 10,
    Warning = 50,
    Error = 100,
};

void Write(int level, const char* literal, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Tests watch the lines written here; the sink sees every line whatever the threshold.
using Sink = void (*)(int level, const char* line);
void SetSink(Sink sink);

} // namespace FileLog
} // namespace Keystone
