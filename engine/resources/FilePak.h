#pragma once

#include "engine/kernel/PluginNode.h"

#include <memory>
#include <string>

namespace Keystone
{

namespace Detail
{
class ArchiveReader;
} // namespace Detail

// One archive below the base folder, for tools that read and write ".zip"/".pak" files.
// A prototype: every Create gives a new, closed reader. Names of archives are relative to the
// base folder; entry names are matched without regard to letter case. Every operation
// answers false, 0 or the empty string while no archive is open.
class FilePak : public PluginNode
{
    KS_PLUGIN_CLASS(FilePak, "FilePak")
    KS_PROTOTYPE(FilePak)

public:
    FilePak();
    ~FilePak() override;

    const char* GetDescription() const override { return "FilePak"; }

    virtual void onFileSystemInit() {}
    virtual void onFileSystemUninit() {}
    virtual bool OpenForWriting(const char* name, const char* password);
    virtual bool OpenForReading(const char* name, const char* password);
    // Writes pending changes and reopens the archive; false when the write failed.
    virtual bool Commit();
    virtual std::uint32_t GetEntryCount();
    virtual std::string GetEntryName(std::uint32_t index);
    virtual bool AddDirectory(const char* name);
    virtual bool DeleteEntry(const char* name);
    virtual bool HasEntry(const char* name);
    // Copies the data into the archive, replacing an entry of that name.
    virtual bool WriteEntry(const char* name, const void* data, std::uint32_t size);
    virtual bool RemoveEntry(const char* name) { return DeleteEntry(name); }
    virtual bool ContainsEntry(const char* name) { return HasEntry(name); }
    virtual std::uint32_t GetEntrySize(const char* name);
    // Reads the entry into `destination`, which holds GetEntrySize bytes.
    virtual bool ReadEntry(const char* name, void* destination);

    const std::string& GetArchiveName() const { return m_Name; }

private:
    bool Open(const char* name, const char* password, bool create);
    std::string PathOf(const char* name) const;

    std::unique_ptr<Detail::ArchiveReader> m_Reader;
    std::string m_Name;
};

} // namespace Keystone
