/*
 * Reads and edits one zip archive through libzip. Opening records the file's size, which
 * GetEntrySizeAt later uses to reject sizes the archive cannot hold; callers get a size there
 * first and pass it to a read, which succeeds only if the entry ends exactly at that size. Writes
 * and deletions stay pending inside libzip until Commit, and Close, the destructor or another open
 * drops them. Lookups by name go through FindEntry, whose -1 also covers a closed archive.
 */
#include "engine/resources/detail/ArchiveReader.h"

#include "engine/kernel/Log.h"
#include "engine/resources/detail/ZlibCodec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <zip.h>

namespace Keystone::Detail
{

ArchiveReader::~ArchiveReader()
{
    if (m_Archive)
        zip_discard(m_Archive);
}

bool ArchiveReader::Open(const std::string& path, const char* password, int flags)
{
    // Pending changes of a previously open archive are discarded here, not written; call Commit
    // first to keep them.
    Close();
    m_Path = path;
    m_Password = password ? password : "";
    m_Flags = flags;
    m_Error.clear();
    struct stat info;
    // Zero means the size is unknown, as for an archive that is yet to be created, and turns off
    // the file size check in GetEntrySizeAt.
    m_FileSize = ::stat(path.c_str(), &info) == 0 ? std::uint64_t(info.st_size) : 0;
    int error = 0;
    m_Archive = zip_open(path.c_str(), flags, &error);
    if (!m_Archive)
    {
        zip_error_t info;
        zip_error_init_with_code(&info, error);
        m_Error = zip_error_strerror(&info);
        zip_error_fini(&info);
        return false;
    }
    return true;
}

bool ArchiveReader::OpenForWriting(const std::string& path, const char* password)
{
    return Open(path, password, ZIP_CREATE);
}

bool ArchiveReader::OpenForReading(const std::string& path, const char* password)
{
    return Open(path, password, 0);
}

bool ArchiveReader::Commit()
{
    if (!m_Archive)
        return false;
    // A successful zip_close frees the handle. A failed one leaves it open, so its error text can
    // still be read and it must be discarded by hand.
    bool written = zip_close(m_Archive) == 0;
    if (!written)
    {
        KS_LOG(ERROR, Keystone::FilePak::Commit, 86, "Cannot write archive '%s': %s", m_Path.c_str(),
               zip_strerror(m_Archive));
        zip_discard(m_Archive);
    }
    m_Archive = nullptr;
    struct stat info;
    m_FileSize = ::stat(m_Path.c_str(), &info) == 0 ? std::uint64_t(info.st_size) : 0;
    int error = 0;
    // The original flags are used again, so an archive opened with ZIP_CREATE can be reopened even
    // if no file is on disk. The result is true only if both the writing and the reopening worked.
    m_Archive = zip_open(m_Path.c_str(), m_Flags, &error);
    return written && m_Archive != nullptr;
}

void ArchiveReader::Close()
{
    if (m_Archive)
        zip_discard(m_Archive);
    m_Archive = nullptr;
}

std::uint32_t ArchiveReader::GetEntryCount() const
{
    if (!m_Archive)
        return 0;
    zip_int64_t count = zip_get_num_entries(m_Archive, 0);
    return count > 0 ? std::uint32_t(count) : 0;
}

std::string ArchiveReader::GetEntryName(std::uint32_t index) const
{
    if (!m_Archive)
        return {};
    const char* name = zip_get_name(m_Archive, index, 0);
    // libzip gives null for an index out of range or an entry deleted since opening; both become
    // an empty name.
    return name ? name : "";
}

std::int64_t ArchiveReader::FindEntry(const char* name) const
{
    if (!m_Archive || !name)
        return -1;
    return zip_name_locate(m_Archive, name, ZIP_FL_NOCASE);
}

std::uint32_t ArchiveReader::GetEntrySizeAt(std::uint64_t index) const
{
    if (!m_Archive)
        return 0;
    zip_stat_t st;
    // An entry without a recorded size is treated like a missing one. An empty entry gives 0 too,
    // so 0 alone does not tell the cases apart.
    if (zip_stat_index(m_Archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return 0;
    const char* name = st.name ? st.name : "";
    if (st.size > kMaxEntrySize)
    {
        KS_LOG(ERROR, Keystone::FilePak::GetEntrySize, 131, "Entry '%s' of '%s' is too large (%llu bytes)",
               name, m_Path.c_str(), static_cast<unsigned long long>(st.size));
        return 0;
    }
    // The size comes from the archive's directory, as does the compressed size: both are checked
    // against what the bytes behind them can hold before anyone allocates the size.
    if ((st.valid & ZIP_STAT_COMP_SIZE) && (st.valid & ZIP_STAT_COMP_METHOD) && st.size > 0)
    {
        // Starts without a bound, so a compression method other than the two below passes this
        // check; the growing read into a vector limits the cost of such an entry.
        std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
        // A stored entry with 100 compressed bytes that claims 5000 gets most = 100 and is refused
        // further down with size 0.
        if (st.comp_method == ZIP_CM_STORE)
            most = st.comp_size;
        else if (st.comp_method == ZIP_CM_DEFLATE)
            most = ZlibCodec::MaxInflatedSize(std::size_t(st.comp_size));
        // Entries written since the archive was opened are held in memory, not in the file.
        zip_stat_t stored;
        // ZIP_FL_UNCHANGED asks for the entry as it was when the archive was opened. A newly added
        // entry has no such record, and a replaced one normally differs in compressed size, so
        // neither is measured against the old file size.
        bool inFile = zip_stat_index(m_Archive, index, ZIP_FL_UNCHANGED, &stored) == 0 &&
                      (stored.valid & ZIP_STAT_COMP_SIZE) && stored.comp_size == st.comp_size;
        if (inFile && m_FileSize > 0 && st.comp_size > m_FileSize)
        {
            KS_LOG(ERROR, Keystone::FilePak::GetEntrySize, 131,
                   "Entry '%s' of '%s' claims %llu compressed bytes, more than the archive's %llu", name,
                   m_Path.c_str(), static_cast<unsigned long long>(st.comp_size),
                   static_cast<unsigned long long>(m_FileSize));
            return 0;
        }
        if (st.size > most)
        {
            KS_LOG(ERROR, Keystone::FilePak::GetEntrySize, 131,
                   "Entry '%s' of '%s' claims %llu bytes, more than its %llu compressed bytes can hold", name,
                   m_Path.c_str(), static_cast<unsigned long long>(st.size),
                   static_cast<unsigned long long>(st.comp_size));
            return 0;
        }
    }
    // The cast loses nothing, since sizes above kMaxEntrySize (256 MiB) have already returned.
    return std::uint32_t(st.size);
}

std::uint32_t ArchiveReader::GetEntrySize(const char* name) const
{
    std::int64_t index = FindEntry(name);
    return index >= 0 ? GetEntrySizeAt(std::uint64_t(index)) : 0;
}

zip_file_t* ArchiveReader::OpenEntry(std::uint64_t index)
{
    // Needs an open archive; both ReadEntryAt overloads check m_Archive before calling.
    return m_Password.empty() ? zip_fopen_index(m_Archive, index, 0)
                              : zip_fopen_index_encrypted(m_Archive, index, 0, m_Password.c_str());
}

namespace
{

// True when an entry read as far as its directory's size ends there. Reading on to the end makes
// libzip check the entry's CRC: damaged data and most wrong passwords only show there. A longer
// entry than its directory said is refused as well.
bool EndsHere(zip_file_t* file)
{
    std::uint8_t extra;
    // Call it only after the expected bytes have been read. zip_fread gives 0 at a proper end, 1
    // if the entry goes on, and a negative value on an error such as a CRC mismatch; only 0 is
    // accepted.
    return zip_fread(file, &extra, 1) == 0;
}

} // namespace

bool ArchiveReader::ReadEntryAt(std::uint64_t index, void* destination, std::uint32_t size)
{
    if (!m_Archive || size == 0 || !destination)
        return false;
    zip_file_t* file = OpenEntry(index);
    if (!file)
        return false;
    auto* out = static_cast<std::uint8_t*>(destination);
    std::uint64_t done = 0;
    bool ok = true;
    while (done < size)
    {
        // One call may return fewer bytes than asked for, hence the loop. Zero or less before size
        // is reached means the entry is short or damaged, and the destination then keeps whatever
        // had arrived.
        zip_int64_t got = zip_fread(file, out + done, size - done);
        if (got <= 0)
        {
            ok = false;
            break;
        }
        done += std::uint64_t(got);
    }
    ok = ok && EndsHere(file);
    zip_fclose(file);
    return ok && done == size;
}

bool ArchiveReader::ReadEntryAt(std::uint64_t index, std::vector<std::uint8_t>& content, std::uint32_t size)
{
    content.clear();
    if (!m_Archive || size == 0)
        return false;
    zip_file_t* file = OpenEntry(index);
    if (!file)
        return false;
    // The first step is small; each later one doubles what arrived, up to the claimed size.
    constexpr std::size_t kFirstStep = 64 * 1024;
    std::size_t done = 0;
    bool ok = true;
    while (done < size)
    {
        // Grows only when the buffer is full. For a size of 200000 it is 65536 bytes, then 131072,
        // then 200000, the last step being cut from 262144 by the minimum.
        if (done == content.size())
            content.resize(std::min<std::size_t>(size, std::max(kFirstStep, done * 2)));
        zip_int64_t got = zip_fread(file, content.data() + done, content.size() - done);
        if (got <= 0)
        {
            ok = false;
            break;
        }
        done += std::size_t(got);
    }
    ok = ok && done == size && EndsHere(file);
    zip_fclose(file);
    if (!ok)
    {
        // Clearing alone would keep the capacity, so the memory of a failed read is given back as
        // well.
        content.clear();
        content.shrink_to_fit();
    }
    return ok;
}

bool ArchiveReader::ReadEntry(const char* name, void* destination, std::uint32_t size)
{
    std::int64_t index = FindEntry(name);
    return index >= 0 && ReadEntryAt(std::uint64_t(index), destination, size);
}

bool ArchiveReader::AddDirectory(const char* name)
{
    if (!m_Archive || !name)
        return false;
    if (HasEntry(name))
        return true;
    return zip_dir_add(m_Archive, name, ZIP_FL_ENC_UTF_8) >= 0;
}

bool ArchiveReader::DeleteEntry(const char* name)
{
    std::int64_t index = FindEntry(name);
    // zip_delete only marks the entry; the file on disk changes at Commit.
    return index >= 0 && zip_delete(m_Archive, std::uint64_t(index)) == 0;
}

bool ArchiveReader::WriteEntry(const char* name, const void* data, std::size_t size)
{
    if (!m_Archive || !name || (!data && size > 0))
        return false;
    // The source frees its copy once the archive is written (or the change dropped).
    void* copy = std::malloc(size ? size : 1);
    if (!copy)
        return false;
    if (size)
        std::memcpy(copy, data, size);
    // The last argument makes libzip release the buffer with free, which is why it comes from
    // malloc. An empty entry still allocates one byte, because malloc(0) may return null and would
    // look like a failure.
    zip_source_t* source = zip_source_buffer(m_Archive, copy, size, 1);
    if (!source)
    {
        std::free(copy);
        return false;
    }
    // The lookup ignores letter case, so writing "Maps/A.xml" over "maps/a.xml" replaces that
    // entry and keeps its stored name.
    std::int64_t existing = FindEntry(name);
    bool ok;
    if (existing >= 0)
        ok = zip_file_replace(m_Archive, std::uint64_t(existing), source, 0) == 0;
    else
        ok = zip_file_add(m_Archive, name, source, ZIP_FL_ENC_UTF_8) >= 0;
    // On success the archive owns the source. On failure it is still ours, and freeing it also
    // frees the copy, so no separate free may follow.
    if (!ok)
        zip_source_free(source);
    return ok;
}

} // namespace Keystone::Detail
