/*
 * Mounts the archives of a folder and serves their entries by name to several threads. Each
 * archive is opened several times; one merged table maps a lower-case name to an archive and an
 * entry index, and a read claims a free reader, uses that index on it and gives it back. Only the
 * claim flags are atomic, while the table and archive list are used without a lock here, so
 * mounting and unmounting must not overlap with reads.
 */
#include "engine/resources/detail/ArchiveSet.h"

#include "engine/kernel/Log.h"
#include "engine/kernel/String.h"

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <thread>

namespace Keystone::Detail
{

ArchiveSet::ArchiveSet()
{
    m_RetryWait = []
    {
        KS_LOG(INFO, Keystone::ZFile::Open, 166, "%s", "");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
}

ArchiveSet::~ArchiveSet() = default;

std::vector<std::string> ArchiveSet::ListArchives(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return names;
    while (dirent* entry = ::readdir(dir))
    {
        // The extension test is exact, so "a.zip" is taken and "a.ZIP" is not. The folder is
        // joined to the name without a separator and must therefore end in one.
        std::string name = entry->d_name;
        // Hidden entries (and "." and "..") are not data.
        if (name.empty() || name[0] == '.' || name.size() <= 4)
            continue;
        std::string tail = name.substr(name.size() - 4);
        struct stat st;
        if ((tail == ".zip" || tail == ".pak") && ::stat((folder + name).c_str(), &st) == 0 &&
            S_ISREG(st.st_mode))
            names.push_back(std::move(name));
    }
    ::closedir(dir);
    // The folder listing comes in no particular order; the order decides which archive wins.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b)
              {
                  // Names that differ only in case fall back to byte order, which makes the result
                  // the same on each run: "A.pak" comes before "a.pak".
                  int order = ::strcasecmp(a.c_str(), b.c_str());
                  return order != 0 ? order < 0 : a < b;
              });
    return names;
}

void ArchiveSet::Mount(const std::string& folder, const std::string& password)
{
    for (const std::string& name : ListArchives(folder))
        MountArchive(folder + name, password);
}

bool ArchiveSet::MountArchive(const std::string& path, const std::string& password)
{
    auto archive = std::make_unique<Archive>();
    archive->path = path;
    for (int i = 0; i < kReaders; ++i)
    {
        auto reader = std::make_unique<ArchiveReader>();
        // Only the first reader is required, as it supplies the entry list. A later one that fails
        // leaves its slot null, and the archive works with fewer parallel reads.
        if (reader->OpenForReading(path, password.c_str()))
            archive->readers[i] = std::move(reader);
        else if (i == 0)
        {
            KS_LOG(ERROR, Keystone::ZFile::Mount, 112, "Cannot open archive '%s': %s", path.c_str(),
                   reader->GetError().c_str());
            return false;
        }
    }
    // The index this archive will have once it is appended below; nothing may be added to
    // m_Archives in between.
    std::size_t index = m_Archives.size();
    const ArchiveReader& first = *archive->readers[0];
    std::uint32_t count = first.GetEntryCount();
    for (std::uint32_t i = 0; i < count; ++i)
    {
        std::string name = first.GetEntryName(i);
        // A stored name such as "Maps\A.XML" is kept as "maps/a.xml". Read and SourceOf look names
        // up unchanged, so callers must pass them in this form.
        for (char& c : name)
            c = c == '\\' ? '/' : ToLowerAscii(c);
        // Assignment overwrites, so the archive mounted last wins: with the same name in
        // "base.pak" and "patch.zip", the entry comes from "patch.zip". The index i holds for each
        // reader of the archive, since they open the same file.
        if (!name.empty())
            m_Entries[name] = Entry{index, i};
    }
    m_Archives.push_back(std::move(archive));
    return true;
}

void ArchiveSet::Unmount()
{
    m_Entries.clear();
    m_Archives.clear();
}

std::string ArchiveSet::SourceOf(const std::string& name) const
{
    auto found = m_Entries.find(name);
    return found == m_Entries.end() ? std::string() : m_Archives[found->second.archive]->path;
}

int ArchiveSet::GetOpenReaders(std::size_t archive) const
{
    if (archive >= m_Archives.size())
        return 0;
    int count = 0;
    for (const auto& reader : m_Archives[archive]->readers)
        count += reader ? 1 : 0;
    return count;
}

int ArchiveSet::TryClaim(Archive& archive)
{
    for (int i = 0; i < kReaders; ++i)
    {
        if (!archive.readers[i])
            continue;
        // Reset for each slot, because a failed exchange stores the value it found in expected.
        int expected = 0;
        // Acquire pairs with the release store in Release, so the new holder sees what the
        // previous one did to the reader.
        if (archive.busy[i].compare_exchange_strong(expected, 1, std::memory_order_acquire))
            return i;
    }
    return -1;
}

int ArchiveSet::Acquire(std::size_t index)
{
    if (index >= m_Archives.size())
        return -1;
    Archive& archive = *m_Archives[index];
    int slot = TryClaim(archive);
    // One try comes before the loop, giving at most kRetries + 1 tries with a wait before each
    // further one; -1 means that all readers stayed busy.
    for (int attempt = 0; slot < 0 && attempt < kRetries; ++attempt)
    {
        m_RetryWait();
        slot = TryClaim(archive);
    }
    return slot;
}

void ArchiveSet::Release(std::size_t index, int slot)
{
    if (index < m_Archives.size() && slot >= 0 && slot < kReaders)
        m_Archives[index]->busy[slot].store(0, std::memory_order_release);
}

bool ArchiveSet::Read(const std::string& name, std::vector<std::uint8_t>& content)
{
    content.clear();
    auto found = m_Entries.find(name);
    if (found == m_Entries.end())
        return false;
    const Entry entry = found->second;
    int slot = Acquire(entry.archive);
    if (slot < 0)
    {
        KS_LOG(WARNING, Keystone::ZFile::Open, 174, "No free reader for '%s'", name.c_str());
        return false;
    }
    // The reader goes back on every way out, a failed allocation of `content` included.
    ReaderClaim claim(*this, entry.archive, slot);
    Archive& archive = *m_Archives[entry.archive];
    ArchiveReader& reader = *archive.readers[slot];
    // A size of 0, for an empty or refused entry, makes the read return false with content left
    // empty.
    std::uint32_t size = reader.GetEntrySizeAt(entry.index);
    bool ok = false;
    if (size > 0)
    {
        // The buffer grows with the data, so a size the directory merely claims costs nothing.
        ok = reader.ReadEntryAt(entry.index, content, size);
        if (!ok)
            KS_LOG(ERROR, Keystone::ZFile::Open, 190, "Cannot read '%s' from '%s'", name.c_str(),
                   archive.path.c_str());
    }
    return ok;
}

} // namespace Keystone::Detail
