#include "engine/resources/File.h"

#include "engine/kernel/Lock.h"
#include "engine/kernel/Log.h"
#include "engine/resources/detail/ArchiveSet.h"
#include "engine/resources/detail/CompressedFile.h"
#include "engine/resources/FileSystem.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <typeinfo>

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

// The ended files a source keeps. Files are opened and ended on any thread: a spin lock
// guards the few instructions of a take or a keep.
class File::SpareStock
{
public:
    File* Take()
    {
        ScopedSpinLock guard(m_Lock);
        if (m_Files.empty())
            return nullptr;
        File* file = m_Files.back();
        m_Files.pop_back();
        return file;
    }

    bool Keep(File* file)
    {
        ScopedSpinLock guard(m_Lock);
        if (m_Closed || m_Files.size() >= kMaxSpares)
            return false;
        m_Files.push_back(file);
        return true;
    }

    // Destroys the kept files; after `close` the stock keeps no more.
    void Drop(bool close)
    {
        std::vector<File*> files;
        {
            ScopedSpinLock guard(m_Lock);
            m_Closed = m_Closed || close;
            files.swap(m_Files);
        }
        // Outside the lock, and past File::Delete, which would offer the file back.
        for (File* file : files)
            file->PluginNode::Delete();
    }

    std::size_t Count()
    {
        ScopedSpinLock guard(m_Lock);
        return m_Files.size();
    }

private:
    SpinLock m_Lock;
    std::vector<File*> m_Files;
    bool m_Closed = false;
};

File::File() = default;

File::~File()
{
    if (m_OwnsSpares)
        m_Spares->Drop(true);
    Close();
}

void File::KeepSpares()
{
    if (m_Spares == nullptr)
    {
        m_Spares = std::make_shared<SpareStock>();
        m_OwnsSpares = true;
    }
}

void File::DropSpares()
{
    if (m_OwnsSpares)
        m_Spares->Drop(false);
}

std::size_t File::GetSpareCount() const
{
    return m_OwnsSpares ? m_Spares->Count() : 0;
}

File* File::MakeFile()
{
    if (m_OwnsSpares)
    {
        if (File* spare = m_Spares->Take())
        {
            spare->_Renew();
            return spare;
        }
    }
    PluginNode* made = Create();
    if (made == nullptr)
        return nullptr;
    // The class-kind matrix answers with one read once registration has closed.
    File* file = KindCast<File>(made);
    if (file == nullptr)
        file = dynamic_cast<File*>(made);
    // Only a file of the source's own class comes back to its stock: a kept one is then what
    // Create makes.
    if (file != nullptr && file != this && m_OwnsSpares && typeid(*file) == typeid(*this))
        file->m_Spares = m_Spares;
    return file;
}

bool File::_IsReusable() const
{
    return m_Spares != nullptr && !m_OwnsSpares && GetSize() == sizeof(File) && !m_Deleted &&
           GetRefCount() == 1 && m_Children.empty() && IsReleaseEnabled() && !IsShutdownMode();
}

void File::Delete()
{
    if (_IsReusable())
    {
        // Closed at once: the content's memory and the stream are not kept with the object.
        Close();
        m_Flags = 0;
        if (m_Spares->Keep(this))
            return;
    }
    PluginNode::Delete();
}

void File::_Renew()
{
    _RenewSerial();
    SetStoreable(true);
    m_UpdatePriority = 0;
    m_KindFlags = 0;
    // A fresh object's script variables are an empty table of its own.
    if (m_Locals.Count() != 0 || m_Locals.GetRefCount() != 1)
        m_Locals = StructValue();
    onInit();
}

void File::Close()
{
    if (m_Stream)
        std::fclose(m_Stream);
    m_Stream = nullptr;
    m_Data.clear();
    m_Data.shrink_to_fit();
    m_Length = 0;
    m_Position = 0;
}

void File::TakeContent(std::vector<std::uint8_t>&& content, std::uint32_t flags)
{
    Close();
    m_Data = std::move(content);
    m_Length = std::uint32_t(m_Data.size());
    m_Flags = flags & ~kFileStream;
}

std::int32_t File::Seek(std::int32_t offset, int origin)
{
    if (m_Stream)
        return std::fseek(m_Stream, offset, origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET);
    std::int64_t target;
    switch (origin)
    {
        case 0:
            target = offset;
            break;
        case 1:
            target = std::int64_t(m_Position) + offset;
            break;
        case 2:
            target = std::int64_t(m_Length) + offset;
            break;
        default:
            return 0;
    }
    m_Position =
        std::uint32_t(std::clamp<std::int64_t>(target, 0, std::numeric_limits<std::uint32_t>::max()));
    return 0;
}

std::int32_t File::Read(std::uint32_t count, void* destination)
{
    if (!destination || count == 0)
        return 0;
    if (m_Stream)
    {
        std::size_t want = std::min<std::size_t>(count, std::numeric_limits<std::int32_t>::max());
        return std::int32_t(std::fread(destination, 1, want, m_Stream));
    }
    if (m_Position >= m_Length)
        return 0;
    std::uint32_t copied = std::min(count, m_Length - m_Position);
    copied = std::min<std::uint32_t>(copied, std::numeric_limits<std::int32_t>::max());
    std::memcpy(destination, m_Data.data() + m_Position, copied);
    m_Position += copied;
    return std::int32_t(copied);
}

std::uint32_t File::Tell()
{
    if (m_Stream)
    {
        long at = std::ftell(m_Stream);
        return at < 0 ? 0 : std::uint32_t(at);
    }
    return m_Position;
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

bool File::MayOpenData(const std::string& relative, std::uint32_t flags)
{
    FileSystem* fileSystem = FileSystem::Get();
    if (fileSystem == nullptr || relative.empty())
        return MayOpen(relative.c_str(), flags);
    // A miss in the folder index is taken as it stands when an archive serves the name (the
    // index follows the engine's own writes and rescans); only a name no source has makes the
    // index look for changes made behind the engine's back.
    return fileSystem->FindLoose(relative, nullptr, !fileSystem->GetArchives().Contains(relative));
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
    m_Flags = flags;
    std::uint32_t size = std::uint32_t(st.st_size);
    if (flags & kFileStream)
    {
        m_Stream = stream;
        m_Length = size;
        return;
    }
    m_Data.resize(size);
    bool complete = size == 0 || std::fread(m_Data.data(), 1, size, stream) == size;
    std::fclose(stream);
    if (!complete)
    {
        KS_LOG(ERROR, Keystone::File::Open, 149, "Cannot read '%s'", path.c_str());
        Close();
        return;
    }
    m_Length = size;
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

bool ZFile::MayOpenData(const std::string& relative, std::uint32_t flags)
{
    FileSystem* fileSystem = FileSystem::Get();
    return fileSystem != nullptr && fileSystem->GetArchives().Contains(relative);
}

void ZFile::OpenData(const std::string& relative, std::uint32_t flags)
{
    Close();
    FileSystem* fileSystem = FileSystem::Get();
    std::vector<std::uint8_t> content;
    if (fileSystem != nullptr && fileSystem->GetArchives().Read(relative, content))
        TakeContent(std::move(content), flags);
}

} // namespace Keystone
