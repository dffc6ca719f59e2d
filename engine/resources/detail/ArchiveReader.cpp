#include "engine/resources/detail/ArchiveReader.h"

#include "engine/kernel/Log.h"

#include <cstdlib>
#include <cstring>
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
    Close();
    m_Path = path;
    m_Password = password ? password : "";
    m_Flags = flags;
    m_Error.clear();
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
    bool written = zip_close(m_Archive) == 0;
    if (!written)
    {
        KS_LOG(ERROR, Keystone::FilePak::Commit, 86, "Cannot write archive '%s': %s", m_Path.c_str(),
               zip_strerror(m_Archive));
        zip_discard(m_Archive);
    }
    m_Archive = nullptr;
    int error = 0;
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
    if (zip_stat_index(m_Archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return 0;
    if (st.size > kMaxEntrySize)
    {
        KS_LOG(ERROR, Keystone::FilePak::GetEntrySize, 131, "Entry '%s' of '%s' is too large (%llu bytes)",
               st.name ? st.name : "", m_Path.c_str(), static_cast<unsigned long long>(st.size));
        return 0;
    }
    return std::uint32_t(st.size);
}

std::uint32_t ArchiveReader::GetEntrySize(const char* name) const
{
    std::int64_t index = FindEntry(name);
    return index >= 0 ? GetEntrySizeAt(std::uint64_t(index)) : 0;
}

bool ArchiveReader::ReadEntryAt(std::uint64_t index, void* destination, std::uint32_t size)
{
    if (!m_Archive || size == 0 || !destination)
        return false;
    zip_file_t* file = m_Password.empty()
                           ? zip_fopen_index(m_Archive, index, 0)
                           : zip_fopen_index_encrypted(m_Archive, index, 0, m_Password.c_str());
    if (!file)
        return false;
    auto* out = static_cast<std::uint8_t*>(destination);
    std::uint64_t done = 0;
    bool ok = true;
    while (done < size)
    {
        zip_int64_t got = zip_fread(file, out + done, size - done);
        if (got <= 0)
        {
            ok = false;
            break;
        }
        done += std::uint64_t(got);
    }
    // Reading on to the end makes libzip check the entry's CRC: damaged data and most wrong
    // passwords only show there. A longer entry than its directory said is refused as well.
    if (ok)
    {
        std::uint8_t extra;
        ok = zip_fread(file, &extra, 1) == 0;
    }
    zip_fclose(file);
    return ok && done == size;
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
    zip_source_t* source = zip_source_buffer(m_Archive, copy, size, 1);
    if (!source)
    {
        std::free(copy);
        return false;
    }
    std::int64_t existing = FindEntry(name);
    bool ok;
    if (existing >= 0)
        ok = zip_file_replace(m_Archive, std::uint64_t(existing), source, 0) == 0;
    else
        ok = zip_file_add(m_Archive, name, source, ZIP_FL_ENC_UTF_8) >= 0;
    if (!ok)
        zip_source_free(source);
    return ok;
}

} // namespace Keystone::Detail
