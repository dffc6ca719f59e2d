#pragma once

#include "engine/kernel/PluginNode.h"
#include "engine/resources/FilePath.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace Keystone
{

// A file source of the file system and, at the same time, the type of every opened file:
// the source in the tree is a prototype whose Create makes the file objects, which their
// users end with Delete. Loose files live below the base folder; an opened file holds its
// whole content in memory unless it was opened in stream mode (kFileStream), which keeps the
// system stream open.
//
// Files are made and ended at a high rate (every resource load opens one), so a source keeps up
// to kMaxSpares ended files of its own making and hands them out again as new ones (MakeFile):
// an ended file that nothing else holds is closed and kept instead of destroyed.
class File : public PluginNode
{
    KS_PLUGIN_CLASS(File, "File")
    KS_PROTOTYPE(File)

public:
    // Ended files a source keeps for its next opens.
    static constexpr std::size_t kMaxSpares = 16;

    File();
    ~File() override;

    const char* GetDescription() const override { return "FileBase"; }
    // Ends the file; one made by MakeFile goes back to its source's stock when nothing else
    // holds it.
    void Delete() override;

    // A new file object of this source's class, as Create makes one: one of its kept files
    // made new again (a new serial, closed, its attributes and names reset by onInit), else
    // Create. Null when Create makes no file. The stock starts with KeepSpares.
    File* MakeFile();
    // Starts the source's stock of ended files (the file system does it when it takes the
    // source); DropSpares destroys the files kept so far.
    void KeepSpares();
    void DropSpares();
    // Files kept for reuse right now (tests).
    std::size_t GetSpareCount() const;

    // origin: 0 start, 1 current, 2 end. Memory mode answers 0 and may place the position past
    // the end, where reads copy nothing.
    virtual std::int32_t Seek(std::int32_t offset, int origin);
    // Copies up to `count` bytes from the position and answers how many were copied.
    virtual std::int32_t Read(std::uint32_t count, void* destination);
    virtual std::uint32_t Tell();

    virtual void Mount() {}
    virtual void Unmount() {}
    virtual std::int32_t GetPriority() const { return 0; }

    // Whether a loose file of that name exists (archives are not consulted).
    virtual bool Exists(const char* name, std::uint32_t flags = 0);
    // False when this source surely has no file of that name, so the file system need not make
    // a file object to ask it (loose files: the folder index says so).
    virtual bool MayOpen(const char* name, std::uint32_t flags);
    // Opens a loose file; on failure the length stays 0.
    virtual void Open(const char* name, std::uint32_t flags);
    // MayOpen and Open for a data name the file system has already checked (its relative form
    // below the base folder, as FilePath::AcceptDataName makes it), so that an open checks the
    // name once for all sources. A source that changes MayOpen or Open changes these too.
    virtual bool MayOpenData(const std::string& relative, std::uint32_t flags);
    virtual void OpenData(const std::string& relative, std::uint32_t flags) { Open(relative.c_str(), flags); }
    // Opens `name` through the file system (loose or archived) and keeps its inflated content;
    // the length stays 0 when it is missing or corrupt.
    virtual void OpenCompressed(const char* name, std::uint32_t flags);

    const std::uint8_t* GetData() const { return m_Data.data(); }
    std::uint32_t GetLength() const { return m_Length; }
    std::uint32_t GetPosition() const { return m_Position; }
    std::uint32_t GetFlags() const { return m_Flags; }
    bool IsStream() const { return m_Stream != nullptr; }

protected:
    void Close();
    // Makes `content` this file's memory-mode content.
    void TakeContent(std::vector<std::uint8_t>&& content, std::uint32_t flags);

    std::vector<std::uint8_t> m_Data;
    std::FILE* m_Stream = nullptr;
    std::uint32_t m_Flags = 0;
    std::uint32_t m_Length = 0;
    std::uint32_t m_Position = 0;

private:
    class SpareStock;
    // Whether this ended file may be kept and made new again: nothing else holds it, it has
    // no children, and its class has no state beyond File's (which the reuse resets).
    bool _IsReusable() const;
    // A kept file made new again, as Create would make it.
    void _Renew();

    // On a source: its stock (null until KeepSpares). On a file it made: the same stock, where
    // its Delete hands it back; the stock outlives the source for the files still out.
    std::shared_ptr<SpareStock> m_Spares;
    bool m_OwnsSpares = false;
};

// The archive source: entries of the mounted ".zip"/".pak" archives, always in memory mode.
class ZFile : public File
{
    KS_PLUGIN_CLASS(ZFile, "ZFile")
    KS_PROTOTYPE(ZFile)

public:
    const char* GetDescription() const override { return "ZFile"; }

    void Mount() override;
    void Unmount() override;
    std::int32_t GetPriority() const override { return 10; }
    void Open(const char* name, std::uint32_t flags) override;
    bool MayOpen(const char* name, std::uint32_t flags) override { return true; }
    // Only a name some archive holds is worth a file object.
    bool MayOpenData(const std::string& relative, std::uint32_t flags) override;
    void OpenData(const std::string& relative, std::uint32_t flags) override;
};

// Ends an opened file with Delete when it goes out of scope.
struct FileDeleter
{
    void operator()(File* file) const
    {
        if (file)
            file->Delete();
    }
};
using FilePtr = std::unique_ptr<File, FileDeleter>;

} // namespace Keystone
