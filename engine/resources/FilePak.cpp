/*
 * Puts one archive of the base folder behind a plug-in: names become full paths here, and the
 * entry work is passed on to an ArchiveReader owned for the object's whole life. Either way of
 * opening goes through Open, which closes the archive held before; Commit also tells the file
 * system that the folder's listing is out of date.
 */
#include "engine/resources/FilePak.h"

#include "engine/resources/FilePath.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/detail/ArchiveReader.h"

namespace Keystone
{

FilePak::FilePak() : m_Reader(std::make_unique<Detail::ArchiveReader>()) {}

// Defined here because the header only declares ArchiveReader, and the unique_ptr needs the
// complete type to destroy it.
FilePak::~FilePak() = default;

std::string FilePak::PathOf(const char* name) const
{
    FileSystem* fileSystem = FileSystem::Get();
    return FilePath::MakeEnginePath(name, fileSystem ? fileSystem->GetBasePath() : std::string());
}

bool FilePak::Open(const char* name, const char* password, bool create)
{
    // Closed before the name is checked, so even a refused null name leaves no earlier archive
    // open.
    m_Reader->Close();
    if (!name)
        return false;
    m_Name = name;
    const std::string path = PathOf(name);
    return create ? m_Reader->OpenForWriting(path, password) : m_Reader->OpenForReading(path, password);
}

bool FilePak::OpenForWriting(const char* name, const char* password)
{
    return Open(name, password, true);
}

bool FilePak::OpenForReading(const char* name, const char* password)
{
    return Open(name, password, false);
}

bool FilePak::Commit()
{
    const bool committed = m_Reader->Commit();
    // The archive file changed below the base folder: its folder is listed again on next use.
    if (FileSystem* fileSystem = FileSystem::Get())
        fileSystem->NoteWritten(PathOf(m_Name.c_str()));
    return committed;
}

std::uint32_t FilePak::GetEntryCount()
{
    return m_Reader->GetEntryCount();
}

std::string FilePak::GetEntryName(std::uint32_t index)
{
    return m_Reader->GetEntryName(index);
}

bool FilePak::AddDirectory(const char* name)
{
    return m_Reader->AddDirectory(name);
}

bool FilePak::DeleteEntry(const char* name)
{
    return m_Reader->DeleteEntry(name);
}

bool FilePak::HasEntry(const char* name)
{
    return m_Reader->HasEntry(name);
}

bool FilePak::WriteEntry(const char* name, const void* data, std::uint32_t size)
{
    return m_Reader->WriteEntry(name, data, size);
}

std::uint32_t FilePak::GetEntrySize(const char* name)
{
    return m_Reader->GetEntrySize(name);
}

bool FilePak::ReadEntry(const char* name, void* destination)
{
    return m_Reader->ReadEntry(name, destination, GetEntrySize(name));
}

} // namespace Keystone
