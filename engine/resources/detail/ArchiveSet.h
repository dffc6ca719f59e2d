#pragma once

#include "engine/resources/detail/ArchiveReader.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Keystone::Detail
{

// The archives mounted from the base folder: every ".zip" and ".pak" in it, in ascending name
// order without regard to letter case, each with a pool of readers so that several threads
// read one archive at once. Entry names are kept lower case with forward slashes; an entry
// present in several archives is served by the one mounted last.
//
// Mount and Unmount belong to the main thread; Read may run on any thread in between.
class ArchiveSet
{
public:
    static constexpr int kReaders = 16;
    // How often a read scans the pool again before it gives up when every reader is busy.
    static constexpr int kRetries = 100;

    // Called between two scans of a busy pool; by default logs the retry and sleeps 1 ms.
    using RetryWait = std::function<void()>;

    ArchiveSet();
    ~ArchiveSet();
    ArchiveSet(const ArchiveSet&) = delete;
    ArchiveSet& operator=(const ArchiveSet&) = delete;

    // Mounts every archive of `folder` (which ends in a slash).
    void Mount(const std::string& folder, const std::string& password);
    // Mounts one archive; false (and nothing kept) when its first reader cannot open it.
    bool MountArchive(const std::string& path, const std::string& password);
    // Closes every reader and forgets the archives and their entries.
    void Unmount();

    // The archive names of a folder that Mount takes, in mounting order.
    static std::vector<std::string> ListArchives(const std::string& folder);

    // Reads entry `name` (lower case, forward slashes) into `content`. False, with `content`
    // empty, when the entry is missing, empty, unreadable, or no reader freed up in time.
    bool Read(const std::string& name, std::vector<std::uint8_t>& content);
    bool Contains(const std::string& name) const { return m_Entries.count(name) != 0; }
    // Path of the archive that serves `name`; empty when none does.
    std::string SourceOf(const std::string& name) const;
    std::size_t GetArchiveCount() const { return m_Archives.size(); }

    // Claims a free reader of archive `archive`, retrying while all are busy; -1 on giving up.
    int Acquire(std::size_t archive);
    void Release(std::size_t archive, int slot);
    int GetOpenReaders(std::size_t archive) const;

    void SetRetryWait(RetryWait wait) { m_RetryWait = std::move(wait); }

private:
    // Scope guard of a claimed reader: releases it when the scope ends.
    class ReaderClaim
    {
    public:
        ReaderClaim(ArchiveSet& set, std::size_t archive, int slot) : m_Set(set), m_Archive(archive), m_Slot(slot) {}
        ~ReaderClaim() { m_Set.Release(m_Archive, m_Slot); }
        ReaderClaim(const ReaderClaim&) = delete;
        ReaderClaim& operator=(const ReaderClaim&) = delete;

    private:
        ArchiveSet& m_Set;
        std::size_t m_Archive;
        int m_Slot;
    };

    struct Archive
    {
        std::string path;
        std::array<std::unique_ptr<ArchiveReader>, kReaders> readers;
        std::array<std::atomic<int>, kReaders> busy{};
    };
    struct Entry
    {
        std::size_t archive;
        std::uint64_t index;
    };

    int TryClaim(Archive& archive);

    std::vector<std::unique_ptr<Archive>> m_Archives;
    // Hashed: every open of an archived file looks its name up (a few times), and a game's
    // archives hold thousands of entries.
    std::unordered_map<std::string, Entry> m_Entries;
    RetryWait m_RetryWait;
};

} // namespace Keystone::Detail
