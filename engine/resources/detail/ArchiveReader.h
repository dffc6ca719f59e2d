#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct zip;
struct zip_file;

namespace Keystone::Detail
{

// Largest archive entry that is read into memory; a bigger size in the directory is taken as
// corruption rather than allocated.
constexpr std::uint32_t kMaxEntrySize = 256u * 1024u * 1024u;

// One open ".zip"/".pak" archive. A reader is used by one thread at a time; the file system
// keeps several per archive so that loader threads can read in parallel. Entry names are
// matched without regard to letter case. Every operation answers false, 0 or the empty string
// while no archive is open.
class ArchiveReader
{
public:
    ArchiveReader() = default;
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // Opens `path`, creating the archive when it does not exist. The password (may be null or
    // empty) decrypts entries; it is kept only in memory and never written to the log.
    bool OpenForWriting(const std::string& path, const char* password);
    bool OpenForReading(const std::string& path, const char* password);
    // Writes pending changes and reopens the archive. False when writing failed; the pending
    // changes are then dropped and the archive is reopened as it stands on disk.
    bool Commit();
    void Close();
    bool IsOpen() const { return m_Archive != nullptr; }
    const std::string& GetPath() const { return m_Path; }
    // Why the last open failed.
    const std::string& GetError() const { return m_Error; }

    std::uint32_t GetEntryCount() const;
    std::string GetEntryName(std::uint32_t index) const;
    // Index of the entry called `name`, or -1.
    std::int64_t FindEntry(const char* name) const;
    bool HasEntry(const char* name) const { return FindEntry(name) >= 0; }
    // Uncompressed size; 0 when there is no such entry, it is larger than kMaxEntrySize, or it is
    // more than the entry's data can hold: a stored entry holds at most its compressed bytes, a
    // deflated one at most deflate's largest ratio of them, and no entry's compressed bytes run
    // past the end of the archive file.
    std::uint32_t GetEntrySize(const char* name) const;
    std::uint32_t GetEntrySizeAt(std::uint64_t index) const;

    // Reads the whole entry into `destination`, which holds `size` bytes (its size from
    // GetEntrySize). True only when exactly `size` bytes were read and the entry checked out
    // (a wrong password or a damaged entry shows as a CRC error at its end).
    bool ReadEntry(const char* name, void* destination, std::uint32_t size);
    bool ReadEntryAt(std::uint64_t index, void* destination, std::uint32_t size);
    // The same into `content`, which grows as the data arrives rather than taking the claimed
    // size at once: an entry whose directory lies about a method without a known bound costs
    // what it really holds. `content` is empty after a failed read.
    bool ReadEntryAt(std::uint64_t index, std::vector<std::uint8_t>& content, std::uint32_t size);

    bool AddDirectory(const char* name);
    bool DeleteEntry(const char* name);
    // Copies `size` bytes and adds them as entry `name`, replacing an entry of that name.
    bool WriteEntry(const char* name, const void* data, std::size_t size);

private:
    bool Open(const std::string& path, const char* password, int flags);
    // Opens entry `index`, with the password when one is set; null when it cannot be opened.
    zip_file* OpenEntry(std::uint64_t index);

    zip* m_Archive = nullptr;
    std::string m_Password;
    std::string m_Path;
    std::string m_Error;
    int m_Flags = 0;
    // Size of the archive file when it was opened: no entry's compressed data is longer.
    std::uint64_t m_FileSize = 0;
};

} // namespace Keystone::Detail
