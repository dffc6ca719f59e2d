#pragma once

#include "engine/kernel/PluginNode.h"
#include "engine/resources/File.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Keystone
{

namespace Detail
{
class ArchiveSet;
} // namespace Detail

// Every data file is read through the file system. Its constructor fixes the base folder
// ("base" below the folder the program started in, created when missing) as an absolute path
// and never changes the process's current folder: every relative path the engine reads or
// writes is made from the base path (FilePath::MakeEnginePath), "../" reaching the start folder. Open
// answers with a new file object holding the content, from loose files first, then from the
// archives of the base folder. Open, OpenCompressed and Exists may run on any thread.
class FileSystem : public PluginNode
{
    KS_PLUGIN_CLASS(FileSystem, "FileSystem")

public:
    // Uses the current folder as the start folder (read once, here).
    FileSystem();
    // A file system over another start folder (tools and tests; the tree uses the current one).
    // A relative start folder is taken below the current folder.
    explicit FileSystem(const std::string& startFolder);
    ~FileSystem() override;

    // The process-wide file system; null while none exists.
    static FileSystem* Get();

    const char* GetDescription() const override { return "FileSystemBase"; }
    std::int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    void onCreate() override;
    void onInit() override;
    void onUninit() override;

    // The password given to archive readers. Our archives are unencrypted, so it is empty
    // unless the configuration sets one; it is never written to the log.
    virtual void SetPassword(const char* password);
    virtual std::string GetPassword() const;

    virtual bool Exists(const char* name, std::uint32_t flags = 0);
    // A new file object (the caller ends it with Delete) or null when no source has a
    // non-empty file of that name.
    virtual File* Open(const char* name, std::uint32_t flags);
    // Never null; the length is 0 when the file is missing or corrupt.
    virtual File* OpenCompressed(const char* name, std::uint32_t flags);
    // Compresses loose file `source` into `destination` below the base folder.
    virtual bool SaveCompressed(const char* source, const char* destination, int level);
    // Compresses bytes into a compressed file at `path`, which the engine chose (absolute or
    // relative to the base folder).
    virtual bool SaveCompressedBuffer(const void* data, std::uint32_t size, const char* path, int level);

    // Absolute path of the base folder, ending in a slash.
    const std::string& GetBasePath() const { return m_BasePath; }
    // Where the engine reads or writes a path of its own choosing: an absolute path as it is,
    // a relative one below the base folder. Without a file system, the path as it is.
    static std::string EnginePath(const std::string& path);

    // Finds the loose file of a data name (its relative form below the base folder) the way
    // FilePath::ResolveLoose does: the exact name wins, else each segment matches without
    // regard to letter case (the first match in byte order). The folders are listed once, on
    // first need, into a case-folded index, so a name that no loose file has costs a lookup.
    // False when there is no such loose file; `path` is then the exact path.
    bool FindLoose(const std::string& relative, std::string& path)
    {
        return FindLoose(relative, &path, true);
    }
    // The same with the path left out when null. A miss is believed without looking for changes
    // made behind the engine's back unless `confirmMiss` (the folder is listed again when its
    // change watch or change time says it changed).
    bool FindLoose(const std::string& relative, std::string* path, bool confirmMiss);
    // Lists a folder again on its next use: the engine calls it after writing a file (the path
    // as written); a tool that changes the base folder behind the engine's back calls Rescan.
    void NoteWritten(const std::string& path);
    void Rescan();
    // The archives of the base folder (the library's own; tests reach them through the detail header).
    Detail::ArchiveSet& GetArchives() { return *m_Archives; }

private:
    // The name the sources look up: a data name in its checked form below the base folder (null
    // when refused), an engine path as it is.
    static const char* LookupName(const char* name, std::uint32_t flags, std::string& relative);
    File* NewFile();
    bool WriteCompressed(const void* data, std::size_t size, const std::string& path, int level);

    // One listed folder: its entries, and the first entry in byte order for each case-folded
    // name.
    struct FolderIndex
    {
        std::unordered_map<std::string, bool> exact; // entry name, whether it is a folder
        std::unordered_map<std::string, std::string> folded;
        // The folder's change time when it was listed, and whether the listing may have missed
        // a change made in the same tick of the file system's clock.
        std::int64_t changed = -1;
        bool settled = false;
        // The change watch on the folder (-1 without one), and whether it has reported a
        // change since the listing.
        int watch = -1;
        bool stale = false;
    };
    // Whether the folder changed since its listing (a miss asks before it is believed).
    bool _Changed(const std::string& folder, FolderIndex& index);
    // Marks the folders the change watches have reported since the last look. With
    // m_LooseLock held.
    void _ReadWatches();
    // FindLoose with m_looseLock held; `relisted` once a changed folder has been listed again.
    bool FindLooseLocked(const std::string& relative, std::string* path, bool confirmMiss,
                         bool relisted = false);
    // The index of a folder (relative to the base folder, "" for the base folder), listed now
    // when it is not known yet. With m_looseLock held.
    FolderIndex& _Folder(const std::string& folder);

    std::string m_BasePath;
    std::mutex m_LooseLock;
    std::unordered_map<std::string, FolderIndex> m_LooseFolders;
    // Change watches on the listed folders (an inotify descriptor, -1 when the system has none
    // to give; then a miss reads the folder's change time instead), and the folder of each.
    int m_Watches = -1;
    std::unordered_map<int, std::string> m_WatchedFolders;
    std::vector<File*> m_Sources;
    // Sources of a file system made outside the tree, which has no children to use.
    std::vector<File*> m_OwnSources;
    mutable std::mutex m_PasswordLock;
    std::string m_Password;
    std::unique_ptr<Detail::ArchiveSet> m_Archives;
};

} // namespace Keystone
