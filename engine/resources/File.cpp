#include "engine/resources/File.h"

#include "engine/kernel/Log.h"
#include "engine/resources/detail/ArchiveSet.h"
#include "engine/resources/detail/CompressedFile.h"
#include "engine/resources/FileSystem.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sys/stat.h>

namespace Keystone
{
namespace
{

std::string BasePath()
{
    FileSystem* fileSystem = FileSystem::Get();
    return fileSystem ? fileSystem->GetBasePath() : std::string();
}

// The path a loose open of `name` uses; false (with an error line) for a data name that would
// leave the base folder.
bool LoosePath(const char* name, std::uint32_t flags, std::string& path)
{
    if (flags & kFileEnginePath)
    {
        path = FilePath::MakeEnginePath(name, BasePath());
        return true;
    }
    std::string relative;
    if (!FilePath::AcceptDataName(name, relative))
        return false;
    FileSystem* fileSystem = FileSystem::Get();
    if (fileSystem == nullptr)
    {
        path = relative.empty() ? std::string() : FilePath::ResolveLoose(std::string(), relative);
        return true;
    }
    if (relative.empty())
    {
        path = fileSystem->GetBasePath();
        return true;
    }
    // A name no loose file has is answered from the folder index, without touching the disk.
    return fileSystem->FindLoose(relative, path);
}

} // namespace

File::File() = default;

File::~File()
{
    Close();
}

void File::Close()
{
    if (m_stream)
        std::fclose(m_stream);
    m_stream = nullptr;
    m_data.clear();
    m_data.shrink_to_fit();
    m_length = 0;
    m_position = 0;
}

void File::TakeContent(std::vector<std::uint8_t>&& content, std::uint32_t flags)
{
    Close();
    m_data = std::move(content);
    m_length = std::uint32_t(m_data.size());
    m_flags = flags & ~kFileStream;
}

std::int32_t File::Seek(std::int32_t offset, int origin)
{
    if (m_stream)
        return std::fseek(m_stream, offset, origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET);
    std::int64_t target;
    switch (origin)
    {
        case 0:
            target = offset;
            break;
        case 1:
            target = std::int64_t(m_position) + offset;
            break;
        case 2:
            target = std::int64_t(m_length) + offset;
            break;
        default:
            return 0;
    }
    m_position =
        std::uint32_t(std::clamp<std::int64_t>(target, 0, std::numeric_limits<std::uint32_t>::max()));
    return 0;
}

std::int32_t File::Read(std::uint32_t count, void* destination)
{
    if (!destination || count == 0)
        return 0;
    if (m_stream)
    {
        std::size_t want = std::min<std::size_t>(count, std::numeric_limits<std::int32_t>::max());
        return std::int32_t(std::fread(destination, 1, want, m_stream));
    }
    if (m_position >= m_length)
        return 0;
    std::uint32_t copied = std::min(count, m_length - m_position);
    copied = std::min<std::uint32_t>(copied, std::numeric_limits<std::int32_t>::max());
    std::memcpy(destination, m_data.data() + m_position, copied);
    m_position += copied;
    return std::int32_t(copied);
}

std::uint32_t File::Tell()
{
    if (m_stream)
    {
        long at = std::ftell(m_stream);
        return at < 0 ? 0 : std::uint32_t(at);
    }
    return m_position;
}

bool File::Exists(const char* name, std::uint32_t flags)
{
    std::string path;
    return name && LoosePath(name, flags, path) && FilePath::IsReadableFile(path);
}

bool File::MayOpen(const char* name, std::uint32_t flags)
{
    // Data names only: an engine path is opened as given.
    std::string path;
    return name == nullptr || (flags & kFileEnginePath) || LoosePath(name, flags, path);
}

void File::Open(const char* name, std::uint32_t flags)
{
    Close();
    std::string path;
    if (!name || !LoosePath(name, flags, path))
        return;
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (!stream)
        return;
    struct stat st;
    if (::fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode))
    {
        std::fclose(stream);
        return;
    }
    if (std::uint64_t(st.st_size) > std::numeric_limits<std::uint32_t>::max())
    {
        KS_LOG(ERROR, Keystone::File::Open, 131, "File '%s' is too large", path.c_str());
        std::fclose(stream);
        return;
    }
    m_flags = flags;
    std::uint32_t size = std::uint32_t(st.st_size);
    if (flags & kFileStream)
    {
        m_stream = stream;
        m_length = size;
        return;
    }
    m_data.resize(size);
    bool complete = size == 0 || std::fread(m_data.data(), 1, size, stream) == size;
    std::fclose(stream);
    if (!complete)
    {
        KS_LOG(ERROR, Keystone::File::Open, 149, "Cannot read '%s'", path.c_str());
        Close();
        return;
    }
    m_length = size;
}

void File::OpenCompressed(const char* name, std::uint32_t flags)
{
    Close();
    FileSystem* fileSystem = FileSystem::Get();
    if (!fileSystem || !name)
        return;
    File* packed = fileSystem->Open(name, flags & ~kFileStream);
    if (!packed)
        return;
    std::vector<std::uint8_t> content;
    if (Detail::InflateCompressedFile(packed->GetData(), packed->GetLength(), name, content))
        TakeContent(std::move(content), flags);
    packed->Delete();
}

void ZFile::Mount()
{
    if (FileSystem* fileSystem = FileSystem::Get())
        fileSystem->GetArchives().Mount(fileSystem->GetBasePath(), fileSystem->GetPassword());
}

void ZFile::Unmount()
{
    if (FileSystem* fileSystem = FileSystem::Get())
        fileSystem->GetArchives().Unmount();
}

void ZFile::Open(const char* name, std::uint32_t flags)
{
    Close();
    FileSystem* fileSystem = FileSystem::Get();
    // Archives hold data only; the engine's own files are never looked for there.
    if (!fileSystem || !name || (flags & kFileEnginePath))
        return;
    std::string relative;
    if (!FilePath::AcceptDataName(name, relative))
        return;
    std::vector<std::uint8_t> content;
    if (fileSystem->GetArchives().Read(relative, content))
        TakeContent(std::move(content), flags);
}

} // namespace Keystone
