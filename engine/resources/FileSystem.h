#pragma once

#include "engine/resources/ArchiveSet.h"
#include "engine/resources/File.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Keystone
{

// Every data file is read through the file system. It fixes the base folder ("base" below the
// folder the program started in) and makes it the working folder, then answers Open with a new
// file object holding the content: loose files first, then the archives of the base folder.
class FileSystem
{
public:
    // Uses the current folder as the start folder.
    FileSystem();
    explicit FileSystem(const std::string& startFolder);
    virtual ~FileSystem();
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    // The process-wide file system; null while none exists.
    static FileSystem* Get();

    void onInit();
    void onUninit();

    // The password given to archive readers. Our archives are unencrypted, so it is empty
    // unless the configuration sets one; it is never written to the log.
    virtual void SetPassword(const char* password);
    virtual std::string GetPassword() const;

    virtual bool Exists(const char* name, std::uint32_t flags = 0);
    // A new file object (the caller destroys it) or null when no source has a non-empty file.
    virtual File* Open(const char* name, std::uint32_t flags);
    // Never null; the length is 0 when the file is missing or corrupt.
    virtual File* OpenCompressed(const char* name, std::uint32_t flags);
    // Compresses loose file `source` into `destination` below the base folder.
    virtual bool SaveCompressed(const char* source, const char* destination, int level);
    // Compresses bytes into a compressed file at `path`, which the engine chose (absolute or
    // relative to the working folder).
    virtual bool SaveCompressedBuffer(const void* data, std::uint32_t size, const char* path, int level);

    // Absolute path of the base folder, ending in a slash.
    const std::string& GetBasePath() const { return m_basePath; }
    ArchiveSet& GetArchives() { return m_archives; }

private:
    bool WriteCompressed(const void* data, std::size_t size, const std::string& path, int level);

    std::string m_basePath;
    std::vector<File*> m_sources;
    std::vector<std::unique_ptr<File>> m_ownedSources;
    mutable std::mutex m_passwordLock;
    std::string m_password;
    ArchiveSet m_archives;
};

} // namespace Keystone
