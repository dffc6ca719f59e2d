#include "engine/resources/FileSystem.h"

#include "engine/resources/CompressedFile.h"
#include "engine/resources/FileLog.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace Keystone
{
namespace
{

std::atomic<FileSystem*> g_fileSystem{nullptr};

std::string CurrentFolder()
{
    std::vector<char> buffer(4096);
    while (!::getcwd(buffer.data(), buffer.size()))
    {
        if (errno != ERANGE)
            return ".";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

} // namespace

FileSystem::FileSystem() : FileSystem(CurrentFolder()) {}

FileSystem::FileSystem(const std::string& startFolder)
{
    std::string start = startFolder.empty() ? CurrentFolder() : startFolder;
    if (start.back() != '/')
        start.push_back('/');
    m_basePath = start + "base/";
    // From here on every relative path of the process is relative to the base folder, and
    // "../" reaches the start folder.
    if (::chdir(m_basePath.c_str()) != 0)
    {
        ::mkdir(m_basePath.c_str(), 0755);
        if (::chdir(m_basePath.c_str()) != 0)
            FileLog::Write(FileLog::Error, "Keystone::FileSystem::FileSystem(48)->ERROR: %s",
                           "Cannot use base folder '%s': %s", m_basePath.c_str(), std::strerror(errno));
    }
    m_ownedSources.push_back(std::make_unique<File>());
    m_ownedSources.push_back(std::make_unique<ZFile>());
    g_fileSystem.store(this);
}

FileSystem::~FileSystem()
{
    FileSystem* self = this;
    g_fileSystem.compare_exchange_strong(self, nullptr);
}

FileSystem* FileSystem::Get()
{
    return g_fileSystem.load();
}

void FileSystem::onInit()
{
    m_sources.clear();
    for (const auto& source : m_ownedSources)
        m_sources.push_back(source.get());
    std::stable_sort(m_sources.begin(), m_sources.end(),
                     [](const File* a, const File* b) { return a->GetPriority() < b->GetPriority(); });
    for (File* source : m_sources)
        source->Mount();
}

void FileSystem::onUninit()
{
    for (File* source : m_sources)
        source->Unmount();
}

void FileSystem::SetPassword(const char* password)
{
    std::lock_guard lock(m_passwordLock);
    m_password = password ? password : "";
}

std::string FileSystem::GetPassword() const
{
    std::lock_guard lock(m_passwordLock);
    return m_password;
}

bool FileSystem::Exists(const char* name, std::uint32_t flags)
{
    if (!name)
        return false;
    std::string relative;
    if (!(flags & kFileEnginePath) && !FilePath::MakeDataName(name, relative))
    {
        FileLog::Write(FileLog::Error, "Keystone::FileSystem::Exists(104)->ERROR: %s",
                       "Refused data name '%s': it leaves the base folder", name);
        return false;
    }
    const char* lookup = (flags & kFileEnginePath) ? name : relative.c_str();
    for (File* source : m_sources)
    {
        if (source->Exists(lookup, flags))
            return true;
    }
    return false;
}

File* FileSystem::Open(const char* name, std::uint32_t flags)
{
    if (!name)
        return nullptr;
    std::string relative;
    if (!(flags & kFileEnginePath) && !FilePath::MakeDataName(name, relative))
    {
        FileLog::Write(FileLog::Error, "Keystone::FileSystem::Open(121)->ERROR: %s",
                       "Refused data name '%s': it leaves the base folder", name);
        return nullptr;
    }
    const char* lookup = (flags & kFileEnginePath) ? name : relative.c_str();
    for (File* source : m_sources)
    {
        File* file = source->NewInstance();
        file->Open(lookup, flags);
        // An existing but empty file counts as missing, so an archive may still serve it.
        if (file->GetLength() > 0)
            return file;
        delete file;
    }
    FileLog::Write(FileLog::Info, "Info: %s", "File not found: %s", name);
    return nullptr;
}

File* FileSystem::OpenCompressed(const char* name, std::uint32_t flags)
{
    File* file = m_ownedSources.front()->NewInstance();
    file->OpenCompressed(name, flags);
    return file;
}

bool FileSystem::WriteCompressed(const void* data, std::size_t size, const std::string& path, int level)
{
    std::vector<std::uint8_t> packed;
    if (!DeflateCompressedFile(data, size, level, packed))
    {
        FileLog::Write(FileLog::Error, "ERROR: %s", "cannot compress data for '%s'.", path.c_str());
        return false;
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
    {
        FileLog::Write(FileLog::Error, "ERROR: %s", "cannot open output file '%s' for writting.",
                       path.c_str());
        return false;
    }
    bool written = std::fwrite(packed.data(), 1, packed.size(), out) == packed.size();
    written = std::fclose(out) == 0 && written;
    if (!written)
    {
        FileLog::Write(FileLog::Error, "ERROR: %s", "cannot write output file '%s'.", path.c_str());
        std::remove(path.c_str());
    }
    return written;
}

bool FileSystem::SaveCompressed(const char* source, const char* destination, int level)
{
    if (!source || !destination)
        return false;
    std::string target;
    if (!FilePath::MakeDataName(destination, target, true) || target.empty())
    {
        FileLog::Write(FileLog::Error, "Keystone::FileSystem::SaveCompressed(178)->ERROR: %s",
                       "Refused data name '%s': it leaves the base folder", destination);
        return false;
    }
    File input;
    input.Open(source, 1);
    if (input.GetLength() == 0 && !input.Exists(source))
    {
        FileLog::Write(FileLog::Error, "ERROR: %s", "cannot open input file '%s'.", source);
        return false;
    }
    return WriteCompressed(input.GetData(), input.GetLength(), m_basePath + target, level);
}

bool FileSystem::SaveCompressedBuffer(const void* data, std::uint32_t size, const char* path, int level)
{
    if (!path || (!data && size > 0))
        return false;
    return WriteCompressed(data, size, FilePath::MakeEnginePath(path, std::string()), level);
}

} // namespace Keystone
