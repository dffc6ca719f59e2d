#include "engine/resources/FileSystem.h"

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Log.h"
#include "engine/resources/detail/ArchiveSet.h"
#include "engine/resources/detail/CompressedFile.h"
#include "engine/resources/FilePak.h"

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

FileSystem::FileSystem(const std::string& startFolder) : m_archives(std::make_unique<Detail::ArchiveSet>())
{
    m_basePath = startFolder.empty() ? CurrentFolder() : startFolder;
    if (m_basePath.empty() || m_basePath.back() != '/')
        m_basePath.push_back('/');
    m_basePath += "base/";
    // From here on every relative path of the process is relative to the base folder, and
    // "../" reaches the folder the program started in.
    if (::chdir(m_basePath.c_str()) != 0)
    {
        ::mkdir(m_basePath.c_str(), 0755);
        if (::chdir(m_basePath.c_str()) != 0)
            KS_LOG(ERROR, Keystone::FileSystem::FileSystem, 48, "Cannot use base folder '%s': %s",
                   m_basePath.c_str(), std::strerror(errno));
    }
    g_fileSystem.store(this);
}

FileSystem::~FileSystem()
{
    for (File* source : m_ownSources)
        source->Delete();
    FileSystem* self = this;
    g_fileSystem.compare_exchange_strong(self, nullptr);
}

FileSystem* FileSystem::Get()
{
    return g_fileSystem.load();
}

void FileSystem::onCreate()
{
    SetUpdatePriority(PriorityFileSystem);
    CreatePlugin<File>(this);
    CreatePlugin<ZFile>(this);
    CreatePlugin<FilePak>(this);
}

void FileSystem::onInit()
{
    PluginNode::onInit();
    m_sources.clear();
    for (const auto& [key, child] : GetChildren())
    {
        if (auto* source = dynamic_cast<File*>(child))
            m_sources.push_back(source);
    }
    if (m_sources.empty())
    {
        if (m_ownSources.empty())
        {
            m_ownSources.push_back(MakePrototypeObject<File>());
            m_ownSources.push_back(MakePrototypeObject<ZFile>());
        }
        m_sources = m_ownSources;
    }
    // Loose files first, archives after them.
    std::stable_sort(m_sources.begin(), m_sources.end(),
                     [](const File* a, const File* b) { return a->GetPriority() < b->GetPriority(); });
    for (File* source : m_sources)
        source->Mount();
}

void FileSystem::onUninit()
{
    for (File* source : m_sources)
        source->Unmount();
    m_sources.clear();
    PluginNode::onUninit();
}

File* FileSystem::NewFile()
{
    PluginNode* prototype = FindChild(File::ClassKey);
    auto* file = dynamic_cast<File*>(prototype ? prototype->Create() : nullptr);
    return file ? file : PluginNode::MakePrototypeObject<File>();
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

const char* FileSystem::LookupName(const char* name, std::uint32_t flags, std::string& relative)
{
    if (!name)
        return nullptr;
    if (flags & kFileEnginePath)
        return name;
    return FilePath::AcceptDataName(name, relative) ? relative.c_str() : nullptr;
}

bool FileSystem::Exists(const char* name, std::uint32_t flags)
{
    std::string relative;
    const char* lookup = LookupName(name, flags, relative);
    if (!lookup)
        return false;
    for (File* source : m_sources)
    {
        if (source->Exists(lookup, flags))
            return true;
    }
    return false;
}

File* FileSystem::Open(const char* name, std::uint32_t flags)
{
    std::string relative;
    const char* lookup = LookupName(name, flags, relative);
    if (!lookup)
        return nullptr;
    for (File* source : m_sources)
    {
        auto* file = dynamic_cast<File*>(source->Create());
        if (!file)
            continue;
        file->Open(lookup, flags);
        // An existing but empty file counts as missing, so an archive may still serve it.
        if (file->GetLength() > 0)
            return file;
        file->Delete();
    }
    KS_LOG_BARE_INFO("File not found: %s", name);
    return nullptr;
}

File* FileSystem::OpenCompressed(const char* name, std::uint32_t flags)
{
    File* file = NewFile();
    file->OpenCompressed(name, flags);
    return file;
}

bool FileSystem::WriteCompressed(const void* data, std::size_t size, const std::string& path, int level)
{
    std::vector<std::uint8_t> packed;
    if (!Detail::DeflateCompressedFile(data, size, level, packed))
    {
        KS_LOG_BARE_ERROR("cannot compress data for '%s'.", path.c_str());
        return false;
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
    {
        KS_LOG_BARE_ERROR("cannot open output file '%s' for writting.", path.c_str());
        return false;
    }
    bool written = std::fwrite(packed.data(), 1, packed.size(), out) == packed.size();
    written = std::fclose(out) == 0 && written;
    if (!written)
    {
        KS_LOG_BARE_ERROR("cannot write output file '%s'.", path.c_str());
        std::remove(path.c_str());
    }
    return written;
}

bool FileSystem::SaveCompressed(const char* source, const char* destination, int level)
{
    if (!source || !destination)
        return false;
    std::string target;
    if (!FilePath::AcceptDataName(destination, target, true))
        return false;
    File* input = NewFile();
    input->Open(source, 1);
    bool ok = false;
    if (input->GetLength() == 0 && !input->Exists(source))
        KS_LOG_BARE_ERROR("cannot open input file '%s'.", source);
    else
        ok = WriteCompressed(input->GetData(), input->GetLength(), m_basePath + target, level);
    input->Delete();
    return ok;
}

bool FileSystem::SaveCompressedBuffer(const void* data, std::uint32_t size, const char* path, int level)
{
    if (!path || (!data && size > 0))
        return false;
    return WriteCompressed(data, size, FilePath::MakeEnginePath(path, std::string()), level);
}

} // namespace Keystone
