/*
 * Finds and opens files by name across an ordered list of sources, and keeps an index of the
 * folders below the base folder so that loose names are resolved without asking the disk each
 * time. onInit builds the source list that Exists and Open walk, and onUninit empties it. The
 * index is filled folder by folder as FindLoose walks a name; inotify reports or, failing those,
 * folder change times tell when a listing is out of date. m_LooseLock guards the index. Writers
 * call NoteWritten so that new files are seen at once.
 */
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
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/kernel/String.h"

namespace Keystone
{
namespace
{

std::atomic<FileSystem*> g_fileSystem{nullptr};

// Doubles the buffer (4096, 8192, ...) while getcwd reports ERANGE; any other failure gives ".".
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

// Makes the absolute base path, with a closing slash so that names can simply be appended:
// "/srv/game" gives "/srv/game/base/", and "data" started in "/srv" gives "/srv/data/base/". An
// empty start folder means the current one.
FileSystem::FileSystem(const std::string& startFolder) : m_Archives(std::make_unique<Detail::ArchiveSet>())
{
    m_BasePath = startFolder.empty() ? CurrentFolder() : startFolder;
    if (!FilePath::IsAbsolute(m_BasePath))
        m_BasePath = CurrentFolder() + "/" + m_BasePath;
    if (m_BasePath.empty() || m_BasePath.back() != '/')
        m_BasePath.push_back('/');
    m_BasePath += "base/";
    // The process's current folder is left alone: every path the engine opens itself is made
    // from this absolute one, so starting the engine again (tests, tools) finds the same folder.
    struct stat st;
    // EEXIST is no error: the folder may have been made between the stat and the mkdir. Only the
    // last level is made, so the start folder must exist.
    if (::stat(m_BasePath.c_str(), &st) != 0 && ::mkdir(m_BasePath.c_str(), 0755) != 0 && errno != EEXIST)
        KS_LOG(ERROR, Keystone::FileSystem::FileSystem, 48, "Cannot use base folder '%s': %s",
               m_BasePath.c_str(), std::strerror(errno));
    g_fileSystem.store(this);
    // Non-blocking, because _ReadWatches reads until nothing is queued. When this fails, m_Watches
    // is negative and the index falls back to change times.
    m_Watches = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

FileSystem::~FileSystem()
{
    if (m_Watches >= 0)
        ::close(m_Watches);
    // These are only the stand-by sources onInit made for itself; sources found among the children
    // are not in this list.
    for (File* source : m_OwnSources)
        source->Delete();
    FileSystem* self = this;
    // Clears the global pointer only if it still names this object, so a file system constructed
    // later stays reachable through Get.
    g_fileSystem.compare_exchange_strong(self, nullptr);
}

FileSystem* FileSystem::Get()
{
    return g_fileSystem.load();
}

std::string FileSystem::EnginePath(const std::string& path)
{
    const FileSystem* fileSystem = Get();
    return FilePath::MakeEnginePath(path.c_str(),
                                    fileSystem != nullptr ? fileSystem->m_BasePath : std::string());
}

void FileSystem::onCreate()
{
    SetUpdatePriority(kPriorityFileSystem);
    CreatePlugin<File>(this);
    CreatePlugin<ZFile>(this);
    CreatePlugin<FilePak>(this);
}

void FileSystem::onInit()
{
    PluginNode::onInit();
    // Collected afresh, so that a second onInit does not list a source twice.
    m_Sources.clear();
    for (const auto& [key, child] : GetChildren())
    {
        if (auto* source = dynamic_cast<File*>(child))
            m_Sources.push_back(source);
    }
    if (m_Sources.empty())
    {
        // Made once and kept across onUninit, so a later onInit without File children uses the
        // same two objects again.
        if (m_OwnSources.empty())
        {
            m_OwnSources.push_back(MakePrototypeObject<File>());
            m_OwnSources.push_back(MakePrototypeObject<ZFile>());
        }
        m_Sources = m_OwnSources;
    }
    // Loose files first, archives after them.
    std::stable_sort(m_Sources.begin(), m_Sources.end(),
                     [](const File* a, const File* b) { return a->GetPriority() < b->GetPriority(); });
    // The sort is stable, so sources of equal priority keep their order. File answers 0 and ZFile
    // 10, which puts loose files ahead.
    for (File* source : m_Sources)
    {
        source->KeepSpares();
        source->Mount();
    }
}

void FileSystem::onUninit()
{
    for (File* source : m_Sources)
    {
        source->Unmount();
        source->DropSpares();
    }
    m_Sources.clear();
    PluginNode::onUninit();
}

// Unlike Open, this bypasses the sources' stocks of kept files: the object comes from the File
// child's Create or, when that yields no File, straight from MakePrototypeObject.
File* FileSystem::NewFile()
{
    PluginNode* prototype = FindChild(File::ClassKey);
    auto* file = dynamic_cast<File*>(prototype ? prototype->Create() : nullptr);
    return file ? file : PluginNode::MakePrototypeObject<File>();
}

void FileSystem::SetPassword(const char* password)
{
    std::lock_guard lock(m_PasswordLock);
    m_Password = password ? password : "";
}

// Returns a copy made under the lock, so a SetPassword on another thread cannot change the string
// while the caller reads it.
std::string FileSystem::GetPassword() const
{
    std::lock_guard lock(m_PasswordLock);
    return m_Password;
}

// The answer points either at `name` itself (engine paths) or into `relative`, so both must
// outlive its use; null means no name or a refused one. Open compares the pointer with
// relative.c_str() to tell the two cases apart.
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
    for (File* source : m_Sources)
    {
        if (source->Exists(lookup, flags))
            return true;
    }
    return false;
}

// The first source that yields content wins, and the caller ends the returned file with Delete.
// For example "Maps\\A.map" becomes "maps/a.map" and goes through MayOpenData and OpenData, while
// a kFileEnginePath name reaches MayOpen and Open unchanged.
File* FileSystem::Open(const char* name, std::uint32_t flags)
{
    std::string relative;
    const char* lookup = LookupName(name, flags, relative);
    if (!lookup)
        return nullptr;
    // A data name is checked once, here, for all sources.
    const bool dataName = lookup == relative.c_str();
    for (File* source : m_Sources)
    {
        if (!(dataName ? source->MayOpenData(relative, flags) : source->MayOpen(lookup, flags)))
            continue;
        File* file = source->MakeFile();
        if (!file)
            continue;
        if (dataName)
            file->OpenData(relative, flags);
        else
            file->Open(lookup, flags);
        // An existing but empty file counts as missing, so an archive may still serve it.
        if (file->GetLength() > 0)
            return file;
        file->Delete();
    }
    KS_LOG_BARE_INFO("File not found: %s", name);
    return nullptr;
}

namespace
{

// A folder's change time in nanoseconds, -1 when it cannot be read.
std::int64_t ChangeTime(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    // A folder's modification time moves when entries are added, removed or renamed, not when a
    // listed file's content changes, which suits an index of names.
    return std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// The wall clock rather than a monotonic one, because the result is compared with file times.
std::int64_t WallClockNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// A listing taken this long after the folder's last change cannot have missed one made in the
// same tick of the file system's (coarse) clock.
constexpr std::int64_t kSettleNanoseconds = 100'000'000;

} // namespace

bool FileSystem::_Changed(const std::string& folder, FolderIndex& index)
{
    // Without a watch, a listing made too soon after a change counts as changed until it is
    // replaced, since an equal change time proves nothing there.
    if (index.watch < 0)
        return !index.settled || ChangeTime(m_BasePath + folder) != index.changed;
    // The kernel queues a watch's report as the change is made, so one read (that finds
    // nothing, mostly) tells whether the folder changed since it was listed.
    _ReadWatches();
    return index.stale;
}

// Drains the queued reports and marks the listings they concern as stale; the listings themselves
// are replaced later, when a miss has to be confirmed. The caller holds m_LooseLock.
void FileSystem::_ReadWatches()
{
    alignas(inotify_event) char buffer[4096];
    for (;;)
    {
        const ssize_t got = ::read(m_Watches, buffer, sizeof buffer);
        if (got <= 0)
            return;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;)
        {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Events vary in length: a 16-byte header followed by `len` bytes of name, so one with
            // len 16 moves on by 32. The step is taken before the `continue`s below, which would
            // otherwise loop on the same event.
            at += ssize_t(sizeof(inotify_event)) + event->len;
            if (event->mask & IN_Q_OVERFLOW)
            {
                // Reports were lost: every listing is in doubt.
                for (auto& [name, index] : m_LooseFolders)
                    index.stale = true;
                continue;
            }
            auto watched = m_WatchedFolders.find(event->wd);
            if (watched == m_WatchedFolders.end())
                continue;
            // The listing may already be gone: NoteWritten and Rescan drop listings but leave the
            // descriptor's entry in m_WatchedFolders.
            auto found = m_LooseFolders.find(watched->second);
            if (found != m_LooseFolders.end())
                found->second.stale = true;
        }
    }
}

// Gives the folder's listing, reading it from disk on first use. `folder` is empty for the base
// folder and otherwise ends in a slash. The reference holds until the entry is erased from
// m_LooseFolders.
FileSystem::FolderIndex& FileSystem::_Folder(const std::string& folder)
{
    auto found = m_LooseFolders.find(folder);
    if (found != m_LooseFolders.end())
        return found->second;
    FolderIndex& index = m_LooseFolders[folder];
    const std::string path = m_BasePath + folder;
    if (m_Watches >= 0)
    {
        // Watched before it is listed, so that no change falls between the two. Reports
        // already queued for the folder belong to the listing being replaced.
        _ReadWatches();
        index.stale = false;
        index.watch = ::inotify_add_watch(m_Watches, path.c_str(),
                                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                              IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
        // Watching a folder again yields the descriptor it already has, so relisting does not pile
        // up watches.
        if (index.watch >= 0)
            m_WatchedFolders[index.watch] = folder;
    }
    // Taken before the entries are read, so a change made during the reading shows as a differing
    // time later.
    index.changed = ChangeTime(path);
    // A folder changed 40 ms ago is not settled, one changed 250 ms ago is. One whose time cannot
    // be read (-1) never is, so without a watch it is tried again at each confirmed miss.
    index.settled = index.changed >= 0 && WallClockNanoseconds() - index.changed >= kSettleNanoseconds;
    if (DIR* dir = ::opendir(path.c_str()))
    {
        while (dirent* entry = ::readdir(dir))
        {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            bool isFolder = entry->d_type == DT_DIR;
            // Some file systems do not report the type, and a link must be followed to learn what
            // it leads to; other entries are spared the stat.
            if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK)
            {
                struct stat st;
                isFolder = ::stat((path + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            }
            index.exact.emplace(name, isFolder);
            std::string key = name;
            for (char& c : key)
                c = ToLowerAscii(c);
            // Names that differ only in case share a key, and the smallest in byte order wins
            // whatever order readdir gives: of "Readme" and "README" it keeps "README".
            auto [slot, added] = index.folded.emplace(key, name);
            if (!added && name < slot->second)
                slot->second = name;
        }
        ::closedir(dir);
    }
    return index;
}

// Only misses are checked against the disk, and only with `confirmMiss`; a hit is answered from
// the listing as it stands. The empty name gives true and the base folder.
bool FileSystem::FindLoose(const std::string& relative, std::string* path, bool confirmMiss)
{
    std::lock_guard lock(m_LooseLock);
    return FindLooseLocked(relative, path, confirmMiss);
}

// Walks the name segment by segment, taking the exact entry first and the caseless one otherwise,
// and builds the path in the spelling found on disk: "textures/wall.dds" can give
// "Textures/Wall.dds". `relisted` marks the second walk.
bool FileSystem::FindLooseLocked(const std::string& relative, std::string* path, bool confirmMiss,
                                 bool relisted)
{
    std::string folder;
    std::size_t start = 0;
    while (start < relative.size())
    {
        std::size_t end = relative.find('/', start);
        const bool last = end == std::string::npos;
        if (last)
            end = relative.size();
        const std::string segment = relative.substr(start, end - start);
        FolderIndex& index = _Folder(folder);
        // Every entry is in the folded index under its lower-case name, so a segment without
        // capitals (any data name not kept in its case) that the folded index lacks is in
        // neither index: one lookup answers the miss of an archived name.
        const bool lower =
            std::none_of(segment.begin(), segment.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
        const bool foldedMiss = lower && index.folded.find(segment) == index.folded.end();
        const std::string* entry = &segment;
        auto exact = foldedMiss ? index.exact.end() : index.exact.find(segment);
        if (exact == index.exact.end())
        {
            auto match = index.folded.end();
            if (!foldedMiss)
            {
                std::string key = segment;
                for (char& c : key)
                    c = ToLowerAscii(c);
                match = index.folded.find(key);
            }
            if (match == index.folded.end())
            {
                // A miss is believed only while the folder is unchanged since it was listed;
                // otherwise it is listed again and the name looked up once more.
                if (confirmMiss && !relisted && _Changed(folder, index))
                {
                    // `index` refers into the erased entry and must not be used after this. The
                    // walk starts again from the base folder with `relisted` set, so it repeats at
                    // most once.
                    m_LooseFolders.erase(folder);
                    return FindLooseLocked(relative, path, confirmMiss, true);
                }
                // On a miss the path carries the name as it was asked for, not the spelling of the
                // segments already matched.
                if (path != nullptr)
                    *path = m_BasePath + relative;
                return false;
            }
            entry = &match->second;
        }
        folder += *entry;
        if (!last)
            folder.push_back('/');
        start = end + 1;
    }
    if (path != nullptr)
        *path = m_BasePath + folder;
    return true;
}

void FileSystem::NoteWritten(const std::string& path)
{
    // The folder of the file, relative to the base folder; anything else is not indexed.
    std::string folder = path;
    if (folder.compare(0, m_BasePath.size(), m_BasePath) == 0)
        folder.erase(0, m_BasePath.size());
    else if (FilePath::IsAbsolute(folder))
        return;
    const std::size_t slash = folder.rfind('/');
    // Keeps the closing slash, as the index keys have it: "save/slot1.dat" gives "save/". The loop
    // then drops "" and "save/", the keys that begin it, while "sa/" or "maps/" stay.
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    std::lock_guard lock(m_LooseLock);
    // A new folder also changes the listing of the folder above it.
    for (auto it = m_LooseFolders.begin(); it != m_LooseFolders.end();)
    {
        const std::string& known = it->first;
        if (folder.compare(0, known.size(), known) == 0)
            it = m_LooseFolders.erase(it);
        else
            ++it;
    }
}

void FileSystem::Rescan()
{
    std::lock_guard lock(m_LooseLock);
    m_LooseFolders.clear();
}

// Never answers null for a missing or corrupt file, as Open does for a missing one; the caller has
// to look at GetLength.
File* FileSystem::OpenCompressed(const char* name, std::uint32_t flags)
{
    File* file = NewFile();
    file->OpenCompressed(name, flags);
    return file;
}

bool FileSystem::WriteCompressed(const void* data, std::size_t size, const std::string& path, int level)
{
    std::vector<std::uint8_t> packed;
    // Compressed in full before the output is opened, so a failure here leaves an existing file at
    // `path` untouched.
    if (!Detail::DeflateCompressedFile(data, size, level, packed))
    {
        KS_LOG_BARE_ERROR("cannot compress data for '%s'.", path.c_str());
        return false;
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    NoteWritten(path);
    if (!out)
    {
        KS_LOG_BARE_ERROR("cannot open output file '%s' for writting.", path.c_str());
        return false;
    }
    bool written = std::fwrite(packed.data(), 1, packed.size(), out) == packed.size();
    // fclose stands first so that the file is closed even after a short write. It also flushes
    // buffered bytes, so its failure counts as a failed write.
    written = std::fclose(out) == 0 && written;
    if (!written)
    {
        KS_LOG_BARE_ERROR("cannot write output file '%s'.", path.c_str());
        // A partly written file is not left behind.
        std::remove(path.c_str());
    }
    return written;
}

bool FileSystem::SaveCompressed(const char* source, const char* destination, int level)
{
    if (!source || !destination)
        return false;
    std::string target;
    // The destination keeps its letter case but must stay below the base folder.
    if (!FilePath::AcceptDataName(destination, target, true))
        return false;
    File* input = NewFile();
    // The flags lack kFileStream, so the content is in memory, where GetData needs it.
    input->Open(source, 1);
    bool ok = false;
    // Length 0 alone does not mean missing: an existing empty file is still compressed.
    if (input->GetLength() == 0 && !input->Exists(source))
        KS_LOG_BARE_ERROR("cannot open input file '%s'.", source);
    else
        ok = WriteCompressed(input->GetData(), input->GetLength(), m_BasePath + target, level);
    input->Delete();
    return ok;
}

bool FileSystem::SaveCompressedBuffer(const void* data, std::uint32_t size, const char* path, int level)
{
    // Null data is accepted with size 0, which writes an empty content.
    if (!path || (!data && size > 0))
        return false;
    return WriteCompressed(data, size, FilePath::MakeEnginePath(path, m_BasePath), level);
}

} // namespace Keystone
