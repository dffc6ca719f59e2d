/*
 * Formats text and normalizes paths in storage of the calling thread, so no lock is taken and the
 * caller frees nothing. Format hands its arguments to FormatV, which steps the ring before it
 * writes. NormalizePath has a buffer of its own, which it edits in place: after the copy the text
 * only keeps its length or shrinks.
 */
#include "engine/kernel/Format.h"

#include <cstdio>
#include <cstring>

namespace Keystone
{

namespace
{

struct ThreadTextStorage
{
    int ringIndex = 0;
    char buffers[kFormatBufferCount][kFormatBufferSize];
    char path[kPathBufferSize];
};

ThreadTextStorage& Storage()
{
    static thread_local ThreadTextStorage storage;
    return storage;
}

void EraseAt(char* buffer, std::size_t at, std::size_t count)
{
    // The + 1 moves the terminator too. at + count must not pass the length, or the unsigned size
    // wraps.
    const std::size_t length = std::strlen(buffer);
    std::memmove(buffer + at, buffer + at + count, length - at - count + 1);
}

} // namespace

const char* FormatV(const char* format, va_list args)
{
    ThreadTextStorage& storage = Storage();
    storage.ringIndex = (storage.ringIndex + 1) % static_cast<int>(kFormatBufferCount);
    char* buffer = storage.buffers[storage.ringIndex];
    if (format == nullptr)
    {
        buffer[0] = '\0';
        return buffer;
    }
    const int written = std::vsnprintf(buffer, kFormatBufferSize, format, args);
    if (written < 0)
        buffer[0] = '\0';
    return buffer;
}

const char* Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const char* result = FormatV(format, args);
    va_end(args);
    return result;
}

const char* NormalizePath(const char* path)
{
    if (path == nullptr)
        return "";
    char* buffer = Storage().path;

    // The path ends at the first line break and is cut to 1023 characters.
    std::size_t length = 0;
    while (length < kPathBufferSize - 1 && path[length] != '\0' && path[length] != '\n' &&
           path[length] != '\r')
        ++length;
    // memmove, since the argument may be an earlier result in this same buffer.
    std::memmove(buffer, path, length);
    buffer[length] = '\0';

    for (char* p = buffer; *p; ++p)
    {
        if (*p == '\\')
            *p = '/';
    }

    // Runs of slashes shrink to one, runs of three or more dots to two.
    for (bool changed = true; changed;)
    {
        // One character of each kind goes per pass, so "a////b" takes three passes to become
        // "a/b".
        changed = false;
        if (char* found = std::strstr(buffer, "//"))
        {
            EraseAt(buffer, static_cast<std::size_t>(found - buffer), 1);
            changed = true;
        }
        if (char* found = std::strstr(buffer, "..."))
        {
            EraseAt(buffer, static_cast<std::size_t>(found - buffer), 1);
            changed = true;
        }
    }

    // Drop "segment/.." pairs. A "/../" with fewer than two characters before it is left.
    for (;;)
    {
        char* found = std::strstr(buffer, "/../");
        if (found == nullptr)
            break;
        bool dropped = false;
        const std::size_t at = static_cast<std::size_t>(found - buffer);
        if (at >= 2)
        {
            std::size_t start = at;
            while (start > 0 && buffer[start - 1] != '/')
                --start;
            // start is just after the preceding slash; delete from that slash (or from the
            // start of the buffer) up to the slash that ends "/../".
            const std::size_t from = start > 0 ? start - 1 : 0;
            // The slash ending "/../" stays as separator. In "a/b/../c", at is 3, start 2, from 1
            // and to 6: "/b/.." goes, leaving "a/c".
            const std::size_t to = at + 3;
            EraseAt(buffer, from, to - from);
            dropped = true;
        }
        // Dropping a first segment leaves a leading slash: "ab/../c" becomes "/c", then "c".
        if (buffer[0] == '/')
        {
            EraseAt(buffer, 0, 1);
            continue;
        }
        // Nothing was erased in this pass, so another would find the same match forever.
        if (!dropped)
            break;
    }

    while (char* found = std::strstr(buffer, "./"))
        EraseAt(buffer, static_cast<std::size_t>(found - buffer), 2);

    return buffer;
}

} // namespace Keystone
