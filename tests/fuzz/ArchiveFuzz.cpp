// Archives (".zip"/".pak") from outside bytes: every entry read by index and by name through
// one reader, then the archive mounted as the file system mounts it and every entry read
// through the set. The password is the seed archives' one, so encrypted entries are decrypted.
#include "FuzzSupport.h"
#include "engine/resources/detail/ArchiveReader.h"
#include "engine/resources/detail/ArchiveSet.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace
{
constexpr const char* kPassword = "keystone";
// Entries may claim up to the reader's cap (within what their data can hold); reading more than
// this per entry into a buffer of the claimed size only slows the search without reaching other
// code. The set reads every entry: its buffer grows with the data, whatever the claim.
constexpr std::uint32_t kMaxRead = 16u * 1024u * 1024u;
constexpr std::uint32_t kMaxEntries = 64;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static KeystoneFuzz::QuietLog log;
    static KeystoneFuzz::ScratchFolder folder("archive");
    const std::string path = (folder.Path() / "input.pak").string();
    KeystoneFuzz::WriteBytes(path, data, size);

    // The set's names (lower case, forward slashes).
    std::set<std::string> names;
    {
        Keystone::Detail::ArchiveReader reader;
        if (!reader.OpenForReading(path, kPassword))
            return 0;
        const std::uint32_t count = std::min(reader.GetEntryCount(), kMaxEntries);
        for (std::uint32_t i = 0; i < count; ++i)
        {
            const std::string name = reader.GetEntryName(i);
            std::string lowered = name;
            std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c)
                           { return c == '\\' ? '/' : (c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c); });
            names.insert(lowered);
            const std::uint32_t length = reader.GetEntrySizeAt(i);
            if (length == 0 || length > kMaxRead)
                continue;
            std::vector<std::uint8_t> content(length);
            reader.ReadEntryAt(i, content.data(), length);
            reader.GetEntrySize(name.c_str());
            reader.ReadEntry(name.c_str(), content.data(), length);
        }
    }

    Keystone::Detail::ArchiveSet archives;
    archives.SetRetryWait([] {});
    if (!archives.MountArchive(path, kPassword))
        return 0;
    for (const std::string& name : names)
    {
        std::vector<std::uint8_t> content;
        archives.Read(name, content);
    }
    archives.Unmount();
    return 0;
}
