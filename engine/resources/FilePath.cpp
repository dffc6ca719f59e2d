#include "engine/resources/FilePath.h"

#include "engine/kernel/Log.h"
#include "engine/kernel/String.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <vector>

namespace Keystone
{
namespace FilePath
{
namespace
{

bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The entry of `folder` that equals `name` without regard to letter case; empty when none.
std::string FindCaseless(const std::string& folder, const std::string& name)
{
    std::string found;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return found;
    while (dirent* entry = ::readdir(dir))
    {
        if (::strcasecmp(entry->d_name, name.c_str()) == 0 && (found.empty() || found > entry->d_name))
            found = entry->d_name;
    }
    ::closedir(dir);
    return found;
}

} // namespace

bool IsAbsolute(const std::string& path)
{
    if (!path.empty() && (path[0] == '/' || path[0] == '\\'))
        return true;
    return path.find(":\\") != std::string::npos || path.find(":/") != std::string::npos;
}

namespace
{

// The classes of a name's bytes for DataNameLength: 0 plain, 1 ends a segment (slash or the
// terminator), 2 never in the relative form (backslash, line breaks, colon), 3 a capital.
constexpr std::array<std::uint8_t, 256> kNameByteClasses = []
{
    std::array<std::uint8_t, 256> classes{};
    classes[0] = 1;
    classes['/'] = 1;
    classes['\\'] = 2;
    classes['\n'] = 2;
    classes['\r'] = 2;
    classes[':'] = 2;
    for (int c = 'A'; c <= 'Z'; ++c)
        classes[std::size_t(c)] = 3;
    return classes;
}();

// The length of the name when it is already in its relative form (what most names the engine
// passes on are): no capitals unless kept, no backslash, line break, colon, empty, "." or ".."
// segment, and no slash at either end; npos otherwise. One table look per byte: every open
// checks its name here first.
std::size_t DataNameLength(const char* name, bool keepCase)
{
    if (*name == 0 || *name == '/')
        return std::string::npos;
    const char* segment = name;
    for (const char* p = name;; ++p)
    {
        const std::uint8_t kind = kNameByteClasses[static_cast<unsigned char>(*p)];
        if (kind == 0 || (kind == 3 && keepCase))
            continue;
        if (kind != 1)
            return std::string::npos;
        const std::size_t length = std::size_t(p - segment);
        if (length == 0 || (segment[0] == '.' && (length == 1 || (length == 2 && segment[1] == '.'))))
            return std::string::npos;
        if (*p == 0)
            return std::size_t(p - name);
        segment = p + 1;
    }
}

} // namespace

bool MakeDataName(const char* name, std::string& relative, bool keepCase)
{
    relative.clear();
    if (!name)
        return false;
    if (const std::size_t length = DataNameLength(name, keepCase); length != std::string::npos)
    {
        relative.assign(name, length);
        return true;
    }
    std::string copy;
    for (const char* p = name; *p && *p != '\n' && *p != '\r'; ++p)
    {
        const char c = keepCase ? *p : ToLowerAscii(*p);
        copy.push_back(c == '\\' ? '/' : c);
    }
    if (IsAbsolute(copy))
        return false;
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= copy.size())
    {
        std::size_t end = copy.find('/', start);
        if (end == std::string::npos)
            end = copy.size();
        std::string segment = copy.substr(start, end - start);
        start = end + 1;
        if (segment.empty() || segment == ".")
            continue;
        if (segment == "..")
        {
            if (segments.empty())
                return false;
            segments.pop_back();
            continue;
        }
        segments.push_back(std::move(segment));
    }
    for (std::size_t i = 0; i < segments.size(); ++i)
    {
        if (i)
            relative.push_back('/');
        relative += segments[i];
    }
    return true;
}

bool AcceptDataName(const char* name, std::string& relative, bool keepCase)
{
    if (MakeDataName(name, relative, keepCase))
        return true;
    KS_LOG(ERROR, Keystone::FileSystem::Open, 121, "Refused data name '%s': it leaves the base folder",
           name ? name : "");
    return false;
}

std::string MakeEnginePath(const char* path, const std::string& base)
{
    std::string copy;
    for (const char* p = path ? path : ""; *p && *p != '\n' && *p != '\r'; ++p)
        copy.push_back(*p == '\\' ? '/' : *p);
    return IsAbsolute(copy) ? copy : base + copy;
}

std::string ResolveLoose(const std::string& base, const std::string& relative)
{
    std::string exact = base + relative;
    if (Exists(exact))
        return exact;
    std::string folder = base;
    std::size_t start = 0;
    while (start < relative.size())
    {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        std::string segment = relative.substr(start, end - start);
        std::string next = folder + segment;
        if (!Exists(next))
        {
            std::string match = FindCaseless(folder, segment);
            if (match.empty())
                return exact;
            next = folder + match;
        }
        folder = next;
        if (end < relative.size())
            folder.push_back('/');
        start = end + 1;
    }
    return folder;
}

bool IsReadableFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

} // namespace FilePath
} // namespace Keystone
